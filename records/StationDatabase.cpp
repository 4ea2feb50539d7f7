/*
 * Keeps the station's records in one SQLite writer connection: patients, examinations, capture
 * files under a storage root, report paths, and an audit trail appended inside each changing
 * transaction. Each write opens a WriteTransaction with settleAudit(), so audit rows buffered by
 * record() are emitted as auditAppended only after their transaction commits. Capture paths are
 * stored relative to the root, and scan() reconciles the Image and Video folders with the captures
 * table. open() must succeed first; it also starts a worker thread that hashes queued files and
 * hands each sum back through a queued call to applyHash() on the owning thread. The destructor
 * stops and joins that thread.
 */
#include "StationDatabase.h"

#include "BackgroundWork.h"
#include "FileHash.h"
#include "RecordSql.h"
#include "StoragePaths.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUuid>

#include <functional>

namespace records {

using sql::WriteTransaction;

namespace {

// Longest time, in milliseconds, the destructor waits for the hashing thread to return.
constexpr int hashThreadWaitMs = 5000;

// A DICOM UID without an organisation root: 2.25 followed by a UUID as one
// decimal number.
QString newStudyUid()
{
    QByteArray bytes = QUuid::createUuid().toRfc4122();
    QString digits;
    // Long division of the 16 big-endian bytes by 10, one pass per decimal digit: each pass leaves
    // the quotient in the bytes and prepends the remainder. For bytes {0x01, 0x00} (256), pass one
    // gives quotient 25 and digit 6, pass two gives 2 and digit 5, and pass three gives 0 and
    // digit 2, so the result is "256".
    for (;;) {
        bool zero = true;
        int remainder = 0;
        for (char &c : bytes) {
            const int value = remainder * 256 + quint8(c);
            c = char(value / 10);
            remainder = value % 10;
            // The loop ends on the pass whose quotient is all zero. That pass's digit is prepended
            // first, so the leading digit is never lost.
            zero = zero && c == 0;
        }
        digits.prepend(QChar('0' + remainder));
        if (zero)
            break;
    }
    return QStringLiteral("2.25.") + digits;
}

QVariant textOrNull(const QString &text)
{
    // An empty text binds as a typed NULL. In the patient upsert, coalesce then keeps the stored
    // value instead of overwriting it with nothing.
    return text.isEmpty() ? QVariant(QVariant::String) : QVariant(text);
}

// Qt binds a null QString as NULL; an unknown patient ID or name is an empty text.
QVariant notNull(const QString &text)
{
    return text.isNull() ? QVariant(QStringLiteral("")) : QVariant(text);
}

// The time a capture file's place says it was taken (Image/yyyyMMdd/hhmmss.bmp,
// hhmmss_1.bmp), or else the file's own time.
QDateTime timeFromPlace(const QFileInfo &file)
{
    const QDate day = QDate::fromString(file.dir().dirName(), QStringLiteral("yyyyMMdd"));
    // Only the first six characters of the name are parsed, so a numbered shot such as
    // 143210_1.bmp still reads as 14:32:10. The folder must hold a valid yyyyMMdd day, or the
    // file's modification time is used.
    const QTime time = QTime::fromString(file.completeBaseName().left(6), QStringLiteral("hhmmss"));
    if (day.isValid() && time.isValid())
        return QDateTime(day, time);
    return file.lastModified();
}

// SQLite's LIKE treats % and _ as wildcards: a searched name matches them literally.
QString likePattern(const QString &text)
{
    QString escaped = text;
    // Backslashes are doubled first, or the escapes added for % and _ would be doubled too. For
    // example "a_b%" becomes "%a\_b\%%", which matches ESCAPE '\' in findExaminations.
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('%'), QLatin1String("\\%"))
        .replace(QLatin1Char('_'), QLatin1String("\\_"));
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

} // namespace

// An empty storageRoot falls back to StoragePaths::root(). The root is kept clean and absolute so
// that storedPath() and absolutePath() agree. The constructor only picks the connection name;
// open() opens it.
StationDatabase::StationDatabase(const QString &storageRoot, QObject *parent)
    : QObject(parent),
      m_root(QDir::cleanPath(
          QDir(storageRoot.isEmpty() ? StoragePaths::root() : storageRoot).absolutePath())),
      m_connection(sql::uniqueConnectionName("writer"))
{
}

StationDatabase::~StationDatabase()
{
    {
        // The stop flag is set and the wake sent under the hash mutex. hashLoop checks the flag
        // under the same mutex before each wait, so it cannot miss this wake-up.
        QMutexLocker lock(&m_hashMutex);
        m_stop.storeRelaxed(1);
        m_hashWake.wakeAll();
    }
    if (m_hashThread) {
        if (!m_hashThread->wait(hashThreadWaitMs))
            qWarning() << "[Records] hashing thread did not stop in time";
        delete m_hashThread;
    }
    // The connection exists only after a successful open().
    if (m_open)
        sql::close(m_connection);
}

QString StationDatabase::fileName()
{
    return QStringLiteral("station.db");
}

QString StationDatabase::databasePath(const QString &storageRoot)
{
    return storageRoot + QLatin1Char('/') + fileName();
}

QString StationDatabase::trashDir(const QString &storageRoot)
{
    return storageRoot + QStringLiteral("/trash");
}

QString StationDatabase::storageRoot() const
{
    return m_root;
}

QString StationDatabase::absolutePath(const QString &storedPath) const
{
    // Paths outside the root, such as reports stored elsewhere, are kept absolute and returned
    // unchanged.
    return QDir::isAbsolutePath(storedPath) ? storedPath : m_root + QLatin1Char('/') + storedPath;
}

bool StationDatabase::open()
{
    // Calling open() again is harmless, and the hashing thread is started only once.
    if (m_open)
        return true;
    // The connection belongs to the calling thread, and the sums come back to this
    // object's: they must be the same.
    if (QThread::currentThread() != thread())
        return fail(QStringLiteral("open the database in the thread that owns it"));
    if (!QDir().mkpath(m_root))
        return fail(QStringLiteral("cannot create %1").arg(m_root));
    QString error;
    // On failure the half-opened connection is closed, so a later open() can retry with the same
    // name.
    if (!sql::openWriter(m_connection, databasePath(m_root), &error)) {
        sql::close(m_connection);
        return fail(QStringLiteral("%1: %2").arg(databasePath(m_root), error));
    }
    m_open = true;
    // The thread starts only after the connection is open, because applyHash writes through it.
    m_hashThread = QThread::create([this] { hashLoop(); });
    m_hashThread->setObjectName(QStringLiteral("records-hash"));
    m_hashThread->start();
    return true;
}

bool StationDatabase::isOpen() const
{
    return m_open;
}

QString StationDatabase::lastError() const
{
    return m_error;
}

// Always returns false. Methods returning qint64 turn that into 0, which is why an id of 0 means
// failure.
bool StationDatabase::fail(const QString &message)
{
    m_error = message;
    qWarning().noquote() << "[Records]" << message;
    return false;
}

QString StationDatabase::storedPath(const QString &path) const
{
    // A relative path is resolved against the root. With a root of /data, "Image/D/x.bmp" stays
    // "Image/D/x.bmp", while "/other/y.bmp" becomes "../other/y.bmp" and yields an empty string.
    // An empty result means the path is outside the root, including a different drive, where
    // relativeFilePath returns an absolute path.
    const QString absolute = QDir::cleanPath(QDir(m_root).absoluteFilePath(path));
    const QString relative = QDir(m_root).relativeFilePath(absolute);
    if (relative.startsWith(QLatin1String("../")) || relative == QLatin1String("..") ||
        QDir::isAbsolutePath(relative))
        return QString();
    return relative;
}

// Returns the new examination's id, or 0 on failure. At most one examination may be open, and that
// check runs in the same transaction as the insert.
qint64 StationDatabase::startExamination(const Examination &examination)
{
    if (!m_open)
        return fail(QStringLiteral("database not open"));
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    WriteTransaction transaction(db, settleAudit());
    if (!transaction.begun())
        return fail(transaction.error());
    {
        // Any row without an end time blocks a new examination, so the open examination has to be
        // ended first.
        QSqlQuery open(db);
        if (!open.exec(QStringLiteral("SELECT id FROM examinations WHERE end_time IS NULL")))
            return fail(open.lastError().text());
        if (open.next())
            return fail(
                QStringLiteral("examination %1 is still open").arg(open.value(0).toLongLong()));
    }

    const Patient &patient = examination.patient;
    // Only M, F or O survive, after trimming and upper-casing (" f " becomes "F"). Anything else
    // becomes NULL and cannot overwrite a known sex.
    QString sex = patient.sex.trimmed().toUpper();
    if (sex != QLatin1String("M") && sex != QLatin1String("F") && sex != QLatin1String("O"))
        sex.clear();
    const QVariant birthDate = patient.birthDate.isValid()
                                   ? QVariant(patient.birthDate.toString(Qt::ISODate))
                                   : QVariant(QVariant::String);
    qint64 patientRow = 0;
    {
        // The same patient (ID and name as sent) is one row; what a later
        // examination knows about them fills what was unknown.
        QSqlQuery query(db);
        query.prepare(QStringLiteral(
            "INSERT INTO patients (patient_id, name, sex, birth_date) VALUES (?, ?, ?, ?)"
            " ON CONFLICT (patient_id, name) DO UPDATE SET"
            " sex = coalesce(excluded.sex, sex), birth_date = coalesce(excluded.birth_date, "
            "birth_date)"));
        // The ID and name form the conflict key. SQLite never treats two NULLs as equal in a
        // unique constraint, so binding them as empty text is what lets the same unknown patient
        // match their existing row.
        query.addBindValue(notNull(patient.patientId));
        query.addBindValue(notNull(patient.name));
        query.addBindValue(textOrNull(sex));
        query.addBindValue(birthDate);
        if (!query.exec())
            return fail(query.lastError().text());
        // When the DO UPDATE branch runs, no row is inserted and lastInsertId is unusable, so the
        // row id is read back by its key.
        query.prepare(QStringLiteral("SELECT id FROM patients WHERE patient_id = ? AND name = ?"));
        query.addBindValue(notNull(patient.patientId));
        query.addBindValue(notNull(patient.name));
        if (!query.exec() || !query.next())
            return fail(query.lastError().text());
        patientRow = query.value(0).toLongLong();
    }

    qint64 id = 0;
    {
        QSqlQuery query(db);
        query.prepare(
            QStringLiteral("INSERT INTO examinations (patient, patient_age, start_time, study_uid,"
                           " accession_number, worklist, reported, report_paths) VALUES (?, ?, ?, "
                           "?, ?, ?, 0, ?)"));
        query.addBindValue(patientRow);
        query.addBindValue(textOrNull(patient.age));
        query.addBindValue(sql::toText(examination.start.isValid() ? examination.start
                                                                   : QDateTime::currentDateTime()));
        // A study without a UID gets a fresh 2.25 UID.
        query.addBindValue(examination.studyInstanceUid.isEmpty() ? newStudyUid()
                                                                  : examination.studyInstanceUid);
        query.addBindValue(textOrNull(examination.accessionNumber));
        query.addBindValue(
            examination.worklist.isEmpty()
                ? QVariant(QVariant::String)
                : QVariant(QString::fromUtf8(
                      QJsonDocument(examination.worklist).toJson(QJsonDocument::Compact))));
        // Starts as an empty JSON array, which addReport appends to.
        query.addBindValue(QStringLiteral("[]"));
        if (!query.exec())
            return fail(query.lastError().text());
        id = query.lastInsertId().toLongLong();
    }
    // The commit is reached only after the audit row has been appended in the same transaction.
    if (!record(QStringLiteral("examination started"), QStringLiteral("examination %1").arg(id),
                QStringLiteral("patient ID %1").arg(patient.patientId)))
        return 0;
    if (!transaction.commit())
        return fail(transaction.error());
    return id;
}

// Fails for an unknown id and for one already ended, because the update also requires that
// end_time is still NULL.
bool StationDatabase::endExamination(qint64 examinationId, const QDateTime &end)
{
    if (!m_open)
        return fail(QStringLiteral("database not open"));
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    WriteTransaction transaction(db, settleAudit());
    if (!transaction.begun())
        return fail(transaction.error());
    QSqlQuery query(db);
    query.prepare(
        QStringLiteral("UPDATE examinations SET end_time = ? WHERE id = ? AND end_time IS NULL"));
    query.addBindValue(sql::toText(end.isValid() ? end : QDateTime::currentDateTime()));
    query.addBindValue(examinationId);
    if (!query.exec())
        return fail(query.lastError().text());
    if (query.numRowsAffected() != 1)
        return fail(QStringLiteral("examination %1 is not open").arg(examinationId));
    // The commit runs only if the audit row was written. A failed commit is reported through
    // fail(), which returns false.
    return record(QStringLiteral("examination ended"),
                  QStringLiteral("examination %1").arg(examinationId), QString()) &&
           (transaction.commit() || fail(transaction.error()));
}

// Takes the first match. startExamination allows only one open examination. A query error is left
// in m_error without logging and looks the same as none being open.
std::optional<Examination> StationDatabase::openExamination()
{
    if (!m_open)
        return std::nullopt;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    const QList<Examination> found =
        sql::examinations(db, QStringLiteral("e.end_time IS NULL"), {}, &m_error);
    if (found.isEmpty())
        return std::nullopt;
    return found.first();
}

// Query errors are stored in m_error, and the method returns no value, as it does for an unknown
// id.
std::optional<Examination> StationDatabase::examination(qint64 examinationId)
{
    if (!m_open)
        return std::nullopt;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    const QList<Examination> found =
        sql::examinations(db, QStringLiteral("e.id = ?"), {examinationId}, &m_error);
    if (found.isEmpty())
        return std::nullopt;
    return found.first();
}

std::optional<Examination> StationDatabase::examinationOfStudy(const QString &studyInstanceUid)
{
    if (!m_open || studyInstanceUid.isEmpty())
        return std::nullopt;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    const QList<Examination> found =
        sql::examinations(db, QStringLiteral("e.study_uid = ?"), {studyInstanceUid}, &m_error);
    if (found.isEmpty())
        return std::nullopt;
    return found.first();
}

// Each filled field adds one condition, and all conditions are joined with AND. Errors are left in
// m_error.
QList<Examination> StationDatabase::findExaminations(const ExaminationQuery &query)
{
    if (!m_open)
        return {};
    QStringList where;
    QVariantList binds;
    if (!query.name.isEmpty()) {
        where << QStringLiteral("p.name LIKE ? ESCAPE '\\'");
        binds << likePattern(query.name);
    }
    if (!query.patientId.isEmpty()) {
        where << QStringLiteral("p.patient_id = ?");
        binds << query.patientId;
    }
    // Stored times are text that starts with the day, so days compare as text.
    if (query.from.isValid()) {
        where << QStringLiteral("e.start_time >= ?");
        binds << query.from.toString(Qt::ISODate);
    }
    if (query.to.isValid()) {
        where << QStringLiteral("e.start_time < ?");
        // The end day is inclusive: the bound is the next day's date text, exclusive. A start time
        // on day D compares greater than the text "D" because of its longer tail, but less than
        // "D+1".
        binds << query.to.addDays(1).toString(Qt::ISODate);
    }
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    return sql::examinations(db, where.join(QLatin1String(" AND ")), binds, &m_error);
}

bool StationDatabase::addReport(qint64 examinationId, const QString &reportPath)
{
    if (!m_open)
        return fail(QStringLiteral("database not open"));
    // A report inside the root is stored relative to it; any other report is stored as a clean
    // absolute path.
    const QString inside = storedPath(reportPath);
    const QString stored =
        inside.isEmpty() ? QDir::cleanPath(QFileInfo(reportPath).absoluteFilePath()) : inside;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    WriteTransaction transaction(db, settleAudit());
    if (!transaction.begun())
        return fail(transaction.error());
    QJsonArray paths;
    {
        QSqlQuery query(db);
        query.prepare(QStringLiteral("SELECT report_paths FROM examinations WHERE id = ?"));
        query.addBindValue(examinationId);
        if (!query.exec())
            return fail(query.lastError().text());
        if (!query.next())
            return fail(QStringLiteral("no examination %1").arg(examinationId));
        // Text that does not parse as a JSON array yields an empty array, and the stored list is
        // then replaced by this single path.
        paths = QJsonDocument::fromJson(query.value(0).toByteArray()).array();
    }
    // A path already listed is not added twice. The examination is still marked reported and the
    // event is still audited.
    if (!paths.contains(stored))
        paths.append(stored);
    {
        QSqlQuery query(db);
        query.prepare(
            QStringLiteral("UPDATE examinations SET reported = 1, report_paths = ? WHERE id = ?"));
        query.addBindValue(QString::fromUtf8(QJsonDocument(paths).toJson(QJsonDocument::Compact)));
        query.addBindValue(examinationId);
        if (!query.exec())
            return fail(query.lastError().text());
    }
    return record(QStringLiteral("report added"),
                  QStringLiteral("examination %1").arg(examinationId), stored) &&
           (transaction.commit() || fail(transaction.error()));
}

// Runs inside the caller's transaction and returns the row id, or 0 on failure. For a path already
// in the table, the upsert only clears missing and keeps its kind, time, size, camera and
// examination.
qint64 StationDatabase::insertCapture(const QString &stored, CaptureKind kind,
                                      const QDateTime &time, qint64 size, const QString &camera,
                                      qint64 videoLengthMs, qint64 examination)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    // The open examination is looked up in the same statement, so a capture can never
    // land in an examination that ended meanwhile.
    const bool intoOpen = examination == NewCapture::OpenExamination;
    query.prepare(QStringLiteral("INSERT INTO captures (path, kind, time, size, camera,"
                                 " video_length_ms, examination) VALUES (?, ?, ?, ?, ?, ?, ") +
                  (intoOpen ? QStringLiteral("(SELECT id FROM examinations WHERE end_time IS NULL)")
                            : QStringLiteral("?")) +
                  QStringLiteral(") ON CONFLICT (path) DO UPDATE SET missing = 0"));
    query.addBindValue(stored);
    query.addBindValue(sql::kindText(kind));
    query.addBindValue(sql::toText(time));
    query.addBindValue(size);
    query.addBindValue(textOrNull(camera));
    query.addBindValue(videoLengthMs);
    if (!intoOpen)
        query.addBindValue(examination == 0 ? QVariant(QVariant::LongLong) : QVariant(examination));
    if (!query.exec())
        return fail(query.lastError().text());
    // After the conflict branch lastInsertId is not set, so the id is read back by path. The sum
    // column decides whether hashing is still needed.
    query.prepare(QStringLiteral("SELECT id, sha256 FROM captures WHERE path = ?"));
    query.addBindValue(stored);
    if (!query.exec() || !query.next())
        return fail(query.lastError().text());
    const qint64 id = query.value(0).toLongLong();
    if (query.value(1).isNull())
        queueHash(id, stored);
    return id;
}

