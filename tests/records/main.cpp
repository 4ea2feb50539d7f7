/*
 * Entry point of the records test binary. Started with --crash-writer and a storage root, it acts
 * as the crash test's writer child. Otherwise it runs each records suite in turn and combines
 * their results, so any failure gives a nonzero exit.
 */
#include <QCoreApplication>
#include <QTest>

#include <memory>

std::unique_ptr<QObject> makeDatabaseTest();
std::unique_ptr<QObject> makeReaderTest();
std::unique_ptr<QObject> makeAuditTest();
std::unique_ptr<QObject> makeAccountsTest();
std::unique_ptr<QObject> makeForwarderTest();
int runCrashWriter(const QString &storageRoot);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The crash test starts this program again as the writer it kills.
    if (argc == 3 && qstrcmp(argv[1], "--crash-writer") == 0)
        return runCrashWriter(QString::fromLocal8Bit(argv[2]));
    int status = 0;
    for (const auto &make :
         {makeDatabaseTest, makeReaderTest, makeAuditTest, makeForwarderTest, makeAccountsTest}) {
        const std::unique_ptr<QObject> test = make();
        // Statuses are OR'ed, so the result is nonzero if any suite failed but is not a failure
        // count.
        status |= QTest::qExec(test.get(), argc, argv);
    }
    return status;
}
