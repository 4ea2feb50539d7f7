
/*
 * Tests TcpServer over real loopback sockets. Each test starts the server on a free port, connects
 * QTcpSocket clients, writes bytes, and then checks what a Recorder attached to the server counted
 * and listed, plus the lines caught by LogCapture. init builds a fresh work directory, log
 * capture, server and recorder before every test, and cleanup tears them down in reverse order, so
 * written settings and counters never carry into the next test. connected() and
 * freshClientTakesOnePhoto() are the shared steps: the first waits until the recorder has seen a
 * new client, and the second proves the server still serves a new client after whatever the test
 * did. Some tests go below Qt to POSIX calls and /proc, to force half-closes, descriptor
 * exhaustion and memory readings.
 */
#include "RemoteTestSupport.h"
#include "TcpServer.h"
#include "WorkDirSupport.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QtTest>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace remotetest;

namespace {

// Returns this process's resident memory in KiB, read from the VmRSS line of /proc/self/status.
// For a line "VmRSS:   123456 kB", mid(6) leaves "   123456 kB", trimming and taking the first
// space-separated field gives 123456. Returns -1 when the file cannot be opened or holds no such
// line.
qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Writes everything and lets both ends run until the kernel has taken it all.
bool writeAll(QTcpSocket &socket, const QByteArray &data)
{
    socket.write(data);
    QElapsedTimer timer;
    timer.start();
    // The server lives in this same thread, so processEvents is what lets it read; without the
    // loop a large write could stall with both socket buffers full. The loop gives up after 10 s,
    // and the caller then gets false.
    while (socket.bytesToWrite() > 0 && timer.elapsed() < 10000) {
        socket.flush();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return socket.bytesToWrite() == 0;
}

} // namespace

class TcpServerTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void messages_data();
    void messages();
    void twoClientsAtOnce();
    void peerCheck_data();
    void peerCheck();
    void startOnPortInUse();
    void restartWhileListeningDropsClients();
    void stopWhileStoppedIsSilent();
    void badInputThenFreshPhoto_data();
    void badInputThenFreshPhoto();
    void memoryDoesNotGrowWithDataSent();
    void autostart_data();
    void autostart();
    void clientLimit();
    void idleClientsClosed();
    void outOfDescriptorsPausesThenResumes();

private:
    std::unique_ptr<QTcpSocket> connected();
    void freshClientTakesOnePhoto();

    // Member order matters only through cleanup: m_rec holds a reference to *m_server, so the
    // recorder must be destroyed before the server.
    std::unique_ptr<testsupport::ScopedWorkDir> m_dir;
    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<TcpServer> m_server;
    std::unique_ptr<Recorder> m_rec;
    quint16 m_port = 0;
};

// Runs before every test row. The recorder is built after the server because it binds to it, and
// m_port is a newly chosen free port each time.
void TcpServerTest::init()
{
    m_dir = std::make_unique<testsupport::ScopedWorkDir>();
    m_log = std::make_unique<LogCapture>();
    // LogCapture keeps its lines and character total in storage reached through static functions,
    // so they are reset here explicitly rather than with the new LogCapture object.
    LogCapture::lines().clear();
    LogCapture::totalChars() = 0;
    m_server = std::make_unique<TcpServer>();
    m_rec = std::make_unique<Recorder>(*m_server);
    m_port = freePort();
}

