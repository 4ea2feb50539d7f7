/*
 * Checks that every text of the program switches between Chinese and English.
 * catalogueCoversEveryText runs lupdate over the source folders and looks up each found text in
 * the bundled en_US.qm. The other tests drive a MainWindow built by Station and compare the texts
 * of the main window, the settings menu, the picture panel, the TCP window and Qt's own dialogs
 * after clicks on the language button. Station writes language.txt and applies it before the
 * window exists, as the program does at start. Its destructor removes the English catalogue again,
 * so each test starts from Chinese whatever the previous one left.
 */
#include "CameraManager.h"
#include "CaptureLabel.h"
#include "FileUtils.h"
#include "LiveView.h"
#include "MainWindow.h"
#include "SettingsDialog.h"
#include "Startup.h"
#include "TcpSettingsDialog.h"
#include "TestSupport.h"
#include "Translation.h"
#include "VideoSettingsWidget.h"

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QSlider>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>
#include <QtTest>

#include <memory>

namespace {

using Key = QPair<QString, QString>; // context, source text

// Texts that stay Chinese in English mode: the catalogue has no entry for them.
const QSet<Key> &stayChinese()
{
    // Each entry must also be found by lupdate (checked at the end of catalogueCoversEveryText),
    // and for each the catalogue must give an empty translation.
    static const QSet<Key> texts = {
        {QStringLiteral("MainWindow"), QStringLiteral("time-day")},
        {QStringLiteral("VideoSettingsWidget"), QStringLiteral("%1")},
    };
    return texts;
}

bool hasIdeograph(const QString &text)
{
    for (const QChar c : text) {
        // Any UTF-16 unit in this span, from CJK punctuation through the basic unified ideographs,
        // marks a translation as still Chinese; a fullwidth colon alone (U+FF1A) is outside it.
        if (c.unicode() >= 0x3000 && c.unicode() <= 0x9fff)
            return true;
    }
    return false;
}

// Every translatable text of the program, as lupdate finds it in the sources and forms.
QList<Key> translatableTexts(const QString &scratch)
{
    // lupdate is taken from the binaries folder of the Qt the test runs on, so the catalogue is
    // checked against the same tool's idea of the sources.
    const QString lupdate = QLibraryInfo::location(QLibraryInfo::BinariesPath) + "/lupdate";
    const QString out = scratch + "/sources.ts";
    QStringList args = {QStringLiteral("-silent"), QStringLiteral("-locations"),
                        QStringLiteral("none")};
    // Only these folders are scanned; a text in any other folder escapes the check.
    for (const char *folder :
         {"util", "capture", "processing", "remote", "report", "dicom", "ui", "app"})
        args << QStringLiteral(ORVIK_SOURCE_DIR "/") + QLatin1String(folder);
    args << QStringLiteral("-ts") << out;

    QProcess process;
    process.start(lupdate, args);
    // A timeout after 60 s or a non-zero exit yields an empty list, which the caller's "more than
    // 100 texts" check turns into a failure.
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        qWarning() << "lupdate failed:" << process.readAllStandardError();
        return {};
    }

    QFile file(out);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<Key> texts;
    QString context;
    QXmlStreamReader xml(&file);
    // Each <name> element sets the context for the <source> elements that follow it, until the
    // next <name>.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("name"))
            context = xml.readElementText();
        else if (xml.name() == QLatin1String("source"))
            texts << Key(context, xml.readElementText());
    }
    return texts;
}

QString englishOf(const QTranslator &translator, const Key &key)
{
    // QTranslator returns an empty string when it has no entry, which is what marks a text as
    // untranslated or as rightly left Chinese.
    return translator.translate(key.first.toUtf8().constData(), key.second.toUtf8().constData());
}

void writeLanguage(const QByteArray &line)
{
    QFile file(QStringLiteral("./language.txt"));
    // On failure QVERIFY returns from this helper only; the failure is recorded but the caller
    // goes on.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Truncate matters: writing "0" over an earlier "-2" would otherwise leave "02".
    file.write(line + '\n');
}

