/*
 * Checks that the DICOM objects ReportExporter writes for a saved report hold up. Every written
 * file must pass the external dciodvfy validator. The worklist's patient and order, the station
 * settings and each picture's capture time must appear in every object. Both tests build a report
 * with savedReport, which writes a real PDF through PdfWriter into a temporary folder, add one
 * extra photo file, and export into an Outbox in that same folder. The validation test runs once
 * per row of its data table, while the content test reads the written files back with DCMTK.
 */
#include "DicomObjects.h"
#include "Outbox.h"
#include "PdfWriter.h"
#include "ReportExporter.h"
#include "Worklist.h"

#include "DicomTestSupport.h"

#include <dcmtk/dcmdata/dcitem.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace dicomtest;

namespace {

// Reads the whole value of a tag as UTF-8, with multiple values still joined by backslashes; the
// call's status is not checked, so a tag that cannot be read gives back an empty string.
QString value(DcmItem &item, const DcmTagKey &tag)
{
    OFString text;
    item.findAndGetOFStringArray(tag, text);
    return QString::fromUtf8(text.c_str());
}

// A worklist entry as the query hands it over, with a name outside ASCII.
WorklistItem orderedPatient()
{
    WorklistItem item;
    // dicomName is in DICOM's caret form and patientName in the spaced display form; the content
    // test expects the caret form in PatientName.
    item.dicomName = QStringLiteral("Müller^Anna");
    item.patientName = QStringLiteral("Müller Anna");
    item.patientId = QStringLiteral("P-MA");
    item.birthDate = QDate(1961, 2, 3);
    item.sex = QStringLiteral("F");
    item.accessionNumber = QStringLiteral("ACC-7");
    item.studyUid = QStringLiteral("1.2.826.0.1.3680043.2.1125.7");
    item.procedure = QStringLiteral("Gastroscopy");
    item.referringPhysician = QStringLiteral("Lee^Grace");
    item.requestedProcedureId = QStringLiteral("RP-7");
    item.scheduledStepId = QStringLiteral("SPS-7");
    return item;
}

// A report as the editor hands it over: a picture read from a photo file,
// which carries the photo's time, and the PDF the station writes.
struct SavedReport
{
    ReportData data;
    QByteArray pdf;
};

// Fills a report with one picture whose capture time is stored with milliseconds in the image's
// text under ReportData::captureTimeKey(), then writes the PDF to folder/report.pdf and reads it
// back; if writing or reading fails, pdf stays empty, which callers must check.
SavedReport savedReport(const QString &folder, const QString &name, const QDateTime &taken)
{
    SavedReport report;
    report.data.patientName = name;
    report.data.caseNo = QStringLiteral("P-MA");
    report.data.gender = QStringLiteral("女");
    report.data.age = QStringLiteral("65");
    report.data.doctor = QStringLiteral("王医生");
    report.data.dept = QStringLiteral("消化内科");
    report.data.examDate = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    report.data.findings = QStringLiteral("胃窦黏膜光滑");
    QImage picture = testPicture(161, 121, 4);
    picture.setText(ReportData::captureTimeKey(), taken.toString(Qt::ISODateWithMs));
    report.data.images << picture;
    report.data.imageCaptions << QStringLiteral("1");
    const QString pdfPath = folder + QStringLiteral("/report.pdf");
    PdfWriter writer;
    if (writer.write(report.data, pdfPath)) {
        QFile file(pdfPath);
        if (file.open(QIODevice::ReadOnly))
            report.pdf = file.readAll();
    }
    return report;
}

} // namespace

class ObjectsTest : public QObject
{
    Q_OBJECT

private slots:
    void everyObjectValidates_data();
    void everyObjectValidates();
    void orderAndEquipmentReachEveryObject();
};

// Three rows: a worklist patient with full order data; a hand-typed patient with every field but
// the name cleared and no worklist session; and hand-typed values that exceed attribute lengths
// and contain backslashes, DICOM's value separator.
void ObjectsTest::everyObjectValidates_data()
{
    QTest::addColumn<bool>("fromWorklist");
    QTest::addColumn<bool>("overlong");
    QTest::newRow("patient from the worklist") << true << false;
    QTest::newRow("patient typed by hand, nothing but a name") << false << false;
    QTest::newRow("typed values longer than the attributes hold, with backslashes")
        << false << true;
}

