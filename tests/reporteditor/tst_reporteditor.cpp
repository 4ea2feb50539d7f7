/*
 * Drives a live ReportEditDialog the way a user would: widgets are found by object name, clicks
 * open real file choosers and message boxes that testsupport's whenModalShown and
 * answerNextMessageBox answer, and the save buttons write PDF or Word reports into the work
 * folder's report directory. init gives every test a fresh ScopedWorkDir, a pictures folder and a
 * shown editor; cleanup destroys the editor before the folder. Saved files are read back with
 * pdftotext, pdfimages and python-docx to check texts and picture counts. Translators are
 * installed to check the English texts and switching language while data is entered.
 */
#include "DocxWriter.h"
#include "PdfWriter.h"
#include "ReportEditDialog.h"

#include <QPushButton>

#include "TestSupport.h"

#include <QAction>
#include <QDate>
#include <QDateTime>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTextEdit>
#include <QTranslator>
#include <QtTest>

using testsupport::answerNextMessageBox;
using testsupport::ScopedWorkDir;
using testsupport::whenModalShown;

namespace {

// Runs a tool on a file and returns its standard output.
QString runTool(const QString &program, const QStringList &arguments)
{
    // Waits up to 30 seconds and returns standard output only; the exit code is not looked at, and
    // a timeout gives an empty string.
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000))
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Prints each paragraph's text, then a last "PICTURES n" line counting inline pictures, which the
// tests search for.
QString docxText(const QString &path)
{
    return runTool(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral("-c"),
                    QStringLiteral("import sys, docx\n"
                                   "d = docx.Document(sys.argv[1])\n"
                                   "print('\\n'.join(p.text for p in d.paragraphs))\n"
                                   "print('PICTURES', len(d.inline_shapes))"),
                    path});
}

QImage testPicture(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Filled in by the chooser callback: whether a QFileDialog appeared and which folder it opened in.
struct PickResult
{
    bool dialogSeen = false;
    QString startFolder;
};

// Clicks a picture slot and answers the real file chooser with `file`
// (an empty `file` cancels it). With `warning`, the box that may follow the
// chooser is answered too and its text kept there.
std::shared_ptr<PickResult> pickPicture(ReportEditDialog &editor, int slot, const QString &file,
                                        QString *warning = nullptr)
{
    // Shared with the callback, which runs inside mouseClick while the chooser is modal, so the
    // caller can read what it stored.
    auto result = std::make_shared<PickResult>();
    whenModalShown([result, file, warning](QWidget *w) {
        auto *chooser = qobject_cast<QFileDialog *>(w);
        // Any other modal widget is closed so the click cannot block.
        if (!chooser) {
            w->close();
            return;
        }
        result->dialogSeen = true;
        result->startFolder = chooser->directory().absolutePath();
        if (file.isEmpty()) {
            chooser->reject();
        } else {
            // Typed as a person would: selectFile() leaves a focused name field alone.
            chooser->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(file);
            // QFileDialog::accept() is protected; the slot call runs its checks as a click would.
            QMetaObject::invokeMethod(chooser, "accept");
            // Registered after accept so it answers the box the editor may show once the chooser
            // has closed, such as "无法加载图片" for a file that is not a picture.
            if (warning)
                answerNextMessageBox(QMessageBox::Ok, warning);
        }
    });
    // Labels are numbered from 1 while slot counts from 0, so slot 2 clicks imageLabel3.
    auto *label = editor.findChild<QLabel *>(QStringLiteral("imageLabel%1").arg(slot + 1));
    QTest::mouseClick(label, Qt::LeftButton);
    return result;
}

// Presses a save button and returns the text of the box that answers it (the
// Word report is written in the background, so its box comes later).
QString pressSave(ReportEditDialog &editor, const QString &button, QString *title = nullptr)
{
    QString text;
    // Registered before the click because the box is modal and would block it; the wait of up to
    // 60 seconds covers the Word save, whose box comes only when writing ends, and an empty result
    // means no box came.
    answerNextMessageBox(QMessageBox::Ok, &text, title);
    editor.findChild<QPushButton *>(button)->click();
    QTest::qWaitFor([&text] { return !text.isEmpty(); }, 60000);
    return text;
}

QString savedPath(const QString &boxText)
{
    // Everything after the first line of the box, which for a successful save is the written
    // file's path.
    return boxText.section(QLatin1Char('\n'), 1);
}

} // namespace

