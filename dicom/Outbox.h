#pragma once

#include <QString>
#include <QStringList>

// The folder of DICOM files waiting for the archive. A file appears there
// complete (written beside it, then renamed) and leaves only once the archive
// has kept it, so the folder itself is the queue and survives a restart.
class Outbox
{
public:
    explicit Outbox(const QString &folder);

    QString folder() const;
    // A new, unused path for the next object; names sort in the order they were made.
    QString newPath();
    // Complete objects, oldest first.
    QStringList pending() const;
    int count() const;

private:
    QString m_folder;
};
