// Helpers shared by the remote-control tests: real sockets on 127.0.0.1 only.
#pragma once

#include "TcpServer.h"

#include <QFile>
#include <QHostAddress>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

namespace remotetest {

// Keeps the newest log lines (shortened) instead of printing them, so floods stay
// quiet and tests can look for the server's own lines.
class LogCapture
{
public:
    // Installs itself as Qt's message handler and keeps the handler it replaced, which the
    // destructor puts back; copying is deleted so that restore happens only once.
    LogCapture() { m_previous = qInstallMessageHandler(&LogCapture::handle); }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // One function-local store shared by every LogCapture and by the static handler; lines stay in
    // it until a caller clears it.
    static QStringList &lines()
    {
        static QStringList store;
        return store;
    }
    static bool contains(const QString &line) { return lines().contains(line); }
    // filter matches the text anywhere in a line and is case-sensitive, so this counts lines
    // containing the text, not only lines starting with it.
    static int count(const QString &prefix) { return lines().filter(prefix).size(); }
    // Everything written to the log since the last clear, in characters.
    static qint64 &totalChars()
    {
        static qint64 total = 0;
        return total;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext &, const QString &msg)
    {
        QStringList &store = lines();
        // The full length is added before the line is cut to 300 characters, so totalChars
        // measures floods that the stored lines do not show.
        totalChars() += msg.size();
        store << msg.left(300);
        // When the 2001st line arrives, the oldest 1000 are dropped, leaving 1001, so the store
        // never holds more than 2001 lines.
        if (store.size() > 2000)
            store.erase(store.begin(), store.begin() + 1000);
    }
    QtMessageHandler m_previous = nullptr;
};

// Every signal of the server as one ordered list of short event texts.
class Recorder
{
public:
    // Connects every TcpServer signal to a lambda that appends an event text and raises the
    // matching counter, so events keep the order in which the signals are delivered.
    explicit Recorder(TcpServer &server)
    {
        // m_context is the receiver, so each connection ends when the recorder is destroyed.
        QObject::connect(&server, &TcpServer::videoStartRequested, &m_context,
                         [this] { add("video-start"); });
        QObject::connect(&server, &TcpServer::videoStopRequested, &m_context,
                         [this] { add("video-stop"); });
        QObject::connect(&server, &TcpServer::photoRequested, &m_context, [this] {
            ++photos;
            add("photo");
        });
        QObject::connect(&server, &TcpServer::videoPathChanged, &m_context,
                         [this](const QString &p) { add("videoPath=" + p); });
        QObject::connect(&server, &TcpServer::photoPathChanged, &m_context,
                         [this](const QString &p) { add("photoPath=" + p); });
        QObject::connect(&server, &TcpServer::serverStarted, &m_context,
                         [this](quint16 p) { add("started " + QString::number(p)); });
        QObject::connect(&server, &TcpServer::serverStopped, &m_context,
                         [this] { add("stopped"); });
        QObject::connect(&server, &TcpServer::clientConnected, &m_context,
                         [this](const QString &ip) {
                             ++connected;
                             add("connected " + ip);
                         });
        QObject::connect(&server, &TcpServer::clientDisconnected, &m_context,
                         [this](const QString &ip) {
                             ++disconnected;
                             add("disconnected " + ip);
                         });
        QObject::connect(&server, &TcpServer::messageReceived, &m_context,
                         [this](const QString &m) {
                             ++messages;
                             messageChars += m.size();
                             // The counter adds the whole message length while the event keeps
                             // only the first 80 characters.
                             add("message=" + m.left(80));
                         });
        QObject::connect(&server, &TcpServer::errorOccurred, &m_context,
                         [this](const QString &e) { add("error " + e); });
        QObject::connect(&server, &TcpServer::connectionRefused, &m_context,
                         [this](const QString &ip) {
                             ++refused;
                             add("refused " + ip);
                         });
        QObject::connect(&server, &TcpServer::clientDropped, &m_context,
                         [this](const QString &ip, TcpServer::DropReason reason) {
                             ++dropped;
                             // Any drop reason other than Idle is recorded as "too many".
                             add((reason == TcpServer::DropReason::Idle ? "idle " : "too many ") +
                                 ip);
                         });
    }

    // Empties the event list and zeroes all counters while keeping the connections.
    void clear()
    {
        events.clear();
        photos = connected = disconnected = messages = refused = dropped = 0;
        messageChars = 0;
    }

    QStringList events;
    int photos = 0;
    int connected = 0;
    int disconnected = 0;
    int messages = 0;
    int refused = 0;
    int dropped = 0;
    qint64 messageChars = 0;

private:
    // Disconnects the lambdas when the recorder goes before the server.
    QObject m_context;

    // Beyond 5000 events, further ones are not stored, while the counters keep counting.
    void add(const QString &event)
    {
        // Bounded, so floods do not make the recorder itself grow.
        if (events.size() < 5000)
            events << event;
    }
};

// Port 0 lets the system pick a free loopback port; the probe closes when it leaves scope, leaving
// that port for the test's server, and 0 is returned if listening failed.
inline quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Blocks for up to five seconds and returns nullptr if the connection is not made.
inline std::unique_ptr<QTcpSocket> connectClient(quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (!socket->waitForConnected(5000))
        return nullptr;
    return socket;
}

// Writes station.ini in the current working directory, replacing any old content; if the file
// cannot be opened, nothing is written and no error is reported.
inline void writeSettings(const QString &content)
{
    QFile file(QStringLiteral("station.ini"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content.toUtf8());
}

// The server listens on both protocols; an IPv4 peer must still read as plain IPv4.
inline bool isLoopbackText(const QString &ip)
{
    return ip == QLatin1String("127.0.0.1");
}

} // namespace remotetest