// Destroys in reverse order of creation, recorder first because it refers to the server.
void TcpServerTest::cleanup()
{
    m_rec.reset();
    m_server.reset();
    m_log.reset();
    m_dir.reset();
    // Runs pending deleteLater deletions now, so objects scheduled for deletion during the test
    // are gone before the next test builds a new server and work directory.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Returns a client only once the recorder's connected count has risen by exactly one within 5 s.
// It returns nullptr when the socket cannot connect or the server never reports it (for example
// when the client is refused), so callers QVERIFY the result.
std::unique_ptr<QTcpSocket> TcpServerTest::connected()
{
    const int before = m_rec->connected;
    auto socket = connectClient(m_port);
    if (!socket)
        return nullptr;
    if (!QTest::qWaitFor([&] { return m_rec->connected == before + 1; }, 5000))
        return nullptr;
    return socket;
}

// A failed check in this helper returns only from the helper, but QTest still marks the calling
// test as failed.
void TcpServerTest::freshClientTakesOnePhoto()
{
    const int before = m_rec->photos;
    auto client = connected();
    QVERIFY(client);
    client->write("photo");
    QTRY_COMPARE_WITH_TIMEOUT(m_rec->photos, before + 1, 5000);
    // The extra 50 ms wait followed by a second compare catches a duplicate photo event that the
    // first wait would accept.
    QTest::qWait(50);
    QCOMPARE(m_rec->photos, before + 1);
}

// Each row gives the bytes sent in one write, the complete recorder event list expected after the
// connect event is cleared, and a log line that must appear. An empty log line is not checked.
void TcpServerTest::messages_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("logLine");

    QTest::newRow("capitals with CR LF")
        << QByteArray("PHOTO\r\n") << QStringList{"message=PHOTO", "photo"}
        << "[TcpServer] 指令: 拍照";
    QTest::newRow("mixed case video-start")
        << QByteArray(" \tVideo-Start ") << QStringList{"message=Video-Start", "video-start"}
        << "[TcpServer] 指令: 开始录像";
    QTest::newRow("video-stop") << QByteArray("video-stop")
                                << QStringList{"message=video-stop", "video-stop"}
                                << "[TcpServer] 指令: 停止录像";
    // The length 19 is passed explicitly because the literal holds a zero byte. Only "photo" is
    // acted on, so the text after the zero byte is ignored.
    QTest::newRow("zero byte then trailing bytes")
        << QByteArray("photo\0video-start\xff\xfe", 19) << QStringList{"message=photo", "photo"}
        << QString();
    QTest::newRow("unicode blanks around") << QByteArray("\xe3\x80\x80photo\xc2\xa0")
                                           << QStringList{"message=photo", "photo"} << QString();
    QTest::newRow("white space only")
        << QByteArray(" \r\n\t ") << QStringList{"message="} << "[TcpServer] 未知指令: \"\"";
    // Commands must match the whole trimmed text, so extra words or a plural are unknown commands.
    // The log shows the unknown text in lower case, while the message event keeps it as sent.
    QTest::newRow("photo with words") << QByteArray("PHOTO X") << QStringList{"message=PHOTO X"}
                                      << "[TcpServer] 未知指令: \"photo x\"";
    QTest::newRow("photos") << QByteArray("photos") << QStringList{"message=photos"}
                            << "[TcpServer] 未知指令: \"photos\"";
    QTest::newRow("video start with blank")
        << QByteArray("video start") << QStringList{"message=video start"} << QString();
    // The folder prefix is matched without regard to case. Only the outer blanks are trimmed from
    // the message, while the path loses the blanks after the colon and keeps its own case.
    QTest::newRow("video folder keeps its case")
        << QByteArray("VIDEO-FilePath:  D:\\Cases\\Video  \r\n")
        << QStringList{"message=VIDEO-FilePath:  D:\\Cases\\Video", "videoPath=D:\\Cases\\Video"}
        << QString();
    QTest::newRow("photo folder") << QByteArray("photo-filepath:/data/Cases")
                                  << QStringList{"message=photo-filepath:/data/Cases",
                                                 "photoPath=/data/Cases"}
                                  << "[TcpServer] 指令: 设置图片路径 -> \"/data/Cases\"";
    QTest::newRow("video prefix alone")
        << QByteArray("video-filepath:") << QStringList{"message=video-filepath:"} << QString();
    QTest::newRow("photo prefix with blanks only")
        << QByteArray("Photo-FilePath:   \r\n") << QStringList{"message=Photo-FilePath:"}
        << QString();
    // 300 bytes: the message event carries the first 80 characters, and the log quotes the first
    // 200 followed by the total of 300.
    QTest::newRow("long unknown command cut in the log")
        << QByteArray(300, 'q') << QStringList{"message=" + QString(80, 'q')}
        << "[TcpServer] 未知指令: \"" + QString(200, 'q') + "\" … 共 300 字符";
    // A line break does not split the read into two commands: the whole text is one message, and
    // it matches neither command.
    QTest::newRow("two commands in one read")
        << QByteArray("photo\nvideo-start") << QStringList{"message=photo\nvideo-start"}
        << QString();
    // A control character in a folder is refused: the path stays as it was.
    QTest::newRow("folder with a line break")
        << QByteArray("video-filepath:/cases/a\nphoto")
        << QStringList{"message=video-filepath:/cases/a\nphoto"}
        << "[TcpServer] 拒绝含控制字符的路径: \"/cases/a\\nphoto\"";
    QTest::newRow("folder with a carriage return")
        << QByteArray("photo-filepath:/data/a\rb")
        << QStringList{"message=photo-filepath:/data/a\rb"}
        << "[TcpServer] 拒绝含控制字符的路径: \"/data/a\\rb\"";
    QTest::newRow("folder with a tab") << QByteArray("Photo-FilePath:C:\\Cases\tX")
                                       << QStringList{"message=Photo-FilePath:C:\\Cases\tX"}
                                       << "[TcpServer] 拒绝含控制字符的路径: \"C:\\\\Cases\\tX\"";
    QTest::newRow("folder with an escape sequence")
        << QByteArray("video-filepath:/data/\x1b[2Jx")
        << QStringList{"message=video-filepath:/data/\x1b[2Jx"}
        << "[TcpServer] 拒绝含控制字符的路径: \"/data/\\u001B[2Jx\"";
}