// Returns the capture's id, or 0 when the path is outside the root, the file is missing or a write
// fails.
qint64 StationDatabase::addCapture(const NewCapture &capture)
{
    if (!m_open)
        return fail(QStringLiteral("database not open"));
    const QString stored = storedPath(capture.path);
    if (stored.isEmpty())
        return fail(QStringLiteral("%1 is outside %2").arg(capture.path, m_root));
    const QFileInfo file(absolutePath(stored));
    if (!file.isFile())
        return fail(QStringLiteral("no capture file %1").arg(file.filePath()));
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    WriteTransaction transaction(db, settleAudit());
    if (!transaction.begun())
        return fail(transaction.error());
    // Whether the path was known is read before the upsert, because afterwards a row always
    // exists.
    bool known = false;
    {
        QSqlQuery query(db);
        query.prepare(QStringLiteral("SELECT 1 FROM captures WHERE path = ?"));
        query.addBindValue(stored);
        if (!query.exec())
            return fail(query.lastError().text());
        known = query.next();
    }
    // A capture without a time gets the current time. Its size is read from the file now, and
    // applyHash later replaces it with the size actually hashed.
    const qint64 id = insertCapture(
        stored, capture.kind, capture.time.isValid() ? capture.time : QDateTime::currentDateTime(),
        file.size(), capture.camera, capture.videoLengthMs, capture.examinationId);
    if (id == 0)
        return 0;
    // A file indexed again (the same path) is no new capture.
    if (!known &&
        !record(QStringLiteral("capture added"), QStringLiteral("capture %1").arg(id), stored))
        return 0;
    if (!transaction.commit())
        return fail(transaction.error());
    return id;
}

