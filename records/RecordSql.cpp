/*
 * Holds the SQL shared by the database's writer and readers: the ordered migration steps, opening
 * and closing named connections, mapping examination and capture rows to values, and the
 * hash-chained audit trail. openWriter refuses a file newer than schemaVersion, turns on WAL, full
 * sync and foreign keys, then calls migrate, which applies each missing step in its own
 * transaction. openReader only accepts a file already at exactly schemaVersion. Row queries go
 * through select, which wraps the caller's WHERE text with ORDER BY. appendAudit must run inside
 * the caller's write transaction, and verifyAudit recomputes the chain that auditHash builds.
 */
#include "RecordSql.h"

#include <QAtomicInteger>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

namespace records::sql {

namespace {

// Fixed width and zero-padded from year to milliseconds, so text order matches time order; it
// carries no offset, so stored values are local wall-clock readings.
const QString timeFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz");

// One schema version and the statements that reach it from the version before; migrate runs them
// in list order inside one transaction.
struct MigrationStep
{
    int version;
    QStringList statements;
};

// Each step takes a file of the version before it to its own version. Steps are
// never edited once released: a change is a new step.
const QList<MigrationStep> &migrationSteps()
{
    // Built once, on first use; versions must ascend, because migrate walks the list in order and
    // skips only those at or below the file's version.
    static const QList<MigrationStep> steps = {
        {1,
         {QStringLiteral("CREATE TABLE patients ("
                         " id INTEGER PRIMARY KEY,"
                         " patient_id TEXT NOT NULL,"
                         " name TEXT NOT NULL,"
                         " sex TEXT,"
                         " birth_date TEXT,"
                         " UNIQUE (patient_id, name))"),
          QStringLiteral("CREATE TABLE examinations ("
                         " id INTEGER PRIMARY KEY,"
                         " patient INTEGER NOT NULL REFERENCES patients(id),"
                         " start_time TEXT NOT NULL,"
                         " end_time TEXT,"
                         " study_uid TEXT NOT NULL,"
                         " accession_number TEXT)"),
          QStringLiteral("CREATE TABLE captures ("
                         " id INTEGER PRIMARY KEY,"
                         " path TEXT NOT NULL UNIQUE,"
                         " kind TEXT NOT NULL CHECK (kind IN ('photo', 'video')),"
                         " time TEXT NOT NULL,"
                         " size INTEGER,"
                         " sha256 TEXT,"
                         " examination INTEGER REFERENCES examinations(id))")}},
        // Worklist data, reports, cameras, video lengths, the file states, and at most
        // one open examination. Version 1 allowed several open ones: all but the
        // newest are ended where they started.
        {2,
         {QStringLiteral("ALTER TABLE examinations ADD COLUMN patient_age TEXT"),
          QStringLiteral("ALTER TABLE examinations ADD COLUMN worklist TEXT"),
          QStringLiteral("ALTER TABLE examinations ADD COLUMN reported INTEGER NOT NULL DEFAULT 0"),
          QStringLiteral("ALTER TABLE examinations ADD COLUMN report_paths TEXT"),
          QStringLiteral("ALTER TABLE captures ADD COLUMN camera TEXT"),
          QStringLiteral("ALTER TABLE captures ADD COLUMN video_length_ms INTEGER"),
          QStringLiteral("ALTER TABLE captures ADD COLUMN missing INTEGER NOT NULL DEFAULT 0"),
          QStringLiteral("ALTER TABLE captures ADD COLUMN deleted INTEGER NOT NULL DEFAULT 0"),
          QStringLiteral("ALTER TABLE captures ADD COLUMN original_path TEXT"),
          QStringLiteral("UPDATE examinations SET end_time = start_time"
                         " WHERE end_time IS NULL AND id <> (SELECT max(id) FROM examinations"
                         " WHERE end_time IS NULL)"),
          QStringLiteral("CREATE UNIQUE INDEX examinations_one_open ON examinations"
                         " ((end_time IS NULL)) WHERE end_time IS NULL"),
          QStringLiteral("CREATE INDEX examinations_start ON examinations (start_time)"),
          QStringLiteral("CREATE INDEX captures_examination ON captures (examination, time)"),
          QStringLiteral("CREATE INDEX captures_time ON captures (time)")}},
        // The audit trail. AUTOINCREMENT keeps the highest id ever given in
        // sqlite_sequence, so rows cut off the end are noticed too.
        {3,
         {QStringLiteral("CREATE TABLE audit ("
                         " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                         " time TEXT NOT NULL,"
                         " user TEXT NOT NULL,"
                         " event TEXT NOT NULL,"
                         " object TEXT NOT NULL,"
                         " detail TEXT NOT NULL,"
                         " hash TEXT NOT NULL)"),
          QStringLiteral("CREATE TRIGGER audit_no_update BEFORE UPDATE ON audit"
                         " BEGIN SELECT RAISE(ABORT, 'the audit trail is append-only'); END"),
          QStringLiteral("CREATE TRIGGER audit_no_delete BEFORE DELETE ON audit"
                         " BEGIN SELECT RAISE(ABORT, 'the audit trail is append-only'); END")}},
        // Accounts. The password hash is PasswordHash's one text field (scheme,
        // iterations, salt and key); failures and wait_until are the login delay,
        // kept here so a restart does not reset it. Rows are disabled, never removed:
        // the audit trail names them.
        {4,
         {QStringLiteral("CREATE TABLE accounts ("
                         " id INTEGER PRIMARY KEY,"
                         " name TEXT NOT NULL UNIQUE,"
                         " role TEXT NOT NULL CHECK (role IN ('operator', 'administrator')),"
                         " password_hash TEXT NOT NULL,"
                         " active INTEGER NOT NULL DEFAULT 1,"
                         " created TEXT NOT NULL,"
                         " failures INTEGER NOT NULL DEFAULT 0,"
                         " wait_until TEXT)")}},
    };
    return steps;
}

// Runs one statement with no bound values; on failure the error names the statement too, so a
// failed migration statement can be identified.
bool exec(QSqlDatabase &db, const QString &statement, QString *error)
{
    QSqlQuery query(db);
    if (query.exec(statement))
        return true;
    if (error)
        *error = query.lastError().text() + QStringLiteral(" (") + statement + QLatin1Char(')');
    return false;
}

// Returns -1 on failure so callers can tell it from a real version; a new empty SQLite file reads
// 0, which makes migrate apply every step.
int userVersion(QSqlDatabase &db, QString *error)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
        if (error)
            *error = query.lastError().text();
        return -1;
    }
    return query.value(0).toInt();
}

