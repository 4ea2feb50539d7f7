// The examination's windows on a real station.db in a scratch storage root, with
// photos and videos written by OpenCV.
#include "CaptureStrip.h"
#include "DicomService.h"
#include "ExaminationText.h"
#include "ExaminationsWindow.h"
#include "FileManager.h"
#include "NewExaminationDialog.h"
#include "PatientBar.h"
#include "PhotoViewer.h"
#include "RecordsReader.h"
#include "ScreenPlacement.h"
#include "StationDatabase.h"
#include "Theme.h"
#include "ThumbnailLoader.h"
#include "Translation.h"
#include "WorklistDialog.h"

#include "TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDirIterator>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <memory>

using testsupport::answerNextMessageBox;

namespace {

// A solid photo, so its thumbnail's colour shows it was read.
QString writePhoto(const QString &root, const QDateTime &time, const cv::Scalar &bgr)
{
    // Folder Image/<yyyyMMdd> under root, file <hhmmss>.bmp, so two photos in the same second
    // write the same path.
    const QString folder = root + "/Image/" + time.toString("yyyyMMdd");
    QDir().mkpath(folder);
    const QString path = folder + "/" + time.toString("hhmmss") + ".bmp";
    // OpenCV keeps colours as BGR, so Scalar(255, 0, 0) is blue and Scalar(0, 0, 255) is red.
    cv::Mat image(240, 320, CV_8UC3, bgr);
    // An empty path on failure is what addCapture then receives.
    if (!cv::imwrite(path.toStdString(), image))
        return QString();
    return path;
}

// A Motion-JPEG AVI of `frames` frames at 10 fps.
QString writeVideo(const QString &root, const QDateTime &time, int frames, const cv::Scalar &bgr)
{
    const QString folder = root + "/Video/" + time.toString("yyyyMMdd");
    QDir().mkpath(folder);
    const QString path = folder + "/" + time.toString("hhmmss") + ".avi";
    // Motion-JPEG at 10 fps: 30 frames are 3 s of video. The writer is closed by its destructor on
    // return, so the file is complete before the path is used.
    cv::VideoWriter writer(path.toStdString(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10,
                           cv::Size(320, 240));
    if (!writer.isOpened())
        return QString();
    cv::Mat frame(240, 320, CV_8UC3, bgr);
    for (int i = 0; i < frames; ++i)
        writer.write(frame);
    return path;
}

// Port 0 lets the OS pick an unused port, which is free again once the probe goes out of scope.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Returns null when no child has that name, which tests use to check that a widget is absent.
template <typename T> T *child(QWidget *parent, const char *name)
{
    return parent->findChild<T *>(QLatin1String(name));
}

// The strip's tiles as the operator sees them, left to right.
QList<QWidget *> tilesInOrder(CaptureStrip *strip)
{
    // Laid out as they would be before the next paint.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QList<QWidget *> tiles;
    // Only tiles named captureTile that would be visible inside the strip are kept; sorting by x
    // gives the left-to-right order the operator reads.
    for (QWidget *tile : strip->findChildren<QWidget *>("captureTile")) {
        if (tile->isVisibleTo(strip))
            tiles << tile;
    }
    std::sort(tiles.begin(), tiles.end(), [](QWidget *a, QWidget *b) { return a->x() < b->x(); });
    return tiles;
}

// Null when the capture has no visible tile in the strip.
QWidget *tileOf(CaptureStrip *strip, qint64 captureId)
{
    for (QWidget *tile : tilesInOrder(strip)) {
        if (tile->property("captureId").toLongLong() == captureId)
            return tile;
    }
    return nullptr;
}

// The icon is rendered at 160x90 before sampling, so (80, 45) is its centre. A null tile gives an
// invalid QColor.
QColor iconColourAt(QWidget *tile, const QPoint &point)
{
    if (!tile)
        return QColor();
    auto *button = child<QToolButton>(tile, "pictureButton");
    return button->icon().pixmap(QSize(160, 90)).toImage().pixelColor(point);
}

// Each channel may differ by up to 39, which allows for compression and scaling in the thumbnail:
// (0,200,0) and (20,190,10) count as near.
bool near(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) < 40 && qAbs(a.green() - b.green()) < 40 &&
           qAbs(a.blue() - b.blue()) < 40;
}

} // namespace

class TestExamUi : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void patientShownReadably_data();
    void patientShownReadably();
    void dialogTurnsTypedFieldsIntoAnExamination_data();
    void dialogTurnsTypedFieldsIntoAnExamination();
    void dialogKeepsTheWorklistEntryAsSent();
    void dialogEscapeCancels();
    void patientBarFollowsTheOpenExamination();
    void stripShowsNewestFirstWithThumbnailsAndLengths();
    void stripMarksAtMostFourInTheOrderMarked();
    void stripOpensPhotosAndVideos();
    void stripDeleteMovesTheFileToTheTrash();
    void examinationsWindowSearches_data();
    void examinationsWindowSearches();
    void examinationsWindowActsOnTheSelected();
    void examinationsWindowExportsWhatSha256sumAccepts();
    void anonymisedExportHoldsNoNameOrId();
    void windowsGoneMidWorkStopTheirThreads();
    void escapeClosesEveryWindow();
    void openWindowsFollowTheLanguage();
    void windowsFitTheScreenInBothLanguages_data();
    void windowsFitTheScreenInBothLanguages();

private:
    // The default colour is red in OpenCV's BGR order.
    qint64 addPhoto(const QDateTime &time, qint64 examination,
                    const cv::Scalar &bgr = cv::Scalar(0, 0, 255));
    // A lengthMs of 0 leaves the length to be read from the file, as the strip test shows.
    qint64 addVideo(const QDateTime &time, qint64 examination, int frames, qint64 lengthMs);
    qint64 startExamination(const QString &name, const QString &id, const QDateTime &start,
                            bool end = true);

    // Recreated by init() for every test function, so each one starts with an empty database and
    // storage.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<records::StationDatabase> db;
    QString root;
};

void TestExamUi::init()
{
    // A new temporary folder for each test; the station's storage root is a subfolder of it, and
    // the database is opened there.
    dir = std::make_unique<QTemporaryDir>();
    root = dir->path() + "/Orvik_windows";
    db = std::make_unique<records::StationDatabase>(root);
    QVERIFY2(db->open(), qPrintable(db->lastError()));
}

void TestExamUi::cleanup()
{
    // Undoes global state that tests change (screen rectangle, language, launcher hook) so the
    // next test starts from the defaults.
    ScreenPlacement::setScreen(QRect());
    Translation::useChinese();
    FileManager::setLauncher(nullptr);
    // Closes windows left open by a test, such as those parented to a main widget that has already
    // gone.
    for (QWidget *window : QApplication::topLevelWidgets())
        window->close();
    // The database is reset before the folder is removed, so it is closed before its files
    // disappear.
    db.reset();
    dir.reset();
}

qint64 TestExamUi::addPhoto(const QDateTime &time, qint64 examination, const cv::Scalar &bgr)
{
    // The file is written first and its path stored with the row; examination 0 leaves the capture
    // unassigned.
    records::NewCapture capture;
    capture.path = writePhoto(root, time, bgr);
    capture.time = time;
    capture.examinationId = examination;
    return db->addCapture(capture);
}

qint64 TestExamUi::addVideo(const QDateTime &time, qint64 examination, int frames, qint64 lengthMs)
{
    records::NewCapture capture;
    capture.path = writeVideo(root, time, frames, cv::Scalar(0, 200, 0));
    capture.kind = records::CaptureKind::Video;
    capture.time = time;
    capture.videoLengthMs = lengthMs;
    capture.examinationId = examination;
    return db->addCapture(capture);
}

