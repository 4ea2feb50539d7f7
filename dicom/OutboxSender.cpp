/*
 * Sends the files of an Outbox to the archive by C-STORE on a thread of its own and, when
 * commitment is on, asks the archive by N-ACTION to commit what it stored. The public methods
 * change settings under Shared's mutex and wake the thread. run waits for a request, a retry
 * deadline or a stop, calls deliver without holding the lock, and turns its answer into the next
 * deadline, doubling the wait on failure. Reports arrive on the CommitmentListener's thread and
 * reach Outbox::applyReport through Shared::report. Shared is held by shared_ptr in the sender,
 * its thread and the listener callback, so the thread can still use it after the sender is gone;
 * signals go out only while owner is set.
 */
#include "OutboxSender.h"

#include "BackgroundWork.h"
#include "CommitmentListener.h"
#include "DicomObjects.h"
#include "DicomUid.h"
#include "Outbox.h"
#include "VideoObject.h"

#include <dcmtk/config/osconfig.h>

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QDeadlineTimer>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QPair>
#include <QSet>
#include <QThread>
#include <QWaitCondition>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

namespace {

// How long ending the sender may wait for its thread. A cancelled exchange
// ends at once; only a TCP connect already under way can take longer.
constexpr unsigned long kEndWaitMs = 300;
// What a delivery asks of the next one, other than a wait in milliseconds.
constexpr int kNever = -1;
constexpr int kBackoff = -2;

} // namespace

namespace {

// The request is on file before it goes out, so a restart knows it was asked.
DicomError requestCommitment(DicomAssociation &association, Outbox &outbox,
                             const Outbox::Transaction &t)
{
    // An empty request is neither written nor sent and counts as success.
    if (t.items.isEmpty())
        return {};
    // Written before sending: if the program stops right after the request goes out, the next run
    // still finds it.
    if (!outbox.saveTransaction(t))
        return DicomError::make(DicomError::WriteFailed, t.uid + QStringLiteral(".txn"));
    DcmDataset information;
    information.putAndInsertString(DCM_TransactionUID, t.uid.toLatin1().constData());
    for (const Outbox::Item &item : t.items) {
        DcmItem *reference = nullptr;
        // Position -2 makes DCMTK append a new item, so each object gets an item of its own in the
        // sequence.
        information.findOrCreateSequenceItem(DCM_ReferencedSOPSequence, reference, -2);
        if (!reference)
            continue;
        reference->putAndInsertString(DCM_ReferencedSOPClassUID,
                                      item.sopClass.toLatin1().constData());
        reference->putAndInsertString(DCM_ReferencedSOPInstanceUID,
                                      item.sopInstance.toLatin1().constData());
    }
    const DicomError error =
        association.nAction(UID_StorageCommitmentPushModelSOPClass,
                            UID_StorageCommitmentPushModelSOPInstance, 1, information);
    if (error.isError()) {
        // The file is removed, so the objects count as uncovered and are asked for on the next
        // pass rather than after a time-out.
        outbox.removeTransaction(t.uid);
        qWarning() << "[OutboxSender] 存储确认请求失败:" << error.text();
    } else {
        qDebug() << "[OutboxSender] 已请求存储确认:" << t.uid << t.items.size();
    }
    return error;
}

// The object's SOP instance and study UIDs, read without its pixel data.
QPair<QString, QString> objectUids(const QString &file)
{
    DcmFileFormat format;
    if (format.loadFile(QFile::encodeName(file).constData(), EXS_Unknown, EGL_noChange, 1024).bad())
        return {};
    OFString sop;
    OFString study;
    // A missing tag leaves its string empty; the store still goes ahead.
    format.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, sop);
    format.getDataset()->findAndGetOFString(DCM_StudyInstanceUID, study);
    return {QString::fromLatin1(sop.c_str()), QString::fromLatin1(study.c_str())};
}

} // namespace

