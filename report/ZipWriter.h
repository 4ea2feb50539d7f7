#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// Writes ZIP archives of stored (uncompressed) entries, as the Word package
// needs them. A failed write returns false and leaves the reason in
// lastError(); success leaves it as is.
class ZipWriter
{
public:
    // Entries in list order, name and data; any file at zipPath is replaced.
    bool write(const QString &zipPath, const QList<QPair<QString, QByteArray>> &entries);

    QString lastError() const { return m_lastError; }

private:
    QString m_lastError;
};
