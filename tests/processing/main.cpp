#include <QApplication>

int runVideoProcessorTests(int argc, char **argv);
int runVideoSettingsWidgetTests(int argc, char **argv);

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    int failures = 0;
    failures += runVideoProcessorTests(argc, argv);
    failures += runVideoSettingsWidgetTests(argc, argv);
    return failures;
}
