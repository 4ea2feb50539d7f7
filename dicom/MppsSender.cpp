/*
 * Queues procedure-step N-CREATE and N-SET messages as files in one folder and sends them from a
 * background thread. begin and end build the datasets, write each one through a ".part" rename,
 * and call sendNow. Shared::run sleeps until a request or a retry deadline. deliver then opens one
 * association, sends the queued files in name order, deletes the sent ones and renames refused
 * ones to ".refused". The thread holds its own shared_ptr to Shared. The destructor clears owner
 * under ownerMutex so no signal reaches a destroyed sender.
 */
#include "MppsSender.h"

#include "BackgroundWork.h"
#include "DicomUid.h"

#include <dcmtk/config/osconfig.h>

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QAtomicInt>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QWaitCondition>

namespace {

constexpr unsigned long kEndWaitMs = 300;
const QString kSuffix = QStringLiteral(".mpps");

// Values as UTF-8 under ISO_IR 192, the character set every message declares.
void put(DcmItem *item, const DcmTagKey &tag, const QString &value)
{
    item->putAndInsertString(tag, value.toUtf8().constData());
}

void putEmpty(DcmItem *item, const DcmTagKey &tag)
{
    item->insertEmptyElement(tag);
}

QString date(const QDateTime &t)
{
    return t.toString(QStringLiteral("yyyyMMdd"));
}

QString time(const QDateTime &t)
{
    return t.toString(QStringLiteral("hhmmss"));
}

// "<sequence>-<create|set>-<step uid>.mpps": the name says what to send, in order.
QString messagePath(const QString &folder, const QString &kind, const QString &uid)
{
    // The millisecond stamp orders messages by time. The five-digit counter, which wraps at
    // 100000, separates messages made in the same millisecond and changes on each pass, so the
    // loop ends at the first name not yet taken.
    static QAtomicInt counter;
    const QString stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmsszzz"));
    for (;;) {
        const QString path =
            QStringLiteral("%1/%2-%3-%4-%5%6")
                .arg(folder, stamp)
                .arg(counter.fetchAndAddRelaxed(1) % 100000, 5, 10, QLatin1Char('0'))
                .arg(kind, uid, kSuffix);
        if (!QFile::exists(path))
            return path;
    }
}

// The UID check also keeps '-' out of the name's last field, so deliver can parse the kind and UID
// back. A ".part" file does not match "*.mpps", so the queue never sees a half-written message.
bool writeMessage(const QString &folder, const QString &kind, const QString &uid, DcmDataset &data)
{
    if (!DicomUid::isValid(uid) || !QDir().mkpath(folder))
        return false;
    const QString path = messagePath(folder, kind, uid);
    const QString part = path + QStringLiteral(".part");
    if (data.saveFile(QFile::encodeName(part).constData(), EXS_LittleEndianExplicit).bad()) {
        QFile::remove(part);
        return false;
    }
    // Complete before it is seen: the rename makes it a message of the queue.
    return QFile::rename(part, path);
}

} // namespace

// Fields read by both threads are guarded by mutex. folder is set before the thread starts and is
// only read afterwards.
struct MppsSender::Shared
{
    QString folder;
    mutable QMutex mutex;
    QWaitCondition wake;
    bool stopping = false;
    bool sendRequested = false;
    DicomPeer peer;
    QString callingAe;
    int timeout = 15;
    int firstDelay = 2000;
    int maxDelay = 120000;
    Status status;

    QMutex ownerMutex;
    MppsSender *owner = nullptr;
    DicomCancel cancel;

    QStringList queue() const
    {
        const QDir dir(folder);
        QStringList files;
        for (const QString &name :
             dir.entryList({QLatin1Char('*') + kSuffix}, QDir::Files, QDir::Name))
            files << dir.filePath(name);
        return files;
    }
    void run();
    bool deliver();
    void setStatus(int sentNow, const DicomError &error);
};

// A send request resets the backoff, so it is tried at once. Failed rounds retry after 2000, 4000,
// 8000 ms and so on, capped at 120000. The mutex is released during deliver so setters never wait
// on the network.
void MppsSender::Shared::run()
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