class TestReportEditor : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void saveWithoutPatientNameWritesNothing_data();
    void saveWithoutPatientNameWritesNothing();
    void collectsFormWithSlotNumberedCaptions();
    void unreadablePictureKeepsSlot();
    void savedReportCarriesTypedTexts_data();
    void savedReportCarriesTypedTexts();
    void takenNamesAreNeverReplaced_data();
    void takenNamesAreNeverReplaced();
    void unwritableFolderShowsWriterError_data();
    void unwritableFolderShowsWriterError();
    void englishTexts();
    void languageSwitchKeepsWhatWasEntered_data();
    void languageSwitchKeepsWhatWasEntered();
    void wordSaveKeepsWindowLive();
    void closingDuringWordSaveKeepsTheReport();
    void newReportForgetsThePreviousPatient();

private:
    // Fresh for each test: root() holds the pictures folder and storageDir() the report folder.
    std::unique_ptr<ScopedWorkDir> work;
    // Made in init with pictureDir, which the first chooser is expected to open in.
    std::unique_ptr<ReportEditDialog> editor;
    QString pictureDir;

    void type(const QString &name, const QString &text)
    {
        editor->findChild<QLineEdit *>(name)->setText(text);
    }
    QString writePicture(const QString &name, const QImage &image)
    {
        const QString path = pictureDir + QLatin1Char('/') + name;
        // A failed save only warns; the path is returned anyway and a later pick of it then fails.
        if (!image.save(path))
            qWarning() << "cannot write test picture" << path;
        return path;
    }
};

void TestReportEditor::init()
{
    work = std::make_unique<ScopedWorkDir>();
    pictureDir = work->root() + QStringLiteral("/pictures");
    QDir().mkpath(pictureDir);
    editor = std::make_unique<ReportEditDialog>(pictureDir, nullptr);
    editor->show();
    QVERIFY(QTest::qWaitForWindowExposed(editor.get()));
}

void TestReportEditor::cleanup()
{
    // Reset in reverse of init, so the editor goes before the folder it writes into.
    editor.reset();
    work.reset();
}

void TestReportEditor::saveWithoutPatientNameWritesNothing_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("pdf") << "savePdfBtn";
    QTest::newRow("word") << "saveWordBtn";
}

void TestReportEditor::saveWithoutPatientNameWritesNothing()
{
    QFETCH(QString, button);
    type(QStringLiteral("genderEdit"), QStringLiteral("女"));

    QString title;
    const QString text = pressSave(*editor, button, &title);

    QCOMPARE(title, QStringLiteral("提示"));
    QCOMPARE(text, QStringLiteral("请输入患者姓名"));
    // The empty-name check comes first, so not even the report folder is made.
    QVERIFY(!QDir(work->storageDir() + QStringLiteral("/report")).exists());
}

