/*
 * Builds the settings window from its generated form, plus PACS and accounts buttons that are
 * added in code. Each button opens a sub-window or runs an action. Several actions first ask
 * `StationDialogs::permitted`, and the sub-windows are created on first use and kept afterwards.
 * Button sizes follow the screen height, and `fitToContents` then grows the window to fit its
 * captions, both at construction and after every language change. The controller, camera controls,
 * database, keep-clear value and DICOM service are read from members when an action or a
 * sub-window first needs them, so they have to be set before then to take effect.
 */
#include "SettingsDialog.h"
#include "AccountsWindow.h"
#include "CameraControlsWidget.h"
#include "StationController.h"
#include "StoragePaths.h"
#include "ui_SettingsDialog.h"

#include "DicomService.h"
#include "FileUtils.h"
#include "ReportEditDialog.h"
#include "TcpServer.h"
#include "TcpSettingsDialog.h"
#include "VideoSettingsWidget.h"

#include "ButtonImage.h"
#include "ScreenPlacement.h"
#include "StationDialogs.h"
#include "StorageFormat.h"
#include "ToolWindow.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEvent>

namespace {

// The side, in pixels, of each button picture.
constexpr int kPictureSide = 50;

} // namespace

SettingsDialog::SettingsDialog(PictureModel *pictureModel, TcpServer *tcpServer, QWidget *parent)
    : QWidget(parent), ui(new Ui_SettingsDialog), pictureModel(pictureModel), tcpServer(tcpServer)
{
    ui->setupUi(this);

    // A window of its own despite the parent.
    setWindowFlags(Qt::Window);
    setAttribute(Qt::WA_TranslucentBackground, false);
    // A tool window: the capture keys and the pedal keep working while it is open.
    ToolWindow::makeTool(this);
    setWindowTitle(tr("设置"));

    const int screenHeight = ScreenPlacement::screen().height();
    setMinimumSize(450, 350);
    ScreenPlacement::sizeAndCentre(this, QSizeF(0.2, 1.0 / 3));

    // Never below the picture with the theme's frame around it, or a small screen cuts it.
    const int side = qMax(screenHeight / 20, kPictureSide + 6);
    const QSize buttonSize(side, side);
    for (QPushButton *button :
         {ui->Exit_pushButton, ui->formative_pushButton, ui->language_pushButton,
          ui->update_pushButton, ui->bright_pushButton, ui->about_pushButton, ui->tcp_pushButton,
          ui->report_pushButton, ui->viewReport_pushButton})
        button->setMinimumSize(buttonSize);
    // The settings icon is one fourteenth of the screen height, which is 77 pixels on a 1080-pixel
    // screen.
    ui->set_label->setMinimumSize(screenHeight / 14, screenHeight / 14);
    // Its border image would otherwise stretch across the three columns it spans.
    ui->set_label->setMaximumSize(screenHeight / 14, screenHeight / 14);

    // Each button with its resource picture, all set at the same picture side.
    const struct
    {
        QPushButton *button;
        const char *path;
    } pictures[] = {
        {ui->Exit_pushButton, ":/exit.png"},
        {ui->formative_pushButton, ":/fomertiver.png"},
        {ui->language_pushButton, ":/langage.png"},
        {ui->update_pushButton, ":/uodate.png"},
        {ui->bright_pushButton, ":/screen_set.png"},
        {ui->about_pushButton, ":/imgs/about.png"},
        {ui->tcp_pushButton, ":/imgs/camera1.png"},
        {ui->report_pushButton, ":/report.png"},
        {ui->viewReport_pushButton, ":/vi_report.png"},
    };
    for (const auto &entry : pictures)
        ButtonImage::set(entry.button, QString::fromLatin1(entry.path), kPictureSide);

    // The PACS entry sits in the free cell beside the report entries.
    pacsButton = new QPushButton(ui->widget);
    pacsButton->setObjectName(QStringLiteral("pacs_pushButton"));
    pacsButton->setMinimumSize(buttonSize);
    ButtonImage::set(pacsButton, QStringLiteral(":/imgs/refresh.png"), kPictureSide);
    pacsLabel = new QLabel(ui->widget);
    pacsLabel->setStyleSheet(QStringLiteral("color: white;"));
    pacsLabel->setAlignment(Qt::AlignCenter);
    // Row 8 and column 6 for the button, with its caption two rows below in row 10.
    ui->gridLayout_2->addWidget(pacsButton, 8, 6);
    ui->gridLayout_2->addWidget(pacsLabel, 10, 6);
    connect(pacsButton, &QPushButton::clicked, this, &SettingsDialog::onPacsClicked);

    // The administrators' accounts page, on a row of its own below.
    accountsButton = new QPushButton(ui->widget);
    accountsButton->setObjectName(QStringLiteral("accounts_pushButton"));
    accountsButton->setMinimumSize(buttonSize);
    ButtonImage::set(accountsButton, QStringLiteral(":/imgs/accounts.png"), kPictureSide);
    accountsLabel = new QLabel(ui->widget);
    accountsLabel->setStyleSheet(QStringLiteral("color: white;"));
    accountsLabel->setAlignment(Qt::AlignCenter);
    ui->gridLayout_2->addWidget(accountsButton, 12, 1);
    ui->gridLayout_2->addWidget(accountsLabel, 13, 1);
    connect(accountsButton, &QPushButton::clicked, this, &SettingsDialog::onAccountsClicked);

    // The captions are set before the window is measured, so `fitToContents` sizes it for real
    // text.
    applyTexts();
    // The exit button is hidden, but its click handler is still connected below.
    ui->Exit_pushButton->hide();
    fitToContents();

    connect(ui->Exit_pushButton, &QPushButton::clicked, this, &SettingsDialog::onExitClicked);
    connect(ui->formative_pushButton, &QPushButton::clicked, this,
            &SettingsDialog::onFormatClicked);
    connect(ui->language_pushButton, &QPushButton::clicked, this,
            &SettingsDialog::onLanguageClicked);
    connect(ui->update_pushButton, &QPushButton::clicked, this, &SettingsDialog::onUpdateClicked);
    connect(ui->bright_pushButton, &QPushButton::clicked, this,
            &SettingsDialog::onVideoSettingsClicked);
    connect(ui->about_pushButton, &QPushButton::clicked, this, &SettingsDialog::onAboutClicked);
    connect(ui->tcp_pushButton, &QPushButton::clicked, this, &SettingsDialog::onTcpSettingsClicked);
    connect(ui->report_pushButton, &QPushButton::clicked, this, &SettingsDialog::onReportClicked);
    connect(ui->viewReport_pushButton, &QPushButton::clicked, this,
            &SettingsDialog::onViewReportClicked);
}

