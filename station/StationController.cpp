/*
 * Turns the station's commands into QActions owned by this object and routes their triggers to the
 * camera, the photo store and the examination database. Keys set by setKeys and requests from the
 * TCP server both end in the same action triggers, which the constructor wires once. A photo comes
 * either from the window's frame source or from the camera's next captured frames. When a database
 * is set, each saved photo and each finished recording is entered into it together with the
 * examination open at that time.
 */
#include "StationController.h"

#include "CameraManager.h"
#include "FileUtils.h"
#include "ImageUtils.h"
#include "PictureModel.h"
#include "RecordingResult.h"
#include "StationDatabase.h"
#include "StoragePaths.h"
#include "TcpServer.h"
#include "VideoProcessor.h"

#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMetaEnum>
#include <QStringList>
#include <QWidget>

StationController::StationController(CameraManager *camera, PictureModel *picture, QObject *parent)
    : QObject(parent), m_camera(camera), m_picture(picture),
      m_photoFolder(StoragePaths::imageDir()), m_videoFolder(StoragePaths::videoDir())
{
    // Record is one action for both directions, so its trigger starts or stops depending on the
    // camera's state at that moment.
    connect(makeAction(Command::Photo), &QAction::triggered, this, [this] { takePhoto(); });
    connect(makeAction(Command::Record), &QAction::triggered, this, [this] {
        if (isRecording())
            stopRecording();
        else
            startRecording();
    });
    QAction *freeze = makeAction(Command::Freeze, true);
    // This uses toggled rather than triggered, so a programmatic setChecked also pauses or resumes
    // the camera and emits frozenChanged.
    connect(freeze, &QAction::toggled, this, [this](bool frozen) {
        m_camera->setPaused(frozen);
        emit frozenChanged(frozen);
    });
    makeAction(Command::ZoomIn);
    makeAction(Command::ZoomOut);
    makeAction(Command::ZoomFit);
    QAction *fullScreen = makeAction(Command::FullScreen, true);
    connect(fullScreen, &QAction::toggled, this, &StationController::fullScreenChanged);
    // This only unchecks FullScreen, which then emits fullScreenChanged(false) through its toggled
    // signal; if FullScreen is already unchecked, nothing is emitted.
    connect(makeAction(Command::LeaveFullScreen), &QAction::triggered, fullScreen,
            [fullScreen] { fullScreen->setChecked(false); });

    // A photo asked for without a window is not taken from a camera opened later.
    connect(m_camera, &CameraManager::cameraDisconnected, this, [this] {
        // A pending next-frame connection means photos are still owed; dropping it and zeroing the
        // count keeps them from being served by a later camera's frames.
        if (m_nextFrame) {
            disconnect(m_nextFrame);
            m_nextFrame = {};
            m_photosWanted = 0;
            qWarning() << "[StationController] 摄像头已断开，未拍照";
        }
    });
    connect(m_camera, &CameraManager::recordingStarted, this,
            &StationController::onRecordingStarted);
    connect(m_camera, &CameraManager::recordingEnded, this, &StationController::onRecordingEnded);

    // Shortcuts and texts must be set after every action exists, because setKeys and retranslate
    // dereference action() for each command.
    setKeys(StationSettings::defaultCaptureKeys());
    retranslate();
    // A QObject is not told of a language switch; the application is.
    QCoreApplication::instance()->installEventFilter(this);
}

// Creates an action parented to this object and files it under its command in m_actions, which is
// where action() and actions() find it.
QAction *StationController::makeAction(Command command, bool checkable)
{
    auto *action = new QAction(this);
    action->setCheckable(checkable);
    action->setAutoRepeat(false);
    // Capture and zoom keys work while a tool window has the focus; a text field
    // keeps the keys it types. Esc leaves full screen only inside the window that
    // carries the actions: in a tool window it closes that window.
    action->setShortcutContext(command == Command::LeaveFullScreen ? Qt::WidgetWithChildrenShortcut
                                                                   : Qt::ApplicationShortcut);
    // The object name is "action" followed by the enum key, for example Command::ZoomIn gives
    // "actionZoomIn".
    action->setObjectName(
        QStringLiteral("action") +
        QString::fromLatin1(QMetaEnum::fromType<Command>().valueToKey(static_cast<int>(command))));
    m_actions.insert(command, action);
    return action;
}