// Registers the connection with Qt's SQLite driver without opening it; the options string carries
// flags such as read-only and the busy timeout.
QSqlDatabase addConnection(const QString &connectionName, const QString &path,
                           const QString &options)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    db.setDatabaseName(path);
    db.setConnectOptions(options);
    return db;
}

// Maps SQL NULL to a null QString, so optional columns read back empty.
QString nullable(const QVariant &value)
{
    return value.isNull() ? QString() : value.toString();
}

} // namespace

QString toText(const QDateTime &time)
{
    // Converts to local time first, so a UTC QDateTime is stored by its local reading: 08:15:02
    // UTC at an offset of one hour ahead stores 09:15:02.000.
    return time.toLocalTime().toString(timeFormat);
}

QDateTime timeFromText(const QString &text)
{
    // Empty text gives an invalid QDateTime, the value an open examination's end holds; text not
    // matching timeFormat also parses to an invalid one.
    return text.isEmpty() ? QDateTime() : QDateTime::fromString(text, timeFormat);
}

QString kindText(CaptureKind kind)
{
    // Any kind other than Video is written as photo, one of the two values the captures.kind CHECK
    // constraint accepts.
    return kind == CaptureKind::Video ? QStringLiteral("video") : QStringLiteral("photo");
}

QString uniqueConnectionName(const char *purpose)
{
    // Shared by every thread; the atomic increment keeps calls with the same thread and purpose
    // apart, while the thread id separates threads.
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("orvik_records_%1_%2_%3")
        .arg(QLatin1String(purpose))
        .arg(quintptr(QThread::currentThreadId()))
        .arg(++counter);
}

