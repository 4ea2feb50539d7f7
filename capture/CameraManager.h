#pragma once

#include "CameraSource.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <opencv2/core.hpp>

class CameraThread;
class QTimer;

class CameraManager : public QObject
{
    Q_OBJECT

public:
    explicit CameraManager(QObject *parent = nullptr);
    ~CameraManager() override;

    int scanCameras();
    QStringList getCameraNameList() const;
    bool openCamera(int index);
    void closeCamera();
    bool switchToNextCamera();
    bool reopenCamera();
    void setPaused(bool paused);
    bool startRecording(const QString &filePath, QString *error = nullptr);
    void stopRecording();
    bool isRecording() const;
    bool isCameraOpen() const { return cameraThread != nullptr; }
    void startHotPlugMonitor(int intervalMs);
    void stopHotPlugMonitor();

signals:
    void frameCaptured(const cv::Mat &frame);
    void cameraOpened(int index);
    void cameraDisconnected();
    void cameraListUpdated(const QStringList &cameraNames);
    void fpsUpdated(double fps);
    void cameraHotPlugChanged();

private slots:
    void onHotPlugTimer();

private:
    void discardThread();

    CameraThread *cameraThread = nullptr;
    QList<CameraDevice> cameraList;
    bool isOpening = false;
    QTimer *hotPlugTimer;
    int lastCameraCount = 0;
};
