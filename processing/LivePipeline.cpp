#include "LivePipeline.h"

#include "BackgroundWork.h"
#include "VideoProcessor.h"
#include "ZoomPan.h"

#include <QDebug>
#include <QMetaObject>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <opencv2/imgproc.hpp>

#include <exception>
#include <vector>

namespace {

// Scratch buffers of the worker's picture making, kept between frames.
struct RenderBuffers
{
    cv::Mat halves[2];
    cv::Mat scaled;
};

// The view's picture: the shown part of the adjusted frame, scaled and converted into
// the format the window paints without converting again (RGB32 is B, G, R, 0xff in
// memory, which is what BGR to BGRA gives). Large reductions halve by averaging first
// (OpenCV's fast whole-factor path), so the final bilinear step never skips pixels;
// area averaging at any other factor costs several times more.
QImage renderImage(const cv::Mat &frame, const ZoomPan &geometry, RenderBuffers &buffers)
{
    const QRect source = geometry.source();
    const QRect target = geometry.target();
    if (frame.type() != CV_8UC3 || source.isEmpty() || target.isEmpty())
        return QImage();

    QImage image(target.size(), QImage::Format_RGB32);
    if (image.isNull())
        return QImage();
    cv::Mat out(image.height(), image.width(), CV_8UC4, image.bits(),
                static_cast<size_t>(image.bytesPerLine()));
    cv::Mat part = frame(cv::Rect(source.x(), source.y(), source.width(), source.height()));
    for (int i = 0; part.cols >= 2 * out.cols && part.rows >= 2 * out.rows; ++i) {
        // Even sides keep the factor whole; at most one edge pixel is left out.
        const cv::Mat even = part(cv::Rect(0, 0, part.cols & ~1, part.rows & ~1));
        cv::Mat &half = buffers.halves[i % 2];
        cv::resize(even, half, cv::Size(even.cols / 2, even.rows / 2), 0, 0, cv::INTER_AREA);
        part = half;
    }
    if (part.size() == out.size()) {
        cv::cvtColor(part, out, cv::COLOR_BGR2BGRA);
    } else if (out.cols < part.cols) {
        // Shrinking: scale the three-channel frame first, then widen the fewer pixels.
        cv::resize(part, buffers.scaled, out.size(), 0, 0, cv::INTER_LINEAR);
        cv::cvtColor(buffers.scaled, out, cv::COLOR_BGR2BGRA);
    } else {
        cv::cvtColor(part, buffers.scaled, cv::COLOR_BGR2BGRA);
        cv::resize(buffers.scaled, out, out.size(), 0, 0, cv::INTER_LINEAR);
    }
    return image;
}

} // namespace

struct LivePipeline::State
{
    struct Job
    {
        LiveFrame frame;
        bool process = false;
        quint64 epoch = 0;
    };

    bool hasWork() const;
    Job nextJob();
    void run();

    mutable QMutex mutex;
    QWaitCondition wake;
    LivePipeline *owner = nullptr; // cleared when the pipeline goes
    bool stopping = false;
    bool frozen = false;
    quint64 epoch = 0;   // bumped when results under way must be dropped
    quint64 serials = 0; // camera frames taken so far
    cv::Mat pending;     // the newest frame not yet taken by the worker
    std::vector<LiveFrame> retired;
    std::vector<cv::Mat> dropped;
    PictureSettings wantedSettings;
    LiveViewRequest wantedView;
    LiveFrame base;     // the last frame made: what a settings or view change redraws
    LiveFrame finished; // made and not yet taken by the owner's thread
};

LivePipeline::LivePipeline(QObject *parent) : QObject(parent), state(std::make_shared<State>())
{
    qRegisterMetaType<LiveFrame>("LiveFrame");
    state->owner = this;
    worker = QThread::create([shared = state] { shared->run(); });
    worker->start();
}

LivePipeline::~LivePipeline()
{
    {
        QMutexLocker lock(&state->mutex);
        state->stopping = true;
        state->owner = nullptr;
    }
    state->wake.wakeAll();
    if (worker->wait(stopWaitMs)) {
        delete worker;
        return;
    }
    // Deleting a running QThread ends the program; the worker holds its own share of the
    // state and delivers nothing more.
    qWarning() << "[LivePipeline] 画面线程未及时结束，结束后清理";
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    if (worker->isFinished())
        worker->deleteLater();
}

void LivePipeline::submit(const cv::Mat &frame)
{
    if (frame.empty())
        return;
    {
        QMutexLocker lock(&state->mutex);
        if (state->frozen)
            return;
        if (!state->pending.empty())
            state->dropped.push_back(std::move(state->pending));
        state->pending = frame;
    }
    state->wake.wakeOne();
}

