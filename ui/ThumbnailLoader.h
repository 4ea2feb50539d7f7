#pragma once

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QQueue>
#include <QSize>
#include <QWaitCondition>

#include <memory>

class QThread;

// Small pictures of capture files, made on a thread of its own so a strip of many
// photos and videos never holds up the window: a photo scaled down, a video's first
// frame. Finished ones are kept (small) so showing the strip again costs nothing.
class ThumbnailLoader : public QObject
{
    Q_OBJECT

public:
    explicit ThumbnailLoader(const QSize &size, QObject *parent = nullptr);
    // Stops the thread, waiting for it a bounded time.
    ~ThumbnailLoader() override;

    QSize size() const { return m_shared->size; }
    // The thumbnail made earlier, or a null image.
    QImage cached(const QString &path) const;
    struct Job
    {
        QString path;
        bool video = false; // read with OpenCV; photos with Qt
    };

    // Replaces what is still waiting with these files, made in this order (the ones
    // shown first, first); ones in the cache are not made again.
    void request(const QList<Job> &jobs);
    // Files waiting or being made, until their `ready` has been sent.
    int pending() const;

signals:
    // A null image when the file could not be read; `videoLengthMs` is the length the
    // file says it has (0 for photos or when unknown).
    void ready(const QString &path, const QImage &thumbnail, qint64 videoLengthMs);

private:
    // What the thread uses; shared with it, so a thread given up on at the end never
    // touches a loader that is gone.
    struct Shared
    {
        QMutex mutex;
        QWaitCondition wake;
        QQueue<Job> jobs;
        int taken = 0;     // taken by the thread, not yet delivered
        bool stop = false; // also: the loader is gone
        ThumbnailLoader *owner = nullptr;
        QSize size;
    };

    static void run(const std::shared_ptr<Shared> &shared);
    static QImage makePhoto(const QString &path, const QSize &size);
    static QImage makeVideo(const QString &path, const QSize &size, qint64 *lengthMs);
    static QImage shrink(const QImage &image, const QSize &size);
    void deliver(const QString &path, const QImage &image, qint64 lengthMs);

    const std::shared_ptr<Shared> m_shared;
    QThread *m_thread;
    QHash<QString, QImage> m_cache; // owner thread only
};
