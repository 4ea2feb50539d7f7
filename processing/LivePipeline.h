#pragma once

#include "PictureSettings.h"

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QRect>
#include <QSize>

#include <opencv2/core.hpp>

#include <memory>

class QThread;

// How the window wants the live picture drawn: the view's size, the zoom (1 = fitted)
// and the centre of the magnified picture as fractions of the frame.
struct LiveViewRequest
{
    QSize viewSize;
    double zoom = 1.0;
    QPointF centre{0.5, 0.5};

    bool operator==(const LiveViewRequest &other) const
    {
        return viewSize == other.viewSize && zoom == other.zoom && centre == other.centre;
    }
    bool operator!=(const LiveViewRequest &other) const { return !(*this == other); }
};

// One finished live picture. `processed` is the full-size adjusted frame (what a photo
// keeps), made from `raw` with `settings`; `image` is the part the view shows, scaled for
// it and drawn at `target` in view coordinates. None of the buffers is written again once
// the frame is handed out.
struct LiveFrame
{
    cv::Mat raw;
    cv::Mat processed;
    PictureSettings settings;
    LiveViewRequest view;
    QImage image;
    QRect target;
    quint64 serial = 0; // counts camera frames; a re-render of the same frame keeps it

    bool isNull() const { return processed.empty(); }
};

// The live view's stage off the window's thread: the newest camera frame is adjusted
// with one snapshot of the picture settings and turned into the view's picture on a
// worker thread. Newest wins at each step: a frame waiting to be processed is replaced by
// a newer one, and a finished picture the window has not taken yet by the next one, so
// nothing queues up. While frozen, frames are refused; a change of settings or of the
// view redraws the frozen frame instead. The public functions are for the owner's thread.
class LivePipeline : public QObject
{
    Q_OBJECT

public:
    explicit LivePipeline(QObject *parent = nullptr);
    // Waits for the frame under way at most `stopWaitMs`; a worker still busy after that
    // finishes its frame on its own and is deleted once it ends.
    ~LivePipeline() override;

    // How long the destructor waits for the worker: far more than one frame's work.
    static constexpr int kStopWaitMs = 5000;
    void setStopWait(int ms) { stopWaitMs = ms; }

    // Hands a frame over; the pipeline keeps a reference and never writes to it.
    void submit(const cv::Mat &frame);
    // Frames begun from now on carry these settings.
    void setSettings(const PictureSettings &settings);
    void setView(const LiveViewRequest &view);
    // Keeps `shown` as the picture: frames under way are dropped, and settings or view
    // changes redraw `shown`'s frame. An empty `shown` freezes on nothing.
    void freeze(const LiveFrame &shown);
    void unfreeze();
    // Forgets all frames (the camera is gone); settings and view stay.
    void clear();
    // Hands back a frame the owner no longer shows. Unmapping a large frame's pages
    // takes milliseconds, which the worker spends instead of the window.
    void retire(LiveFrame &&frame);

    // The settings whose tables the worker would prepare; for tests and diagnostics.
    PictureSettings settings() const;

signals:
    // A finished picture, on the owner's thread.
    void frameReady(const LiveFrame &frame);

private:
    struct State;
    void deliver();

    // Shared with the worker, so that a worker the destructor could not wait for still
    // has its frames and its lock.
    std::shared_ptr<State> state;
    QThread *worker = nullptr;
    int stopWaitMs = kStopWaitMs;
};

Q_DECLARE_METATYPE(LiveFrame)
