/*
 * Builds the station's main window and wires it together: the camera manager, picture model, TCP
 * server, station controller, database and DICOM service are created here, and their signals are
 * turned into captions, notices, audit rows and examination updates. Camera frames flow from the
 * camera manager through onFrameReceived into the live display unless the station is frozen.
 * Photo, record, freeze, full-screen and zoom commands are actions owned by the station
 * controller; the window's buttons only trigger them and show what they report back. The
 * constructor's order matters, because later init steps use the database, DICOM service and live
 * display built before them. The logo, button pictures and button column width are recomputed on
 * every resize, and the captions on every language change.
 */
#include "MainWindow.h"

#include "AuditForwarder.h"
#include "ButtonImage.h"
#include "CameraManager.h"
#include "CaptureLabel.h"
#include "CaptureStrip.h"
#include "DicomService.h"
#include "ExaminationText.h"
#include "ExaminationsWindow.h"
#include "FileUtils.h"
#include "ImageUtils.h"
#include "LiveDisplay.h"
#include "MessageLabel.h"
#include "MppsSender.h"
#include "NewExaminationDialog.h"
#include "Outbox.h"
#include "OutboxSender.h"
#include "PatientBar.h"
#include "PictureModel.h"
#include "ReportDicomLink.h"
#include "ReportEditDialog.h"
#include "ReportExporter.h"
#include "ScreenPlacement.h"
#include "SettingsDialog.h"
#include "StationController.h"
#include "StationDatabase.h"
#include "StationDialogs.h"
#include "StationSettings.h"
#include "StoragePaths.h"
#include "TcpServer.h"
#include "ToolWindow.h"
#include "Translation.h"
#include "WorklistMenu.h"
#include "ui_MainWindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <QSlider>
#include <QTimer>

#include <algorithm>

namespace {

const char *const kLogo = ":/imgs/logo5.png";
// Duration handed to MessageLabel::showMessage for routine confirmations; kFailureNoticeMs below
// is the longer one used for failures.
constexpr int kNoticeMs = 2000;
// A failure stays on screen longer than a confirmation.
constexpr int kFailureNoticeMs = 5000;

} // namespace

MainWindow::MainWindow(QWidget *parent) : QWidget(parent), ui(new Ui_MainWindow)
{
    ui->setupUi(this);

    cameraManager = new CameraManager(this);
    pictureModel = new PictureModel(this);
    tcpServer = new TcpServer(this);
    // The controller is built over the camera manager and picture model, so both must exist first.
    station = new StationController(cameraManager, pictureModel, this);
    station->attachServer(tcpServer);
    // Runs before initAudit and initExamination, which connect to the database's signals and hand
    // it to widgets. The database object exists even when opening fails, so those connections
    // still have a sender.
    openDatabase();
    // Started with the window, so objects an earlier run left in the outbox go out.
    dicomService = new DicomService(this);
    // Needs both the database and dicomService->sender(), so it must follow both.
    initAudit();
    messageLabel = new MessageLabel(this);
    captureLabel = new CaptureLabel(this);
    // The live display draws into DisplayLabel and drives the zoom slider and its value label, so
    // the zoom wiring in initCommands finds a slider it already controls.
    liveDisplay = new LiveDisplay(cameraManager, pictureModel, ui->DisplayLabel,
                                  ui->horizontalSlider, ui->label_Slidervalue, this);

    // initUI calls showButtonTexts, which asks the station whether it is frozen, so the station
    // must already exist.
    initUI();
    initConnections();
    initCommands();
    initExamination();
    initDateTime();
    // Started last, after the controller has been attached to the server.
    tcpServer->startIfConfigured();

    // Registering cv::Mat by name lets Qt's queued connections carry frame arguments between
    // threads.
    qRegisterMetaType<cv::Mat>("cv::Mat");

    // Opened after construction so the window can appear before the camera starts.
    QTimer::singleShot(100, this, &MainWindow::startFirstCamera);
}

// The camera is closed while the window's widgets still exist; the manager itself is a child of
// this window and is deleted afterwards by QObject's destructor.
MainWindow::~MainWindow()
{
    if (cameraManager)
        cameraManager->closeCamera();
    delete ui;
}

void MainWindow::initUI()
{
    const QRect screen = ScreenPlacement::screen();
    // Two thirds of the screen each way: on a 1920x1080 screen the window starts at 1280x720,
    // never below 800x600.
    resize(screen.width() * 2 / 3, screen.height() * 2 / 3);
    setMinimumSize(800, 600);

    QFont font;
    font.setPointSize(12);
    // These widgets get a 12-point font; the others keep the form's font.
    const QList<QWidget *> textWidgets = {
        ui->set,         ui->album,  ui->video_play,      ui->pushButton_3, ui->pushButton_2,
        ui->videostop,   ui->camera, ui->label_date_time, ui->fps_label,    ui->resolution_ratio,
        ui->cbCameraList};
    for (QWidget *widget : textWidgets)
        widget->setFont(font);

    // The logo is a square an eighth of the screen's height, e.g. 135 px on a 1080-px screen;
    // resizeEvent later sizes it from the window's height instead.
    const int logoSide = screen.height() / 8;
    ui->logo_label->setFixedSize(logoSide, logoSide);
    ButtonImage::fitLabel(ui->logo_label, QString::fromLatin1(kLogo));

    // Button pictures are sized from the height just set; resizeEvent redoes them whenever the
    // window changes size.
    setButtonPictures();
    showButtonTexts();

    ui->cbCameraList->clear();

    // These four buttons start hidden, though setButtonPictures still gives them pictures and
    // captions.
    ui->pushButton_shutdown->hide();
    ui->pushButton_FullScreen->hide();
    ui->camera->hide();
    ui->pushButton_refresh->hide();
}

