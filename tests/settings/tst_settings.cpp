/*
 * Tests the settings dialog as a user drives it: clicks on its buttons, modal boxes answered by
 * testsupport helpers, and files written under a scoped work directory. init builds a main window
 * that owns a picture model, a TCP server and a station controller, then a shown SettingsDialog
 * wired to them. cleanup deletes that window, and with it every child, before the work directory.
 * Some tests build a second dialog with no server to cover that branch. Tests that install the
 * English catalogue take it out again.
 */
#include "CameraManager.h"
#include "FileManager.h"
#include "FileUtils.h"
#include "PictureModel.h"
#include "ReportEditDialog.h"
#include "SettingsDialog.h"
#include "StationController.h"
#include "TcpServer.h"
#include "TcpSettingsDialog.h"
#include "VideoSettingsWidget.h"

#include <QPushButton>

#include "TestSupport.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTranslator>
#include <QtTest>

using testsupport::answerNextMessageBox;
using testsupport::ScopedWorkDir;
using testsupport::whenModalShown;

namespace {

// Missing parent folders are created first; if the file cannot be opened, nothing is written and
// nothing is reported.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
}

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void languageTogglesThroughFile_data();
    void languageTogglesThroughFile();
    void formatAsksFirst_data();
    void formatAsksFirst();
    void subWindowsAreCreatedOnce_data();
    void subWindowsAreCreatedOnce();
    void reportEditorKeepsFirstPhotoFolder_data();
    void reportEditorKeepsFirstPhotoFolder();
    void tcpWithoutServerOnlyWarns();
    void viewReportRevealsReportFolder();
    void viewReportSaysWhenNoFileManager();
    void notices_data();
    void notices();
    void retranslateFollowsInstalledLanguage();
    void captionsFitUnderTheTheme();

private:
    QPushButton *button(const char *name) const
    {
        // Both helpers search the dialog's descendants by object name; caption dereferences the
        // result, so a missing label aborts the test.
        return settings->findChild<QPushButton *>(QLatin1String(name));
    }
    QString caption(const char *name) const
    {
        return settings->findChild<QLabel *>(QLatin1String(name))->text();
    }

    std::unique_ptr<ScopedWorkDir> work;
    std::unique_ptr<QWidget> mainWindow;
    PictureModel *picture = nullptr;
    TcpServer *server = nullptr;
    StationController *station = nullptr;
    SettingsDialog *settings = nullptr;
};

void TestSettings::init()
{
    work = std::make_unique<ScopedWorkDir>();
    mainWindow = std::make_unique<QWidget>();
    // Everything is parented to mainWindow, so resetting it in cleanup deletes the whole graph.
    picture = new PictureModel(mainWindow.get());
    server = new TcpServer(mainWindow.get());
    station = new StationController(new CameraManager(mainWindow.get()), picture, mainWindow.get());
    station->attachServer(server);
    settings = new SettingsDialog(picture, server, mainWindow.get());
    settings->setController(station);
    mainWindow->show();
    settings->show();
    // Waiting for exposure gives the dialog real geometry and visibility before any click.
    QVERIFY(QTest::qWaitForWindowExposed(settings));
}

void TestSettings::cleanup()
{
    mainWindow.reset();
    work.reset();
}

void TestSettings::languageTogglesThroughFile_data()
{
    QTest::addColumn<QByteArray>("initial");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    // The rows pin down the toggle: empty or non-numeric text counts as 0 and goes to 1, any value
    // of 1 or more goes to 0, and -2 climbs by one per click, to -1 and then 0.
    QTest::newRow("empty file") << QByteArray() << 1 << 0;
    QTest::newRow("english") << QByteArray("1") << 0 << 1;
    QTest::newRow("five") << QByteArray("5") << 0 << 1;
    QTest::newRow("minus two") << QByteArray("-2") << -1 << 0;
    QTest::newRow("not a number") << QByteArray("en\nsecond line") << 1 << 0;
}

