/*
 * Drives the editor window and its DICOM service against a local Orthanc, which serves as
 * worklist, as archive and as a REST view of what arrived, plus test peers that send garbage,
 * hang, or record performed-step messages. Each test works in a ScopedWorkDir and writes
 * station.ini before it builds a DicomService from that file and attaches the service to a
 * ReportEditDialog. Message boxes and file choosers are armed with their answers before the click
 * that opens them. Results are checked through the archive's tags and stored bytes, the outbox and
 * the window's labels. makeEditorTest hands the suite to main.
 */
#include "DicomObjects.h"
#include "DicomService.h"
#include "MppsSender.h"
#include "Outbox.h"
#include "OutboxSender.h"
#include "PacsSettingsDialog.h"
#include "ReportDicomLink.h"
#include "ReportEditDialog.h"
#include "ReportExporter.h"
#include "Translation.h"
#include "WorklistDialog.h"

#include "DicomTestSupport.h"
#include "OrthancServer.h"
#include "TestSupport.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTableWidget>
#include <QtTest>

using namespace dicomtest;
using testsupport::answerNextMessageBox;
using testsupport::ScopedWorkDir;
using testsupport::whenModalShown;

namespace {

// The station's own AE title. writeStationIni writes it, and the settings page must show it again.
const QString StationAe = QStringLiteral("ORVIK_ES");

// QString::arg fills the lowest placeholder first: StationAe goes to %1, worklistPort to %2,
// worklistAe to %3 and archivePort to %4, then archiveAe and host go to %5 and %6. %6 appears
// twice, so worklist and archive share one host, and an empty host leaves both unset.
void writeStationIni(const QString &path, int worklistPort, const QString &worklistAe,
                     int archivePort, const QString &archiveAe,
                     const QString &host = QStringLiteral("127.0.0.1"))
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QStringLiteral("[dicom]\nstationAeTitle=%1\nworklistHost=%6\n"
                              "worklistPort=%2\nworklistAeTitle=%3\narchiveHost=%6\n"
                              "archivePort=%4\narchiveAeTitle=%5\ninstitution=第一人民医院\n")
                   .arg(StationAe)
                   .arg(worklistPort)
                   .arg(worklistAe)
                   .arg(archivePort)
                   .arg(archiveAe, host)
                   .toUtf8());
}

// Answers the editor's file chooser with `file`.
void pickPicture(ReportEditDialog &editor, int slot, const QString &file)
{
    // The handler is armed before the click because the file chooser is modal and the click
    // returns only when it closes. Any other modal window is closed instead.
    whenModalShown([file](QWidget *w) {
        auto *chooser = qobject_cast<QFileDialog *>(w);
        if (!chooser) {
            w->close();
            return;
        }
        // Types the path into the chooser's own name field and accepts, which picks the file
        // without browsing the view.
        chooser->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(file);
        QMetaObject::invokeMethod(chooser, "accept");
    });
    // slot counts from 0 while the labels count from 1, so slot 0 clicks imageLabel1.
    QTest::mouseClick(editor.findChild<QLabel *>(QStringLiteral("imageLabel%1").arg(slot + 1)),
                      Qt::LeftButton);
}

// Returns the text of the editor's line edit that has this object name.
QString field(ReportEditDialog &editor, const char *name)
{
    return editor.findChild<QLineEdit *>(QLatin1String(name))->text();
}

} // namespace

// The slots run in order after initTestCase. A skip in initTestCase skips all of them when Orthanc
// is absent.
class EditorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void worklistPickThenSaveArrivesAsOneStudy();
    void studyIsDatedFromTheExamination();
    void worklistPatientWithoutIdKeepsItsStudy();
    void worklistFailuresLeaveEditorUsable_data();
    void worklistFailuresLeaveEditorUsable();
    void largeWorklistWithMalformedEntries();
    void worklistColumnsShowWhole();
    void settingsPageTestsConnectionAndSaves();
    void performedStepFollowsExaminationsAcrossRestart();
};

void EditorTest::initTestCase()
{
    if (OrthancServer::binary().isEmpty())
        QSKIP("Orthanc is not installed (Debian package \"orthanc\"): the DICOM tests need it");
}

