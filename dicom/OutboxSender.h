#pragma once

#include "DicomAssociation.h"
#include "DicomError.h"

#include <QMutex>
#include <QObject>

#include <atomic>

class QThread;
class QTimer;

// Delivers the outbox to the archive with C-STORE on a thread of its own. A
// file is deleted only after the archive accepted it; while the archive cannot
// be reached the sender retries with a growing delay, and a new sender on the
// same folder (after a restart) carries on with whatever is left.
class OutboxSender : public QObject
{
    Q_OBJECT

public:
    struct Status
    {
        int waiting = 0;
        int delivered = 0; // by this sender since it started
        DicomError lastError;
    };

    explicit OutboxSender(const QString &outboxFolder, QObject *parent = nullptr);
    ~OutboxSender() override;

    void setArchive(const DicomPeer &archive, const QString &callingAeTitle);
    // First retry after `firstMs`, doubling up to `maxMs`.
    void setRetryDelays(int firstMs, int maxMs);
    void setTimeout(int seconds);
    QString folder() const;
    Status status() const;

public slots:
    // Tries now, e.g. after new objects were put into the outbox.
    void sendNow();

signals:
    void statusChanged();

private:
    void deliver();
    void scheduleRetry();
    void setStatus(int waiting, int deliveredNow, const DicomError &error);

    QString m_folder;
    QThread *m_thread;
    QObject *m_worker; // lives in m_thread; the timer and the deliveries run there
    QTimer *m_retry;
    std::atomic<bool> m_stopping{false};
    mutable QMutex m_mutex;
    DicomPeer m_archive;
    QString m_callingAe;
    int m_timeout = 15;
    int m_firstDelay = 2000;
    int m_maxDelay = 120000;
    int m_delay = 0;
    Status m_status;
};
