/*
 * Makes small pictures of photos and videos on one background thread and keeps finished ones in a
 * cache on the owner's thread. `request` drops cached files and replaces the waiting queue under
 * the mutex. `run` takes jobs one at a time, makes each image outside the lock, then posts
 * `deliver` back to the owner while holding the lock. `deliver` counts the job done, caches a
 * non-null image and emits `ready`. The queue, flags and owner pointer live in a `Shared` held by
 * a shared_ptr, so a thread the destructor gives up on still has a valid mutex and finds `stop`
 * set.
 */
#include "ThumbnailLoader.h"

#include "BackgroundWork.h"

#include <QDebug>
#include <QFileInfo>
#include <QImageReader>
#include <QThread>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace {

constexpr int threadWaitMs = 3000;
// Enough for several days' strips; a thumbnail is a few tens of kilobytes.
constexpr int cacheLimit = 400;

// The key joins the path, the byte size and the modification time, as in "a.jpg|52311|<ms>", so a
// file rewritten in place misses the cache and is made again.
QString cacheKey(const QString &path)
{
    const QFileInfo info(path);
    return path + QLatin1Char('|') + QString::number(info.size()) + QLatin1Char('|') +
           QString::number(info.lastModified().toMSecsSinceEpoch());
}

} // namespace

ThumbnailLoader::ThumbnailLoader(const QSize &size, QObject *parent)
    : QObject(parent), m_shared(std::make_shared<Shared>())
{
    m_shared->owner = this;
    m_shared->size = size;
    // The lambda holds its own copy of the shared_ptr, which keeps `Shared` alive for as long as
    // the thread runs, even after the loader is deleted.
    m_thread = QThread::create([shared = m_shared] { run(shared); });
    m_thread->setObjectName(QStringLiteral("thumbnails"));
    m_thread->start();
}

ThumbnailLoader::~ThumbnailLoader()
{
    {
        QMutexLocker lock(&m_shared->mutex);
        m_shared->stop = true;
        // These are set under the same lock the thread holds when it posts. A thread that finishes
        // an image after this point sees `stop` and returns without posting.
        m_shared->owner = nullptr;
        m_shared->jobs.clear();
        m_shared->wake.wakeAll();
    }
    // A video file on a stuck disk can hold the thread in OpenCV; it is then given up,
    // and finds the loader gone when it comes back.
    if (m_thread->wait(threadWaitMs))
        delete m_thread;
    else
        qWarning() << "[Thumbnails] thread did not stop in time";
}

QImage ThumbnailLoader::cached(const QString &path) const
{
    return m_cache.value(cacheKey(path));
}

void ThumbnailLoader::request(const QList<Job> &jobs)
{
    QList<Job> needed;
    for (const Job &job : jobs) {
        if (!m_cache.contains(cacheKey(job.path)))
            needed << job;
    }
    QMutexLocker lock(&m_shared->mutex);
    // Jobs from an earlier request that the thread has not taken yet are dropped. One already
    // being made still arrives through `ready`.
    m_shared->jobs.clear();
    for (const Job &job : qAsConst(needed))
        m_shared->jobs.enqueue(job);
    m_shared->wake.wakeAll();
}

int ThumbnailLoader::pending() const
{
    QMutexLocker lock(&m_shared->mutex);
    // `taken` counts a job from its dequeue until `deliver` runs, so this stays above zero while
    // an image is being made or its post is still queued.
    return m_shared->jobs.size() + m_shared->taken;
}

