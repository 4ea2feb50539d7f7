#pragma once

#include "DicomAssociation.h"
#include "DicomError.h"

#include <QObject>

#include <memory>

class QThread;

// Delivers the outbox to the archive with C-STORE on a thread of its own. A
// file is deleted only after the archive accepted it; while the archive cannot
// be reached the sender retries with a growing delay, and a new sender on the
// same folder (after a restart) carries on with whatever is left.
//
// With storage commitment on, a stored file is deleted only once the archive's
// report confirms it: the sender asks (N-ACTION) and a listener of its own takes
// the report. A request without a report after the commitment time-out, and
// every request of an earlier run, is asked again; a refused object stays.
class OutboxSender : public QObject
{
    Q_OBJECT

public:
    struct Status
    {
        int waiting = 0;
        int delivered = 0; // by this sender since it started
        int awaitingCommitment = 0;
        int refused = 0;   // refused by the archive's commitment, kept in the outbox
        int committed = 0; // by this sender since it started
        DicomError lastError;
    };

    explicit OutboxSender(const QString &outboxFolder, QObject *parent = nullptr);
    // Abandons a delivery in progress (the file being sent stays in the
    // outbox) and waits a bounded time for the thread.
    ~OutboxSender() override;

    void setArchive(const DicomPeer &archive, const QString &callingAeTitle);
    // First retry after `firstMs`, doubling up to `maxMs`.
    void setRetryDelays(int firstMs, int maxMs);
    void setTimeout(int seconds);
    // Storage commitment: reports are taken on `listenAddress` (empty: every
    // interface) and `listenPort`; a request unanswered for `timeoutSeconds` is
    // asked again. Off: a stored object leaves at once, as before.
    void setCommitment(bool enabled, const QString &listenAddress, int listenPort,
                       int timeoutSeconds);
    // Empty while the report listener runs or commitment is off, else why it cannot listen.
    QString listenerError() const;
    QString folder() const;
    Status status() const;

public slots:
    // Tries now, e.g. after new objects were put into the outbox.
    void sendNow();

signals:
    // Emitted from the sender's thread.
    void statusChanged();
    // The archive kept an object (it has left the outbox). Emitted from the sender's thread.
    void objectSent(const QString &sopInstanceUid, const QString &studyInstanceUid,
                    const QString &file);
    // The archive refused an object (it stays in the outbox and is tried again, but is
    // told only once per run), or, with no object, the archive could not be reached
    // (told once until a delivery works again). Emitted from the sender's thread.
    void objectFailed(const QString &sopInstanceUid, const QString &studyInstanceUid,
                      const QString &file, const QString &error);
    // The archive took this object (with commitment: stored, awaiting the report).
    void objectStored(const DicomObjectId &object);

private:
    // Everything the thread uses: it outlives this object when the thread has
    // to be given up on (a connect that runs to its own time limit).
    struct Shared;
    std::shared_ptr<Shared> d;
    QThread *m_thread;
    std::unique_ptr<class CommitmentListener> m_listener;
    QString m_listenAddress;
    int m_listenPort = 0;
};
