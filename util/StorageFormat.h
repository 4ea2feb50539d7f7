#pragma once

#include <QStringList>

// Empties the capture folders when the operator formats the storage.
namespace StorageFormat {

struct Result
{
    int removedFiles = 0;
    // Files still there afterwards (in use, no permission).
    int failedFiles = 0;
};

// Removes each folder with everything below it and counts the files.
Result wipe(const QStringList &folders);

} // namespace StorageFormat