// State shared by the sender's public methods and its thread. Everything from stopping to
// askedThisRun, status included, is read and written only under mutex; folder is set once, before
// the thread starts.
struct OutboxSender::Shared
{
    QString folder;

    mutable QMutex mutex;
    QWaitCondition wake;
    bool stopping = false;
    bool sendRequested = false;
    DicomPeer archive;
    QString callingAe;
    // In seconds, for each association.
    int timeout = 15;
    // Backoff bounds in milliseconds; see setRetryDelays for how they are kept in range.
    int firstDelay = 2000;
    int maxDelay = 120000;
    Status status;
    bool commitment = false;
    // In seconds; deliver multiplies it by 1000.
    int commitmentTimeout = 300;
    // Why the listener could not listen; empty when it does or commitment is off.
    QString listenerError;
    // Requests on file from an earlier run are asked again at once.
    bool askedThisRun = false;

    // Emission happens under its own lock, so that a slot connected directly
    // may ask for the status.
    QMutex ownerMutex;
    // Cleared by the destructor under ownerMutex; from then on tell drops every emission.
    OutboxSender *owner = nullptr;

    // Cancelled only by the destructor and never reset, so every delivery after that returns
    // kNever.
    DicomCancel cancel;

    // Refusals and an unreachable archive already told (sender's thread only).
    QSet<QString> refusalsTold;
    bool unreachableTold = false;

    void run();
    int deliver();
    void setStatus(const Outbox &outbox, int deliveredNow, const DicomError &error);
    void report(const CommitmentReport &report);
    template <typename Emit> void tell(Emit emitIt)
    {
        // Emitting while holding ownerMutex makes the destructor's clearing of owner wait for an
        // emission already under way.
        QMutexLocker lock(&ownerMutex);
        if (owner)
            emitIt(owner);
    }
    void setWaiting(int waiting);
    void announce();
};

void OutboxSender::Shared::run()
{
    // Zero means no backoff is running.
    int delay = 0;
    // Starts at Forever: the first delivery waits for sendNow or setCommitment.
    QDeadlineTimer retryAt(QDeadlineTimer::Forever);
    QMutexLocker lock(&mutex);
    while (true) {
        // wait releases the mutex while asleep; the loop absorbs spurious wake-ups, and an expired
        // deadline ends it.
        while (!stopping && !sendRequested && !retryAt.hasExpired())
            wake.wait(&mutex, retryAt);
        if (stopping)
            return;
        // An explicit request starts backoff over, so the next failure waits firstDelay again.
        if (sendRequested)
            delay = 0;
        sendRequested = false;
        // Unlocked during delivery, so settings, status() and sendNow never wait on the network.
        lock.unlock();
        const int next = deliver();
        lock.relock();
        if (next == kBackoff) {
            // With the defaults the waits run 2000, 4000, 8000 … 64000 ms, then 120000, since
            // 128000 exceeds maxDelay.
            delay = delay == 0 ? firstDelay : qMin(maxDelay, delay * 2);
            retryAt = QDeadlineTimer(delay);
        } else {
            delay = 0;
            // A wait from deliver is the time until the soonest commitment request runs out.
            retryAt = next == kNever ? QDeadlineTimer(QDeadlineTimer::Forever)
                                     : QDeadlineTimer(qint64(next));
        }
    }
}

void OutboxSender::Shared::setStatus(const Outbox &outbox, int deliveredNow,
                                     const DicomError &error)
{
    // Counted outside the lock, because each call lists the folder.
    const int waiting = outbox.count();
    const int stored = outbox.stored().size();
    const int refused = outbox.refused().size();
    {
        QMutexLocker lock(&mutex);
        status.waiting = waiting;
        status.awaitingCommitment = stored;
        status.refused = refused;
        // Deliveries accumulate; the other fields are replaced.
        status.delivered += deliveredNow;
        status.lastError = error;
    }
    announce();
}

