/*
 * Creates the QApplication that the widgets need, then runs the dialog tests and returns their
 * exit code.
 */
#include <QApplication>

int runTcpSettingsDialogTests(int argc, char **argv);

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    return runTcpSettingsDialogTests(argc, argv);
}
