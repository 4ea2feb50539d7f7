/*
 * Runs the zip, docx and PDF test objects in turn and ORs their failure counts, so the exit status
 * is non-zero if any of them fails.
 */
#include <QGuiApplication>
#include <QTest>

#include <memory>
#include <vector>

std::unique_ptr<QObject> makeZipTest();
std::unique_ptr<QObject> makeDocxTest();
std::unique_ptr<QObject> makePdfTest();

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    int status = 0;
    for (const auto &make : {makeZipTest, makeDocxTest, makePdfTest}) {
        const std::unique_ptr<QObject> test = make();
        status |= QTest::qExec(test.get(), argc, argv);
    }
    return status;
}