void LivePipeline::setSettings(const PictureSettings &settings)
{
    {
        QMutexLocker lock(&state->mutex);
        state->wantedSettings = settings;
    }
    state->wake.wakeOne();
}

void LivePipeline::setView(const LiveViewRequest &view)
{
    {
        QMutexLocker lock(&state->mutex);
        state->wantedView = view;
    }
    state->wake.wakeOne();
}

void LivePipeline::freeze(const LiveFrame &shown)
{
    {
        QMutexLocker lock(&state->mutex);
        state->frozen = true;
        ++state->epoch;
        state->pending.release();
        state->finished = LiveFrame();
        state->base = shown;
    }
    state->wake.wakeOne();
}

void LivePipeline::unfreeze()
{
    QMutexLocker lock(&state->mutex);
    state->frozen = false;
}

void LivePipeline::clear()
{
    QMutexLocker lock(&state->mutex);
    ++state->epoch;
    state->pending.release();
    state->finished = LiveFrame();
    state->base = LiveFrame();
}

void LivePipeline::retire(LiveFrame &&frame)
{
    {
        QMutexLocker lock(&state->mutex);
        state->retired.push_back(std::move(frame));
    }
    state->wake.wakeOne();
}

PictureSettings LivePipeline::settings() const
{
    QMutexLocker lock(&state->mutex);
    return state->wantedSettings;
}

void LivePipeline::deliver()
{
    LiveFrame frame;
    {
        QMutexLocker lock(&state->mutex);
        std::swap(frame, state->finished);
    }
    if (!frame.isNull())
        emit frameReady(frame);
}

// A new camera frame comes first. Without one, the last frame is drawn again for a new
// view; while frozen also for new settings (live, the next camera frame carries them).
bool LivePipeline::State::hasWork() const
{
    if (!retired.empty() || !dropped.empty())
        return true;
    if (!frozen && !pending.empty())
        return true;
    if (base.isNull())
        return false;
    return base.view != wantedView || (frozen && base.settings != wantedSettings);
}

LivePipeline::State::Job LivePipeline::State::nextJob()
{
    Job job;
    job.epoch = epoch;
    if (!frozen && !pending.empty()) {
        job.frame.raw = pending;
        pending.release();
        job.frame.serial = ++serials;
        job.frame.settings = wantedSettings;
        job.process = true;
    } else {
        job.frame = base;
        if (frozen && base.settings != wantedSettings) {
            job.frame.settings = wantedSettings;
            job.process = true;
        }
    }
    job.frame.view = wantedView;
    return job;
}

void LivePipeline::State::run()
{
    // The live picture gives way to the capture thread, the recording and the window:
    // a late picture is better than a lost recorded frame or a late click.
    BackgroundWork::lowerThisThread(5);
    VideoProcessor processor;
    RenderBuffers buffers;
    QMutexLocker lock(&mutex);
    for (;;) {
        while (!stopping && !hasWork())
            wake.wait(&mutex);
        if (stopping)
            return;
        std::vector<LiveFrame> oldFrames;
        oldFrames.swap(retired);
        std::vector<cv::Mat> oldPending;
        oldPending.swap(dropped);
        const bool haveJob = hasWork();
        Job job = haveJob ? nextJob() : Job();
        lock.unlock();
        oldFrames.clear();
        oldPending.clear();
        if (!haveJob) {
            lock.relock();
            continue;
        }

        LiveFrame &frame = job.frame;
        try {
            if (job.process) {
                // The camera's frame is never written, so at the defaults it is its own
                // adjusted frame: the processor would only copy it.
                if (frame.settings.isDefault() && frame.raw.type() == CV_8UC3)
                    frame.processed = frame.raw;
                else
                    frame.processed = processor.processFrame(frame.raw, frame.settings);
            }
            const ZoomPan geometry(QSize(frame.processed.cols, frame.processed.rows),
                                   frame.view.viewSize, frame.view.zoom, frame.view.centre);
            frame.image = renderImage(frame.processed, geometry, buffers);
            frame.target = geometry.target();
        } catch (const std::exception &e) {
            qWarning() << "[LivePipeline] 画面生成失败:" << QString::fromLocal8Bit(e.what());
            frame.image = QImage();
        }

        lock.relock();
        if (job.epoch != epoch || !owner)
            continue; // frozen, cleared or stopped meanwhile: this frame must not appear
        base = frame;
        const bool announce = finished.isNull();
        finished = std::move(frame);
        if (announce) {
            LivePipeline *target = owner;
            QMetaObject::invokeMethod(
                target, [target] { target->deliver(); }, Qt::QueuedConnection);
        }
    }
}