// Patient sex and birth date are fixed. The examination is ended 600 s after its start when end is
// true and left open otherwise; a failed start returns 0 and skips the end.
qint64 TestExamUi::startExamination(const QString &name, const QString &id, const QDateTime &start,
                                    bool end)
{
    records::Examination examination;
    examination.patient.name = name;
    examination.patient.patientId = id;
    examination.patient.sex = "F";
    examination.patient.birthDate = QDate(1980, 5, 17);
    examination.start = start;
    const qint64 examinationId = db->startExamination(examination);
    if (examinationId && end)
        db->endExamination(examinationId, start.addSecs(600));
    return examinationId;
}

void TestExamUi::patientShownReadably_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QDate>("birthDate");
    QTest::addColumn<QString>("age");
    QTest::addColumn<QString>("shownName");
    // Ages are computed against a fixed reference day, so the rows do not depend on the day the
    // test runs.
    QTest::addColumn<QString>("shownAge"); // on 2026-03-15

    // Born exactly 46 years before the reference day, so the birthday itself already counts. The
    // caret between name parts becomes a space.
    QTest::newRow("family and given") << "SMITH^JOHN" << QDate(1980, 3, 15) << ""
                                      << "SMITH JOHN"
                                      << "46岁";
    // One day short of the 46th birthday gives 45. The empty middle component is dropped rather
    // than leaving two spaces.
    QTest::newRow("day before the birthday") << "SMITH^JOHN^^DR" << QDate(1980, 3, 16) << ""
                                             << "SMITH JOHN DR"
                                             << "45岁";
    // Only the first of the groups separated by = is shown. With no birth date, the age string
    // 045Y is read as 45 years.
    QTest::newRow("other groups left out")
        << "YAMADA^TARO=山田^太郎=やまだ^たろう" << QDate() << "045Y"
        << "YAMADA TARO"
        << "45岁";
    QTest::newRow("plain name") << "张三" << QDate() << ""
                                << "张三"
                                << "";
    // Under a year old the age is given in months: four whole months before the reference day
    // counts as 4.
    QTest::newRow("infant in months") << "A" << QDate(2025, 10, 20) << ""
                                      << "A"
                                      << "4个月";
    // Under a month old it is given in days: 14 days before the reference day.
    QTest::newRow("newborn in days") << "A" << QDate(2026, 3, 1) << ""
                                     << "A"
                                     << "14天";
    QTest::newRow("dicom weeks") << "A" << QDate() << "006W"
                                 << "A"
                                 << "6周";
    // An age that is not in the DICOM form is shown as typed.
    QTest::newRow("age as typed elsewhere") << "A" << QDate() << "about 40"
                                            << "A"
                                            << "about 40";
    // A birth date after the reference day gives no age at all.
    QTest::newRow("birth after the day") << "A" << QDate(2027, 1, 1) << ""
                                         << "A"
                                         << "";
}

void TestExamUi::patientShownReadably()
{
    QFETCH(QString, name);
    QFETCH(QDate, birthDate);
    QFETCH(QString, age);
    records::Patient patient;
    patient.name = name;
    patient.birthDate = birthDate;
    patient.age = age;
    // readableName gets only the raw name, while age() gets the whole patient record and the
    // reference day.
    QTEST(ExaminationText::readableName(name), "shownName");
    QTEST(ExaminationText::age(patient, QDate(2026, 3, 15)), "shownAge");
}

void TestExamUi::dialogTurnsTypedFieldsIntoAnExamination_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("patientId");
    QTest::addColumn<int>("sexIndex");
    QTest::addColumn<QString>("birth");
    QTest::addColumn<QString>("age");
    // Empty: accepted. Otherwise the start of the message shown.
    QTest::addColumn<QString>("problem");
    // The expected stored values follow: sex, birth date and age as held in the examination handed
    // out.
    QTest::addColumn<QString>("sex");
    QTest::addColumn<QDate>("birthDate");
    QTest::addColumn<QString>("storedAge");

    // Computed when the rows are built, so tomorrow stays in the future whatever day the test
    // runs.
    const QString future = QDate::currentDate().addDays(1).toString(Qt::ISODate);
    // The combo indices map to stored sexes as the rows show: 0 none, 1 M, 2 F, 3 O. A 29 February
    // in a leap year is valid.
    QTest::newRow("dicom name, leap day") << "SMITH^JOHN"
                                          << "P001" << 2 << "1980-02-29"
                                          << ""
                                          << ""
                                          << "F" << QDate(1980, 2, 29) << "";
    // Eight digits without separators are also read as a date.
    QTest::newRow("compact date") << "李四"
                                  << "P7" << 1 << "19800301"
                                  << ""
                                  << ""
                                  << "M" << QDate(1980, 3, 1) << "";
    // An age typed with no birth date is stored in the DICOM form 045Y.
    QTest::newRow("age without date") << "张三"
                                      << "P002" << 0 << ""
                                      << "45"
                                      << ""
                                      << "" << QDate() << "045Y";
    // With a date typed, the age field is ignored and no age is stored; single-digit month and day
    // are accepted.
    QTest::newRow("date wins over age") << "王五"
                                        << "P3" << 3 << "2001-1-5"
                                        << "7"
                                        << ""
                                        << "O" << QDate(2001, 1, 5) << "";
    QTest::newRow("empty name") << ""
                                << "P001" << 0 << ""
                                << ""
                                << "请填写患者姓名"
                                << "" << QDate() << "";
    // Spaces alone count as an empty name, because the name is trimmed before it is checked.
    QTest::newRow("blank name") << "   "
                                << "P001" << 0 << ""
                                << ""
                                << "请填写患者姓名"
                                << "" << QDate() << "";
    QTest::newRow("empty ID") << "SMITH^JOHN"
                              << "" << 0 << ""
                              << ""
                              << "请填写患者 ID"
                              << "" << QDate() << "";
    QTest::newRow("30 February") << "A"
                                 << "1" << 0 << "2023-02-30"
                                 << ""
                                 << "出生日期无效"
                                 << "" << QDate() << "";
    // 1981 is not a leap year, so 29 February is rejected like 30 February.
    QTest::newRow("29 February of a common year") << "A"
                                                  << "1" << 0 << "1981-02-29"
                                                  << ""
                                                  << "出生日期无效"
                                                  << "" << QDate() << "";
    QTest::newRow("words for a date") << "A"
                                      << "1" << 0 << "yesterday"
                                      << ""
                                      << "出生日期无效"
                                      << "" << QDate() << "";
    QTest::newRow("born tomorrow") << "A"
                                   << "1" << 0 << future << ""
                                   << "出生日期不可能"
                                   << "" << QDate() << "";
    // A well-formed date can still be rejected as impossible when it lies in the future or this
    // far back.
    QTest::newRow("born in 1700") << "A"
                                  << "1" << 0 << "1700-01-01"
                                  << ""
                                  << "出生日期不可能"
                                  << "" << QDate() << "";
    QTest::newRow("age in words") << "A"
                                  << "1" << 0 << ""
                                  << "abc"
                                  << "年龄无效"
                                  << "" << QDate() << "";
    // A number that is too large is rejected with the same message as words.
    QTest::newRow("age too high") << "A"
                                  << "1" << 0 << ""
                                  << "200"
                                  << "年龄无效"
                                  << "" << QDate() << "";
}

