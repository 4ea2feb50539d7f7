#include "Outbox.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QDir>
#include <QFile>

Outbox::Outbox(const QString &folder) : m_folder(QDir(folder).absolutePath()) {}

QString Outbox::folder() const
{
    return m_folder;
}

QString Outbox::newPath()
{
    QDir().mkpath(m_folder);
    static QAtomicInt counter;
    const QString stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmsszzz"));
    for (;;) {
        const QString path =
            QStringLiteral("%1/%2-%3.dcm")
                .arg(m_folder, stamp)
                .arg(counter.fetchAndAddRelaxed(1) % 100000, 5, 10, QLatin1Char('0'));
        if (!QFile::exists(path) && !QFile::exists(path + QStringLiteral(".part")))
            return path;
    }
}

QStringList Outbox::pending() const
{
    const QDir dir(m_folder);
    QStringList files;
    for (const QString &name : dir.entryList({QStringLiteral("*.dcm")}, QDir::Files, QDir::Name))
        files << dir.filePath(name);
    return files;
}

int Outbox::count() const
{
    return pending().size();
}
