/*
 * A window that starts and stops a TcpServer on a chosen port and keeps a running log of the
 * server's signals. The server pointer may be null, and the window never deletes it; with none,
 * the buttons and the port box change only the display. The client count is seeded from the server
 * at construction and then kept by counting clientConnected and clientDisconnected. Every log line
 * goes through appendLine as one plain-text block in a document capped at kMaxLogBlocks lines.
 */
#include "TcpSettingsDialog.h"
#include "ui_TcpSettingsDialog.h"

#include "TcpServer.h"

#include "ButtonImage.h"
#include "ScreenPlacement.h"
#include "StationConfig.h"

#include <QEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTime>

#include <algorithm>

namespace {

// The log would otherwise grow for the window's whole life; a chatty or hostile
// client must not be able to make it unbounded or slow to lay out.
constexpr int kMaxLogBlocks = 1000;

} // namespace

TcpSettingsDialog::TcpSettingsDialog(TcpServer *tcpServer, QWidget *parent)
    : QWidget(parent), ui(new Ui_TcpSettingsDialog), tcpServer(tcpServer),
      clientCount(tcpServer ? tcpServer->clientCount() : 0)
{
    ui->setupUi(this);

    setWindowFlags(Qt::Window);
    setAttribute(Qt::WA_TranslucentBackground, false);
    setWindowModality(Qt::WindowModal);
    setWindowTitle(tr("TCP 服务端设置"));

    setMinimumSize(450, 350);
    ScreenPlacement::sizeAndCentre(this, QSizeF(0.4, 0.5));

    const SettingKey &port = StationConfig::key(StationKey::TcpPort);
    ui->portSpinBox->setRange(int(port.minimum), int(port.maximum));
    // Set before valueChanged is connected below, so this first value is not written back to the
    // server.
    ui->portSpinBox->setValue(tcpServer ? int(tcpServer->port) : port.defaultParsed().toInt());

    ButtonImage::set(ui->closeBtn, QStringLiteral(":/exit.png"), 36);
    ButtonImage::set(ui->startStopBtn, QStringLiteral(":/imgs/camera1.png"), 36);

    showClientCount();
    ui->logTextEdit->setReadOnly(true);
    // Once 1000 blocks are reached, the document drops the oldest block for each new one.
    ui->logTextEdit->document()->setMaximumBlockCount(kMaxLogBlocks);

    connect(ui->closeBtn, &QPushButton::clicked, this, &TcpSettingsDialog::onCloseClicked);
    connect(ui->startStopBtn, &QPushButton::clicked, this, &TcpSettingsDialog::onStartStopClicked);
    connect(ui->portSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &TcpSettingsDialog::onPortChanged);
    if (tcpServer) {
        connect(tcpServer, &TcpServer::serverStarted, this, &TcpSettingsDialog::onServerStarted);
        connect(tcpServer, &TcpServer::serverStopped, this, &TcpSettingsDialog::onServerStopped);
        connect(tcpServer, &TcpServer::clientConnected, this,
                &TcpSettingsDialog::onClientConnected);
        connect(tcpServer, &TcpServer::clientDisconnected, this,
                &TcpSettingsDialog::onClientDisconnected);
        connect(tcpServer, &TcpServer::messageReceived, this,
                &TcpSettingsDialog::onMessageReceived);
        connect(tcpServer, &TcpServer::errorOccurred, this, &TcpSettingsDialog::onError);
        connect(tcpServer, &TcpServer::connectionRefused, this,
                &TcpSettingsDialog::onConnectionRefused);
        connect(tcpServer, &TcpServer::clientDropped, this, &TcpSettingsDialog::onClientDropped);
    }

    // Goes through onServerStarted or onServerStopped, so the log opens with one state line.
    updateUI();
    // A start that failed before the window was first opened (at start-up) still shows.
    if (tcpServer && !tcpServer->isRunning() && !tcpServer->lastError().isEmpty())
        onError(tcpServer->lastError());
}

TcpSettingsDialog::~TcpSettingsDialog()
{
    delete ui;
}

void TcpSettingsDialog::onStartStopClicked()
{
    if (!tcpServer)
        return;
    // A failed start reports itself through errorOccurred, connected above; updateUI then sets the
    // label and button whatever the outcome.
    if (!tcpServer->isRunning())
        tcpServer->start(static_cast<quint16>(ui->portSpinBox->value()));
    else
        tcpServer->stop();
    updateUI();
}

void TcpSettingsDialog::onPortChanged(int value)
{
    // Written straight into the server; showState disables the box while running, so this happens
    // only while stopped.
    if (tcpServer)
        tcpServer->port = static_cast<quint16>(value);
}

