/*
 * Receives plain-text commands from allowed TCP peers and turns each into a signal for the rest of
 * the station. start() reloads the allowed peers, client cap and idle timeout from the station
 * settings, then listens on every address. onNewConnection screens each pending socket by peer
 * address and then by count before giving it a capped read buffer, an idle timer child and the
 * readyRead and disconnected slots. Each readyRead is taken as one whole message: it is cut at the
 * first NUL, decoded as UTF-8, published as messageReceived and then dispatched by parseMessage.
 * The clients list is the shared state: sockets join it on accept and leave it in
 * onClientDisconnected or stop().
 */
#include "TcpServer.h"

#include "StationSettings.h"

#include <QDate>
#include <QDebug>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// Caps what one read takes from a socket, so a flood of data is handled in
// slices and never held in memory as a whole.
constexpr qint64 kReadBufferSize = 64 * 1024;

// The prefixes are matched against the lower-cased command, so they must stay lower case; the text
// after them is cut from the original message and keeps its case.
const QString kVideoPathPrefix = QStringLiteral("video-filepath:");
const QString kPhotoPathPrefix = QStringLiteral("photo-filepath:");
const QString kExamStartPrefix = QStringLiteral("exam-start:");

// True when any character is in the Unicode control category (tab, line breaks, NUL and the like);
// used on the whole untrimmed field text of exam-start.
bool hasControlCharacter(const QString &text)
{
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

// Qt stops accepting after a failed accept (out of descriptors, mostly); trying
// again at once would only fail again, so the server waits this long first.
constexpr int kAcceptPauseMs = 1000;

// Dynamic property holding the address text taken at accept, so every later slot logs and emits
// the same text for that socket.
const char *const kPeerProperty = "orvikPeer";

// At most the first characters of a client's text (quoted and escaped as qDebug
// does), with the full length when cut: a flood must not be copied into the log.
struct Shown
{
    // Only a reference is held: a Shown is built and streamed in the same expression, as every use
    // here does.
    const QString &text;
};

// Example: a 5000-character message logs its first 200 characters and then the total 5000; one of
// 200 characters or fewer is logged whole.
QDebug operator<<(QDebug debug, const Shown &shown)
{
    debug << shown.text.left(TcpServer::kShownMessageLength);
    if (shown.text.size() > TcpServer::kShownMessageLength)
        debug << "… 共" << shown.text.size() << "字符";
    return debug;
}

// The folder named after `prefix`, or an empty text when there is none or it holds a
// control character: a line break would take the next command into the path.
QString folderIn(const QString &message, const QString &prefix)
{
    // Example: " video-filepath:  D:/cap " trims, loses the 15 prefix characters and trims again
    // to "D:/cap". The prefix is cut by length, not searched for, so the caller must already have
    // matched it. Outer whitespace is trimmed away, so only inner control characters reach the
    // check.
    const QString folder = message.trimmed().mid(prefix.size()).trimmed();
    for (const QChar c : folder) {
        if (c.category() == QChar::Other_Control) {
            qWarning() << "[TcpServer] 拒绝含控制字符的路径:" << Shown{folder};
            return QString();
        }
    }
    return folder;
}

QString peerOf(const QTcpSocket *socket)
{
    return socket->property(kPeerProperty).toString();
}

} // namespace

// The port is read from the settings here so the settings window can show it before any start; the
// resume timer is single-shot, so each accept error gives one pause.
TcpServer::TcpServer(QObject *parent)
    : QObject(parent), server(new QTcpServer(this)), port(StationSettings().tcpPort()),
      m_resumeTimer(new QTimer(this))
{
    m_resumeTimer->setSingleShot(true);
    m_resumeTimer->setInterval(kAcceptPauseMs);
    connect(server, &QTcpServer::newConnection, this, &TcpServer::onNewConnection);
    connect(server, &QTcpServer::acceptError, this, &TcpServer::onAcceptError);
    // Does nothing when the server stopped listening during the pause.
    connect(m_resumeTimer, &QTimer::timeout, this, [this] {
        if (!server->isListening())
            return;
        qDebug() << "[TcpServer] 恢复接受连接";
        server->resumeAccepting();
    });
}

TcpServer::~TcpServer()
{
    stop();
}

bool TcpServer::start(quint16 port)
{
    // Closes every client and any old listener first, so the settings and allowed peers read below
    // apply to every client served from now on.
    stop();
    this->port = port;
    loadAllowedPeers();
    const StationSettings settings;
    m_maxClients = settings.tcpMaxClients();
    m_idleTimeoutMs = settings.tcpIdleTimeoutMs();

    // Listening on Any takes IPv4 and IPv6 peers; IPv4 peers can appear as IPv4-mapped IPv6
    // addresses, which addressText and isAllowed both fold back to IPv4.
    if (!server->listen(QHostAddress::Any, port)) {
        m_lastError =
            QStringLiteral("TCP 服务器启动失败 (端口 %1): %2").arg(port).arg(server->errorString());
        qWarning() << "[TcpServer]" << m_lastError;
        emit errorOccurred(m_lastError);
        return false;
    }
    // Cleared only on success, so lastError always describes the latest start that failed.
    m_lastError.clear();
    qDebug() << "[TcpServer] 服务器已启动，端口:" << port << "客户端上限:" << m_maxClients
             << "空闲超时(毫秒):" << m_idleTimeoutMs;
    emit serverStarted(port);
    return true;
}