std::optional<Capture> StationDatabase::capture(qint64 captureId)
{
    if (!m_open)
        return std::nullopt;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // Errors are left in m_error, and the method returns no value, as for an unknown id.
    const QList<Capture> found = sql::captures(db, QStringLiteral("id = ?"), {captureId}, &m_error);
    if (found.isEmpty())
        return std::nullopt;
    return found.first();
}

QList<Capture> StationDatabase::captures(qint64 examinationId, bool includeDeleted)
{
    if (!m_open)
        return {};
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // Deleted captures, which now point into the trash, are left out unless asked for.
    return sql::captures(db,
                         QStringLiteral("examination = ?") +
                             (includeDeleted ? QString() : QStringLiteral(" AND deleted = 0")),
                         {examinationId}, &m_error);
}

QList<Capture> StationDatabase::unassignedCaptures(const QDate &day, bool includeDeleted)
{
    if (!m_open)
        return {};
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // The day range compares as text, as in findExaminations: from D inclusive to D+1 exclusive.
    return sql::captures(db,
                         QStringLiteral("examination IS NULL AND time >= ? AND time < ?") +
                             (includeDeleted ? QString() : QStringLiteral(" AND deleted = 0")),
                         {day.toString(Qt::ISODate), day.addDays(1).toString(Qt::ISODate)},
                         &m_error);
}