void TestReportEditor::collectsFormWithSlotNumberedCaptions()
{
    // The exam date field starts at today's date in yyyy-MM-dd.
    QCOMPARE(editor->findChild<QLineEdit *>(QStringLiteral("examDateEdit"))->text(),
             QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));

    const QImage first = testPicture(320, 240, Qt::red);
    const QImage third = testPicture(64, 48, Qt::blue);
    auto pick = pickPicture(*editor, 0, writePicture(QStringLiteral("first.png"), first));
    QVERIFY(pick->dialogSeen);
    QCOMPARE(pick->startFolder, QDir(pictureDir).absolutePath());
    // Slots 0 and 2 get pictures; slot 1 stays empty.
    pickPicture(*editor, 2, writePicture(QStringLiteral("third.bmp"), third));

    // An emptied title falls back to the default, while a name of blanks is kept as typed.
    type(QStringLiteral("titleEdit"), QString());
    type(QStringLiteral("nameEdit"), QStringLiteral("   "));
    type(QStringLiteral("caseNoEdit"), QStringLiteral("A<&>1"));
    type(QStringLiteral("examDateEdit"), QStringLiteral("2025-03-01"));
    editor->findChild<QTextEdit *>(QStringLiteral("findingsEdit"))
        ->setPlainText(QStringLiteral("第一行\n第二行"));

    const ReportData data = editor->collectData();
    QCOMPARE(data.title, QStringLiteral("内窥镜检查报告单"));
    QCOMPARE(data.patientName, QStringLiteral("   "));
    QCOMPARE(data.caseNo, QStringLiteral("A<&>1"));
    QCOMPARE(data.findings, QStringLiteral("第一行\n第二行"));
    QCOMPARE(data.images.size(), 2);
    QCOMPARE(data.images.at(0).convertToFormat(QImage::Format_RGB32), first);
    QCOMPARE(data.images.at(1).convertToFormat(QImage::Format_RGB32), third);
    // Only filled slots are collected, each caption being the 1-based slot number and the exam
    // date, so slots 0 and 2 give "1-2025-03-01" and "3-2025-03-01".
    QCOMPARE(data.imageCaptions,
             QStringList({QStringLiteral("1-2025-03-01"), QStringLiteral("3-2025-03-01")}));

    // A name of blanks is a name: the report is written.
    const QString text = pressSave(*editor, QStringLiteral("savePdfBtn"));
    // The blank name passes the empty-name check and the file exists at the reported path.
    QVERIFY2(QFileInfo::exists(savedPath(text)), qPrintable(text));
}

void TestReportEditor::unreadablePictureKeepsSlot()
{
    const QImage picture = testPicture(100, 80, Qt::green);
    pickPicture(*editor, 1, writePicture(QStringLiteral("good.jpg"), picture));
    auto *label = editor->findChild<QLabel *>(QStringLiteral("imageLabel2"));
    QVERIFY(!label->pixmap(Qt::ReturnByValue).isNull());

    const QString fake = pictureDir + QStringLiteral("/not-a-picture.png");
    QFile file(fake);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("plain text, no picture");
    file.close();

    QString text;
    // The fake file cannot load; the helper hands back the warning box's text.
    pickPicture(*editor, 1, fake, &text);
    QCOMPARE(text, QStringLiteral("无法加载图片"));

    // An empty file name cancels the chooser.
    pickPicture(*editor, 1, QString());

    const ReportData data = editor->collectData();
    // Neither the failed load nor the cancel clears slot 1: its picture and its "2-" caption stay.
    QCOMPARE(data.images.size(), 1);
    QCOMPARE(data.images.at(0).size(), picture.size());
    QCOMPARE(data.imageCaptions.at(0).left(2), QStringLiteral("2-"));
    QVERIFY(!label->pixmap(Qt::ReturnByValue).isNull());
}

void TestReportEditor::savedReportCarriesTypedTexts_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("successText");
    QTest::addColumn<QString>("extension");
    QTest::newRow("pdf") << "savePdfBtn"
                         << "PDF 报告已保存至:"
                         << "pdf";
    QTest::newRow("word") << "saveWordBtn"
                          << "Word 报告已保存至:"
                          << "docx";
}