QString languageLine()
{
    return FileUtils::readLineFromFile(QStringLiteral("./language.txt"), 1);
}

// A main window in a scratch working directory with its settings menu open,
// started as the program starts: the remembered language applied first.
class Station
{
public:
    // With no camera entry the list file is empty: no camera, and no real one either.
    explicit Station(const QByteArray &language = "0", const QByteArray &cameras = QByteArray())
    {
        // Members are built before this body runs, so dir already exists when the language is
        // written; it is applied before the window is built, so the forms come up in that
        // language.
        writeLanguage(language);
        Startup::applyRememberedLanguage();
        if (cameras.isEmpty()) {
            QFile list(dir.root() + "/cameras.txt");
            list.open(QIODevice::WriteOnly);
            // The "@" form names a list file; an empty file gives the station no camera.
            qputenv("ORVIK_CAMERAS", "@" + list.fileName().toUtf8());
        } else {
            qputenv("ORVIK_CAMERAS", cameras);
        }
        window = std::make_unique<MainWindow>();
        window->show();
        // The settings dialog is looked up only after this click, which opens the settings menu.
        button("set")->click();
        settings = window->findChild<SettingsDialog *>();
    }
    ~Station()
    {
        // The window goes first, while the environment and the English catalogue it was built with
        // are still in place; dir is destroyed after this body.
        window.reset();
        qunsetenv("ORVIK_CAMERAS");
        Translation::removeEnglish();
    }

    template <typename T> T *find(const char *name) const
    {
        T *child = window->findChild<T *>(QLatin1String(name));
        // qFatal ends the whole test run rather than one test, so a renamed object stops every
        // test here.
        if (!child)
            qFatal("no child %s", name);
        return child;
    }
    QPushButton *button(const char *name) const { return find<QPushButton>(name); }
    QString text(const char *name) const
    {
        // Labels are tried first; a name that is neither a label nor a button ends the run through
        // button().
        if (auto *label = window->findChild<QLabel *>(QLatin1String(name)))
            return label->text();
        return button(name)->text();
    }
    void clickLanguage() const { find<QPushButton>("language_pushButton")->click(); }
    VideoSettingsWidget *openPictureSettings() const
    {
        find<QPushButton>("bright_pushButton")->click();
        return window->findChild<VideoSettingsWidget *>();
    }

    testsupport::ScopedWorkDir dir;
    std::unique_ptr<MainWindow> window;
    SettingsDialog *settings = nullptr;
};

// The clock label holds the current date and time, not the form's placeholder.
bool showsTheTime(const QString &text)
{
    const QDateTime shown = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    // A placeholder fails to parse and gives an invalid time; the 2 s margin allows for the clock
    // ticking between display and check.
    return shown.isValid() && qAbs(shown.secsTo(QDateTime::currentDateTime())) <= 2;
}

QString labelText(QWidget *parent, const char *name)
{
    auto *label = parent->findChild<QLabel *>(QLatin1String(name));
    // A missing label turns into "<no name>", so the failed QCOMPARE names it instead of crashing
    // on null.
    return label ? label->text() : QStringLiteral("<no %1>").arg(QLatin1String(name));
}

} // namespace

class LanguageTest : public QObject
{
    Q_OBJECT

private slots:
    void catalogueCoversEveryText();
    void switchToEnglishAndBack();
    void startInEnglishThenChinese();
    void repeatedEnglishSwitches_data();
    void repeatedEnglishSwitches();
    void unloadableCatalogueKeepsChinese();
    void qtTextsFollowTheLanguage();
};