bool StationDatabase::assignCapture(qint64 captureId, qint64 examinationId)
{
    if (!m_open)
        return fail(QStringLiteral("database not open"));
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    WriteTransaction transaction(db, settleAudit());
    if (!transaction.begun())
        return fail(transaction.error());
    QSqlQuery query(db);
    query.prepare(QStringLiteral("UPDATE captures SET examination = ? WHERE id = ?"));
    // An examination id of 0 unassigns the capture. Any other id is written as given.
    query.addBindValue(examinationId == 0 ? QVariant(QVariant::LongLong) : QVariant(examinationId));
    query.addBindValue(captureId);
    if (!query.exec())
        return fail(query.lastError().text());
    if (query.numRowsAffected() != 1)
        return fail(QStringLiteral("no capture %1").arg(captureId));
    return record(QStringLiteral("capture assigned"), QStringLiteral("capture %1").arg(captureId),
                  examinationId == 0 ? QStringLiteral("unassigned")
                                     : QStringLiteral("examination %1").arg(examinationId)) &&
           (transaction.commit() || fail(transaction.error()));
}

bool StationDatabase::deleteCapture(qint64 captureId)
{
    // The row is read before any transaction begins, and a capture already deleted counts as
    // success.
    const std::optional<Capture> row = capture(captureId);
    if (!row)
        return fail(QStringLiteral("no capture %1").arg(captureId));
    if (row->deleted)
        return true;

    // The file moves first: a crash before the row follows leaves the file in the
    // trash under its own path, and the next scan completes the deletion.
    const QString source = absolutePath(row->path);
    // The trash keeps the capture's relative path. If that name is taken, a number is added:
    // trash/Image/D/101010.bmp becomes 101010_1.bmp, then 101010_2.bmp.
    QString target = trashDir(m_root) + QLatin1Char('/') + row->path;
    if (QFileInfo::exists(target)) {
        const int dot = target.lastIndexOf(QLatin1Char('.'));
        const int slash = target.lastIndexOf(QLatin1Char('/'));
        // The dot must come after the last slash, so a dot in a folder name is never taken as the
        // file's suffix.
        const QString stem = dot > slash ? target.left(dot) : target;
        const QString suffix = dot > slash ? target.mid(dot) : QString();
        for (int n = 1; QFileInfo::exists(target); ++n)
            target = stem + QLatin1Char('_') + QString::number(n) + suffix;
    }
    if (QFileInfo::exists(source)) {
        if (!QDir().mkpath(QFileInfo(target).absolutePath()) || !QFile::rename(source, target))
            return fail(QStringLiteral("cannot move %1 to the trash").arg(source));
    } else {
        // A file already gone leaves path unchanged (coalesce with NULL) and sets missing to 1.
        target.clear(); // nothing to move: the row is only marked
    }

    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    WriteTransaction transaction(db, settleAudit());
    if (!transaction.begun())
        return fail(transaction.error());
    QSqlQuery query(db);
    query.prepare(QStringLiteral("UPDATE captures SET deleted = 1, original_path = path,"
                                 " path = coalesce(?, path), missing = ? WHERE id = ?"));
    query.addBindValue(target.isEmpty() ? QVariant(QVariant::String)
                                        : QVariant(storedPath(target)));
    query.addBindValue(target.isEmpty() ? 1 : 0);
    query.addBindValue(captureId);
    if (!query.exec())
        return fail(query.lastError().text());
    // The audit detail is the path the capture had before deletion.
    return record(QStringLiteral("capture deleted"), QStringLiteral("capture %1").arg(captureId),
                  row->path) &&
           (transaction.commit() || fail(transaction.error()));
}

