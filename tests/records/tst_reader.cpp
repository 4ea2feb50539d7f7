/*
 * Tests the read-only side of the records store: the JSON listing of examinations and the export
 * of one examination to another folder. Each test builds a station database in a fresh temporary
 * folder through StationDatabase, adds examinations and captures with files written to disk, then
 * checks what examinationsJson and exportExamination report. The listing must see only committed
 * data, keep working after the station has closed, and refuse missing or old databases without
 * changing them. The export must copy current files, list missing and changed ones, and write a
 * SHA256SUMS manifest that sha256sum accepts.
 */
#include "RecordsTestSupport.h"

#include "RecordsReader.h"
#include "StationDatabase.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace records;
using namespace recordstest;

class ReaderTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test function, so each test gets its own empty temporary folder; the
    // storage root is only a path inside it and is not created here.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_root = m_dir->path() + QStringLiteral("/Orvik_windows");
    }

    // The listing reads the last committed state while the station holds the file
    // and another connection is in the middle of a write.
    void listsWhileAnotherConnectionWrites()
    {
        StationDatabase db(m_root);
        QVERIFY(db.open());
        Examination e;
        e.patient = {QStringLiteral("SMITH^JOHN"),
                     QStringLiteral("P-1"),
                     QStringLiteral("M"),
                     {},
                     QStringLiteral("045Y")};
        // A fixed local time with no zone, which the listing writes back as
        // "2026-12-13T09:00:00.000".
        e.start = QDateTime(QDate(2026, 12, 13), QTime(9, 0));
        e.studyInstanceUid = QStringLiteral("1.2.840.99.1");
        const qint64 exam = db.startExamination(e);
        const QByteArray photo = content(1);
        const qint64 capture =
            db.addCapture({writeFile(m_root, QStringLiteral("Image/20261213/090100.bmp"), photo),
                           CaptureKind::Photo, e.start.addSecs(60), QStringLiteral("Scope A")});
        QVERIFY(exam > 0 && capture > 0);
        // Hashes are filled in over time, so QTRY_COMPARE keeps polling with the event loop
        // running until none are pending; the sha256 checked below depends on this.
        QTRY_COMPARE(db.pendingHashes(), 0);
        // A file on disk with no capture row: the scan picks it up as one added capture that
        // belongs to no examination.
        writeFile(m_root, QStringLiteral("Image/20261213/090500.bmp"), content(2));
        QCOMPARE(db.scan().added, 1);

        // A second writer that does not go through StationDatabase; the busy timeout lets it wait
        // up to 100 ms for a lock instead of failing at once.
        RawConnection other(StationDatabase::databasePath(m_root),
                            QStringLiteral("QSQLITE_BUSY_TIMEOUT=100"));
        // BEGIN IMMEDIATE takes the write lock and the transaction stays open, so the new patient
        // and the deleted flags exist only for this connection until COMMIT; an empty string from
        // exec means every statement ran.
        QCOMPARE(other.exec(
                     {QStringLiteral("BEGIN IMMEDIATE"),
                      QStringLiteral(
                          "INSERT INTO patients (patient_id, name) VALUES ('P-2', 'UNCOMMITTED')"),
                      QStringLiteral("UPDATE captures SET deleted = 1")}),
                 QString());

        QString error;
        const QJsonObject json = QJsonDocument::fromJson(examinationsJson(m_root, &error)).object();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(json.value(QStringLiteral("storageRoot")).toString(), QDir(m_root).absolutePath());
        const QJsonArray exams = json.value(QStringLiteral("examinations")).toArray();
        // Still one examination, because the uncommitted patient row and capture flags are
        // invisible to the listing.
        QCOMPARE(exams.size(), 1);
        const QJsonObject first = exams.first().toObject();
        QCOMPARE(first.value(QStringLiteral("name")).toString(), QStringLiteral("SMITH^JOHN"));
        QCOMPARE(first.value(QStringLiteral("patientId")).toString(), QStringLiteral("P-1"));
        QCOMPARE(first.value(QStringLiteral("studyUid")).toString(), e.studyInstanceUid);
        QCOMPARE(first.value(QStringLiteral("start")).toString(),
                 QStringLiteral("2026-12-13T09:00:00.000"));
        // The examination has not been ended, so end is JSON null.
        QVERIFY(first.value(QStringLiteral("end")).isNull());
        QCOMPARE(first.value(QStringLiteral("reported")).toBool(), false);
        const QJsonArray captures = first.value(QStringLiteral("captures")).toArray();
        QCOMPARE(captures.size(), 1);
        const QJsonObject c = captures.first().toObject();
        QCOMPARE(c.value(QStringLiteral("path")).toString(),
                 QDir(m_root).absolutePath() + QStringLiteral("/Image/20261213/090100.bmp"));
        QCOMPARE(c.value(QStringLiteral("kind")).toString(), QStringLiteral("photo"));
        QCOMPARE(c.value(QStringLiteral("time")).toString(),
                 QStringLiteral("2026-12-13T09:01:00.000"));
        QCOMPARE(c.value(QStringLiteral("sha256")).toString(), sha256(photo));
        QCOMPARE(c.value(QStringLiteral("missing")).toBool(), false);
        QCOMPARE(c.value(QStringLiteral("deleted")).toBool(), false); // not committed yet
        // The scanned file from earlier, not tied to any examination.
        QCOMPARE(json.value(QStringLiteral("unassigned")).toArray().size(), 1);

        // Readers never hold up the writer: with a reader mid-read, the station's
        // own writes go on (once the other writer has let go).
        QCOMPARE(other.exec({QStringLiteral("COMMIT")}), QString());
        // A read-only connection that opens a transaction and keeps a SELECT in progress, holding
        // a read snapshot while the station writes.
        RawConnection reader(StationDatabase::databasePath(m_root),
                             QStringLiteral("QSQLITE_OPEN_READONLY"));
        QSqlQuery reading(reader.db());
        QVERIFY(reader.exec({QStringLiteral("BEGIN")}).isEmpty());
        QVERIFY(reading.exec(QStringLiteral("SELECT id FROM captures")) && reading.next());
        // Both station writes must succeed while that reader is still mid-read.
        QVERIFY(db.endExamination(exam));
        // A capture given only a file, added after the examination ended, joins the unassigned
        // list, which makes 2 below.
        const qint64 later = db.addCapture(
            {writeFile(m_root, QStringLiteral("Image/20261213/091000.bmp"), content(3))});
        QVERIFY2(later > 0, qPrintable(db.lastError()));
        // finish releases the statement so the read transaction can be committed.
        reading.finish();
        QVERIFY(reader.exec({QStringLiteral("COMMIT")}).isEmpty());

        const QJsonObject after =
            QJsonDocument::fromJson(examinationsJson(m_root, &error)).object();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QJsonObject exam0 =
            after.value(QStringLiteral("examinations")).toArray().first().toObject();
        QVERIFY(!exam0.value(QStringLiteral("end")).isNull());
        // The UPDATE the other connection committed now shows, so the first capture reads as
        // deleted.
        QCOMPARE(exam0.value(QStringLiteral("captures"))
                     .toArray()
                     .first()
                     .toObject()
                     .value(QStringLiteral("deleted"))
                     .toBool(),
                 true);
        QCOMPARE(after.value(QStringLiteral("unassigned")).toArray().size(), 2);
    }

    // With the station gone, its WAL is checkpointed and removed; a read-only
    // connection still reads the file.
    void listsAfterTheStationClosed()
    {
        {
            // The inner scope destroys the database before any reading, as a station that has shut
            // down.
            StationDatabase db(m_root);
            QVERIFY(db.open());
            Examination e;
            e.patient.name = QStringLiteral("张^三");
            QVERIFY(db.startExamination(e) > 0);
        }
        // No -wal file is left next to the database once it is closed.
        QVERIFY(!QFileInfo::exists(StationDatabase::databasePath(m_root) + QStringLiteral("-wal")));
        QString error;
        const QJsonObject json = QJsonDocument::fromJson(examinationsJson(m_root, &error)).object();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The non-ASCII name comes back unchanged through the UTF-8 JSON.
        QCOMPARE(json.value(QStringLiteral("examinations"))
                     .toArray()
                     .first()
                     .toObject()
                     .value(QStringLiteral("name")),
                 QStringLiteral("张^三"));
    }

    void listingRefusesWhatItCannotRead()
    {
        QString error;
        // The storage root was never created, so there is no database file to read.
        QByteArray json = examinationsJson(m_root, &error);
        QVERIFY(error.contains(QLatin1String("no database")));
        QVERIFY(QJsonDocument::fromJson(json)
                    .object()
                    .value(QStringLiteral("examinations"))
                    .toArray()
                    .isEmpty());
        // Reading must not create the database as a side effect.
        QVERIFY(!QFileInfo::exists(StationDatabase::databasePath(m_root)));

        QDir().mkpath(m_root);
        // An old-format file: the reader reports its version instead of listing it.
        QCOMPARE(writeVersion1Database(StationDatabase::databasePath(m_root), {}), QString());
        json = examinationsJson(m_root, &error);
        QVERIFY2(error.contains(QLatin1String("version 1")), qPrintable(error));
        RawConnection raw(StationDatabase::databasePath(m_root));
        // user_version is still 1, so the reader left the file as it was.
        QCOMPARE(raw.value(QStringLiteral("PRAGMA user_version")).toInt(), 1);
    }

    void exportsWithManifest()
    {
        // The manifest is checked by the real sha256sum tool, which must be on the PATH.
        const QString sha256sum = QStandardPaths::findExecutable(QStringLiteral("sha256sum"));
        QVERIFY2(!sha256sum.isEmpty(), "sha256sum (coreutils) is needed");
        StationDatabase db(m_root);
        QVERIFY(db.open());
        Examination e;
        e.patient.name = QStringLiteral("SMITH^JOHN");
        // A patient id holding path separators and a space, to check how it is turned into a
        // folder name.
        e.patient.patientId = QStringLiteral("../../P 7");
        e.start = QDateTime(QDate(2026, 12, 13), QTime(9, 0));
        const qint64 exam = db.startExamination(e);
        QVERIFY(exam > 0);
        QStringList names = {QStringLiteral("Image/20261213/090100.bmp"),
                             QStringLiteral("Image/20261213/090100_1.bmp"),
                             QStringLiteral("Video/20261213/090200.avi"),
                             QStringLiteral("Image/20261213/090300.bmp"),
                             QStringLiteral("Image/20261213/090400.bmp")};
        QList<qint64> ids;
        // Each capture is one minute after the previous one, from 09:01 on; .avi names are videos,
        // the rest photos.
        for (int i = 0; i < names.size(); ++i)
            ids << db.addCapture(
                {writeFile(m_root, names[i], content(i, 1000 + i)),
                 names[i].endsWith(QLatin1String(".avi")) ? CaptureKind::Video : CaptureKind::Photo,
                 e.start.addSecs(60 * (i + 1))});
        QTRY_COMPARE(db.pendingHashes(), 0);
        // names[3] is deleted in the database and names[4] removed from disk, so neither is
        // copied; the scan marks the removed one as missing.
        QVERIFY(db.deleteCapture(ids[3]));
        QVERIFY(QFile::remove(m_root + QLatin1Char('/') + names[4]));
        QVERIFY(db.scan().missing == 1);
        // Changed after it was recorded: exported as it is now, and said so.
        writeFile(m_root, names[1], "changed");
        const QString report =
            writeFile(m_root, QStringLiteral("report/报告_20261213_091000.pdf"), "%PDF-1.4 test");
        QVERIFY(db.addReport(exam, report));
        QVERIFY(db.endExamination(exam));

        QTemporaryDir stick;
        const ExportResult result = exportExamination(m_root, exam, stick.path());
        QVERIFY2(result.ok, qPrintable(result.error));
        QCOMPARE(QFileInfo(result.folder).absolutePath(), QDir(stick.path()).absolutePath());
        // The start date and time, an underscore, then the patient id with each dot, slash and
        // space replaced: "../../P 7" becomes "______P_7", so the folder stays directly under the
        // target checked above.
        QCOMPARE(QFileInfo(result.folder).fileName(), QStringLiteral("20261213_090000_______P_7"));
        // Copied files keep their relative paths; the report is included, the deleted and missing
        // captures are not.
        QCOMPARE(result.files, (QStringList{names[0], names[1], names[2],
                                            QStringLiteral("report/报告_20261213_091000.pdf")}));
        QCOMPARE(result.missing, QStringList{names[4]});
        // names[1] is still copied, in its current form, and is also listed as changed.
        QCOMPARE(result.changed, QStringList{names[1]});

        QProcess check;
        check.setWorkingDirectory(result.folder);
        // sha256sum -c reads SHA256SUMS in the export folder and checks each file it lists.
        check.start(sha256sum, {QStringLiteral("-c"), QStringLiteral("SHA256SUMS")});
        QVERIFY(check.waitForFinished(30000));
        const QString out = QString::fromUtf8(check.readAllStandardOutput());
        QVERIFY2(check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0,
                 qPrintable(out + QString::fromUtf8(check.readAllStandardError())));
        // One OK line for each copied file: the three captures and the report.
        QCOMPARE(out.count(QStringLiteral(": OK")), 4);

        // A tampered copy fails the check; a second export does not touch the first.
        writeFile(result.folder, names[0], "tampered");
        check.start(sha256sum, {QStringLiteral("-c"), QStringLiteral("SHA256SUMS")});
        QVERIFY(check.waitForFinished(30000));
        QCOMPARE(check.exitCode(), 1);
        const ExportResult second = exportExamination(m_root, exam, stick.path());
        QVERIFY(second.ok);
        // The existing folder is kept and the new export goes to a folder with the suffix _1.
        QCOMPARE(second.folder, result.folder + QStringLiteral("_1"));

        // An examination id that was never created makes the export fail.
        QVERIFY(!exportExamination(m_root, exam + 1, stick.path()).ok);
    }

    void stoppedExportSaysSo()
    {
        StationDatabase db(m_root);
        QVERIFY(db.open());
        // An examination with no patient details is still accepted.
        const qint64 exam = db.startExamination(Examination()); // nothing known of the patient
        QVERIFY2(exam > 0, qPrintable(db.lastError()));
        QVERIFY(db.addCapture({writeFile(m_root, QStringLiteral("Video/20261213/100000.avi"),
                                         content(1, 1 << 20))}) > 0);
        QTemporaryDir stick;
        // The stop flag is already set when the export begins, so it stops before copying
        // anything.
        const QAtomicInt stop(1);
        const ExportResult result = exportExamination(m_root, exam, stick.path(), &stop);
        QVERIFY(!result.ok);
        QCOMPARE(result.error, QStringLiteral("stopped"));
        // The target folder is created but left with no manifest and no copied file, and the error
        // text is exactly "stopped".
        QVERIFY(QFileInfo(result.folder).isDir());
        QVERIFY(!QFileInfo::exists(result.folder + QStringLiteral("/SHA256SUMS")));
        QVERIFY(!QFileInfo::exists(result.folder + QStringLiteral("/Video/20261213/100000.avi")));
    }

private:
    // Held through a pointer so that init can replace it; the old folder goes away when the
    // previous QTemporaryDir is destroyed.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_root;
};

// Returns a new test object owned by the caller.
std::unique_ptr<QObject> makeReaderTest()
{
    return std::make_unique<ReaderTest>();
}

#include "tst_reader.moc"