void LanguageTest::catalogueCoversEveryText()
{
    QTemporaryDir scratch;
    const QList<Key> texts = translatableTexts(scratch.path());
    // Guards against an empty list from a failed lupdate passing every later check.
    QVERIFY2(texts.size() > 100, "lupdate found too few texts in the sources");

    QTranslator english;
    QVERIFY(english.load(QStringLiteral(":/en_US.qm")));

    QStringList untranslated;
    QStringList wronglyTranslated;
    QSet<Key> seen;
    for (const Key &key : texts) {
        seen.insert(key);
        const QString translation = englishOf(english, key);
        const QString where = key.first + QStringLiteral(": ") + key.second;
        if (stayChinese().contains(key)) {
            if (!translation.isEmpty())
                wronglyTranslated << where + QStringLiteral(" -> ") + translation;
        } else if (translation.isEmpty() || hasIdeograph(translation)) {
            untranslated << where;
        }
    }
    QVERIFY2(untranslated.isEmpty(), qPrintable(untranslated.join('\n')));
    QVERIFY2(wronglyTranslated.isEmpty(), qPrintable(wronglyTranslated.join('\n')));

    // A stale entry here would hide nothing but mislead the next reader.
    for (const Key &key : stayChinese())
        QVERIFY2(seen.contains(key), qPrintable(key.first + ": " + key.second));
}

void LanguageTest::switchToEnglishAndBack()
{
    // 160x120 here is what the resolution reading must show after the switch.
    Station station("0", "Scope=pattern:160x120@30");
    auto *display = station.find<LiveView>("DisplayLabel");
    QTRY_VERIFY_WITH_TIMEOUT(display->hasPicture(), 8000);

    VideoSettingsWidget *panel = station.openPictureSettings();
    QVERIFY(panel);
    panel->findChild<QSlider *>(QStringLiteral("brightnessSlider"))->setValue(25);
    panel->findChild<QSlider *>(QStringLiteral("gammaSlider"))->setValue(150);
    panel->findChild<QCheckBox *>(QStringLiteral("hFlipCheck"))->setChecked(true);

    station.find<QPushButton>("tcp_pushButton")->click();
    auto *tcpWindow = station.window->findChild<TcpSettingsDialog *>();
    QVERIFY(tcpWindow);

    auto *camera = station.window->findChild<CameraManager *>();
    // Recording starts, then videostop freezes the picture; the switch must keep both states.
    station.button("pushButton_3")->click();
    QVERIFY(camera->isRecording());
    station.button("videostop")->click();

    // ignoreMessage also makes the test fail if this debug line is not printed.
    QTest::ignoreMessage(QtDebugMsg, "[MainWindow] 切换到英文");
    station.clickLanguage();
    QCOMPARE(languageLine(), QStringLiteral("1"));

    // "Unfreeze" and "Stop" show that the frozen and recording states were carried into the new
    // texts.
    QCOMPARE(station.text("videostop"), QStringLiteral("Unfreeze"));
    QCOMPARE(station.text("pushButton_3"), QStringLiteral("Stop"));
    QCOMPARE(station.text("pushButton_2"), QStringLiteral("Capture"));
    QCOMPARE(station.text("set"), QStringLiteral("Settings"));
    QCOMPARE(station.text("album"), QStringLiteral("Gallery"));
    QCOMPARE(station.text("video_play"), QStringLiteral("Videos"));
    QCOMPARE(station.text("label"), QStringLiteral("Camera:"));
    QCOMPARE(station.text("label_Slidervalue"), QStringLiteral("Zoom"));
    QVERIFY2(showsTheTime(station.text("label_date_time")),
             qPrintable(station.text("label_date_time")));
    // Frozen, no frame refills the reading: it is rewritten in the new language.
    QCOMPARE(station.text("resolution_ratio"), QStringLiteral("Resolution: 160x120"));

    // Frozen: no frame replaces the form's text.
    QTest::qWait(300);
    // The display keeps the form's placeholder because no frame arrives while frozen, now in
    // English.
    QCOMPARE(display->text(), QStringLiteral("Waiting for camera..."));

    QCOMPARE(station.settings->windowTitle(), QStringLiteral("Settings"));
    QCOMPARE(labelText(station.settings, "language_label"), QStringLiteral("Language"));
    QCOMPARE(labelText(station.settings, "bright_label"), QStringLiteral("Video Settings"));
    QCOMPARE(labelText(station.settings, "tcp_label"), QStringLiteral("TCP Server"));
    QCOMPARE(labelText(station.settings, "report_label"), QStringLiteral("Report"));

    QCOMPARE(panel->windowTitle(), QStringLiteral("Video Settings"));
    QCOMPARE(labelText(panel, "brightnessLabel"), QStringLiteral("Brightness"));
    // Slider readings are rewritten with their values kept, 25 and 150, not reset by the new
    // language.
    QCOMPARE(labelText(panel, "brightnessValue"), QStringLiteral("25"));
    QCOMPARE(labelText(panel, "gammaValue"), QStringLiteral("150"));
    QCOMPARE(panel->findChild<QCheckBox *>(QStringLiteral("hFlipCheck"))->text(),
             QStringLiteral("H-Flip"));
    QVERIFY(panel->findChild<QCheckBox *>(QStringLiteral("hFlipCheck"))->isChecked());

    QCOMPARE(labelText(tcpWindow, "titleLabel"), QStringLiteral("TCP Server Settings"));
    QCOMPARE(labelText(tcpWindow, "clientLabel"), QStringLiteral("Clients: 0"));
    QCOMPARE(tcpWindow->windowTitle(), QStringLiteral("TCP Server Settings"));

    QVERIFY(camera->isRecording());
    auto *clock = station.window->findChild<CaptureLabel *>();
    // The recording clock gets its new text only on its next tick, hence the wait of up to 2.5 s.
    QTRY_VERIFY_WITH_TIMEOUT(clock->text().startsWith(QLatin1String("Recording: ")), 2500);

    station.button("videostop")->click();
    // Unfreezing lets frames reach the display again before the switch back.
    QTRY_VERIFY_WITH_TIMEOUT(display->hasPicture(), 4000);

    QTest::ignoreMessage(QtDebugMsg, "[MainWindow] 切换到中文");
    station.clickLanguage();
    QCOMPARE(languageLine(), QStringLiteral("0"));
    QCOMPARE(station.text("videostop"), QStringLiteral("冻结"));
    QCOMPARE(station.text("pushButton_3"), QStringLiteral("结束"));
    QCOMPARE(station.text("label"), QStringLiteral("摄像头："));
    QVERIFY2(showsTheTime(station.text("label_date_time")),
             qPrintable(station.text("label_date_time")));
    QCOMPARE(labelText(station.settings, "language_label"), QStringLiteral("语言"));
    QCOMPARE(labelText(panel, "brightnessLabel"), QStringLiteral("亮度"));
    QCOMPARE(labelText(tcpWindow, "titleLabel"), QStringLiteral("TCP 服务端设置"));
    QCOMPARE(labelText(tcpWindow, "clientLabel"), QStringLiteral("客户端: 0"));
    QCOMPARE(labelText(panel, "brightnessValue"), QStringLiteral("25"));
    QCOMPARE(labelText(panel, "gammaValue"), QStringLiteral("150"));
    // As in English, the clock takes the Chinese prefix only on a tick.
    QTRY_VERIFY_WITH_TIMEOUT(clock->text().startsWith(QStringLiteral("正在录像: ")), 2500);
    QVERIFY(camera->isRecording());

    station.button("pushButton_3")->click();
    QVERIFY(!camera->isRecording());
}

