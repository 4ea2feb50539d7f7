#pragma once

#include "RecordTypes.h"

#include <QMutex>
#include <QObject>
#include <QQueue>
#include <QSet>
#include <QWaitCondition>

#include <functional>
#include <optional>

class QThread;

namespace records {

// The station's database: station.db in the storage root, beside Image/, Video/
// and report/. It is an index of the files there: files keep their folders and
// names, and the start-up scan completes the index from them, so a capture whose
// row was never written (a crash between the file and the row) is found again.
//
// This object is the one writer. Use it from the thread that made it (the GUI
// thread): Qt SQL connections belong to one thread. Every write is one short
// transaction in WAL mode, so readers on other connections (the examinations
// window, `--list-examinations`, an export) never block a capture and never see
// half a change. Readers open their own connections: see RecordsReader.h. Each
// commit is synced to the disk, so a power cut keeps what was committed; that costs
// the caller a few milliseconds per write, once per capture or examination step.
//
// SHA-256 sums are filled in the background: addCapture and scan only record the
// file and its size, and a hashing thread owned by this object reads the file
// (at a lower priority, one piece at a time) and hands the sum back to this
// thread, which writes it and emits captureHashed. A sum missing after a crash is
// queued again by the next scan.
//
// Typical start-up:
//     records::StationDatabase db;            // StoragePaths::root()
//     if (!db.open()) qWarning() << db.lastError();
//     db.scan();
class StationDatabase : public QObject
{
    Q_OBJECT

public:
    explicit StationDatabase(const QString &storageRoot = QString(), QObject *parent = nullptr);
    // Stops the hashing thread (waiting for it a bounded time) and closes the file.
    ~StationDatabase() override;

    static QString fileName(); // "station.db"
    static QString databasePath(const QString &storageRoot);
    // Where deleted captures go, keeping their folders: trash/Image/yyyyMMdd/x.bmp.
    static QString trashDir(const QString &storageRoot);

    QString storageRoot() const;
    QString absolutePath(const QString &storedPath) const;

    // Creates the storage root and station.db when missing, and brings an older
    // schema up to date. False (see lastError) when the file cannot be opened, is
    // not a database, or was written by a newer program.
    bool open();
    bool isOpen() const;
    QString lastError() const;

    // Starts an examination; at most one is open. An empty start means now, an empty
    // study instance UID gets a new one (2.25.<UUID>). Returns its id, or 0 when
    // another one is open or the write failed.
    qint64 startExamination(const Examination &examination);
    // Ends an open examination (empty end: now).
    bool endExamination(qint64 examinationId, const QDateTime &end = QDateTime());
    std::optional<Examination> openExamination();
    std::optional<Examination> examination(qint64 examinationId);
    // The examination whose study instance UID that is (as its DICOM objects carry it).
    std::optional<Examination> examinationOfStudy(const QString &studyInstanceUid);
    // Newest first.
    QList<Examination> findExaminations(const ExaminationQuery &query);
    // Marks the examination reported and adds a report file (PDF or DOCX) to it.
    bool addReport(qint64 examinationId, const QString &reportPath);

    // Records a complete capture file: its size now, its SHA-256 in the background.
    // Write the file first, then call this: a crash in between is repaired by the
    // next scan, which finds the file and adds it as unassigned.
    // Returns the row's id (the existing one when the file is indexed already), or 0
    // when the file is not there, lies outside the storage root, or the write failed.
    qint64 addCapture(const NewCapture &capture);
    std::optional<Capture> capture(qint64 captureId);
    // Newest first; deleted ones only when asked.
    QList<Capture> captures(qint64 examinationId, bool includeDeleted = false);
    // Captures of that day that belong to no examination, newest first.
    QList<Capture> unassignedCaptures(const QDate &day, bool includeDeleted = false);
    // Puts a capture into an examination (0: back to the unassigned ones).
    bool assignCapture(qint64 captureId, qint64 examinationId);
    // Moves the file into the trash and keeps the row, marked deleted.
    bool deleteCapture(qint64 captureId);

    // Reconciles Image/*/*.bmp and Video/*/*.avi with the rows: files without a row
    // become unassigned captures, rows whose file is gone are marked missing (never
    // dropped) and unmarked when it is back, a deletion cut short by a crash is
    // completed, and sums never computed are queued.
    ScanResult scan();

    // Captures whose SHA-256 is queued or being computed.
    int pendingHashes() const;

