#pragma once

#include "CameraSource.h"
#include "CameraThread.h"
#include "RecordingResult.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <opencv2/core.hpp>

class CameraControls;
class CameraThread;
class QTimer;

// What the window tells the operator about the open camera.
enum class CameraNotice
{
    InUse,          // held by another program; tried again
    StoppedSending, // listed but silent or failing; tried again
    Unplugged,      // no longer listed; resumed when it comes back
    Back,           // delivering again after one of the above
};

class CameraManager : public QObject
{
    Q_OBJECT

public:
    // `controlsFile` remembers the camera controls per camera identity.
    explicit CameraManager(QObject *parent = nullptr);
    CameraManager(const QString &controlsFile, QObject *parent);
    ~CameraManager() override;

    int scanCameras();
    QStringList getCameraNameList() const;
    // Opens a camera of the list; it becomes the camera wanted, which is
    // tried again (every 2 s) while it fails and resumed when it comes back,
    // on whatever node or port, until another is opened or it is closed.
    bool openCamera(int index);
    void closeCamera();
    bool switchToNextCamera();
    bool reopenCamera();
    void setPaused(bool paused);
    // False with the reason in `error` when the recording cannot start.
    bool startRecording(const QString &filePath, QString *error = nullptr);
    void stopRecording();
    bool isRecording() const;
    bool isCameraOpen() const { return cameraThread != nullptr; }
    // Position of the open camera in the current list, matched by identity
    // (name and device), or -1 when none is open or it is no longer listed.
    int currentIndex() const;
    // The open camera's own controls; none for a virtual camera.
    CameraControls *controls() const { return cameraControls; }
    void startHotPlugMonitor(int intervalMs);
    void stopHotPlugMonitor();
    // `[camera] mode` (see CameraMode::fixedFor); applies from the next open.
    void setModeSetting(const QString &setting) { modeSetting = setting; }
    // The mode the open camera runs at; null before it is set up and for a
    // virtual camera.
    CameraMode currentMode() const;
    // The camera the current thread reads (its node and identity); empty when none.
    CameraDevice currentDevice() const { return openDevice; }
    // The wanted camera, while one is open or being tried again.
    CameraIdentity wantedIdentity() const { return wanted.identity; }
    static constexpr int kRetryMs = 2000;

signals:
    void frameCaptured(const cv::Mat &frame);
    void cameraOpened(int index);
    // The camera opened by openCamera() (or a retry) is set up and sending.
    void cameraReady();
    void cameraNotice(CameraNotice notice, const QString &camera);
    void cameraDisconnected();
    void cameraListUpdated(const QStringList &cameraNames);
    void fpsUpdated(double fps);
    void cameraHotPlugChanged();
    // The cameras that came and went since the previous poll, by name.
    void camerasChanged(const QStringList &added, const QStringList &removed);
    void recordingStarted(const QString &filePath);
    // Every recording that started ends with exactly one of these, also when
    // its camera was closed or replaced meanwhile.
    void recordingEnded(const RecordingResult &result);

private slots:
    void onHotPlugTimer();
    void onRetryTimer();

private:
    void discardThread();
    // chosen: by openCamera(), which makes it the wanted camera.
    bool startThread(int index, bool chosen);
    void onThreadFailed(CameraFault fault);
    // The wanted camera's position in the current list, or -1.
    int wantedIndex() const;
    void tell(CameraNotice notice);

    CameraThread *cameraThread = nullptr;
    CameraControls *cameraControls;
    CameraDevice openDevice; // the camera cameraThread reads
    QList<CameraDevice> cameraList;
    bool isOpening = false;
    QTimer *hotPlugTimer;
    QList<CameraDevice> lastSeen; // the list at the previous hot-plug poll

    CameraDevice wanted;      // the camera the operator chose (or the station opened)
    bool failing = false;     // the wanted camera failed and is being tried again
    QStringList othersAtLoss; // identity keys of the other cameras listed when it failed
    bool noticeShown = false; // the notice below was given for this failure
    CameraNotice lastNotice = CameraNotice::Back;
    QTimer *retryTimer;
    QString modeSetting;
};