void TcpSettingsDialog::onCloseClicked()
{
    // Only hidden: the log and the client count survive until the window is shown again.
    hide();
}

void TcpSettingsDialog::onServerStarted(quint16 port)
{
    showState();
    appendLog(tr("服务器已启动，端口: %1").arg(port));
}

void TcpSettingsDialog::onServerStopped()
{
    showState();
    appendLog(tr("服务器已停止"));
}

void TcpSettingsDialog::showState()
{
    const bool running = tcpServer && tcpServer->isRunning();
    if (running) {
        ui->statusLabel->setText(tr("运行中 (端口: %1)").arg(tcpServer->port));
        ui->statusLabel->setStyleSheet(QStringLiteral("color: rgb(0, 255, 0);"));
        ui->startStopBtn->setText(tr("停止服务"));
    } else {
        ui->statusLabel->setText(tr("服务器未启动"));
        ui->statusLabel->setStyleSheet(QStringLiteral("color: rgb(255, 100, 100);"));
        ui->startStopBtn->setText(tr("启动服务"));
    }
    ui->portSpinBox->setEnabled(!running);
}

void TcpSettingsDialog::onClientConnected(const QString &clientIp)
{
    ++clientCount;
    showClientCount();
    appendLog(tr("客户端已连接"), clientIp);
}

void TcpSettingsDialog::onClientDisconnected(const QString &clientIp)
{
    // Never drops below zero, even when more disconnects arrive than connects were counted.
    clientCount = std::max(clientCount - 1, 0);
    showClientCount();
    appendLog(tr("客户端已断开"), clientIp);
}

void TcpSettingsDialog::onMessageReceived(const QString &message)
{
    // Example: a 500-character message is logged as its first 200 characters with an ellipsis, and
    // the heading gives the total of 500.
    if (message.size() > TcpServer::kShownMessageLength)
        appendLog(tr("收到消息 (共 %1 字符)").arg(message.size()),
                  message.left(TcpServer::kShownMessageLength) + QStringLiteral("…"));
    else
        appendLog(tr("收到消息"), message);
}

void TcpSettingsDialog::onError(const QString &error)
{
    appendLog(tr("错误"), error);
}

void TcpSettingsDialog::onConnectionRefused(const QString &clientIp)
{
    appendLog(tr("拒绝连接"), clientIp);
}

void TcpSettingsDialog::onClientDropped(const QString &clientIp, TcpServer::DropReason reason)
{
    if (reason == TcpServer::DropReason::TooManyClients)
        appendLog(tr("客户端过多，已关闭连接"), clientIp);
    else
        appendLog(tr("客户端空闲超时，已关闭连接"), clientIp);
}

void TcpSettingsDialog::updateUI()
{
    // Unlike showState, which only sets the label, button and port box, this also writes a log
    // line.
    if (tcpServer && tcpServer->isRunning())
        onServerStarted(tcpServer->port);
    else
        onServerStopped();
}

void TcpSettingsDialog::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    // The log keeps the language its lines were written in.
    ui->retranslateUi(this);
    // retranslateUi restores the texts from the form, so the title, status and count, which are
    // set in code, are applied again.
    setWindowTitle(tr("TCP 服务端设置"));
    showState();
    showClientCount();
}

void TcpSettingsDialog::appendLog(const QString &event)
{
    appendLine(QStringLiteral("[%1] %2").arg(currentTime(), event));
}

void TcpSettingsDialog::appendLog(const QString &event, const QString &detail)
{
    appendLine(QStringLiteral("[%1] %2: %3").arg(currentTime(), event, detail));
}

QString TcpSettingsDialog::currentTime()
{
    return QTime::currentTime().toString(QStringLiteral("hh:mm:ss"));
}

void TcpSettingsDialog::appendLine(const QString &line)
{
    // Inserted as plain text: a client's message must never be taken for markup.
    QScrollBar *bar = ui->logTextEdit->verticalScrollBar();
    // Read before inserting: a reader scrolled up stays in place, and only a view at the bottom
    // follows new lines.
    const bool followTail = bar->value() == bar->maximum();
    QTextDocument *document = ui->logTextEdit->document();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    // The first line fills the document's initial empty block and each later one opens a new
    // block, so each line is one block and the cap counts lines.
    if (!document->isEmpty())
        cursor.insertBlock();
    cursor.insertText(line);
    if (followTail)
        bar->setValue(bar->maximum());
}

void TcpSettingsDialog::showClientCount()
{
    ui->clientLabel->setText(tr("客户端: %1").arg(clientCount));
}
