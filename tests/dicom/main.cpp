#include <QApplication>
#include <QTest>

#include <memory>

std::unique_ptr<QObject> makeNetworkTest();
std::unique_ptr<QObject> makeEditorTest();

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    int status = 0;
    for (const auto &make : {makeNetworkTest, makeEditorTest}) {
        const std::unique_ptr<QObject> test = make();
        status |= QTest::qExec(test.get(), argc, argv);
    }
    return status;
}
