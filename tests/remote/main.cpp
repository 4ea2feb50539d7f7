#include <QApplication>

int runStationSettingsTests(int argc, char **argv);
int runTcpServerTests(int argc, char **argv);
int runTcpSettingsDialogTests(int argc, char **argv);

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    int failures = 0;
    failures += runStationSettingsTests(argc, argv);
    failures += runTcpServerTests(argc, argv);
    failures += runTcpSettingsDialogTests(argc, argv);
    return failures;
}
