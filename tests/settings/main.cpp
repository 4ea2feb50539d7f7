/*
 * Runs the three settings test objects in turn under one QApplication and exits with the sum of
 * their failure counts, so any failure gives a non-zero status.
 */
#include <QApplication>

int runSettingsDialogTests(int argc, char **argv);
int runStationSettingsTests(int argc, char **argv);
int runPacsPageTests(int argc, char **argv);

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    int failures = 0;
    failures += runSettingsDialogTests(argc, argv);
    failures += runStationSettingsTests(argc, argv);
    failures += runPacsPageTests(argc, argv);
    return failures;
}