void TestExamUi::dialogTurnsTypedFieldsIntoAnExamination()
{
    QFETCH(QString, name);
    QFETCH(QString, patientId);
    QFETCH(int, sexIndex);
    QFETCH(QString, birth);
    QFETCH(QString, age);
    QFETCH(QString, problem);

    QWidget main;
    // Without a DicomService the worklist button stays hidden. The dialog is a non-modal Tool
    // window over main.
    NewExaminationDialog dialog(nullptr, &main);
    QVERIFY(dialog.windowFlags().testFlag(Qt::Tool));
    QVERIFY(!dialog.isModal());
    QVERIFY(!child<QPushButton>(&dialog, "worklistButton")->isVisibleTo(&dialog));
    dialog.show();
    QList<records::Examination> ready;
    connect(&dialog, &NewExaminationDialog::examinationReady,
            [&ready](const records::Examination &examination) { ready << examination; });

    // Typed as text: QTest only types Latin keys.
    child<QLineEdit>(&dialog, "nameEdit")->setText(name);
    child<QLineEdit>(&dialog, "patientIdEdit")->setText(patientId);
    child<QComboBox>(&dialog, "sexCombo")->setCurrentIndex(sexIndex);
    child<QLineEdit>(&dialog, "birthDateEdit")->setText(birth);
    QLineEdit *ageEdit = child<QLineEdit>(&dialog, "ageEdit");
    // Only the age is typed key by key, because it is the one field that is always Latin.
    QTest::keyClicks(ageEdit, age);
    // Enter in any field accepts.
    QTest::keyClick(ageEdit, Qt::Key_Return);

    QLabel *error = child<QLabel>(&dialog, "errorLabel");
    // On any problem no examination is handed out, the dialog stays open and the error label
    // starts with the expected message.
    if (!problem.isEmpty()) {
        QCOMPARE(ready.count(), 0);
        QVERIFY(dialog.isVisible());
        QVERIFY(error->isVisible());
        QVERIFY2(error->text().startsWith(problem), qPrintable(error->text()));
        return;
    }
    QCOMPARE(ready.count(), 1);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    const auto examination = ready.first();
    // The name is handed out trimmed, and no worklist entry is attached to a typed patient.
    QCOMPARE(examination.patient.name, name.trimmed());
    QCOMPARE(examination.patient.patientId, patientId);
    QTEST(examination.patient.sex, "sex");
    QTEST(examination.patient.birthDate, "birthDate");
    QTEST(examination.patient.age, "storedAge");
    QVERIFY(examination.worklist.isEmpty());

    // What the dialog hands out is what the database takes.
    const qint64 id = db->startExamination(examination);
    QVERIFY2(id > 0, qPrintable(db->lastError()));
    const auto open = db->openExamination();
    QVERIFY(open);
    QCOMPARE(open->patient.name, name.trimmed());
    QTEST(open->patient.age, "storedAge");
}

void TestExamUi::dialogKeepsTheWorklistEntryAsSent()
{
    WorklistItem item;
    item.patientName = "SMITH JOHN";
    item.dicomName = "SMITH^JOHN";
    item.patientId = "W-17";
    item.birthDate = QDate(1975, 4, 3);
    // The raw birth date text is kept next to the parsed date; the worklist map must carry the
    // text form.
    item.birthDateText = "19750403";
    item.sex = "M";
    item.accessionNumber = "ACC-9";
    item.studyUid = "1.2.826.0.1.3680043.2.1125.1.42";
    item.scheduledDate = "20261213";
    item.scheduledTime = "09:30";
    item.procedure = "Gastroscopy";

    // With a worklist set up, its button opens the worklist's window.
    DicomService dicom(dir->path() + "/station.ini", dir->path() + "/outbox");
    DicomSettings settings = dicom.settings();
    settings.worklistHost = "127.0.0.1";
    // A port that is free now, so no server answers there; the test only checks that the worklist
    // window opens.
    settings.worklistPort = freePort();
    QVERIFY(dicom.setSettings(settings));
    NewExaminationDialog dialog(&dicom);
    dialog.show();
    QPushButton *worklist = child<QPushButton>(&dialog, "worklistButton");
    QVERIFY(worklist->isVisible());
    worklist->click();
    auto *list = dialog.findChild<WorklistDialog *>();
    QVERIFY(list && list->isVisible());
    list->close();

    // The DICOM form of the name goes into the name field, not the display form, and the label
    // shows the accession number.
    dialog.applyWorklistItem(item);
    QCOMPARE(child<QLineEdit>(&dialog, "nameEdit")->text(), QString("SMITH^JOHN"));
    QVERIFY(child<QLabel>(&dialog, "worklistLabel")->text().contains("ACC-9"));
    QList<records::Examination> ready;
    connect(&dialog, &NewExaminationDialog::examinationReady,
            [&ready](const records::Examination &examination) { ready << examination; });
    child<QPushButton>(&dialog, "okButton")->click();
    QCOMPARE(ready.count(), 1);
    const auto examination = ready.first();
    QCOMPARE(examination.patient.name, QString("SMITH^JOHN"));
    QCOMPARE(examination.patient.birthDate, item.birthDate);
    QCOMPARE(examination.studyInstanceUid, item.studyUid);
    QCOMPARE(examination.accessionNumber, item.accessionNumber);
    // The worklist map keeps the entry's raw fields, so they can be sent on later as received.
    QCOMPARE(examination.worklist.value("patientName").toString(), QString("SMITH^JOHN"));
    QCOMPARE(examination.worklist.value("procedure").toString(), item.procedure);
    QCOMPARE(examination.worklist.value("birthDate").toString(), item.birthDateText);

    const qint64 id = db->startExamination(examination);
    QVERIFY(id > 0);
    const auto stored = db->examination(id);
    // Study UID and worklist map must come back from the database unchanged.
    QCOMPARE(stored->studyInstanceUid, item.studyUid);
    QCOMPARE(stored->worklist, examination.worklist);

    // The next patient starts from nothing.
    dialog.clear();
    QVERIFY(child<QLineEdit>(&dialog, "nameEdit")->text().isEmpty());
    child<QLineEdit>(&dialog, "nameEdit")->setText("X");
    child<QLineEdit>(&dialog, "patientIdEdit")->setText("Y");
    QVERIFY(dialog.examination().worklist.isEmpty());
    QVERIFY(dialog.examination().studyInstanceUid.isEmpty());
}

void TestExamUi::dialogEscapeCancels()
{
    NewExaminationDialog dialog(nullptr);
    dialog.show();
    // Waiting for exposure makes sure the window is really shown before key events are sent to it.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QList<records::Examination> ready;
    connect(&dialog, &NewExaminationDialog::examinationReady,
            [&ready](const records::Examination &examination) { ready << examination; });
    QLineEdit *name = child<QLineEdit>(&dialog, "nameEdit");
    name->setFocus();
    QTest::keyClicks(name, "A");
    child<QLineEdit>(&dialog, "patientIdEdit")->setText("B");
    // Escape pressed inside a text field must still cancel the whole dialog, with no examination
    // handed out.
    QTest::keyClick(name, Qt::Key_Escape);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(ready.count(), 0);
}