// One table of the buttons' pictures; their side follows the window's height.
void MainWindow::setButtonPictures()
{
    // The picture side is a seventeenth of the window's height, e.g. 720 / 17 = 42 px.
    const int side = height() / 17;
    const struct
    {
        QPushButton *button;
        const char *icon;
    } pictures[] = {
        {ui->set, ":/imgs/set1.png"},
        {ui->album, ":/imgs/eyephoto.png"},
        {ui->video_play, ":/imgs/eyevideo.png"},
        {ui->pushButton_3, ":/imgs/makevideo.png"},
        {ui->pushButton_2, ":/imgs/makephoto.png"},
        {ui->videostop, ":/imgs/stop1.png"},
        {ui->camera, ":/imgs/camera1.png"},
        {ui->pushButton_refresh, ":/imgs/refresh.png"},
        {ui->pushButton_shutdown, ":/shutdown.png"},
        {ui->pushButton_FullScreen, ":/imgs/FullScreen.png"},
    };
    for (const auto &entry : pictures)
        ButtonImage::set(entry.button, QString::fromLatin1(entry.icon), side);
    // Only these two buttons are forced to a square of that side.
    ui->pushButton_refresh->setFixedSize(side, side);
    ui->pushButton_FullScreen->setFixedSize(side, side);
}

// The captions that follow the station's state and the language.
void MainWindow::showButtonTexts()
{
    // Called at start and after each language change, so the freeze and record captions reflect
    // the current state rather than the form's defaults.
    ui->videostop->setText(station->isFrozen() ? tr("解冻") : tr("冻结"));
    ui->pushButton_2->setText(tr("拍照"));
    ui->pushButton_3->setText(isRecording ? tr("结束") : tr("录像"));
    ui->pushButton_refresh->setText(tr("刷新"));
    ui->camera->setText(tr("切换"));
    ui->set->setText(tr("设置"));
    ui->album->setText(tr("查看图片"));
    ui->video_play->setText(tr("查看视频"));
    ui->pushButton_shutdown->setText(tr("关机"));
    ui->pushButton_FullScreen->setText(tr("全屏"));
}

void MainWindow::initConnections()
{
    connect(cameraManager, &CameraManager::frameCaptured, this, &MainWindow::onFrameReceived);
    connect(cameraManager, &CameraManager::cameraDisconnected, this,
            &MainWindow::onCameraDisconnected);
    connect(cameraManager, &CameraManager::fpsUpdated, this, &MainWindow::onFpsUpdated);
    // Each new list from the manager replaces the combo box's items; see refillCameraList.
    connect(cameraManager, &CameraManager::cameraListUpdated, this,
            [this](const QStringList &names) { refillCameraList(names); });
    connect(cameraManager, &CameraManager::camerasChanged, this, &MainWindow::showHotPlugNotice);
    connect(cameraManager, &CameraManager::recordingStarted, this, [this](const QString &path) {
        qDebug() << "[MainWindow] 录像开始:" << path;
        setRecordingState(true);
        messageLabel->showMessage(tr("录像开始"), kNoticeMs);
    });
    connect(cameraManager, &CameraManager::recordingEnded, this, &MainWindow::onRecordingEnded);
    // A camera opening again clears the flag set when a recording ended with its camera, so
    // showCameraNotice reports camera troubles once more.
    connect(cameraManager, &CameraManager::cameraOpened, this,
            [this] { recordingLostWithCamera = false; });
    connect(cameraManager, &CameraManager::cameraNotice, this, &MainWindow::showCameraNotice);

    connect(ui->album, &QPushButton::clicked, this, &MainWindow::onAlbumClicked);
    connect(ui->video_play, &QPushButton::clicked, this, &MainWindow::onVideoPlayClicked);
    connect(ui->set, &QPushButton::clicked, this, &MainWindow::onSettingsClicked);
    connect(ui->camera, &QPushButton::clicked, this, &MainWindow::onCameraSwitchClicked);
    connect(ui->pushButton_refresh, &QPushButton::clicked, this, &MainWindow::onRefreshClicked);
    connect(ui->pushButton_shutdown, &QPushButton::clicked, this, &MainWindow::onShutdownClicked);
    // activated is emitted for an operator's choice, even of the same item, and not for changes
    // made in code.
    connect(ui->cbCameraList, QOverload<int>::of(&QComboBox::activated), this,
            &MainWindow::onCameraListChanged);
}

// Start-up completes the index from the files: captures a crash left without a
// row come back as unassigned, rows whose file is gone are marked missing.
void MainWindow::openDatabase()
{
    // The database lives under the storage root; if it cannot be opened, the controller never gets
    // it and the scan is skipped.
    database = new records::StationDatabase(StoragePaths::root(), this);
    if (!database->open()) {
        qWarning().noquote() << "[MainWindow] 无法打开数据库:" << database->lastError();
        return;
    }
    // Reconciles rows with the files on disk; the counts are only logged.
    const records::ScanResult scanned = database->scan();
    qDebug() << "[MainWindow] 数据库已打开, 新增" << scanned.added << "缺失" << scanned.missing;
    station->setDatabase(database);
}