// What an archive administrator runs on the station's objects finds no error.
void ObjectsTest::everyObjectValidates()
{
    QFETCH(bool, fromWorklist);
    QFETCH(bool, overlong);
    // dciodvfy is an external program; without it nothing can be checked, so each row is skipped
    // rather than failed.
    if (validatorPath().isEmpty())
        QSKIP("dciodvfy is not installed (Debian package \"dicom3tools\")");

    QTemporaryDir folder;
    // Ten minutes before now, so the picture's time differs from the export time.
    const QDateTime taken = QDateTime::currentDateTime().addSecs(-600);
    SavedReport report = savedReport(folder.path(), QStringLiteral("Müller^Anna"), taken);
    // An empty PDF means PdfWriter or the read-back failed in savedReport, and exporting it would
    // test nothing.
    QVERIFY(!report.pdf.isEmpty());
    // Stays default-constructed unless the row asks for the worklist.
    ExamSession session;
    if (fromWorklist) {
        session = ExamSession::fromWorklist(orderedPatient(), QDateTime::currentDateTime());
    } else {
        // Only the patient name survives, as if the operator typed nothing else.
        report.data.caseNo.clear();
        report.data.gender.clear();
        report.data.age.clear();
        report.data.doctor.clear();
        report.data.dept.clear();
    }
    // Runs after the clearing above, so in this row these fields are refilled with long text; for
    // example caseNo is C, one backslash and 80 sevens, 82 characters, and the validator must
    // still report nothing for the objects built from them.
    if (overlong) {
        report.data.patientName = QStringLiteral("欧阳^") + QString(70, QChar(0x5a1c));
        report.data.caseNo = QStringLiteral("C\\") + QString(80, QLatin1Char('7'));
        report.data.dept = QStringLiteral("消化内科\\") + QString(70, QChar(0x79d1));
        report.data.doctor = QStringLiteral("王医生\\李医生");
        report.data.title = QString(80, QChar(0x62a5));
    }
    // A second picture passed as a separate file; with the report's own picture and the PDF, three
    // objects are expected.
    const QString photo = folder.filePath(QStringLiteral("extra.png"));
    QVERIFY(testPicture(64, 48, 2).save(photo));

    DicomSettings settings;
    settings.institution = QStringLiteral("第一人民医院");
    Outbox outbox(folder.filePath(QStringLiteral("outbox")));
    const ReportExporter::Result written =
        ReportExporter::exportReport(report.data, report.pdf, {photo}, session, settings, outbox);
    QVERIFY2(!written.error.isError(), qPrintable(written.error.text()));
    QCOMPARE(written.files.size(), 3);

    // Each file is validated on its own, and the validator's messages become the failure text.
    for (const QString &file : written.files) {
        const QStringList errors = validatorErrors(file);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
    }
}