void TestExamUi::patientBarFollowsTheOpenExamination()
{
    const QDateTime now = QDateTime::currentDateTime();
    // Two unassigned photos today, which the bar counts while no examination is open.
    addPhoto(now.addSecs(-20), 0);
    addPhoto(now.addSecs(-10), 0);

    PatientBar bar(db.get());
    bar.refresh();
    auto *label = child<QLabel>(&bar, "patientLabel");
    QVERIFY2(bar.text().contains("无检查") && bar.text().contains(": 2"), qPrintable(bar.text()));
    QVERIFY(child<QPushButton>(&bar, "newExaminationButton")->isEnabled());
    QVERIFY(!child<QPushButton>(&bar, "endExaminationButton")->isEnabled());
    // While none is open only New is usable; the End button is hidden as well as disabled.
    QVERIFY(!child<QPushButton>(&bar, "endExaminationButton")->isVisibleTo(&bar));
    QSignalSpy wanted(&bar, &PatientBar::newExaminationRequested);
    child<QPushButton>(&bar, "newExaminationButton")->click();
    QCOMPARE(wanted.count(), 1);

    // Left open, so refresh() must pick it up as the bar's current examination.
    const qint64 id = startExamination("SMITH^JOHN", "P001", now, false);
    QVERIFY(id > 0);
    bar.refresh();
    QCOMPARE(bar.examinationId(), id);
    // The bar shows the readable name without carets, while the database keeps the raw DICOM name.
    QVERIFY2(bar.text().startsWith("SMITH JOHN") && bar.text().contains("P001") &&
                 bar.text().contains("女") && bar.text().contains("岁") &&
                 !bar.text().contains('^'),
             qPrintable(bar.text()));
    QCOMPARE(db->examination(id)->patient.name, QString("SMITH^JOHN"));
    QVERIFY(!child<QPushButton>(&bar, "newExaminationButton")->isEnabled());
    QVERIFY(!child<QPushButton>(&bar, "newExaminationButton")->isVisibleTo(&bar));

    QSignalSpy end(&bar, &PatientBar::endExaminationRequested);
    QSignalSpy report(&bar, &PatientBar::reportRequested);
    QSignalSpy list(&bar, &PatientBar::examinationsRequested);
    child<QPushButton>(&bar, "endExaminationButton")->click();
    child<QPushButton>(&bar, "reportButton")->click();
    child<QPushButton>(&bar, "examinationsButton")->click();
    QCOMPARE(end.count(), 1);
    // Each request carries the bar's examination id as its first argument.
    QCOMPARE(end.first().first().toLongLong(), id);
    QCOMPARE(report.first().first().toLongLong(), id);
    QCOMPARE(list.count(), 1);

    // Switching language updates the bar's text without another refresh.
    Translation::useEnglish();
    QVERIFY2(bar.text().contains("ID: P001") && bar.text().contains("Female"),
             qPrintable(bar.text()));

    // Narrow, a long name gives way to the ID, sex and age.
    QVERIFY(db->endExamination(id));
    QVERIFY(
        startExamination("SMITHSON-WHITAKER^ALEXANDRA^MARIA^VON DER LINDEN", "P77", now, false));
    // 1280 * 2 / 3 = 853 px, the main window's width on a 1280-wide screen; the long name is cut
    // with an ellipsis so ID and age still show.
    bar.resize(1280 * 2 / 3, bar.sizeHint().height());
    bar.show();
    bar.refresh();
    QVERIFY2(label->text().startsWith("SMITH") && label->text().contains(QChar(0x2026)) &&
                 label->text().contains("ID: P77") && label->text().endsWith(" y"),
             qPrintable(label->text()));
    QCOMPARE(child<QPushButton>(&bar, "endExaminationButton")->text(), QString("End examination"));

    // A name that fits is shown whole, even where name and details do not share a line.
    QVERIFY(db->endExamination(db->openExamination()->id));
    QVERIFY(startExamination("SMITH^JOHN", "P0042", now, false));
    bar.refresh();
    QVERIFY2(label->text().startsWith("SMITH JOHN") && label->text().contains("ID: P0042"),
             qPrintable(label->text()));
}