// Besides what the database records of its own changes: settings saved with their old
// and new values, objects the archive kept or refused, and every row on to syslog.
void MainWindow::initAudit()
{
    auditForwarder = new records::AuditForwarder(this);
    // Reads the syslog settings afresh each time, so a later call picks up edited host, port and
    // transport.
    const auto applySyslog = [this] {
        const SyslogSettings s = StationSettings().syslog();
        auditForwarder->setTarget(
            {s.host, quint16(s.port),
             s.tcp ? records::SyslogTarget::Tcp : records::SyslogTarget::Udp});
    };
    applySyslog();
    StationConfig *config = StationSettings().config();
    // Only changes in the "audit" group re-aim the forwarder; other groups leave the syslog target
    // as it is.
    connect(config, &StationConfig::changed, auditForwarder, [applySyslog](const QString &group) {
        if (group == QLatin1String("audit"))
            applySyslog();
    });
    // Every row the database appends to its audit trail is passed on to syslog.
    connect(database, &records::StationDatabase::auditAppended, auditForwarder,
            &records::AuditForwarder::forward);

    // Each changed setting becomes one audit row with its path and the values joined by an arrow,
    // e.g. "1 -> 2".
    connect(config, &StationConfig::valueChanged, database,
            [this](const QString &path, const QString &oldValue, const QString &newValue) {
                database->audit(QStringLiteral("setting changed"), path,
                                oldValue + QStringLiteral(" -> ") + newValue);
            });

    // The sender's thread tells these; the queued connection brings them to this thread.
    const auto exportObject = [this](const QString &sop, const QString &study) {
        // An object is named by its examination's id when the study maps to one, otherwise by the
        // study UID; the SOP UID is in both forms.
        const std::optional<records::Examination> exam = database->examinationOfStudy(study);
        return exam ? QStringLiteral("examination %1, SOP %2").arg(exam->id).arg(sop)
                    : QStringLiteral("study %1, SOP %2").arg(study, sop);
    };
    OutboxSender *sender = dicomService->sender();
    // The audit detail names the archive by AE title and address as dicomService reports it when
    // the signal arrives.
    connect(sender, &OutboxSender::objectSent, database,
            [this, exportObject](const QString &sop, const QString &study, const QString &) {
                const DicomPeer archive = dicomService->archive();
                database->audit(QStringLiteral("export sent"), exportObject(sop, study),
                                archive.aeTitle + QLatin1Char(' ') + archive.address());
            });
    connect(sender, &OutboxSender::objectFailed, database,
            [this, exportObject](const QString &sop, const QString &study, const QString &file,
                                 const QString &error) {
                const DicomPeer archive = dicomService->archive();
                // Picks what the failure concerns: with neither SOP nor file it is the archive
                // connection itself, named by AE title and address; with a file but no SOP it is
                // that file's name; otherwise the examination or study and SOP.
                const QString object =
                    sop.isEmpty() && file.isEmpty()
                        ? QStringLiteral("archive ") + archive.aeTitle + QLatin1Char(' ') +
                              archive.address()
                        : (sop.isEmpty() ? QFileInfo(file).fileName() : exportObject(sop, study));
                database->audit(QStringLiteral("export failed"), object, error);
            });
}

void MainWindow::initCommands()
{
    using Command = StationController::Command;
    // The capture keys come from the station's settings.
    station->setKeys(StationSettings().captureKeys());
    // The window's keys reach the actions only once the window carries them.
    station->attachWindow(this);
    // Evaluated when a photo is taken, so the controller saves whatever the live display holds as
    // its photo frame at that moment.
    station->setPhotoSource([this] { return liveDisplay->photoFrame(); });

    const struct
    {
        QAbstractButton *button;
        Command command;
    } buttons[] = {
        {ui->pushButton_2, Command::Photo},
        {ui->pushButton_3, Command::Record},
        {ui->videostop, Command::Freeze},
        {ui->pushButton_FullScreen, Command::FullScreen},
    };
    for (const auto &entry : buttons) {
        // The action belongs to the controller; the button is only a second way to fire it, next
        // to its key.
        QAction *action = station->action(entry.command);
        // A checkable action would make its button a toggle that shows the state
        // twice; the captions already say it.
        connect(entry.button, &QAbstractButton::clicked, action,
                [action] { action->isCheckable() ? action->toggle() : action->trigger(); });
    }

    // Results of the controller's actions come back here only as notices; recording start failures
    // use the longer failure duration.
    connect(station, &StationController::photoSaved, this,
            [this] { messageLabel->showMessage(tr("图片已保存"), kNoticeMs); });
    connect(station, &StationController::photoFailed, this,
            [this] { messageLabel->showMessage(tr("图片保存失败"), kNoticeMs); });
    connect(station, &StationController::recordingStartFailed, this,
            [this] { messageLabel->showMessage(tr("无法开始录像"), kFailureNoticeMs); });
    // The controller reports state changes, and these slots update captions and the display from
    // them.
    connect(station, &StationController::frozenChanged, this, &MainWindow::showFrozen);
    connect(station, &StationController::fullScreenChanged, this, &MainWindow::applyFullScreen);

    // The zoom keys move the zoom slider as a hand would; its lowest position is the fit.
    QSlider *zoom = ui->horizontalSlider;
    // A page step moves by the slider's own pageStep, so one key press matches a click beside the
    // handle.
    connect(station->action(Command::ZoomIn), &QAction::triggered, zoom,
            [zoom]() { zoom->triggerAction(QAbstractSlider::SliderPageStepAdd); });
    connect(station->action(Command::ZoomOut), &QAction::triggered, zoom,
            [zoom]() { zoom->triggerAction(QAbstractSlider::SliderPageStepSub); });
    connect(station->action(Command::ZoomFit), &QAction::triggered, zoom,
            [zoom]() { zoom->triggerAction(QAbstractSlider::SliderToMinimum); });
}

