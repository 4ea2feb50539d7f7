#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;

// Text-command server: one message per read, no framing, nothing ever sent back.
// Only peers listed in the station settings ("tcp/allowedPeers") are served.
class TcpServer : public QObject
{
    Q_OBJECT

public:
    explicit TcpServer(QObject *parent = nullptr);
    ~TcpServer() override;

    bool start(quint16 port);
    void stop();
    bool isRunning() const;

    void parseMessage(const QString &message);

private:
    QTcpServer *server;
    QList<QTcpSocket *> clients;

public:
    // Written by the settings window's port box as well as by start().
    quint16 port;
    QString videoPath;
    QString photoPath;

signals:
    void videoStartRequested();
    void videoStopRequested();
    void photoRequested();
    void videoPathChanged(const QString &path);
    void photoPathChanged(const QString &path);
    void serverStarted(quint16 port);
    void serverStopped();
    void clientConnected(const QString &clientIp);
    void clientDisconnected(const QString &clientIp);
    void messageReceived(const QString &message);
    void errorOccurred(const QString &error);
    // A peer outside the allowed list was dropped before anything was read.
    void connectionRefused(const QString &clientIp);

private slots:
    void onNewConnection();
    void onClientDisconnected();
    void onReadyRead();

private:
    void loadAllowedPeers();
    bool isAllowed(const QHostAddress &peer) const;

    QList<QHostAddress> m_allowedPeers;
};