// The count alone, the last error standing: what waits is said before the
// archive has answered, however long that takes.
void OutboxSender::Shared::setWaiting(int waiting)
{
    {
        QMutexLocker lock(&mutex);
        // An unchanged count emits nothing.
        if (status.waiting == waiting)
            return;
        status.waiting = waiting;
    }
    announce();
}

void OutboxSender::Shared::announce()
{
    tell([](OutboxSender *o) { emit o->statusChanged(); });
}

// On the listener's thread.
void OutboxSender::Shared::report(const CommitmentReport &report)
{
    // applyReport takes the shared Outbox mutex, so this never overlaps a markStored on the
    // sender's thread.
    Outbox outbox(folder);
    const Outbox::ReportResult result = outbox.applyReport(report.committed, report.failed);
    if (result.refused > 0)
        qWarning() << "[OutboxSender] 存档拒绝保存:" << result.refused << "个对象留在发件箱";
    DicomError error;
    {
        QMutexLocker lock(&mutex);
        status.committed += result.committed;
        // The last error is kept, so a report does not clear a delivery failure.
        error = status.lastError;
    }
    setStatus(outbox, 0, error);
}

// When to try again: kNever, kBackoff (the archive could not take everything) or a wait in ms
// (the next commitment request that may run out).
int OutboxSender::Shared::deliver()
{
    Outbox outbox(folder);
    const QStringList files = outbox.pending();

    // Announced before connecting, which can take the full time-out.
    setWaiting(files.size());

    DicomPeer peer;
    QString calling;
    int limit = 0;
    bool commit = false;
    qint64 commitMs = 0;
    bool askAll = false;
    {
        QMutexLocker lock(&mutex);
        peer = archive;
        calling = callingAe;
        limit = timeout;
        commit = commitment;
        commitMs = qint64(commitmentTimeout) * 1000;
        // Until a request succeeds in this run, every request on file counts as expired.
        askAll = !askedThisRun;
    }

    // Stored objects no request still running covers are asked for (again).
    int next = kNever;
    QStringList ask;
    QStringList expired;
    if (commit) {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QSet<QString> covered;
        for (const Outbox::Transaction &t : outbox.transactions()) {
            // A missing time counts as already expired, and so does a negative age, as when the
            // clock was set back.
            const qint64 age = t.asked.isValid() ? t.asked.msecsTo(now) : commitMs;
            if (askAll || age < 0 || age >= commitMs) {
                expired << t.uid;
                continue;
            }
            for (const Outbox::Item &item : t.items)
                covered.insert(item.file);
            // With commitMs 300000 and a request 120000 ms old, the next wake-up is at most 180000
            // ms away.
            next = next == kNever ? int(commitMs - age) : qMin(next, int(commitMs - age));
        }
        // Stored files no live request covers go into this pass's request.
        for (const QString &file : outbox.stored()) {
            if (!covered.contains(QFileInfo(file).fileName()))
                ask << file;
        }
    }

    // Nothing to send or ask: the error is cleared and the next time-out, if any, sets the
    // wake-up.
    if (files.isEmpty() && ask.isEmpty()) {
        setStatus(outbox, 0, {});
        return next;
    }
    if (peer.host.isEmpty()) {
        // No archive set: the objects wait until one is; a new setting sends them.
        setStatus(outbox, 0,
                  DicomError::make(DicomError::BadSettings, DicomError::tr("未设置主机")));
        // kNever: nothing is tried again until sendNow or setCommitment wakes the thread.
        return kNever;
    }
    if (cancel.isCancelled())
        return kNever;

    DicomAssociation association(peer, calling, limit, &cancel);
    association.propose(DicomObjects::endoscopicImageClass());
    association.propose(DicomObjects::encapsulatedPdfClass());
    association.propose(VideoObject::storageClass(), VideoObject::transferSyntaxes());
    if (commit)
        association.propose(UID_StorageCommitmentPushModelSOPClass);
    DicomError error = association.open();
    int sent = 0;
    // A failed open counts as a link failure.
    bool linkFailed = error.isError();
    if (!error.isError()) {
        for (const QString &file : files) {
            if (cancel.isCancelled())
                break;
            // Read before the store, since success renames or removes the file.
            const QPair<QString, QString> uids = objectUids(file);
            DicomObjectId object;
            const DicomError fileError = association.store(file, &object);
            if (!fileError.isError()) {
                ++sent;
                unreachableTold = false;
                // Reset, so a later unreachable archive or a later refusal of this file is told
                // again.
                refusalsTold.remove(file);
                tell([&](OutboxSender *o) {
                    emit o->objectStored(object);
                    emit o->objectSent(uids.first, uids.second, file);
                });
                if (commit) {
                    // If the rename fails, the file stays pending and is sent again next time.
                    const QString stored = outbox.markStored(file);
                    if (!stored.isEmpty())
                        ask << stored;
                } else if (!QFile::remove(file)) {
                    qWarning() << "[OutboxSender] 已送达但无法删除:" << file;
                }
                continue;
            }
            // A cancelled exchange surfaces as a store error; it is not treated as a refusal.
            if (cancel.isCancelled())
                break;
            // The archive refused this one: keep it and try the others.
            qWarning() << "[OutboxSender] 发送失败:" << QFileInfo(file).fileName()
                       << fileError.text();
            error = fileError;
            // These three kinds concern this one object; any other means the association cannot go
            // on.
            if (fileError.kind != DicomError::StoreFailed &&
                fileError.kind != DicomError::FileUnreadable &&
                fileError.kind != DicomError::NotSupported) {
                linkFailed = true;
                break; // the link itself failed
            }
            // Keyed by path: the same refusal is signalled once, not on every retry.
            if (!refusalsTold.contains(file)) {
                refusalsTold.insert(file);
                tell([&](OutboxSender *o) {
                    emit o->objectFailed(uids.first, uids.second, file, fileError.text());
                });
            }
        }
        // A failed link is not used for the request; its stored files stay uncovered and are asked
        // for on a later pass.
        if (commit && !ask.isEmpty() && !linkFailed && !cancel.isCancelled()) {
            Outbox::Transaction t;
            t.uid = DicomUid::make(QString());
            t.asked = QDateTime::currentDateTimeUtc();
            // Unreadable files drop out; if none are left, requestCommitment sends nothing and
            // reports success.
            t.items = Outbox::items(ask);
            const DicomError asked = requestCommitment(association, outbox, t);
            if (asked.isError()) {
                error = asked;
                linkFailed = true;
            } else {
                // Superseded: their objects are in the new request.
                for (const QString &uid : qAsConst(expired))
                    outbox.removeTransaction(uid);
                // A request that went out now runs out after the full commitMs.
                next = next == kNever ? int(commitMs) : qMin(next, int(commitMs));
                QMutexLocker lock(&mutex);
                askedThisRun = true;
            }
        }
        association.close();
    } else if (!cancel.isCancelled()) {
        qWarning() << "[OutboxSender] 无法连接存档:" << error.text();
    }
    // The unreachable signal goes out once until a store succeeds, and only when nothing went
    // through and the failure was not a refusal of one object; three failed opens in a row give
    // one signal.
    if (error.isError() && sent == 0 && !unreachableTold && !cancel.isCancelled() &&
        error.kind != DicomError::StoreFailed && error.kind != DicomError::FileUnreadable &&
        error.kind != DicomError::NotSupported) {
        unreachableTold = true;
        tell([&](OutboxSender *o) {
            emit o->objectFailed(QString(), QString(), QString(), error.text());
        });
    }
    if (cancel.isCancelled()) {
        qDebug() << "[OutboxSender] 发送已中止，剩余对象留待下次";
        return kNever;
    }

    const int left = outbox.count();
    if (sent > 0)
        qDebug() << "[OutboxSender] 已送达:" << sent << "剩余:" << left;
    // Backoff while anything still waits, or when commitment is on and the link failed.
    const bool retry = left > 0 || (commit && linkFailed);
    // The error is shown only while retrying; a pass that leaves nothing to retry clears it.
    setStatus(outbox, sent, retry ? error : DicomError());
    return retry ? kBackoff : next;
}

