/*
 * Creates the QApplication that the widget tests need and returns their result.
 */
#include <QApplication>

int runVideoSettingsWidgetTests(int argc, char **argv);

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    return runVideoSettingsWidgetTests(argc, argv);
}
