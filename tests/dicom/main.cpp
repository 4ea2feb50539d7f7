#include <QGuiApplication>
#include <QTest>

#include <memory>

std::unique_ptr<QObject> makeNetworkTest();

// The DICOM core without widgets: a GUI application only for the fonts of the
// report PDFs it sends.
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const std::unique_ptr<QObject> test = makeNetworkTest();
    return QTest::qExec(test.get(), argc, argv);
}
