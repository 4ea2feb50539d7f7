#include "ThumbnailLoader.h"

#include <QDebug>
#include <QFileInfo>
#include <QImageReader>
#include <QThread>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

constexpr int threadWaitMs = 3000;
// Enough for several days' strips; a thumbnail is a few tens of kilobytes.
constexpr int cacheLimit = 400;

// The live view and the recording come first.
void lowerThisThreadsPriority()
{
#ifdef Q_OS_LINUX
    const auto thread = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, thread);
    setpriority(PRIO_PROCESS, thread, (errno == 0 ? current : 0) + 10);
#endif
}

QString cacheKey(const QString &path)
{
    const QFileInfo info(path);
    return path + QLatin1Char('|') + QString::number(info.size()) + QLatin1Char('|') +
           QString::number(info.lastModified().toMSecsSinceEpoch());
}

} // namespace

ThumbnailLoader::ThumbnailLoader(const QSize &size, QObject *parent)
    : QObject(parent), m_size(size), m_thread(QThread::create([this] { run(); }))
{
    m_thread->setObjectName(QStringLiteral("thumbnails"));
    m_thread->start();
}

ThumbnailLoader::~ThumbnailLoader()
{
    {
        QMutexLocker lock(&m_mutex);
        m_stop.storeRelaxed(1);
        m_jobs.clear();
        m_wake.wakeAll();
    }
    // A video file on a stuck disk can hold the thread in OpenCV; it is then given up.
    if (!m_thread->wait(threadWaitMs))
        qWarning() << "[Thumbnails] thread did not stop in time";
    else
        delete m_thread;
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
    QMutexLocker lock(&m_mutex);
    m_jobs.clear();
    for (const Job &job : qAsConst(needed))
        m_jobs.enqueue(job);
    m_wake.wakeAll();
}

int ThumbnailLoader::pending() const
{
    QMutexLocker lock(&m_mutex);
    return m_jobs.size() + m_taken.loadAcquire();
}

void ThumbnailLoader::run()
{
    lowerThisThreadsPriority();
    for (;;) {
        Job job;
        {
            QMutexLocker lock(&m_mutex);
            while (m_jobs.isEmpty() && !m_stop.loadRelaxed())
                m_wake.wait(&m_mutex);
            if (m_stop.loadRelaxed())
                return;
            job = m_jobs.dequeue();
            m_taken.ref();
        }
        qint64 lengthMs = 0;
        const QImage image = job.video ? makeVideo(job.path, &lengthMs) : makePhoto(job.path);
        if (m_stop.loadRelaxed())
            return;
        QMetaObject::invokeMethod(
            this, [this, path = job.path, image, lengthMs] { deliver(path, image, lengthMs); },
            Qt::QueuedConnection);
    }
}

void ThumbnailLoader::deliver(const QString &path, const QImage &image, qint64 lengthMs)
{
    m_taken.deref();
    if (!image.isNull()) {
        if (m_cache.size() >= cacheLimit)
            m_cache.clear();
        m_cache.insert(cacheKey(path), image);
    }
    emit ready(path, image, lengthMs);
}

QImage ThumbnailLoader::makePhoto(const QString &path) const
{
    QImageReader reader(path);
    const QSize full = reader.size();
    if (full.isValid() && reader.supportsOption(QImageIOHandler::ScaledSize))
        reader.setScaledSize(full.scaled(m_size, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    if (image.isNull())
        return QImage();
    return shrink(image);
}

QImage ThumbnailLoader::shrink(const QImage &image) const
{
    // Smooth scaling of a whole camera picture costs more than reading it: halve it
    // roughly first, then smooth the last step.
    QImage smaller = image;
    if (image.width() > 4 * m_size.width() && image.height() > 4 * m_size.height())
        smaller = image.scaled(m_size * 2, Qt::KeepAspectRatio, Qt::FastTransformation);
    return smaller.scaled(m_size, Qt::KeepAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_RGB32);
}

QImage ThumbnailLoader::makeVideo(const QString &path, qint64 *lengthMs) const
{
    if (!QFileInfo::exists(path))
        return QImage();
    cv::VideoCapture video(path.toStdString(), cv::CAP_ANY);
    if (!video.isOpened())
        return QImage();
    const double fps = video.get(cv::CAP_PROP_FPS);
    const double frames = video.get(cv::CAP_PROP_FRAME_COUNT);
    if (fps > 0 && frames > 0)
        *lengthMs = qint64(frames * 1000.0 / fps + 0.5);
    cv::Mat frame;
    if (!video.read(frame) || frame.empty())
        return QImage();
    cv::Mat rgb;
    if (frame.channels() == 1)
        cv::cvtColor(frame, rgb, cv::COLOR_GRAY2RGB);
    else
        cv::cvtColor(frame, rgb, cv::COLOR_BGR2RGB);
    const QImage view(rgb.data, rgb.cols, rgb.rows, int(rgb.step), QImage::Format_RGB888);
    return shrink(view);
}
