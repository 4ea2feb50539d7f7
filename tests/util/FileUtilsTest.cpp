/*
 * Exercises the line-based file helpers, the capture-path generator and the file-manager launch
 * logic with Qt Test. Every slot shares one temporary directory, m_dir, so files written by one
 * data row are still there for the next. The data-driven slots pair a _data table of raw input
 * bytes and expected results with a body that writes the file, calls the helper and compares the
 * bytes read back without text translation. The launch tests first check the windowsLaunch and
 * linuxLaunch argument builders directly. They then swap in a recording launcher through
 * FileManager::setLauncher, so openInExplorer and reveal can be observed without starting a
 * process, and restore the previous launcher when done.
 */
#include "FileUtils.h"
#include "FileManager.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include "TestSupport.h"

namespace {

// Reads in binary mode, so expected line endings are compared byte for byte. A file that cannot be
// opened gives an empty array, which then shows up as a comparison mismatch.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes in binary mode so a table's \r\n and a missing final newline reach the file unchanged. A
// failed QVERIFY returns only from this helper, so the calling slot keeps running after recording
// the failure.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// What a "\n" written in text mode becomes on this platform.
QByteArray platformLines(QByteArray text)
{
#ifdef Q_OS_WIN
    // Expectations built through this helper assume the written file uses the platform's text-mode
    // line end.
    text.replace("\n", "\r\n");
#endif
    return text;
}

// Creates or truncates an empty file so the path counts as taken by the unique-name logic.
void touch(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

// Holds only the latest call made to the substitute launcher, because program and arguments are
// overwritten each time; count is the total number of launches.
struct RecordedLaunch
{
    QString program;
    QStringList arguments;
    int count = 0;
};

} // namespace

class FileUtilsTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test function and every data row. m_dir itself lives as long as the test
    // object, so it is not recreated between rows.
    void init() { QVERIFY(m_dir.isValid()); }

    void readLine_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("lineNumber");
        QTest::addColumn<QString>("expected");

