/*
 * Computes a file's SHA-256, alone or while copying it, reading one piece at a time into a single
 * reused buffer. Both functions check the optional stop flag before each read and return an empty
 * string on any failure or stop, so a non-empty lower-case hex digest means success. The copy
 * hashes the same bytes it writes.
 */
#include "FileHash.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace records::files {

namespace {

// 1 << 20 = 1048576 bytes; no read returns more than this, so the int(n) casts below cannot
// overflow.
constexpr qint64 pieceSize = 1 << 20;

bool stopped(const QAtomicInt *stop)
{
    return stop && stop->loadRelaxed() != 0;
}

} // namespace

QString sha256(const QString &path, const QAtomicInt *stop, qint64 *size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray piece(pieceSize, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        // A stop takes effect within one piece, and the partial digest is dropped.
        if (stopped(stop))
            return QString();
        const qint64 n = file.read(piece.data(), piece.size());
        if (n < 0)
            return QString();
        // An empty file leaves the loop at once, giving the digest of no data and a size of 0.
        if (n == 0)
            break;
        hash.addData(piece.constData(), int(n));
        total += n;
    }
    // Only a finished hash writes size; a failed or stopped run leaves the caller's value
    // untouched.
    if (size)
        *size = total;
    return QString::fromLatin1(hash.result().toHex());
}

QString copyWithSha256(const QString &source, const QString &target, const QAtomicInt *stop,
                       QString *error)
{
    auto fail = [error](const QString &message) {
        if (error)
            *error = message;
        return QString();
    };
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1: %2").arg(source, in.errorString()));
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        return fail(QStringLiteral("cannot create the folder of %1").arg(target));
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));

    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray piece(pieceSize, Qt::Uninitialized);
    QString problem;
    for (;;) {
        if (stopped(stop)) {
            problem = QStringLiteral("stopped");
            break;
        }
        const qint64 n = in.read(piece.data(), piece.size());
        if (n < 0) {
            problem = QStringLiteral("cannot read %1: %2").arg(source, in.errorString());
            break;
        }
        if (n == 0)
            break;
        hash.addData(piece.constData(), int(n));
        if (out.write(piece.constData(), n) != n) {
            problem = QStringLiteral("cannot write %1: %2").arg(target, out.errorString());
            break;
        }
    }
    // Skipped once a problem is set, so the first error is the one reported.
    if (problem.isEmpty() && !out.flush())
        problem = QStringLiteral("cannot write %1: %2").arg(target, out.errorString());
#ifdef Q_OS_UNIX
    // A stick pulled right after the export must still hold what the manifest lists.
    if (problem.isEmpty() && ::fsync(out.handle()) != 0)
        problem = QStringLiteral("cannot sync %1").arg(target);
#endif
    // Any problem after the target was opened, a stop included, deletes the partial copy; earlier
    // failures return before the target is touched.
    if (!problem.isEmpty()) {
        out.remove();
        return fail(problem);
    }
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace records::files