void TestReportEditor::savedReportCarriesTypedTexts()
{
    QFETCH(QString, button);
    QFETCH(QString, successText);
    QFETCH(QString, extension);

    type(QStringLiteral("titleEdit"), QStringLiteral("胃镜报告 R&D"));
    type(QStringLiteral("nameEdit"), QStringLiteral("张三"));
    type(QStringLiteral("caseNoEdit"), QStringLiteral("CN-4711"));
    type(QStringLiteral("doctorEdit"), QStringLiteral("李医生"));
    editor->findChild<QTextEdit *>(QStringLiteral("findingsEdit"))
        ->setPlainText(QStringLiteral("黏膜光滑 <no lesion>"));
    pickPicture(
        *editor, 3,
        writePicture(QStringLiteral("scope.png"), testPicture(640, 480, QColor(200, 80, 40))));

    // Taken before the save, so a file-name timestamp within 2 seconds shows the name uses the
    // save time.
    const QDateTime before = QDateTime::currentDateTime();
    QString title;
    const QString text = pressSave(*editor, button, &title);
    QCOMPARE(title, QStringLiteral("成功"));
    QCOMPARE(text.section(QLatin1Char('\n'), 0, 0), successText);

    const QString path = savedPath(text);
    const QFileInfo info(path);
    QVERIFY2(info.isFile(), qPrintable(path));
    QCOMPARE(info.absolutePath(),
             QDir(work->storageDir() + QStringLiteral("/report")).absolutePath());
    QCOMPARE(info.suffix(), extension);
    // Base names are "报告_" and a yyyyMMdd_hhmmss stamp; mid(3, 15) skips the three-character
    // prefix and takes the 15-character stamp.
    const QDateTime stamp = QDateTime::fromString(info.completeBaseName().mid(3, 15),
                                                  QStringLiteral("yyyyMMdd_hhmmss"));
    QVERIFY2(info.completeBaseName().startsWith(QStringLiteral("报告_")), qPrintable(path));
    QVERIFY(stamp.isValid());
    QVERIFY(qAbs(stamp.secsTo(before)) <= 2);

    // The typed texts with <, & and CJK must appear unescaped in either format.
    const QString content = extension == QLatin1String("pdf")
                                ? runTool(QStringLiteral("pdftotext"), {path, QStringLiteral("-")})
                                : docxText(path);
    for (const QString &typed :
         {QStringLiteral("胃镜报告 R&D"), QStringLiteral("张三"), QStringLiteral("CN-4711"),
          QStringLiteral("李医生"), QStringLiteral("黏膜光滑 <no lesion>")})
        QVERIFY2(content.contains(typed),
                 qPrintable(typed + QStringLiteral(" missing in:\n") + content));

    if (extension == QLatin1String("pdf")) {
        const QString images =
            runTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), path});
        // Trimmed output has the header, the rule and one row for the single picture.
        QCOMPARE(images.trimmed().split(QLatin1Char('\n')).size(), 3); // header, rule, one picture
    } else {
        QVERIFY2(content.contains(QStringLiteral("PICTURES 1")), qPrintable(content));
    }
}

void TestReportEditor::takenNamesAreNeverReplaced_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("extension");
    QTest::newRow("pdf") << "savePdfBtn"
                         << "pdf";
    QTest::newRow("word") << "saveWordBtn"
                          << "docx";
}

void TestReportEditor::takenNamesAreNeverReplaced()
{
    QFETCH(QString, button);
    QFETCH(QString, extension);
    type(QStringLiteral("nameEdit"), QStringLiteral("王五"));

    // Take the names of this second and the next ones, so the save has to step aside.
    const QString folder = work->storageDir() + QStringLiteral("/report");
    QVERIFY(QDir().mkpath(folder));
    // Five files take the names for this second and the next four, so saves within that span
    // cannot use the plain timestamped name.
    const QDateTime now = QDateTime::currentDateTime();
    QStringList taken;
    for (int s = 0; s < 5; ++s) {
        const QString name =
            QStringLiteral("%1/报告_%2.%3")
                .arg(folder, now.addSecs(s).toString(QStringLiteral("yyyyMMdd_hhmmss")), extension);
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("earlier report");
        taken << name;
    }

    const QString first = savedPath(pressSave(*editor, button));
    const QString second = savedPath(pressSave(*editor, button));

    // The first save steps aside by adding "_1" before the extension, and the second takes yet
    // another name.
    QVERIFY2(first.endsWith(QStringLiteral("_1.") + extension), qPrintable(first));
    QVERIFY(first != second);
    // More than 100 bytes shows real reports were written, and each taken file below still holds
    // its own bytes.
    QVERIFY(QFileInfo(first).size() > 100);
    QVERIFY(QFileInfo(second).size() > 100);
    for (const QString &name : taken) {
        QFile file(name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("earlier report"));
    }
}

void TestReportEditor::unwritableFolderShowsWriterError_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("failureText");
    QTest::addColumn<bool>("pdf");
    QTest::newRow("pdf") << "savePdfBtn"
                         << "生成 PDF 失败: %1" << true;
    QTest::newRow("word") << "saveWordBtn"
                          << "生成 Word 失败: %1" << false;
}