void TestExamUi::stripShowsNewestFirstWithThumbnailsAndLengths()
{
    const QDateTime now = QDateTime::currentDateTime();
    const qint64 exam = startExamination("LEE^MAY", "P9", now.addSecs(-300), false);
    // Added out of order; the strip orders by time.
    const qint64 middle = addPhoto(now.addSecs(-60), exam, cv::Scalar(255, 0, 0));
    // A length of 0 for this video makes the strip read its length from the file; the recorded one
    // has 65 s in the database.
    const qint64 newest = addVideo(now.addSecs(-10), exam, 30, 0);
    const qint64 oldest = addPhoto(now.addSecs(-120), exam, cv::Scalar(0, 0, 255));
    const qint64 recorded = addVideo(now.addSecs(-30), exam, 10, 65'000);
    QVERIFY(middle && newest && oldest && recorded);

    CaptureStrip strip(db.get());
    // Wide enough for all tiles, so that every one is counted as visible.
    strip.resize(1200, 200);
    strip.show();
    strip.showOpenExamination();
    QCoreApplication::processEvents();
    QList<qint64> shown;
    for (QWidget *tile : tilesInOrder(&strip))
        shown << tile->property("captureId").toLongLong();
    QCOMPARE(shown, (QList<qint64>{newest, recorded, middle, oldest}));

    // A capture arriving keeps the other tiles, also those still waiting for their
    // thumbnails, and goes first.
    const QPointer<QWidget> middleTile = tileOf(&strip, middle);
    const qint64 latest = addPhoto(now.addSecs(-2), exam, cv::Scalar(255, 255, 255));
    strip.refresh();
    QCOMPARE(tilesInOrder(&strip).first()->property("captureId").toLongLong(), latest);
    QCOMPARE(tileOf(&strip, middle), middleTile.data());
    // Four earlier captures plus the new one.
    QCOMPARE(strip.captures().size(), 5);

    // Lengths: the recorded one from the database, the other from the file (30 frames
    // at 10 fps) once its thumbnail is made.
    QCOMPARE(child<QLabel>(tileOf(&strip, recorded), "lengthLabel")->text(), QString("01:05"));
    // Retried because the file length arrives with the thumbnail. 30 frames at 10 fps give 00:03.
    QTRY_COMPARE(child<QLabel>(tileOf(&strip, newest), "lengthLabel")->text(), QString("00:03"));
    QVERIFY(!child<QLabel>(tileOf(&strip, middle), "lengthLabel")->isVisibleTo(&strip));
    // Photos show no length, and videos have no mark box at all.
    QVERIFY(!child<QCheckBox>(tileOf(&strip, newest), "markBox"));

    // Thumbnails are the files' pictures: a blue and a red photo, a green first frame.
    QTRY_VERIFY(near(iconColourAt(tileOf(&strip, middle), {80, 45}), Qt::blue));
    QTRY_VERIFY(near(iconColourAt(tileOf(&strip, oldest), {80, 45}), Qt::red));
    QTRY_VERIFY(near(iconColourAt(tileOf(&strip, newest), {4, 4}), QColor(0, 200, 0)));
    QTRY_VERIFY(near(iconColourAt(tileOf(&strip, latest), {80, 45}), Qt::white));

    // Without an open examination the strip shows the day's unassigned captures.
    QVERIFY(db->endExamination(exam));
    const qint64 loose = addPhoto(now.addSecs(-1), 0);
    strip.refresh();
    // After the end, only the capture with no examination shows; the examination's captures do
    // not.
    QCOMPARE(strip.captures().size(), 1);
    QCOMPARE(strip.captures().first().id, loose);
    // Shown again, thumbnails come from the cache at once.
    strip.showExamination(exam);
    // Checked once, without retrying, so the thumbnail must already be there when the examination
    // is shown again.
    QVERIFY(near(iconColourAt(tileOf(&strip, middle), {80, 45}), Qt::blue));
}

void TestExamUi::stripMarksAtMostFourInTheOrderMarked()
{
    const QDateTime now = QDateTime::currentDateTime();
    const qint64 exam = startExamination("LEE^MAY", "P9", now.addSecs(-300), false);
    QList<qint64> ids;
    // Six photos 10 s apart, plus a video that can never be marked.
    for (int i = 0; i < 6; ++i)
        ids << addPhoto(now.addSecs(-100 + i * 10), exam);
    addVideo(now.addSecs(-5), exam, 5, 500);

    CaptureStrip strip(db.get());
    strip.show();
    strip.refresh();
    QSignalSpy marked(&strip, &CaptureStrip::markedChanged);
    auto box = [&](int i) { return child<QCheckBox>(tileOf(&strip, ids[i]), "markBox"); };
    auto path = [&](int i) { return db->absolutePath(db->capture(ids[i])->path); };

    // Marked in the order 3, 0, 5, 1; markedPaths keeps that order rather than time order, and
    // each click emits markedChanged.
    for (int i : {3, 0, 5, 1})
        box(i)->click();
    QCOMPARE(strip.markedPaths(), (QStringList{path(3), path(0), path(5), path(1)}));
    QCOMPARE(marked.count(), 4);
    QCOMPARE(marked.last().first().toStringList(), strip.markedPaths());
    // A fifth cannot be marked.
    QVERIFY(!box(2)->isEnabled());
    box(2)->setChecked(true);
    QCOMPARE(strip.markedPaths().size(), 4);
    QVERIFY(!box(2)->isChecked());

    // Unmarking one keeps the order of the rest and enables the boxes again; the next mark goes to
    // the end.
    box(0)->click();
    QCOMPARE(strip.markedPaths(), (QStringList{path(3), path(5), path(1)}));
    QVERIFY(box(2)->isEnabled());
    box(2)->click();
    QCOMPARE(strip.markedPaths(), (QStringList{path(3), path(5), path(1), path(2)}));

    // Marks survive a refresh; a photo no longer shown loses its mark.
    strip.refresh();
    QCOMPARE(strip.markedPaths(), (QStringList{path(3), path(5), path(1), path(2)}));
    QVERIFY(box(5)->isChecked());
    // Unassigning photo 5 takes it out of this examination, so the next refresh drops its mark and
    // emits the shortened list.
    QVERIFY(db->assignCapture(ids[5], 0));
    strip.refresh();
    QCOMPARE(strip.markedPaths(), (QStringList{path(3), path(1), path(2)}));
    QCOMPARE(marked.last().first().toStringList(), strip.markedPaths());
    strip.clearMarks();
    QVERIFY(strip.markedPaths().isEmpty());
    QVERIFY(!box(3)->isChecked());
}

void TestExamUi::stripOpensPhotosAndVideos()
{
    const QDateTime now = QDateTime::currentDateTime();
    const qint64 exam = startExamination("LEE^MAY", "P9", now.addSecs(-300), false);
    const qint64 photo = addPhoto(now.addSecs(-20), exam);
    const qint64 video = addVideo(now.addSecs(-10), exam, 5, 500);
    QStringList launched;
    // The hook records what would be started and reports success, so no outside program is run.
    FileManager::setLauncher([&](const QString &program, const QStringList &arguments) {
        launched << program << arguments;
        return true;
    });

    QWidget main;
    main.resize(800, 400);
    CaptureStrip strip(db.get(), &main);
    main.show();
    strip.refresh();
    // A video is handed to xdg-open by absolute path.
    QTest::mouseClick(child<QToolButton>(tileOf(&strip, video), "pictureButton"), Qt::LeftButton);
    QCOMPARE(launched, (QStringList{"xdg-open", db->absolutePath(db->capture(video)->path)}));

    // A photo opens in the station's own viewer, a separate window parented to the strip's main
    // window.
    QTest::mouseClick(child<QToolButton>(tileOf(&strip, photo), "pictureButton"), Qt::LeftButton);
    auto *viewer = main.findChild<PhotoViewer *>();
    QVERIFY(viewer);
    QVERIFY(viewer->isVisible());
    QVERIFY(viewer->isWindow());
    QCOMPARE(viewer->path(), db->absolutePath(db->capture(photo)->path));
    QVERIFY(!child<QLabel>(viewer, "pictureLabel")->pixmap(Qt::ReturnByValue).isNull());
}

void TestExamUi::stripDeleteMovesTheFileToTheTrash()
{
    const QDateTime now = QDateTime::currentDateTime();
    const qint64 exam = startExamination("LEE^MAY", "P9", now.addSecs(-300), false);
    const qint64 kept = addPhoto(now.addSecs(-30), exam);
    const qint64 doomed = addPhoto(now.addSecs(-20), exam);
    const QString path = db->absolutePath(db->capture(doomed)->path);

    CaptureStrip strip(db.get());
    strip.show();
    strip.refresh();
    // Marked first, so the test can see that deleting it also clears the mark.
    child<QCheckBox>(tileOf(&strip, doomed), "markBox")->click();
    QCOMPARE(strip.markedPaths(), QStringList{path});
    QSignalSpy deleted(&strip, &CaptureStrip::captureDeleted);
    QSignalSpy marked(&strip, &CaptureStrip::markedChanged);

    // Answering No keeps everything.
    answerNextMessageBox(QMessageBox::No);
    child<QToolButton>(tileOf(&strip, doomed), "deleteButton")->click();
    QVERIFY(QFile::exists(path));
    QCOMPARE(strip.captures().size(), 2);
    QCOMPARE(deleted.count(), 0);

    QString question;
    answerNextMessageBox(QMessageBox::Yes, &question);
    child<QToolButton>(tileOf(&strip, doomed), "deleteButton")->click();
    // The question names the file to be deleted.
    QVERIFY(question.contains(QFileInfo(path).fileName()));
    QCOMPARE(deleted.count(), 1);
    QCOMPARE(deleted.first().first().toLongLong(), doomed);
    QVERIFY(!QFile::exists(path));
    // The trash mirrors the path below root, so Image/<day>/<time>.bmp moves to the same relative
    // path inside trashDir(root).
    const QString trashed =
        records::StationDatabase::trashDir(root) + "/" + QDir(root).relativeFilePath(path);
    QVERIFY2(QFile::exists(trashed), qPrintable(trashed));
    // The row stays, marked deleted; the strip and the marks no longer have it.
    const auto row = db->capture(doomed);
    QVERIFY(row && row->deleted);
    // Passing true includes deleted rows, so both photos are still counted.
    QCOMPARE(db->captures(exam, true).size(), 2);
    QCOMPARE(strip.captures().size(), 1);
    QCOMPARE(strip.captures().first().id, kept);
    QVERIFY(strip.markedPaths().isEmpty());
    QCOMPARE(marked.last().first().toStringList(), QStringList());
}

void TestExamUi::examinationsWindowSearches_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("patientId");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    // Names appear in their readable form.
    QTest::addColumn<QStringList>("found"); // as shown, newest first

    const QDate day(2026, 11, 10);
    // Three examinations on day, day+5 and day+10; newest comes first.
    QTest::newRow("everything") << ""
                                << "" << day << day.addDays(20)
                                << QStringList{"LEE MAY", "SMITHSON ANNA", "SMITH JOHN"};
    // A case-insensitive part of a name: smith matches both SMITH and SMITHSON.
    QTest::newRow("part of a name, any case")
        << "smith"
        << "" << day << day.addDays(20) << QStringList{"SMITHSON ANNA", "SMITH JOHN"};
    QTest::newRow("patient ID") << ""
                                << "P003" << day << day.addDays(20) << QStringList{"LEE MAY"};
    // Name and ID must both match, and no examination has both.
    QTest::newRow("name and ID") << "smith"
                                 << "P003" << day << day.addDays(20) << QStringList{};
    // The examination at 23:50 still counts, so the end date covers its whole day.
    QTest::newRow("one day") << ""
                             << "" << day.addDays(5) << day.addDays(5)
                             << QStringList{"SMITHSON ANNA"};
    QTest::newRow("range") << ""
                           << "" << day << day.addDays(5)
                           << QStringList{"SMITHSON ANNA", "SMITH JOHN"};
}

void TestExamUi::examinationsWindowSearches()
{
    QFETCH(QString, name);
    QFETCH(QString, patientId);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(QStringList, found);

    const QDate day(2026, 11, 10);
    // Started and ended in the same call, at different times on different days.
    QVERIFY(startExamination("SMITH^JOHN", "P001", QDateTime(day, QTime(9, 0))));
    QVERIFY(startExamination("SMITHSON^ANNA", "P002", QDateTime(day.addDays(5), QTime(23, 50))));
    QVERIFY(startExamination("LEE^MAY", "P003", QDateTime(day.addDays(10), QTime(8, 0))));

    ExaminationsWindow window(db.get());
    window.show();
    QTest::keyClicks(child<QLineEdit>(&window, "nameEdit"), name);
    QTest::keyClicks(child<QLineEdit>(&window, "patientIdEdit"), patientId);
    child<QDateEdit>(&window, "fromEdit")->setDate(from);
    child<QDateEdit>(&window, "toEdit")->setDate(to);
    child<QPushButton>(&window, "searchButton")->click();

    auto *table = child<QTableWidget>(&window, "resultsTable");
    QStringList shown;
    for (int row = 0; row < table->rowCount(); ++row)
        shown << table->item(row, 1)->text();
    QCOMPARE(shown, found);
    if (!found.isEmpty()) {
        // The first result is selected by itself, and its tooltip shows the raw name.
        QCOMPARE(window.selectedExamination(), window.results().first().id);
        QCOMPARE(table->item(0, 1)->toolTip(), window.results().first().patient.name);
    }
}

