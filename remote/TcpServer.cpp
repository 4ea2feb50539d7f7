#include "TcpServer.h"
#include "StoragePaths.h"

#include "StationSettings.h"

#include <QDebug>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

// Caps what one read takes from a socket, so a flood of data is handled in
// slices and never held in memory as a whole.
constexpr qint64 kReadBufferSize = 64 * 1024;

const QString kVideoPathPrefix = QStringLiteral("video-filepath:");
const QString kPhotoPathPrefix = QStringLiteral("photo-filepath:");

} // namespace

TcpServer::TcpServer(QObject *parent)
    : QObject(parent), server(new QTcpServer(this)), port(8888),
      videoPath(StoragePaths::videoDir()), photoPath(StoragePaths::imageDir())
{
    connect(server, &QTcpServer::newConnection, this, &TcpServer::onNewConnection);
}

TcpServer::~TcpServer()
{
    stop();
}

bool TcpServer::start(quint16 port)
{
    stop();
    this->port = port;
    loadAllowedPeers();

    if (!server->listen(QHostAddress::Any, port)) {
        const QString text = QStringLiteral("TCP 服务器启动失败: %1").arg(server->errorString());
        qWarning() << "[TcpServer]" << text;
        emit errorOccurred(text);
        return false;
    }
    qDebug() << "[TcpServer] 服务器已启动，端口:" << port;
    emit serverStarted(port);
    return true;
}

void TcpServer::stop()
{
    const QList<QTcpSocket *> snapshot = clients;
    for (QTcpSocket *socket : snapshot) {
        socket->disconnectFromHost();
        socket->deleteLater();
    }
    clients.clear();

    if (server->isListening()) {
        server->close();
        qDebug() << "[TcpServer] 服务器已停止";
        emit serverStopped();
    }
}

bool TcpServer::isRunning() const
{
    return server->isListening();
}

void TcpServer::parseMessage(const QString &message)
{
    const QString cmd = message.trimmed().toLower();

    if (cmd == QLatin1String("video-start")) {
        qDebug() << "[TcpServer] 指令: 开始录像";
        emit videoStartRequested();
    } else if (cmd == QLatin1String("video-stop")) {
        qDebug() << "[TcpServer] 指令: 停止录像";
        emit videoStopRequested();
    } else if (cmd == QLatin1String("photo")) {
        qDebug() << "[TcpServer] 指令: 拍照";
        emit photoRequested();
    } else if (cmd.startsWith(kVideoPathPrefix)) {
        const QString folder = message.trimmed().mid(kVideoPathPrefix.size()).trimmed();
        if (!folder.isEmpty()) {
            videoPath = folder;
            qDebug() << "[TcpServer] 指令: 设置视频路径 ->" << videoPath;
            emit videoPathChanged(videoPath);
        }
    } else if (cmd.startsWith(kPhotoPathPrefix)) {
        const QString folder = message.trimmed().mid(kPhotoPathPrefix.size()).trimmed();
        if (!folder.isEmpty()) {
            photoPath = folder;
            qDebug() << "[TcpServer] 指令: 设置图片路径 ->" << photoPath;
            emit photoPathChanged(photoPath);
        }
    } else {
        qDebug() << "[TcpServer] 未知指令:" << cmd;
    }
}

void TcpServer::onNewConnection()
{
    while (server->hasPendingConnections()) {
        QTcpSocket *socket = server->nextPendingConnection();
        if (!socket)
            break;
        const QString clientIp = socket->peerAddress().toString();

        if (!isAllowed(socket->peerAddress())) {
            // Dropped before any byte is read: an unknown peer gets no say at all.
            qWarning() << "[TcpServer] 拒绝连接:" << clientIp;
            socket->abort();
            socket->deleteLater();
            emit connectionRefused(clientIp);
            continue;
        }

        socket->setReadBufferSize(kReadBufferSize);
        clients.append(socket);
        qDebug() << "[TcpServer] 客户端已连接:" << clientIp;
        emit clientConnected(clientIp);
        connect(socket, &QTcpSocket::disconnected, this, &TcpServer::onClientDisconnected);
        connect(socket, &QTcpSocket::readyRead, this, &TcpServer::onReadyRead);
    }
}

void TcpServer::onClientDisconnected()
{
    auto *socket = qobject_cast<QTcpSocket *>(sender());
    if (!socket)
        return;
    const QString clientIp = socket->peerAddress().toString();
    qDebug() << "[TcpServer] 客户端已断开:" << clientIp;
    emit clientDisconnected(clientIp);
    clients.removeAll(socket);
    socket->deleteLater();
}

void TcpServer::onReadyRead()
{
    auto *socket = qobject_cast<QTcpSocket *>(sender());
    if (!socket)
        return;
    QByteArray data = socket->readAll();
    const int zero = data.indexOf('\0');
    if (zero >= 0)
        data.truncate(zero);
    const QString message = QString::fromUtf8(data).trimmed();
    data.clear();

    qDebug() << "[TcpServer] 收到消息:" << message;
    emit messageReceived(message);
    parseMessage(message);
}

void TcpServer::loadAllowedPeers()
{
    const StationSettings settings;
    m_allowedPeers.clear();
    for (const QString &entry : settings.allowedPeers()) {
        const QHostAddress address(entry);
        if (address.isNull())
            qWarning() << "[TcpServer] 忽略无效的允许地址:" << entry;
        else
            m_allowedPeers << address;
    }
}

bool TcpServer::isAllowed(const QHostAddress &peer) const
{
    for (const QHostAddress &allowed : m_allowedPeers) {
        if (allowed.isEqual(peer, QHostAddress::ConvertV4MappedToIPv4))
            return true;
    }
    return false;
}
