/*
 * Keeps the archive queue as plain files in one folder, each file's state given by its suffix:
 * ".dcm" waiting, ".stored" sent and awaiting commitment, ".refused" kept aside, and ".txn"
 * holding one commitment request as tab-separated lines. The sender lists pending files, renames
 * each one it stored through markStored, and records a request through items and saveTransaction.
 * The report listener, on another thread, calls applyReport, which maps SOP instances back to
 * files through every transaction on file. markStored and applyReport share one process-wide
 * mutex, so the renames of the two threads never interleave.
 */
#include "Outbox.h"

#include <dcmtk/config/osconfig.h>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcmetinf.h>

#include <QAtomicInt>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QTextStream>

namespace {

const QString kStored = QStringLiteral(".stored");
const QString kRefused = QStringLiteral(".refused");
const QString kTransaction = QStringLiteral(".txn");

// The sender and the report listener change the same files from two threads.
QMutex &stateMutex()
{
    // A function-local static: one mutex for every Outbox instance in the process, created on
    // first use.
    static QMutex mutex;
    return mutex;
}

QStringList filesEndingWith(const QString &folder, const QString &suffix)
{
    const QDir dir(folder);
    QStringList files;
    // Only plain files are listed, sorted by name; newPath names begin with a time stamp, so name
    // order follows the order they were made.
    for (const QString &name : dir.entryList({QLatin1Char('*') + suffix}, QDir::Files, QDir::Name))
        files << dir.filePath(name);
    return files;
}

QString baseName(const QString &path)
{
    QString name = QFileInfo(path).fileName();
    // Drops one trailing state suffix, so "x.dcm.stored" and "x.dcm.refused" both give "x.dcm",
    // the name the object had while pending.
    for (const QString &suffix : {kStored, kRefused}) {
        if (name.endsWith(suffix))
            name.chop(suffix.size());
    }
    return name;
}

// A transaction UID is digits and dots; anything else never names a file.
bool safeUid(const QString &uid)
{
    // Rejects empty UIDs, so no file is ever named just ".txn", and anything over 64 characters,
    // the most a DICOM UID may hold.
    if (uid.isEmpty() || uid.size() > 64)
        return false;
    for (const QChar c : uid) {
        if (!c.isDigit() && c != QLatin1Char('.'))
            return false;
    }
    return true;
}

} // namespace

// Made absolute once, so paths built from it later do not depend on the working directory.
Outbox::Outbox(const QString &folder) : m_folder(QDir(folder).absolutePath()) {}

QString Outbox::folder() const
{
    return m_folder;
}

QString Outbox::newPath()
{
    QDir().mkpath(m_folder);
    // One counter for all instances. It wraps at 100000 and is padded to five digits, so a value
    // of 42 gives "<stamp>-00042.dcm"; the loop takes further values until no file of that name
    // exists in any state, ".part" included.
    static QAtomicInt counter;
    const QString stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmsszzz"));
    for (;;) {
        const QString path =
            QStringLiteral("%1/%2-%3.dcm")
                .arg(m_folder, stamp)
                .arg(counter.fetchAndAddRelaxed(1) % 100000, 5, 10, QLatin1Char('0'));
        if (!QFile::exists(path) && !QFile::exists(path + QStringLiteral(".part")) &&
            !QFile::exists(path + kStored) && !QFile::exists(path + kRefused))
            return path;
    }
}

QStringList Outbox::pending() const
{
    // A stored file ends in ".stored", not ".dcm", so only objects still to send are listed.
    return filesEndingWith(m_folder, QStringLiteral(".dcm"));
}

int Outbox::count() const
{
    // Lists the folder on every call; no count is cached.
    return pending().size();
}

QStringList Outbox::stored() const
{
    return filesEndingWith(m_folder, kStored);
}

QStringList Outbox::refused() const
{
    return filesEndingWith(m_folder, kRefused);
}

QString Outbox::markStored(const QString &file)
{
    // Held across the rename, so a report applied at the same time sees the file either before or
    // after it.
    QMutexLocker lock(&stateMutex());
    const QString target = file + kStored;
    // On failure the file keeps its ".dcm" name and stays pending.
    if (!QFile::rename(file, target)) {
        qWarning() << "[Outbox] 无法标记为已存储:" << file;
        return QString();
    }
    return target;
}