void TestExamUi::examinationsWindowActsOnTheSelected()
{
    const QDateTime now = QDateTime::currentDateTime();
    const qint64 exam = startExamination("SMITH^JOHN", "P001", now.addSecs(-3600));
    // One photo in the examination and two loose captures today, which the assign button later
    // moves into it.
    addPhoto(now.addSecs(-3500), exam);
    addPhoto(now.addSecs(-60), 0);
    addVideo(now.addSecs(-30), 0, 5, 500);

    ExaminationsWindow window(db.get());
    window.show();
    window.search();
    QVERIFY(window.selectExamination(exam));
    // The selected examination's strip shows only its own photo.
    QCOMPARE(window.captureStrip()->captures().size(), 1);

    // No report yet; once there is one, its PDF is what opens.
    QVERIFY(!child<QPushButton>(&window, "reportButton")->isEnabled());
    QDir().mkpath(root + "/report");
    // Two reports are registered for the examination; when a PDF is among them, the button opens
    // the PDF.
    for (const char *name : {"/report/r.docx", "/report/r.pdf"}) {
        QFile report(root + name);
        QVERIFY(report.open(QIODevice::WriteOnly));
        QVERIFY(db->addReport(exam, root + name));
    }
    // The report button looks at the database again only when refreshSelected() is called.
    window.refreshSelected();
    QStringList launched;
    FileManager::setLauncher([&](const QString &program, const QStringList &arguments) {
        launched << program << arguments;
        return true;
    });
    child<QPushButton>(&window, "reportButton")->click();
    QCOMPARE(launched, (QStringList{"xdg-open", root + "/report/r.pdf"}));

    QSignalSpy send(&window, &ExaminationsWindow::sendToArchiveRequested);
    child<QPushButton>(&window, "sendButton")->click();
    QCOMPARE(send.count(), 1);
    QCOMPARE(send.first().first().toLongLong(), exam);

    QSignalSpy assigned(&window, &ExaminationsWindow::capturesAssigned);
    QString question;
    answerNextMessageBox(QMessageBox::Yes, &question);
    child<QPushButton>(&window, "assignButton")->click();
    // The question names the count (2) and the patient's readable name.
    QVERIFY2(question.contains("2") && question.contains("SMITH JOHN"), qPrintable(question));
    QCOMPARE(assigned.count(), 1);
    // The second argument of capturesAssigned is the number of captures moved.
    QCOMPARE(assigned.first().at(1).toInt(), 2);
    QVERIFY(db->unassignedCaptures(QDate::currentDate()).isEmpty());
    QCOMPARE(db->captures(exam).size(), 3);
    QCOMPARE(window.captureStrip()->captures().size(), 3);

    // Nothing left for that day: nothing is asked.
    window.assignUnassigned(QDate::currentDate());
    QCOMPARE(assigned.count(), 1);
    QVERIFY(child<QLabel>(&window, "statusLabel")
                ->text()
                .contains(QDate::currentDate().toString(Qt::ISODate)));
}

void TestExamUi::examinationsWindowExportsWhatSha256sumAccepts()
{
    const QDateTime start = QDateTime::currentDateTime().addSecs(-3600);
    const qint64 exam = startExamination("SMITH^JOHN", "P001", start);
    addPhoto(start.addSecs(60), exam);
    addVideo(start.addSecs(120), exam, 20, 2000);
    const qint64 gone = addPhoto(start.addSecs(180), exam);
    // The file of the third photo is removed, so the export must list it as missing and still
    // succeed.
    QVERIFY(QFile::remove(db->absolutePath(db->capture(gone)->path)));
    QTemporaryDir stick;

    ExaminationsWindow window(db.get());
    window.show();
    window.search();
    QVERIFY(window.selectExamination(exam));
    QSignalSpy finished(&window, &ExaminationsWindow::exportFinished);
    // The folder comes from the station's chooser.
    testsupport::whenModalShown([&stick](QWidget *modal) {
        auto *chooser = qobject_cast<QFileDialog *>(modal);
        QVERIFY(chooser);
        // The chooser must pick folders, not files.
        QCOMPARE(chooser->fileMode(), QFileDialog::Directory);
        // Nothing picked inside: the folder shown is the one chosen.
        chooser->setDirectory(stick.path());
        static_cast<QDialog *>(chooser)->accept();
    });
    child<QPushButton>(&window, "exportButton")->click();
    // The export runs in the background: right after the click it is in progress and the button is
    // disabled.
    QVERIFY(window.isExporting());
    QVERIFY(!child<QPushButton>(&window, "exportButton")->isEnabled());
    // Up to 30 s for exportFinished, whose first argument is true on success.
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.first().first().toBool(), true);
    QVERIFY(!window.isExporting());
    QVERIFY(child<QPushButton>(&window, "exportButton")->isEnabled());

    const records::ExportResult result = window.lastExport();
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.missing.size(), 1);
    // The export writes into a new folder below the chosen one.
    QVERIFY2(result.folder.startsWith(stick.path() + "/"), qPrintable(result.folder));
    const QString status = child<QLabel>(&window, "statusLabel")->text();
    QVERIFY2(status.contains(QString::number(result.files.size())) && status.contains("缺失"),
             qPrintable(status));

    QProcess check;
    check.setWorkingDirectory(result.folder);
    // sha256sum -c run from inside the folder checks every file listed in SHA256SUMS.
    check.start("sha256sum", {"-c", "SHA256SUMS"});
    QVERIFY(check.waitForFinished(30000));
    const QString output = QString::fromUtf8(check.readAllStandardOutput());
    QVERIFY2(check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0,
             qPrintable(output + check.readAllStandardError()));
    // One OK line per exported file; the missing photo is not listed.
    QCOMPARE(output.count(": OK"), result.files.size());
    QVERIFY(output.contains(".bmp: OK") && output.contains(".avi: OK"));
}

