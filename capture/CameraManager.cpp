#include "CameraManager.h"

#include "BackgroundWork.h"
#include "CameraControls.h"
#include "CameraThread.h"
#include "StoragePaths.h"

#include <QDebug>
#include <QPointer>
#include <QTimer>

namespace {

// How long closing a camera may hold the window up (and the station's end,
// which has 3 s in all); a thread still inside a driver read after that is
// left to end on its own.
constexpr unsigned long kCloseWaitMs = 1500;

} // namespace

CameraManager::CameraManager(QObject *parent)
    : CameraManager(StoragePaths::cameraControlsFile(), parent)
{
}

CameraManager::CameraManager(const QString &controlsFile, QObject *parent)
    : QObject(parent), cameraControls(new CameraControls(controlsFile, this)),
      hotPlugTimer(new QTimer(this)), retryTimer(new QTimer(this))
{
    connect(hotPlugTimer, &QTimer::timeout, this, &CameraManager::onHotPlugTimer);
    retryTimer->setSingleShot(true);
    connect(retryTimer, &QTimer::timeout, this, &CameraManager::onRetryTimer);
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
    return startThread(index, true);
}

bool CameraManager::startThread(int index, bool chosen)
{
    // Handlers of the signals emitted below (a camera combo box reacting to
    // cameraListUpdated) call back in here; a second thread must not start.
    if (isOpening) {
        qDebug() << "[CameraManager] 正在打开摄像头中，跳过重复调用";
        return true;
    }
    isOpening = true;
    if (chosen) {
        retryTimer->stop();
        failing = false;
        wanted = CameraDevice();
    }
    if (cameraThread)
        discardThread();

    if (cameraList.isEmpty() || index >= cameraList.size())
        scanCameras();
    if (index < 0 || index >= cameraList.size()) {
        qWarning() << "[CameraManager] 无效的摄像头索引:" << index;
        isOpening = false;
        return false;
    }

    cameraThread = new CameraThread(index, this);
    openDevice = cameraList.at(index);
    if (chosen)
        wanted = openDevice;
    cameraThread->setDevice(openDevice);
    const QString name =
        openDevice.identity.name.isEmpty() ? openDevice.description : openDevice.identity.name;
    cameraThread->setFixedMode(CameraMode::fixedFor(modeSetting, name));
    // A closed thread can still have reports under way (a queued disconnect, a
    // frame posted before the close); they must not reach the window as news
    // about the camera that is open now.
    const QPointer<CameraThread> source(cameraThread);
    const auto isCurrent = [this, source] { return source && source == cameraThread; };
    connect(cameraThread, &CameraThread::frameCaptured, this,
            [this, isCurrent](const cv::Mat &frame) {
                if (!isCurrent())
                    return;
                // Back once pictures come again, not when the device opens.
                if (failing) {
                    failing = false;
                    if (noticeShown)
                        tell(CameraNotice::Back);
                }
                emit frameCaptured(frame);
            });
    connect(cameraThread, &CameraThread::cameraReady, this, [this, isCurrent, index] {
        if (!isCurrent())
            return;
        qDebug() << "[CameraManager] 摄像头打开成功:" << index << openDevice.description
                 << currentMode().text();
        emit cameraReady();
    });
    connect(cameraThread, &CameraThread::cameraDisconnected, this, [this, isCurrent, source] {
        if (!isCurrent())
            return;
        const CameraFault fault = source->fault();
        onThreadFailed(fault);
        emit cameraDisconnected();
    });
    connect(cameraThread, &CameraThread::fpsUpdated, this, [this, isCurrent](double fps) {
        if (isCurrent())
            emit fpsUpdated(fps);
    });
    // Not filtered: a recording of a camera closed meanwhile still ends, and
    // the window has to learn how.
    connect(cameraThread, &CameraThread::recordingEnded, this, &CameraManager::recordingEnded);
    connect(cameraThread, &CameraThread::finished, this,
            [] { qDebug() << "[CameraManager] 线程已结束"; });
    cameraThread->start();
    // Quick ioctls beside the stream: a camera that comes back (also through a
    // retry) gets its remembered controls before its first frames are judged.
    if (openDevice.isVirtual)
        cameraControls->setCamera(QString(), QString());
    else
        cameraControls->setCamera(openDevice.deviceName, openDevice.identity.key());

    emit cameraListUpdated(getCameraNameList());
    emit cameraOpened(index);

    isOpening = false;
    qDebug() << "[CameraManager] 正在打开摄像头:" << index;
    return true;
}

void CameraManager::closeCamera()
{
    retryTimer->stop();
    failing = false;
    wanted = CameraDevice();
    cameraControls->setCamera(QString(), QString());
    if (!cameraThread)
        return;
    discardThread();
}

void CameraManager::discardThread()
{
    CameraThread *thread = cameraThread;
    cameraThread = nullptr;
    openDevice = CameraDevice();
    if (thread->finish(kCloseWaitMs)) {
        thread->deleteLater();
    } else {
        // A read that hangs in the driver must not freeze the window, and a
        // running thread must never be destroyed (Qt aborts the program): it
        // is deleted once it ends, and no longer belongs to this manager
        // meanwhile. Its recording was finalised by finish(). At the
        // station's end it stays alive, counted, and the process ends with it.
        qWarning() << "[CameraManager] 摄像头线程未及时结束，结束后清理";
        BackgroundWork::abandon("CameraThread");
        thread->setParent(nullptr);
        connect(thread, &CameraThread::finished, thread, &QObject::deleteLater);
        if (thread->isFinished())
            thread->deleteLater();
    }
    qDebug() << "[CameraManager] 摄像头已关闭";
}

