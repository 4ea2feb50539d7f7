#include <QGuiApplication>
#include <QTest>

#include <memory>

std::unique_ptr<QObject> makeObjectsTest();
std::unique_ptr<QObject> makeNetworkTest();

// The DICOM core without widgets: a GUI application only for the fonts of the
// report PDFs it sends.
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    int failed = 0;
    for (const auto &make : {makeObjectsTest, makeNetworkTest}) {
        const std::unique_ptr<QObject> test = make();
        failed += QTest::qExec(test.get(), argc, argv);
    }
    return failed;
}