void LanguageTest::startInEnglishThenChinese()
{
    Station station("1");
    QCOMPARE(station.text("pushButton_2"), QStringLiteral("Capture"));
    QCOMPARE(labelText(station.settings, "language_label"), QStringLiteral("Language"));

    station.clickLanguage();
    QCOMPARE(languageLine(), QStringLiteral("0"));
    QCOMPARE(station.text("pushButton_2"), QStringLiteral("拍照"));
    QCOMPARE(labelText(station.settings, "language_label"), QStringLiteral("语言"));
    // Nothing English stays in force: a window opened now is Chinese too.
    VideoSettingsWidget *panel = station.openPictureSettings();
    QCOMPARE(labelText(panel, "titleLabel"), QStringLiteral("画面设置"));
    // translate returns the source text when no loaded catalogue has an entry, showing the English
    // one is gone.
    QCOMPARE(QCoreApplication::translate("MainWindow", "拍照"), QStringLiteral("拍照"));
}

void LanguageTest::repeatedEnglishSwitches_data()
{
    QTest::addColumn<QByteArray>("fileBefore");
    QTest::addColumn<QString>("fileAfter");
    QTest::newRow("from Chinese") << QByteArray("0") << QStringLiteral("1");
    // These rows pin down what a click writes for each value found in the file: "0" becomes "1"
    // and "-2" becomes "-1", both leading to English.
    QTest::newRow("index -1") << QByteArray("-2") << QStringLiteral("-1");
}

