#pragma once

#include <QDate>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;
class QTimer;

// Text-command server: one message per read, no framing, nothing ever sent back.
// Only peers listed in the station settings ("tcp/allowedPeers") are served, at most
// "tcp/maxClients" of them at once, each closed after "tcp/idleTimeout" of silence.
class TcpServer : public QObject
{
    Q_OBJECT

public:
    explicit TcpServer(QObject *parent = nullptr);
    ~TcpServer() override;

    enum class DropReason
    {
        TooManyClients,
        Idle
    };
    Q_ENUM(DropReason)

    // How much of a message the log and the window show.
    static constexpr int kShownMessageLength = 200;

    bool start(quint16 port);
    // Starts on the configured port when the settings ask for it; false otherwise.
    bool startIfConfigured();
    void stop();
    bool isRunning() const;
    // Clients served now, for a window opened after they connected.
    int clientCount() const { return clients.size(); }
    // Why the last start failed; empty once a start succeeds.
    QString lastError() const;

    // An IPv4-mapped address as plain IPv4, any other as Qt writes it.
    static QString addressText(const QHostAddress &address);

    void parseMessage(const QString &message);

private:
    QTcpServer *server;
    QList<QTcpSocket *> clients;

public:
    // Written by the settings window's port box as well as by start().
    quint16 port;

signals:
    void videoStartRequested();
    void videoStopRequested();
    void photoRequested();
    // "exam-start:<patient id>|<Family^Given>|<M/F/O>|<yyyyMMdd>"; sex and birth
    // date empty when not known.
    void examinationStartRequested(const QString &patientId, const QString &name,
                                   const QString &sex, const QDate &birthDate);
    void examinationEndRequested();
    // Later videos or photos go below this folder; the station keeps it.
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
    // An allowed client closed by the server: one too many, or silent too long.
    void clientDropped(const QString &clientIp, TcpServer::DropReason reason);

private slots:
    void onNewConnection();
    void onClientDisconnected();
    void onReadyRead();
    void onAcceptError();
    void onIdleTimeout();

private:
    void parseExaminationStart(const QString &fields);
    void loadAllowedPeers();
    bool isAllowed(const QHostAddress &peer) const;

    QList<QHostAddress> m_allowedPeers;
    int m_maxClients = 32;
    int m_idleTimeoutMs = 300000;
    QString m_lastError;
    QTimer *m_resumeTimer;
};
