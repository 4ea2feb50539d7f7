/*
 * Runs the four processing suites in turn under one QGuiApplication and returns the sum of their
 * results, so any failure makes the exit status nonzero.
 */
#include <QGuiApplication>

int runVideoProcessorTests(int argc, char **argv);
int runPictureModelTests(int argc, char **argv);
int runLivePipelineTests(int argc, char **argv);
int runZoomPanTests(int argc, char **argv);

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    int failures = 0;
    failures += runVideoProcessorTests(argc, argv);
    failures += runPictureModelTests(argc, argv);
    failures += runLivePipelineTests(argc, argv);
    failures += runZoomPanTests(argc, argv);
    return failures;
}