QAction *StationController::action(Command command) const
{
    return m_actions.value(command);
}

QList<QAction *> StationController::actions() const
{
    return m_actions.values();
}

// LeaveFullScreen gets no keys here; Esc reaches it through eventFilter instead.
void StationController::setKeys(const CaptureKeys &keys)
{
    m_keys = keys;
    action(Command::Photo)->setShortcuts(keys.photo);
    action(Command::Record)->setShortcuts(keys.record);
    action(Command::Freeze)->setShortcuts(keys.freeze);
    action(Command::ZoomIn)->setShortcuts(keys.zoomIn);
    action(Command::ZoomOut)->setShortcuts(keys.zoomOut);
    action(Command::ZoomFit)->setShortcuts(keys.zoomFit);
    action(Command::FullScreen)->setShortcuts(keys.fullScreen);
}

void StationController::retranslate()
{
    action(Command::Photo)->setText(tr("拍照"));
    action(Command::Record)->setText(tr("录像"));
    action(Command::Freeze)->setText(tr("冻结"));
    action(Command::ZoomIn)->setText(tr("放大"));
    action(Command::ZoomOut)->setText(tr("缩小"));
    action(Command::ZoomFit)->setText(tr("适应窗口"));
    action(Command::FullScreen)->setText(tr("全屏"));
    action(Command::LeaveFullScreen)->setText(tr("退出全屏"));
}

void StationController::attachWindow(QWidget *window)
{
    m_window = window;
    window->addActions(actions());
    window->installEventFilter(this);
}