// The recorder is cleared after connecting so the list holds only this message's events. The 20 ms
// wait after the first message lets any follow-up events arrive before the whole list is compared.
void TcpServerTest::messages()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, events);
    QFETCH(QString, logLine);

    QVERIFY(m_server->start(m_port));
    auto client = connected();
    QVERIFY(client);
    m_rec->clear();

    client->write(bytes);
    QTRY_COMPARE_WITH_TIMEOUT(m_rec->messages, 1, 5000);
    QTest::qWait(20);
    QCOMPARE(m_rec->events, events);
    if (!logLine.isEmpty())
        QVERIFY2(LogCapture::contains(logLine), qPrintable(LogCapture::lines().join('\n')));
}

void TcpServerTest::twoClientsAtOnce()
{
    QVERIFY(m_server->start(m_port));
    auto first = connected();
    auto second = connected();
    QVERIFY(first && second);
    // The last event is the second client's "connected <ip>". isLoopbackText is used because the
    // peer can appear in more than one loopback form.
    const QString ip = m_rec->events.last().mid(QStringLiteral("connected ").size());
    QVERIFY2(isLoopbackText(ip), qPrintable(ip));

    first->write("photo");
    QTRY_COMPARE_WITH_TIMEOUT(m_rec->photos, 1, 5000);
    second->write("video-start");
    QTRY_VERIFY_WITH_TIMEOUT(m_rec->events.contains("video-start"), 5000);

    m_rec->clear();
    first->disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(m_rec->disconnected, 1, 5000);
    QCOMPARE(m_rec->events, QStringList{"disconnected " + ip});

    second->write("video-stop");
    QTRY_VERIFY_WITH_TIMEOUT(m_rec->events.contains("video-stop"), 5000);
    QTest::qWait(20);
    // A second check after the wait confirms that closing the first client did not also drop the
    // second one.
    QCOMPARE(m_rec->disconnected, 1);
    QCOMPARE(second->state(), QAbstractSocket::ConnectedState);
}