OutboxSender::OutboxSender(const QString &outboxFolder, QObject *parent)
    : QObject(parent), d(std::make_shared<Shared>())
{
    d->folder = outboxFolder;
    d->owner = this;
    const Outbox outbox(outboxFolder);
    // Filled from the folder before the thread starts, so status() is right at once.
    d->status.waiting = outbox.count();
    d->status.awaitingCommitment = outbox.stored().size();
    d->status.refused = outbox.refused().size();
    const std::shared_ptr<Shared> shared = d;
    // The lambda holds its own reference to the shared state.
    m_thread = QThread::create([shared] { shared->run(); });
    m_thread->setObjectName(QStringLiteral("OutboxSender"));
    m_thread->start();
}

OutboxSender::~OutboxSender()
{
    // The listener ends first, so no report is applied while the sender is being taken apart.
    m_listener.reset();
    {
        QMutexLocker lock(&d->ownerMutex);
        // From here on, no signal from either thread reaches this object.
        d->owner = nullptr;
    }
    {
        QMutexLocker lock(&d->mutex);
        d->stopping = true;
        d->wake.wakeAll();
    }
    // Cancelled after the wake-up, so a delivery under way ends quickly.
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
    // Both at least 1 ms and the maximum never below the first: (0, 500) gives 1 and 500, (5000,
    // 1000) gives 5000 and 5000.
    d->firstDelay = qMax(1, firstMs);
    d->maxDelay = qMax(d->firstDelay, maxMs);
}