// Deleting a null pointer does nothing, so this is fine when the video window was never opened. Qt
// removes a deleted child from its parent, so the base destructor does not delete it a second
// time.
SettingsDialog::~SettingsDialog()
{
    delete ui;
    delete videoSettingsWidget;
}

void SettingsDialog::applyTexts()
{
    ui->formative_label->setText(tr("格式化"));
    ui->language_label->setText(tr("语言"));
    ui->update_label->setText(tr("软件更新"));
    ui->bright_label->setText(tr("画面设置"));
    ui->about_label->setText(tr("关于"));
    ui->tcp_label->setText(tr("TCP服务"));
    ui->report_label->setText(tr("报告"));
    ui->viewReport_label->setText(tr("查看报告"));
    pacsLabel->setText(tr("PACS"));
    accountsLabel->setText(tr("账户"));
    ui->set_title->setText(tr("设置"));
}

// The screen-derived size is a floor: the main window's theme (large fonts) and longer
// English captions need more room, and a smaller window would clip the captions.
void SettingsDialog::fitToContents()
{
    // This applies the style sheet's fonts before measuring, so the size hint reflects them.
    ensurePolished();
    // New captions reach the outer layout's cached sizes only through pending
    // layout requests; measured before them, the hint is the old language's.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    layout()->activate();
    // A little room beyond the hint: the grid's equal columns round each caption's width down.
    const QSize needed = minimumSizeHint() + QSize(minimumSizeHint().width() / 20, 0);
    // The floor of 450 by 350 holds even when the captions would fit in less.
    setMinimumSize(QSize(450, 350).expandedTo(needed));
    // The window only ever grows here, so a size the user chose larger is kept.
    resize(size().expandedTo(needed));
}

void SettingsDialog::retranslate()
{
    ui->retranslateUi(this);
    setWindowTitle(tr("设置"));
    applyTexts();
    fitToContents();
}