    // The audit trail: an append-only table (SQL triggers refuse UPDATE and DELETE)
    // whose rows each carry a hash over the row before, so a changed or removed row
    // breaks the chain. This object writes the rows of its own changes (examination
    // start and end, capture added, deleted and assigned, report added) in the same
    // transaction as the change; the rest of the program records its events
    // (logins, settings, exports) through audit().
    // The user named in the rows written from now on (empty: nobody logged in).
    void setAuditUser(const QString &name);
    QString auditUser() const;
    // Appends one row in a transaction of its own; false (see lastError) when it failed.
    bool audit(const QString &event, const QString &object, const QString &detail = QString());
    // Checks the whole chain (see also records::verifyAudit for readers).
    AuditCheck verifyAudit();

    // Accounts. Each change is audited under the audit user (event, and the account's
    // name as object; never a password or a hash). The last active administrator can
    // be neither disabled nor made an operator.
    QList<Account> accounts();
    std::optional<Account> account(const QString &name);
    // The stored hash, only for remembering a login on this station ("./password.txt"
    // holds it, as it did the settings file's); empty for no such account.
    QString passwordHashOf(const QString &name);
    // On a database without accounts: `name` becomes its first administrator. True
    // when it was added; false when accounts exist already (or the input is unusable).
    bool addFirstAdministrator(const QString &name, const QString &passwordHash);
    AccountChange addAccount(const QString &name, Role role, const QString &passwordHash);
    AccountChange setAccountActive(const QString &name, bool active);
    AccountChange setAccountRole(const QString &name, Role role);
    AccountChange setAccountPassword(const QString &name, const QString &passwordHash);
    // A login (or unlock) attempt at `now`. Each failure is counted on the account and
    // audited as `failureEvent`; from the fifth in a row on, the next attempt must
    // wait, twice as long each time (loginDelaySeconds). A success resets the count.
    // The password is checked only when no wait is due.
    LoginCheck checkLogin(const QString &name, const QString &password, const QDateTime &now,
                          const QString &failureEvent = QStringLiteral("failed login"));
    // The same for a remembered login: the account's stored hash must be `passwordHash`.
    LoginCheck checkRememberedLogin(const QString &name, const QString &passwordHash,
                                    const QDateTime &now);
    // The wait after `failures` failures in a row: none below five, then 5 s, 10 s,
    // 20 s ... at most five minutes.
    static int loginDelaySeconds(int failures);
    static constexpr int failuresBeforeDelay = 5;

signals:
    // A capture's SHA-256 is known; an empty sum means the file could not be read.
    void captureHashed(qint64 captureId, const QString &sha256);
    // An audit row was committed (written by this object or through audit()); rows
    // of a change that rolled back never come. Emitted on this object's thread,
    // after the commit, in the order of the trail.
    void auditAppended(const records::AuditRow &row);

private:
    struct HashJob
    {
        qint64 captureId;
        QString path;
    };

    bool fail(const QString &message);
    // Appends an audit row inside the caller's write transaction.
    bool record(const QString &event, const QString &object, const QString &detail);
    // Given to each write transaction: publishes its audit rows once committed.
    std::function<void(bool)> settleAudit();
    QString storedPath(const QString &path) const;
    qint64 insertCapture(const QString &storedPath, CaptureKind kind, const QDateTime &time,
                         qint64 size, const QString &camera, qint64 videoLengthMs,
                         qint64 examinationId);
    void queueHash(qint64 captureId, const QString &storedPath);
    void hashLoop();
    void applyHash(qint64 captureId, const QString &sha256, qint64 size);
    LoginCheck checkAccount(const QString &name,
                            const std::function<bool(const QString &)> &matches,
                            const QDateTime &now, const QString &failureEvent);
    // Runs `change` on the account in a write transaction with its audit row.
    AccountChange changeAccount(const QString &name, const QString &event, const QString &detail,
                                const std::function<AccountChange(const Account &)> &check,
                                const QString &update, const QVariantList &binds);

    QString m_root;
    QString m_connection;
    bool m_open = false;
    QString m_error;
    QString m_auditUser;
    QList<AuditRow> m_uncommittedAudit; // rows of the transaction under way

    // The hashing thread and its queue; m_stop is also read without the lock
    // between the pieces of a file.
    QThread *m_hashThread = nullptr;
    QMutex m_hashMutex;
    QWaitCondition m_hashWake;
    QQueue<HashJob> m_hashJobs;
    QAtomicInt m_stop;
    QSet<qint64> m_hashing; // captures queued or being hashed; owner thread only
};

} // namespace records