void TcpServerTest::peerCheck_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("no settings file") << QString() << true;
    QTest::newRow("IPv4 entry") << "[tcp]\nallowedPeers=127.0.0.1\n" << true;
    QTest::newRow("mapped entry") << "[tcp]\nallowedPeers=::ffff:127.0.0.1\n" << true;
    QTest::newRow("bad entry skipped") << "[tcp]\nallowedPeers=not-an-address, 127.0.0.1\n" << true;
    QTest::newRow("IPv6 loopback only") << "[tcp]\nallowedPeers=::1\n" << false;
    QTest::newRow("other host only") << "[tcp]\nallowedPeers=10.9.8.7\n" << false;
    QTest::newRow("nobody") << "[tcp]\nallowedPeers=\n" << false;
}

void TcpServerTest::peerCheck()
{
    QFETCH(QString, settings);
    QFETCH(bool, accepted);
    // isNull, not isEmpty, separates the "no settings file" row from the others.
    if (!settings.isNull())
        writeSettings(settings);
    QVERIFY(m_server->start(m_port));

    // Uses connectClient directly because a refused client never produces the connected event that
    // connected() waits for.
    auto client = connectClient(m_port);
    QVERIFY(client);
    client->write("photo");

    if (accepted) {
        QTRY_COMPARE_WITH_TIMEOUT(m_rec->photos, 1, 5000);
        QCOMPARE(m_rec->refused, 0);
        return;
    }

    // Refused means: the server closes the socket, handles none of the written bytes, and keeps
    // listening.
    QTRY_COMPARE_WITH_TIMEOUT(m_rec->refused, 1, 5000);
    const QString ip = m_rec->events.last().mid(QStringLiteral("refused ").size());
    QVERIFY2(isLoopbackText(ip), qPrintable(ip));
    QVERIFY(LogCapture::contains("[TcpServer] 拒绝连接: \"" + ip + "\""));
    QTRY_COMPARE_WITH_TIMEOUT(client->state(), QAbstractSocket::UnconnectedState, 5000);
    QCOMPARE(m_rec->connected, 0);
    QCOMPARE(m_rec->messages, 0);
    QCOMPARE(m_rec->photos, 0);
    QVERIFY(m_server->isRunning());
}

// Port 0 lets the OS pick a free port, which the blocker then holds. The failed start must leave
// the server stopped, record the requested port, and emit one error made of the fixed prefix plus
// a non-empty reason.
void TcpServerTest::startOnPortInUse()
{
    QTcpServer blocker;
    QVERIFY(blocker.listen(QHostAddress::LocalHost, 0));
    const quint16 busy = blocker.serverPort();

    QVERIFY(!m_server->start(busy));
    QVERIFY(!m_server->isRunning());
    QCOMPARE(m_server->port, busy);
    QCOMPARE(m_rec->events.size(), 1);
    const QString failed = QStringLiteral("error TCP 服务器启动失败 (端口 %1): ").arg(busy);
    QVERIFY2(m_rec->events.first().startsWith(failed), qPrintable(m_rec->events.first()));
    QVERIFY(m_rec->events.first().size() > failed.size());

    // Failing from Listening ends in Stopped too, after reporting the stop.
    QVERIFY(m_server->start(m_port));
    m_rec->clear();
    QVERIFY(!m_server->start(busy));
    QCOMPARE(m_rec->events.size(), 2);
    QCOMPARE(m_rec->events.first(), QStringLiteral("stopped"));
    QVERIFY(m_rec->events.last().startsWith("error "));
    QVERIFY(!m_server->isRunning());
}

