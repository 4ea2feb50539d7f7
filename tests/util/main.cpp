/*
 * Runs the file, image and permission test groups under one QApplication and returns their summed
 * failure count as the exit status.
 */
#include <QApplication>

int runFileUtilsTests(int argc, char **argv);
int runImageUtilsTests(int argc, char **argv);
int runPermissionsTests(int argc, char **argv);

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    int failures = 0;
    failures += runFileUtilsTests(argc, argv);
    failures += runImageUtilsTests(argc, argv);
    failures += runPermissionsTests(argc, argv);
    return failures;
}