void TestReportEditor::unwritableFolderShowsWriterError()
{
    QFETCH(QString, button);
    QFETCH(QString, failureText);
    QFETCH(bool, pdf);
    type(QStringLiteral("nameEdit"), QStringLiteral("赵六"));

    // A plain file where the report folder belongs: the folder cannot be made.
    const QString blocker = work->storageDir() + QStringLiteral("/report");
    QVERIFY(QDir().mkpath(work->storageDir()));
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    // The writers are called directly on a path below the blocking file to learn the error text
    // they give for such a path.
    const QString target = blocker + QStringLiteral("/x.out");
    PdfWriter pdfWriter;
    DocxWriter docxWriter;
    QVERIFY(
        !(pdf ? pdfWriter.write(ReportData(), target) : docxWriter.write(ReportData(), target)));
    const QString writerError = pdf ? pdfWriter.lastError() : docxWriter.lastError();
    QVERIFY(!writerError.isEmpty());

    QString title;
    const QString text = pressSave(*editor, button, &title);
    QCOMPARE(title, QStringLiteral("错误"));
    // The writer's text may name the file it tried; that name is the editor's own.
    QString shown = text;
    // The editor's own report path in the box text is swapped for target, so the text can be
    // compared with the writer's error for target.
    shown.replace(QRegularExpression(QStringLiteral(
                      "\\.\\./Orvik_windows/report/报告_\\d{8}_\\d{6}\\.(pdf|docx)")),
                  target);
    QCOMPARE(shown, failureText.arg(writerError));
    // The blocking file stays a file after the failed save.
    QVERIFY(QFileInfo(blocker).isFile());
}

void TestReportEditor::englishTexts()
{
    QTranslator english;
    QVERIFY(english.load(QStringLiteral(":/en_US.qm")));
    QCoreApplication::installTranslator(&english);
    // Built after the translator is installed so all its texts come out in English.
    ReportEditDialog translated(pictureDir, nullptr);

    QCOMPARE(translated.windowTitle(), QStringLiteral("Report Editor"));
    QCOMPARE(translated.findChild<QLineEdit *>(QStringLiteral("titleEdit"))->text(),
             QStringLiteral("Endoscopy Report"));
    QCOMPARE(translated.findChild<QLabel *>(QStringLiteral("caseNoLabel"))->text(),
             QStringLiteral("Case No.:"));
    QCOMPARE(translated.findChild<QLabel *>(QStringLiteral("imageLabel3"))->text(),
             QStringLiteral("Click to add image 3"));
    QCOMPARE(translated.findChild<QPushButton *>(QStringLiteral("saveWordBtn"))->text(),
             QStringLiteral("📝 Save Word"));

    translated.findChild<QLineEdit *>(QStringLiteral("titleEdit"))->clear();
    // An emptied title falls back to the English default.
    QCOMPARE(translated.collectData().title, QStringLiteral("Endoscopy Report"));

    QString title;
    const QString text = pressSave(translated, QStringLiteral("savePdfBtn"), &title);
    // Removed before the comparisons so a failure does not leave English installed.
    QCoreApplication::removeTranslator(&english);
    QCOMPARE(title, QStringLiteral("Notice"));
    QCOMPARE(text, QStringLiteral("Please enter patient name"));
}

void TestReportEditor::languageSwitchKeepsWhatWasEntered_data()
{
    QTest::addColumn<QString>("typedTitle");
    QTest::addColumn<QString>("englishTitle");
    QTest::addColumn<QString>("chineseTitle");
    QTest::newRow("form's title follows")
        << QString() << QStringLiteral("Endoscopy Report") << QStringLiteral("内窥镜检查报告单");
    QTest::newRow("typed title stays") << QStringLiteral("胃镜 2 号") << QStringLiteral("胃镜 2 号")
                                       << QStringLiteral("胃镜 2 号");
}

