#include "StorageFormat.h"

#include <QDir>
#include <QDirIterator>

namespace {

int countFiles(const QString &folder)
{
    int count = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

} // namespace

StorageFormat::Result StorageFormat::wipe(const QStringList &folders)
{
    Result result;
    for (const QString &folder : folders) {
        if (!QDir(folder).exists())
            continue;
        const int before = countFiles(folder);
        // A folder that is still in use is left as far as it could not be removed.
        QDir(folder).removeRecursively();
        const int left = QDir(folder).exists() ? countFiles(folder) : 0;
        result.removedFiles += before - left;
        result.failedFiles += left;
    }
    return result;
}
