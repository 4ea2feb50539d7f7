/*
 * Checks how the working folder is chosen from the command line, and how entering it changes the
 * current directory and seeds station.ini from a factory copy. Each test runs in a fresh temporary
 * folder that init makes current and cleanup removes, after restoring the previous directory and
 * clearing XDG_DATA_HOME.
 */
#include "WorkDir.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// True only if the file opened and the write did not fail; an empty content still counts as
// written.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) >= 0;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file reads as "<missing>", so the rows can expect absence as a plain
    // value.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

class WorkDirTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void choose_data();
    void choose();
    void enter_data();
    void enter();

private:
    QTemporaryDir *m_scratch = nullptr;
    QString m_previous;
};

void WorkDirTest::init()
{
    // Saved before the switch, so cleanup can return here even after enter() has moved the current
    // folder.
    m_previous = QDir::currentPath();
    m_scratch = new QTemporaryDir;
    QVERIFY(m_scratch->isValid());
    QVERIFY(QDir::setCurrent(m_scratch->path()));
}

void WorkDirTest::cleanup()
{
    QDir::setCurrent(m_previous);
    delete m_scratch;
    m_scratch = nullptr;
    // choose sets this variable, so it is cleared to keep it out of the next row.
    qunsetenv("XDG_DATA_HOME");
}

void WorkDirTest::choose_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected"); // "@" stands for the scratch folder, "" for none

    // With no --workdir the per-user data folder under XDG_DATA_HOME is used, which choose points
    // into the scratch folder.
    QTest::newRow("no option: per-user folder")
        << QStringList{"orvik-station", "-platform", "offscreen"} << "@/data/orvik-station/station";
    QTest::newRow("option and folder")
        << QStringList{"orvik-station", "--workdir", "/srv/st"} << "/srv/st";
    // The trailing slash is dropped.
    QTest::newRow("option=folder")
        << QStringList{"orvik-station", "--workdir=/srv/st/"} << "/srv/st";
    // A relative folder resolves against the current folder, here the scratch folder.
    QTest::newRow("relative folder")
        << QStringList{"orvik-station", "--workdir", "var/station"} << "@/var/station";
    QTest::newRow("option without folder")
        << QStringList{"orvik-station", "--workdir"} << QString();
    QTest::newRow("option with empty folder")
        << QStringList{"orvik-station", "--workdir="} << QString();
}

void WorkDirTest::choose()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_scratch->path() + "/data"));
    // Turns "@" into the scratch folder's path, so the expected value is absolute.
    expected.replace(QLatin1Char('@'), QDir::currentPath());
    QCOMPARE(WorkDir::choose(arguments), expected);
}

void WorkDirTest::enter_data()
{
    QTest::addColumn<QString>("dir"); // below the scratch folder, "" for none
    QTest::addColumn<bool>("factory");
    QTest::addColumn<QByteArray>("existing"); // station.ini already there, if not empty
    QTest::addColumn<bool>("entered");
    QTest::addColumn<QByteArray>("settings"); // station.ini afterwards

    QTest::newRow("first start copies the factory settings")
        << "a/b/station" << true << QByteArray() << true << QByteArray("factory");
    QTest::newRow("the user's settings are kept")
        << "station" << true << QByteArray("edited") << true << QByteArray("edited");
    QTest::newRow("no factory settings")
        << "station" << false << QByteArray() << true << QByteArray("<missing>");
    QTest::newRow("folder below a plain file")
        << "blocker/station" << true << QByteArray() << false << QByteArray("<missing>");
    QTest::newRow("no folder given")
        << "" << true << QByteArray() << false << QByteArray("<missing>");
}

void WorkDirTest::enter()
{
    QFETCH(QString, dir);
    QFETCH(bool, factory);
    QFETCH(QByteArray, existing);
    QFETCH(bool, entered);
    QFETCH(QByteArray, settings);

    const QString root = QDir::currentPath();
    const QString factoryFile = root + "/share/station.ini";
    QVERIFY(QDir().mkpath(root + "/share"));
    if (factory)
        QVERIFY(writeFile(factoryFile, "factory"));
    // Written for every row, so that "blocker/station" can never be created.
    QVERIFY(writeFile(root + "/blocker", "a plain file"));
    // An empty dir gives an empty target, the case where no folder was given.
    const QString target = dir.isEmpty() ? QString() : root + QLatin1Char('/') + dir;
    if (!existing.isEmpty()) {
        QVERIFY(QDir().mkpath(target));
        QVERIFY(writeFile(target + "/station.ini", existing));
    }

    const QString error = WorkDir::enter(target, factoryFile);
    QCOMPARE(error.isEmpty(), entered);
    // On success the current folder is the target; on failure it stays at the scratch root.
    QCOMPARE(QDir::currentPath(), entered ? target : root);
    if (!entered)
        QVERIFY2(error.contains(dir.isEmpty() ? QStringLiteral("--workdir") : target),
                 qPrintable(error));
    QCOMPARE(readFile(target + "/station.ini"), settings);
    // The factory file is left as it was in every row.
    QCOMPARE(readFile(factoryFile), factory ? QByteArray("factory") : QByteArray("<missing>"));
}

QTEST_MAIN(WorkDirTest)
#include "tst_workdir.moc"