void TestSettings::languageTogglesThroughFile()
{
    QFETCH(QByteArray, initial);
    QFETCH(int, first);
    QFETCH(int, second);
    writeFile(QStringLiteral("./language.txt"), initial);
    QSignalSpy spy(settings, &SettingsDialog::languageChanged);

    // Only the first click's log line is declared as expected, with its new index.
    QTest::ignoreMessage(QtDebugMsg,
                         qPrintable(QStringLiteral("[Settings] 语言切换，索引: %1").arg(first)));
    button("language_pushButton")->click();
    // After each click, the file's first line must hold the new index.
    QCOMPARE(FileUtils::readLineFromFile(QStringLiteral("./language.txt"), 1),
             QString::number(first));

    button("language_pushButton")->click();
    QCOMPARE(FileUtils::readLineFromFile(QStringLiteral("./language.txt"), 1),
             QString::number(second));

    // Each click emits languageChanged once, carrying the same index that was written to the file.
    QCOMPARE(spy.size(), 2);
    QCOMPARE(spy.at(0).at(0).toInt(), first);
    QCOMPARE(spy.at(1).at(0).toInt(), second);
}

void TestSettings::formatAsksFirst_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("removed");
    QTest::newRow("no") << int(QMessageBox::No) << false;
    // Escape closes the box and must act like No.
    QTest::newRow("closed") << int(QMessageBox::Escape) << false;
    QTest::newRow("yes") << int(QMessageBox::Yes) << true;
}

void TestSettings::formatAsksFirst()
{
    QFETCH(int, answer);
    QFETCH(bool, removed);
    const QString storage = work->storageDir();
    writeFile(storage + QStringLiteral("/Image/20250301/101010.bmp"), "photo");
    writeFile(storage + QStringLiteral("/Video/20250301/101010.avi"), "video");
    writeFile(storage + QStringLiteral("/report/报告_20250301_101010.pdf"), "report");

    // The count of 2 is the photo and the video; the report is left in place.
    if (removed)
        QTest::ignoreMessage(QtDebugMsg, "[Settings] 格式化完成，删除文件: 2 未能删除: 0");
    QString title;
    QString text;
    // Records the question's title and text and answers it with this row's button.
    answerNextMessageBox(QMessageBox::StandardButton(answer), &text, &title);
    // What was removed is confirmed in a box of its own.
    QString confirmation;
    // A second, information box appears only when files are removed; the predicate keeps this
    // handler off the question box.
    if (removed)
        testsupport::whenModalShown(
            [&confirmation](QWidget *w) {
                auto *box = static_cast<QMessageBox *>(w);
                confirmation = box->text();
                box->button(QMessageBox::Ok)->click();
            },
            10000,
            [](QWidget *w) {
                auto *box = qobject_cast<QMessageBox *>(w);
                return box && box->icon() == QMessageBox::Information;
            });
    button("formative_pushButton")->click();

    QCOMPARE(title, QStringLiteral("注意！"));
    QCOMPARE(text, QStringLiteral("是否删除图片及录制的视频？"));
    QCOMPARE(confirmation, removed ? QStringLiteral("已删除的文件: 2") : QString());
    QCOMPARE(QDir(storage + QStringLiteral("/Image")).exists(), !removed);
    QCOMPARE(QDir(storage + QStringLiteral("/Video")).exists(), !removed);
    // The report survives in every row.
    QVERIFY(QFile::exists(storage + QStringLiteral("/report/报告_20250301_101010.pdf")));

    // The next photo brings its folder back.
    const QString photo = FileUtils::generatePhotoPath(QStringLiteral("../Orvik_windows/Image"));
    QVERIFY(QDir(QFileInfo(photo).absolutePath()).exists());
}

void TestSettings::subWindowsAreCreatedOnce_data()
{
    QTest::addColumn<QString>("buttonName");
    QTest::addColumn<QString>("windowClass");
    QTest::newRow("picture settings") << "bright_pushButton"
                                      << "VideoSettingsWidget";
    QTest::newRow("tcp") << "tcp_pushButton"
                         << "TcpSettingsDialog";
    QTest::newRow("report") << "report_pushButton"
                            << "ReportEditDialog";
}