// Who is examined sits above the live picture, the examination's captures below it.
void MainWindow::initExamination()
{
    patientBar = new PatientBar(database, this);
    patientBar->setObjectName(QStringLiteral("patientBar"));
    captureStrip = new CaptureStrip(database, this);
    captureStrip->setObjectName(QStringLiteral("captureStrip"));
    // The patient bar goes to the top of the picture column and the capture strip to its bottom;
    // stretch factor 1 gives the spare height to the live picture.
    ui->verticalLayout_6->insertWidget(0, patientBar);
    ui->verticalLayout_6->addWidget(captureStrip);
    ui->verticalLayout_6->setStretchFactor(ui->DisplayLabel, 1);
    // Fills the strip at start with any examination already open.
    captureStrip->showOpenExamination();

    const auto showExamination = [this] {
        patientBar->refresh();
        captureStrip->showOpenExamination();
    };
    // Any change of examination refreshes both the bar and the strip.
    connect(station, &StationController::examinationChanged, this, showExamination);
    // The performed procedure step follows the open examination, also one left open by
    // the last run.
    const auto followExamination = [this] {
        const std::optional<records::Examination> exam = station->currentExamination();
        // With no open examination, the service is told the step ended now.
        if (!exam) {
            dicomService->examinationClosed(QDateTime::currentDateTime());
            return;
        }
        MppsStep step;
        // The name the worklist sent is preferred; the patient record's name is used only when
        // that is empty.
        const QString sentName = exam->worklist.value(QStringLiteral("patientName")).toString();
        step.patientName = sentName.isEmpty() ? exam->patient.name : sentName;
        step.patientId = exam->patient.patientId;
        step.birthDate = exam->patient.birthDate;
        step.sex = exam->patient.sex;
        step.studyUid = exam->studyInstanceUid;
        step.accessionNumber = exam->accessionNumber;
        step.procedure = exam->worklist.value(QStringLiteral("procedure")).toString();
        step.start = exam->start;
        dicomService->examinationOpened(exam->id, step);
    };
    // The DICOM service is the context object, so the connection ends with it.
    connect(station, &StationController::examinationChanged, dicomService, followExamination);
    // Called once directly, so an examination left open by the last run gets its step without
    // waiting for a change.
    followExamination();
    // A new capture refreshes the same two widgets as a change of examination.
    connect(station, &StationController::captureRecorded, this, showExamination);
    // Deleting a capture from the strip refreshes the patient bar so it reflects the deletion.
    connect(captureStrip, &CaptureStrip::captureDeleted, patientBar, &PatientBar::refresh);

    connect(patientBar, &PatientBar::newExaminationRequested, this, &MainWindow::newExamination);
    connect(patientBar, &PatientBar::endExaminationRequested, station,
            [this] { station->endExamination(); });
    connect(patientBar, &PatientBar::reportRequested, this, &MainWindow::openReport);
    connect(patientBar, &PatientBar::examinationsRequested, this, [this] {
        // The examinations window is created on first request and reused, so its connections are
        // made once.
        if (!examinationsWindow) {
            examinationsWindow = new ExaminationsWindow(database, this);
            connect(examinationsWindow, &ExaminationsWindow::sendToArchiveRequested, this,
                    &MainWindow::resendExamination);
            // Each export the window finishes becomes an audit row; an anonymised export records
            // the pseudonym as well as the folder.
            connect(examinationsWindow, &ExaminationsWindow::exportFinished, this, [this](bool ok) {
                const records::ExportResult result = examinationsWindow->lastExport();
                database->audit(
                    ok ? QStringLiteral("export written") : QStringLiteral("export failed"),
                    QStringLiteral("examination %1").arg(examinationsWindow->selectedExamination()),
                    result.anonymised ? QStringLiteral("anonymised as %1: %2")
                                            .arg(result.pseudonym, result.folder)
                                      : result.folder);
            });
            connect(examinationsWindow, &ExaminationsWindow::capturesAssigned, this, [this] {
                captureStrip->refresh();
                patientBar->refresh();
            });
        }
        examinationsWindow->show();
        examinationsWindow->raise();
        examinationsWindow->activateWindow();
    });
}

// With a worklist, the patients scheduled today are a menu under the button: one
// click starts the examination. Typed patients, and worklist entries that lack
// something, go through the dialog.
void MainWindow::newExamination()
{
    // Without a worklist host there is nothing to pick from, so the dialog opens at once.
    if (dicomService->settings().worklistHost.isEmpty()) {
        showNewExaminationDialog();
        return;
    }
    // The menu is built once and its connections made with it.
    if (!worklistMenu) {
        worklistMenu = new WorklistMenu(dicomService, this);
        connect(worklistMenu, &WorklistMenu::typedPatientRequested, this,
                [this] { showNewExaminationDialog(); });
        // A picked entry is filled into a cleared dialog; if the dialog reports no problem it is
        // accepted without showing it, otherwise it is shown with the filled fields kept for the
        // operator to complete.
        connect(worklistMenu, &WorklistMenu::patientPicked, this, [this](const WorklistItem &item) {
            prepareNewExaminationDialog();
            newExaminationDialog->clear();
            newExaminationDialog->applyWorklistItem(item);
            if (newExaminationDialog->problem().isEmpty())
                newExaminationDialog->accept();
            else
                showNewExaminationDialog(false);
        });
    }
    // The menu opens under the patient bar's child named newExaminationButton.
    worklistMenu->openUnder(
        patientBar->findChild<QWidget *>(QStringLiteral("newExaminationButton")));
}

void MainWindow::prepareNewExaminationDialog()
{
    if (!newExaminationDialog) {
        // Created once; each examination it produces is started by the controller, and a returned
        // 0 is treated as a failure to start.
        newExaminationDialog = new NewExaminationDialog(dicomService, this);
        connect(newExaminationDialog, &NewExaminationDialog::examinationReady, this,
                [this](const records::Examination &examination) {
                    if (station->startExamination(examination) == 0)
                        messageLabel->showMessage(tr("无法开始检查"), kFailureNoticeMs);
                });
    }
}

