#include "CameraThread.h"

#include "JpegDecoder.h"
#include "JpegFrame.h"
#include "V4l2Node.h"
#include "VideoRecorder.h"

#include <QDebug>
#include <QMetaType>
#include <QThread>

#include <cmath>
#include <cstdlib>

namespace {

qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// How long the destructor waits before it says the thread is stuck.
constexpr unsigned long kEndWaitMs = 2000;

} // namespace

CameraThread::CameraThread(int cameraIndex, QObject *parent)
    : QObject(parent), cameraIndex(cameraIndex), reader(QThread::create([this] { run(); }))
{
    qRegisterMetaType<cv::Mat>("cv::Mat");
    qRegisterMetaType<RecordingResult>("RecordingResult");
    reader->setObjectName(QStringLiteral("CameraThread"));
    reader->setParent(this);
    connect(reader, &QThread::finished, this, &CameraThread::finished);
}

CameraThread::~CameraThread()
{
    if (!finish(kEndWaitMs)) {
        qWarning() << "[CameraThread] 摄像头线程仍在驱动中，等待其结束";
        reader->wait();
    }
    endRecording(RecordingResult::Reason::Stopped);
}

void CameraThread::start()
{
    reader->start();
}

bool CameraThread::wait(unsigned long ms)
{
    return reader->wait(ms);
}

bool CameraThread::isRunning() const
{
    return reader->isRunning();
}

bool CameraThread::isFinished() const
{
    return reader->isFinished();
}

