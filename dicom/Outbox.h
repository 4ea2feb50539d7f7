#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// The folder of DICOM files waiting for the archive. A file appears there
// complete (written beside it, then renamed) and leaves only once the archive
// has kept it, so the folder itself is the queue and survives a restart.
//
// With storage commitment a stored file stays, renamed to ".stored", until the
// archive's report says it keeps it for good; one the archive refuses becomes
// ".refused" and stays. Each request for commitment is a small ".txn" file
// (transaction UID, when asked, the objects), written before it is sent, so a
// restart knows what was asked and asks again.
class Outbox
{
public:
    struct Item
    {
        QString file; // name within the folder
        QString sopClass;
        QString sopInstance;
    };
    struct Transaction
    {
        QString uid;
        QDateTime asked;
        QList<Item> items;
    };
    struct ReportResult
    {
        int committed = 0;
        int refused = 0;
    };

    explicit Outbox(const QString &folder);

    QString folder() const;
    // A new, unused path for the next object; names sort in the order they were made.
    QString newPath();
    // Complete objects, oldest first.
    QStringList pending() const;
    int count() const;

    // Objects the archive stored, awaiting its commitment; and those it refused.
    QStringList stored() const;
    QStringList refused() const;
    // After a successful C-STORE: the object now awaits commitment. The new path, or
    // empty when it could not be renamed (then it is sent again, which is harmless).
    QString markStored(const QString &file);

    // The objects of `files` (stored ones) as a request gives them; unreadable ones are left out.
    static QList<Item> items(const QStringList &files);
    QList<Transaction> transactions() const;
    bool saveTransaction(const Transaction &transaction);
    void removeTransaction(const QString &uid);

    // The archive's report: the committed objects leave, the failed ones become refused.
    // Objects are found by SOP instance in every transaction still on file, so a late
    // report for a request asked again still counts.
    ReportResult applyReport(const QStringList &committed, const QStringList &failed);

private:
    QString m_folder;
};