QList<Outbox::Item> Outbox::items(const QStringList &files)
{
    QList<Item> list;
    for (const QString &file : files) {
        // The meta header names the object; the pixels need not be read.
        DcmMetaInfo meta;
        OFString sopClass;
        OFString sopInstance;
        // Any failure, or an empty UID, leaves the file out of the list without touching it, so it
        // stays ".stored".
        if (meta.loadFile(QFile::encodeName(file).constData()).bad() ||
            meta.findAndGetOFString(DCM_MediaStorageSOPClassUID, sopClass).bad() ||
            meta.findAndGetOFString(DCM_MediaStorageSOPInstanceUID, sopInstance).bad() ||
            sopClass.empty() || sopInstance.empty()) {
            qWarning() << "[Outbox] 无法读取对象标识:" << file;
            continue;
        }
        // The name keeps its current suffix; applyReport strips it again with baseName.
        list.append({QFileInfo(file).fileName(), QString::fromLatin1(sopClass.c_str()),
                     QString::fromLatin1(sopInstance.c_str())});
    }
    return list;
}

QList<Outbox::Transaction> Outbox::transactions() const
{
    QList<Transaction> list;
    for (const QString &path : filesEndingWith(m_folder, kTransaction)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        Transaction t;
        QTextStream in(&file);
        // Lines of any other shape are skipped, and a repeated key overwrites the earlier value.
        while (!in.atEnd()) {
            const QStringList fields = in.readLine().split(QLatin1Char('\t'));
            if (fields.size() == 2 && fields[0] == QLatin1String("transaction"))
                t.uid = fields[1];
            else if (fields.size() == 2 && fields[0] == QLatin1String("asked"))
                t.asked = QDateTime::fromString(fields[1], Qt::ISODateWithMs);
            else if (fields.size() == 4 && fields[0] == QLatin1String("object"))
                t.items.append({fields[1], fields[2], fields[3]});
        }
        // A damaged file names nothing: its objects are simply asked for again.
        if (safeUid(t.uid) && QFileInfo(path).completeBaseName() == t.uid)
            list.append(t);
    }
    return list;
}

bool Outbox::saveTransaction(const Transaction &transaction)
{
    // The same rule as for reading, so a UID can never place a file outside the folder.
    if (!safeUid(transaction.uid))
        return false;
    QDir().mkpath(m_folder);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a reader
    // never sees half a request, and a failed write leaves the old file as it was.
    QSaveFile file(QDir(m_folder).filePath(transaction.uid + kTransaction));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    QTextStream out(&file);
    out << "transaction\t" << transaction.uid << '\n'
        << "asked\t" << transaction.asked.toString(Qt::ISODateWithMs) << '\n';
    for (const Item &item : transaction.items)
        out << "object\t" << item.file << '\t' << item.sopClass << '\t' << item.sopInstance << '\n';
    out.flush();
    return file.commit();
}

void Outbox::removeTransaction(const QString &uid)
{
    if (safeUid(uid))
        QFile::remove(QDir(m_folder).filePath(uid + kTransaction));
}

Outbox::ReportResult Outbox::applyReport(const QStringList &committed, const QStringList &failed)
{
    QMutexLocker lock(&stateMutex());
    // When a SOP instance appears in several transactions, the last one read wins.
    QHash<QString, QString> fileOf; // SOP instance -> object name
    for (const Transaction &t : transactions()) {
        for (const Item &item : t.items)
            fileOf.insert(item.sopInstance, baseName(item.file));
    }
    const QDir dir(m_folder);
    ReportResult result;
    for (const QString &sop : committed) {
        const QString name = fileOf.value(sop);
        // Counted only when the ".stored" file was really there, so an unknown SOP instance or a
        // repeated report counts nothing.
        if (!name.isEmpty() && QFile::remove(dir.filePath(name + kStored)))
            ++result.committed;
    }
    for (const QString &sop : failed) {
        const QString name = fileOf.value(sop);
        // The rename fails when the ".stored" file is already gone, for example when it was
        // committed before, and then nothing is counted.
        if (!name.isEmpty() &&
            QFile::rename(dir.filePath(name + kStored), dir.filePath(name + kRefused)))
            ++result.refused;
    }
    // Objects the report settled leave every transaction; one with nothing left waiting is done.
    for (Transaction t : transactions()) {
        QList<Item> left;
        for (const Item &item : qAsConst(t.items)) {
            // Only an item still ".stored" is unsettled; committed and refused ones drop out.
            if (QFile::exists(dir.filePath(baseName(item.file) + kStored)))
                left.append(item);
        }
        // What a report left open waits for the time-out of its request, not asked again
        // at once: an archive that keeps leaving an object out is not asked in a loop.
        if (left.isEmpty())
            removeTransaction(t.uid);
        else if (left.size() != t.items.size()) {
            t.items = left;
            saveTransaction(t);
        }
    }
    return result;
}