void MainWindow::showNewExaminationDialog(bool empty)
{
    prepareNewExaminationDialog();
    // Passing false keeps what was already filled in, as after a worklist entry that lacked
    // something.
    if (empty)
        newExaminationDialog->clear();
    newExaminationDialog->show();
    newExaminationDialog->raise();
    newExaminationDialog->activateWindow();
}

// The editor shows the open examination's report, or that of the examination
// just ended while it is not reported yet; a new examination always starts an
// empty form with its own patient and its marked photos.
void MainWindow::openReport()
{
    if (!reportEditor) {
        // The editor and its link to the DICOM service are made once, both over the controller's
        // photo folder.
        reportEditor = new ReportEditDialog(station->photoFolder(), this);
        reportLink = dicomService->attach(reportEditor, station->photoFolder());
        connect(
            reportEditor, &ReportEditDialog::reportSaved, this,
            [this](const ReportData &, const QString &path) {
                // reportExamination is the id the form was started for, or 0 when it was started
                // for no examination.
                if (reportExamination > 0) {
                    // The stored path is absolute; the bar is refreshed only when the database
                    // accepted the report.
                    if (database->addReport(reportExamination, QFileInfo(path).absoluteFilePath()))
                        patientBar->refresh();
                    // The report went out first (the link saw the save before this):
                    // its study takes the recordings, transcoded in the background.
                    if (reportLink) {
                        QStringList recordings;
                        QList<records::Capture> captures = database->captures(reportExamination);
                        // Reversed like the photos below, so recordings go out in the order taken.
                        std::reverse(captures.begin(), captures.end());
                        for (const records::Capture &capture : captures) {
                            // Only videos whose files are still present are sent; photos and
                            // missing files are left out.
                            if (capture.kind == records::CaptureKind::Video && !capture.missing)
                                recordings << database->absolutePath(capture.path);
                        }
                        reportLink->sendVideos(recordings);
                    }
                } else {
                    // A report of no examination is kept nowhere but in the trail.
                    database->audit(QStringLiteral("report saved"),
                                    QFileInfo(path).absoluteFilePath());
                }
            });
    }

    std::optional<records::Examination> exam = station->currentExamination();
    if (!exam) {
        // Without an open examination, only the first examination found for today is considered,
        // and only if it has no report yet.
        const QList<records::Examination> today =
            database->findExaminations({QString(), QString(), QDate::currentDate(), QDate()});
        if (!today.isEmpty() && !today.first().reported)
            exam = today.first();
    }
    const qint64 id = exam ? exam->id : 0;
    // The form restarts only when the examination changes; reopening the editor for the same one
    // keeps the operator's unsaved edits, and two openings with no examination keep the same empty
    // form.
    if (id != reportExamination) {
        ReportStart start;
        if (exam) {
            const records::Patient &patient = exam->patient;
            // With its components, as the archive gets it.
            start.name = patient.name;
            start.gender = ExaminationText::sex(patient.sex);
            start.age = ExaminationText::age(patient, exam->start.date());
            start.caseNo = patient.patientId;
            start.examDate = exam->start.date();
            // Photos the operator marked in the strip take precedence over the examination's own
            // photos.
            start.pictures = captureStrip->markedPaths();
            // Nothing marked: the examination's first photos, in the order taken.
            if (start.pictures.isEmpty()) {
                QList<records::Capture> captures = database->captures(exam->id);
                std::reverse(captures.begin(), captures.end());
                for (const records::Capture &capture : captures) {
                    if (capture.kind == records::CaptureKind::Photo && !capture.missing)
                        start.pictures << database->absolutePath(capture.path);
                }
            }
            // The link learns which study the report belongs to before the form starts.
            if (reportLink)
                reportLink->useExamination(ExamSession::forExamination(
                    exam->start, patient.name, exam->studyInstanceUid, exam->accessionNumber,
                    patient.birthDate, exam->worklist));
        }
        // With no examination, start stays default-constructed, so the form starts empty.
        reportEditor->startReport(start);
        // Recorded only after starting the form, so reportSaved files the report under this
        // examination.
        reportExamination = id;
    }
    reportEditor->show();
    reportEditor->raise();
    reportEditor->activateWindow();
}