        QTest::newRow("windows line ends") << QByteArray("a\r\nb\r\nc\r\n") << 2 << "b";
        QTest::newRow("trailing blank kept") << QByteArray("1 \r\n") << 1 << "1 ";
        QTest::newRow("last line without line end") << QByteArray("x\ny") << 2 << "y";
        QTest::newRow("empty middle line") << QByteArray("x\n\ny") << 2 << "";
        QTest::newRow("below the end") << QByteArray("only") << 2 << "";
        QTest::newRow("line 0") << QByteArray("only") << 0 << "";
        QTest::newRow("negative line") << QByteArray("only") << -3 << "";
    }

    void readLine()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, lineNumber);
        QFETCH(QString, expected);

        const QString path = m_dir.filePath(QStringLiteral("lines.txt"));
        writeBytes(path, content);
        // Every row reuses lines.txt; writeBytes truncates it, so no earlier row's content
        // survives.
        QCOMPARE(FileUtils::readLineFromFile(path, lineNumber), expected);
    }

    // An empty result cannot tell a missing file from a missing line, so the expected debug
    // message distinguishes them. The test also checks that reading did not create the missing
    // file.
    void readLineReportsWhatIsMissing()
    {
        const QString missing = m_dir.filePath(QStringLiteral("missing.txt"));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^\\[FileUtils\\] 无法打开文件："));
        QCOMPARE(FileUtils::readLineFromFile(missing, 1), QString());
        QVERIFY(!QFileInfo::exists(missing));

        const QString one = m_dir.filePath(QStringLiteral("one.txt"));
        writeBytes(one, "1");
        QTest::ignoreMessage(QtDebugMsg, "[FileUtils] 未找到指定行号： 2");
        QCOMPARE(FileUtils::readLineFromFile(one, 2), QString());
    }

    void writeLine_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<int>("lineNumber");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QByteArray>("after");

        QTest::newRow("replace middle")
            << true << QByteArray("a\nb\nc") << 2 << "X" << platformLines("a\nX\nc");
        QTest::newRow("windows line ends")
            << true << QByteArray("a\r\nb\r\nc\r\n") << 2 << "X" << platformLines("a\nX\nc");
        QTest::newRow("pads empty file")
            << true << QByteArray() << 3 << "1" << platformLines("\n\n1");
        QTest::newRow("creates missing file")
            << false << QByteArray() << 2 << "1" << platformLines("\n1");
        QTest::newRow("single line") << true << QByteArray("1") << 1 << "0" << QByteArray("0");
        QTest::newRow("shorter text, one line")
            << true << QByteArray("a much longer line\r\n") << 1 << "x" << QByteArray("x");
        QTest::newRow("shorter text, more lines") << true << QByteArray("account-name\nsecond") << 1
                                                  << "ab" << platformLines("ab\nsecond");
    }

    void writeLine()
    {
        QFETCH(bool, exists);
        QFETCH(QByteArray, before);
        QFETCH(int, lineNumber);
        QFETCH(QString, content);
        QFETCH(QByteArray, after);

        const QString path = m_dir.filePath(QStringLiteral("write.txt"));
        // The file persists in m_dir across rows, so it is removed first; rows with exists false
        // then really start without a file.
        QFile::remove(path);
        if (exists)
            writeBytes(path, before);

        QVERIFY(FileUtils::writeContentToLine(path, lineNumber, content));
        QCOMPARE(readBytes(path), after);
        // Reading the same line back checks that the writer and reader agree on numbering and line
        // ends.
        QCOMPARE(FileUtils::readLineFromFile(path, lineNumber), content);
    }

    // Invalid line numbers are refused before the file is touched: the existing file keeps its
    // bytes and the missing one is not created. A path whose folder does not exist fails at open,
    // because parent folders are not created.
    void writeLineRejectsBadRequests()
    {
        const QString path = m_dir.filePath(QStringLiteral("keep.txt"));
        writeBytes(path, "a\nb");

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[FileUtils\\] 行号无效"));
        QVERIFY(!FileUtils::writeContentToLine(path, 0, QStringLiteral("X")));
        QCOMPARE(readBytes(path), QByteArray("a\nb"));

        const QString missing = m_dir.filePath(QStringLiteral("never.txt"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[FileUtils\\] 行号无效"));
        QVERIFY(!FileUtils::writeContentToLine(missing, -1, QStringLiteral("X")));
        QVERIFY(!QFileInfo::exists(missing));

        const QString noFolder = m_dir.filePath(QStringLiteral("no/such/folder/f.txt"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[FileUtils\\] 无法打开文件"));
        QVERIFY(!FileUtils::writeContentToLine(noFolder, 1, QStringLiteral("X")));
    }

    // An absent file is created empty, and a file that already has content must not be truncated.
    void ensureFileKeepsExistingContent()
    {
        const QString path = m_dir.filePath(QStringLiteral("language.txt"));
        FileUtils::ensureFileExists(path);
        QVERIFY(QFileInfo::exists(path));
        QCOMPARE(QFileInfo(path).size(), 0);

        writeBytes(path, "1");
        FileUtils::ensureFileExists(path);
        QCOMPARE(readBytes(path), QByteArray("1"));
    }

    // ScopedWorkDir changes the working directory for this scope, and the relative base is
    // resolved against it. Captures are named <base>/yyyyMMdd/hhmmss with .bmp or .avi. When that
    // name exists, _1, _2 and so on are added before the extension.
    void capturePaths()
    {
        testsupport::ScopedWorkDir work;
        const QString base = QStringLiteral("../Orvik_windows/Image");
        const QDateTime at(QDate(2024, 3, 5), QTime(9, 15, 2));

        const QString first = FileUtils::generatePhotoPath(base, at);
        QCOMPARE(first, base + QStringLiteral("/20240305/091502.bmp"));
        // The generator also creates the date folder, which is why touch(first) below can open the
        // file without a mkpath.
        QVERIFY(QFileInfo(work.storageDir() + QStringLiteral("/Image/20240305")).isDir());

        // The same second again: taken names are never handed out twice.
        touch(first);
        const QString second = FileUtils::generatePhotoPath(base, at);
        QCOMPARE(second, base + QStringLiteral("/20240305/091502_1.bmp"));
        touch(second);
        QCOMPARE(FileUtils::generatePhotoPath(base, at),
                 base + QStringLiteral("/20240305/091502_2.bmp"));

        const QString videoBase = QStringLiteral("../Orvik_windows/Video");
        const QString video = FileUtils::generateVideoPath(videoBase, at);
        QCOMPARE(video, videoBase + QStringLiteral("/20240305/091502.avi"));
        touch(video);
        QCOMPARE(FileUtils::generateVideoPath(videoBase, at),
                 videoBase + QStringLiteral("/20240305/091502_1.avi"));

        // A dot in a folder name is not an extension.
        QDir().mkpath(QStringLiteral("v1.2"));
        touch(QStringLiteral("v1.2/report"));
        // The file name itself has no extension, so the suffix goes at the very end, giving
        // report_1.
        QCOMPARE(FileUtils::uniqueFilePath(QStringLiteral("v1.2/report")),
                 QStringLiteral("v1.2/report_1"));
    }

    // With no time passed, the current clock is used. The call is bracketed by two clock reads,
    // and the stamp is parsed back out of the returned path.
    void capturePathUsesTheClock()
    {
        testsupport::ScopedWorkDir work;
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        const QString path = FileUtils::generateVideoPath(QStringLiteral("videos"));
        const QDateTime after = QDateTime::currentDateTime().addSecs(1);

        const QRegularExpressionMatch match =
            QRegularExpression("^videos/(\\d{8})/(\\d{6})\\.avi$").match(path);
        QVERIFY2(match.hasMatch(), qPrintable(path));
        const QDateTime stamp = QDateTime::fromString(match.captured(1) + match.captured(2),
                                                      QStringLiteral("yyyyMMddhhmmss"));
        // Names have whole-second resolution, so the lower bound drops the milliseconds of before;
        // a stamp from the same second must not look earlier.
        QVERIFY(stamp >= before.addMSecs(-before.time().msec()) && stamp <= after);
        // The date folder must have been created relative to the scoped working directory.
        QVERIFY(QFileInfo(QStringLiteral("videos/") + match.captured(1)).isDir());
    }

    // On Windows, explorer gets native backslash paths, and a file is shown with /select, followed
    // by the path as a separate argument. On Linux, xdg-open always gets a folder. A file is
    // replaced by its parent and a trailing slash is dropped. A relative path is made absolute
    // with .. collapsed, so -odd/../Image becomes <cwd>/Image and starts with / instead of -.
    void explorerArguments_data()
    {
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isFolder");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");

        QTest::newRow("windows folder") << true << "../Orvik_windows/Image" << true << "explorer"
                                        << QStringList{"..\\Orvik_windows\\Image"};
        QTest::newRow("windows file")
            << true << "C:/data/Image/20240305/091502.bmp" << false << "explorer"
            << QStringList{"/select,", "C:\\data\\Image\\20240305\\091502.bmp"};
        QTest::newRow("linux folder") << false << "/srv/Orvik_windows/report/" << true << "xdg-open"
                                      << QStringList{"/srv/Orvik_windows/report"};
        QTest::newRow("linux file opens its folder")
            << false << "/srv/Image/20240305/091502.bmp" << false << "xdg-open"
            << QStringList{"/srv/Image/20240305"};
        QTest::newRow("linux relative folder")
            << false << "-odd/../Image" << true << "xdg-open"
            << QStringList{QDir::current().absoluteFilePath("Image")};
    }

    void explorerArguments()
    {
        QFETCH(bool, windows);
        QFETCH(QString, path);
        QFETCH(bool, isFolder);
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);

        // Both builders are called directly whatever the host platform, so every row runs
        // everywhere.
        const FileManagerLaunch launch = windows ? FileManager::windowsLaunch(path, isFolder)
                                                 : FileManager::linuxLaunch(path, isFolder);
        QCOMPARE(launch.program, program);
        QCOMPARE(launch.arguments, arguments);
    }

    // setLauncher returns the launcher it replaces. The scope guard puts it back even when a
    // QCOMPARE returns early, so later tests get the real launcher.
    void openInExplorerGoesThroughTheLauncher()
    {
        RecordedLaunch recorded;
        bool startResult = true;
        const FileManager::Launcher previous =
            FileManager::setLauncher([&](const QString &program, const QStringList &arguments) {
                recorded.program = program;
                recorded.arguments = arguments;
                ++recorded.count;
                // startResult is captured by reference, so setting it false further down changes
                // what the substitute reports.
                return startResult;
            });
        const auto restore = qScopeGuard([&] { FileManager::setLauncher(previous); });

        const QString folder = m_dir.filePath(QStringLiteral("Image"));
        QDir().mkpath(folder);
        const QString file = folder + QStringLiteral("/091502.bmp");
        touch(file);

        FileUtils::openInExplorer(folder);
        QCOMPARE(recorded.count, 1);
#ifdef Q_OS_WIN
        QCOMPARE(recorded.program, QStringLiteral("explorer"));
        QCOMPARE(recorded.arguments, QStringList{QDir::toNativeSeparators(folder)});
#else
        QCOMPARE(recorded.program, QStringLiteral("xdg-open"));
        QCOMPARE(recorded.arguments, QStringList{QFileInfo(folder).absoluteFilePath()});
#endif

        FileUtils::openInExplorer(file);
        QCOMPARE(recorded.count, 2);
#ifdef Q_OS_WIN
        QCOMPARE(recorded.arguments,
                 (QStringList{QStringLiteral("/select,"), QDir::toNativeSeparators(file)}));
#else
        // On Linux a file still opens its parent folder, so the arguments equal those of the
        // folder case.
        QCOMPARE(recorded.arguments, QStringList{QFileInfo(folder).absoluteFilePath()});
#endif

        // A file manager that cannot be started is reported, not silently lost.
        startResult = false;
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^\\[FileUtils\\] 无法启动文件管理器"));
        // The failed start must come back as false with a warning, and count 3 shows the launch
        // was still attempted exactly once more.
        QVERIFY(!FileManager::reveal(folder));
        QCOMPARE(recorded.count, 3);
    }

private:
    // Created with the test object and deleted with it; shared by every slot and data row.
    QTemporaryDir m_dir;
};

// Runs every slot of this class, and QTest::qExec returns non-zero when any test fails.
int runFileUtilsTests(int argc, char **argv)
{
    FileUtilsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "FileUtilsTest.moc"
