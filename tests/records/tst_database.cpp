/*
 * Exercises StationDatabase against a fresh storage root per test, driving examinations, captures,
 * reports, trash, search and scan. Results are checked through the class's own accessors and also
 * through a RawConnection opened on the same file, so what reached disk is seen independently.
 * Capture sums are computed later on the event loop, so tests wait with QTRY for pendingHashes to
 * reach zero before reading them. The crash test starts this same executable with --crash-writer,
 * kills it while it writes, reopens the root and expects scan to leave a row for every file. The
 * factory at the end hands a test object to its caller.
 */
#include "RecordsTestSupport.h"

#include "FileUtils.h"
#include "RecordsReader.h"
#include "StationDatabase.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

// Lets ExaminationQuery be a QTest data column in search_data and be read back with QFETCH in
// search.
Q_DECLARE_METATYPE(records::ExaminationQuery)

using namespace records;
using namespace recordstest;

namespace {

// A fully filled examination that leaves start unset. Tests use it to open one examination and to
// show that a second start is refused while one is open.
Examination smithExamination()
{
    Examination e;
    e.patient.name = QStringLiteral("SMITH^JOHN");
    e.patient.patientId = QStringLiteral("P-100");
    e.patient.sex = QStringLiteral("M");
    e.patient.birthDate = QDate(1971, 3, 4);
    e.accessionNumber = QStringLiteral("ACC7");
    e.worklist = QJsonObject{
        {QStringLiteral("RequestedProcedureDescription"), QStringLiteral("Gastroscopy")}};
    return e;
}

// Keeps the order the database returned, so a single QCOMPARE checks both which captures are
// listed and in what order.
QStringList paths(const QList<Capture> &captures)
{
    QStringList list;
    for (const Capture &c : captures)
        list << c.path;
    return list;
}

} // namespace