void LanguageTest::repeatedEnglishSwitches()
{
    QFETCH(QByteArray, fileBefore);
    QFETCH(QString, fileAfter);

    Station station;
    for (int i = 0; i < 2; ++i) {
        // The file is rewritten before each click, so the second click sees fileBefore again and
        // loads English a second time over the first.
        writeLanguage(fileBefore);
        station.clickLanguage();
        QCOMPARE(languageLine(), fileAfter);
        QCOMPARE(station.text("pushButton_2"), QStringLiteral("Capture"));
        QCOMPARE(station.text("videostop"), QStringLiteral("Freeze"));
        QCOMPARE(labelText(station.settings, "about_label"), QStringLiteral("About"));
    }

    // One switch back undoes both.
    writeLanguage("1");
    station.clickLanguage();
    QCOMPARE(station.text("pushButton_2"), QStringLiteral("拍照"));
    QCOMPARE(QCoreApplication::translate("MainWindow", "拍照"), QStringLiteral("拍照"));
}

void LanguageTest::unloadableCatalogueKeepsChinese()
{
    Station station;
    QFile broken(station.dir.root() + "/broken.qm");
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("not a catalogue");
    broken.close();
    // A file that is not a catalogue makes the English load fail; the real path is restored right
    // after the click so later tests load it.
    Translation::setEnglishCatalogue(broken.fileName());

    writeLanguage("0");
    // The warning is both expected and kept out of the output; the test fails if it is not
    // printed.
    QTest::ignoreMessage(QtWarningMsg, "[MainWindow] 无法加载英文翻译文件");
    station.clickLanguage();
    Translation::setEnglishCatalogue(QStringLiteral(":/en_US.qm"));

    // The file already says English, so the next start tries again.
    QCOMPARE(languageLine(), QStringLiteral("1"));
    QCOMPARE(station.text("pushButton_2"), QStringLiteral("拍照"));
    QCOMPARE(station.text("label"), QStringLiteral("摄像头："));
    QCOMPARE(labelText(station.settings, "language_label"), QStringLiteral("语言"));
}

// Qt's own buttons and the file chooser speak the station's language.
void LanguageTest::qtTextsFollowTheLanguage()
{
    Station station("0");
    const auto yesText = [] {
        QMessageBox box(QMessageBox::Question, QString(), QString(),
                        QMessageBox::Yes | QMessageBox::No);
        return box.button(QMessageBox::Yes)->text();
    };
    const auto lookIn = [] {
        QFileDialog chooser;
        // Only Qt's own widget dialog has a lookInLabel child; a native chooser would give an
        // empty text.
        chooser.setOption(QFileDialog::DontUseNativeDialog);
        auto *label = chooser.findChild<QLabel *>(QStringLiteral("lookInLabel"));
        return label ? label->text() : QString();
    };
    // Qt's own button texts are Chinese in Chinese mode, so Qt's translations are loaded along
    // with the program's.
    QCOMPARE(yesText(), QStringLiteral("是(&Y)"));
    QCOMPARE(lookIn(), QStringLiteral("查找范围："));

    station.clickLanguage();
    QCOMPARE(yesText(), QStringLiteral("&Yes"));
    QCOMPARE(lookIn(), QStringLiteral("Look in:"));

    station.clickLanguage();
    // A second click brings Qt's texts back to Chinese, not only the program's.
    QCOMPARE(yesText(), QStringLiteral("是(&Y)"));
}

QTEST_MAIN(LanguageTest)
#include "tst_language.moc"
