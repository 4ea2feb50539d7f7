// TestSupport.h uses QAbstractButton without including it.
#include <QAbstractButton>

#include "RemoteTestSupport.h"
#include "TcpServer.h"
#include "TcpSettingsDialog.h"
#include "TestSupport.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTranslator>
#include <QtTest>

#include <memory>

using namespace remotetest;

namespace {

// Log lines without their "[hh:mm:ss] " time stamps (checked once, here).
QStringList logLines(QTextEdit *log)
{
    // Strips the leading time stamp from each line, so "[10:00:00] Server stopped" becomes "Server
    // stopped". A line without a stamp becomes "NO TIME: " plus the line, which makes exact
    // comparisons fail and lets floodKeepsLogBounded search for it. An empty log still splits into
    // one empty line and yields {"NO TIME: "}.
    QStringList lines;
    const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "));
    for (const QString &line : log->toPlainText().split('\n')) {
        const QRegularExpressionMatch match = stamp.match(line);
        lines << (match.hasMatch() ? line.mid(match.capturedLength()) : "NO TIME: " + line);
    }
    return lines;
}

} // namespace

// Each test slot gets a fresh work dir, log capture, server and recorder from init(). The dialog
// is built only when a test calls createDialog(), so a test can first put the server into a given
// state.
class TcpSettingsDialogTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test slot; cleanup() runs after it.
    void init();
    void cleanup();

    void firstOpening_data();
    void firstOpening();
    void startClientsAndStop();
    void failedStart();
    void clientsConnectedBeforeTheWindowCount();
    void hideAndShowKeepState();
    void refusedPeerAndMarkupAreLoggedPlainly();
    void floodKeepsLogBounded();
    void startAtStartupShown_data();
    void startAtStartupShown();
    void clientsClosedByTheServerAreLogged();

private:
    void createDialog();
    std::unique_ptr<QTcpSocket> connected();

    // The test's settings are written into this directory by writeSettings().
    std::unique_ptr<testsupport::ScopedWorkDir> m_dir;
    std::unique_ptr<LogCapture> m_capture;
    // Owns the server and, once created, the dialog, so resetting it destroys both.
    std::unique_ptr<QWidget> m_parent;
    // Not owning: these pointers are valid only while m_parent lives, and the widget pointers only
    // after createDialog().
    TcpServer *m_server = nullptr;
    TcpSettingsDialog *m_dialog = nullptr;
    // Counts and records the server's events; every wait in the tests polls its counters.
    std::unique_ptr<Recorder> m_rec;
    QTextEdit *m_log = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_clients = nullptr;
    QPushButton *m_button = nullptr;
    QSpinBox *m_port = nullptr;
};

void TcpSettingsDialogTest::init()
{
    m_dir = std::make_unique<testsupport::ScopedWorkDir>();
    m_capture = std::make_unique<LogCapture>();
    m_parent = std::make_unique<QWidget>();
    // The server is parented to m_parent, so it is destroyed together with any dialog from the
    // previous test.
    m_server = new TcpServer(m_parent.get());
    m_rec = std::make_unique<Recorder>(*m_server);
    // The old dialog died with the previous parent, so its pointer must not survive into this
    // test.
    m_dialog = nullptr;
}