void TestReportEditor::languageSwitchKeepsWhatWasEntered()
{
    QFETCH(QString, typedTitle);
    pickPicture(*editor, 1,
                writePicture(QStringLiteral("second.png"), testPicture(64, 48, Qt::red)));
    QVERIFY(!editor->findChild<QLabel *>(QStringLiteral("imageLabel2"))
                 ->pixmap(Qt::ReturnByValue)
                 .isNull());
    if (!typedTitle.isEmpty())
        type(QStringLiteral("titleEdit"), typedTitle);
    type(QStringLiteral("nameEdit"), QStringLiteral("张三"));

    QTranslator english;
    QVERIFY(english.load(QStringLiteral(":/en_US.qm")));
    QCoreApplication::installTranslator(&english);
    // installTranslator posts LanguageChange events; sending them now applies the switch without
    // running an event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    const auto title = [this] {
        return editor->findChild<QLineEdit *>(QStringLiteral("titleEdit"))->text();
    };
    // An untouched title follows the language, a typed one survives both switches unchanged.
    QTEST(title(), "englishTitle");
    QCOMPARE(editor->findChild<QLabel *>(QStringLiteral("imageLabel1"))->text(),
             QStringLiteral("Click to add image 1"));
    QCoreApplication::removeTranslator(&english);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    QTEST(title(), "chineseTitle");

    QVERIFY(!editor->findChild<QLabel *>(QStringLiteral("imageLabel2"))
                 ->pixmap(Qt::ReturnByValue)
                 .isNull());
    QCOMPARE(editor->findChild<QLineEdit *>(QStringLiteral("nameEdit"))->text(),
             QStringLiteral("张三"));
    // The picture and the typed name survive both switches.
    QCOMPARE(editor->collectData().images.size(), 1);
}

void TestReportEditor::wordSaveKeepsWindowLive()
{
    // Noise makes PNG encoding slow, as with camera pictures.
    QImage noisy(1920, 1080, QImage::Format_RGB32);
    for (int y = 0; y < noisy.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(noisy.scanLine(y));
        // fillRange fills each row with random 32-bit pixels, making a PNG slow to encode.
        QRandomGenerator::global()->fillRange(line, noisy.width());
    }
    type(QStringLiteral("nameEdit"), QStringLiteral("张三"));
    pickPicture(*editor, 0, writePicture(QStringLiteral("noisy.png"), noisy));

    auto *wordButton = editor->findChild<QPushButton *>(QStringLiteral("saveWordBtn"));
    int ticksWhileBusy = 0;
    // A 5 ms timer counts ticks while the Word button is disabled; such ticks happen only if the
    // event loop runs during the save.
    QTimer probe;
    connect(&probe, &QTimer::timeout, [&] {
        if (!wordButton->isEnabled())
            ++ticksWhileBusy;
    });
    probe.start(5);
    const QString text = pressSave(*editor, QStringLiteral("saveWordBtn"));
    probe.stop();

    QVERIFY2(QFileInfo(savedPath(text)).isFile(), qPrintable(text));
    QVERIFY2(ticksWhileBusy > 0, "the event loop did not run while the report was written");
    // Once saved, the button is enabled again and the override cursor is gone.
    QVERIFY(wordButton->isEnabled());
    QVERIFY(!QApplication::overrideCursor());
}

// The editor goes (the program quits) while the Word report is still being
// written: the report is finished all the same, and nothing reaches the editor
// that is gone.
void TestReportEditor::closingDuringWordSaveKeepsTheReport()
{
    QImage noisy(1920, 1080, QImage::Format_RGB32);
    for (int y = 0; y < noisy.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(noisy.scanLine(y));
        QRandomGenerator::global()->fillRange(line, noisy.width());
    }
    type(QStringLiteral("nameEdit"), QStringLiteral("张三"));
    pickPicture(*editor, 0, writePicture(QStringLiteral("noisy.png"), noisy));

    editor->findChild<QPushButton *>(QStringLiteral("saveWordBtn"))->click();
    // The click sets an override cursor for the save; destroying the editor must remove it.
    QVERIFY(QApplication::overrideCursor());
    editor.reset();
    QVERIFY(!QApplication::overrideCursor());
    // The worker's result, posted as it ended, finds no editor.
    QTest::qWait(200);
    // No message box from the finished save reaches the screen.
    QVERIFY(!qobject_cast<QMessageBox *>(QApplication::activeModalWidget()));

    const QDir folder(work->storageDir() + QStringLiteral("/report"));
    const QStringList reports = folder.entryList({QStringLiteral("*.docx")}, QDir::Files);
    // Exactly one Word report is found, holding the typed name and the one picture.
    QCOMPARE(reports.size(), 1);
    const QString text = docxText(folder.filePath(reports.first()));
    QVERIFY2(text.contains(QStringLiteral("姓名: 张三")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("PICTURES 1")), qPrintable(text));
}