bool openWriter(const QString &connectionName, const QString &path, QString *error)
{
    // Waits out a reader that is just setting up its view of the WAL.
    QSqlDatabase db =
        addConnection(connectionName, path, QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open()) {
        if (error)
            *error = db.lastError().text();
        return false;
    }
    // A file this program cannot use is left exactly as it is: nothing is written
    // before its version is known.
    const int version = userVersion(db, error);
    if (version < 0)
        return false;
    if (version > schemaVersion) {
        if (error)
            *error = QStringLiteral("schema version %1 is newer than this program writes (%2)")
                         .arg(version)
                         .arg(schemaVersion);
        return false;
    }
    // WAL lets readers work beside the writer; FULL makes a committed row survive a
    // power cut, not only a crash of the program.
    QSqlQuery wal(db);
    // Setting journal_mode answers with the mode actually in force, so any reply other than wal
    // fails the open rather than leaving the writer on another journal mode.
    if (!wal.exec(QStringLiteral("PRAGMA journal_mode = WAL")) || !wal.next() ||
        wal.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
        if (error)
            *error = QStringLiteral("WAL journal not available: ") + wal.lastError().text();
        return false;
    }
    wal.finish();
    // synchronous and foreign_keys are per-connection settings in SQLite, so every writer open
    // sets them again before migrating.
    return exec(db, QStringLiteral("PRAGMA synchronous = FULL"), error) &&
           exec(db, QStringLiteral("PRAGMA foreign_keys = ON"), error) && migrate(db, error);
}

