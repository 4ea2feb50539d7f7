#pragma once

#include "CameraMode.h"
#include "CameraSource.h"
#include "FrameSlot.h"
#include "RecordingResult.h"

#include <QMutex>
#include <QObject>
#include <QSize>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <atomic>
#include <chrono>
#include <climits>
#include <memory>

class QThread;
class VideoRecorder;

// Why a camera's thread stopped reading.
enum class CameraFault
{
    None,
    OpenFailed,     // could not be opened or set up, for no reason the driver names
    InUse,          // another program holds it
    StoppedSending, // still there, but no frame came (or the read failed)
    Unplugged,      // the device is gone
};

// Reads one camera on a thread of its own (made by QThread::create and owned
// here), records what it reads, and hands frames to the window.
class CameraThread : public QObject
{
    Q_OBJECT

public:
    explicit CameraThread(int cameraIndex, QObject *parent = nullptr);
    // Ends the thread. One stuck in the driver after finish()'s bound is
    // waited for without bound, since it uses this object: an owner that must
    // not wait keeps such an object alive instead (CameraManager does).
    ~CameraThread() override;

    void start();
    // True when the thread has ended (or never started) within `ms`.
    bool wait(unsigned long ms = ULONG_MAX);
    bool isRunning() const;
    bool isFinished() const;
    // Stops the thread and waits at most `ms`. A thread still inside the
    // driver then cannot be interrupted: its recording is finalised from what
    // was written, here, and false is returned.
    bool finish(unsigned long ms);

    void setCameraIndex(int index);
    // The listed camera to open; without it the index is looked up in a fresh
    // enumeration when the thread starts. Only before start().
    void setDevice(const CameraDevice &device);
    // What `[camera] mode` fixes for this camera. Only before start().
    void setFixedMode(const CameraMode &mode);
    // Why the read loop ended; valid once cameraDisconnected was emitted.
    CameraFault fault() const { return lastFault.load(); }
    // The mode the camera runs at, once it is set up (null for a virtual one).
    CameraMode mode() const;
    void stop();
    void setPaused(bool paused);
    // Starts recording into a new file, ending a recording already running.
    // False with the reason when it cannot start (camera not capturing, file
    // not creatable). The file takes the size of the first frame recorded.
    bool startRecording(const QString &filePath, QString *error = nullptr);
    // Finalises the file; waits at most for the frames still being encoded.
    void stopRecording();
    // From any thread: the read loop then ends as if the device had gone.
    void markUnplugged();

    int getCameraIndex() const { return cameraIndex; }
    bool isRecording() const { return recording.load(); }
    // Frames read from the device since the thread started; frames a device
    // dropped while the reader fell behind never count.
    int framesRead() const { return totalFramesRead.load(); }
    // The size of the frames the camera delivers; empty before it is set up.
    QSize frameSize() const;

signals:
    void finished();
    // The camera is open and set up; frames follow.
    void cameraReady();
    void frameCaptured(const cv::Mat &frame);
    void cameraDisconnected();
    void fpsUpdated(double fps);
    // Once for every recording that started, whatever ended it. Emitted from
    // the thread that ended it.
    void recordingEnded(const RecordingResult &result);

private:
    void run();
    bool openAndSetUp();
    void captureLoop(bool &readFailed, QString &failure);
    void recordFrame(const cv::Mat &frame, bool jpeg, qint64 timeNs);
    void endRecording(RecordingResult::Reason reason, const QString &why = QString());
    void setFrameSize(const QSize &size);
    CameraMode chooseMode();
    void applyMode(const CameraMode &mode);
    CameraFault faultAfter(bool opened);
    void publishFrame(const cv::Mat &frame);
    void deliverFrame();

    int cameraIndex;
    CameraCapture capture;
    std::atomic<bool> running{false};
    std::atomic<bool> stopRequested{false}; // never taken back
    std::atomic<bool> inDriver{false};      // opening, reading or releasing the device
    std::atomic<bool> paused{false};
    std::atomic<bool> recording{false};
    std::atomic<bool> unplugged{false};
    std::atomic<double> nominalFps{0.0};
    // Paused time is taken out of the recording's clock: the span is absent
    // from the video rather than shown as a still picture.
    std::atomic<qint64> pausedNs{0};
    std::atomic<qint64> pauseStartNs{-1};
    // Raw JPEG asked of a V4L2 camera; given up when it sends anything else.
    bool rawJpegRequested = false;

    QMutex recorderMutex;
    std::unique_ptr<VideoRecorder> recorder;
    bool loopEnded = false; // under recorderMutex: no recording can start any more

    mutable QMutex sizeMutex;
    QSize currentSize;

    double currentFps = 0.0;
    int frameCount = 0;
    std::atomic<int> totalFramesRead{0};
    std::chrono::steady_clock::time_point fpsClock{};

    CameraDevice device;
    bool hasDevice = false;
    CameraMode fixedMode;
    CameraMode runningMode; // under sizeMutex
    std::atomic<CameraFault> lastFault{CameraFault::None};

    FrameSlot displaySlot; // the one frame waiting for the GUI thread
    QThread *reader;       // a child of this object
};
