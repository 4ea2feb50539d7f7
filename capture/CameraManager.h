#pragma once

#include "CameraSource.h"
#include "RecordingResult.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <opencv2/core.hpp>

class CameraControls;
class CameraThread;
class QTimer;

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
    // The open camera as listed; an empty device when none is open.
    CameraDevice currentDevice() const { return openDevice; }
    // The open camera's own controls; none for a virtual camera.
    CameraControls *controls() const { return cameraControls; }
    void startHotPlugMonitor(int intervalMs);
    void stopHotPlugMonitor();

signals:
    void frameCaptured(const cv::Mat &frame);
    void cameraOpened(int index);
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

private:
    void discardThread();

    CameraThread *cameraThread = nullptr;
    CameraControls *cameraControls;
    CameraDevice openDevice; // the camera cameraThread reads
    QList<CameraDevice> cameraList;
    bool isOpening = false;
    QTimer *hotPlugTimer;
    QList<CameraDevice> lastSeen; // the list at the previous hot-plug poll
};
