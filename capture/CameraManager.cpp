#include "CameraManager.h"

#include "CameraThread.h"

#include <QDebug>
#include <QPointer>
#include <QTimer>

CameraManager::CameraManager(QObject *parent) : QObject(parent), hotPlugTimer(new QTimer(this))
{
    connect(hotPlugTimer, &QTimer::timeout, this, &CameraManager::onHotPlugTimer);
}

CameraManager::~CameraManager()
{
    stopHotPlugMonitor();
    closeCamera();
}

int CameraManager::scanCameras()
{
    cameraList = CameraSource::availableCameras();
    qDebug() << "[CameraManager] 发现摄像头数量:" << cameraList.size();
    for (int i = 0; i < cameraList.size(); ++i) {
        const CameraDevice &camera = cameraList.at(i);
        qDebug().noquote().nospace()
            << "  [" << i << "] " << camera.description << " deviceName:" << camera.deviceName;
    }
    emit cameraListUpdated(getCameraNameList());
    return cameraList.size();
}

QStringList CameraManager::getCameraNameList() const
{
    QStringList names;
    names.reserve(cameraList.size());
    for (const CameraDevice &camera : cameraList)
        names.append(camera.description);
    return names;
}

bool CameraManager::openCamera(int index)
{
    // Handlers of the signals emitted below (a camera combo box reacting to
    // cameraListUpdated) call back in here; a second thread must not start.
    if (isOpening) {
        qDebug() << "[CameraManager] 正在打开摄像头中，跳过重复调用";
        return true;
    }
    isOpening = true;
    closeCamera();

    if (cameraList.isEmpty() || index >= cameraList.size())
        scanCameras();
    if (index < 0 || index >= cameraList.size()) {
        qWarning() << "[CameraManager] 无效的摄像头索引:" << index;
        isOpening = false;
        return false;
    }

    cameraThread = new CameraThread(index, this);
    cameraThread->setDevice(cameraList.at(index));
    // A closed thread can still have reports under way (a queued disconnect, a
    // frame posted before the close); they must not reach the window as news
    // about the camera that is open now.
    const QPointer<CameraThread> source(cameraThread);
    const auto isCurrent = [this, source] { return source && source == cameraThread; };
    connect(cameraThread, &CameraThread::frameCaptured, this,
            [this, isCurrent](const cv::Mat &frame) {
                if (isCurrent())
                    emit frameCaptured(frame);
            });
    connect(cameraThread, &CameraThread::cameraDisconnected, this, [this, isCurrent] {
        if (isCurrent())
            emit cameraDisconnected();
    });
    connect(cameraThread, &CameraThread::fpsUpdated, this, [this, isCurrent](double fps) {
        if (isCurrent())
            emit fpsUpdated(fps);
    });
    connect(cameraThread, &QThread::finished, this,
            [] { qDebug() << "[CameraManager] 线程已结束"; });
    cameraThread->start();

    emit cameraListUpdated(getCameraNameList());
    emit cameraOpened(index);

    isOpening = false;
    qDebug() << "[CameraManager] 摄像头打开成功:" << index;
    return true;
}

void CameraManager::closeCamera()
{
    if (!cameraThread)
        return;
    discardThread();
}

void CameraManager::discardThread()
{
    cameraThread->stop();
    cameraThread->wait(2000);
    // A thread still inside a blocking read is deleted from the event loop;
    // its destructor waits for it to end.
    cameraThread->deleteLater();
    cameraThread = nullptr;
    qDebug() << "[CameraManager] 摄像头已关闭";
}

bool CameraManager::switchToNextCamera()
{
    const int count = scanCameras();
    const int current = cameraThread ? cameraThread->getCameraIndex() : -1;
    if (current + 1 < count)
        return openCamera(current + 1);
    for (int i = 0; i < count; ++i) {
        if (i != current)
            return openCamera(i);
    }
    qWarning() << "[CameraManager] 没有其他可用摄像头";
    return false;
}

bool CameraManager::reopenCamera()
{
    if (!cameraThread)
        return scanCameras() > 0;
    const int index = cameraThread->getCameraIndex();
    discardThread();
    return openCamera(index);
}

void CameraManager::setPaused(bool paused)
{
    if (cameraThread)
        cameraThread->setPaused(paused);
}

bool CameraManager::startRecording(const QString &filePath, QString *error)
{
    if (!cameraThread)
        return false;
    // A thread whose camera stopped delivering has ended its read loop: a
    // recording started now would stay empty while claiming to run.
    if (!cameraThread->isRunning()) {
        qWarning() << "[CameraManager] 摄像头未在采集，无法录像:" << filePath;
        return false;
    }
    return cameraThread->startRecording(filePath, error);
}

void CameraManager::stopRecording()
{
    if (cameraThread)
        cameraThread->stopRecording();
}

bool CameraManager::isRecording() const
{
    return cameraThread && cameraThread->isRecording();
}

void CameraManager::startHotPlugMonitor(int intervalMs)
{
    // Cameras present when watching starts are not news: only later changes
    // of the count are reported.
    lastCameraCount = CameraSource::availableCameras().size();
    hotPlugTimer->start(intervalMs);
    qDebug() << "[CameraManager] 热插拔监控已启动，间隔:" << intervalMs << "ms";
}

void CameraManager::stopHotPlugMonitor()
{
    hotPlugTimer->stop();
    qDebug() << "[CameraManager] 热插拔监控已停止";
}

void CameraManager::onHotPlugTimer()
{
    const int count = CameraSource::availableCameras().size();
    if (count == lastCameraCount)
        return;
    qDebug() << "[CameraManager] 检测到摄像头数量变化:" << lastCameraCount << "->" << count;
    scanCameras();
    lastCameraCount = count;
    emit cameraHotPlugChanged();
}