// Emitting under ownerMutex keeps the destructor from clearing owner, and the sender from going
// away, in the middle of an emit.
void MppsSender::Shared::setStatus(int sentNow, const DicomError &error)
{
    const int waiting = queue().size();
    {
        QMutexLocker lock(&mutex);
        status.waiting = waiting;
        status.sent += sentNow;
        status.lastError = error;
    }
    QMutexLocker lock(&ownerMutex);
    if (owner)
        emit owner->statusChanged();
}

// True when messages are left that a retry should try again.
bool MppsSender::Shared::deliver()
{
    // An empty queue clears the last error and schedules no retry.
    const QStringList files = queue();
    if (files.isEmpty()) {
        setStatus(0, {});
        return false;
    }
    DicomPeer target;
    QString calling;
    int limit = 0;
    {
        QMutexLocker lock(&mutex);
        target = peer;
        calling = callingAe;
        limit = timeout;
    }
    // With no host set, nothing is retried; a later setPeer wakes the thread again.
    if (target.host.isEmpty() || cancel.isCancelled()) {
        setStatus(0, {});
        return false;
    }

    DicomAssociation association(target, calling, limit, &cancel);
    association.propose(UID_ModalityPerformedProcedureStepSOPClass);
    DicomError error = association.open();
    int sent = 0;
    if (!error.isError()) {
        for (const QString &file : files) {
            if (cancel.isCancelled())
                break;
            // The stamp itself contains '-', so the kind and UID are taken from the last two
            // fields. "…-00007-set-1.2.3" yields "set" and "1.2.3", because completeBaseName
            // strips only ".mpps".
            const QStringList parts = QFileInfo(file).completeBaseName().split(QLatin1Char('-'));
            const QString kind = parts.value(parts.size() - 2);
            const QByteArray uid = parts.value(parts.size() - 1).toLatin1();
            DcmDataset data;
            // Unreadable or unparsable files are set aside so they cannot block the messages
            // behind them.
            if (parts.size() < 3 || data.loadFile(QFile::encodeName(file).constData()).bad()) {
                qWarning() << "[MppsSender] 无法读取消息，移到一旁:" << file;
                QFile::rename(file, file + QStringLiteral(".refused"));
                continue;
            }
            // Status 0 means no answer came back. The loop stops and the file stays for the next
            // retry.
            unsigned short status = 0;
            const DicomError sendError =
                kind == QLatin1String("create")
                    ? association.nCreate(UID_ModalityPerformedProcedureStepSOPClass,
                                          uid.constData(), data, &status)
                    : association.nSet(UID_ModalityPerformedProcedureStepSOPClass, uid.constData(),
                                       data, &status);
            if (!sendError.isError()) {
                QFile::remove(file);
                ++sent;
                continue;
            }
            if (cancel.isCancelled())
                break;
            error = sendError;
            if (status == 0)
                break; // no answer: the link failed, the message waits
            // 0x0111: a creation sent again after a lost answer is already there.
            if (kind == QLatin1String("create") && status == 0x0111) {
                QFile::remove(file);
                ++sent;
                error = {};
                continue;
            }
            qWarning() << "[MppsSender] 对方拒绝，消息移到一旁:" << QFileInfo(file).fileName()
                       << sendError.text();
            // Renamed out of the "*.mpps" pattern, so later messages still go.
            QFile::rename(file, file + QStringLiteral(".refused"));
        }
        association.close();
    } else if (!cancel.isCancelled()) {
        qWarning() << "[MppsSender] 无法连接:" << error.text();
    }
    // When cancelled, the thread is stopping, so there is no status update or retry.
    if (cancel.isCancelled())
        return false;
    const int left = queue().size();
    // An error is reported only while messages remain; a true result schedules the next backoff.
    setStatus(sent, left > 0 ? error : DicomError());
    return left > 0;
}

