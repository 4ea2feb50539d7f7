#include "SuiteMain.h"
#include "V4l2Double.h"

#include <QCoreApplication>

int runDoubleTests(int argc, char **argv);
int runV4l2CameraTests(int argc, char **argv);

int main(int argc, char **argv)
{
    v4l2test::preloadAndRestart(argv, V4L2DOUBLE_LIBRARY);
    // A stalled camera is given up after this many seconds instead of 10.
    qputenv("OPENCV_VIDEOIO_V4L_SELECT_TIMEOUT", "2");
    QCoreApplication app(argc, argv);
    return testsupport::runSuites(
        argc, argv, {{"TestV4l2Double", runDoubleTests}, {"TestV4l2Camera", runV4l2CameraTests}});
}
