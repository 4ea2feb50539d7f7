/*
 * Entry point for both camera-controls suites: the V4L2 double's library goes to preloadAndRestart
 * before the QApplication exists, then runSuites runs the device and panel suites by name.
 */
#include "SuiteMain.h"
#include "V4l2Double.h"

#include <QApplication>

int runCameraControlsDeviceTests(int argc, char **argv);
int runCameraControlsPanelTests(int argc, char **argv);

int main(int argc, char **argv)
{
    v4l2test::preloadAndRestart(argv, V4L2DOUBLE_LIBRARY);
    QApplication app(argc, argv);
    return testsupport::runSuites(argc, argv,
                                  {{"TestCameraControlsDevice", runCameraControlsDeviceTests},
                                   {"TestCameraControlsPanel", runCameraControlsPanelTests}});
}