void EditorTest::worklistPickThenSaveArrivesAsOneStudy()
{
    ScopedWorkDir work;
    OrthancServer server;
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    const QString wl = server.worklistFolder();
    // The worklist files are written before the server starts, and the server serves them as its
    // worklist.
    QVERIFY(writeWorklistFile(wl + "/1.wl", {{"PatientName", "张^伟"},
                                             {"PatientID", "P-ZW"},
                                             {"PatientBirthDate", "19800615"},
                                             {"PatientSex", "M"},
                                             {"AccessionNumber", "ACC-1"},
                                             {"ReferringPhysicianName", "李^明"},
                                             {"RequestedProcedureID", "RP-ZW"},
                                             {"ScheduledProcedureStepID", "SPS-ZW"},
                                             {"StudyInstanceUID", "1.2.826.0.1.3680043.2.1125.11"},
                                             {"ScheduledProcedureStepStartDate", today},
                                             {"ScheduledProcedureStepStartTime", "090000"}}));
    QVERIFY(writeWorklistFile(wl + "/2.wl", {{"PatientName", "Doe^John"},
                                             {"PatientID", "P-JD"},
                                             {"StudyInstanceUID", "1.2.826.0.1.3680043.2.1125.12"},
                                             {"ScheduledProcedureStepStartDate", today},
                                             {"ScheduledProcedureStepStartTime", "100000"}}));
    QVERIFY(writeWorklistFile(wl + "/3.wl", {{"PatientName", "Smith^Anna"},
                                             {"PatientID", "P-AS"},
                                             {"PatientSex", "F"},
                                             {"StudyInstanceUID", "1.2.826.0.1.3680043.2.1125.13"},
                                             {"ScheduledProcedureStepStartDate", today},
                                             {"ScheduledProcedureStepStartTime", "110000"}}));
    // Not for this station, and not for today: neither is listed.
    QVERIFY(writeWorklistFile(wl + "/4.wl", {{"PatientID", "P-OTHER"},
                                             {"ScheduledStationAETitle", "OTHER_ES"},
                                             {"ScheduledProcedureStepStartDate", today}}));
    QVERIFY(writeWorklistFile(wl + "/5.wl", {{"PatientID", "P-TOMORROW"},
                                             {"ScheduledProcedureStepStartDate", "20991231"}}));
    // Worklist and archive are the same Orthanc, with one port and one AE title.
    QVERIFY(server.start());
    writeStationIni(QStringLiteral("station.ini"), server.dicomPort(), server.aeTitle(),
                    server.dicomPort(), server.aeTitle());

    DicomService service(QStringLiteral("station.ini"), work.storageDir() + "/outbox");
    const QString photoFolder = work.storageDir() + "/Image";
    ReportEditDialog editor(photoFolder, nullptr);
    service.attach(&editor, photoFolder);
    editor.show();

    // The dialog queries when it opens. Three of the five files match this station and today, so
    // three rows are expected.
    editor.findChild<QPushButton *>(QStringLiteral("worklistBtn"))->click();
    auto *dialog = editor.findChild<WorklistDialog *>();
    QVERIFY(dialog);
    auto *table = dialog->findChild<QTableWidget *>(QStringLiteral("table"));
    QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 3, 60000);
    // The table shows the name with each ^ as a space and the start time as hh:mm, so 090000
    // becomes 09:00.
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("张 伟"));
    QCOMPARE(table->item(0, 1)->text(), QStringLiteral("P-ZW"));
    QCOMPARE(table->item(0, 2)->text(), QStringLiteral("ACC-1"));
    QCOMPARE(table->item(0, 3)->text(), QStringLiteral("09:00"));
    QCOMPARE(table->item(1, 0)->text(), QStringLiteral("Doe John"));
    QCOMPARE(table->item(2, 0)->text(), QStringLiteral("Smith Anna"));
    table->selectRow(0);
    dialog->findChild<QPushButton *>(QStringLiteral("pickButton"))->click();

    // The form shows the name as the archive will get it, components and all.
    QCOMPARE(field(editor, "nameEdit"), QStringLiteral("张^伟"));
    QCOMPARE(field(editor, "genderEdit"), QStringLiteral("男"));
    const QDate birth(1980, 6, 15);
    const QDate now = QDate::currentDate();
    // Age is counted in whole years and is one less while this year's birthday is still ahead. For
    // example, 50 years after 1980 but before the birthday gives 49.
    const int age = now.year() - 1980 - (now < QDate(now.year(), 6, 15) ? 1 : 0);
    QCOMPARE(field(editor, "ageEdit"), QString::number(age));
    QCOMPARE(field(editor, "caseNoEdit"), QStringLiteral("P-ZW"));

    // An odd size of 333x201. The archived frame must equal packedRgb of this image byte for byte.
    const QImage photo = testPicture(333, 201, 9);
    const QString photoFile = work.root() + "/photo.png";
    QVERIFY(photo.save(photoFile));
    pickPicture(editor, 0, photoFile);
    QTRY_VERIFY(!editor.findChild<QLabel *>(QStringLiteral("imageLabel1"))
                     ->pixmap(Qt::ReturnByValue)
                     .isNull());
    editor.findChild<QLineEdit *>(QStringLiteral("doctorEdit"))->setText(QStringLiteral("王医生"));
    editor.findChild<QLineEdit *>(QStringLiteral("deptEdit"))->setText(QStringLiteral("消化内科"));

    // answerNextMessageBox also stores the box's text in saved. The text after its first line is
    // taken as the path of the saved PDF.
    QString saved;
    answerNextMessageBox(QMessageBox::Ok, &saved);
    editor.findChild<QPushButton *>(QStringLiteral("savePdfBtn"))->click();
    const QString pdfPath = saved.section(QLatin1Char('\n'), 1);
    QVERIFY2(QFile::exists(pdfPath), qPrintable(saved));
    // Two objects go out: the endoscopic image and the encapsulated PDF.
    QTRY_COMPARE_WITH_TIMEOUT(service.sender()->status().delivered, 2, 60000);

    const QJsonArray studies = server.json(QStringLiteral("/studies")).array();
    QCOMPARE(studies.size(), 1);
    const QJsonArray instances =
        server.json(QStringLiteral("/studies/%1/instances").arg(studies[0].toString())).array();
    QCOMPARE(instances.size(), 2);
    QFile pdfFile(pdfPath);
    QVERIFY(pdfFile.open(QIODevice::ReadOnly));
    const QByteArray pdf = pdfFile.readAll();
    for (const QJsonValue &instance : instances) {
        const QString id = instance.toObject().value(QStringLiteral("ID")).toString();
        const QJsonObject tags =
            server.json(QStringLiteral("/instances/%1/simplified-tags").arg(id)).object();
        const auto tag = [&tags](const char *name) {
            return tags.value(QLatin1String(name)).toString();
        };
        // The name's components reach the archive as the worklist sent them.
        QCOMPARE(tag("PatientName"), QStringLiteral("张^伟"));
        QCOMPARE(tag("PatientID"), QStringLiteral("P-ZW"));
        QCOMPARE(tag("PatientSex"), QStringLiteral("M"));
        // PatientAge is three digits followed by Y, so an age of 45 becomes 045Y.
        QCOMPARE(tag("PatientAge"), QStringLiteral("%1Y").arg(age, 3, 10, QLatin1Char('0')));
        QCOMPARE(tag("PatientBirthDate"), birth.toString(QStringLiteral("yyyyMMdd")));
        QCOMPARE(tag("StudyInstanceUID"), QStringLiteral("1.2.826.0.1.3680043.2.1125.11"));
        QCOMPARE(tag("AccessionNumber"), QStringLiteral("ACC-1"));
        QCOMPARE(tag("ReferringPhysicianName"), QStringLiteral("李^明"));
        // The first item of the request sequence carries the worklist's procedure ID, step ID and
        // accession number.
        const QJsonObject request =
            tags.value(QLatin1String("RequestAttributesSequence")).toArray().at(0).toObject();
        QCOMPARE(request.value(QLatin1String("RequestedProcedureID")).toString(),
                 QStringLiteral("RP-ZW"));
        QCOMPARE(request.value(QLatin1String("ScheduledProcedureStepID")).toString(),
                 QStringLiteral("SPS-ZW"));
        QCOMPARE(request.value(QLatin1String("AccessionNumber")).toString(),
                 QStringLiteral("ACC-1"));
        // Saved today, the study carries today's date. StudyTime only has to be present.
        QCOMPARE(tag("StudyDate"), now.toString(QStringLiteral("yyyyMMdd")));
        QVERIFY(!tag("StudyTime").isEmpty());
        QCOMPARE(tag("InstitutionalDepartmentName"), QStringLiteral("消化内科"));
        QCOMPARE(tag("InstitutionName"), QStringLiteral("第一人民医院"));
        QCOMPARE(tag("SpecificCharacterSet"), QStringLiteral("ISO_IR 192"));
        // The image and the PDF are told apart by SOP class, and each branch checks the tags that
        // only its kind carries.
        if (tag("SOPClassUID") == QLatin1String(DicomObjects::endoscopicImageClass())) {
            QCOMPARE(tag("Modality"), QStringLiteral("ES"));
            QCOMPARE(tag("PerformingPhysicianName"), QStringLiteral("王医生"));
            QCOMPARE(tag("PhotometricInterpretation"), QStringLiteral("RGB"));
            // The stored frame 0 must be the photo's pixels packed as RGB, which shows that no
            // scaling or colour conversion happened on the way.
            QCOMPARE(server.get(QStringLiteral("/instances/%1/frames/0/raw").arg(id)),
                     packedRgb(photo));
        } else {
            QCOMPARE(tag("SOPClassUID"), QString::fromLatin1(DicomObjects::encapsulatedPdfClass()));
            QCOMPARE(tag("MIMETypeOfEncapsulatedDocument"), QStringLiteral("application/pdf"));
            // Tag 0042,0011 holds the bytes of the encapsulated document.
            const QByteArray stored =
                server.get(QStringLiteral("/instances/%1/content/0042-0011").arg(id));
            // Padded to an even length with one zero byte.
            QCOMPARE(stored.left(pdf.size()), pdf);
            // There may be at most one extra byte, which comes from the even-length padding.
            QVERIFY(stored.size() - pdf.size() <= 1);
        }
    }
    // The window says nothing waits any more.
    QTRY_COMPARE(editor.findChild<QLabel *>(QStringLiteral("outboxLabel"))->text(),
                 service.outboxText());
    // No send error may remain after both deliveries.
    QVERIFY(!service.sender()->status().lastError.isError());
}