// The examination's report and photos go to the archive once more, in its own study.
void MainWindow::resendExamination(qint64 examinationId)
{
    const std::optional<records::Examination> exam = database->examination(examinationId);
    if (!exam)
        return;
    QString pdfPath;
    // If several report files end in .pdf, the last one in the list wins.
    for (const QString &path : exam->reportPaths) {
        if (path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
            pdfPath = database->absolutePath(path);
    }
    QFile pdfFile(pdfPath);
    // A missing PDF entry and an unreadable file both stop the resend with the same warning.
    if (pdfPath.isEmpty() || !pdfFile.open(QIODevice::ReadOnly)) {
        StationDialogs::warning(examinationsWindow, tr("PACS"), tr("该检查没有可发送的 PDF 报告"));
        return;
    }
    // Checked after the PDF, so an examination without a report is reported as such even with no
    // archive set.
    if (dicomService->settings().archiveHost.isEmpty()) {
        StationDialogs::warning(examinationsWindow, tr("PACS"), tr("未设置存档"));
        return;
    }
    QStringList photos;
    // Every photo still on disk goes with the report, in the order the database lists them.
    for (const records::Capture &capture : database->captures(examinationId)) {
        if (capture.kind == records::CaptureKind::Photo && !capture.missing)
            photos << database->absolutePath(capture.path);
    }
    ReportData data;
    data.patientName = exam->patient.name;
    data.caseNo = exam->patient.patientId;
    data.gender = exam->patient.sex;
    data.age = ExaminationText::age(exam->patient, exam->start.date());
    ExamSession session =
        ExamSession::forExamination(exam->start, exam->patient.name, exam->studyInstanceUid,
                                    exam->accessionNumber, exam->patient.birthDate, exam->worklist);
    // The export writes its objects into the sender's folder; sendNow then asks the sender to
    // start on them without waiting.
    Outbox outbox(dicomService->sender()->folder());
    const ReportExporter::Result result = ReportExporter::exportReport(
        data, pdfFile.readAll(), photos, session, dicomService->settings(), outbox);
    dicomService->sender()->sendNow();
    qDebug() << "[MainWindow] 检查重新发送:" << examinationId << result.files.size();
    // The audit row says queued or failed together with the number of objects written, even when
    // only part of them made it.
    database->audit(result.error.isError() ? QStringLiteral("export failed")
                                           : QStringLiteral("export queued"),
                    QStringLiteral("examination %1").arg(examinationId),
                    QStringLiteral("archive, %1 objects").arg(result.files.size()));
    if (result.error.isError())
        StationDialogs::warning(examinationsWindow, tr("PACS"),
                                tr("检查未能完整放入发送队列: %1").arg(result.error.text()));
    else
        messageLabel->showMessage(tr("检查已放入发送队列"), kNoticeMs);
}

void MainWindow::initDateTime()
{
    dateTimeTimer = new QTimer(this);
    // The label shows the form's placeholder until the first tick.
    connect(dateTimeTimer, &QTimer::timeout, this, [this]() {
        ui->label_date_time->setText(
            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    });
    dateTimeTimer->start(1000);
}

void MainWindow::startFirstCamera()
{
    // The capture mode is applied before scanning, so the first camera opens with it.
    cameraManager->setModeSetting(StationSettings().cameraMode());
    cameraManager->scanCameras();
    // The hot-plug monitor runs even when no camera is found, so a camera plugged in later is
    // reported through camerasChanged.
    cameraManager->startHotPlugMonitor(2000);
    if (cameraManager->getCameraNameList().isEmpty()) {
        ui->DisplayLabel->setText(tr("未检测到摄像头，请插入摄像头"));
        qWarning() << "[MainWindow] 启动时未检测到摄像头";
        return;
    }
    // The first camera in the scanned list is opened.
    cameraManager->openCamera(0);
}

void MainWindow::onFrameReceived(const cv::Mat &frame)
{
    // A frame still on its way when the view froze must not replace the one on
    // screen: a photo taken while frozen saves what the operator sees.
    if (frame.empty() || station->isFrozen())
        return;
    // The size reading follows every frame shown, so a camera switch updates it with its first
    // frame.
    ui->resolution_ratio->setText(tr("分辨率: %1x%2").arg(frame.cols).arg(frame.rows));
    liveDisplay->submit(frame);
}

void MainWindow::onFpsUpdated(double fps)
{
    // Truncated, e.g. 29.97 shows as 29; kept so retranslate can rewrite the reading without
    // waiting for the next update.
    shownFps = static_cast<int>(fps);
    ui->fps_label->setText(tr("FPS: %1").arg(shownFps));
}

void MainWindow::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);

    const int h = height();
    // On resize the logo follows the window's height rather than the screen's, e.g. 720 / 8 = 90
    // px.
    ui->logo_label->setFixedSize(h / 8, h / 8);
    ButtonImage::fitLabel(ui->logo_label, QString::fromLatin1(kLogo));

    setButtonPictures();
    // Button widths depend on the new width, and the notices' position on the new layout, so both
    // follow the pictures.
    fixButtonColumnWidth();

    placeNotices();
}

// The column keeps its quarter of the window whatever the live picture asks for,
// so switching cameras or zooming does not move the buttons; it widens only for
// its longest caption.
void MainWindow::fixButtonColumnWidth()
{
    const QList<QPushButton *> column = {ui->set,       ui->album,        ui->video_play,
                                         ui->videostop, ui->pushButton_2, ui->pushButton_3,
                                         ui->camera};
    const QMargins margins = layout()->contentsMargins();
    // A quarter of the width inside the margins less one spacing: a 1280-px window with 9-px
    // margins and 6-px spacing gives (1280 - 18 - 6) / 4 = 314 px.
    int columnWidth = (width() - margins.left() - margins.right() - layout()->spacing()) / 4;
    for (QPushButton *button : column) {
        // The previous fixed width is lifted before the size hints are read.
        button->setMinimumWidth(0);
        button->setMaximumWidth(QWIDGETSIZE_MAX);
        columnWidth = qMax(columnWidth, button->sizeHint().width());
    }
    // The date-time label under the buttons also counts, so the clock is never clipped.
    columnWidth = qMax(columnWidth, ui->label_date_time->sizeHint().width());
    // Every button in the column gets the same width.
    for (QPushButton *button : column)
        button->setFixedWidth(columnWidth);
}

// The button column on screen: the picture panel leaves it free.
QRect MainWindow::buttonColumn() const
{
    // A union of screen rectangles in global coordinates, so a dialog elsewhere can compare
    // against it; the camera button is not included, the date-time label is.
    QRect column;
    const QList<QWidget *> widgets = {
        ui->label_date_time, ui->video_play,   ui->album, ui->videostop,
        ui->pushButton_2,    ui->pushButton_3, ui->set};
    for (QWidget *widget : widgets)
        column |= QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    return column;
}