void TestSettings::subWindowsAreCreatedOnce()
{
    QFETCH(QString, buttonName);
    QFETCH(QString, windowClass);
    // Collects the dialog's direct children whose exact class name matches; subclasses and deeper
    // widgets do not count.
    const auto windowsOfClass = [&] {
        QList<QWidget *> found;
        for (QWidget *w : settings->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            if (windowClass == QLatin1String(w->metaObject()->className()))
                found << w;
        return found;
    };
    QVERIFY(windowsOfClass().isEmpty());

    settings->findChild<QPushButton *>(buttonName)->click();
    const QList<QWidget *> created = windowsOfClass();
    QCOMPARE(created.size(), 1);
    QWidget *window = created.first();
    QVERIFY(window->isVisible());
    // The sub-window is a separate top-level window, though it is still a child of the dialog.
    QVERIFY(window->isWindow());

    // Hidden, not destroyed: the second click shows the same window with its state.
    const QPointer<QWidget> guard(window);
    // Not every sub-window has a nameEdit, so the state check runs only where one exists.
    auto *someEdit = window->findChild<QLineEdit *>(QStringLiteral("nameEdit"));
    if (someEdit)
        someEdit->setText(QStringLiteral("kept"));
    window->hide();
    settings->findChild<QPushButton *>(buttonName)->click();
    // The QPointer turns null if the hidden window was deleted.
    QVERIFY(guard);
    QCOMPARE(windowsOfClass(), created);
    QVERIFY(window->isVisible());
    if (someEdit)
        QCOMPARE(someEdit->text(), QStringLiteral("kept"));
}

void TestSettings::reportEditorKeepsFirstPhotoFolder_data()
{
    QTest::addColumn<bool>("withServer");
    QTest::newRow("tcp photo folder") << true;
    QTest::newRow("no tcp server") << false;
}

void TestSettings::reportEditorKeepsFirstPhotoFolder()
{
    QFETCH(bool, withServer);
    const QString first = work->root() + QStringLiteral("/remote-photos");
    const QString later = work->root() + QStringLiteral("/later-photos");
    QDir().mkpath(first);
    QDir().mkpath(later);
    // The default image folder is created up front for the serverless row, whose chooser is
    // expected to start there.
    QVERIFY(QDir().mkpath(QStringLiteral("../Orvik_windows/Image")));

    SettingsDialog *dialog = settings;
    std::unique_ptr<SettingsDialog> serverless;
    if (withServer) {
        // A photo-filepath message from the server sets the controller's photo folder.
        server->parseMessage(QStringLiteral("photo-filepath:") + first);
        QCOMPARE(station->photoFolder(), first);
    } else {
        // The serverless row uses its own dialog with no server and no parent, owned by the
        // unique_ptr.
        serverless = std::make_unique<SettingsDialog>(picture, nullptr, nullptr);
        serverless->show();
        dialog = serverless.get();
    }

    dialog->findChild<QPushButton *>(QStringLiteral("report_pushButton"))->click();
    auto *editor = dialog->findChild<ReportEditDialog *>();
    QVERIFY(editor);
    editor->hide();
    if (withServer)
        server->parseMessage(QStringLiteral("photo-filepath:") + later);
    dialog->findChild<QPushButton *>(QStringLiteral("report_pushButton"))->click();
    QCOMPARE(dialog->findChild<ReportEditDialog *>(), editor);

    QString startFolder;
    // Closes whichever modal appears and records the start folder only for a file dialog; an empty
    // result means no chooser opened.
    whenModalShown([&startFolder](QWidget *w) {
        if (auto *chooser = qobject_cast<QFileDialog *>(w))
            startFolder = chooser->directory().absolutePath();
        w->close();
    });
    // Clicking the first image slot opens the chooser.
    QTest::mouseClick(editor->findChild<QLabel *>(QStringLiteral("imageLabel1")), Qt::LeftButton);

    const QString expected =
        withServer ? first : QDir(QStringLiteral("../Orvik_windows/Image")).absolutePath();
    QCOMPARE(startFolder, QDir(expected).absolutePath());
}

void TestSettings::tcpWithoutServerOnlyWarns()
{
    SettingsDialog serverless(picture, nullptr, nullptr);
    QTest::ignoreMessage(QtWarningMsg, "[SettingsDialog] TcpServer 不可用");
    serverless.findChild<QPushButton *>(QStringLiteral("tcp_pushButton"))->click();
    // The click creates no TCP window and only logs the warning.
    QVERIFY(!serverless.findChild<TcpSettingsDialog *>());
}

void TestSettings::viewReportRevealsReportFolder()
{
    QStringList launched;
    const FileManager::Launcher previous =
        FileManager::setLauncher([&launched](const QString &program, const QStringList &args) {
            launched << program << args;
            return true;
        });
    button("viewReport_pushButton")->click();
    FileManager::setLauncher(previous);

    const QString folder = QDir(work->storageDir() + QStringLiteral("/report")).absolutePath();
    // The folder must exist once the click returns.
    QVERIFY(QDir(folder).exists());
    // The expected command comes from launchFor, so the test holds for whatever program the
    // platform uses; the command must also name the folder with native separators.
    const FileManagerLaunch expected = FileManager::launchFor(folder);
    QCOMPARE(launched, QStringList() << expected.program << expected.arguments);
    QVERIFY2(launched.join(QLatin1Char(' ')).contains(QDir::toNativeSeparators(folder)),
             qPrintable(launched.join(QLatin1Char(' '))));
}

void TestSettings::viewReportSaysWhenNoFileManager()
{
    const FileManager::Launcher previous =
        FileManager::setLauncher([](const QString &, const QStringList &) { return false; });
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("无法启动文件管理器")));
    QString text;
    answerNextMessageBox(QMessageBox::Ok, &text);
    button("viewReport_pushButton")->click();
    FileManager::setLauncher(previous);

    const QString folder = QDir(work->storageDir() + QStringLiteral("/report")).absolutePath();
    QCOMPARE(text, QStringLiteral("无法打开文件管理器，报告位于:\n") + folder);
}