// The worklist's patient and order and the station's own description arrive
// in every object as sent; each picture is dated from when it was taken.
void ObjectsTest::orderAndEquipmentReachEveryObject()
{
    QTemporaryDir folder;
    // Yesterday with 250 ms, so both the date and the milliseconds of a picture's time are
    // checked.
    const QDateTime taken(QDate::currentDate().addDays(-1), QTime(8, 15, 42, 250));
    // A whole second, set as the photo file's modification time below.
    const QDateTime extraTaken(QDate::currentDate().addDays(-1), QTime(8, 17, 3));
    const SavedReport report = savedReport(folder.path(), QStringLiteral("Müller^Anna"), taken);
    const QString photo = folder.filePath(QStringLiteral("extra.png"));
    QVERIFY(testPicture(64, 48, 2).save(photo));
    QFile photoFile(photo);
    QVERIFY(photoFile.open(QIODevice::ReadWrite));
    // The picture made from this plain file has no capture-time text, and the test expects it
    // dated with this modification time.
    QVERIFY(photoFile.setFileTime(extraTaken, QFileDevice::FileModificationTime));
    photoFile.close();

    DicomSettings settings;
    settings.institution = QStringLiteral("第一人民医院");
    settings.stationName = QStringLiteral("ENDO-2");
    // Unlike the validation test, this one always uses a worklist session, whose order values are
    // then compared field by field.
    ExamSession session = ExamSession::fromWorklist(orderedPatient(), QDateTime::currentDateTime());
    Outbox outbox(folder.filePath(QStringLiteral("outbox")));
    // One second of slack before the export starts; objects that are not pictures must be dated
    // between this and the moment of the check.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const ReportExporter::Result written =
        ReportExporter::exportReport(report.data, report.pdf, {photo}, session, settings, outbox);
    QVERIFY2(!written.error.isError(), qPrintable(written.error.text()));
    QCOMPARE(written.files.size(), 3);

    QList<QDateTime> pictureTimes;
    for (const QString &file : written.files) {
        DcmFileFormat format;
        QVERIFY(format.loadFile(QFile::encodeName(file).constData()).good());
        DcmDataset &d = *format.getDataset();
        QCOMPARE(value(d, DCM_PatientName), QStringLiteral("Müller^Anna"));
        QCOMPARE(value(d, DCM_ReferringPhysicianName), QStringLiteral("Lee^Grace"));
        QCOMPARE(value(d, DCM_AccessionNumber), QStringLiteral("ACC-7"));
        QCOMPARE(value(d, DCM_StudyInstanceUID), QStringLiteral("1.2.826.0.1.3680043.2.1125.7"));
        QCOMPARE(value(d, DCM_StudyDescription), QStringLiteral("Gastroscopy"));
        DcmItem *request = nullptr;
        // Index 0: the request sequence must have a first item, and the order's ids are read from
        // it.
        QVERIFY(d.findAndGetSequenceItem(DCM_RequestAttributesSequence, request, 0).good());
        QCOMPARE(value(*request, DCM_RequestedProcedureID), QStringLiteral("RP-7"));
        QCOMPARE(value(*request, DCM_ScheduledProcedureStepID), QStringLiteral("SPS-7"));
        QCOMPARE(value(*request, DCM_AccessionNumber), QStringLiteral("ACC-7"));

        // Manufacturer, model and software version are compared against constants, while station
        // and institution come from the settings filled above.
        QCOMPARE(value(d, DCM_Manufacturer), QStringLiteral("Orvik"));
        QCOMPARE(value(d, DCM_ManufacturerModelName), QStringLiteral("Orvik Station"));
        QCOMPARE(value(d, DCM_SoftwareVersions), QStringLiteral(ORVIK_VERSION));
        QCOMPARE(value(d, DCM_StationName), QStringLiteral("ENDO-2"));
        QCOMPARE(value(d, DCM_InstitutionName), QStringLiteral("第一人民医院"));

        // ContentDate is yyyyMMdd and ContentTime hhmmss with a fraction; left(10) keeps
        // hhmmss.fff, so a ContentTime of 081542.250000 on the previous day becomes 081542.250 and
        // parses back to exactly taken. A time without that fraction does not parse, and the check
        // then prints the raw ContentTime.
        const QDateTime content =
            QDateTime::fromString(value(d, DCM_ContentDate) + value(d, DCM_ContentTime).left(10),
                                  QStringLiteral("yyyyMMddhhmmss.zzz"));
        QVERIFY2(content.isValid(), qPrintable(value(d, DCM_ContentTime)));
        // Pictures are told apart by their SOP class and collected; every other object must fall
        // within the export-time bounds.
        if (value(d, DCM_SOPClassUID) == QLatin1String(DicomObjects::endoscopicImageClass()))
            pictureTimes << content;
        else
            QVERIFY(content >= before && content <= QDateTime::currentDateTime());
    }
    // The order of written.files is not relied on, so the times are sorted; taken is earlier than
    // extraTaken on the same day.
    std::sort(pictureTimes.begin(), pictureTimes.end());
    QCOMPARE(pictureTimes, (QList<QDateTime>{taken, extraTaken}));
}

// Returns a new ObjectsTest owned by the caller through a QObject pointer, so callers need no
// declaration of the class.
std::unique_ptr<QObject> makeObjectsTest()
{
    return std::make_unique<ObjectsTest>();
}

#include "tst_objects.moc"