void SettingsDialog::changeEvent(QEvent *event)
{
    // The base handler runs first, and then the texts and the size are rebuilt.
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

void SettingsDialog::onExitClicked()
{
    hide();
}

void SettingsDialog::onFormatClicked()
{
    // The permission check comes before the confirmation, so someone without the right is never
    // asked.
    if (!StationDialogs::permitted(this, Action::FormatStorage))
        return;
    if (!StationDialogs::askYesNo(this, tr("注意！"), tr("是否删除图片及录制的视频？")))
        return;

    const StorageFormat::Result removed =
        StorageFormat::wipe({StoragePaths::imageDir(), StoragePaths::videoDir()});
    qDebug() << "[Settings] 格式化完成，删除文件:" << removed.removedFiles
             << "未能删除:" << removed.failedFiles;
    // This is emitted even when some files could not be removed, and the message then gives both
    // counts.
    emit storageFormatted();
    QString text = tr("已删除的文件: %1").arg(removed.removedFiles);
    if (removed.failedFiles > 0)
        text += QLatin1Char('\n') + tr("无法删除的文件: %1").arg(removed.failedFiles);
    StationDialogs::information(this, tr("格式化完成"), text);
}

void SettingsDialog::onLanguageClicked()
{
    const QString file = StoragePaths::languageFile();
    // The index lives on the first line of the language file. A line that is not a number reads as
    // 0.
    const int value = FileUtils::readLineFromFile(file, 1).toInt();
    // Widened so that a file holding the largest int still toggles instead of overflowing.
    const int newIndex = static_cast<int>((qint64(value) + 1) % 2);
    FileUtils::writeContentToLine(file, 1, QString::number(newIndex));
    qDebug() << "[Settings] 语言切换，索引:" << newIndex;
    emit languageChanged(newIndex);
}

void SettingsDialog::onUpdateClicked()
{
    StationDialogs::information(this, tr("注意！"), tr("当前已是最新版本"));
}

void SettingsDialog::onAboutClicked()
{
    QString text =
        tr("%1\n版本: %2").arg(QStringLiteral("Orvik Station"), QStringLiteral(ORVIK_VERSION));
    // The shortcut list is added only when a controller has been set.
    if (controller)
        text +=
            QStringLiteral("\n\n") + tr("快捷键:") + QLatin1Char('\n') + controller->keySummary();
    StationDialogs::information(this, tr("注意！"), text);
}

void SettingsDialog::onVideoSettingsClicked()
{
    // The video window is created once and reused. The keep-clear value and the camera controls
    // are read only at that first creation.
    if (!videoSettingsWidget) {
        videoSettingsWidget = new VideoSettingsWidget(pictureModel, this);
        videoSettingsWidget->setKeepClear(keepClear);
        if (cameraControls)
            videoSettingsWidget->addSection(
                new CameraControlsWidget(cameraControls, videoSettingsWidget));
    }
    videoSettingsWidget->show();
}

void SettingsDialog::onTcpSettingsClicked()
{
    // Without a server, the click only logs a warning, and no permission prompt appears.
    if (!tcpServer) {
        qWarning() << "[SettingsDialog] TcpServer 不可用";
        return;
    }
    if (!StationDialogs::permitted(this, Action::ChangeTcpSettings))
        return;
    // The TCP dialog is created only after the permission check passes, and then kept.
    if (!tcpSettingsDialog)
        tcpSettingsDialog = new TcpSettingsDialog(tcpServer, this);
    tcpSettingsDialog->show();
}

void SettingsDialog::onReportClicked()
{
    // The photo folder is taken once: a later TCP path command does not move an open editor.
    if (!reportEditDialog) {
        // Without a controller, the editor uses the default image folder.
        const QString folder = controller ? controller->photoFolder() : StoragePaths::imageDir();
        reportEditDialog = new ReportEditDialog(folder, this);
        if (dicomService)
            dicomService->attach(reportEditDialog, folder);
    }
    reportEditDialog->show();
}

void SettingsDialog::onViewReportClicked()
{
    // The folder is created first, so the file manager always has something to open.
    const QString folder = QDir(StoragePaths::reportDir()).absolutePath();
    QDir().mkpath(folder);
    if (!FileUtils::openInExplorer(folder))
        StationDialogs::warning(this, tr("注意！"),
                                tr("无法打开文件管理器，报告位于:\n%1").arg(folder));
}

void SettingsDialog::setDicomService(DicomService *service)
{
    // The service is only stored here. The PACS button does nothing while it is null, and the
    // report editor is attached to it only if it is set before that editor is first opened.
    dicomService = service;
}

void SettingsDialog::onPacsClicked()
{
    if (!StationDialogs::permitted(this, Action::ChangePacsSettings))
        return;
    if (dicomService)
        dicomService->showSettingsPage(this);
}

void SettingsDialog::onAccountsClicked()
{
    if (!StationDialogs::permitted(this, Action::ManageAccounts))
        return;
    // The accounts window gets `stationDatabase` and the keep-clear value once, at its first
    // creation.
    if (!accountsWindow) {
        accountsWindow = new AccountsWindow(stationDatabase, this);
        accountsWindow->setKeepClear(keepClear);
    }
    accountsWindow->show();
    accountsWindow->raise();
}