void TestSettings::notices_data()
{
    QTest::addColumn<QString>("buttonName");
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    // The version comes from the build macro, so the about text follows it.
    const QString version = QStringLiteral(ORVIK_VERSION);
    QTest::newRow("update") << "update_pushButton" << false << "注意！"
                            << "当前已是最新版本";
    QTest::newRow("update en") << "update_pushButton" << true << "Notice!"
                               << "Already the latest version";
    QTest::newRow("about") << "about_pushButton" << false << "注意！"
                           << QStringLiteral("Orvik Station\n版本: ") + version +
                                  QStringLiteral("\n\n快捷键:\nF5: 拍照\nF6: 录像\nF7: 冻结\n"
                                                 "+ / =: 放大\n-: 缩小\n0: 适应窗口\n"
                                                 "F11: 全屏\nEsc: 退出全屏");
    QTest::newRow("about en") << "about_pushButton" << true << "Notice!"
                              << QStringLiteral("Orvik Station\nVersion: ") + version +
                                     QStringLiteral("\n\nKeys:\nF5: Capture\nF6: Record\n"
                                                    "F7: Freeze\n+ / =: Zoom in\n-: Zoom out\n"
                                                    "0: Fit to view\nF11: Full screen\n"
                                                    "Esc: Leave full screen");
}

void TestSettings::notices()
{
    QFETCH(QString, buttonName);
    QFETCH(bool, english);
    QFETCH(QString, title);
    QFETCH(QString, text);
    // A non-empty version keeps the about rows from matching a blank version line.
    QVERIFY(!QStringLiteral(ORVIK_VERSION).isEmpty());

    QTranslator translator;
    if (english) {
        QVERIFY(translator.load(QStringLiteral(":/en_US.qm")));
        QCoreApplication::installTranslator(&translator);
    }
    QString shownTitle;
    QString shownText;
    answerNextMessageBox(QMessageBox::Ok, &shownText, &shownTitle);
    settings->findChild<QPushButton *>(buttonName)->click();
    // Removing a translator that was never installed, as in the Chinese rows, has no effect;
    // removal comes before the checks, so English does not leak into later tests.
    QCoreApplication::removeTranslator(&translator);

    QCOMPARE(shownTitle, title);
    QCOMPARE(shownText, text);
}