void ThumbnailLoader::run(const std::shared_ptr<Shared> &shared)
{
    // The live view and the recording come first.
    BackgroundWork::lowerThisThread(10);
    for (;;) {
        Job job;
        {
            QMutexLocker lock(&shared->mutex);
            while (shared->jobs.isEmpty() && !shared->stop)
                shared->wake.wait(&shared->mutex);
            if (shared->stop)
                return;
            job = shared->jobs.dequeue();
            ++shared->taken;
        }
        qint64 lengthMs = 0;
        // The image is made without the lock, so `request` and `pending` are not held up by slow
        // decoding.
        const QImage image = job.video ? makeVideo(job.path, shared->size, &lengthMs)
                                       : makePhoto(job.path, shared->size);
        // Posted under the lock: the loader cannot go between the look and the post.
        QMutexLocker lock(&shared->mutex);
        if (shared->stop)
            return;
        ThumbnailLoader *owner = shared->owner;
        // Queued to the owner, so `deliver` and its cache access run on the owner's thread.
        QMetaObject::invokeMethod(
            owner,
            [owner, path = job.path, image, lengthMs] { owner->deliver(path, image, lengthMs); },
            Qt::QueuedConnection);
    }
}

void ThumbnailLoader::deliver(const QString &path, const QImage &image, qint64 lengthMs)
{
    {
        QMutexLocker lock(&m_shared->mutex);
        --m_shared->taken;
    }
    if (!image.isNull()) {
        // At the limit the whole cache is dropped rather than one entry: with 400 entries, the
        // next insert leaves just 1.
        if (m_cache.size() >= cacheLimit)
            m_cache.clear();
        m_cache.insert(cacheKey(path), image);
    }
    // Sent for null images too, so the caller learns that the file failed and `pending` drops.
    emit ready(path, image, lengthMs);
}

QImage ThumbnailLoader::makePhoto(const QString &path, const QSize &size)
{
    QImageReader reader(path);
    const QSize full = reader.size();
    // Lets the decoder produce the small size directly. A 4000x3000 photo for a 160x120 box is
    // read at 160x120.
    if (full.isValid() && reader.supportsOption(QImageIOHandler::ScaledSize))
        reader.setScaledSize(full.scaled(size, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    if (image.isNull())
        return QImage();
    return shrink(image, size);
}

QImage ThumbnailLoader::shrink(const QImage &image, const QSize &size)
{
    // Smooth scaling of a whole camera picture costs more than reading it: halve it
    // roughly first, then smooth the last step.
    QImage smaller = image;
    // Example: 4000x3000 into 160x120 is more than four times larger both ways, so it is first cut
    // quickly to fit 320x240, then smoothed to 160x120. Anything only three times larger goes
    // straight to the smooth step.
    if (image.width() > 4 * size.width() && image.height() > 4 * size.height())
        smaller = image.scaled(size * 2, Qt::KeepAspectRatio, Qt::FastTransformation);
    return smaller.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_RGB32);
}

QImage ThumbnailLoader::makeVideo(const QString &path, const QSize &size, qint64 *lengthMs)
{
    if (!QFileInfo::exists(path))
        return QImage();
    cv::VideoCapture video(path.toStdString(), cv::CAP_ANY);
    if (!video.isOpened())
        return QImage();
    const double fps = video.get(cv::CAP_PROP_FPS);
    const double frames = video.get(cv::CAP_PROP_FRAME_COUNT);
    // 750 frames at 25 fps gives 30000 ms. When either value is unknown, the length stays 0.
    if (fps > 0 && frames > 0)
        *lengthMs = qint64(frames * 1000.0 / fps + 0.5);
    cv::Mat frame;
    if (!video.read(frame) || frame.empty())
        return QImage();
    cv::Mat rgb;
    // OpenCV frames are BGR or gray and are turned into RGB to match Format_RGB888.
    if (frame.channels() == 1)
        cv::cvtColor(frame, rgb, cv::COLOR_GRAY2RGB);
    else
        cv::cvtColor(frame, rgb, cv::COLOR_BGR2RGB);
    // `view` only wraps rgb's pixels. The conversion to RGB32 at the end of `shrink` yields an
    // image in another format, so the result does not point into `rgb`.
    const QImage view(rgb.data, rgb.cols, rgb.rows, int(rgb.step), QImage::Format_RGB888);
    return shrink(view, size);
}