// Reconciles the captures table with the files on disk. It adds rows for unindexed photos and
// videos, flags rows whose files vanished or returned, finishes deletions a crash interrupted, and
// queues unhashed files. All writes happen in one transaction.
ScanResult StationDatabase::scan()
{
    ScanResult result;
    if (!m_open) {
        fail(QStringLiteral("database not open"));
        return result;
    }
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);

    struct Row
    {
        qint64 id;
        bool missing;
        bool deleted;
        bool hashed;
    };
    // Holds only the rows that existed before the scan, keyed by stored path. Rows inserted below
    // are not revisited in the second loop.
    QHash<QString, Row> rows;
    {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral("SELECT id, path, missing, deleted, sha256 IS NOT NULL"
                                       " FROM captures"))) {
            fail(query.lastError().text());
            return result;
        }
        while (query.next())
            rows.insert(query.value(1).toString(),
                        {query.value(0).toLongLong(), query.value(2).toBool(),
                         query.value(3).toBool(), query.value(4).toBool()});
    }

    // One transaction: a scan of thousands of files commits once, not per file.
    WriteTransaction transaction(db, settleAudit());
    if (!transaction.begun()) {
        fail(transaction.error());
        return result;
    }
    QList<HashJob> toHash;
    // Updates one row by id and returns false after recording the error, which ends the scan
    // without committing.
    auto setFlags = [&](qint64 id, const QString &assignments, const QVariantList &binds) {
        QSqlQuery query(db);
        query.prepare(QStringLiteral("UPDATE captures SET ") + assignments +
                      QStringLiteral(" WHERE id = ?"));
        for (const QVariant &value : binds)
            query.addBindValue(value);
        query.addBindValue(id);
        return query.exec() || fail(query.lastError().text());
    };

    const struct
    {
        const char *folder;
        const char *pattern;
        CaptureKind kind;
    } places[] = {{"Image", "*.bmp", CaptureKind::Photo}, {"Video", "*.avi", CaptureKind::Video}};
    QSet<QString> seen;
    for (const auto &place : places) {
        const QString base = m_root + QLatin1Char('/') + QLatin1String(place.folder);
        const QStringList days =
            QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &day : days) {
            const QFileInfoList files =
                QDir(base + QLatin1Char('/') + day)
                    .entryInfoList({QLatin1String(place.pattern)}, QDir::Files, QDir::Name);
            for (const QFileInfo &file : files) {
                // Files are found under the root, so their stored path is never empty.
                const QString stored = storedPath(file.filePath());
                seen.insert(stored);
                const auto row = rows.constFind(stored);
                if (row == rows.constEnd()) {
                    // A file without a row: written just before a crash, or copied in.
                    QSqlQuery query(db);
                    // A found file gets no camera or examination; its time comes from
                    // timeFromPlace.
                    query.prepare(QStringLiteral("INSERT INTO captures (path, kind, time, size)"
                                                 " VALUES (?, ?, ?, ?)"));
                    query.addBindValue(stored);
                    query.addBindValue(sql::kindText(place.kind));
                    query.addBindValue(sql::toText(timeFromPlace(file)));
                    query.addBindValue(file.size());
                    if (!query.exec()) {
                        fail(query.lastError().text());
                        return result;
                    }
                    ++result.added;
                    toHash << HashJob{query.lastInsertId().toLongLong(), stored};
                }
            }
        }
    }

    for (auto row = rows.constBegin(); row != rows.constEnd(); ++row) {
        // A row counts as present when the scan saw its file, or when the file exists elsewhere,
        // such as a deleted capture in the trash.
        const bool there = seen.contains(row.key()) || QFileInfo(absolutePath(row.key())).isFile();
        if (there && row->missing) {
            if (!setFlags(row->id, QStringLiteral("missing = 0"), {}))
                return result;
            ++result.returned;
        }
        if (!there && !row->deleted) {
            // Moved to the trash before a crash kept the row from saying so (unless
            // that trash file is another capture's, deleted earlier).
            const QString trashed = trashDir(m_root) + QLatin1Char('/') + row.key();
            // Only the unnumbered trash name is checked, which is where deleteCapture puts a file
            // when no other is in the way.
            if (QFileInfo(trashed).isFile() && !rows.contains(storedPath(trashed))) {
                if (!setFlags(row->id,
                              QStringLiteral("deleted = 1, missing = 0, original_path = path,"
                                             " path = ?"),
                              {storedPath(trashed)}))
                    return result;
                // A deletion finished this way needs no missing flag and no hash check.
                continue;
            }
        }
        if (!there && !row->missing) {
            if (!setFlags(row->id, QStringLiteral("missing = 1"), {}))
                return result;
            ++result.missing;
        }
        if (there && !row->hashed)
            toHash << HashJob{row->id, row.key()};
    }

    if (!transaction.commit()) {
        fail(transaction.error());
        return result;
    }
    // Jobs are queued only after the commit, so the hash thread never receives the id of a row
    // that was rolled back.
    for (const HashJob &job : toHash)
        queueHash(job.captureId, job.path);
    // Counts every job offered. queueHash skips captures already pending, so fewer jobs may
    // actually be added.
    result.hashQueued = toHash.size();
    result.ok = true;
    return result;
}