// Every byte of every file in the folder, its names included, is searched for the
// patient's name and ID, in the encodings a file might hold them in.
void TestExamUi::anonymisedExportHoldsNoNameOrId()
{
    // A name with a DICOM part and a CJK part, so both must stay out of the export.
    const QString name = "HANSEN^OLE 韩森";
    const QString id = "ZX-77193";
    const QDateTime start = QDateTime::currentDateTime().addSecs(-3600);
    const qint64 exam = startExamination(name, id, start);
    addPhoto(start.addSecs(60), exam);
    addVideo(start.addSecs(120), exam, 20, 2000);
    // The name and ID are put into the report's file name and its bytes, so leaving them out must
    // also cover the report.
    const QString report = root + "/report/" + id + "_report.pdf";
    QDir().mkpath(root + "/report");
    QFile pdf(report);
    QVERIFY(pdf.open(QIODevice::WriteOnly));
    pdf.write("%PDF-1.4\n(" + name.toUtf8() + " " + id.toUtf8() + ")\n%%EOF\n");
    pdf.close();
    QVERIFY(db->addReport(exam, report));
    QTemporaryDir stick;

    ExaminationsWindow window(db.get());
    window.show();
    window.search();
    QVERIFY(window.selectExamination(exam));
    QSignalSpy finished(&window, &ExaminationsWindow::exportFinished);
    testsupport::whenModalShown([&stick](QWidget *modal) {
        auto *chooser = qobject_cast<QFileDialog *>(modal);
        QVERIFY(chooser);
        chooser->setDirectory(stick.path());
        static_cast<QDialog *>(chooser)->accept();
    });
    child<QPushButton>(&window, "anonymisedExportButton")->click();
    QVERIFY(finished.wait(30000));
    const records::ExportResult result = window.lastExport();
    QVERIFY2(result.ok, qPrintable(result.error));
    QVERIFY(result.anonymised);
    QVERIFY2(QRegularExpression("^ANON-[0-9a-f]{12}$").match(result.pseudonym).hasMatch(),
             qPrintable(result.pseudonym));
    // One file is left out of the export, which here is the report.
    QCOMPARE(result.leftOut.size(), 1);
    // The photo, the video and the photo as a DICOM object.
    QCOMPARE(result.files.size(), 3);
    QVERIFY(result.files.contains("DICOM/IMG00001.dcm"));
    QVERIFY(QFileInfo(result.folder).fileName().endsWith("_" + result.pseudonym));
    QVERIFY(child<QLabel>(&window, "statusLabel")->text().contains(result.pseudonym));

    // The ID in UTF-16 covers files that store text that way; the byte order is the host's. Its
    // digits alone and the study UID must not appear either.
    const QList<QByteArray> secrets = {
        name.toUtf8(),
        id.toUtf8(),
        "HANSEN",
        "韩森",
        QByteArray::fromRawData(reinterpret_cast<const char *>(id.utf16()), id.size() * 2),
        QByteArray("77193"),
        db->examination(exam)->studyInstanceUid.toUtf8()};
    int files = 0;
    // Folders and hidden files are walked too, and each path relative to the stick is searched, so
    // no folder name may hold a secret.
    QDirIterator it(result.folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QByteArray relative = QDir(stick.path()).relativeFilePath(path).toUtf8();
        QByteArray bytes = relative;
        if (it.fileInfo().isFile()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            bytes += file.readAll();
            ++files;
        }
        for (const QByteArray &secret : secrets)
            QVERIFY2(!bytes.contains(secret), relative + " holds " + secret);
    }
    // Four files: the three exported ones plus SHA256SUMS.
    QCOMPARE(files, 4); // and SHA256SUMS

    // The object read by DCMTK's own tool: the pseudonym where the patient was.
    QProcess dump;
    // +U8 reads the text as UTF-8, and each +P prints the named tag.
    dump.start("dcmdump", {"+U8", "+P", "PatientName", "+P", "PatientID", "+P", "SOPClassUID",
                           result.folder + "/DICOM/IMG00001.dcm"});
    QVERIFY2(dump.waitForFinished(30000) && dump.exitCode() == 0,
             dump.readAllStandardError().constData());
    const QString tags = QString::fromUtf8(dump.readAllStandardOutput());
    // Patient name (0010,0010) and patient ID (0010,0020) both hold the pseudonym, and the SOP
    // class is VL Endoscopic Image Storage.
    QVERIFY2(tags.contains("(0010,0010) PN [" + result.pseudonym + "]") &&
                 tags.contains("(0010,0020) LO [" + result.pseudonym + "]") &&
                 tags.contains("=VLEndoscopicImageStorage"),
             qPrintable(tags));

    QProcess check;
    check.setWorkingDirectory(result.folder);
    // --strict also fails on lines that are not correctly formatted.
    check.start("sha256sum", {"-c", "--strict", "SHA256SUMS"});
    QVERIFY(check.waitForFinished(30000));
    const QString output = QString::fromUtf8(check.readAllStandardOutput());
    QVERIFY2(check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0,
             qPrintable(output + check.readAllStandardError()));
    QCOMPARE(output.count(": OK"), 3);

    // The same patient again is the same pseudonym; the station alone holds the key.
    QCOMPARE(records::pseudonym(root, id, name), result.pseudonym);
    QVERIFY(records::pseudonym(root, id, "OTHER^ONE") != result.pseudonym);
    // The key file must have no group or other permission bits (mask 0x0077) and hold 32 bytes.
    QCOMPARE(QFileInfo(root + "/pseudonym.key").permissions() & 0x0077, QFileDevice::Permissions());
    QCOMPARE(QFileInfo(root + "/pseudonym.key").size(), 32);
}

void TestExamUi::windowsGoneMidWorkStopTheirThreads()
{
    const QDateTime start = QDateTime::currentDateTime().addSecs(-3600);
    const qint64 exam = startExamination("SMITH^JOHN", "P001", start);
    for (int i = 0; i < 6; ++i)
        addVideo(start.addSecs(60 + i), exam, 150, 15000);
    QTemporaryDir stick;

    for (int round = 0; round < 3; ++round) {
        auto window = std::make_unique<ExaminationsWindow>(db.get());
        window->show();
        QVERIFY(window->selectExamination(exam));
        // Selecting the examination leaves thumbnails pending, so each round deletes a window
        // while its loader still has work.
        QVERIFY(window->captureStrip()->thumbnails()->pending() > 0);
        window->exportTo(stick.path());
        QVERIFY(window->isExporting());
        QSignalSpy finished(window.get(), &ExaminationsWindow::exportFinished);
        // Destroyed mid-export; processEvents then delivers anything still queued, and no
        // exportFinished may arrive.
        window.reset();
        QCoreApplication::processEvents();
        QCOMPARE(finished.count(), 0);
    }
    // Whatever was cut short, the files in the storage are untouched.
    QCOMPARE(db->captures(exam).size(), 6);
    for (const records::Capture &capture : db->captures(exam))
        QVERIFY(QFile::exists(db->absolutePath(capture.path)));
}

void TestExamUi::escapeClosesEveryWindow()
{
    const QDateTime now = QDateTime::currentDateTime();
    addPhoto(now.addSecs(-5), 0);
    QWidget main;
    main.resize(800, 500);
    main.show();

    auto *dialog = new NewExaminationDialog(nullptr, &main);
    auto *examinations = new ExaminationsWindow(db.get(), &main);
    auto *viewer = new PhotoViewer(&main);
    QVERIFY(viewer->showPhoto(db->absolutePath(db->unassignedCaptures(now.date()).first().path)));
    const QList<QWidget *> windows = {dialog, examinations, viewer};
    for (QWidget *window : windows) {
        // Every window is a non-modal Tool window over main.
        QVERIFY2(window->windowFlags().testFlag(Qt::Tool), window->metaObject()->className());
        QCOMPARE(window->windowModality(), Qt::NonModal);
        window->show();
        // Activated first, so the Escape key reaches this window.
        QApplication::setActiveWindow(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        // From a text field too, where the operator types.
        QWidget *focus = window->findChild<QLineEdit *>();
        if (focus)
            focus->setFocus();
        // Sent to the first text field when the window has one, otherwise to the window itself.
        QTest::keyClick(focus ? focus : window, Qt::Key_Escape);
        QVERIFY2(!window->isVisible(), window->metaObject()->className());

        window->show();
        // Dialogs close with cancelButton, the other windows with closeButton.
        auto *close = window->findChild<QPushButton *>(
            qobject_cast<QDialog *>(window) ? "cancelButton" : "closeButton");
        QVERIFY(close && close->isVisible());
        close->click();
        QVERIFY(!window->isVisible());
    }
}

void TestExamUi::openWindowsFollowTheLanguage()
{
    const QDateTime now = QDateTime::currentDateTime();
    const qint64 exam = startExamination("LEE^MAY", "P3", now.addSecs(-60));
    addPhoto(now.addSecs(-50), exam);
    QWidget main;
    auto *dialog = new NewExaminationDialog(nullptr, &main);
    auto *examinations = new ExaminationsWindow(db.get(), &main);
    auto *viewer = new PhotoViewer(&main);
    auto *strip = examinations->captureStrip();
    examinations->show();
    QVERIFY(examinations->selectExamination(exam));
    auto *table = child<QTableWidget>(examinations, "resultsTable");
    auto *empty = new CaptureStrip(db.get(), &main);
    // A day 400 days back has no captures, so this strip shows its empty label.
    empty->showUnassigned(now.date().addDays(-400));
    auto *ok = child<QPushButton>(dialog, "okButton");
    auto *sex = child<QComboBox>(dialog, "sexCombo");
    QWidget *tile = tilesInOrder(strip).value(0);
    QVERIFY(tile);

    // Each entry reads one text live and pairs it with its Chinese and English form; windows that
    // were never shown must follow the language too.
    const struct
    {
        std::function<QString()> text;
        QString chinese;
        QString english;
    } texts[] = {
        {[&] { return dialog->windowTitle(); }, "新建检查", "New examination"},
        {[&] { return ok->text(); }, "开始检查", "Start examination"},
        {[&] { return sex->itemText(2); }, "女", "Female"},
        {[&] { return examinations->windowTitle(); }, "检查记录", "Examinations"},
        {[&] { return table->horizontalHeaderItem(6)->text(); }, "状态", "Status"},
        {[&] { return table->item(0, 3)->text(); }, "女", "Female"},
        {[&] { return child<QToolButton>(tile, "deleteButton")->text(); }, "删除", "Delete"},
        {[&] { return child<QCheckBox>(tile, "markBox")->text(); }, "报告", "Report"},
        {[&] { return child<QLabel>(empty, "emptyLabel")->text(); }, "没有拍摄", "No captures"},
        {[&] { return child<QPushButton>(viewer, "closeButton")->text(); }, "关闭", "Close"},
    };
    QVERIFY(Translation::useEnglish());
    for (const auto &entry : texts)
        QCOMPARE(entry.text(), entry.english);
    Translation::useChinese();
    for (const auto &entry : texts)
        QCOMPARE(entry.text(), entry.chinese);
}

void TestExamUi::windowsFitTheScreenInBothLanguages_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<bool>("english");
    // Four rows: two screen sizes, each in Chinese and English, named such as 1280x720 en.
    for (const QSize &screen : {QSize(1280, 720), QSize(1920, 1080)}) {
        for (bool english : {false, true}) {
            const QString name = QStringLiteral("%1x%2 %3")
                                     .arg(screen.width())
                                     .arg(screen.height())
                                     .arg(english ? "en" : "zh");
            QTest::newRow(qPrintable(name)) << screen << english;
        }
    }
}

