#include "DicomJob.h"

#include "BackgroundWork.h"

#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QThread>

namespace {

// A cancelled exchange ends at once; only a TCP connect already under way
// runs to its own time limit, and is then given up on.
constexpr unsigned long kEndWaitMs = 300;

} // namespace

struct DicomJob::Shared
{
    QMutex mutex;
    QObject *owner = nullptr; // under mutex; null once the owner is gone
};

DicomJob::DicomJob(QObject *owner) : d(std::make_shared<Shared>())
{
    d->owner = owner;
}

DicomJob::~DicomJob()
{
    {
        QMutexLocker lock(&d->mutex);
        d->owner = nullptr;
    }
    if (m_cancel)
        m_cancel->cancel();
    BackgroundWork::end(m_thread, kEndWaitMs, "DicomJob");
}

bool DicomJob::start(Work work)
{
    if (isRunning())
        return false;
    // A finished thread has already posted its result.
    BackgroundWork::end(m_thread, kEndWaitMs, "DicomJob");
    m_thread = nullptr;
    const std::shared_ptr<Shared> shared = d;
    const std::shared_ptr<DicomCancel> cancel = std::make_shared<DicomCancel>();
    m_cancel = cancel;
    m_thread = QThread::create([shared, cancel, work] {
        const std::function<void()> then = work(*cancel);
        // The owner cannot be destroyed while the result is posted to it; once
        // it is, the posted call is dropped with it.
        QMutexLocker lock(&shared->mutex);
        if (shared->owner && then)
            QMetaObject::invokeMethod(shared->owner, then, Qt::QueuedConnection);
    });
    m_thread->setObjectName(QStringLiteral("DicomJob"));
    m_thread->start();
    return true;
}

bool DicomJob::isRunning() const
{
    return m_thread && !m_thread->isFinished();
}
