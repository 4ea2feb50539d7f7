// One recording: frames handed over with their capture time, Motion-JPEG
// encoded on a pool of threads, written in capture order into an AVI whose
// time follows the capture clock.
#pragma once

#include "RecordingResult.h"

#include <QString>
#include <QStringList>

#include <opencv2/core.hpp>

#include <memory>

class VideoRecorder
{
public:
    // encoders <= 0: one per core.
    explicit VideoRecorder(int encoders = 0);
    ~VideoRecorder(); // finishes a recording still open
    VideoRecorder(const VideoRecorder &) = delete;
    VideoRecorder &operator=(const VideoRecorder &) = delete;

    // Creates the file; the AVI header follows with the first frame, at that
    // frame's size. nominalFps is the file's frame rate: frames arriving at a
    // lower rate are followed by empty chunks that keep the time.
    // A rate <= 0 is decided by setFrameRate() before the first frame (30
    // when nobody does).
    bool open(const QString &filePath, double nominalFps, QString *error = nullptr);
    // Only before the first frame: the camera's rate, known once it is set up.
    void setFrameRate(double nominalFps);

    // Never wait for the encoder: a frame that finds the queue full is dropped
    // and counted, and the gap becomes a repeated frame. timeNs is the
    // capture time on a steady clock.
    void addFrame(const cv::Mat &bgr, qint64 timeNs);
    // A camera's own JPEG (one row of bytes), written unchanged.
    void addJpeg(const cv::Mat &jpeg, qint64 timeNs);

    // Frames handed over and not yet written.
    int framesQueued() const;
    // True once writing failed; the recording should then be finished.
    bool failed() const;
    QString filePath() const;

    // Drains the queue (bounded by its size), finalises the file, and says how
    // it went. A failed write overrides the reason given; a file that could
    // not be finalised normally is indexed in place up to its last whole frame.
    // endNs, on the frames' clock, is when the recording was stopped: the
    // last frame is then shown until that time.
    RecordingResult finish(RecordingResult::Reason reason, const QString &why = QString(),
                           qint64 endNs = -1);

    // Finds AVIs below videoDir that were never finalised and rebuilds their
    // index and header in place. Returns one line per file repaired or failed.
    static QStringList repairUnfinished(const QString &videoDir);

    struct Private;

private:
    std::unique_ptr<Private> d;
};
