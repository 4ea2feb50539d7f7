#pragma once

#include "CameraSource.h"
#include "FrameSlot.h"

#include <QMutex>
#include <QThread>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <atomic>
#include <chrono>

class CameraThread : public QThread
{
    Q_OBJECT

public:
    explicit CameraThread(int cameraIndex, QObject *parent = nullptr);
    ~CameraThread() override;

    void setCameraIndex(int index);
    // The listed camera to open; without it the index is looked up in a fresh
    // enumeration when the thread starts. Only before start().
    void setDevice(const CameraDevice &device);
    void stop();
    void setPaused(bool paused);
    bool startRecording(const QString &filePath, int fourcc, double fps);
    void stopRecording();

    int getCameraIndex() const { return cameraIndex; }
    bool isRecording() const { return recording.load(); }
    // Frames read from the device since the thread started; frames a device
    // dropped while the reader fell behind never count.
    int framesRead() const { return totalFramesRead.load(); }

signals:
    void frameCaptured(const cv::Mat &frame);
    void cameraDisconnected();
    void fpsUpdated(double fps);

protected:
    void run() override;

private:
    void publishFrame(const cv::Mat &frame);
    void deliverFrame();

    int cameraIndex;
    CameraCapture capture;
    cv::Mat frame;
    std::atomic<bool> running{false};
    std::atomic<bool> paused{false};
    std::atomic<bool> recording{false};
    cv::VideoWriter videoWriter;
    QMutex writerMutex;
    double currentFps = 0.0;
    double frameWidth = 0.0;
    double frameHeight = 0.0;
    int frameCount = 0;
    std::atomic<int> totalFramesRead{0};
    std::chrono::system_clock::time_point fpsClock{};

    CameraDevice device;
    bool hasDevice = false;

    FrameSlot displaySlot; // the one frame waiting for the GUI thread
};
