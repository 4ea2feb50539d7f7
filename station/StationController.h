#pragma once

#include "RecordTypes.h"
#include "StationSettings.h"

#include <QMap>
#include <QObject>
#include <QString>

#include <opencv2/core.hpp>

#include <functional>
#include <optional>

class CameraManager;
struct RecordingResult;
class QAction;
class QWidget;
class TcpServer;
class PictureModel;

namespace records {
class StationDatabase;
}

// The station's commands and the state they act on: the capture folders, the
// frozen view, the recording. Each command is one QAction carrying its keys, so a
// button, a key, a foot pedal and a TCP request take the same path; none of them
// needs a window.
class StationController : public QObject
{
    Q_OBJECT

public:
    enum class Command
    {
        Photo,
        Record,
        Freeze,
        ZoomIn,
        ZoomOut,
        ZoomFit,
        FullScreen,
        LeaveFullScreen,
    };
    Q_ENUM(Command)

    StationController(CameraManager *camera, PictureModel *picture, QObject *parent = nullptr);

    // The window that carries the actions' keys; Esc in it leaves full screen.
    void attachWindow(QWidget *window);
    QAction *action(Command command) const;
    QList<QAction *> actions() const;
    // Gives each action its keys; an action with none has no key. Esc always
    // leaves full screen.
    void setKeys(const CaptureKeys &keys);
    // One "key(s): action" line per action that has keys, in the current language.
    QString keySummary() const;

    QString photoFolder() const { return m_photoFolder; }
    QString videoFolder() const { return m_videoFolder; }
    void setPhotoFolder(const QString &folder);
    void setVideoFolder(const QString &folder);

    // What a photo saves: the window hands in the adjusted frame on screen (which
    // freeze holds). Without one, the camera's last frame with the current
    // adjustments.
    using FrameSource = std::function<cv::Mat()>;
    void setPhotoSource(FrameSource source);

    // Photo, recording, folder and examination requests of the command server.
    void attachServer(TcpServer *server);

    // The index every capture is entered into, with the examination open when it
    // was made; without one captures are only files.
    void setDatabase(records::StationDatabase *database);
    records::StationDatabase *database() const { return m_database; }
    // The examination captures go to now; none when they go to the day's
    // unassigned list.
    std::optional<records::Examination> currentExamination() const { return m_examination; }
    // Ends an examination still open, then opens this one. Returns its id, 0 on failure.
    qint64 startExamination(const records::Examination &examination);
    bool endExamination();

    bool isRecording() const;
    bool isFrozen() const;
    bool isFullScreen() const;

    // The path of the saved photo, empty when there was no frame or it failed.
    // Without a photo source the photo is the camera's next frame: saved later,
    // told by photoSaved or photoFailed.
    QString takePhoto();
    bool startRecording();
    void stopRecording();

signals:
    void photoSaved(const QString &path);
    void photoFailed(const QString &path);
    void recordingStartFailed(const QString &path, const QString &error);
    void frozenChanged(bool frozen);
    void fullScreenChanged(bool fullScreen);
    void photoFolderChanged(const QString &folder);
    void videoFolderChanged(const QString &folder);
    void examinationChanged();
    // A capture entered into the database (its examination may be none).
    void captureRecorded(qint64 captureId);

private:
    QAction *makeAction(Command command, bool checkable = false);
    void retranslate();
    QString savePhoto(const cv::Mat &frame);
    void recordCapture(const QString &path, records::CaptureKind kind, const QDateTime &time,
                       qint64 lengthMs, qint64 examinationId);
    void onRecordingStarted(const QString &path);
    void onRecordingEnded(const RecordingResult &result);
    bool eventFilter(QObject *watched, QEvent *event) override;

    CameraManager *m_camera;
    PictureModel *m_picture;
    QMap<Command, QAction *> m_actions;
    CaptureKeys m_keys;
    QString m_photoFolder;
    QString m_videoFolder;
    FrameSource m_photoSource;
    QWidget *m_window = nullptr;
    QMetaObject::Connection m_nextFrame;
    int m_photosWanted = 0;
    records::StationDatabase *m_database = nullptr;
    std::optional<records::Examination> m_examination;
    // A recording belongs to the examination open when it started.
    qint64 m_recordingExamination = 0;
    QDateTime m_recordingStart;
};
