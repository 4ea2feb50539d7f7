#include "OutboxSender.h"

#include "BackgroundWork.h"
#include "DicomObjects.h"
#include "Outbox.h"
#include "VideoObject.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QWaitCondition>

namespace {

// How long ending the sender may wait for its thread. A cancelled exchange
// ends at once; only a TCP connect already under way can take longer.
constexpr unsigned long kEndWaitMs = 300;

} // namespace

struct OutboxSender::Shared
{
    QString folder;

    mutable QMutex mutex;
    QWaitCondition wake;
    bool stopping = false;
    bool sendRequested = false;
    DicomPeer archive;
    QString callingAe;
    int timeout = 15;
    int firstDelay = 2000;
    int maxDelay = 120000;
    Status status;

    // Emission happens under its own lock, so that a slot connected directly
    // may ask for the status.
    QMutex ownerMutex;
    OutboxSender *owner = nullptr;

    DicomCancel cancel;

    void run();
    bool deliver();
    void setStatus(int waiting, int deliveredNow, const DicomError &error);
};

void OutboxSender::Shared::run()
{
    int delay = 0;
    QDeadlineTimer retryAt(QDeadlineTimer::Forever);
    QMutexLocker lock(&mutex);
    while (true) {
        while (!stopping && !sendRequested && !retryAt.hasExpired())
            wake.wait(&mutex, retryAt);
        if (stopping)
            return;
        if (sendRequested)
            delay = 0;
        sendRequested = false;
        lock.unlock();
        const bool retry = deliver();
        lock.relock();
        if (retry) {
            delay = delay == 0 ? firstDelay : qMin(maxDelay, delay * 2);
            retryAt = QDeadlineTimer(delay);
        } else {
            delay = 0;
            retryAt = QDeadlineTimer(QDeadlineTimer::Forever);
        }
    }
}

void OutboxSender::Shared::setStatus(int waiting, int deliveredNow, const DicomError &error)
{
    {
        QMutexLocker lock(&mutex);
        status.waiting = waiting;
        status.delivered += deliveredNow;
        status.lastError = error;
    }
    QMutexLocker lock(&ownerMutex);
    if (owner)
        emit owner->statusChanged();
}

// True when objects are left that a retry should try again.
bool OutboxSender::Shared::deliver()
{
    Outbox outbox(folder);
    const QStringList files = outbox.pending();
    if (files.isEmpty()) {
        setStatus(0, 0, {});
        return false;
    }

    DicomPeer peer;
    QString calling;
    int limit = 0;
    {
        QMutexLocker lock(&mutex);
        peer = archive;
        calling = callingAe;
        limit = timeout;
    }

    if (peer.host.isEmpty()) {
        // No archive set: the objects wait until one is; a new setting sends them.
        setStatus(files.size(), 0,
                  DicomError::make(DicomError::BadSettings, DicomError::tr("未设置主机")));
        return false;
    }
    if (cancel.isCancelled())
        return false;

    DicomAssociation association(peer, calling, limit, &cancel);
    association.propose(DicomObjects::endoscopicImageClass());
    association.propose(DicomObjects::encapsulatedPdfClass());
    association.propose(VideoObject::storageClass(), VideoObject::transferSyntaxes());
    DicomError error = association.open();
    int sent = 0;
    if (!error.isError()) {
        for (const QString &file : files) {
            if (cancel.isCancelled())
                break;
            const DicomError fileError = association.store(file);
            if (!fileError.isError()) {
                if (QFile::remove(file))
                    ++sent;
                else
                    qWarning() << "[OutboxSender] 已送达但无法删除:" << file;
                continue;
            }
            if (cancel.isCancelled())
                break;
            // The archive refused this one: keep it and try the others.
            qWarning() << "[OutboxSender] 发送失败:" << QFileInfo(file).fileName()
                       << fileError.text();
            error = fileError;
            if (fileError.kind != DicomError::StoreFailed &&
                fileError.kind != DicomError::FileUnreadable &&
                fileError.kind != DicomError::NotSupported)
                break; // the link itself failed
        }
        association.close();
    } else if (!cancel.isCancelled()) {
        qWarning() << "[OutboxSender] 无法连接存档:" << error.text();
    }
    if (cancel.isCancelled()) {
        qDebug() << "[OutboxSender] 发送已中止，剩余对象留待下次";
        return false;
    }

    const int left = outbox.count();
    if (sent > 0)
        qDebug() << "[OutboxSender] 已送达:" << sent << "剩余:" << left;
    setStatus(left, sent, left > 0 ? error : DicomError());
    return left > 0;
}

OutboxSender::OutboxSender(const QString &outboxFolder, QObject *parent)
    : QObject(parent), d(std::make_shared<Shared>())
{
    d->folder = outboxFolder;
    d->owner = this;
    d->status.waiting = Outbox(outboxFolder).count();
    const std::shared_ptr<Shared> shared = d;
    m_thread = QThread::create([shared] { shared->run(); });
    m_thread->setObjectName(QStringLiteral("OutboxSender"));
    m_thread->start();
}

OutboxSender::~OutboxSender()
{
    {
        QMutexLocker lock(&d->ownerMutex);
        d->owner = nullptr;
    }
    {
        QMutexLocker lock(&d->mutex);
        d->stopping = true;
        d->wake.wakeAll();
    }
    d->cancel.cancel();
    BackgroundWork::end(m_thread, kEndWaitMs, "OutboxSender");
}

void OutboxSender::setArchive(const DicomPeer &archive, const QString &callingAeTitle)
{
    QMutexLocker lock(&d->mutex);
    d->archive = archive;
    d->callingAe = callingAeTitle;
}

void OutboxSender::setRetryDelays(int firstMs, int maxMs)
{
    QMutexLocker lock(&d->mutex);
    d->firstDelay = qMax(1, firstMs);
    d->maxDelay = qMax(d->firstDelay, maxMs);
}

void OutboxSender::setTimeout(int seconds)
{
    QMutexLocker lock(&d->mutex);
    d->timeout = seconds;
}

QString OutboxSender::folder() const
{
    return d->folder;
}

OutboxSender::Status OutboxSender::status() const
{
    QMutexLocker lock(&d->mutex);
    return d->status;
}

void OutboxSender::sendNow()
{
    QMutexLocker lock(&d->mutex);
    d->sendRequested = true;
    d->wake.wakeAll();
}
