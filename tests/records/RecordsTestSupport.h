// Shared by the records tests: capture files in a scratch storage root, and raw
// SQLite connections that bypass the library (to build old files by hand, and to
// hold transactions beside it).
#pragma once

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QTest>

namespace recordstest {

// Distinct bytes per seed, so two files never share a sum by accident.
inline QByteArray content(int seed, int size = 4096)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = 2654435761u * quint32(seed + 1);
    for (char &c : bytes) {
        state = state * 1103515245u + 12345u;
        c = char(state >> 24);
    }
    return bytes;
}

inline QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

inline QString writeFile(const QString &root, const QString &relative, const QByteArray &bytes)
{
    const QString path = root + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

class RawConnection
{
public:
    explicit RawConnection(const QString &path, const QString &options = QString())
        : m_name(QStringLiteral("raw_%1").arg(++counter()))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.setConnectOptions(options);
        m_open = db.open();
    }
    ~RawConnection()
    {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;

    bool isOpen() const { return m_open; }
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }

    // Runs each statement; the first failure is returned as text, else empty.
    QString exec(const QStringList &statements)
    {
        for (const QString &statement : statements) {
            QSqlQuery query(db());
            if (!query.exec(statement))
                return statement + QStringLiteral(": ") + query.lastError().text();
        }
        return QString();
    }
    QVariant value(const QString &select, const QVariantList &binds = {})
    {
        QSqlQuery query(db());
        query.prepare(select);
        for (const QVariant &v : binds)
            query.addBindValue(v);
        if (!query.exec() || !query.next())
            return QVariant();
        return query.value(0);
    }

private:
    static int &counter()
    {
        static int n = 0;
        return n;
    }
    QString m_name;
    bool m_open = false;
};

// A station.db as the first schema version wrote it, written here by hand so the
// migration is tested against the old layout, not against the code that migrates.
inline QString writeVersion1Database(const QString &path, const QStringList &rows)
{
    RawConnection raw(path);
    if (!raw.isOpen())
        return QStringLiteral("cannot open");
    QStringList statements = {
        QStringLiteral(
            "CREATE TABLE patients (id INTEGER PRIMARY KEY, patient_id TEXT NOT NULL,"
            " name TEXT NOT NULL, sex TEXT, birth_date TEXT, UNIQUE (patient_id, name))"),
        QStringLiteral("CREATE TABLE examinations (id INTEGER PRIMARY KEY, patient INTEGER NOT NULL"
                       " REFERENCES patients(id), start_time TEXT NOT NULL, end_time TEXT,"
                       " study_uid TEXT NOT NULL, accession_number TEXT)"),
        QStringLiteral("CREATE TABLE captures (id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE,"
                       " kind TEXT NOT NULL CHECK (kind IN ('photo', 'video')), time TEXT NOT NULL,"
                       " size INTEGER, sha256 TEXT, examination INTEGER REFERENCES"
                       " examinations(id))"),
    };
    statements << rows << QStringLiteral("PRAGMA user_version = 1");
    return raw.exec(statements);
}

} // namespace recordstest