// Every window as the operator meets it, under the main window's theme. With
// ORVIK_EXAMUI_SHOTS=<folder> each is also saved there as a PNG to be looked at.
void TestExamUi::windowsFitTheScreenInBothLanguages()
{
    QFETCH(QSize, screen);
    QFETCH(bool, english);
    // Windows place and size themselves against this rectangle; cleanup() resets it.
    ScreenPlacement::setScreen(QRect(QPoint(0, 0), screen));
    if (english)
        QVERIFY(Translation::useEnglish());

    const QDateTime now = QDateTime::currentDateTime();
    // A long name and ID, five photos and a 125 s video make the widest content the windows show.
    const qint64 exam = startExamination("SMITHSON-WHITAKER^ALEXANDRA^MARIA", "PAT-20261213-0042",
                                         now.addSecs(-1800), false);
    for (int i = 0; i < 5; ++i)
        addPhoto(now.addSecs(-1700 + i * 60), exam, cv::Scalar(40 * i, 120, 200 - 30 * i));
    addVideo(now.addSecs(-200), exam, 20, 125'000);
    QVERIFY(db->endExamination(exam, now.addSecs(-100)));
    // A second examination stays open, so the bar and strip show a patient.
    QVERIFY(startExamination("LEE^MAY", "P003", now.addSecs(-90), false));
    addPhoto(now.addSecs(-80), db->openExamination()->id);

    // The main window takes two thirds of the screen; the bar sits across its top.
    QWidget main;
    // Two thirds of 1280x720 is 853x480.
    main.resize(screen * 2 / 3);
    Theme::applyDark(&main);
    auto *bar = new PatientBar(db.get(), &main);
    auto *strip = new CaptureStrip(db.get(), &main);
    auto *layout = new QVBoxLayout(&main);
    layout->addWidget(bar);
    layout->addStretch(1);
    layout->addWidget(strip);
    main.show();
    bar->refresh();
    strip->refresh();
    // Measured only once no thumbnail is pending, so tiles have their final content.
    QTRY_COMPARE(strip->thumbnails()->pending(), 0);
    QCoreApplication::processEvents();

    DicomService dicom(dir->path() + "/station.ini", dir->path() + "/outbox");
    DicomSettings settings = dicom.settings();
    // A worklist host makes the worklist button and label appear in the dialog.
    settings.worklistHost = "127.0.0.1";
    QVERIFY(dicom.setSettings(settings));
    auto *dialog = new NewExaminationDialog(&dicom, &main);
    WorklistItem item;
    item.accessionNumber = "ACC-2026-000042";
    item.procedure = "Gastroscopy";
    // Filled with a worklist entry, a name and an invalid birth date, then accept() is called, so
    // the dialog is measured with that content.
    dialog->applyWorklistItem(item);
    child<QLineEdit>(dialog, "nameEdit")->setText("SMITH^JOHN");
    child<QLineEdit>(dialog, "birthDateEdit")->setText("2023-02-30");
    dialog->show();
    dialog->accept();
    auto *examinations = new ExaminationsWindow(db.get(), &main);
    examinations->show();
    child<QDateEdit>(examinations, "fromEdit")->setDate(now.date().addDays(-1));
    examinations->search();
    examinations->selectExamination(exam);
    QTRY_COMPARE(examinations->captureStrip()->thumbnails()->pending(), 0);
    QCoreApplication::processEvents();

    auto *viewer = new PhotoViewer(&main);
    QVERIFY(viewer->showPhoto(db->absolutePath(db->captures(exam).last().path)));

    const QString shots = qEnvironmentVariable("ORVIK_EXAMUI_SHOTS");
    const QString suffix = QStringLiteral("_%1x%2_%3.png")
                               .arg(screen.width())
                               .arg(screen.height())
                               .arg(english ? "en" : "zh");
    const QList<QWidget *> windows = {&main, dialog, examinations, viewer};
    for (QWidget *window : windows) {
        // Each window must fit inside the screen, and the failure message names its class and
        // size.
        QVERIFY2(window->width() <= screen.width() && window->height() <= screen.height(),
                 qPrintable(QStringLiteral("%1 %2x%3")
                                .arg(window->metaObject()->className())
                                .arg(window->width())
                                .arg(window->height())));
        // Every visible button shows its whole text.
        for (QAbstractButton *button : window->findChildren<QAbstractButton *>()) {
            // Only visible buttons with text that belong to this window are checked, not those of
            // other windows parented to it.
            if (!button->isVisibleTo(window) || button->text().isEmpty() ||
                button->window() != window)
                continue;
            // One pixel of rounding is allowed between the size hint and the width.
            QVERIFY2(button->sizeHint().width() <= button->width() + 1,
                     qPrintable(QStringLiteral("%1 \"%2\": %3 < %4")
                                    .arg(button->objectName(), button->text())
                                    .arg(button->width())
                                    .arg(button->sizeHint().width())));
        }
        // Saved only when ORVIK_EXAMUI_SHOTS names a folder; the file name carries the window,
        // screen size and language.
        if (!shots.isEmpty()) {
            QDir().mkpath(shots);
            const QString name =
                window == &main ? QStringLiteral("MainWithBar") : window->metaObject()->className();
            QVERIFY(window->grab().save(shots + "/" + name + suffix));
        }
    }
    // The bar keeps to one row within the main window.
    QVERIFY(bar->minimumSizeHint().width() <= main.width());
    // Three text lines tall at most, which keeps the bar to one row.
    QVERIFY(bar->height() <= bar->fontMetrics().height() * 3);
}

QTEST_MAIN(TestExamUi)
#include "tst_examui.moc"
