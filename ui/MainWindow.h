/*
 * Declares the operator's main window, a plain QWidget that owns a generated form (`ui`) and keeps
 * pointers to the camera manager, picture model, TCP server, station controller, database and the
 * helper windows it opens. Camera frames, frame-rate updates, camera-list changes and the end of a
 * recording arrive through the private slots, and the protected event overrides handle painting,
 * resizing, closing and language changes. Members that start as null may be filled in later, so
 * code that uses them has to check first.
 */
#pragma once

#include "Permissions.h"
#include "RecordingResult.h"

#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>

#include <opencv2/core.hpp>

// Forward declarations are enough because the header holds these types only by pointer or by
// reference, so their headers are needed only where the members are used.
class CameraManager;
// A scoped enum has a fixed underlying type of int, so it can be declared ahead and still passed
// by value to `showCameraNotice`.
enum class CameraNotice;
class CaptureStrip;
class ExaminationsWindow;
class NewExaminationDialog;
class PatientBar;
class WorklistMenu;
class ReportDicomLink;
class ReportEditDialog;
class CaptureLabel;
class LiveDisplay;
class DicomService;
class MessageLabel;
class PictureModel;
class QLabel;
class QPushButton;
class QTimer;
class SettingsDialog;
class StationController;
class TcpServer;
class Ui_MainWindow;

namespace records {
class StationDatabase;
class AuditForwarder;
} // namespace records

// The operator's working window: live view, capture buttons, camera list and
// the reactions to TCP commands.
class MainWindow : public QWidget
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Both accessors return the stored pointers as they are; `database` stays null until something
    // assigns it.
    StationController *controller() const { return station; }
    records::StationDatabase *stationDatabase() const { return database; }
    // Who is logged in, under the clock.
    void showUser(const QString &name, Role role);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private slots:
    void onAlbumClicked();
    void onVideoPlayClicked();
    void onSettingsClicked();
    void onCameraSwitchClicked();
    void onRefreshClicked();
    void onShutdownClicked();
    // A cv::Mat copy shares its pixel buffer, so a slot that keeps the frame beyond the call
    // should clone it before the camera writes the next one.
    void onFrameReceived(const cv::Mat &frame);
    void onCameraDisconnected();
    void showCameraNotice(CameraNotice notice);
    void onFpsUpdated(double fps);
    void onCameraListChanged(int index);
    void onRecordingEnded(const RecordingResult &result);

private:
    void initUI();
    void setButtonPictures();
    void showButtonTexts();
    void fixButtonColumnWidth();
    void initConnections();
    void openDatabase();
    void initAudit();
    void initCommands();
    void initExamination();
    void newExamination();
    void prepareNewExaminationDialog();
    // Called with no argument, `empty` is true.
    void showNewExaminationDialog(bool empty = true);
    void openReport();
    void resendExamination(qint64 examinationId);
    void showFrozen(bool frozen);
    void applyFullScreen(bool fullScreen);
    void openFolder(const QString &folder);
    void initDateTime();
    void startFirstCamera();
    void placeNotices();
    QRect buttonColumn() const;
    void switchLanguage(int index);
    void retranslate();
    void refillCameraList(const QStringList &names);
    void showHotPlugNotice(const QStringList &added, const QStringList &removed);
    void setRecordingState(bool recording);

    // Members without an in-class initializer are left indeterminate by this header, so the
    // constructor must set each of them before any slot can run.
    Ui_MainWindow *ui;
    CameraManager *cameraManager;
    PictureModel *pictureModel;
    TcpServer *tcpServer;
    SettingsDialog *settingsDialog = nullptr;
    DicomService *dicomService = nullptr;
    MessageLabel *messageLabel;
    CaptureLabel *captureLabel;
    LiveDisplay *liveDisplay;
    StationController *station;
    records::StationDatabase *database = nullptr;
    records::AuditForwarder *auditForwarder = nullptr;
    PatientBar *patientBar = nullptr;
    CaptureStrip *captureStrip = nullptr;
    NewExaminationDialog *newExaminationDialog = nullptr;
    WorklistMenu *worklistMenu = nullptr;
    ExaminationsWindow *examinationsWindow = nullptr;
    ReportEditDialog *reportEditor = nullptr;
    ReportDicomLink *reportLink = nullptr;
    // The examination the editor's form was started for; -1 before the first.
    qint64 reportExamination = -1;
    // An int, while `onFpsUpdated` receives a double.
    int shownFps = 0;
    bool isRecording = false;
    bool recordingLostWithCamera = false; // its notice also told of the disconnection
    QTimer *dateTimeTimer = nullptr;
    QLabel *userLabel = nullptr;
    QString userName;
    // Stays Operator until `showUser` is called with another role.
    Role userRole = Role::Operator;
};