// waiting is counted before the thread starts, so status() is right from the outset.
MppsSender::MppsSender(const QString &queueFolder, QObject *parent)
    : QObject(parent), d(std::make_shared<Shared>())
{
    d->folder = QDir(queueFolder).absolutePath();
    d->owner = this;
    d->status.waiting = d->queue().size();
    const std::shared_ptr<Shared> shared = d;
    m_thread = QThread::create([shared] { shared->run(); });
    m_thread->setObjectName(QStringLiteral("MppsSender"));
    m_thread->start();
}

// The steps run in this order: clearing owner stops signals, stopping plus wakeAll ends the wait
// loop, and cancel aborts any exchange under way.
MppsSender::~MppsSender()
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
    BackgroundWork::end(m_thread, kEndWaitMs, "MppsSender");
}

void MppsSender::setPeer(const DicomPeer &peer, const QString &callingAeTitle)
{
    QMutexLocker lock(&d->mutex);
    d->peer = peer;
    d->callingAe = callingAeTitle;
    d->sendRequested = true;
    d->wake.wakeAll();
}

// Both delays are clamped: first to at least 1 ms, max to at least first. For example, (0, 0)
// becomes 1 and 1.
void MppsSender::setRetryDelays(int firstMs, int maxMs)
{
    QMutexLocker lock(&d->mutex);
    d->firstDelay = qMax(1, firstMs);
    d->maxDelay = qMax(d->firstDelay, maxMs);
}

void MppsSender::setTimeout(int seconds)
{
    QMutexLocker lock(&d->mutex);
    d->timeout = seconds;
}

QString MppsSender::folder() const
{
    return d->folder;
}

MppsSender::Status MppsSender::status() const
{
    QMutexLocker lock(&d->mutex);
    return d->status;
}

void MppsSender::sendNow()
{
    QMutexLocker lock(&d->mutex);
    d->sendRequested = true;
    d->wake.wakeAll();
}

// Returns the new step UID, or an empty string when the message cannot be written. The start
// defaults to now. An invalid study UID is replaced by a fresh one. Attributes without a value are
// still sent, empty.
QString MppsSender::begin(const MppsStep &step, const QString &stationAeTitle,
                          const QString &uidRoot)
{
    const QString uid = DicomUid::make(uidRoot);
    const QDateTime start = step.start.isValid() ? step.start : QDateTime::currentDateTime();
    DcmDataset data;
    put(&data, DCM_SpecificCharacterSet, QStringLiteral("ISO_IR 192"));
    DcmItem *scheduled = nullptr;
    // Item number -2 tells DCMTK to append a new item.
    data.findOrCreateSequenceItem(DCM_ScheduledStepAttributesSequence, scheduled, -2);
    if (scheduled) {
        put(scheduled, DCM_StudyInstanceUID,
            DicomUid::isValid(step.studyUid) ? step.studyUid : DicomUid::make(uidRoot));
        putEmpty(scheduled, DCM_ReferencedStudySequence);
        put(scheduled, DCM_AccessionNumber, step.accessionNumber);
        putEmpty(scheduled, DCM_RequestedProcedureID);
        put(scheduled, DCM_RequestedProcedureDescription, step.procedure);
        putEmpty(scheduled, DCM_ScheduledProcedureStepID);
        putEmpty(scheduled, DCM_ScheduledProcedureStepDescription);
        putEmpty(scheduled, DCM_ScheduledProtocolCodeSequence);
    }
    put(&data, DCM_PatientName, step.patientName);
    put(&data, DCM_PatientID, step.patientId);
    put(&data, DCM_PatientBirthDate,
        step.birthDate.isValid() ? step.birthDate.toString(QStringLiteral("yyyyMMdd")) : QString());
    put(&data, DCM_PatientSex, step.sex);
    putEmpty(&data, DCM_ReferencedPatientSequence);
    put(&data, DCM_PerformedProcedureStepID, start.toString(QStringLiteral("yyyyMMddhhmmss")));
    put(&data, DCM_PerformedStationAETitle, stationAeTitle);
    putEmpty(&data, DCM_PerformedStationName);
    putEmpty(&data, DCM_PerformedLocation);
    put(&data, DCM_PerformedProcedureStepStartDate, date(start));
    put(&data, DCM_PerformedProcedureStepStartTime, time(start));
    put(&data, DCM_PerformedProcedureStepStatus, QStringLiteral("IN PROGRESS"));
    put(&data, DCM_PerformedProcedureStepDescription, step.procedure);
    putEmpty(&data, DCM_PerformedProcedureTypeDescription);
    putEmpty(&data, DCM_ProcedureCodeSequence);
    putEmpty(&data, DCM_PerformedProcedureStepEndDate);
    putEmpty(&data, DCM_PerformedProcedureStepEndTime);
    put(&data, DCM_Modality, QStringLiteral("ES"));
    putEmpty(&data, DCM_StudyID);
    putEmpty(&data, DCM_PerformedProtocolCodeSequence);
    putEmpty(&data, DCM_PerformedSeriesSequence);
    if (!writeMessage(d->folder, QStringLiteral("create"), uid, data)) {
        qWarning() << "[MppsSender] 无法写入消息:" << d->folder;
        return QString();
    }
    sendNow();
    return uid;
}

