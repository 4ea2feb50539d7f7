#include "CameraThread.h"

#include <QDebug>
#include <QMetaType>

CameraThread::CameraThread(int cameraIndex, QObject *parent)
    : QThread(parent), cameraIndex(cameraIndex)
{
    qRegisterMetaType<cv::Mat>("cv::Mat");
}

CameraThread::~CameraThread()
{
    running = false;
    requestInterruption();
    wait();
}

void CameraThread::setCameraIndex(int index)
{
    cameraIndex = index;
}

void CameraThread::setDevice(const CameraDevice &cameraDevice)
{
    device = cameraDevice;
    hasDevice = true;
}

void CameraThread::stop()
{
    running = false;
    requestInterruption();
}

void CameraThread::setPaused(bool pause)
{
    paused = pause;
}

bool CameraThread::startRecording(const QString &filePath, int fourcc, double fps)
{
    QMutexLocker lock(&writerMutex);
    if (videoWriter.isOpened())
        videoWriter.release();
    const cv::Size size(static_cast<int>(frameWidth), static_cast<int>(frameHeight));
    // Before the camera is set up there is no frame size; asking OpenCV for a
    // 0x0 video would leave an empty file behind.
    if (size.width <= 0 || size.height <= 0 ||
        !videoWriter.open(filePath.toUtf8().constData(), fourcc, fps, size, true)) {
        qWarning() << "[CameraThread] 无法创建视频文件:" << filePath;
        return false;
    }
    recording = true;
    qDebug() << "[CameraThread] 开始录制:" << filePath;
    return true;
}

void CameraThread::stopRecording()
{
    QMutexLocker lock(&writerMutex);
    recording = false;
    if (videoWriter.isOpened())
        videoWriter.release();
    qDebug() << "[CameraThread] 录制停止";
}

void CameraThread::run()
{
    frameCount = 0;
    fpsClock = std::chrono::system_clock::now();
    qDebug() << "[CameraThread] 线程启动，摄像头索引:" << cameraIndex;

    if (!capture.isOpened()) {
        CameraDevice target = device;
        if (!hasDevice) {
            const QList<CameraDevice> cameras = CameraSource::availableCameras();
            if (cameraIndex >= 0 && cameraIndex < cameras.size())
                target = cameras.at(cameraIndex);
        }
        if (!capture.openDevice(target, cameraIndex)) {
            qWarning() << "[CameraThread] 无法打开摄像头:" << cameraIndex;
            emit cameraDisconnected();
            return;
        }
    }

    capture.set(cv::CAP_PROP_FOURCC, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'));
    frameWidth = capture.get(cv::CAP_PROP_FRAME_WIDTH);
    frameHeight = capture.get(cv::CAP_PROP_FRAME_HEIGHT);
    const double defaultFps = capture.get(cv::CAP_PROP_FPS);
    qDebug() << "[CameraThread] 默认分辨率:" << frameWidth << "x" << frameHeight
             << "帧率:" << defaultFps;

    capture.set(cv::CAP_PROP_FRAME_WIDTH, 5000.0);
    capture.set(cv::CAP_PROP_FRAME_HEIGHT, 5000.0);
    frameWidth = capture.get(cv::CAP_PROP_FRAME_WIDTH);
    frameHeight = capture.get(cv::CAP_PROP_FRAME_HEIGHT);
    qDebug() << "[CameraThread] 设置后分辨率:" << frameWidth << "x" << frameHeight;

    running = true;
    bool readFailed = false;
    // stop() may have come while the device was being set up; the store above
    // would have undone it, the interruption request stays.
    while (running && !isInterruptionRequested()) {
        if (paused) {
            QThread::msleep(10);
            continue;
        }
        if (!capture.read(frame)) {
            readFailed = true;
            break;
        }
        if (frame.empty())
            continue;

        if (recording) {
            QMutexLocker lock(&writerMutex);
            if (videoWriter.isOpened())
                videoWriter.write(frame);
        }

        publishFrame(frame);

        ++totalFramesRead;
        ++frameCount;
        if (frameCount % 30 == 0) {
            const auto now = std::chrono::system_clock::now();
            const double seconds =
                std::chrono::duration_cast<std::chrono::nanoseconds>(now - fpsClock).count() /
                1000000000.0;
            if (seconds > 0) {
                currentFps = frameCount / seconds;
                emit fpsUpdated(currentFps);
            }
            fpsClock = now;
            frameCount = 0;
        }
    }

    if (readFailed) {
        qWarning() << "[CameraThread] 读取帧失败，摄像头可能已断开";
        capture.release();
        emit cameraDisconnected();
        if (recording)
            stopRecording();
    } else if (recording) {
        stopRecording();
    }
    capture.release();
    qDebug() << "[CameraThread] 线程结束";
}

// Frames cross to the GUI thread through a one-frame slot rather than one
// queued signal per frame: a GUI thread slower than the camera would otherwise
// collect queued frames without bound, growing memory and showing ever older
// pictures. A newer frame replaces the waiting one, and only a frame that finds
// the slot empty posts a delivery. Recording is not affected: it writes every
// frame before it gets here.
void CameraThread::publishFrame(const cv::Mat &image)
{
    if (displaySlot.put(image))
        QMetaObject::invokeMethod(
            this, [this] { deliverFrame(); }, Qt::QueuedConnection);
}

// Runs in the thread that owns this object (the GUI thread). The frame taken
// from the slot is a copy nobody else writes to.
void CameraThread::deliverFrame()
{
    const cv::Mat image = displaySlot.take();
    if (!image.empty())
        emit frameCaptured(image);
}