bool StationController::eventFilter(QObject *watched, QEvent *event)
{
    // A language change is not consumed, so the event still passes on after the texts are renewed.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::LanguageChange)
        retranslate();
    // Esc is a key, not a shortcut, so that in a tool window it closes that window.
    if (watched == m_window && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape && isFullScreen()) {
        // Esc is swallowed only while in full screen; otherwise it passes on to the window.
        action(Command::LeaveFullScreen)->trigger();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// Commands without keys are skipped. LeaveFullScreen never gets keys from setKeys, so it is
// normally skipped and its Esc line is appended at the end. For example, two keys on Photo give
// "F5 / Space: " followed by Photo's current text.
QString StationController::keySummary() const
{
    const Command order[] = {Command::Photo,      Command::Record,         Command::Freeze,
                             Command::ZoomIn,     Command::ZoomOut,        Command::ZoomFit,
                             Command::FullScreen, Command::LeaveFullScreen};
    QStringList lines;
    for (Command command : order) {
        const QAction *entry = action(command);
        if (entry->shortcuts().isEmpty())
            continue;
        QStringList names;
        for (const QKeySequence &sequence : entry->shortcuts())
            names << sequence.toString(QKeySequence::NativeText);
        lines << QStringLiteral("%1: %2").arg(names.join(QStringLiteral(" / ")), entry->text());
    }
    lines << QStringLiteral("%1: %2").arg(
        QKeySequence(Qt::Key_Escape).toString(QKeySequence::NativeText),
        action(Command::LeaveFullScreen)->text());
    return lines.join(QLatin1Char('\n'));
}

void StationController::setPhotoFolder(const QString &folder)
{
    // An unchanged folder emits no signal.
    if (folder == m_photoFolder)
        return;
    m_photoFolder = folder;
    emit photoFolderChanged(folder);
}

void StationController::setVideoFolder(const QString &folder)
{
    if (folder == m_videoFolder)
        return;
    m_videoFolder = folder;
    emit videoFolderChanged(folder);
}

void StationController::setPhotoSource(FrameSource source)
{
    m_photoSource = std::move(source);
}

void StationController::attachServer(TcpServer *server)
{
    // Each request triggers the same action as a key press, so it takes the same path, including
    // any folder and database handling.
    connect(server, &TcpServer::photoRequested, this, [this] {
        qDebug() << "[StationController] TCP 指令: 拍照";
        action(Command::Photo)->trigger();
    });
    connect(server, &TcpServer::videoStartRequested, this, [this] {
        qDebug() << "[StationController] TCP 指令: 开始录像";
        // Record toggles, so start and stop are guarded; a repeated start or stop request does
        // nothing instead of reversing the recording.
        if (!isRecording())
            action(Command::Record)->trigger();
    });
    connect(server, &TcpServer::videoStopRequested, this, [this] {
        qDebug() << "[StationController] TCP 指令: 停止录像";
        if (isRecording())
            action(Command::Record)->trigger();
    });
    connect(server, &TcpServer::examinationStartRequested, this,
            [this](const QString &patientId, const QString &name, const QString &sex,
                   const QDate &birthDate) {
                qDebug().noquote() << "[StationController] TCP 指令: 开始检查" << patientId;
                // Only the four patient fields sent over TCP are filled; the rest of the
                // examination keeps its defaults for the database to complete.
                records::Examination examination;
                examination.patient.patientId = patientId;
                examination.patient.name = name;
                examination.patient.sex = sex;
                examination.patient.birthDate = birthDate;
                startExamination(examination);
            });
    connect(server, &TcpServer::examinationEndRequested, this, [this] {
        qDebug() << "[StationController] TCP 指令: 结束检查";
        endExamination();
    });
    connect(server, &TcpServer::photoPathChanged, this, &StationController::setPhotoFolder);
    connect(server, &TcpServer::videoPathChanged, this, &StationController::setVideoFolder);
}

bool StationController::isRecording() const
{
    return m_camera->isRecording();
}

bool StationController::isFrozen() const
{
    return action(Command::Freeze)->isChecked();
}

bool StationController::isFullScreen() const
{
    return action(Command::FullScreen)->isChecked();
}

QString StationController::takePhoto()
{
    // With a frame source, the photo is saved at once and its path returned; the camera path below
    // returns empty and reports later through signals.
    if (m_photoSource)
        return savePhoto(m_photoSource());
    if (!m_camera->isCameraOpen()) {
        qWarning() << "[StationController] 没有画面，未拍照";
        return QString();
    }
    // No window keeps a picture: the camera's next frame, adjusted as set. Frames
    // are not held here between photos: the window's thread would then be the one
    // to free each large frame.
    ++m_photosWanted;
    // Requests made before the next frame arrives add to the count and share one connection. Two
    // quick calls give m_photosWanted 2: the first frame saves one photo and leaves 1, and the
    // second frame saves another and disconnects.
    if (!m_nextFrame) {
        // One photo per frame, as many as were asked for.
        m_nextFrame =
            connect(m_camera, &CameraManager::frameCaptured, this, [this](const cv::Mat &frame) {
                // The connection is dropped before saving, so a frame arriving during a slow save
                // is not counted against a finished request.
                if (--m_photosWanted <= 0) {
                    disconnect(m_nextFrame);
                    m_nextFrame = {};
                    m_photosWanted = 0;
                }
                // Without a picture model, a deep copy of the frame as delivered is saved.
                savePhoto(m_picture ? VideoProcessor().processFrame(frame, m_picture->settings())
                                    : frame.clone());
            });
    }
    return QString();
}

QString StationController::savePhoto(const cv::Mat &frame)
{
    if (frame.empty()) {
        qWarning() << "[StationController] 没有画面，未拍照";
        return QString();
    }

    // An empty frame saves nothing and emits no photoFailed; only a failed write emits it.
    const QString path = FileUtils::generatePhotoPath(m_photoFolder);
    if (!ImageUtils::saveMatToFile(frame, path)) {
        qWarning() << "[StationController] 图片保存失败:" << path;
        emit photoFailed(path);
        return QString();
    }
    qDebug() << "[StationController] 拍照保存:" << path;
    // Examination id 0 stands for no examination, matching m_recordingExamination's convention.
    recordCapture(path, records::CaptureKind::Photo, QDateTime::currentDateTime(), 0,
                  m_examination ? m_examination->id : 0);
    emit photoSaved(path);
    return path;
}

bool StationController::startRecording()
{
    if (isRecording())
        return true;
    // A start that fails emits recordingStartFailed with the path tried and the camera's error
    // text; success is reported later through recordingStarted.
    const QString path = FileUtils::generateVideoPath(m_videoFolder);
    QString error;
    if (!m_camera->startRecording(path, &error)) {
        qWarning().noquote() << "[StationController] 无法开始录像:" << path << error;
        emit recordingStartFailed(path, error);
        return false;
    }
    return true;
}

void StationController::stopRecording()
{
    m_camera->stopRecording();
}

void StationController::setDatabase(records::StationDatabase *database)
{
    m_database = database;
    // Any examination the database reports as open becomes current, so captures keep going to it;
    // a null database clears it.
    m_examination = database ? database->openExamination() : std::nullopt;
    emit examinationChanged();
}

qint64 StationController::startExamination(const records::Examination &examination)
{
    if (!m_database) {
        qWarning() << "[StationController] 没有数据库，无法开始检查";
        return 0;
    }
    // An open examination is ended first; the new one is started whether or not that end
    // succeeded.
    if (m_examination)
        endExamination();
    const qint64 id = m_database->startExamination(examination);
    if (id == 0) {
        qWarning().noquote() << "[StationController] 无法开始检查:" << m_database->lastError();
        return 0;
    }
    // The examination is re-read from the database, so fields it assigns, such as
    // studyInstanceUid, are present.
    m_examination = m_database->examination(id);
    qDebug().noquote() << "[StationController] 检查开始:" << id << m_examination->studyInstanceUid;
    emit examinationChanged();
    return id;
}

bool StationController::endExamination()
{
    if (!m_database || !m_examination)
        return false;
    const qint64 id = m_examination->id;
    if (!m_database->endExamination(id)) {
        qWarning().noquote() << "[StationController] 无法结束检查:" << m_database->lastError();
        return false;
    }
    m_examination.reset();
    qDebug() << "[StationController] 检查结束:" << id;
    emit examinationChanged();
    return true;
}

// Without a database, nothing is recorded and no signal is sent.
void StationController::recordCapture(const QString &path, records::CaptureKind kind,
                                      const QDateTime &time, qint64 lengthMs, qint64 examinationId)
{
    if (!m_database)
        return;
    // QStringList::value gives an empty name when the current index is outside the list.
    const QString camera = m_camera->getCameraNameList().value(m_camera->currentIndex());
    records::NewCapture capture;
    // The stored path is absolute, whatever form the caller passed.
    capture.path = QFileInfo(path).absoluteFilePath();
    capture.kind = kind;
    capture.time = time;
    capture.camera = camera;
    capture.videoLengthMs = lengthMs;
    capture.examinationId = examinationId;
    const qint64 id = m_database->addCapture(capture);
    // The file is kept either way; one the index cannot hold (outside the storage
    // folder) is only logged.
    if (id == 0) {
        qWarning().noquote() << "[StationController] 拍摄未记入数据库:" << path
                             << m_database->lastError();
        return;
    }
    emit captureRecorded(id);
}

void StationController::onRecordingStarted(const QString &)
{
    // Both the start time and the examination are taken when recording begins, so ending or
    // switching examinations mid-recording does not move the video.
    m_recordingExamination = m_examination ? m_examination->id : 0;
    m_recordingStart = QDateTime::currentDateTime();
}

void StationController::onRecordingEnded(const RecordingResult &result)
{
    // A recording that wrote no frames, or whose file is missing, is not entered.
    if (result.framesWritten == 0 || !QFileInfo::exists(result.path))
        return;
    // The length is rounded to milliseconds, for example 12.3456 s becomes 12346.
    recordCapture(result.path, records::CaptureKind::Video, m_recordingStart,
                  qRound64(result.seconds * 1000.0), m_recordingExamination);
}