bool CameraThread::finish(unsigned long ms)
{
    stop();
    if (reader->wait(ms))
        return true;
    // Past the bound, only a call into the driver can be stuck: a thread that
    // is finishing its recording is bounded by the recorder's queue, and
    // cutting that short would leave the file unfinished.
    while (!inDriver && !reader->wait(20)) {
    }
    if (reader->isFinished())
        return true;
    // The recorder writes on threads of its own, so the file can be finished
    // while the reader is stuck; a frame the reader still hands over finds no
    // recorder.
    qWarning() << "[CameraThread] 摄像头无响应，线程未能结束:" << cameraIndex;
    endRecording(RecordingResult::Reason::CameraLost, QStringLiteral("摄像头无响应"));
    return false;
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

void CameraThread::setFixedMode(const CameraMode &mode)
{
    fixedMode = mode;
}

CameraMode CameraThread::mode() const
{
    QMutexLocker lock(&sizeMutex);
    return runningMode;
}

void CameraThread::stop()
{
    running = false;
    stopRequested = true;
}

void CameraThread::setPaused(bool pause)
{
    paused = pause;
}

void CameraThread::markUnplugged()
{
    unplugged = true;
}

QSize CameraThread::frameSize() const
{
    QMutexLocker lock(&sizeMutex);
    return currentSize;
}

void CameraThread::setFrameSize(const QSize &size)
{
    QMutexLocker lock(&sizeMutex);
    currentSize = size;
}

bool CameraThread::startRecording(const QString &filePath, QString *error)
{
    // A thread whose read loop ended would leave a recording that stays empty
    // while claiming to run. One still setting up the camera records from its
    // first frame on.
    if (!isRunning() || stopRequested || unplugged) {
        const QString why = QStringLiteral("摄像头未在采集");
        qWarning() << "[CameraThread] 无法开始录像:" << filePath << why;
        if (error)
            *error = why;
        return false;
    }
    auto next = std::make_unique<VideoRecorder>();
    QString why;
    if (!next->open(filePath, nominalFps.load(), &why)) {
        qWarning() << "[CameraThread] 无法创建视频文件:" << filePath << why;
        if (error)
            *error = why;
        return false;
    }
    endRecording(RecordingResult::Reason::Stopped);
    {
        QMutexLocker lock(&recorderMutex);
        // The loop may have ended since the check above; nobody would end
        // this recording then.
        if (loopEnded) {
            lock.unlock();
            next->finish(RecordingResult::Reason::CameraLost);
            if (error)
                *error = QStringLiteral("摄像头未在采集");
            return false;
        }
        recorder = std::move(next);
        recording = true;
    }
    qDebug() << "[CameraThread] 开始录制:" << filePath;
    return true;
}

void CameraThread::stopRecording()
{
    endRecording(RecordingResult::Reason::Stopped);
}

// Whoever takes the recorder out ends the recording, so each ends once.
void CameraThread::endRecording(RecordingResult::Reason reason, const QString &why)
{
    std::unique_ptr<VideoRecorder> ending;
    {
        QMutexLocker lock(&recorderMutex);
        ending = std::move(recorder);
        recording = false;
    }
    if (!ending)
        return;
    // A stop keeps the time since the last frame; a lost camera or a failed
    // write ends the file with its last frame.
    qint64 endNs = -1;
    if (reason == RecordingResult::Reason::Stopped) {
        const qint64 pauseStart = pauseStartNs.load();
        endNs = (pauseStart >= 0 ? pauseStart : steadyNs()) - pausedNs.load();
    }
    const RecordingResult result = ending->finish(reason, why, endNs);
    qDebug() << "[CameraThread] 录制停止:" << result.path;
    emit recordingEnded(result);
}

void CameraThread::recordFrame(const cv::Mat &frame, bool jpeg, qint64 timeNs)
{
    if (!recording)
        return;
    bool failed = false;
    QString why;
    {
        QMutexLocker lock(&recorderMutex);
        if (!recorder)
            return;
        try {
            recorder->setFrameRate(nominalFps.load());
            if (jpeg)
                recorder->addJpeg(frame, timeNs);
            else
                recorder->addFrame(frame, timeNs);
            failed = recorder->failed();
        } catch (const std::exception &e) {
            failed = true;
            why = QString::fromLocal8Bit(e.what());
        }
    }
    if (failed)
        endRecording(RecordingResult::Reason::WriteFailed, why);
}

bool CameraThread::openAndSetUp()
{
    if (!capture.isOpened()) {
        CameraDevice target = device;
        if (!hasDevice) {
            const QList<CameraDevice> cameras = CameraSource::availableCameras();
            if (cameraIndex >= 0 && cameraIndex < cameras.size())
                target = cameras.at(cameraIndex);
        }
        if (!capture.openDevice(target, cameraIndex)) {
            qWarning() << "[CameraThread] 无法打开摄像头:" << cameraIndex;
            return false;
        }
    }

    const int mjpg = cv::VideoWriter::fourcc('M', 'J', 'P', 'G');
    const CameraMode chosen = chooseMode();
    if (!chosen.isNull()) {
        applyMode(chosen);
    } else {
        // Nothing enumerated (a virtual camera keeps its own mode): the
        // largest size the driver gives, Motion-JPEG where it has it.
        capture.set(cv::CAP_PROP_FOURCC, mjpg);
        double width = capture.get(cv::CAP_PROP_FRAME_WIDTH);
        double height = capture.get(cv::CAP_PROP_FRAME_HEIGHT);
        const double defaultFps = capture.get(cv::CAP_PROP_FPS);
        qDebug() << "[CameraThread] 默认分辨率:" << width << "x" << height << "帧率:" << defaultFps;
        capture.set(cv::CAP_PROP_FRAME_WIDTH, 5000.0);
        capture.set(cv::CAP_PROP_FRAME_HEIGHT, 5000.0);
    }
    const double width = capture.get(cv::CAP_PROP_FRAME_WIDTH);
    const double height = capture.get(cv::CAP_PROP_FRAME_HEIGHT);
    qDebug() << "[CameraThread] 设置后分辨率:" << width << "x" << height;
    setFrameSize(QSize(int(width), int(height)));
    nominalFps = capture.get(cv::CAP_PROP_FPS);
    if (!device.isVirtual) {
        const int code = int(capture.get(cv::CAP_PROP_FOURCC));
        CameraMode running;
        running.size = QSize(int(width), int(height));
        running.fps = nominalFps;
        for (int i = 0; i < 4; ++i)
            running.fourcc += QLatin1Char(char((code >> (8 * i)) & 0xff));
        running.fourcc = running.fourcc.trimmed();
        QMutexLocker lock(&sizeMutex);
        runningMode = running;
    }

    // A camera sending Motion-JPEG hands its own JPEG bytes over with the
    // conversion off; those are recorded unchanged.
    if (int(capture.get(cv::CAP_PROP_FOURCC)) == mjpg)
        rawJpegRequested = capture.set(cv::CAP_PROP_CONVERT_RGB, 0);
    return true;
}

// The mode is chosen from what the node says it offers; a virtual camera,
// or a node that lists nothing, is left to the driver's answer.
CameraMode CameraThread::chooseMode()
{
    if (device.isVirtual || device.deviceName.isEmpty())
        return {};
    const QList<OfferedMode> offered = V4l2Node::offeredModes(device.deviceName);
    if (offered.isEmpty())
        return {};
    CameraMode chosen = CameraModes::choose(offered, fixedMode);
    if (chosen.isNull() && !fixedMode.isNull()) {
        qWarning() << "[CameraThread] 摄像头不提供设定的模式，改为自动选择:" << fixedMode.text();
        chosen = CameraModes::choose(offered);
    }
    qDebug() << "[CameraThread] 选择模式:" << chosen.text();
    return chosen;
}

void CameraThread::applyMode(const CameraMode &mode)
{
    const QByteArray code = mode.fourcc.toLatin1().leftJustified(4, ' ');
    capture.set(cv::CAP_PROP_FOURCC, cv::VideoWriter::fourcc(code[0], code[1], code[2], code[3]));
    capture.set(cv::CAP_PROP_FRAME_WIDTH, mode.size.width());
    capture.set(cv::CAP_PROP_FRAME_HEIGHT, mode.size.height());
    if (mode.fps > 0)
        capture.set(cv::CAP_PROP_FPS, mode.fps);
}

// Why the device failed, asked of the driver once OpenCV has let it go.
CameraFault CameraThread::faultAfter(bool opened)
{
    if (unplugged)
        return CameraFault::Unplugged;
    if (device.isVirtual || device.deviceName.isEmpty())
        return opened ? CameraFault::Unplugged : CameraFault::OpenFailed;
    switch (V4l2Node::access(device.deviceName)) {
    case V4l2Node::Access::Gone:
        return CameraFault::Unplugged;
    case V4l2Node::Access::InUse:
        return CameraFault::InUse;
    case V4l2Node::Access::Free:
        break;
    }
    return opened ? CameraFault::StoppedSending : CameraFault::OpenFailed;
}

void CameraThread::captureLoop(bool &readFailed, QString &failure)
{
    std::unique_ptr<JpegDecoder> decoder;
    while (running && !stopRequested) {
        if (unplugged) {
            readFailed = true;
            failure = QStringLiteral("摄像头已拔出");
            break;
        }
        if (paused) {
            if (pauseStartNs < 0)
                pauseStartNs = steadyNs();
            QThread::msleep(10);
            continue;
        }
        if (pauseStartNs >= 0) {
            pausedNs += steadyNs() - pauseStartNs;
            pauseStartNs = -1;
        }
        // A fresh matrix per read: the recorder and the decoder keep the last
        // one without copying it.
        cv::Mat frame;
        inDriver = true;
        const bool read = capture.read(frame);
        inDriver = false;
        if (!read) {
            readFailed = true;
            break;
        }
        // A V4L2 driver stamps each frame on the monotonic clock, which is
        // steady_clock's: frames read in a burst after a delay keep their
        // own times instead of one.
        qint64 readNs = steadyNs();
        if (!device.isVirtual) {
            const qint64 driverNs = qint64(capture.get(cv::CAP_PROP_POS_MSEC) * 1e6);
            if (driverNs > 0 && std::abs(readNs - driverNs) < 500000000LL)
                readNs = driverNs;
        }
        const qint64 timeNs = readNs - pausedNs;
        if (frame.empty())
            continue;
        // A back end may hand over a view of its own buffer, which the next
        // read overwrites.
        if (!frame.u)
            frame = frame.clone();

        const bool jpeg = JpegFrame::isJpeg(frame);
        QSize size(frame.cols, frame.rows);
        bool damaged = false;
        if (jpeg) {
            const cv::Size jpegSize = JpegFrame::imageSize(frame.data, frame.total());
            if (jpegSize.empty())
                continue;
            size = QSize(jpegSize.width, jpegSize.height);
            damaged = !JpegFrame::isComplete(frame.data, frame.total());
        } else if (frame.rows == 1 && rawJpegRequested) {
            qWarning() << "[CameraThread] 摄像头未送来 JPEG，改为解码后的帧";
            rawJpegRequested = false;
            capture.set(cv::CAP_PROP_CONVERT_RGB, 1);
            continue;
        }
        if (size != frameSize())
            setFrameSize(size);

        // The recorder counts a damaged JPEG and lets the frame before stand in.
        recordFrame(frame, jpeg, timeNs);

        if (damaged) {
            // The picture on screen stays the last whole one.
        } else if (jpeg) {
            if (!decoder)
                decoder = std::make_unique<JpegDecoder>(
                    [this](const cv::Mat &image) { publishFrame(image); });
            decoder->submit(frame);
        } else {
            publishFrame(frame);
        }

        ++totalFramesRead;
        ++frameCount;
        // Every 30 frames, or every 2 s for a slow camera.
        const auto now = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(now - fpsClock).count();
        if (frameCount % 30 == 0 || (seconds >= 2.0 && frameCount >= 2)) {
            if (seconds > 0) {
                currentFps = frameCount / seconds;
                emit fpsUpdated(currentFps);
            }
            fpsClock = now;
            frameCount = 0;
        }
    }
}

void CameraThread::run()
{
    frameCount = 0;
    fpsClock = std::chrono::steady_clock::now();
    qDebug() << "[CameraThread] 线程启动，摄像头索引:" << cameraIndex;

    {
        QMutexLocker lock(&recorderMutex);
        loopEnded = false;
    }
    bool readFailed = false;
    QString failure;
    // Nothing a camera driver or the recorder throws may end the program:
    // it ends this camera as a disconnection does.
    try {
        inDriver = true;
        const bool opened = openAndSetUp();
        inDriver = false;
        if (!opened) {
            inDriver = true;
            capture.release();
            lastFault = faultAfter(false);
            inDriver = false;
            {
                QMutexLocker lock(&recorderMutex);
                loopEnded = true;
            }
            endRecording(RecordingResult::Reason::CameraLost, QStringLiteral("无法打开摄像头"));
            emit cameraDisconnected();
            return;
        }
        running = true;
        emit cameraReady();
        // stop() may have come while the device was being set up; the store
        // above would have undone it, the stop request stays.
        captureLoop(readFailed, failure);
    } catch (const std::exception &e) {
        qWarning() << "[CameraThread] 采集异常:" << e.what();
        readFailed = true;
        failure = QString::fromLocal8Bit(e.what());
    } catch (...) {
        qWarning() << "[CameraThread] 采集异常";
        readFailed = true;
        failure = QStringLiteral("未知异常");
    }

    inDriver = true;
    try {
        capture.release();
    } catch (...) {
    }
    if (readFailed && !stopRequested)
        lastFault = faultAfter(true);
    inDriver = false;
    {
        QMutexLocker lock(&recorderMutex);
        loopEnded = true;
    }
    if (readFailed) {
        qWarning() << "[CameraThread] 读取帧失败，摄像头可能已断开";
        endRecording(RecordingResult::Reason::CameraLost,
                     failure.isEmpty() ? QStringLiteral("读取帧失败") : failure);
        emit cameraDisconnected();
    } else {
        endRecording(RecordingResult::Reason::Stopped);
    }
    qDebug() << "[CameraThread] 线程结束";
}

// Frames cross to the GUI thread through a one-frame slot rather than one
// queued signal per frame: a GUI thread slower than the camera would otherwise
// collect queued frames without bound, growing memory and showing ever older
// pictures. A newer frame replaces the waiting one, and only a frame that finds
// the slot empty posts a delivery. Recording is not affected: it takes every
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
