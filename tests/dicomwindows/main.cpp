/*
 * Runs the editor suite from makeEditorTest under a QApplication, because its tests drive widgets.
 */
#include <QApplication>
#include <QTest>

#include <memory>

std::unique_ptr<QObject> makeEditorTest();

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const std::unique_ptr<QObject> test = makeEditorTest();
    return QTest::qExec(test.get(), argc, argv);
}
