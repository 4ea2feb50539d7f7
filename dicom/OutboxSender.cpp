#include "OutboxSender.h"

#include "DicomObjects.h"
#include "Outbox.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

OutboxSender::OutboxSender(const QString &outboxFolder, QObject *parent)
    : QObject(parent), m_folder(outboxFolder), m_thread(new QThread), m_worker(new QObject),
      m_retry(new QTimer(m_worker))
{
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, m_worker, [this] { deliver(); });
    m_worker->moveToThread(m_thread);
    m_thread->setObjectName(QStringLiteral("OutboxSender"));
    m_thread->start();
    m_status.waiting = Outbox(m_folder).count();
}

OutboxSender::~OutboxSender()
{
    // A delivery in progress stops after the file being sent (within its time limits);
    // the rest stays for the next start.
    m_stopping = true;
    QMetaObject::invokeMethod(
        m_worker, [this] { delete m_worker; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

void OutboxSender::setArchive(const DicomPeer &archive, const QString &callingAeTitle)
{
    QMutexLocker lock(&m_mutex);
    m_archive = archive;
    m_callingAe = callingAeTitle;
}

void OutboxSender::setRetryDelays(int firstMs, int maxMs)
{
    QMutexLocker lock(&m_mutex);
    m_firstDelay = qMax(1, firstMs);
    m_maxDelay = qMax(m_firstDelay, maxMs);
}

void OutboxSender::setTimeout(int seconds)
{
    QMutexLocker lock(&m_mutex);
    m_timeout = seconds;
}

QString OutboxSender::folder() const
{
    return m_folder;
}

OutboxSender::Status OutboxSender::status() const
{
    QMutexLocker lock(&m_mutex);
    return m_status;
}

void OutboxSender::sendNow()
{
    QMetaObject::invokeMethod(m_worker, [this] {
        m_delay = 0;
        m_retry->stop();
        deliver();
    });
}

void OutboxSender::setStatus(int waiting, int deliveredNow, const DicomError &error)
{
    {
        QMutexLocker lock(&m_mutex);
        m_status.waiting = waiting;
        m_status.delivered += deliveredNow;
        m_status.lastError = error;
    }
    emit statusChanged();
}

// Runs on the sender's thread.
void OutboxSender::deliver()
{
    Outbox outbox(m_folder);
    const QStringList files = outbox.pending();
    if (files.isEmpty()) {
        m_delay = 0;
        setStatus(0, 0, {});
        return;
    }

    DicomPeer archive;
    QString callingAe;
    int timeout = 0;
    {
        QMutexLocker lock(&m_mutex);
        archive = m_archive;
        callingAe = m_callingAe;
        timeout = m_timeout;
    }

    if (archive.host.isEmpty()) {
        // No archive set: the objects wait until one is; a new setting sends them.
        setStatus(files.size(), 0,
                  DicomError::make(DicomError::BadSettings, DicomError::tr("未设置主机")));
        return;
    }

    DicomAssociation association(archive, callingAe, timeout);
    association.propose(DicomObjects::endoscopicImageClass());
    association.propose(DicomObjects::encapsulatedPdfClass());
    DicomError error = association.open();
    int sent = 0;
    if (!error.isError()) {
        for (const QString &file : files) {
            if (m_stopping)
                break;
            const DicomError fileError = association.store(file);
            if (!fileError.isError()) {
                if (QFile::remove(file))
                    ++sent;
                else
                    qWarning() << "[OutboxSender] 已送达但无法删除:" << file;
                continue;
            }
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
    } else {
        qWarning() << "[OutboxSender] 无法连接存档:" << error.text();
    }

    const int left = outbox.count();
    if (sent > 0)
        qDebug() << "[OutboxSender] 已送达:" << sent << "剩余:" << left;
    setStatus(left, sent, left > 0 ? error : DicomError());
    if (left > 0)
        scheduleRetry();
    else
        m_delay = 0;
}

void OutboxSender::scheduleRetry()
{
    int first = 0;
    int max = 0;
    {
        QMutexLocker lock(&m_mutex);
        first = m_firstDelay;
        max = m_maxDelay;
    }
    m_delay = m_delay == 0 ? first : qMin(max, m_delay * 2);
    m_retry->start(m_delay);
}
