/*
 * Runs a single worker thread that takes Jobs from a queue, writes each recording into the outbox
 * with VideoObject::write, and reports the outcome on the owner's thread. Shared holds the queue,
 * the busy count and the stop flag under one mutex. The sender and the thread both own it, so the
 * thread can outlive a destroyed sender. The destructor sets `stopping`, which ends the idle wait
 * and makes a running transcode give up at its next frame.
 */
#include "VideoSender.h"

#include "BackgroundWork.h"
#include "Outbox.h"
#include "OutboxSender.h"
#include "VideoObject.h"

#include <QDebug>
#include <QMutex>
#include <QMutexLocker>
#include <QQueue>
#include <QThread>
#include <QWaitCondition>

#include <atomic>

struct VideoSender::Shared
{
    QString folder;
    mutable QMutex mutex;
    QWaitCondition wake;
    QQueue<Job> jobs;
    // 1 while a job is being written, so pending() counts it along with the queue.
    int busy = 0;
    // Read by the encoder before every frame.
    std::atomic_bool stopping{false};
    // If the owner is gone before a queued call runs, Qt discards that call, since the owner is
    // its context object.
    VideoSender *owner = nullptr;

    void run();
};

void VideoSender::Shared::run()
{
    // Below the capture, the live picture, the hashing and the thumbnails.
    BackgroundWork::lowerThisThread(19);
    QMutexLocker lock(&mutex);
    while (true) {
        while (!stopping && jobs.isEmpty())
            wake.wait(&mutex);
        if (stopping)
            return;
        const Job job = jobs.dequeue();
        busy = 1;
        // Unlocked for the slow write, so queue() and pending() don't wait on it.
        lock.unlock();

        Outbox outbox(folder);
        const QString path = outbox.newPath();
        const VideoObject::Result result =
            VideoObject::write(job.recording, job.exam, job.instance, path, &stopping);
        lock.relock();
        busy = 0;
        // After shutdown has begun nothing is reported, and the result of the interrupted write is
        // dropped.
        if (stopping)
            return;
        if (result.error.isError())
            qWarning().noquote() << "[VideoSender] 录像未能放入发送队列:" << job.recording
                                 << result.error.text();
        else
            qDebug().noquote() << "[VideoSender] 录像已放入发送队列:" << job.recording
                               << result.frames << "帧" << result.plan.width << "x"
                               << result.plan.height << "H.264 level" << result.plan.level;
        const QString object = result.error.isError() ? QString() : path;
        QMetaObject::invokeMethod(
            owner,
            [owner = owner, job, object, error = result.error] {
                // m_sender is a QPointer and reads as null once the OutboxSender is destroyed.
                if (owner->m_sender && !object.isEmpty())
                    owner->m_sender->sendNow();
                emit owner->finished(job.recording, object, error);
            },
            Qt::QueuedConnection);
    }
}

VideoSender::VideoSender(const QString &outboxFolder, OutboxSender *sender, QObject *parent)
    : QObject(parent), d(std::make_shared<Shared>()), m_sender(sender)
{
    d->folder = outboxFolder;
    d->owner = this;
    // The lambda's copy of `d` keeps Shared alive for as long as the thread runs.
    m_thread = QThread::create([shared = d] { shared->run(); });
    m_thread->start();
}

VideoSender::~VideoSender()
{
    {
        QMutexLocker lock(&d->mutex);
        d->stopping = true;
        d->wake.wakeAll();
    }
    // The encoder stops at the next frame, well within the bound. Given up on, the
    // thread only touches what it shares (kept alive by its own reference) and leaves.
    BackgroundWork::end(m_thread, 500, "VideoSender");
}

void VideoSender::queue(const Job &job)
{
    QMutexLocker lock(&d->mutex);
    d->jobs.enqueue(job);
    d->wake.wakeAll();
}

int VideoSender::pending() const
{
    QMutexLocker lock(&d->mutex);
    return d->jobs.size() + d->busy;
}