bool TcpServer::startIfConfigured()
{
    const StationSettings settings;
    if (!settings.tcpAutostart())
        return false;
    qDebug() << "[TcpServer] 随程序自动启动";
    return start(settings.tcpPort());
}

QString TcpServer::lastError() const
{
    return m_lastError;
}

QString TcpServer::addressText(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}

void TcpServer::stop()
{
    // disconnectFromHost can emit disconnected at once, and onClientDisconnected then removes the
    // socket from clients; iterating a copy keeps this loop valid.
    const QList<QTcpSocket *> snapshot = clients;
    for (QTcpSocket *socket : snapshot) {
        socket->disconnectFromHost();
        socket->deleteLater();
    }
    clients.clear();

    // A pending resume is dropped. serverStopped is emitted only when a listener was really
    // closed, so a second stop(), or the one inside start(), emits nothing.
    m_resumeTimer->stop();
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
    // The four bare commands must match exactly after trimming and lower-casing, so "photo now" is
    // unknown; prefixed commands take their argument from the original message.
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
    } else if (cmd == QLatin1String("exam-end")) {
        qDebug() << "[TcpServer] 指令: 结束检查";
        emit examinationEndRequested();
    } else if (cmd.startsWith(kExamStartPrefix)) {
        // The text after the prefix keeps its case and inner spacing; parseExaminationStart trims
        // each field itself.
        parseExaminationStart(message.trimmed().mid(kExamStartPrefix.size()));
    } else if (cmd.startsWith(kVideoPathPrefix)) {
        const QString folder = folderIn(message, kVideoPathPrefix);
        if (!folder.isEmpty()) {
            qDebug() << "[TcpServer] 指令: 设置视频路径 ->" << Shown{folder};
            emit videoPathChanged(folder);
        }
    } else if (cmd.startsWith(kPhotoPathPrefix)) {
        const QString folder = folderIn(message, kPhotoPathPrefix);
        if (!folder.isEmpty()) {
            qDebug() << "[TcpServer] 指令: 设置图片路径 ->" << Shown{folder};
            emit photoPathChanged(folder);
        }
    } else {
        // Logs the lower-cased form, capped by Shown.
        qDebug() << "[TcpServer] 未知指令:" << Shown{cmd};
    }
}

// "<patient id>|<Family^Given>|<M/F/O>|<yyyyMMdd>": sex and birth date may be
// empty (unknown); the name keeps its components as sent.
void TcpServer::parseExaminationStart(const QString &fields)
{
    // split keeps empty parts, so "P1|Doe^John||" gives four fields with sex and date empty and is
    // accepted; a '|' inside a name makes five fields and is refused.
    const QStringList parts = fields.split(QLatin1Char('|'));
    QString reason;
    QString patientId, name, sex;
    QDate birthDate;
    // Checks run in order and only the first failure is reported. Example:
    // "P1|Doe^John|m|20300101" passes the sex check as "M" but fails on a birth date after today.
    if (parts.size() != 4) {
        reason = QStringLiteral("expected 4 fields");
    } else {
        patientId = parts.at(0).trimmed();
        name = parts.at(1).trimmed();
        sex = parts.at(2).trimmed().toUpper();
        const QString date = parts.at(3).trimmed();
        // An empty date gives an invalid QDate; only a non-empty one must be valid, so an invalid
        // date in the signal means unknown.
        birthDate = QDate::fromString(date, QStringLiteral("yyyyMMdd"));
        if (patientId.isEmpty() || name.isEmpty())
            reason = QStringLiteral("patient id and name are required");
        else if (patientId.size() > 64 || name.size() > 320)
            reason = QStringLiteral("field too long");
        else if (hasControlCharacter(fields))
            reason = QStringLiteral("control character");
        else if (!sex.isEmpty() && sex != QLatin1String("M") && sex != QLatin1String("F") &&
                 sex != QLatin1String("O"))
            reason = QStringLiteral("sex must be M, F or O");
        else if (!date.isEmpty() && (!birthDate.isValid() || birthDate > QDate::currentDate()))
            reason = QStringLiteral("birth date must be a past yyyyMMdd");
    }
    // A refusal is reported through errorOccurred for the log and the window; nothing is sent back
    // to the client.
    if (!reason.isEmpty()) {
        qWarning().noquote() << "[TcpServer] 无效的检查指令:" << reason;
        emit errorOccurred(QStringLiteral("exam-start: ") + reason);
        return;
    }
    qDebug().noquote() << "[TcpServer] 指令: 开始检查 ->" << patientId;
    emit examinationStartRequested(patientId, name, sex, birthDate);
}

