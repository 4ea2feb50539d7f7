#include "V4l2Double.h"

#include <QApplication>

#include <cstring>

int runCameraControlsDeviceTests(int argc, char **argv);
int runCameraControlsPanelTests(int argc, char **argv);

// Runs every test class, or only the one named first on the command line.
int main(int argc, char **argv)
{
    v4l2test::preloadAndRestart(argv, V4L2DOUBLE_LIBRARY);
    QApplication app(argc, argv);
    struct Suite
    {
        const char *name;
        int (*run)(int, char **);
    };
    const Suite suites[] = {{"TestCameraControlsDevice", runCameraControlsDeviceTests},
                            {"TestCameraControlsPanel", runCameraControlsPanelTests}};
    for (const Suite &suite : suites) {
        if (argc > 1 && std::strcmp(argv[1], suite.name) == 0) {
            argv[1] = argv[0];
            return suite.run(argc - 1, argv + 1);
        }
    }
    int status = 0;
    for (const Suite &suite : suites)
        status |= suite.run(argc, argv);
    return status;
}