void MainWindow::placeNotices()
{
    // Over the top of the live view, below the resolution and rate row, so
    // neither the recording clock nor a notice hides those readings; the
    // clock and a notice shown during a recording do not cover each other.
    const QRect view = ui->frame->geometry();
    // Centred horizontally over the picture frame.
    const int x = view.x() + (view.width() - captureLabel->width()) / 2;
    // From size hints: at the first resize the frame's own layout has not run yet.
    const int y =
        view.y() + ui->verticalLayout_6->contentsMargins().top() +
        (patientBar ? patientBar->sizeHint().height() + ui->verticalLayout_6->spacing() : 0) +
        ui->horizontalLayout_4->sizeHint().height() + 8;
    captureLabel->move(x, y);
    // Centred like the clock; the notice widens to its text.
    messageLabel->move(view.x() + (view.width() - messageLabel->width()) / 2,
                       y + captureLabel->height() + 8);
}

void MainWindow::onRecordingEnded(const RecordingResult &result)
{
    // The button and the clock return to idle before any notice, whatever the reason the recording
    // ended.
    setRecordingState(false);
    // Ended before its first frame: the recorder keeps no file, so nothing
    // may be called saved.
    if (result.framesWritten == 0 && result.reason != RecordingResult::Reason::WriteFailed) {
        messageLabel->showMessage(tr("录像没有画面，未保存"), kFailureNoticeMs);
        qWarning() << "[MainWindow] 录像没有画面，未保存:" << result.path;
        return;
    }
    switch (result.reason) {
    case RecordingResult::Reason::Stopped:
        messageLabel->showMessage(tr("录像已保存"), kNoticeMs);
        qDebug() << "[MainWindow] 录像已保存:" << result.path;
        break;
    case RecordingResult::Reason::CameraLost:
        // Suppresses the camera's own notices until a camera opens again, since this notice
        // already says it is gone.
        recordingLostWithCamera = true;
        messageLabel->showMessage(tr("摄像头已断开，录像已保存"), kFailureNoticeMs);
        qWarning() << "[MainWindow] 摄像头断开，录像已结束:" << result.path;
        break;
    case RecordingResult::Reason::WriteFailed:
        messageLabel->showMessage(tr("录像写入失败，已保存部分"), kFailureNoticeMs);
        qWarning().noquote() << "[MainWindow] 录像写入失败:" << result.path << result.error;
        break;
    }
}

void MainWindow::setRecordingState(bool recording)
{
    isRecording = recording;
    ui->pushButton_3->setText(recording ? tr("结束") : tr("录像"));
    // The clock restarts from zero for each recording and is hidden when one ends.
    captureLabel->reset();
    if (recording) {
        captureLabel->show();
        captureLabel->start(1000);
    } else {
        captureLabel->stop();
        captureLabel->hide();
    }
}

void MainWindow::showFrozen(bool frozen)
{
    // The display is told first so it keeps the frozen picture while the caption and notice
    // change.
    liveDisplay->setFrozen(frozen);
    if (frozen) {
        ui->videostop->setText(tr("解冻"));
        // Shown without a timeout: it stays until the view is live again.
        messageLabel->setText(tr("冻结中......"));
        messageLabel->show();
    } else {
        ui->videostop->setText(tr("冻结"));
        messageLabel->hide();
    }
}

void MainWindow::showUser(const QString &name, Role role)
{
    // Kept so retranslate can rebuild the label with the role name in the new language.
    userName = name;
    userRole = role;
    if (!userLabel) {
        // Created on the first call and added under the clock; later calls only change its text.
        userLabel = new QLabel(this);
        userLabel->setObjectName(QStringLiteral("userLabel"));
        userLabel->setStyleSheet(QStringLiteral("color: white; font-size: 18px;"));
        userLabel->setFont(ui->fps_label->font());
        userLabel->setAlignment(Qt::AlignCenter);
        // Under the clock, wrapped: a long name never widens the button column.
        userLabel->setWordWrap(true);
        // The ignored horizontal policy lets the layout give the label no more width than the
        // column has.
        userLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        ui->verticalLayout_3->addWidget(userLabel);
    }
    userLabel->setText(QStringLiteral("%1 (%2)").arg(name, Permissions::roleName(role)));
}

void MainWindow::onAlbumClicked()
{
    openFolder(StoragePaths::imageDir());
}

void MainWindow::onVideoPlayClicked()
{
    openFolder(StoragePaths::videoDir());
}

void MainWindow::openFolder(const QString &folder)
{
    // On failure the notice shows the folder as a cleaned absolute path, so the operator sees
    // where it is.
    if (!FileUtils::openInExplorer(folder))
        messageLabel->showMessage(
            tr("无法打开文件管理器: %1").arg(QDir::cleanPath(QDir(folder).absolutePath())),
            kFailureNoticeMs);
}

void MainWindow::onSettingsClicked()
{
    // The dialog is built once and reused; its setup calls run only then.
    if (!settingsDialog) {
        settingsDialog = new SettingsDialog(pictureModel, tcpServer, this);
        settingsDialog->setController(station);
        // Called when the dialog needs it, so it gets the button column's position at that moment.
        settingsDialog->setKeepClear([this] { return buttonColumn(); });
        settingsDialog->setDicomService(dicomService);
        settingsDialog->setCameraControls(cameraManager->controls());
        settingsDialog->setDatabase(database);
        connect(settingsDialog, &SettingsDialog::languageChanged, this,
                [this](int index) { switchLanguage(index); });
        // The rows of the deleted files stay, marked missing, as after a restart.
        connect(settingsDialog, &SettingsDialog::storageFormatted, this, [this] {
            // With no open database the audit row and the scan are skipped, but the strip and bar
            // still refresh.
            if (database->isOpen()) {
                database->audit(QStringLiteral("storage formatted"),
                                QStringLiteral("photos and videos"));
                database->scan();
            }
            captureStrip->refresh();
            patientBar->refresh();
        });
    }
    settingsDialog->show();
}

void MainWindow::applyFullScreen(bool fullScreen)
{
    if (fullScreen)
        QWidget::showFullScreen();
    else
        showNormal();
}