void TcpSettingsDialogTest::cleanup()
{
    // The recorder refers to the server, so it goes before m_parent deletes the server.
    m_rec.reset();
    m_parent.reset();
    m_capture.reset();
    m_dir.reset();
    // Objects already scheduled with deleteLater are destroyed now, not during the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TcpSettingsDialogTest::createDialog()
{
    // The dialog gets the server as it stands, so it must show state that existed before it was
    // built.
    m_dialog = new TcpSettingsDialog(m_server, m_parent.get());
    // Widgets are looked up by object name, so renaming one in the dialog breaks every test here.
    m_log = m_dialog->findChild<QTextEdit *>("logTextEdit");
    m_status = m_dialog->findChild<QLabel *>("statusLabel");
    m_clients = m_dialog->findChild<QLabel *>("clientLabel");
    m_button = m_dialog->findChild<QPushButton *>("startStopBtn");
    m_port = m_dialog->findChild<QSpinBox *>("portSpinBox");
    QVERIFY(m_log && m_status && m_clients && m_button && m_port);
}

std::unique_ptr<QTcpSocket> TcpSettingsDialogTest::connected()
{
    // The wait succeeds only once the recorder has counted this connection, not when the socket
    // merely reaches the port. Example: with 1 client counted, it waits for 2. It returns null if
    // connecting fails or the count does not rise within 5 s; callers check this with QVERIFY.
    const int before = m_rec->connected;
    auto socket = connectClient(m_server->port);
    if (!socket)
        return nullptr;
    if (!QTest::qWaitFor([&] { return m_rec->connected == before + 1; }, 5000))
        return nullptr;
    return socket;
}

void TcpSettingsDialogTest::firstOpening_data()
{
    QTest::addColumn<bool>("english");
    QTest::addColumn<QStringList>("texts");

    // title, start button, stopped state, client label, log line, running state, stop button
    QTest::newRow("Chinese") << false
                             << QStringList{"TCP 服务端设置", "启动服务",     "服务器未启动",
                                            "客户端: 0",      "服务器已停止", "运行中 (端口: %1)",
                                            "停止服务"};
    // The Chinese row installs no translator, so it expects the untranslated strings. In both rows
    // the running-state text keeps %1 for the port.
    QTest::newRow("English") << true << QStringList{"TCP Server Settings",
                                                    "Start",
                                                    "Server Stopped",
                                                    "Clients: 0",
                                                    "Server stopped",
                                                    "Running (Port: %1)",
                                                    "Stop"};
}

// The translator is a local, so it is removed before the test returns. With no translator
// installed, removeTranslator just returns false.
void TcpSettingsDialogTest::firstOpening()
{
    QFETCH(bool, english);
    QFETCH(QStringList, texts);
    QTranslator translator;
    if (english) {
        // The .qm file comes from the test's resources; the row fails here if it cannot be loaded.
        QVERIFY(translator.load(QStringLiteral(":/en_US.qm")));
        QCoreApplication::installTranslator(&translator);
    }

    // The translator is installed only while the dialog builds its texts and again while the click
    // changes its state. After that, every other test sees the untranslated strings.
    createDialog();
    m_dialog->show();
    QCoreApplication::removeTranslator(&translator);

    QCOMPARE(m_dialog->windowTitle(), texts.at(0));
    QCOMPARE(m_dialog->findChild<QLabel *>("titleLabel")->text(), texts.at(0));
    // This is the port shown before any settings or spin box changes.
    QCOMPARE(m_port->value(), 8888);
    QVERIFY(m_port->isEnabled());
    // Every port the settings file takes.
    QCOMPARE(m_port->minimum(), 1);
    QCOMPARE(m_port->maximum(), 65535);
    QCOMPARE(m_button->text(), texts.at(1));
    QCOMPARE(m_status->text(), texts.at(2));
    // The stopped state is drawn in red; startClientsAndStop checks green for running.
    QVERIFY(m_status->styleSheet().contains("rgb(255, 100, 100)"));
    QCOMPARE(m_clients->text(), texts.at(3));
    QVERIFY(m_log->isReadOnly());
    // A new dialog's log holds exactly one line: the server stopped message.
    QCOMPARE(logLines(m_log), QStringList{texts.at(4)});
    QVERIFY(m_dialog->isWindow());
    // A tool window: the capture keys keep working while it is open.
    QCOMPARE(m_dialog->windowModality(), Qt::NonModal);
    QVERIFY(m_dialog->windowFlags().testFlag(Qt::Tool));
    QVERIFY(m_button->isFlat());
    QCOMPARE(m_button->iconSize(), QSize(36, 36));
    QVERIFY(!m_button->icon().isNull());

    if (english)
        QCoreApplication::installTranslator(&translator);
    // A free port lets the start succeed, so the running-state text can be compared.
    m_port->setValue(freePort());
    QTest::mouseClick(m_button, Qt::LeftButton);
    QCoreApplication::removeTranslator(&translator);
    // The expected text is filled with the server's port, which the spin box has just set.
    QCOMPARE(m_status->text(), texts.at(5).arg(m_server->port));
    QCOMPARE(m_button->text(), texts.at(6));
}

void TcpSettingsDialogTest::startClientsAndStop()
{
    createDialog();
    const quint16 port = freePort();
    m_port->setValue(port);
    // Changing the spin box updates the server's port at once, before any start.
    QCOMPARE(m_server->port, port);

    QTest::mouseClick(m_button, Qt::LeftButton);
    QVERIFY(m_server->isRunning());
    QCOMPARE(m_status->text(), QStringLiteral("运行中 (端口: %1)").arg(port));
    QVERIFY(m_status->styleSheet().contains("rgb(0, 255, 0)"));
    QCOMPARE(m_button->text(), QStringLiteral("停止服务"));
    QVERIFY(!m_port->isEnabled());
    const QString started = QStringLiteral("服务器已启动，端口: %1").arg(port);
    // The expected log after one start is the stopped line, then the started line twice.
    QCOMPARE(logLines(m_log), (QStringList{"服务器已停止", started, started}));

    auto first = connected();
    QVERIFY(first);
    // The address is taken from the recorder's last "connected <ip>" event, so the test does not
    // hard-code how the client reaches the server.
    const QString ip = m_rec->events.last().mid(QStringLiteral("connected ").size());
    QCOMPARE(m_clients->text(), QStringLiteral("客户端: 1"));
    first->write("photo\r\n");
    // The test waits for the photo command before the second client connects, so the log order
    // below is fixed.
    QTRY_COMPARE_WITH_TIMEOUT(m_rec->photos, 1, 5000);
    auto second = connected();
    QVERIFY(second);
    QCOMPARE(m_clients->text(), QStringLiteral("客户端: 2"));

    QTest::mouseClick(m_button, Qt::LeftButton);
    QVERIFY(!m_server->isRunning());
    QCOMPARE(m_clients->text(), QStringLiteral("客户端: 0"));
    // Skips the three lines checked above. Stopping closes both clients, and each one is logged as
    // disconnected before the two stopped lines.
    QCOMPARE(logLines(m_log).mid(3),
             (QStringList{"客户端已连接: " + ip, "收到消息: photo", "客户端已连接: " + ip,
                          "客户端已断开: " + ip, "客户端已断开: " + ip, "服务器已停止",
                          "服务器已停止"}));
    QCOMPARE(m_button->text(), QStringLiteral("启动服务"));
    QVERIFY(m_port->isEnabled());
}

void TcpSettingsDialogTest::failedStart()
{
    // Listening on port 0 takes a port picked by the system and holds it for the whole test, so
    // the dialog's start on that port fails.
    QTcpServer blocker;
    QVERIFY(blocker.listen(QHostAddress::LocalHost, 0));
    createDialog();
    m_port->setValue(blocker.serverPort());

    QTest::mouseClick(m_button, Qt::LeftButton);
    QVERIFY(!m_server->isRunning());
    const QStringList lines = logLines(m_log);
    // The log holds the first stopped line, the error and a second stopped line.
    QCOMPARE(lines.size(), 3);
    const QString failed =
        QStringLiteral("错误: TCP 服务器启动失败 (端口 %1): ").arg(blocker.serverPort());
    // Only the prefix is compared, because the text after the colon is the socket error's
    // description.
    QVERIFY2(lines.at(1).startsWith(failed), qPrintable(lines.at(1)));
    QCOMPARE(lines.at(2), QStringLiteral("服务器已停止"));
    QCOMPARE(m_status->text(), QStringLiteral("服务器未启动"));
    QCOMPARE(m_button->text(), QStringLiteral("启动服务"));
    QVERIFY(m_port->isEnabled());
}

void TcpSettingsDialogTest::clientsConnectedBeforeTheWindowCount()
{
    m_server->port = freePort();
    // The server is started, and two clients connect, before any dialog exists. The dialog must
    // therefore read the running state and client count rather than count them from signals.
    QVERIFY(m_server->start(m_server->port));
    auto first = connected();
    auto second = connected();
    QVERIFY(first && second);
    createDialog();
    QCOMPARE(m_status->text(), QStringLiteral("运行中 (端口: %1)").arg(m_server->port));
    QCOMPARE(m_clients->text(), QStringLiteral("客户端: 2"));

    // A graceful close and an abort must each lower the count by one.
    first->disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(m_rec->disconnected, 1, 5000);
    QCOMPARE(m_clients->text(), QStringLiteral("客户端: 1"));
    second->abort();
    QTRY_COMPARE_WITH_TIMEOUT(m_rec->disconnected, 2, 5000);
    QCOMPARE(m_clients->text(), QStringLiteral("客户端: 0"));
    QCOMPARE(logLines(m_log).filter("客户端已断开").size(), 2);

    // The count climbs again from zero, so it is not stuck after the two disconnects.
    auto third = connected();
    QVERIFY(third);
    QCOMPARE(m_clients->text(), QStringLiteral("客户端: 1"));
}

void TcpSettingsDialogTest::hideAndShowKeepState()
{
    createDialog();
    m_dialog->show();
    m_port->setValue(freePort());
    QTest::mouseClick(m_button, Qt::LeftButton);
    auto client = connected();
    QVERIFY(client);
    const QString log = m_log->toPlainText();

    // The close button only hides the window; the server, its client and the log all stay as they
    // were.
    QTest::mouseClick(m_dialog->findChild<QPushButton *>("closeBtn"), Qt::LeftButton);
    QVERIFY(m_dialog->isHidden());
    QVERIFY(m_server->isRunning());
    m_dialog->show();

    QCOMPARE(m_log->toPlainText(), log);
    QCOMPARE(m_clients->text(), QStringLiteral("客户端: 1"));
    QCOMPARE(m_button->text(), QStringLiteral("停止服务"));
    QVERIFY(!m_port->isEnabled());
}

void TcpSettingsDialogTest::refusedPeerAndMarkupAreLoggedPlainly()
{
    createDialog();
    m_port->setValue(freePort());
    // Written after the port is chosen but before the click. With only ::1 allowed, the test
    // client's connection is counted as refused.
    writeSettings("[tcp]\nallowedPeers=::1\n");
    QTest::mouseClick(m_button, Qt::LeftButton);
    auto refused = connectClient(m_server->port);
    QVERIFY(refused);
    QTRY_COMPARE_WITH_TIMEOUT(m_rec->refused, 1, 5000);
    const QString ip = m_rec->events.last().mid(QStringLiteral("refused ").size());
    QCOMPARE(logLines(m_log).last(), "拒绝连接: " + ip);
    // A refused peer never adds to the client count.
    QCOMPARE(m_clients->text(), QStringLiteral("客户端: 0"));

    m_server->stop();
    // The server is stopped and started again so it runs under the new allowed peer.
    writeSettings("[tcp]\nallowedPeers=127.0.0.1\n");
    QVERIFY(m_server->start(m_server->port));
    auto client = connected();
    QVERIFY(client);
    // The tags and entity must appear literally in the plain text. If the log rendered them as
    // rich text, they would vanish or change.
    const QString markup = QStringLiteral("<b>bold</b><img src=\"x\"><table><tr><td>&amp;");
    client->write(markup.toUtf8());
    QTRY_COMPARE_WITH_TIMEOUT(m_rec->messages, 1, 5000);
    QCOMPARE(logLines(m_log).last(), "收到消息: " + markup);
}

void TcpSettingsDialogTest::floodKeepsLogBounded()
{
    createDialog();
    m_port->setValue(freePort());
    QTest::mouseClick(m_button, Qt::LeftButton);
    auto client = connected();
    QVERIFY(client);

    // One huge read, then more messages than the log keeps.
    client->write(QByteArray(60 * 1024, 'z'));
    QTRY_COMPARE_WITH_TIMEOUT(m_rec->messageChars, qint64(60 * 1024), 5000);
    QCOMPARE(logLines(m_log).last(), "收到消息 (共 61440 字符): " + QString(200, 'z') + "…");
    // Each write is awaited before the next, so the 1100 numbers arrive as separate messages, more
    // than the 1000 lines the log keeps.
    for (int i = 0; i < 1100; ++i) {
        const int before = m_rec->messages;
        client->write(QByteArray::number(i));
        QTRY_VERIFY_WITH_TIMEOUT(m_rec->messages > before, 5000);
    }

    QTextDocument *document = m_log->document();
    QVERIFY(document->blockCount() <= 1000);
    // A block's length includes its separator, so every line stays well under 1200 characters
    // after the flood.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        QVERIFY(block.length() < 1200);
    QVERIFY(logLines(m_log).last().startsWith("收到消息: "));
    // Trimming old lines must not leave any line without its time stamp.
    QVERIFY(!logLines(m_log).join('\n').contains("NO TIME"));
}

void TcpSettingsDialogTest::startAtStartupShown_data()
{
    // One row uses a free port. The other uses a port a blocker holds on every address, so
    // autostart fails.
    QTest::addColumn<bool>("portTaken");
    QTest::newRow("listening") << false;
    QTest::newRow("port taken") << true;
}

void TcpSettingsDialogTest::startAtStartupShown()
{
    QFETCH(bool, portTaken);
    QTcpServer blocker;
    quint16 port = freePort();
    if (portTaken) {
        QVERIFY(blocker.listen(QHostAddress::Any, 0));
        port = blocker.serverPort();
    }
    writeSettings(QStringLiteral("[tcp]\nautostart=true\nport=%1\n").arg(port));
    // The server is replaced after the settings are written. The recorder is rebuilt to watch the
    // new instance.
    delete m_server;
    m_server = new TcpServer(m_parent.get());
    m_rec = std::make_unique<Recorder>(*m_server);
    // This returns true only when autostart listens successfully.
    QCOMPARE(m_server->startIfConfigured(), !portTaken);

    createDialog();
    QCOMPARE(m_port->value(), int(port));
    // The port spin box stays editable only when the server did not start.
    QCOMPARE(m_port->isEnabled(), portTaken);
    if (portTaken) {
        QCOMPARE(m_status->text(), QStringLiteral("服务器未启动"));
        // A failed autostart logs the stopped line and then the server's last error, which names
        // the port.
        QCOMPARE(logLines(m_log), (QStringList{"服务器已停止", "错误: " + m_server->lastError()}));
        QVERIFY(m_server->lastError().contains(QString::number(port)));
    } else {
        QCOMPARE(m_status->text(), QStringLiteral("运行中 (端口: %1)").arg(port));
        QCOMPARE(m_button->text(), QStringLiteral("停止服务"));
        QCOMPARE(logLines(m_log), QStringList{QStringLiteral("服务器已启动，端口: %1").arg(port)});
    }
}

void TcpSettingsDialogTest::clientsClosedByTheServerAreLogged()
{
    // One client at most, and a short idle timeout, so both kinds of server-side close happen
    // within the test.
    writeSettings("[tcp]\nmaxClients=1\nidleTimeout=1\n");
    createDialog();
    m_port->setValue(freePort());
    QTest::mouseClick(m_button, Qt::LeftButton);
    auto first = connected();
    QVERIFY(first);
    auto second = connectClient(m_server->port);
    QVERIFY(second);
    // The second client goes over the limit. It is counted as dropped, never as connected, so the
    // shown count stays 1.
    QTRY_COMPARE_WITH_TIMEOUT(m_rec->dropped, 1, 5000);
    QCOMPARE(logLines(m_log).last(), QStringLiteral("客户端过多，已关闭连接: 127.0.0.1"));
    QCOMPARE(m_clients->text(), QStringLiteral("客户端: 1"));

    // The longer wait leaves room for the idle timeout to close the first client.
    QTRY_COMPARE_WITH_TIMEOUT(m_rec->disconnected, 1, 10000);
    // The idle close is logged just before the client's disconnect.
    QCOMPARE(logLines(m_log).mid(logLines(m_log).size() - 2),
             (QStringList{"客户端空闲超时，已关闭连接: 127.0.0.1", "客户端已断开: 127.0.0.1"}));
    QCOMPARE(m_clients->text(), QStringLiteral("客户端: 0"));
}

// Called from main after the QApplication exists, which the widgets require.
int runTcpSettingsDialogTests(int argc, char **argv)
{
    TcpSettingsDialogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tcpsettingsdialog.moc"