bool openReader(const QString &connectionName, const QString &path, QString *error)
{
    // Read-only, so a reader can never change the file, not even to migrate it; the shorter busy
    // timeout bounds how long it waits on the writer.
    QSqlDatabase db = addConnection(
        connectionName, path, QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000"));
    if (!db.open()) {
        if (error)
            *error = db.lastError().text();
        return false;
    }
    const int version = userVersion(db, error);
    if (version < 0)
        return false;
    // Exact equality is required: an older file lacks columns that examinations() and captures()
    // select, such as patient_age before version 2.
    if (version != schemaVersion) {
        if (error)
            *error = version < schemaVersion
                         ? QStringLiteral("%1 has schema version %2; the station brings it to "
                                          "version %3 when it next starts")
                               .arg(path)
                               .arg(version)
                               .arg(schemaVersion)
                         : QStringLiteral("%1 has schema version %2, newer than this program "
                                          "reads (%3)")
                               .arg(path)
                               .arg(version)
                               .arg(schemaVersion);
        return false;
    }
    return true;
}

// The inner block destroys the local QSqlDatabase handle before removeDatabase runs, since that
// call expects no handle of the connection to be alive.
void close(const QString &connectionName)
{
    {
        QSqlDatabase db = QSqlDatabase::database(connectionName, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
}

bool migrate(QSqlDatabase &db, QString *error)
{
    const int current = userVersion(db, error);
    if (current < 0)
        return false;
    if (current > schemaVersion) {
        if (error)
            *error = QStringLiteral("schema version %1 is newer than this program writes (%2)")
                         .arg(current)
                         .arg(schemaVersion);
        return false;
    }
    // Example: a file at version 2 skips steps 1 and 2, then runs 3 and 4, each committed on its
    // own, so a failure in step 4 leaves the file at version 3.
    for (const MigrationStep &step : migrationSteps()) {
        if (step.version <= current)
            continue;
        // IMMEDIATE takes the write lock before the first statement, so no other writer can act
        // between the step's statements.
        if (!exec(db, QStringLiteral("BEGIN IMMEDIATE"), error))
            return false;
        bool ok = true;
        for (const QString &statement : step.statements) {
            if (!(ok = exec(db, statement, error)))
                break;
        }
        // PRAGMA takes no bound values; the version is ours, not from outside.
        ok = ok && exec(db, QStringLiteral("PRAGMA user_version = %1").arg(step.version), error) &&
             exec(db, QStringLiteral("COMMIT"), error);
        // user_version was set inside the transaction, so it rolls back with the step; the
        // rollback's own error is ignored so error keeps the failure that caused it.
        if (!ok) {
            exec(db, QStringLiteral("ROLLBACK"), nullptr);
            return false;
        }
    }
    return true;
}

namespace {

// Runs `columns` [WHERE where] ORDER BY order, with the values bound in turn.
bool select(QSqlQuery &query, const QString &columns, const QString &where, const QString &order,
            const QVariantList &binds, QString *error)
{
    // Callers read each row once, in order, so the query need not keep earlier rows.
    query.setForwardOnly(true);
    // The caller's where is pasted in as SQL text; values enter only through the ? placeholders,
    // bound below in order, e.g. where "e.id = ?" with binds {7} selects examination 7.
    query.prepare(columns + (where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where) +
                  QStringLiteral(" ORDER BY ") + order);
    for (const QVariant &value : binds)
        query.addBindValue(value);
    if (query.exec())
        return true;
    if (error)
        *error = query.lastError().text();
    return false;
}

} // namespace

// Newest examinations first, ties broken by id; on a query error the list comes back empty, told
// apart from no matches only through error.
QList<Examination> examinations(QSqlDatabase &db, const QString &where, const QVariantList &binds,
                                QString *error)
{
    QSqlQuery query(db);
    QList<Examination> result;
    if (!select(query,
                QStringLiteral("SELECT e.id, p.name, p.patient_id, p.sex, p.birth_date,"
                               " e.patient_age, e.start_time, e.end_time, e.study_uid,"
                               " e.accession_number, e.worklist, e.reported, e.report_paths"
                               " FROM examinations e JOIN patients p ON p.id = e.patient"),
                where, QStringLiteral("e.start_time DESC, e.id DESC"), binds, error))
        return result;
    while (query.next()) {
        Examination e;
        e.id = query.value(0).toLongLong();
        e.patient.name = query.value(1).toString();
        e.patient.patientId = query.value(2).toString();
        e.patient.sex = nullable(query.value(3));
        // A NULL or malformed birth date becomes an invalid QDate, which marks it as unknown.
        e.patient.birthDate = QDate::fromString(nullable(query.value(4)), Qt::ISODate);
        e.patient.age = nullable(query.value(5));
        e.start = timeFromText(query.value(6).toString());
        e.end = timeFromText(nullable(query.value(7)));
        e.studyInstanceUid = query.value(8).toString();
        e.accessionNumber = nullable(query.value(9));
        // A NULL or non-JSON worklist column parses to an empty object; report_paths likewise
        // yields an empty list.
        e.worklist = QJsonDocument::fromJson(query.value(10).toByteArray()).object();
        e.reported = query.value(11).toBool();
        for (const QJsonValue &path :
             QJsonDocument::fromJson(query.value(12).toByteArray()).array())
            e.reportPaths << path.toString();
        result << e;
    }
    return result;
}

QList<Capture> captures(QSqlDatabase &db, const QString &where, const QVariantList &binds,
                        QString *error)
{
    QSqlQuery query(db);
    QList<Capture> result;
    if (!select(query,
                QStringLiteral("SELECT id, path, kind, time, size, sha256, camera,"
                               " video_length_ms, examination, missing, deleted, original_path"
                               " FROM captures"),
                where, QStringLiteral("time DESC, id DESC"), binds, error))
        return result;
    while (query.next()) {
        Capture c;
        c.id = query.value(0).toLongLong();
        c.path = query.value(1).toString();
        // Any text other than video reads as a photo; the table's CHECK constraint admits only
        // these two.
        c.kind = query.value(2).toString() == QLatin1String("video") ? CaptureKind::Video
                                                                     : CaptureKind::Photo;
        c.time = timeFromText(query.value(3).toString());
        // A NULL size becomes -1, marking it as not yet known; a NULL video length or examination
        // becomes 0, the latter meaning unassigned.
        c.size = query.value(4).isNull() ? -1 : query.value(4).toLongLong();
        c.sha256 = nullable(query.value(5));
        c.camera = nullable(query.value(6));
        c.videoLengthMs = query.value(7).toLongLong();
        c.examinationId = query.value(8).toLongLong();
        c.missing = query.value(9).toBool();
        c.deleted = query.value(10).toBool();
        c.originalPath = nullable(query.value(11));
        result << c;
    }
    return result;
}

QString auditHash(const QString &previousHash, const AuditRow &row)
{
    // Each field is prefixed with its byte length, so moving text between fields changes the
    // hashed text: user "ab" with event "c" gives 2:ab then 1:c, unlike 1:a then 2:bc.
    QByteArray text = previousHash.toUtf8() + '\n';
    for (const QString &field :
         {QString::number(row.id), row.time, row.user, row.event, row.object, row.detail}) {
        const QByteArray bytes = field.toUtf8();
        text += QByteArray::number(bytes.size()) + ':' + bytes + '\n';
    }
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}

bool appendAudit(QSqlDatabase &db, AuditRow row, QString *error, AuditRow *appended)
{
    QSqlQuery query(db);
    // The next id is chosen here, since the hash covers it; the caller's write
    // transaction keeps any other writer out meanwhile.
    if (!query.exec(QStringLiteral(
            "SELECT coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'audit'), 0),"
            " (SELECT hash FROM audit ORDER BY id DESC LIMIT 1)")) ||
        !query.next()) {
        if (error)
            *error = query.lastError().text();
        return false;
    }
    // The next id is one past the highest id ever given, not past the current max(id): a sequence
    // of 41 gives id 42, and before any audit row exists, coalesce gives 0, so the first id is 1.
    row.id = query.value(0).toLongLong() + 1;
    // With no rows this is NULL, read as an empty previous hash, which starts the chain.
    const QString previous = nullable(query.value(1));
    query.finish();
    // A caller may supply its own time; only an empty one is replaced by now.
    if (row.time.isEmpty()) {
        // Local time with its offset: unambiguous across a change of summer time.
        const QDateTime now = QDateTime::currentDateTime();
        // Pinning the current offset makes the ISO text end in that offset, such as +01:00,
        // instead of carrying no zone.
        row.time = now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs);
    }
    // Hashed only after id and time are final, so the stored hash matches what verifyAudit
    // recomputes from the stored fields.
    row.hash = auditHash(previous, row);
    query.prepare(QStringLiteral("INSERT INTO audit (id, time, user, event, object, detail, hash)"
                                 " VALUES (?, ?, ?, ?, ?, ?, ?)"));
    for (const QString &value :
         {QString::number(row.id), row.time, row.user, row.event, row.object, row.detail, row.hash})
        query.addBindValue(value.isNull() ? QStringLiteral("") : value);
    // Inserting an explicit id into an AUTOINCREMENT table still advances sqlite_sequence, so the
    // next call reads this id back.
    if (query.exec()) {
        if (appended)
            *appended = row;
        return true;
    }
    if (error)
        *error = query.lastError().text();
    return false;
}

AuditCheck verifyAudit(QSqlDatabase &db, const std::function<void(const AuditRow &)> &visit)
{
    AuditCheck check;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // On a query error ok stays false and firstBadId stays 0, so an unreadable trail is never
    // reported as intact.
    if (!query.exec(QStringLiteral(
            "SELECT id, time, user, event, object, detail, hash FROM audit ORDER BY id"))) {
        check.error = query.lastError().text();
        return check;
    }
    QString previous;
    qint64 lastId = 0;
    while (query.next()) {
        AuditRow row;
        row.id = query.value(0).toLongLong();
        row.time = query.value(1).toString();
        row.user = query.value(2).toString();
        row.event = query.value(3).toString();
        row.object = query.value(4).toString();
        row.detail = query.value(5).toString();
        row.hash = query.value(6).toString();
        ++check.rows;
        // Ids are given one after another and rows are never removed, so a gap is a
        // removed row, even where the rows after it were chained anew.
        if (check.firstBadId == 0 && row.id != lastId + 1)
            check.firstBadId = lastId + 1;
        // Only the first fault is recorded, but the walk goes on so that rows counts, and visit
        // sees, every row; ids 1, 2, 4 give firstBadId 3 from the gap check above.
        if (check.firstBadId == 0 && row.hash != auditHash(previous, row))
            check.firstBadId = row.id;
        previous = row.hash;
        lastId = row.id;
        if (visit)
            visit(row);
    }
    // next() stops on an error as well as at the end, so the last error tells a read cut short
    // from a complete one.
    if (query.lastError().isValid()) {
        check.error = query.lastError().text();
        return check;
    }
    query.finish();
    // Checked only when the rows themselves pass: a sequence above the last id means rows were
    // removed from the end, e.g. a sequence of 10 with rows 1 to 8 gives firstBadId 9. A sequence
    // query that fails or returns no row adds no fault.
    if (check.firstBadId == 0) {
        QSqlQuery sequence(db);
        if (sequence.exec(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = 'audit'")) &&
            sequence.next() && sequence.value(0).toLongLong() > lastId)
            check.firstBadId = lastId + 1;
    }
    check.ok = check.firstBadId == 0;
    return check;
}

} // namespace records::sql