void TcpServer::onNewConnection()
{
    // Takes every pending connection in one call, so none is left waiting for another
    // newConnection.
    while (server->hasPendingConnections()) {
        QTcpSocket *socket = server->nextPendingConnection();
        if (!socket)
            break;
        const QString clientIp = addressText(socket->peerAddress());

        // The address check comes before the count check, so an unknown peer is reported as
        // refused, never as one too many, and takes no slot.
        if (!isAllowed(socket->peerAddress())) {
            // Dropped before any byte is read: an unknown peer gets no say at all.
            qWarning() << "[TcpServer] 拒绝连接:" << clientIp;
            socket->abort();
            socket->deleteLater();
            emit connectionRefused(clientIp);
            continue;
        }

        // Example: with a cap of 32 and 32 served, the 33rd allowed peer is closed; a slot frees
        // only when onClientDisconnected removes a socket.
        if (clients.size() >= m_maxClients) {
            // Closed at once: silent connections must not pile up until descriptors run out.
            qWarning() << "[TcpServer] 客户端数量已达上限，关闭连接:" << clientIp
                       << "上限:" << m_maxClients;
            socket->abort();
            socket->deleteLater();
            emit clientDropped(clientIp, DropReason::TooManyClients);
            continue;
        }

        // The idle timer is the socket's child, so it dies with it; onIdleTimeout reaches the
        // socket as the timer's parent, and onReadyRead finds it by the name "idleTimer". Only
        // received data restarts it, so a client that never sends is closed after m_idleTimeoutMs.
        socket->setReadBufferSize(kReadBufferSize);
        socket->setProperty(kPeerProperty, clientIp);
        auto *idle = new QTimer(socket);
        idle->setObjectName(QStringLiteral("idleTimer"));
        idle->setSingleShot(true);
        idle->setInterval(m_idleTimeoutMs);
        connect(idle, &QTimer::timeout, this, &TcpServer::onIdleTimeout);
        idle->start();

        clients.append(socket);
        qDebug() << "[TcpServer] 客户端已连接:" << clientIp;
        emit clientConnected(clientIp);
        connect(socket, &QTcpSocket::disconnected, this, &TcpServer::onClientDisconnected);
        connect(socket, &QTcpSocket::readyRead, this, &TcpServer::onReadyRead);
    }
}

void TcpServer::onAcceptError()
{
    // QTcpServer has paused itself; resuming is up to us, but not at once.
    const QString text = QStringLiteral("无法接受连接，暂停 %1 毫秒: %2")
                             .arg(kAcceptPauseMs)
                             .arg(server->errorString());
    qWarning() << "[TcpServer]" << text;
    emit errorOccurred(text);
    // An error during a pause restarts the timer, so accepting resumes one pause after the latest
    // error.
    server->pauseAccepting();
    m_resumeTimer->start();
}

void TcpServer::onIdleTimeout()
{
    // The sender is the idle timer and its parent the socket; the clients check skips a socket
    // that stop() has already let go of.
    auto *socket = qobject_cast<QTcpSocket *>(sender() ? sender()->parent() : nullptr);
    if (!socket || !clients.contains(socket))
        return;
    const QString clientIp = peerOf(socket);
    qWarning() << "[TcpServer] 客户端空闲超时，关闭连接:" << clientIp
               << "超时(毫秒):" << m_idleTimeoutMs;
    emit clientDropped(clientIp, DropReason::Idle);
    // Emits disconnected(), which takes the client off the list.
    socket->abort();
}

void TcpServer::onClientDisconnected()
{
    auto *socket = qobject_cast<QTcpSocket *>(sender());
    if (!socket)
        return;
    const QString clientIp = peerOf(socket);
    qDebug() << "[TcpServer] 客户端已断开:" << clientIp;
    emit clientDisconnected(clientIp);
    clients.removeAll(socket);
    // deleteLater, because the socket is still emitting the signal that called this slot.
    socket->deleteLater();
}

void TcpServer::onReadyRead()
{
    auto *socket = qobject_cast<QTcpSocket *>(sender());
    if (!socket)
        return;
    if (auto *idle = socket->findChild<QTimer *>(QStringLiteral("idleTimer")))
        idle->start();
    // One read is one message: readAll takes what has arrived, at most the 64 KiB buffer, so a
    // command split over two reads becomes two messages, and "video-start\nphoto" in one read is
    // one unknown command.
    QByteArray data = socket->readAll();
    // Everything from the first NUL on is dropped, so "photo\0" is understood as "photo".
    const int zero = data.indexOf('\0');
    if (zero >= 0)
        data.truncate(zero);
    const QString message = QString::fromUtf8(data).trimmed();
    data.clear();

    qDebug() << "[TcpServer] 收到消息:" << Shown{message};
    emit messageReceived(message);
    parseMessage(message);
}

void TcpServer::loadAllowedPeers()
{
    const StationSettings settings;
    m_allowedPeers.clear();
    // An entry that does not parse as an address is skipped with a warning; an empty list leaves
    // every peer refused.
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
        // ConvertV4MappedToIPv4 lets an IPv4 entry match the same peer seen as ::ffff:a.b.c.d.
        if (allowed.isEqual(peer, QHostAddress::ConvertV4MappedToIPv4))
            return true;
    }
    return false;
}