int StationDatabase::pendingHashes() const
{
    // Counts captures queued and not yet applied. The set is touched only on the owning thread, so
    // it needs no lock.
    return m_hashing.size();
}

void StationDatabase::setAuditUser(const QString &name)
{
    m_auditUser = name;
}

QString StationDatabase::auditUser() const
{
    return m_auditUser;
}

// Must run inside a transaction begun with settleAudit(). The appended row is buffered until that
// transaction settles.
bool StationDatabase::record(const QString &event, const QString &object, const QString &detail)
{
    AuditRow row;
    row.user = m_auditUser;
    row.event = event;
    row.object = object;
    row.detail = detail;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QString error;
    AuditRow appended;
    if (!sql::appendAudit(db, row, &error, &appended))
        return fail(QStringLiteral("audit: ") + error);
    m_uncommittedAudit << appended;
    return true;
}

std::function<void(bool)> StationDatabase::settleAudit()
{
    // A row rolled back was never in the trail, so it is never told.
    return [this](bool committed) {
        // The buffer is emptied whether or not the transaction committed, so rows from one
        // transaction never leak into the next.
        const QList<AuditRow> rows = std::exchange(m_uncommittedAudit, {});
        if (committed)
            for (const AuditRow &row : rows)
                emit auditAppended(row);
    };
}