// Every open window takes the language from the LanguageChange a translator brings.
void TestSettings::retranslateFollowsInstalledLanguage()
{
    button("bright_pushButton")->click();
    auto *panel = settings->findChild<VideoSettingsWidget *>();
    QVERIFY(panel);
    auto *panelTitle = panel->findChild<QLabel *>(QStringLiteral("titleLabel"));

    QTranslator english;
    QVERIFY(english.load(QStringLiteral(":/en_US.qm")));
    QCoreApplication::installTranslator(&english);
    // Installing a translator makes the application post LanguageChange to each top-level widget;
    // sending those posted events now applies them before the checks, including to the separate
    // panel window.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);

    QCOMPARE(settings->windowTitle(), QStringLiteral("Settings"));
    QCOMPARE(caption("set_title"), QStringLiteral("Settings"));
    QCOMPARE(caption("formative_label"), QStringLiteral("Format"));
    QCOMPARE(caption("language_label"), QStringLiteral("Language"));
    QCOMPARE(caption("update_label"), QStringLiteral("Update"));
    QCOMPARE(caption("bright_label"), QStringLiteral("Video Settings"));
    QCOMPARE(caption("about_label"), QStringLiteral("About"));
    QCOMPARE(caption("viewReport_label"), QStringLiteral("View Report"));
    QCOMPARE(caption("tcp_label"), QStringLiteral("TCP Server"));
    QCOMPARE(caption("report_label"), QStringLiteral("Report"));
    QCOMPARE(panelTitle->text(), QStringLiteral("Video Settings"));

    QCoreApplication::removeTranslator(&english);
    // Removal posts another LanguageChange, and sending it restores the Chinese captions.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    QCOMPARE(settings->windowTitle(), QStringLiteral("设置"));
    QCOMPARE(caption("formative_label"), QStringLiteral("格式化"));
    QCOMPARE(panelTitle->text(), QStringLiteral("画面设置"));
}

void TestSettings::captionsFitUnderTheTheme()
{
    // The main window's theme enlarges every font; English captions are the longest.
    QFile theme(QStringLiteral(":/imgs/1.qss"));
    QVERIFY(theme.open(QIODevice::ReadOnly));
    // The style sheet set on mainWindow cascades to the dialog created below as its child.
    mainWindow->setStyleSheet(QString::fromUtf8(theme.readAll()));
    QTranslator english;
    QVERIFY(english.load(QStringLiteral(":/en_US.qm")));
    // English is installed before construction, so the captions are laid out in English.
    QCoreApplication::installTranslator(&english);

    SettingsDialog themed(picture, server, mainWindow.get());
    themed.show();
    QVERIFY(QTest::qWaitForWindowExposed(&themed));
    // The translator is removed only after the dialog has been shown and laid out in English.
    QCoreApplication::removeTranslator(&english);

    // Under the theme, the dialog must be at least 450 by 350.
    QVERIFY(themed.width() >= 450 && themed.height() >= 350);
    for (QLabel *label :
         themed.findChildren<QLabel *>(QRegularExpression(QStringLiteral("_label$")))) {
        // The gear icon label matches the pattern, so it is skipped here and checked separately
        // for being square.
        if (label->objectName() == QLatin1String("set_label"))
            continue;
        QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
        // A label's geometry is relative to its parent, and adding the parent's position maps it
        // into the dialog; this holds when that parent is a direct child of the dialog.
        QVERIFY2(themed.rect().contains(label->geometry().translated(label->parentWidget()->pos())),
                 qPrintable(label->text()));
    }
    auto *gear = themed.findChild<QLabel *>(QStringLiteral("set_label"));
    QCOMPARE(gear->width(), gear->height());
}

int runSettingsDialogTests(int argc, char **argv)
{
    TestSettings test;
    // qExec returns the number of failed test functions, which main adds up.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settings.moc"