void MainWindow::onShutdownClicked()
{
    // The camera is closed before the window and the event loop end.
    if (cameraManager)
        cameraManager->closeCamera();
    close();
    QCoreApplication::quit();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // The camera is closed on every accepted close, whatever asked for it.
    if (cameraManager)
        cameraManager->closeCamera();
    event->accept();
}

void MainWindow::refillCameraList(const QStringList &names)
{
    // Blocked so that a refill is never taken for the operator's choice. The
    // selection names the camera that is open, wherever the list put it, and
    // nothing when it is gone.
    ui->cbCameraList->blockSignals(true);
    ui->cbCameraList->clear();
    ui->cbCameraList->addItems(names);
    // The selection is the manager's current index, so it follows the open camera when the list
    // reorders.
    ui->cbCameraList->setCurrentIndex(cameraManager->currentIndex());
    ui->cbCameraList->blockSignals(false);
}

void MainWindow::showHotPlugNotice(const QStringList &added, const QStringList &removed)
{
    // When cameras were both added and removed, only the removal is reported.
    if (!removed.isEmpty())
        messageLabel->showMessage(tr("检测到摄像头已断开"), kNoticeMs);
    else if (!added.isEmpty())
        messageLabel->showMessage(tr("检测到新的摄像头，请从下拉列表选择"), kNoticeMs);
}

void MainWindow::onCameraListChanged(int index)
{
    // A negative index or one arriving during a refill is not an operator's choice.
    if (index < 0 || ui->cbCameraList->signalsBlocked())
        return;

    // An index past the manager's list is logged and no camera is opened.
    if (index < cameraManager->getCameraNameList().size()) {
        cameraManager->openCamera(index);
    } else {
        qWarning() << "[MainWindow] 无法映射摄像头索引:" << index;
    }
}

void MainWindow::onCameraSwitchClicked()
{
    messageLabel->showMessage(tr("摄像头正在切换中........"), kNoticeMs);
    // The notice is shown before the switch starts.
    cameraManager->switchToNextCamera();
}

void MainWindow::onRefreshClicked()
{
    messageLabel->showMessage(tr("正在刷新摄像头列表..."), kNoticeMs);
    cameraManager->scanCameras();
    // With a camera open, the refresh only updates the list and keeps the current camera.
    if (cameraManager->isCameraOpen()) {
        messageLabel->showMessage(tr("摄像头列表已刷新"), kNoticeMs);
        return;
    }

    if (cameraManager->getCameraNameList().isEmpty()) {
        ui->DisplayLabel->setText(tr("未检测到摄像头，请插入摄像头"));
        messageLabel->showMessage(tr("未检测到摄像头"), kNoticeMs);
    } else {
        // With cameras present but none open, the first one is opened.
        cameraManager->openCamera(0);
    }
}

void MainWindow::showCameraNotice(CameraNotice notice)
{
    // A recording of this camera ends by itself, and its notice says that
    // the camera is gone too.
    if (notice != CameraNotice::Back && (isRecording || recordingLostWithCamera))
        return;
    switch (notice) {
    case CameraNotice::InUse:
        messageLabel->showMessage(tr("摄像头被其他程序占用，正在重试"), kNoticeMs);
        break;
    case CameraNotice::StoppedSending:
        messageLabel->showMessage(tr("摄像头没有画面，正在重试"), kNoticeMs);
        break;
    case CameraNotice::Unplugged:
        messageLabel->showMessage(tr("摄像头已断开"), kNoticeMs);
        break;
    case CameraNotice::Back:
        messageLabel->showMessage(tr("摄像头已恢复"), kNoticeMs);
        break;
    }
}

void MainWindow::onCameraDisconnected()
{
    // The last frame stays on screen; its size and rate are no longer live readings.
    ui->fps_label->clear();
    ui->resolution_ratio->clear();
    // Rescanning refreshes the list; no other camera is opened here.
    cameraManager->scanCameras();

    const QStringList names = cameraManager->getCameraNameList();
    if (names.isEmpty())
        ui->DisplayLabel->setText(tr("未检测到摄像头，请插入摄像头"));
    else
        qDebug() << "[MainWindow] 摄像头已断开，可用摄像头:" << names;
}

void MainWindow::switchLanguage(int index)
{
    // Every window retranslates itself on the LanguageChange this sends.
    if (index == 0) {
        Translation::useChinese();
        qDebug() << "[MainWindow] 切换到中文";
    } else if (Translation::useEnglish()) {
        qDebug() << "[MainWindow] 切换到英文";
    } else {
        qWarning() << "[MainWindow] 无法加载英文翻译文件";
    }
}

void MainWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Only language changes are handled; other change events go to the base class alone.
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

void MainWindow::retranslate()
{
    // The form empties the readings; a frozen view gets no new frame to refill them.
    const bool sizeShown = !ui->resolution_ratio->text().isEmpty();
    const bool rateShown = !ui->fps_label->text().isEmpty();
    ui->retranslateUi(this);
    if (userLabel)
        showUser(userName, userRole);
    // Only the frame currently shown is used, so the size is right while frozen too.
    const cv::Mat &shown = liveDisplay->shownFrame().raw;
    if (sizeShown && !shown.empty())
        ui->resolution_ratio->setText(tr("分辨率: %1x%2").arg(shown.cols).arg(shown.rows));
    // Rewritten from the stored rate, since the next update from the camera may be a second away.
    if (rateShown)
        ui->fps_label->setText(tr("FPS: %1").arg(shownFps));
    // The form puts its placeholder back; the clock's next tick is up to a second away.
    ui->label_date_time->setText(
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));

    // Captions change length with the language, so the column width is worked out again after
    // them.
    showButtonTexts();
    fixButtonColumnWidth();
}
