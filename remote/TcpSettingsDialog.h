/*
 * Declares the dialog widget that runs a TcpServer: the start/stop, port and close controls and
 * slots named for the server's events, with private helpers that refresh the shown state and
 * client count and append time-stamped lines to a log. The widget holds a pointer to the server
 * and keeps its own client count.
 */
#pragma once

#include "TcpServer.h"

#include <QString>
#include <QWidget>

class QPushButton;
class Ui_TcpSettingsDialog;

// The operator's window onto the TCP command server: port, start/stop, state,
// client count and a time-stamped log of what the server reports.
class TcpSettingsDialog : public QWidget
{
    Q_OBJECT

public:
    explicit TcpSettingsDialog(TcpServer *tcpServer, QWidget *parent = nullptr);
    ~TcpSettingsDialog() override;

protected:
    void changeEvent(QEvent *event) override;

private slots:
    void onStartStopClicked();
    void onPortChanged(int value);
    void onCloseClicked();
    void onServerStarted(quint16 port);
    void onServerStopped();
    void onClientConnected(const QString &clientIp);
    void onClientDisconnected(const QString &clientIp);
    void onMessageReceived(const QString &message);
    void onError(const QString &error);
    void onConnectionRefused(const QString &clientIp);
    // TcpServer.h is included rather than forward-declared because this slot takes the nested type
    // TcpServer::DropReason by value.
    void onClientDropped(const QString &clientIp, TcpServer::DropReason reason);

private:
    void updateUI();
    void showState();
    void appendLog(const QString &event);
    void appendLog(const QString &event, const QString &detail);
    void appendLine(const QString &line);
    static QString currentTime();
    void showClientCount();

    Ui_TcpSettingsDialog *ui;
    TcpServer *tcpServer;
    int clientCount;
};