// A report for the next examination never carries the previous patient's
// texts or pictures; its pictures can be removed and put in order.
void TestReportEditor::newReportForgetsThePreviousPatient()
{
    pickPicture(*editor, 3, writePicture(QStringLiteral("old.png"), testPicture(50, 50, Qt::gray)));
    type(QStringLiteral("nameEdit"), QStringLiteral("张三"));
    type(QStringLiteral("doctorEdit"), QStringLiteral("王医生"));
    type(QStringLiteral("titleEdit"), QStringLiteral("旧标题"));
    editor->findChild<QTextEdit *>(QStringLiteral("findingsEdit"))
        ->setPlainText(QStringLiteral("上一位患者的所见"));

    const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
    QStringList pictures;
    for (int i = 0; i < 4; ++i)
        pictures << writePicture(QStringLiteral("p%1.bmp").arg(i),
                                 testPicture(40 + i, 30, colours[i]));
    // A file that does not exist goes in at index 2 among the four real pictures.
    pictures.insert(2, pictureDir + QStringLiteral("/gone.bmp"));
    // These values come back below as patientName, caseNo and examDate.
    editor->startReport({QStringLiteral("SMITH^JOHN"), QStringLiteral("男"), QStringLiteral("46"),
                         QStringLiteral("P-1"), QDate(2026, 12, 12), pictures});

    ReportData data = editor->collectData();
    QCOMPARE(data.patientName, QStringLiteral("SMITH^JOHN"));
    QCOMPARE(data.caseNo, QStringLiteral("P-1"));
    QCOMPARE(data.examDate, QStringLiteral("2026-12-12"));
    // The previous doctor, findings and typed title are cleared; the title returns to the default.
    QCOMPARE(data.doctor, QString());
    QCOMPARE(data.findings, QString());
    QCOMPARE(data.title, QStringLiteral("内窥镜检查报告单"));
    QCOMPARE(data.images.size(), 4);
    const auto widths = [this] {
        QList<int> found;
        for (const QImage &image : editor->collectData().images)
            found << image.width();
        return found;
    };
    // The missing file is skipped: the four real pictures, widths 40 to 43, fill the slots in
    // order and replace the old picture in slot 3.
    QCOMPARE(widths(), QList<int>({40, 41, 42, 43}));

    // The slot's menu removes a picture; the slot stays empty.
    auto *second = editor->findChild<QLabel *>(QStringLiteral("imageLabel2"));
    // After a right click on imageLabel2, removePictureAction must exist and be enabled;
    // triggering it empties slot index 1 and leaves the others where they were.
    QTest::mouseClick(second, Qt::RightButton);
    auto *remove = editor->findChild<QAction *>(QStringLiteral("removePictureAction"));
    QVERIFY(remove && remove->isEnabled());
    remove->trigger();
    QVERIFY(!editor->slotHasImage(1));
    QCOMPARE(widths(), QList<int>({40, 42, 43}));
    // Slot 0 is unchanged, so its caption still starts with 1.
    QCOMPARE(editor->collectData().imageCaptions.first(), QStringLiteral("1-2026-12-12"));

    // A picture dropped onto the first slot takes it; the others move along.
    QMimeData mime;
    // The payload names the source slot index 3, the picture of width 43.
    mime.setData(QStringLiteral("application/x-orvik-report-slot"), QByteArray("3"));
    auto *first = editor->findChild<QLabel *>(QStringLiteral("imageLabel1"));
    QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(first, &enter);
    // The drag enter must be accepted, as a real drag would not deliver the drop otherwise.
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(first, &drop);
    // Slots were 40, empty, 42, 43; moving index 3 to 0 shifts slots 0 to 2 along by one, giving
    // 43, 40, empty, 42, so slot 2 is now the empty one.
    QCOMPARE(widths(), QList<int>({43, 40, 42}));
    QVERIFY(!editor->slotHasImage(2));
}

// Creates the application object and runs every slot of TestReportEditor.
QTEST_MAIN(TestReportEditor)
#include "tst_reporteditor.moc"