// The status is COMPLETED when any object was stored, otherwise DISCONTINUED. Objects are grouped
// per series UID, and the QMap orders the series items by UID.
bool MppsSender::end(const QString &stepUid, const QDateTime &when,
                     const QList<DicomObjectId> &objects)
{
    const QDateTime end = when.isValid() ? when : QDateTime::currentDateTime();
    DcmDataset data;
    put(&data, DCM_SpecificCharacterSet, QStringLiteral("ISO_IR 192"));
    put(&data, DCM_PerformedProcedureStepStatus,
        objects.isEmpty() ? QStringLiteral("DISCONTINUED") : QStringLiteral("COMPLETED"));
    put(&data, DCM_PerformedProcedureStepEndDate, date(end));
    put(&data, DCM_PerformedProcedureStepEndTime, time(end));
    // One item per series, its pictures and its documents apart.
    QMap<QString, QList<DicomObjectId>> series;
    for (const DicomObjectId &object : objects)
        series[object.seriesUid].append(object);
    if (series.isEmpty())
        putEmpty(&data, DCM_PerformedSeriesSequence);
    for (auto it = series.cbegin(); it != series.cend(); ++it) {
        DcmItem *item = nullptr;
        data.findOrCreateSequenceItem(DCM_PerformedSeriesSequence, item, -2);
        if (!item)
            continue;
        putEmpty(item, DCM_PerformingPhysicianName);
        putEmpty(item, DCM_ProtocolName);
        putEmpty(item, DCM_OperatorsName);
        put(item, DCM_SeriesInstanceUID, it.key());
        putEmpty(item, DCM_SeriesDescription);
        putEmpty(item, DCM_RetrieveAETitle);
        bool images = false;
        bool others = false;
        for (const DicomObjectId &object : it.value()) {
            // Every class other than Encapsulated PDF is listed as an image.
            const bool image = object.sopClass != QLatin1String(UID_EncapsulatedPDFStorage);
            DcmItem *reference = nullptr;
            item->findOrCreateSequenceItem(image
                                               ? DCM_ReferencedImageSequence
                                               : DCM_ReferencedNonImageCompositeSOPInstanceSequence,
                                           reference, -2);
            (image ? images : others) = true;
            if (!reference)
                continue;
            put(reference, DCM_ReferencedSOPClassUID, object.sopClass);
            put(reference, DCM_ReferencedSOPInstanceUID, object.sopInstance);
        }
        // A series lacking one kind still gets that reference sequence, empty, so every item
        // carries both.
        if (!images)
            putEmpty(item, DCM_ReferencedImageSequence);
        if (!others)
            putEmpty(item, DCM_ReferencedNonImageCompositeSOPInstanceSequence);
    }
    if (!writeMessage(d->folder, QStringLiteral("set"), stepUid, data)) {
        qWarning() << "[MppsSender] 无法写入消息:" << d->folder;
        return false;
    }
    sendNow();
    return true;
}
