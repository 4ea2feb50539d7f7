#pragma once

#include <QAtomicInt>
#include <QString>

// Reading and copying capture files with their SHA-256. Both read in pieces and
// look at `stop` (when given) before each one, so a thread hashing a long video
// ends soon after its owner asks.
namespace records::files {

// Lower-case hex, or empty when the file cannot be read or `stop` became non-zero.
// `size` gets the number of bytes hashed.
QString sha256(const QString &path, const QAtomicInt *stop = nullptr, qint64 *size = nullptr);

// Copies `source` to `target` (creating its folder), hashing the bytes on the way
// and syncing the copy to the disk before it answers. Empty with `error` set on failure;
// a partial copy is removed.
QString copyWithSha256(const QString &source, const QString &target, const QAtomicInt *stop,
                       QString *error);

} // namespace records::files