// A virtual camera is reported gone as before; a real one is tried again
// while the operator has not picked another.
void CameraManager::onThreadFailed(CameraFault fault)
{
    if (fault == CameraFault::None)
        return;
    scanCameras();
    const bool listed = wantedIndex() >= 0;
    if (wanted.isVirtual || wanted.deviceName.isEmpty()) {
        tell(CameraNotice::Unplugged);
        return;
    }
    if (!failing) {
        failing = true;
        noticeShown = false;
        othersAtLoss.clear();
        const QString own = wanted.identity.key();
        for (const CameraDevice &camera : qAsConst(cameraList))
            if (camera.identity.key() != own)
                othersAtLoss << camera.identity.key();
    }
    CameraNotice notice = CameraNotice::Unplugged;
    if (listed && fault == CameraFault::InUse)
        notice = CameraNotice::InUse;
    else if (listed && fault != CameraFault::Unplugged)
        notice = CameraNotice::StoppedSending;
    qWarning() << "[CameraManager] 摄像头故障，稍后重试:" << wanted.description << int(fault);
    if (!noticeShown || notice != lastNotice)
        tell(notice);
    retryTimer->start(kRetryMs);
}

void CameraManager::onRetryTimer()
{
    if (!failing)
        return;
    if (CameraSource::availableCameras() != cameraList)
        scanCameras();
    const int index = wantedIndex();
    if (index < 0) {
        if (!noticeShown || lastNotice != CameraNotice::Unplugged)
            tell(CameraNotice::Unplugged);
        retryTimer->start(kRetryMs);
        return;
    }
    qDebug() << "[CameraManager] 重试打开摄像头:" << index << cameraList.at(index).deviceName;
    if (!startThread(index, false))
        retryTimer->start(kRetryMs);
}

int CameraManager::wantedIndex() const
{
    if (wanted.isVirtual || wanted.identity.isNull())
        return int(cameraList.indexOf(wanted));
    QList<CameraIdentity> identities;
    for (const CameraDevice &camera : cameraList)
        identities.append(camera.identity);
    return CameraIdentity::find(wanted.identity, identities, othersAtLoss);
}

void CameraManager::tell(CameraNotice notice)
{
    noticeShown = true;
    lastNotice = notice;
    emit cameraNotice(notice, wanted.description);
}

CameraMode CameraManager::currentMode() const
{
    return cameraThread ? cameraThread->mode() : CameraMode();
}

int CameraManager::currentIndex() const
{
    const int index = cameraThread ? int(cameraList.indexOf(openDevice)) : -1;
    return index < 0 && failing ? wantedIndex() : index;
}

bool CameraManager::switchToNextCamera()
{
    const int count = scanCameras();
    const int current = currentIndex();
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
    discardThread();
    scanCameras();
    return openCamera(wantedIndex());
}

void CameraManager::setPaused(bool paused)
{
    if (cameraThread)
        cameraThread->setPaused(paused);
}

bool CameraManager::startRecording(const QString &filePath, QString *error)
{
    const auto refuse = [&](const QString &reason) {
        qWarning().noquote() << "[CameraManager] 无法录像:" << reason << filePath;
        if (error)
            *error = reason;
        return false;
    };
    if (!cameraThread)
        return refuse(QStringLiteral("没有打开的摄像头"));
    // A thread whose camera stopped delivering has ended its read loop: a
    // recording started now would stay empty while claiming to run.
    if (!cameraThread->isRunning())
        return refuse(QStringLiteral("摄像头未在采集"));
    QString reason;
    if (!cameraThread->startRecording(filePath, &reason))
        return refuse(reason);
    emit recordingStarted(filePath);
    return true;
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
    // of the list are reported.
    lastSeen = CameraSource::availableCameras();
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
    const QList<CameraDevice> now = CameraSource::availableCameras();
    if (now == lastSeen)
        return;
    QStringList added;
    QStringList removed;
    bool wantedBack = false;
    for (const CameraDevice &camera : now) {
        if (lastSeen.contains(camera))
            continue;
        // The camera being waited for is not news: it resumes by itself.
        if (failing && !wanted.identity.isNull() &&
            CameraIdentity::find(wanted.identity, {camera.identity}, othersAtLoss) == 0)
            wantedBack = true;
        else
            added << camera.description;
    }
    for (const CameraDevice &camera : qAsConst(lastSeen)) {
        if (!now.contains(camera))
            removed << camera.description;
    }
    if (now.size() != lastSeen.size())
        qDebug() << "[CameraManager] 检测到摄像头数量变化:" << lastSeen.size() << "->"
                 << now.size();
    else
        qDebug() << "[CameraManager] 检测到摄像头列表变化, 新增:" << added << "移除:" << removed;
    lastSeen = now;

    // A real camera that is pulled fails its next read; a virtual one whose
    // entry left its list is made to behave the same way.
    if (cameraThread && openDevice.isVirtual && !now.contains(openDevice)) {
        qWarning() << "[CameraManager] 摄像头已从列表移除:" << openDevice.description;
        cameraThread->markUnplugged();
    }
    scanCameras();
    emit cameraHotPlugChanged();
    emit camerasChanged(added, removed);
    if (wantedBack) {
        retryTimer->stop();
        onRetryTimer();
    }
}