// events at 0 is "started <port>" from the first start, so the two clients' connect events sit at
// 1 and 2, in connection order.
void TcpServerTest::restartWhileListeningDropsClients()
{
    QVERIFY(m_server->start(m_port));
    auto first = connected();
    auto second = connected();
    QVERIFY(first && second);
    const QString firstIp = m_rec->events.at(1).mid(QStringLiteral("connected ").size());
    const QString secondIp = m_rec->events.at(2).mid(QStringLiteral("connected ").size());
    m_rec->clear();

    // Restarting while listening reports each client's disconnect in connection order, then
    // "stopped", then the new start.
    QVERIFY(m_server->start(m_port));
    QCOMPARE(m_rec->events, (QStringList{"disconnected " + firstIp, "disconnected " + secondIp,
                                         "stopped", "started " + QString::number(m_port)}));
    QTRY_COMPARE_WITH_TIMEOUT(first->state(), QAbstractSocket::UnconnectedState, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(second->state(), QAbstractSocket::UnconnectedState, 5000);
    QCOMPARE(m_rec->disconnected, 2);

    freshClientTakesOnePhoto();
}

// The first stop happens before any start; both that stop and the one after a start/stop pair must
// emit and log nothing.
void TcpServerTest::stopWhileStoppedIsSilent()
{
    m_server->stop();
    QVERIFY(m_server->start(m_port));
    m_server->stop();
    m_rec->clear();
    LogCapture::lines().clear();

    m_server->stop();
    QVERIFY(m_rec->events.isEmpty());
    QVERIFY(LogCapture::lines().isEmpty());
    QVERIFY(!m_server->isRunning());
}

void TcpServerTest::badInputThenFreshPhoto_data()
{
    QTest::addColumn<QString>("kind");
    for (const char *kind : {"random binary", "multi-megabyte message", "thousand tiny writes",
                             "200 clients connect and drop", "idle client", "half-close"})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

// Each kind of abuse must leave the server running, trigger no photo, and keep the log under 256
// KiB before a new client is served. keep holds the abusive sockets open until the end, so the
// final check runs while they are still connected.
void TcpServerTest::badInputThenFreshPhoto()
{
    QFETCH(QString, kind);
    QVERIFY(m_server->start(m_port));
    std::vector<std::unique_ptr<QTcpSocket>> keep;

    if (kind == "random binary") {
        auto client = connected();
        QVERIFY(client);
        QByteArray noise(256 * 1024, Qt::Uninitialized);
        // A fixed seed makes the 256 KiB of noise the same on every run.
        QRandomGenerator generator(42);
        for (char &c : noise)
            c = static_cast<char>(generator.bounded(256));
        QVERIFY(writeAll(*client, noise));
        QTRY_VERIFY_WITH_TIMEOUT(m_rec->messages > 0, 5000);
        keep.push_back(std::move(client));
    } else if (kind == "multi-megabyte message") {
        auto client = connected();
        QVERIFY(client);
        const QByteArray big(4 * 1024 * 1024, 'x');
        QVERIFY(writeAll(*client, big));
        // The recorder's messageChars total must reach exactly 4 MiB (4194304), so however the
        // server splits the stream, no byte is lost or counted twice.
        QTRY_COMPARE_WITH_TIMEOUT(m_rec->messageChars, qint64(big.size()), 10000);
        keep.push_back(std::move(client));
    } else if (kind == "thousand tiny writes") {
        auto client = connected();
        QVERIFY(client);
        for (int i = 0; i < 1000; ++i) {
            client->write("x", 1);
            client->flush();
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_rec->messageChars, qint64(1000), 10000);
        keep.push_back(std::move(client));
    } else if (kind == "200 clients connect and drop") {
        // Restarts with maxClients raised to 500 so that all 200 clients fit under the limit.
        m_server->stop();
        writeSettings("[tcp]\nmaxClients=500\n");
        QVERIFY(m_server->start(m_port));
        for (int i = 0; i < 200; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QHostAddress::LocalHost, m_port);
            keep.push_back(std::move(socket));
        }
        const auto allConnected = [&] {
            return std::all_of(keep.begin(), keep.end(), [](const auto &socket) {
                return socket->state() == QAbstractSocket::ConnectedState;
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(allConnected(), 30000);
        // Odd-numbered clients abort and even-numbered ones close gracefully, so both ways of
        // leaving are exercised.
        for (std::size_t i = 0; i < keep.size(); ++i) {
            if (i % 2)
                keep[i]->abort();
            else
                keep[i]->disconnectFromHost();
        }
        // The kernel may complete more handshakes than the listen backlog holds; those
        // reach the server only with the client's FIN, so count what was accepted.
        // A loaded machine (the other test programs run beside this one) may take a while.
        QTRY_VERIFY_WITH_TIMEOUT(m_rec->connected >= 50 && m_rec->disconnected == m_rec->connected,
                                 30000);
        // A short wait and a second check catch late connect events that would break the balance
        // between connected and disconnected.
        QTest::qWait(100);
        QCOMPARE(m_rec->disconnected, m_rec->connected);
    } else if (kind == "idle client") {
        auto client = connected();
        QVERIFY(client);
        keep.push_back(std::move(client));
    } else if (kind == "half-close") {
        auto client = connected();
        QVERIFY(client);
        QVERIFY(writeAll(*client, "video-stop"));
        // Closes only the client's sending side. The server sees end of input, handles
        // "video-stop" first, then reports the disconnect.
        QCOMPARE(::shutdown(int(client->socketDescriptor()), SHUT_WR), 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_rec->disconnected, 1, 5000);
        // filter matches substrings, so 2 means "message=video-stop" and "video-stop" each
        // appeared once.
        QCOMPARE(m_rec->events.filter("video-stop").size(), 2);
        keep.push_back(std::move(client));
    }

    QVERIFY(m_server->isRunning());
    QCOMPARE(m_rec->photos, 0);
    // Only the start of each message reaches the log, never the flood itself.
    QVERIFY2(LogCapture::totalChars() < 256 * 1024,
             qPrintable(QString::number(LogCapture::totalChars())));
    freshClientTakesOnePhoto();
}

// Sends 4 MiB first so that buffers sized by the traffic already exist before the baseline, then
// 64 MiB more. Resident memory may grow by less than 16 MiB (16 × 1024 KiB), so the server must
// not keep what it has already handled.
void TcpServerTest::memoryDoesNotGrowWithDataSent()
{
    QVERIFY(m_server->start(m_port));
    auto client = connected();
    QVERIFY(client);
    const QByteArray chunk(256 * 1024, 'y');

    auto send = [&](int megabytes) {
        const qint64 target = m_rec->messageChars + qint64(megabytes) * 1024 * 1024;
        // megabytes × 4 chunks of 256 KiB add up to exactly megabytes MiB, which matches target.
        for (int i = 0; i < megabytes * 4; ++i)
            QVERIFY(writeAll(*client, chunk));
        QTRY_COMPARE_WITH_TIMEOUT(m_rec->messageChars, target, 20000);
    };

    send(4);
    // A QVERIFY inside the lambda returns only from the lambda, so failure is checked here before
    // measuring.
    if (QTest::currentTestFailed())
        return;
    const qint64 before = residentKiB();
    QVERIFY(before > 0);
    send(64);
    if (QTest::currentTestFailed())
        return;
    const qint64 grown = residentKiB() - before;
    QVERIFY2(grown < 16 * 1024, qPrintable(QStringLiteral("grew by %1 KiB").arg(grown)));

    freshClientTakesOnePhoto();
}

void TcpServerTest::autostart_data()
{
    // Rows cover a missing autostart key and an explicit false, which must both stay stopped. An
    // autostart on a port already taken must fail.
    QTest::addColumn<QString>("settings"); // %1: the port
    QTest::addColumn<bool>("portTaken");
    QTest::addColumn<bool>("listening");

    QTest::newRow("no key") << "[tcp]\nport=%1\n" << false << false;
    QTest::newRow("off") << "[tcp]\nautostart=false\nport=%1\n" << false << false;
    QTest::newRow("on") << "[tcp]\nautostart=true\nport=%1\n" << false << true;
    QTest::newRow("on, port taken") << "[tcp]\nautostart=true\nport=%1\n" << true << false;
}

// Uses its own server and recorder because the settings are read when TcpServer is constructed.
// The port compare right after construction shows this.
void TcpServerTest::autostart()
{
    QFETCH(QString, settings);
    QFETCH(bool, portTaken);
    QFETCH(bool, listening);
    QTcpServer blocker;
    if (portTaken) {
        // The blocker listens on every interface with an OS-chosen port, and m_port is replaced so
        // the settings ask for exactly that busy port.
        QVERIFY(blocker.listen(QHostAddress::Any, 0));
        m_port = blocker.serverPort();
    }
    writeSettings(settings.arg(m_port));
    TcpServer server;
    Recorder rec(server);
    QCOMPARE(server.port, m_port);

    QCOMPARE(server.startIfConfigured(), listening);
    QCOMPARE(server.isRunning(), listening);
    if (listening) {
        QCOMPARE(rec.events, QStringList{"started " + QString::number(m_port)});
        auto client = connectClient(m_port);
        QVERIFY(client);
        client->write("photo");
        QTRY_COMPARE_WITH_TIMEOUT(rec.photos, 1, 5000);
    } else if (portTaken) {
        // The same error text must appear three times: in lastError, as the recorder's single
        // error event, and quoted in the log.
        const QString error = server.lastError();
        QVERIFY2(error.startsWith(QStringLiteral("TCP 服务器启动失败 (端口 %1): ").arg(m_port)),
                 qPrintable(error));
        QCOMPARE(rec.events, QStringList{"error " + error});
        QVERIFY(LogCapture::contains("[TcpServer] \"" + error + "\""));
    } else {
        QVERIFY(rec.events.isEmpty());
        QVERIFY(server.lastError().isEmpty());
    }
}

// With maxClients=2, the third socket completes its TCP connect but is closed by the server. It
// counts as dropped, not as connected, so connected stays at 2.
void TcpServerTest::clientLimit()
{
    writeSettings("[tcp]\nmaxClients=2\n");
    QVERIFY(m_server->start(m_port));
    auto first = connected();
    auto second = connected();
    QVERIFY(first && second);

    auto third = connectClient(m_port);
    QVERIFY(third);
    QTRY_COMPARE_WITH_TIMEOUT(m_rec->dropped, 1, 5000);
    QCOMPARE(m_rec->events.last(), QStringLiteral("too many 127.0.0.1"));
    QVERIFY(
        LogCapture::contains("[TcpServer] 客户端数量已达上限，关闭连接: \"127.0.0.1\" 上限: 2"));
    QTRY_COMPARE_WITH_TIMEOUT(third->state(), QAbstractSocket::UnconnectedState, 5000);
    QCOMPARE(m_rec->connected, 2);

    // A freed place is taken by the next client.
    first->disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(m_rec->disconnected, 1, 5000);
    freshClientTakesOnePhoto();
    QCOMPARE(second->state(), QAbstractSocket::ConnectedState);
}

// idleTimeout is given in seconds: 1.5 appears in the log as 1500 ms.
void TcpServerTest::idleClientsClosed()
{
    writeSettings("[tcp]\nidleTimeout=1.5\n");
    QVERIFY(m_server->start(m_port));
    auto silent = connected();
    auto talking = connected();
    QVERIFY(silent && talking);

    // The talking client's every message restarts its time; the silent one is closed.
    QElapsedTimer clock;
    clock.start();
    // Each ping waits until the server has counted it, then 200 ms pass, so the talking client is
    // never silent for much more than 200 ms plus the delivery time. The loop ends at the first
    // drop or after 20 s.
    while (m_rec->dropped == 0 && clock.elapsed() < 20000) {
        const int before = m_rec->messages;
        talking->write("ping");
        QVERIFY(QTest::qWaitFor([&] { return m_rec->messages > before; }, 5000));
        QTest::qWait(200);
    }
    QCOMPARE(m_rec->dropped, 1);
    QVERIFY(clock.elapsed() >= 1000);
    QVERIFY(m_rec->events.contains("idle 127.0.0.1"));
    QVERIFY(LogCapture::contains(
        "[TcpServer] 客户端空闲超时，关闭连接: \"127.0.0.1\" 超时(毫秒): 1500"));
    QTRY_COMPARE_WITH_TIMEOUT(silent->state(), QAbstractSocket::UnconnectedState, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(m_rec->disconnected, 1, 5000);
    QCOMPARE(talking->state(), QAbstractSocket::ConnectedState);

    // Once it falls silent too, it goes the same way.
    QTRY_COMPARE_WITH_TIMEOUT(m_rec->dropped, 2, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(talking->state(), QAbstractSocket::UnconnectedState, 5000);
    QVERIFY(m_server->isRunning());
}

void TcpServerTest::outOfDescriptorsPausesThenResumes()
{
    QVERIFY(m_server->start(m_port));
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &saved), 0);
    std::vector<int> filler;
    // The guard closes the filler descriptors and restores the saved limit on every exit,
    // including an early return from a failed check.
    const auto restore = qScopeGuard([&] {
        for (int fd : filler)
            ::close(fd);
        setrlimit(RLIMIT_NOFILE, &saved);
    });

    // A low limit keeps the filling short; the client's socket takes one of the last
    // descriptors, the rest are filled, so the server's accept finds none free.
    int highest = 0;
    for (const QFileInfo &entry :
         QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files | QDir::System))
        highest = std::max(highest, entry.fileName().toInt());
    rlimit low = saved;
    // The limit is set 16 above the highest open descriptor. For example, if the highest is 20,
    // the limit becomes 36, so only descriptors 21 to 35 stay available for the client and the
    // fillers.
    low.rlim_cur = rlim_t(highest) + 16;
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &low), 0);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, m_port);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        filler.push_back(fd);
    // EMFILE proves the loop stopped because the per-process limit was reached, not for some other
    // reason.
    QCOMPARE(errno, EMFILE);

    const QString pause = QStringLiteral("[TcpServer] \"无法接受连接，暂停");
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(LogCapture::count(pause) >= 2, 15000);
    // Tried again by itself after each pause, and never more often than that.
    QVERIFY2(LogCapture::count(pause) <= clock.elapsed() / 1000 + 2,
             qPrintable(QStringLiteral("%1 pauses in %2 ms")
                            .arg(LogCapture::count(pause))
                            .arg(clock.elapsed())));
    QCOMPARE(m_rec->connected, 0);
    QVERIFY(m_server->isRunning());

    for (int fd : filler)
        ::close(fd);
    // Cleared so the scope guard does not close these numbers a second time after they may have
    // been reused.
    filler.clear();
    // Once descriptors are free again, the server must accept the waiting client without being
    // restarted. That client and a new one must both be served.
    QTRY_COMPARE_WITH_TIMEOUT(m_rec->connected, 1, 10000);
    QVERIFY(LogCapture::contains("[TcpServer] 恢复接受连接"));
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::ConnectedState, 5000);
    client.write("photo");
    QTRY_COMPARE_WITH_TIMEOUT(m_rec->photos, 1, 5000);
    freshClientTakesOnePhoto();
}

// Runs every slot of TcpServerTest with the given arguments and returns QTest's result, which is 0
// when all pass.
int runTcpServerTests(int argc, char **argv)
{
    TcpServerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tcpserver.moc"
