/*
 * Runs the capture test suites from one executable: main creates the QCoreApplication first, then
 * hands testsupport::runSuites each suite's class name paired with its runner, and returns the
 * status that runSuites gives back.
 */
#include "SuiteMain.h"

#include <QCoreApplication>

int runCameraSourceTests(int argc, char **argv);
int runCameraThreadTests(int argc, char **argv);
int runCameraManagerTests(int argc, char **argv);
int runRecordingTests(int argc, char **argv);
int runCameraControlsTests(int argc, char **argv);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return testsupport::runSuites(argc, argv,
                                  {{"TestCameraSource", runCameraSourceTests},
                                   {"TestCameraThread", runCameraThreadTests},
                                   {"TestCameraManager", runCameraManagerTests},
                                   {"TestRecording", runRecordingTests},
                                   {"TestCameraControls", runCameraControlsTests}});
}
