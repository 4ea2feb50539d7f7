#pragma once

#include "RecordTypes.h"

#include <QSqlDatabase>
#include <QVariantList>

// The SQL shared by the writer and the readers of station.db: the schema and its
// migrations, the connections, and rows turned into values. Not part of the
// library's interface; use StationDatabase and RecordsReader.
namespace records::sql {

// The schema version this build writes (PRAGMA user_version).
constexpr int schemaVersion = 2;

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

} // namespace records::sql