// Writes a single audit event in its own transaction, for events that change no other table.
bool StationDatabase::audit(const QString &event, const QString &object, const QString &detail)
{
    if (!m_open)
        return fail(QStringLiteral("database not open"));
    WriteTransaction transaction(QSqlDatabase::database(m_connection, false), settleAudit());
    if (!transaction.begun())
        return fail(transaction.error());
    return record(event, object, detail) && (transaction.commit() || fail(transaction.error()));
}

AuditCheck StationDatabase::verifyAudit()
{
    // A closed database yields a check whose only content is the error text.
    if (!m_open) {
        AuditCheck check;
        check.error = QStringLiteral("database not open");
        return check;
    }
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    return sql::verifyAudit(db);
}

void StationDatabase::queueHash(qint64 captureId, const QString &stored)
{
    // Deduplicates on the owning thread. The job carries an absolute path, so the worker never
    // reads m_root.
    if (m_hashing.contains(captureId))
        return;
    m_hashing.insert(captureId);
    QMutexLocker lock(&m_hashMutex);
    m_hashJobs.enqueue({captureId, absolutePath(stored)});
    // One waiting worker is enough, since there is only one hashing thread.
    m_hashWake.wakeOne();
}

void StationDatabase::hashLoop()
{
    // Hashing may take longer; the recording and the live view may not.
    BackgroundWork::lowerThisThread(10);
    for (;;) {
        HashJob job;
        {
            QMutexLocker lock(&m_hashMutex);
            // The stop flag is tested before dequeuing, so jobs still queued at shutdown are
            // dropped rather than hashed.
            while (m_hashJobs.isEmpty() && m_stop.loadRelaxed() == 0)
                m_hashWake.wait(&m_hashMutex);
            if (m_stop.loadRelaxed() != 0)
                return;
            job = m_hashJobs.dequeue();
        }
        qint64 size = -1;
        // m_stop is passed in, and the size out-parameter receives the number of bytes hashed.
        const QString sum = files::sha256(job.path, &m_stop, &size);
        // A sum finished while the object is being destroyed is discarded rather than queued back.
        if (m_stop.loadRelaxed() != 0)
            return;
        // Queued to this object: dropped by Qt if the owner is gone by then.
        QMetaObject::invokeMethod(
            this, [this, id = job.captureId, sum, size] { applyHash(id, sum, size); },
            Qt::QueuedConnection);
    }
}

// Runs on the owning thread through the queued call, as a single statement outside any
// WriteTransaction.
void StationDatabase::applyHash(qint64 captureId, const QString &sha256, qint64 size)
{
    m_hashing.remove(captureId);
    if (!sha256.isEmpty()) {
        // The size read is the size hashed, so the two always agree.
        QSqlQuery query(QSqlDatabase::database(m_connection, false));
        // The sha256 IS NULL condition keeps a sum already stored. Re-queuing the same capture
        // therefore never overwrites it.
        query.prepare(QStringLiteral(
            "UPDATE captures SET sha256 = ?, size = ? WHERE id = ? AND sha256 IS NULL"));
        query.addBindValue(sha256);
        query.addBindValue(size);
        query.addBindValue(captureId);
        if (!query.exec())
            fail(query.lastError().text());
    } else {
        qWarning() << "[Records] cannot read capture" << captureId << "to hash it";
    }
    // Emitted for every job that reaches this point, with an empty sum when the file could not be
    // read.
    emit captureHashed(captureId, sha256);
}

} // namespace records