// The study is dated from the examination's start, not from the save or the
// previous examination, and the name keeps its components; without an
// examination the day's first study is dated from its first save.
void EditorTest::studyIsDatedFromTheExamination()
{
    ScopedWorkDir work;
    OrthancServer server;
    QVERIFY(server.start());
    writeStationIni(QStringLiteral("station.ini"), server.dicomPort(), server.aeTitle(),
                    server.dicomPort(), server.aeTitle());
    DicomService service(QStringLiteral("station.ini"), work.storageDir() + "/outbox");
    const QString photoFolder = work.storageDir() + "/Image";

    // The examination's start sets StudyDate and StudyTime for what is saved while it is open. Its
    // UID, accession number and birth date reach the archive as given.
    const QDateTime start(QDate(2026, 12, 12), QTime(9, 15, 30));
    ReportEditDialog bound(photoFolder, nullptr);
    // attach returns the link, which opens the examination here before the save.
    service.attach(&bound, photoFolder)
        ->useExamination(ExamSession::forExamination(
            start, QStringLiteral("SMITH^JOHN"), QStringLiteral("1.2.826.0.1.3680043.2.1125.77"),
            QStringLiteral("ACC-77"), QDate(1970, 1, 2)));
    bound.setPatient(QStringLiteral("SMITH JOHN"), QStringLiteral("男"), QStringLiteral("56"),
                     QStringLiteral("P-SJ"));
    bound.show();
    answerNextMessageBox(QMessageBox::Ok);
    bound.findChild<QPushButton *>(QStringLiteral("savePdfBtn"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(service.sender()->status().delivered, 1, 60000);

    // A second editor with no examination, so the save itself dates its study.
    ReportEditDialog loose(photoFolder, nullptr);
    service.attach(&loose, photoFolder);
    loose.setPatient(QStringLiteral("李四"), QString(), QString(), QStringLiteral("P-LS"));
    loose.show();
    // One second of slack is allowed on each side because StudyTime is taken from the save in
    // whole seconds.
    const QTime before = QTime::currentTime().addSecs(-1);
    answerNextMessageBox(QMessageBox::Ok);
    loose.findChild<QPushButton *>(QStringLiteral("savePdfBtn"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(service.sender()->status().delivered, 2, 60000);

    const QJsonArray instances = server.json(QStringLiteral("/instances")).array();
    QCOMPARE(instances.size(), 2);
    for (const QJsonValue &instance : instances) {
        const QJsonObject tags =
            server.json(QStringLiteral("/instances/%1/simplified-tags").arg(instance.toString()))
                .object();
        const auto tag = [&tags](const char *name) {
            return tags.value(QLatin1String(name)).toString();
        };
        if (tag("PatientID") == QLatin1String("P-SJ")) {
            QCOMPARE(tag("PatientName"), QStringLiteral("SMITH^JOHN"));
            QCOMPARE(tag("StudyDate"), QStringLiteral("20261212"));
            // StudyTime may carry fractions of a second, so only hhmmss is compared.
            QCOMPARE(tag("StudyTime").left(6), QStringLiteral("091530"));
            QCOMPARE(tag("StudyInstanceUID"), QStringLiteral("1.2.826.0.1.3680043.2.1125.77"));
            QCOMPARE(tag("AccessionNumber"), QStringLiteral("ACC-77"));
            QCOMPARE(tag("PatientBirthDate"), QStringLiteral("19700102"));
        } else {
            QCOMPARE(tag("PatientID"), QStringLiteral("P-LS"));
            QCOMPARE(tag("StudyDate"), QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
            const QTime studyTime =
                QTime::fromString(tag("StudyTime").left(6), QStringLiteral("hhmmss"));
            QVERIFY2(studyTime >= before && studyTime <= QTime::currentTime().addSecs(1),
                     qPrintable(tag("StudyTime")));
        }
    }
}

// Picked from the worklist, a patient without an ID is known by the name as
// the form shows it, components and all: the saved report stays in the
// worklist's study.
void EditorTest::worklistPatientWithoutIdKeepsItsStudy()
{
    ScopedWorkDir work;
    OrthancServer server; // not started: the objects wait in the outbox
    writeStationIni(QStringLiteral("station.ini"), server.dicomPort(), server.aeTitle(),
                    server.dicomPort(), server.aeTitle());
    DicomService service(QStringLiteral("station.ini"), work.storageDir() + "/outbox");
    const QString photoFolder = work.storageDir() + "/Image";
    ReportEditDialog editor(photoFolder, nullptr);
    ReportDicomLink *link = service.attach(&editor, photoFolder);
    editor.show();

    // A worklist item without a patient ID. dicomName holds the name with its components, and
    // patientName holds the display form.
    WorklistItem item;
    item.dicomName = QStringLiteral("Müller^Anna");
    item.patientName = QStringLiteral("Müller Anna");
    item.studyUid = QStringLiteral("1.2.826.0.1.3680043.2.1125.21");
    item.accessionNumber = QStringLiteral("ACC-21");
    link->applyWorklistItem(item);
    // The form shows dicomName, carets included.
    QCOMPARE(field(editor, "nameEdit"), QStringLiteral("Müller^Anna"));

    answerNextMessageBox(QMessageBox::Ok);
    editor.findChild<QPushButton *>(QStringLiteral("savePdfBtn"))->click();
    // The server never started, so the saved object still waits in the outbox and can be read back
    // from disk. Exactly one object is expected there.
    const QStringList files = Outbox(service.sender()->folder()).pending();
    QCOMPARE(files.size(), 1);
    DcmFileFormat format;
    QVERIFY(format.loadFile(QFile::encodeName(files.first()).constData()).good());
    OFString name;
    OFString study;
    // The array getter returns the whole stored value, not only its first value, and the name is
    // decoded as UTF-8.
    format.getDataset()->findAndGetOFStringArray(DCM_PatientName, name);
    format.getDataset()->findAndGetOFString(DCM_StudyInstanceUID, study);
    QCOMPARE(QString::fromUtf8(name.c_str()), item.dicomName);
    QCOMPARE(QString::fromLatin1(study.c_str()), item.studyUid);
}

void EditorTest::worklistFailuresLeaveEditorUsable_data()
{
    // Each row is a way for the worklist to fail: nothing listening, the wrong called AE title, a
    // peer sending garbage, a peer that accepts and never answers, and no host set at all.
    QTest::addColumn<QString>("peer");
    QTest::newRow("worklist down") << "closed";
    QTest::newRow("wrong worklist AE title") << "wrong-ae";
    QTest::newRow("peer answers garbage") << "garbage";
    QTest::newRow("peer takes the connection and hangs") << "hanging";
    QTest::newRow("no worklist or archive set") << "none";
}

void EditorTest::worklistFailuresLeaveEditorUsable()
{
    QFETCH(QString, peer);
    ScopedWorkDir work;
    OrthancServer server;
    // Only the peer for this row is set up. The "closed" row starts nothing, so no one listens on
    // the port.
    std::unique_ptr<GarblingPeer> garbling;
    QString ae = server.aeTitle();
    if (peer == QLatin1String("wrong-ae")) {
        QVERIFY(server.start());
        ae = QStringLiteral("NOT_THE_WL");
    } else if (peer == QLatin1String("garbage")) {
        // After releasePort, the garbling peer listens on the same port that the ini will name.
        server.releasePort();
        garbling = std::make_unique<GarblingPeer>(server.dicomPort());
        QVERIFY(garbling->isListening());
    }
    // In the hanging row this listener takes connections on the server's port but never answers
    // them.
    QTcpServer hanging;
    if (peer == QLatin1String("hanging")) {
        server.releasePort();
        QVERIFY(hanging.listen(QHostAddress::LocalHost, quint16(server.dicomPort())));
    }
    // In the "none" row the host is empty, so neither a worklist nor an archive is configured.
    writeStationIni(QStringLiteral("station.ini"), server.dicomPort(), ae, server.dicomPort(), ae,
                    peer == QLatin1String("none") ? QString() : QStringLiteral("127.0.0.1"));
    DicomService service(QStringLiteral("station.ini"), work.storageDir() + "/outbox");
    // A 3-second timeout keeps the hanging row short, well within the 60-second waits below.
    service.setTimeoutSeconds(3);
    ReportEditDialog editor(work.storageDir(), nullptr);
    service.attach(&editor, work.storageDir());
    editor.show();

    editor.findChild<QPushButton *>(QStringLiteral("worklistBtn"))->click();
    auto *dialog = editor.findChild<WorklistDialog *>();
    // The query must fail in every row. The status label shows its error, pick stays disabled, and
    // refresh stays enabled for another try.
    QTRY_VERIFY_WITH_TIMEOUT(dialog->result().error.isError(), 60000);
    auto *status = dialog->findChild<QLabel *>(QStringLiteral("statusLabel"));
    QVERIFY2(status->text().contains(dialog->result().error.text()), qPrintable(status->text()));
    QVERIFY(!dialog->findChild<QPushButton *>(QStringLiteral("pickButton"))->isEnabled());
    QVERIFY(dialog->findChild<QPushButton *>(QStringLiteral("refreshButton"))->isEnabled());

    // Closed again, the editor takes typed details as before.
    dialog->reject();
    auto *name = editor.findChild<QLineEdit *>(QStringLiteral("nameEdit"));
    QVERIFY(name->isEnabled());
    QTest::keyClicks(name, QStringLiteral("Wang"));
    QCOMPARE(name->text(), QStringLiteral("Wang"));

    // Saved, the report waits in the outbox for an archive that answers (none is
    // queued when no archive is set), and the editor says so.
    answerNextMessageBox(QMessageBox::Ok);
    editor.findChild<QPushButton *>(QStringLiteral("savePdfBtn"))->click();
    // One object is queued when an archive is set, and none otherwise.
    const int queued = peer == QLatin1String("none") ? 0 : 1;
    auto *outboxLabel = editor.findChild<QLabel *>(QStringLiteral("outboxLabel"));
    // Said at once, not when the archive has answered or given up.
    QCOMPARE(service.sender()->status().waiting, queued);
    // The label is checked before the send fails, in its Chinese form.
    if (queued)
        QVERIFY2(outboxLabel->text().startsWith(QStringLiteral("PACS: 1 个对象等待发送")),
                 qPrintable(outboxLabel->text()));
    // Next the send fails. The object stays waiting and the label takes on the error text.
    if (queued)
        QTRY_VERIFY_WITH_TIMEOUT(service.sender()->status().lastError.isError(), 60000);
    QCOMPARE(service.sender()->status().waiting, queued);
    // QTRY is used because the label updates through events after the status has changed.
    QTRY_COMPARE(outboxLabel->text(), service.outboxText());
    if (queued)
        QVERIFY2(outboxLabel->text().contains(service.sender()->status().lastError.text()),
                 qPrintable(outboxLabel->text()));
    else
        QCOMPARE(outboxLabel->text(), QStringLiteral("PACS: 未设置存档，报告不发送"));

    // The added controls follow the language switch, the outbox line included.
    QVERIFY(Translation::useEnglish());
    // After useEnglish, the worklist button and the outbox line are in English. With an object
    // queued, the line is exactly service.outboxText().
    QCOMPARE(editor.findChild<QPushButton *>(QStringLiteral("worklistBtn"))->text(),
             QStringLiteral("Worklist"));
    QCOMPARE(outboxLabel->text(),
             queued ? service.outboxText()
                    : QStringLiteral("PACS: no archive set, reports are not sent"));
    QVERIFY(outboxLabel->text().startsWith(
        QLatin1String(queued ? "PACS: 1 object(s) waiting" : "PACS")));
    // The language is set back to Chinese because the following rows expect Chinese texts.
    Translation::useChinese();
    QCOMPARE(editor.findChild<QCheckBox *>(QStringLiteral("sendOtherPhotosBox"))->text(),
             QStringLiteral("同时发送未放入报告的照片"));
}

void EditorTest::largeWorklistWithMalformedEntries()
{
    OrthancServer server;
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    // A thousand valid entries for today plus one broken entry, to check that the query copes with
    // volume and gets past bad values.
    for (int i = 0; i < 1000; ++i) {
        QVERIFY(writeWorklistFile(
            server.worklistFolder() + QStringLiteral("/%1.wl").arg(i),
            {{"PatientName", QStringLiteral("患者^%1").arg(i)},
             {"PatientID", QStringLiteral("P%1").arg(i)},
             {"StudyInstanceUID", QStringLiteral("1.2.826.0.1.3680043.2.1125.%1").arg(1000 + i)},
             {"ScheduledProcedureStepStartDate", today}}));
    }
    // Missing name, impossible birth date, study UID with letters, unreadable time.
    QVERIFY(writeWorklistFile(server.worklistFolder() + "/bad.wl",
                              {{"PatientName", ""},
                               {"PatientID", "P-BAD"},
                               {"PatientBirthDate", "19801340"},
                               {"PatientSex", "X"},
                               {"StudyInstanceUID", "1.2.abc"},
                               {"ScheduledProcedureStepStartDate", today},
                               {"ScheduledProcedureStepStartTime", "2561"}}));
    QVERIFY(server.start());

    // The query is made directly through WorklistQuery, without a dialog, for today and with the
    // station's AE title.
    const WorklistResult result =
        WorklistQuery::query({QStringLiteral("127.0.0.1"), server.dicomPort(), server.aeTitle()},
                             StationAe, QDate::currentDate(), 60);
    QVERIFY2(!result.error.isError(), qPrintable(result.error.text()));
    // 1001 items are expected: the malformed entry is kept, and malformed counts it once.
    QCOMPARE(result.items.size(), 1001);
    QCOMPARE(result.malformed, 1);
    const auto bad = std::find_if(result.items.begin(), result.items.end(),
                                  [](const WorklistItem &i) { return i.patientId == "P-BAD"; });
    QVERIFY(bad != result.items.end());
    QVERIFY(bad->studyUid.isEmpty()); // a new study is made for it on export
    QVERIFY(!bad->birthDate.isValid());
    QVERIFY(bad->sex.isEmpty());
    // Each faulty tag is named in problems, which records why its value was dropped.
    for (const char *name : {"PatientName", "PatientBirthDate", "PatientSex", "StudyInstanceUID",
                             "ScheduledProcedureStepStartTime"})
        QVERIFY2(bad->problems.contains(QLatin1String(name)), name);
    const auto chinese = std::find_if(result.items.begin(), result.items.end(),
                                      [](const WorklistItem &i) { return i.patientId == "P7"; });
    // The display name turns ^ into a space, and dicomName keeps the original.
    QCOMPARE(chinese->patientName, QStringLiteral("患者 7"));
    QCOMPARE(chinese->dicomName, QStringLiteral("患者^7"));
}

// Headers and values are never cut short, in either language, whether the
// window is as large as a 1280x720 screen or a 1920x1080 one.
void EditorTest::worklistColumnsShowWhole()
{
    ScopedWorkDir work;
    OrthancServer server;
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    QVERIFY(writeWorklistFile(server.worklistFolder() + "/1.wl",
                              {{"PatientName", "Müller-Lüdenscheidt^Anna-Katharina"},
                               {"PatientID", "PID-2026-0001234"},
                               {"AccessionNumber", "ACC-2026-0004567"},
                               {"RequestedProcedureDescription", "Gastroscopy with biopsy"},
                               {"ScheduledProcedureStepStartDate", today},
                               {"ScheduledProcedureStepStartTime", "093000"}}));
    QVERIFY(writeWorklistFile(server.worklistFolder() + "/2.wl",
                              {{"PatientName", "张^伟"},
                               {"PatientID", "P7"},
                               {"AccessionNumber", "A8"},
                               {"StudyInstanceUID", "1.2.826.0.1.3680043.2.1125.2"},
                               {"RequestedProcedureDescription", "胃镜检查"},
                               {"ScheduledProcedureStepStartDate", today},
                               {"ScheduledProcedureStepStartTime", "235900"}}));
    QVERIFY(server.start());
    writeStationIni(QStringLiteral("station.ini"), server.dicomPort(), server.aeTitle(),
                    server.dicomPort(), server.aeTitle());
    DicomService service(QStringLiteral("station.ini"), work.storageDir() + "/outbox");
    QWidget parent;
    WorklistDialog dialog(&service, &parent);
    dialog.show();
    dialog.refresh();
    auto *table = dialog.findChild<QTableWidget *>(QStringLiteral("table"));
    QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 2, 60000);

    // sizeHintForColumn is public in QAbstractItemView but protected in QTableView, so it is
    // called through the base type.
    auto *view = static_cast<QAbstractItemView *>(table);
    QHeaderView *header = table->horizontalHeader();
    // For each column, the width must cover both the header's and the cells' size hints, and every
    // text must be strictly narrower than the width. natural adds up the larger of the two hints
    // for each column.
    const auto checkWhole = [&](const QString &where) {
        const QFontMetrics cellFont(table->font());
        const QFontMetrics headerFont(header->font());
        int natural = 0;
        int total = 0;
        for (int column = 0; column < table->columnCount(); ++column) {
            const int width = table->columnWidth(column);
            natural += qMax(header->sectionSizeHint(column), view->sizeHintForColumn(column));
            total += width;
            const QString title = table->horizontalHeaderItem(column)->text();
            QVERIFY2(header->sectionSizeHint(column) <= width &&
                         headerFont.horizontalAdvance(title) < width,
                     qPrintable(QStringLiteral("%1: header %2").arg(where, title)));
            for (int row = 0; row < table->rowCount(); ++row) {
                const QString text = table->item(row, column)->text();
                QVERIFY2(view->sizeHintForColumn(column) <= width &&
                             cellFont.horizontalAdvance(text) < width,
                         qPrintable(QStringLiteral("%1: %2").arg(where, text)));
            }
        }
        // All of them in view at once, no sideways scrolling, and the window
        // they need fits the smaller screen.
        QVERIFY2(total <= table->viewport()->width(), qPrintable(where));
        QVERIFY2(natural + 100 <= 1280, qPrintable(QString::number(natural)));
    };
    // Runs four checks: Chinese, then English, each at both screen sizes. Chinese is set again at
    // the end for the tests that follow.
    for (const bool english : {false, true}) {
        if (english)
            QVERIFY(Translation::useEnglish());
        for (const QSize screen : {QSize(1280, 720), QSize(1920, 1080)}) {
            dialog.resize(screen);
            // processEvents lets the resize reach the layout before the widths are measured.
            QCoreApplication::processEvents();
            checkWhole(QStringLiteral("%1, %2x%3")
                           .arg(english ? "English" : "Chinese")
                           .arg(screen.width())
                           .arg(screen.height()));
        }
    }
    Translation::useChinese();
}

void EditorTest::settingsPageTestsConnectionAndSaves()
{
    ScopedWorkDir work;
    OrthancServer server;
    QVERIFY(server.start());
    // The factory file: saving the page must keep the login and the other groups.
    QVERIFY(QFile::copy(QStringLiteral(ORVIK_SOURCE_DIR "/config/station.ini"),
                        QStringLiteral("station.ini")));
    // The file's values before the page touches it, kept so that the login, peers and port can be
    // compared after the save.
    StationSettings before(QStringLiteral("station.ini"));
    // A value set in the file, not on the page.
    DicomSettings edited = before.dicom();
    edited.stationName = QStringLiteral("ENDO-2");
    // setDicom writes the changed name into station.ini before the service reads the file.
    QVERIFY(before.setDicom(edited));
    DicomService service(QStringLiteral("station.ini"), work.storageDir() + "/outbox");
    QWidget parent;
    // showSettingsPage creates the page as a child of parent, which lets findChild reach it.
    service.showSettingsPage(&parent);
    auto *page = parent.findChild<PacsSettingsDialog *>();
    QVERIFY(page);
    QCOMPARE(page->findChild<QLineEdit *>(QStringLiteral("stationAeEdit"))->text(), StationAe);

    page->findChild<QLineEdit *>(QStringLiteral("archiveHostEdit"))
        ->setText(QStringLiteral("127.0.0.1"));
    page->findChild<QSpinBox *>(QStringLiteral("archivePortSpin"))->setValue(server.dicomPort());
    page->findChild<QLineEdit *>(QStringLiteral("archiveAeEdit"))->setText(server.aeTitle());
    auto *result = page->findChild<QLabel *>(QStringLiteral("resultLabel"));
    // The connection test runs asynchronously. isTesting() turning false marks its end, and the
    // result label must then report success.
    page->findChild<QPushButton *>(QStringLiteral("testArchiveButton"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(!page->isTesting(), 60000);
    QVERIFY2(result->text().contains(QStringLiteral("连接成功")), qPrintable(result->text()));

    // A wrong title is named and nothing is written.
    page->findChild<QLineEdit *>(QStringLiteral("stationAeEdit"))->setText(QStringLiteral("内镜"));
    // This title is refused: save returns false and the message names the value. The archive port
    // still reads 104 from the factory file while the page holds the server's port, so nothing was
    // written.
    QVERIFY(!page->save());
    QVERIFY(result->text().contains(QStringLiteral("内镜")));
    QCOMPARE(service.settings().archivePort, 104);

    page->findChild<QLineEdit *>(QStringLiteral("stationAeEdit"))->setText(QStringLiteral("ES_2"));
    page->findChild<QLineEdit *>(QStringLiteral("institutionEdit"))
        ->setText(QStringLiteral("第一人民医院"));
    // With a valid title the save goes through, and a fresh StationSettings reads back what was
    // written.
    QVERIFY(page->save());
    const StationSettings after(QStringLiteral("station.ini"));
    const DicomSettings saved = after.dicom();
    QCOMPARE(saved.stationAeTitle, QStringLiteral("ES_2"));
    QCOMPARE(saved.archiveHost, QStringLiteral("127.0.0.1"));
    QCOMPARE(saved.archivePort, server.dicomPort());
    QCOMPARE(saved.archiveAeTitle, server.aeTitle());
    QCOMPARE(saved.institution, QStringLiteral("第一人民医院"));
    QCOMPARE(saved.stationName, QStringLiteral("ENDO-2"));
    // The login, password hash, allowed peers and TCP port are outside the page's fields and must
    // be unchanged by its save.
    QCOMPARE(after.account(), before.account());
    QCOMPARE(after.passwordHash(), before.passwordHash());
    QVERIFY(!after.passwordHash().isEmpty());
    QCOMPARE(after.allowedPeers(), before.allowedPeers());
    QCOMPARE(after.tcpPort(), before.tcpPort());
}

// The service keeps the open examination's step across a restart: the step ends with
// the objects the archive took before, and opening the next examination ends the last.
void EditorTest::performedStepFollowsExaminationsAcrossRestart()
{
    ScopedWorkDir work;
    OrthancServer archive;
    QVERIFY(archive.start());
    // A free port for the MPPS peer, which stores each message it receives in the received folder.
    const int mppsPort = OrthancServer::freePort();
    const QString received = work.storageDir() + "/received";
    QVERIFY(QDir().mkpath(received));
    MppsTestPeer peer(mppsPort, received);
    QVERIFY(peer.isListening());
    writeStationIni(QStringLiteral("station.ini"), archive.dicomPort(), archive.aeTitle(),
                    archive.dicomPort(), archive.aeTitle());
    // The MPPS host and port are appended to the [dicom] group, which is the group the ini ends
    // with.
    QFile ini(QStringLiteral("station.ini"));
    QVERIFY(ini.open(QIODevice::Append));
    ini.write(QStringLiteral("mppsHost=127.0.0.1\nmppsPort=%1\n").arg(mppsPort).toUtf8());
    ini.close();

    MppsStep step;
    step.patientName = QStringLiteral("Li^Na");
    step.patientId = QStringLiteral("LN-7");
    step.start = QDateTime::currentDateTime();
    QStringList sent;
    {
        // The first service lives in this block, and its destruction plays the restart.
        DicomService service(QStringLiteral("station.ini"), work.storageDir() + "/outbox");
        // Opening examination 7 starts its step. The report's objects are then sent, and their SOP
        // UIDs are kept in sent.
        service.examinationOpened(7, step);
        ReportData data;
        data.patientName = step.patientName;
        data.caseNo = step.patientId;
        data.images << testPicture(32, 24, 1);
        ExamSession session;
        Outbox outbox(service.sender()->folder());
        const ReportExporter::Result r = ReportExporter::exportReport(
            data, "%PDF-1.4 step\n", {}, session, service.settings(), outbox);
        // sopInstanceUid reads each written file's UID, and the end of the step must list all of
        // them.
        for (const QString &file : r.files)
            sent << sopInstanceUid(file);
        service.sender()->sendNow();
        QTRY_COMPARE_WITH_TIMEOUT(service.sender()->status().delivered, 2, 60000);
        QTest::qWait(200); // the stored objects reach the service through its event loop
    }

    // The restarted service. Reopening examination 7 must continue the stored step rather than
    // create a new one.
    DicomService service(QStringLiteral("station.ini"), work.storageDir() + "/outbox");
    service.examinationOpened(7, step); // the same examination, still open
    // Opening 8 ends step 7 and starts step 8. The first close ends step 8, and the second close
    // finds nothing open.
    service.examinationOpened(8, step);
    service.examinationClosed(QDateTime::currentDateTime());
    service.examinationClosed(QDateTime::currentDateTime()); // nothing open: nothing sent
    // Four messages in all: a create and a set for step 7, then a create and a set for step 8.
    QTRY_COMPARE_WITH_TIMEOUT(peerMessages(received).size(), 4, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(service.mpps()->status().waiting, 0, 30000);

    const QList<PeerMessage> messages = peerMessages(received);
    QCOMPARE(messages.size(), 4);
    QCOMPARE(messages[0].kind, QStringLiteral("create"));
    QCOMPARE(messages[1].kind, QStringLiteral("set"));
    // The set is addressed to step 7's instance and marks it COMPLETED.
    QCOMPARE(messages[1].uid, messages[0].uid);
    QCOMPARE(messages[1].value(DCM_PerformedProcedureStepStatus), QStringLiteral("COMPLETED"));
    QStringList listed;
    DcmItem *series = nullptr;
    // Walks every performed series item and collects the referenced UIDs from both the image list
    // and the non-image list. Sorted, they must match sent exactly.
    for (int i = 0;
         messages[1].data->findAndGetSequenceItem(DCM_PerformedSeriesSequence, series, i).good();
         ++i) {
        for (const DcmTagKey &list :
             {DCM_ReferencedImageSequence, DCM_ReferencedNonImageCompositeSOPInstanceSequence}) {
            DcmItem *reference = nullptr;
            for (int j = 0; series->findAndGetSequenceItem(list, reference, j).good(); ++j)
                listed << messages[1].value(DCM_ReferencedSOPInstanceUID, reference);
        }
    }
    listed.sort();
    sent.sort();
    QCOMPARE(listed, sent);
    QCOMPARE(messages[2].kind, QStringLiteral("create"));
    // Step 8 is a new instance, and it is ended as DISCONTINUED.
    QVERIFY(messages[2].uid != messages[0].uid);
    QCOMPARE(messages[3].uid, messages[2].uid);
    QCOMPARE(messages[3].value(DCM_PerformedProcedureStepStatus), QStringLiteral("DISCONTINUED"));
}

// The factory that main.cpp declares and runs. The caller owns the returned test object.
std::unique_ptr<QObject> makeEditorTest()
{
    return std::make_unique<EditorTest>();
}

#include "tst_editor.moc"
