#pragma once

#include <cstring>
#include <initializer_list>

namespace testsupport {

// One test class of a program that holds several.
struct Suite
{
    const char *name;
    int (*run)(int, char **);
};

// Runs every suite, or only the one named first on the command line
// (`tst_capture TestCameraThread pauseLeavesSpanOutOfRecording`).
inline int runSuites(int argc, char **argv, std::initializer_list<Suite> suites)
{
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

} // namespace testsupport
