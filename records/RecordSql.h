#pragma once

#include "RecordTypes.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariantList>

#include <functional>

// The SQL shared by the writer and the readers of station.db: the schema and its
// migrations, the connections, and rows turned into values. Not part of the
// library's interface; use StationDatabase and RecordsReader.
namespace records::sql {

// The schema version this build writes (PRAGMA user_version).
constexpr int schemaVersion = 4;

QString toText(const QDateTime &time);
QDateTime timeFromText(const QString &text);
QString kindText(CaptureKind kind);

// A connection name no other instance or thread uses.
QString uniqueConnectionName(const char *purpose);

// Opens `path` under `connectionName` in this thread. The writer creates the file,
// switches it to WAL and migrates it; a reader opens it read-only and only checks
// that its version is one this build reads.
bool openWriter(const QString &connectionName, const QString &path, QString *error);
bool openReader(const QString &connectionName, const QString &path, QString *error);
// Closes and forgets the connection (no query of it may be alive any more).
void close(const QString &connectionName);

// Brings an open connection's schema to `schemaVersion`, one transaction per step.
bool migrate(QSqlDatabase &db, QString *error);

// Rows of the tables as values; `where` is SQL with '?' placeholders, `binds` their values.
QList<Examination> examinations(QSqlDatabase &db, const QString &where, const QVariantList &binds,
                                QString *error);
QList<Capture> captures(QSqlDatabase &db, const QString &where, const QVariantList &binds,
                        QString *error);

// The audit trail's hash of a row: SHA-256, lower-case hex, of the UTF-8 text
//     <prev>\n<n>:<id>\n<n>:<time>\n<n>:<user>\n<n>:<event>\n<n>:<object>\n<n>:<detail>\n
// where <prev> is the previous row's hash (empty for the first row) and each <n> is
// the byte length of the field after it, so no two different rows give the same text.
QString auditHash(const QString &previousHash, const AuditRow &row);
// Appends a row (its id, time and hash are filled in here) to the trail. Call it
// inside a write transaction, so the row and the change it records commit together.
// `appended` (if set) receives the row as written.
bool appendAudit(QSqlDatabase &db, AuditRow row, QString *error, AuditRow *appended = nullptr);
// Walks the trail in id order, checking every row's hash; `visit` (if set) sees each
// row. The first bad id is that of the first row changed or missing: ids run 1, 2, 3...
// without gaps, and rows removed from the end are told by the id sequence, which
// outlives them.
AuditCheck verifyAudit(QSqlDatabase &db, const std::function<void(const AuditRow &)> &visit = {});

// BEGIN IMMEDIATE takes the write lock at once, so a transaction never fails half
// way for want of it; not committed, it rolls back.
// `settled` (if set) is told once whether the transaction committed.
class WriteTransaction
{
public:
    explicit WriteTransaction(const QSqlDatabase &db, std::function<void(bool)> settled = {})
        : m_db(db), m_settled(std::move(settled))
    {
        QSqlQuery query(m_db);
        m_begun = query.exec(QStringLiteral("BEGIN IMMEDIATE"));
        if (!m_begun)
            m_error = query.lastError().text();
    }
    ~WriteTransaction()
    {
        if (m_begun && !m_finished)
            QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
        if (m_settled)
            m_settled(m_finished);
    }
    WriteTransaction(const WriteTransaction &) = delete;
    WriteTransaction &operator=(const WriteTransaction &) = delete;

    bool begun() const { return m_begun; }
    QString error() const { return m_error; }
    bool commit()
    {
        QSqlQuery query(m_db);
        m_finished = query.exec(QStringLiteral("COMMIT"));
        if (!m_finished)
            m_error = query.lastError().text();
        return m_finished;
    }

private:
    QSqlDatabase m_db;
    std::function<void(bool)> m_settled;
    bool m_begun = false;
    bool m_finished = false;
    QString m_error;
};

} // namespace records::sql
