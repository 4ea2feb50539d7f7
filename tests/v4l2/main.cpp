#include "V4l2Double.h"

#include <QCoreApplication>

#include <cstring>

int runDoubleTests(int argc, char **argv);
int runV4l2CameraTests(int argc, char **argv);

// Runs every test class, or only the one named first on the command line.
int main(int argc, char **argv)
{
    v4l2test::preloadAndRestart(argv, V4L2DOUBLE_LIBRARY);
    // A stalled camera is given up after this many seconds instead of 10.
    qputenv("OPENCV_VIDEOIO_V4L_SELECT_TIMEOUT", "2");
    QCoreApplication app(argc, argv);
    struct Suite
    {
        const char *name;
        int (*run)(int, char **);
    };
    const Suite suites[] = {{"TestV4l2Double", runDoubleTests},
                            {"TestV4l2Camera", runV4l2CameraTests}};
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
