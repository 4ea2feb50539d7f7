#include <QApplication>

int runTcpServerTests(int argc, char **argv);
int runTcpSettingsDialogTests(int argc, char **argv);

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    int failures = 0;
    failures += runTcpServerTests(argc, argv);
    failures += runTcpSettingsDialogTests(argc, argv);
    return failures;
}