// QTest calls init before every slot, so each test begins with an empty temporary root and no
// database file.
class DatabaseTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Replacing the unique_ptr destroys the previous QTemporaryDir, which removes its folder,
        // so nothing carries over between tests.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // The root is a subfolder that does not exist yet. examinationLife never creates it, so
        // open() must create what it needs; other tests mkpath it first.
        m_root = m_dir->path() + QStringLiteral("/Orvik_windows");
    }

    // Builds a version-1 file by hand with two open examinations and one capture, then checks what
    // opening it migrates: the newer examination stays open, the older is closed, the capture
    // keeps its sum, and the file ends at user_version 4 in WAL mode.
    void migratesVersion1File()
    {
        // The root must exist so the raw version-1 file can be written at databasePath before any
        // StationDatabase touches it.
        QDir().mkpath(m_root);
        const QString path = StationDatabase::databasePath(m_root);
        // Two open examinations were possible in version 1; the newer one stays open.
        const QString built = writeVersion1Database(
            path,
            {QStringLiteral("INSERT INTO patients VALUES (1, 'P-1', 'WANG^LI', 'F', '1980-01-02')"),
             QStringLiteral("INSERT INTO examinations VALUES (1, 1, '2026-12-01T09:00:00.000',"
                            " NULL, '1.2.3.1', NULL)"),
             QStringLiteral("INSERT INTO examinations VALUES (2, 1, '2026-12-02T10:00:00.000',"
                            " NULL, '1.2.3.2', 'A2')"),
             QStringLiteral("INSERT INTO captures VALUES (1, 'Image/20261201/090500.bmp', 'photo',"
                            " '2026-12-01T09:05:00.000', 10, 'abc', 1)")});
        // writeVersion1Database reports failure as a message and success as an empty string.
        QVERIFY2(built.isEmpty(), qPrintable(built));

        {
            StationDatabase db(m_root);
            QVERIFY2(db.open(), qPrintable(db.lastError()));

            const std::optional<Examination> open = db.openExamination();
            QVERIFY(open);
            QCOMPARE(open->id, 2);
            QCOMPARE(open->accessionNumber, QStringLiteral("A2"));
            const std::optional<Examination> first = db.examination(1);
            QVERIFY(first);
            // The older of the two open examinations is closed with an end equal to its own start,
            // 2026-12-01T09:00.
            QCOMPARE(first->end, first->start);
            QCOMPARE(first->patient.name, QStringLiteral("WANG^LI"));
            QCOMPARE(first->patient.birthDate, QDate(1980, 1, 2));

            const QList<Capture> old = db.captures(1);
            QCOMPARE(old.size(), 1);
            QCOMPARE(old.first().sha256, QStringLiteral("abc"));
            QVERIFY(!old.first().missing);
            // The columns the migration added take values, and its one-open rule holds.
            QVERIFY(!db.startExamination(smithExamination()));
            // Ending examination 2 lets a new one start. These two changes are the only audit rows
            // expected below.
            QVERIFY(db.endExamination(2));
            QVERIFY(db.startExamination(smithExamination()) > 0);
        }
        RawConnection raw(path);
        // After migration the file carries schema version 4, the same version
        // refusesFileItCannotUse rejects when it is set to 99.
        QCOMPARE(raw.value(QStringLiteral("PRAGMA user_version")).toInt(), 4);
        // The accounts table is there, empty until the first login makes its administrator.
        QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM accounts")), QVariant(0));
        // The trail added by the migration holds the two changes made since.
        QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM audit")).toInt(), 2);
        // The trail's own check must accept the rows written after migration.
        QVERIFY(verifyAudit(m_root).ok);
        // Journal mode is stored in the file, so a fresh raw connection still sees wal after the
        // station has closed.
        QCOMPARE(raw.value(QStringLiteral("PRAGMA journal_mode")).toString(),
                 QStringLiteral("wal"));
        QCOMPARE(raw.value(QStringLiteral("PRAGMA integrity_check")).toString(),
                 QStringLiteral("ok"));
    }

    // Two files open() must reject. One is a real SQLite file whose user_version 99 is newer than
    // the code supports. The other is 8192 bytes of 'x', which is not SQLite at all. Empty bytes
    // selects the first way of building the file.
    void refusesFileItCannotUse_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("setup");
        QTest::newRow("newer schema") << QByteArray() << QStringLiteral("PRAGMA user_version = 99");
        QTest::newRow("not a database") << QByteArray(8192, 'x') << QString();
    }

    void refusesFileItCannotUse()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, setup);
        QDir().mkpath(m_root);
        const QString path = StationDatabase::databasePath(m_root);
        if (!bytes.isEmpty()) {
            // writeFile returns the written path, and an empty string on failure.
            QVERIFY(!writeFile(m_root, StationDatabase::fileName(), bytes).isEmpty());
        } else {
            RawConnection raw(path);
            // The table gives the file content before user_version is set. exec returns an empty
            // string when every statement succeeded.
            QCOMPARE(raw.exec({QStringLiteral("CREATE TABLE later (x)"), setup}), QString());
        }
        // A byte snapshot taken before open, so the comparison at the end proves refusal left the
        // file untouched, with no migration and no journal change.
        QFile before(path);
        QVERIFY(before.open(QIODevice::ReadOnly));
        const QByteArray original = before.readAll();
        before.close();

        StationDatabase db(m_root);
        QVERIFY(!db.open());
        QVERIFY(!db.lastError().isEmpty());
        // After a refused open, addCapture returns 0 instead of writing.
        QVERIFY(!db.addCapture({}));
        QFile after(path);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), original);
    }

    // Walks one examination from start to end, with captures, background sums, reports, unassigned
    // captures, assignment and deletion to the trash.
    void examinationLife()
    {
        StationDatabase db(m_root);
        QVERIFY2(db.open(), qPrintable(db.lastError()));
        QVERIFY(QFileInfo::exists(StationDatabase::databasePath(m_root)));

        const QDateTime start(QDate(2026, 12, 13), QTime(9, 0));
        Examination wanted = smithExamination();
        wanted.start = start;
        const qint64 exam = db.startExamination(wanted);
        QVERIFY2(exam > 0, qPrintable(db.lastError()));
        QVERIFY(!db.startExamination(smithExamination()));

        const std::optional<Examination> open = db.openExamination();
        QVERIFY(open);
        QCOMPARE(open->patient.name, QStringLiteral("SMITH^JOHN"));
        QCOMPARE(open->patient.sex, QStringLiteral("M"));
        QCOMPARE(open->worklist, wanted.worklist);
        QCOMPARE(open->start, start);
        // 2.25 is the DICOM root for UUID-derived UIDs, and DICOM UIDs are at most 64 characters.
        QVERIFY(open->studyInstanceUid.startsWith(QLatin1String("2.25.")));
        QVERIFY(open->studyInstanceUid.size() <= 64);

        // The spy is created before any capture is added, so both captureHashed emissions are
        // counted.
        QSignalSpy hashed(&db, &StationDatabase::captureHashed);
        const QByteArray photo = content(1), video = content(2, 3 << 20);
        const QString photoPath =
            writeFile(m_root, QStringLiteral("Image/20261213/090100.bmp"), photo);
        const QString videoPath =
            writeFile(m_root, QStringLiteral("Video/20261213/090200.avi"), video);
        // The path is absolute, but the rows store it relative to the root, as the comparison of
        // paths below shows.
        NewCapture p{photoPath, CaptureKind::Photo, start.addSecs(60), QStringLiteral("Scope A")};
        const qint64 photoId = db.addCapture(p);
        NewCapture v{videoPath, CaptureKind::Video, start.addSecs(120), QStringLiteral("Scope A"),
                     4500};
        const qint64 videoId = db.addCapture(v);
        QVERIFY(photoId > 0 && videoId > 0);
        // Re-adding a file that is already indexed returns the existing id and adds no second row.
        QCOMPARE(db.addCapture(p), photoId); // once indexed, the same row

        // Listed newest first: the video taken at start+120 s comes before the photo at start+60
        // s.
        QList<Capture> list = db.captures(exam);
        QCOMPARE(paths(list), (QStringList{QStringLiteral("Video/20261213/090200.avi"),
                                           QStringLiteral("Image/20261213/090100.bmp")}));
        QCOMPARE(list.first().videoLengthMs, 4500);
        QCOMPARE(list.first().size, video.size());
        QCOMPARE(list.first().camera, QStringLiteral("Scope A"));

        // QTRY keeps the event loop running while it polls, which lets the queued sums finish.
        // Only then do the two signals and the stored sha256 values exist.
        QTRY_COMPARE(db.pendingHashes(), 0);
        QCOMPARE(hashed.size(), 2);
        QCOMPARE(db.capture(photoId)->sha256, sha256(photo));
        QCOMPARE(db.capture(videoId)->sha256, sha256(video));

        // Three reports with one path repeated. The examination ends up with two paths, stored
        // relative to the root and in first-added order, and is marked reported.
        QVERIFY(db.addReport(exam, m_root + QStringLiteral("/report/r.pdf")));
        QVERIFY(db.addReport(exam, m_root + QStringLiteral("/report/r.docx")));
        QVERIFY(db.addReport(exam, m_root + QStringLiteral("/report/r.pdf")));
        QVERIFY(db.endExamination(exam, start.addSecs(600)));
        // An examination that has already ended cannot be ended again.
        QVERIFY(!db.endExamination(exam));
        QVERIFY(!db.openExamination());
        const std::optional<Examination> ended = db.examination(exam);
        QVERIFY(ended->reported);
        QCOMPARE(ended->reportPaths,
                 (QStringList{QStringLiteral("report/r.pdf"), QStringLiteral("report/r.docx")}));
        QCOMPARE(ended->end, start.addSecs(600));

        // None open: the day's unassigned list, until assigned.
        const QString later =
            writeFile(m_root, QStringLiteral("Image/20261213/093000.bmp"), content(3));
        // With no examination open, the capture gets examinationId 0. It appears on the unassigned
        // list for its capture day, 2026-12-13 09:30, and on no other day.
        const qint64 loose = db.addCapture({later, CaptureKind::Photo, start.addSecs(1800)});
        QVERIFY(loose > 0);
        QCOMPARE(db.capture(loose)->examinationId, 0);
        QCOMPARE(db.unassignedCaptures(QDate(2026, 12, 13)).size(), 1);
        QVERIFY(db.unassignedCaptures(QDate(2026, 12, 14)).isEmpty());
        QVERIFY(db.assignCapture(loose, exam));
        QVERIFY(db.unassignedCaptures(QDate(2026, 12, 13)).isEmpty());
        // After assignment, the 09:30 capture is the newest in the examination and so comes first.
        QCOMPARE(db.captures(exam).first().id, loose);
        // Both an unknown examination id and an unknown capture id make assignment fail.
        QVERIFY(!db.assignCapture(loose, exam + 100)); // no such examination
        QVERIFY(!db.assignCapture(loose + 100, exam));

        // Deleted: into the trash, the row stays.
        QVERIFY(db.deleteCapture(photoId));
        QVERIFY(!QFileInfo::exists(photoPath));
        QCOMPARE(QFile(m_root + QStringLiteral("/trash/Image/20261213/090100.bmp")).size(),
                 photo.size());
        const std::optional<Capture> gone = db.capture(photoId);
        QVERIFY(gone->deleted);
        QCOMPARE(gone->path, QStringLiteral("trash/Image/20261213/090100.bmp"));
        QCOMPARE(gone->originalPath, QStringLiteral("Image/20261213/090100.bmp"));
        QCOMPARE(gone->sha256, sha256(photo));
        QVERIFY(!paths(db.captures(exam)).contains(gone->path));
        // includeDeleted brings the trashed photo back into the list: video, assigned capture and
        // deleted photo make 3.
        QCOMPARE(db.captures(exam, true).size(), 3);

        // The same name deleted again lands beside the first, not over it.
        writeFile(m_root, QStringLiteral("Image/20261213/090100.bmp"), content(4));
        const qint64 again = db.addCapture({photoPath, CaptureKind::Photo, start});
        QVERIFY(again > 0 && again != photoId);
        QVERIFY(db.deleteCapture(again));
        // A name clash in the trash gets _1 before the extension. The first trashed file keeps its
        // original size, so it was not overwritten.
        QCOMPARE(db.capture(again)->path, QStringLiteral("trash/Image/20261213/090100_1.bmp"));
        QCOMPARE(QFile(m_root + QStringLiteral("/trash/Image/20261213/090100.bmp")).size(),
                 photo.size());
    }

    // Three paths addCapture must refuse: a missing file, a relative path that climbs out of the
    // root, and a directory.
    void addCaptureRefusesWhatIsNotACapture_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("no such file") << QStringLiteral("Image/20261213/000000.bmp");
        QTest::newRow("outside the root") << QStringLiteral("../outside.bmp");
        QTest::newRow("a folder") << QStringLiteral("Image");
    }

    void addCaptureRefusesWhatIsNotACapture()
    {
        QFETCH(QString, path);
        StationDatabase db(m_root);
        QVERIFY(db.open());
        // outside.bmp really exists beside the root, so "../outside.bmp" is refused because of
        // where it is, not because it is absent.
        writeFile(m_dir->path(), QStringLiteral("outside.bmp"), content(5));
        // The Image folder is created so the "a folder" row names an existing directory rather
        // than a missing path.
        QDir().mkpath(m_root + QStringLiteral("/Image"));
        // The refusal shows as a 0 id plus a lastError message, and the raw count proves no row
        // was written.
        QCOMPARE(db.addCapture({path}), 0);
        QVERIFY(!db.lastError().isEmpty());
        RawConnection raw(StationDatabase::databasePath(m_root));
        QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM captures")).toInt(), 0);
    }

    // Each query names a name part, a patient id and from/to days, where a null QDate means no
    // bound. Expected patient ids are listed newest examination first.
    void search_data()
    {
        QTest::addColumn<ExaminationQuery>("query");
        QTest::addColumn<QStringList>("ids");
        auto q = [](QString name, QString id, QDate from, QDate to) {
            return ExaminationQuery{name, id, from, to};
        };
        const QDate none;
        QTest::newRow("all") << q({}, {}, none, none) << QStringList{"P3", "P2", "P1"};
        // Name matching finds a substring regardless of case: "smith" matches SMITH^JOHN and
        // SMITH^JANE.
        QTest::newRow("name part, any case")
            << q("smith", {}, none, none) << QStringList{"P2", "P1"};
        // The caret is matched literally, so "SMITH^JA" narrows the matches to SMITH^JANE.
        QTest::newRow("name with its caret") << q("SMITH^JA", {}, none, none) << QStringList{"P2"};
        // % and _ are not wildcards. "100%" only matches the name that contains those characters,
        // and "_" matches nothing because no name has an underscore.
        QTest::newRow("percent is a letter") << q("100%", {}, none, none) << QStringList{"P3"};
        QTest::newRow("underscore is a letter") << q("_", {}, none, none) << QStringList{};
        // The quote is matched as text. The third name also carries SQL text, and search keeps
        // working afterwards, so the patients table is still there.
        QTest::newRow("quote is a letter") << q("O'BRIEN", {}, none, none) << QStringList{"P3"};
        QTest::newRow("patient ID exactly") << q({}, "P1", none, none) << QStringList{"P1"};
        // The patient id must equal the query exactly, so "P%" finds nothing.
        QTest::newRow("patient ID is not a pattern") << q({}, "P%", none, none) << QStringList{};
        // Day bounds are whole and inclusive: P1 at 23:59:59 on 12-01 falls outside 12-02, and P2
        // at 00:00 on 12-02 falls inside.
        QTest::newRow("one day") << q({}, {}, QDate(2026, 12, 2), QDate(2026, 12, 2))
                                 << QStringList{"P2"};
        QTest::newRow("from a day on")
            << q({}, {}, QDate(2026, 12, 2), none) << QStringList{"P3", "P2"};
        QTest::newRow("up to a day") << q({}, {}, none, QDate(2026, 12, 1)) << QStringList{"P1"};
        // The name and the range combine. SMITH matches P1 and P2, and the range from 12-02 leaves
        // only P2.
        QTest::newRow("name and range")
            << q("SMITH", {}, QDate(2026, 12, 2), QDate(2026, 12, 31)) << QStringList{"P2"};
    }

    void search()
    {
        QFETCH(ExaminationQuery, query);
        QFETCH(QStringList, ids);
        StationDatabase db(m_root);
        QVERIFY(db.open());
        // Starts placed at the very edges of days, to test the day bounds above.
        const struct
        {
            const char *name, *id;
            QDateTime start;
        } rows[] = {
            {"SMITH^JOHN", "P1", QDateTime(QDate(2026, 12, 1), QTime(23, 59, 59))},
            {"SMITH^JANE", "P2", QDateTime(QDate(2026, 12, 2), QTime(0, 0))},
            {"O'BRIEN^100%'; DROP TABLE patients; --", "P3",
             QDateTime(QDate(2026, 12, 3), QTime(8, 0))},
        };
        // Each examination is ended right after it starts, because the one-open rule would refuse
        // the next start.
        for (const auto &row : rows) {
            Examination e;
            e.patient.name = QString::fromUtf8(row.name);
            e.patient.patientId = QString::fromUtf8(row.id);
            e.start = row.start;
            const qint64 id = db.startExamination(e);
            QVERIFY2(id > 0, qPrintable(db.lastError()));
            QVERIFY(db.endExamination(id, row.start.addSecs(60)));
        }
        QStringList found;
        for (const Examination &e : db.findExaminations(query))
            found << e.patient.patientId;
        QCOMPARE(found, ids);
    }

    // Sets up disk and rows the way a crash leaves them, then checks what scan adds, marks
    // missing, marks returned and queues for hashing, and that a second scan with nothing changed
    // does nothing.
    void scanReconcilesFilesAndRows()
    {
        StationDatabase db(m_root);
        QVERIFY(db.open());
        const QString kept =
            writeFile(m_root, QStringLiteral("Image/20261213/080000.bmp"), content(1));
        const QString lost =
            writeFile(m_root, QStringLiteral("Video/20261213/080100.avi"), content(2));
        const QString trashed =
            writeFile(m_root, QStringLiteral("Image/20261213/080200.bmp"), content(3));
        const QDateTime t(QDate(2026, 12, 13), QTime(8, 0));
        const qint64 keptId = db.addCapture({kept, CaptureKind::Photo, t});
        const qint64 lostId = db.addCapture({lost, CaptureKind::Video, t.addSecs(60)});
        const qint64 trashedId = db.addCapture({trashed, CaptureKind::Photo, t.addSecs(120)});
        // Sums are finished before the disturbance, so hashQueued below counts only the newly
        // found files.
        QTRY_COMPARE(db.pendingHashes(), 0);

        // As a crash leaves things: a photo written whose row never was, a video
        // removed behind the station's back, a deletion that moved the file but not
        // the row, and files that are no captures.
        const QByteArray orphan = content(4);
        // A station-style name in a dated folder. Scan takes its time from the folder date and the
        // name, 2026-12-13 08:03:00, as checked below.
        writeFile(m_root, QStringLiteral("Image/20261213/080300_1.bmp"), orphan);
        writeFile(m_root, QStringLiteral("Video/copied/clip.avi"), content(5));
        // notes.txt and Image/loose.bmp get no rows: added is 2 and the row count is 3 + 2 = 5.
        writeFile(m_root, QStringLiteral("Image/20261213/notes.txt"), "x");
        writeFile(m_root, QStringLiteral("Image/loose.bmp"), content(6));
        QVERIFY(QFile::remove(lost));
        QDir().mkpath(m_root + QStringLiteral("/trash/Image/20261213"));
        // The file is moved to the trash while its row still names the old path. Scan then marks
        // that row deleted with the trash path, rather than counting the file as missing.
        QVERIFY(
            QFile::rename(trashed, m_root + QStringLiteral("/trash/Image/20261213/080200.bmp")));

        ScanResult scan = db.scan();
        QVERIFY2(scan.ok, qPrintable(db.lastError()));
        QCOMPARE(scan.added, 2);
        QCOMPARE(scan.missing, 1);
        QCOMPARE(scan.returned, 0);
        QCOMPARE(scan.hashQueued, 2);
        QVERIFY(db.capture(lostId)->missing);
        QVERIFY(!db.capture(keptId)->missing);
        QVERIFY(db.capture(trashedId)->deleted);
        QCOMPARE(db.capture(trashedId)->path, QStringLiteral("trash/Image/20261213/080200.bmp"));

        RawConnection raw(StationDatabase::databasePath(m_root));
        const QString byPath = QStringLiteral("SELECT id FROM captures WHERE path = ?");
        QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM captures")).toInt(), 5);
        const std::optional<Capture> found = db.capture(
            raw.value(byPath, {QStringLiteral("Image/20261213/080300_1.bmp")}).toLongLong());
        QVERIFY(found);
        QCOMPARE(found->examinationId, 0);
        QCOMPARE(found->kind, CaptureKind::Photo);
        QCOMPARE(found->time, QDateTime(QDate(2026, 12, 13), QTime(8, 3)));
        QCOMPARE(found->size, orphan.size());
        const std::optional<Capture> copied =
            db.capture(raw.value(byPath, {QStringLiteral("Video/copied/clip.avi")}).toLongLong());
        QVERIFY(copied);
        QCOMPARE(copied->kind, CaptureKind::Video);
        // Video/copied has no date in its path, so the capture time comes from the file's
        // modification time.
        QCOMPARE(copied->time,
                 QFileInfo(m_root + QStringLiteral("/Video/copied/clip.avi")).lastModified());
        QTRY_COMPARE(db.pendingHashes(), 0);
        QCOMPARE(db.capture(found->id)->sha256, sha256(orphan));

        // Nothing changed, nothing done; the file back, the mark gone.
        scan = db.scan();
        QCOMPARE(scan.added + scan.missing + scan.returned + scan.hashQueued, 0);
        // Putting the file back at its old path clears its missing flag, counted as returned.
        writeFile(m_root, QStringLiteral("Video/20261213/080100.avi"), content(2));
        scan = db.scan();
        QCOMPARE(scan.returned, 1);
        QVERIFY(!db.capture(lostId)->missing);

        // A name deleted once and taken again: the earlier capture's trash file is not
        // where the later one went.
        QVERIFY(db.deleteCapture(keptId));
        const qint64 reusedId = db.addCapture(
            {writeFile(m_root, QStringLiteral("Image/20261213/080000.bmp"), content(8)),
             CaptureKind::Photo, t});
        QVERIFY(reusedId > 0);
        QVERIFY(QFile::remove(kept));
        scan = db.scan();
        QVERIFY2(scan.ok, qPrintable(db.lastError()));
        QCOMPARE(scan.missing, 1);
        QVERIFY(db.capture(reusedId)->missing);
        QVERIFY(!db.capture(reusedId)->deleted);
        QCOMPARE(db.capture(keptId)->path, QStringLiteral("trash/Image/20261213/080000.bmp"));
    }

    // A sum not yet written when the database closed is found on the next open and requeued by
    // scan.
    void sumsLeftUndoneAreTakenUpAgain()
    {
        const QString path =
            writeFile(m_root, QStringLiteral("Video/20261213/100000.avi"), content(7, 8 << 20));
        qint64 id = 0;
        {
            StationDatabase db(m_root);
            QVERIFY(db.open());
            // The database is destroyed at the end of this block before any event loop has run, so
            // the 8 MiB file's sum is never stored.
            id = db.addCapture({path, CaptureKind::Video});
            QVERIFY(id > 0);
            // Gone before its event loop ever ran: the sum is never written.
        }
        StationDatabase db(m_root);
        QVERIFY(db.open());
        QVERIFY(db.capture(id)->sha256.isEmpty());
        // Only this one capture lacks a sum, so scan queues exactly one.
        QCOMPARE(db.scan().hashQueued, 1);
        QTRY_COMPARE(db.pendingHashes(), 0);
        QCOMPARE(db.capture(id)->sha256, sha256(content(7, 8 << 20)));
    }

    // The writer is killed with SIGKILL while it writes files and rows; after the next
    // start's scan every file has a row and every row it reported is still there.
    void killedWriterLosesNoCapture()
    {
        QProcess writer;
        writer.setProcessChannelMode(QProcess::SeparateChannels);
        writer.setStandardErrorFile(QProcess::nullDevice());
        // Starts this same executable with --crash-writer and the root. Its stderr is discarded
        // and its stdout carries one committed id per line.
        writer.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--crash-writer"), m_root});
        QVERIFY(writer.waitForStarted());
        QByteArray reported;
        // Reads until at least 40 ids are reported, or until the writer stops early.
        while (reported.count('\n') < 40 && writer.state() == QProcess::Running) {
            writer.waitForReadyRead(10000);
            reported += writer.readAllStandardOutput();
        }
        // Still running means the writer did not fail, since runCrashWriter returns 2 or 3 when it
        // does.
        QCOMPARE(writer.state(), QProcess::Running);
        // On Unix, QProcess::kill sends SIGKILL, so the writer gets no chance to clean up.
        writer.kill();
        QVERIFY(writer.waitForFinished(10000));
        reported += writer.readAllStandardOutput();

        StationDatabase db(m_root);
        QVERIFY2(db.open(), qPrintable(db.lastError()));
        QVERIFY(db.scan().ok);
        for (const QByteArray &line : reported.split('\n')) {
            if (line.isEmpty() || !reported.endsWith('\n'))
                continue;
            // Each id was printed only after addCapture returned, so its row must survive the
            // kill.
            QVERIFY2(db.capture(line.toLongLong()), line.constData());
        }
        RawConnection raw(StationDatabase::databasePath(m_root));
        QCOMPARE(raw.value(QStringLiteral("PRAGMA integrity_check")).toString(),
                 QStringLiteral("ok"));
        // Every file in each Image/<day>/ folder must have exactly one row with its relative path,
        // including files written just before the kill whose rows only scan could add.
        int onDisk = 0;
        for (const QString &day :
             QDir(m_root + QStringLiteral("/Image")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const QString &name :
                 QDir(m_root + QStringLiteral("/Image/") + day).entryList(QDir::Files)) {
                ++onDisk;
                QVERIFY2(raw.value(QStringLiteral("SELECT count(*) FROM captures WHERE path = ?"),
                                   {QStringLiteral("Image/") + day + QLatin1Char('/') + name})
                                 .toInt() == 1,
                         qPrintable(name));
            }
        // 40 reported ids mean at least 40 files were written before their rows.
        QVERIFY(onDisk >= 40);
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_root;
};

// The writer the crash test kills: files first, rows after, as the station does,
// with an examination open and the ids printed once committed.
int runCrashWriter(const QString &storageRoot)
{
    StationDatabase db(storageRoot);
    // Nonzero exits (2 when open fails, 3 when addCapture fails) end the child, which the parent
    // sees as no longer running.
    if (!db.open())
        return 2;
    Examination e;
    e.patient.name = QStringLiteral("CRASH^TEST");
    // An open examination is there, so the writer's captures are added the way the station adds
    // them while an examination is open.
    db.startExamination(e);
    // The loop never ends on its own; only the kill or a failure stops it.
    for (int n = 0;; ++n) {
        const QString path = FileUtils::generatePhotoPath(storageRoot + QStringLiteral("/Image"));
        // Writes the file before calling addCapture, so a kill between the two leaves a file
        // without a row.
        writeFile(storageRoot, QDir(storageRoot).relativeFilePath(path), content(n, 64 * 1024));
        const qint64 id = db.addCapture({path});
        if (!id)
            return 3;
        // Prints the id only after addCapture returned, and flushes at once so the parent can read
        // it before the kill.
        std::printf("%lld\n", static_cast<long long>(id));
        std::fflush(stdout);
        // Lets work queued on the event loop, such as sums, run between captures.
        QCoreApplication::processEvents();
    }
}

// Hands the caller a new test object to run.
std::unique_ptr<QObject> makeDatabaseTest()
{
    return std::make_unique<DatabaseTest>();
}

#include "tst_database.moc"
