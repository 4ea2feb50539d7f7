#include <QCoreApplication>

#include <cstring>

int runCameraSourceTests(int argc, char **argv);
int runCameraThreadTests(int argc, char **argv);
int runCameraManagerTests(int argc, char **argv);
int runRecordingTests(int argc, char **argv);
int runCameraControlsTests(int argc, char **argv);

// Runs every test class, or only the one named first on the command line
// (`tst_capture TestCameraThread pauseLeavesSpanOutOfRecording`).
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    struct Suite
    {
        const char *name;
        int (*run)(int, char **);
    };
    const Suite suites[] = {{"TestCameraSource", runCameraSourceTests},
                            {"TestCameraThread", runCameraThreadTests},
                            {"TestCameraManager", runCameraManagerTests},
                            {"TestRecording", runRecordingTests},
                            {"TestCameraControls", runCameraControlsTests}};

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