void OutboxSender::setTimeout(int seconds)
{
    QMutexLocker lock(&d->mutex);
    // Not clamped; the next delivery uses it, and setCommitment passes it to the listener.
    d->timeout = seconds;
}

void OutboxSender::setCommitment(bool enabled, const QString &listenAddress, int listenPort,
                                 int timeoutSeconds)
{
    int limit = 0;
    QString problem;
    {
        QMutexLocker lock(&d->mutex);
        d->commitment = enabled;
        // At least one second.
        d->commitmentTimeout = qMax(1, timeoutSeconds);
        limit = d->timeout;
        problem = d->listenerError;
    }
    // Turning commitment off destroys the listener and clears its error.
    if (!enabled) {
        m_listener.reset();
        problem.clear();
    } else if (!m_listener || !m_listener->isListening() || listenAddress != m_listenAddress ||
               listenPort != m_listenPort) {
        // A listener that runs is kept: a report on its way must not find the port closed.
        if (!m_listener) {
            // The report callback holds the shared state, not the sender.
            const std::shared_ptr<Shared> shared = d;
            m_listener = std::make_unique<CommitmentListener>(
                [shared](const CommitmentReport &report) { shared->report(report); });
        }
        m_listenAddress = listenAddress;
        m_listenPort = listenPort;
        problem.clear();
        // The association time-out in seconds is passed on to the listener.
        if (!m_listener->listen(listenAddress, listenPort, limit))
            problem = m_listener->error();
    }
    QMutexLocker lock(&d->mutex);
    d->listenerError = problem;
    // Every call wakes the thread, so a pass runs under the new settings.
    d->sendRequested = true;
    d->wake.wakeAll();
}

QString OutboxSender::listenerError() const
{
    QMutexLocker lock(&d->mutex);
    return d->listenerError;
}

QString OutboxSender::folder() const
{
    return d->folder;
}

OutboxSender::Status OutboxSender::status() const
{
    QMutexLocker lock(&d->mutex);
    // A copy, taken under the lock.
    return d->status;
}

void OutboxSender::sendNow()
{
    {
        QMutexLocker lock(&d->mutex);
        d->sendRequested = true;
        d->wake.wakeAll();
    }
    // Counted here too: the thread may be stuck with a peer that does not answer.
    d->setWaiting(Outbox(d->folder).count());
}
