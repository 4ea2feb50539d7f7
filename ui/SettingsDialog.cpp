#include "SettingsDialog.h"
#include "StoragePaths.h"
#include "ui_SettingsDialog.h"

#include "FileUtils.h"
#include "ReportEditDialog.h"
#include "TcpServer.h"
#include "TcpSettingsDialog.h"
#include "VideoProcessor.h"
#include "VideoSettingsWidget.h"

#include <QDebug>
#include <QDir>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

SettingsDialog::SettingsDialog(VideoProcessor *videoProcessor, TcpServer *tcpServer,
                               QWidget *parent)
    : QWidget(parent), ui(new Ui_SettingsDialog), videoProcessor(videoProcessor),
      tcpServer(tcpServer)
{
    ui->setupUi(this);

    // A window of its own despite the parent, blocking the main window while shown.
    setWindowFlags(Qt::Window);
    setAttribute(Qt::WA_TranslucentBackground, false);
    setWindowModality(Qt::WindowModal);
    setWindowTitle(tr("设置"));

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    screenWidth = screen.width();
    screenHeight = screen.height();
    resize(screenWidth / 5, screenHeight / 3);
    setMinimumSize(450, 350);
    move(screenWidth / 2 - screenWidth / 10, screenHeight / 4);

    const QSize buttonSize(screenHeight / 20, screenHeight / 20);
    for (QPushButton *button :
         {ui->Exit_pushButton, ui->formative_pushButton, ui->language_pushButton,
          ui->update_pushButton, ui->bright_pushButton, ui->about_pushButton, ui->tcp_pushButton,
          ui->report_pushButton, ui->viewReport_pushButton})
        button->setMinimumSize(buttonSize);
    ui->set_label->setMinimumSize(screenHeight / 14, screenHeight / 14);
    // Its border image would otherwise stretch across the three columns it spans.
    ui->set_label->setMaximumSize(screenHeight / 14, screenHeight / 14);

    setButtonImage(ui->Exit_pushButton, QStringLiteral(":/exit.png"));
    setButtonImage(ui->formative_pushButton, QStringLiteral(":/fomertiver.png"));
    setButtonImage(ui->language_pushButton, QStringLiteral(":/langage.png"));
    setButtonImage(ui->update_pushButton, QStringLiteral(":/uodate.png"));
    setButtonImage(ui->bright_pushButton, QStringLiteral(":/screen_set.png"));
    setButtonImage(ui->about_pushButton, QStringLiteral(":/imgs/about.png"));
    setButtonImage(ui->tcp_pushButton, QStringLiteral(":/imgs/camera1.png"));
    setButtonImage(ui->report_pushButton, QStringLiteral(":/report.png"));
    setButtonImage(ui->viewReport_pushButton, QStringLiteral(":/vi_report.png"));

    applyTexts();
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

SettingsDialog::~SettingsDialog()
{
    delete ui;
    delete videoSettingsWidget;
}

void SettingsDialog::setButtonImage(QPushButton *button, const QString &path)
{
    const QPixmap pixmap =
        QPixmap(path).scaled(50, 50, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    button->setIcon(QIcon(pixmap));
    button->setIconSize(QSize(50, 50));
    button->setFlat(true);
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
    ui->set_title->setText(tr("设置"));
}

// The screen-derived size is a floor: the main window's theme (large fonts) and longer
// English captions need more room, and a smaller window would clip the captions.
void SettingsDialog::fitToContents()
{
    ensurePolished();
    const QSize needed = minimumSizeHint();
    setMinimumSize(QSize(450, 350).expandedTo(needed));
    resize(size().expandedTo(needed));
}

void SettingsDialog::retranslate()
{
    ui->retranslateUi(this);
    setWindowTitle(tr("设置"));
    applyTexts();
    fitToContents();
    if (videoSettingsWidget)
        videoSettingsWidget->retranslate();
}

void SettingsDialog::onExitClicked()
{
    hide();
}

void SettingsDialog::onFormatClicked()
{
    const QMessageBox::StandardButton answer = QMessageBox::question(
        this, tr("注意！"), tr("是否删除图片及录制的视频？"), QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;

    // Results are ignored: a folder that is still in use is left as it is.
    QDir(StoragePaths::videoDir()).removeRecursively();
    QDir(StoragePaths::imageDir()).removeRecursively();
    qDebug() << "[Settings] 格式化完成";
}

void SettingsDialog::onLanguageClicked()
{
    const QString file = StoragePaths::languageFile();
    const int value = FileUtils::readLineFromFile(file, 1).toInt();
    // Widened so that a file holding the largest int still toggles instead of overflowing.
    const int newIndex = static_cast<int>((qint64(value) + 1) % 2);
    FileUtils::writeContentToLine(file, 1, QString::number(newIndex));
    qDebug() << "[Settings] 语言切换，索引:" << newIndex;
    emit languageChanged(newIndex);
}

void SettingsDialog::onUpdateClicked()
{
    QMessageBox::information(this, tr("注意！"), tr("当前已是最新版本"), QMessageBox::Ok);
}

void SettingsDialog::onAboutClicked()
{
    QMessageBox::information(
        this, tr("注意！"),
        tr("%1\n版本: %2").arg(QStringLiteral("Orvik Station"), QStringLiteral(ORVIK_VERSION)),
        QMessageBox::Ok);
}

void SettingsDialog::onVideoSettingsClicked()
{
    if (!videoSettingsWidget)
        videoSettingsWidget = new VideoSettingsWidget(videoProcessor, this);
    videoSettingsWidget->show();
}

void SettingsDialog::onTcpSettingsClicked()
{
    if (!tcpServer) {
        qWarning() << "[SettingsDialog] TcpServer 不可用";
        return;
    }
    if (!tcpSettingsDialog)
        tcpSettingsDialog = new TcpSettingsDialog(tcpServer, this);
    tcpSettingsDialog->show();
}

void SettingsDialog::onReportClicked()
{
    // The photo folder is taken once: a later TCP path command does not move an open editor.
    if (!reportEditDialog) {
        const QString folder = tcpServer ? tcpServer->photoPath : StoragePaths::imageDir();
        reportEditDialog = new ReportEditDialog(folder, this);
    }
    reportEditDialog->show();
}

void SettingsDialog::onViewReportClicked()
{
    const QString folder = QDir(StoragePaths::reportDir()).absolutePath();
    QDir().mkpath(folder);
    FileUtils::openInExplorer(folder);
}
