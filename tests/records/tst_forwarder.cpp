/*
 * Exercises AuditForwarder, which turns audit rows into syslog messages and sends them over UDP or
 * over TCP with octet-counted framing. One test connects StationDatabase::auditAppended to forward
 * and parses the datagram a loopback receiver gets; others feed hand-built rows and compare bytes
 * with expected(), which calls AuditForwarder::message with this host's name and process id. The
 * TCP tests listen on a port taken from freePort only when they choose, so the forwarder must
 * queue while nobody listens. Its status reports queued, sent, dropped and connected counts.
 */
#include "RecordsTestSupport.h"

#include "AuditForwarder.h"
#include "StationDatabase.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <memory>

using namespace records;
using namespace recordstest;

namespace {

// A port nobody listens on right now (taken and let go again).
quint16 freePort()
{
    // Port 0 lets the system choose. The probe closes on return, freeing the port, though another
    // process could take it before the test listens. It returns 0 if listening failed.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// A fixed time with milliseconds and a +08:00 offset. The hash is 64 copies of one letter from 'a'
// to 'f', chosen by id % 6: id 1 gives 'b', id 5 gives 'f', id 6 gives 'a'.
AuditRow row(qint64 id, const QString &event)
{
    AuditRow r;
    r.id = id;
    r.time = QStringLiteral("2026-12-13T09:15:02.125+08:00");
    r.user = QStringLiteral("dr.li");
    r.event = event;
    r.object = QStringLiteral("examination %1").arg(id);
    r.hash = QString(64, QLatin1Char('a' + int(id % 6)));
    return r;
}

// The exact bytes the forwarder should send for a row from this process.
QByteArray expected(const AuditRow &r)
{
    return AuditForwarder::message(r, QSysInfo::machineHostName(),
                                   QCoreApplication::applicationPid());
}

// Octet-counted frames ("<length> <message>") read from `socket` until `count`
// are complete or `ms` passed.
QList<QByteArray> readFrames(QTcpSocket *socket, int count, int ms = 5000)
{
    // Partial data stays in buffer across reads. For example, "5 hello3 abc" yields "hello" (space
    // at 1, needs 1+1+5 = 7 bytes) and then "abc".
    QList<QByteArray> frames;
    QByteArray buffer;
    QDeadlineTimer deadline(ms);
    while (frames.size() < count && !deadline.hasExpired()) {
        // Short waits keep checking the deadline, even when no data ever comes.
        if (!socket->bytesAvailable())
            socket->waitForReadyRead(50);
        buffer += socket->readAll();
        for (;;) {
            const int space = buffer.indexOf(' ');
            // No space yet, or a buffer that starts with a space: wait for more data.
            if (space <= 0)
                break;
            bool number = false;
            const int length = buffer.left(space).toInt(&number);
            // A non-numeric prefix becomes a "bad frame:" entry, and reading stops, so the
            // following comparison fails with the raw bytes shown.
            if (!number) {
                frames << QByteArray("bad frame: ") + buffer;
                return frames;
            }
            if (buffer.size() < space + 1 + length)
                break;
            frames << buffer.mid(space + 1, length);
            buffer.remove(0, space + 1 + length);
        }
    }
    return frames;
}

QTcpSocket *acceptOne(QTcpServer *server, int ms = 5000)
{
    // Returns nullptr when no connection arrives within ms.
    if (!server->hasPendingConnections() && !server->waitForNewConnection(ms))
        return nullptr;
    QTcpSocket *socket = server->nextPendingConnection();
    if (socket)
        socket->setParent(nullptr); // owned by the caller, not by the server
    return socket;
}

} // namespace

// The slots are defined below, one per behaviour of the forwarder.
class ForwarderTest : public QObject
{
    Q_OBJECT

private slots:
    void messageOverUdp_data();
    void messageOverUdp();
    void committedRowsInTrailOrder();
    void tcpFramingAcrossReceiverRestart();
    void boundedQueueWhileReceiverDown();
    void offWithoutHost();
};

void ForwarderTest::messageOverUdp_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("object");
    QTest::addColumn<int>("pri");
    QTest::addColumn<QByteArray>("msgId");
    QTest::addColumn<QByteArray>("userParam");
    QTest::addColumn<QByteArray>("objectParam");
    QTest::addColumn<QString>("text");

    // authpriv (10) * 8 + severity
    QTest::newRow("plain") << "login"
                           << "dr.li"
                           << "station" << 86 << QByteArray("login") << QByteArray("dr.li")
                           << QByteArray("station") << "dr.li: login station";
    QTest::newRow("sd escapes") << "capture deleted"
                                << R"(a"b)"
                                << R"(C:\x]y)" << 85 << QByteArray("capture-deleted")
                                << QByteArray(R"(a\"b)") << QByteArray(R"(C:\\x\]y)")
                                << R"(a"b: capture deleted C:\x]y)";
    // UTF-8 passes through unchanged. The line break stays inside the parameter but becomes a
    // space in the text. Severity 4 gives 84.
    QTest::newRow("utf-8 and a line break")
        << "failed unlock"
        << "李医生"
        << "line\none" << 84 << QByteArray("failed-unlock") << QString("李医生").toUtf8()
        << QByteArray("line\none") << "李医生: failed unlock line one";
    // A parameter is cut at a character's boundary; the text keeps it whole.
    const QString longObject = QString(300, QChar(0xE9));
    QTest::newRow("long object") << "capture added"
                                 << "dr.li" << longObject << 86 << QByteArray("capture-added")
                                 << QByteArray("dr.li") << QString(127, QChar(0xE9)).toUtf8()
                                 << "dr.li: capture added " + longObject;
    // With no user, the user parameter is empty and the text shows "-".
    QTest::newRow("nobody logged in")
        << "setting changed"
        << ""
        << "dicom/archiveHost" << 85 << QByteArray("setting-changed") << QByteArray()
        << QByteArray("dicom/archiveHost") << "-: setting changed dicom/archiveHost";
}

// Through the whole path: the database commits a row, the forwarder sends it, a
// receiver on the loopback takes it apart field by field.
void ForwarderTest::messageOverUdp()
{
    QFETCH(QString, event);
    QFETCH(QString, user);
    QFETCH(QString, object);
    QFETCH(int, pri);
    QFETCH(QByteArray, msgId);
    QFETCH(QByteArray, userParam);
    QFETCH(QByteArray, objectParam);
    QFETCH(QString, text);

    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress(QHostAddress::LocalHost), 0));
    QTemporaryDir root;
    StationDatabase db(root.path());
    QVERIFY(db.open());
    AuditForwarder forwarder;
    forwarder.setTarget({QStringLiteral("127.0.0.1"), receiver.localPort(), SyslogTarget::Udp});
    // Every row the database commits goes on to the forwarder.
    connect(&db, &StationDatabase::auditAppended, &forwarder, &AuditForwarder::forward);
    QSignalSpy appended(&db, &StationDatabase::auditAppended);

    db.setAuditUser(user);
    QVERIFY(db.audit(event, object));
    QCOMPARE(appended.size(), 1);
    // The row as emitted supplies the id, time and hash the message must carry.
    const AuditRow written = appended.at(0).at(0).value<AuditRow>();

    QTRY_VERIFY_WITH_TIMEOUT(receiver.hasPendingDatagrams(), 5000);
    const QByteArray message = receiver.receiveDatagram().data();
    QVERIFY(message.size() <= 2048);
    static const QRegularExpression format(
        QStringLiteral("^<(\\d+)>1 (\\S+) (\\S+) orvik-station (\\d+) (\\S+) "
                       "\\[orvik@32473 id=\"(\\d+)\" user=\"((?:[^\"\\\\\\]]|\\\\.)*)\" "
                       "object=\"((?:[^\"\\\\\\]]|\\\\.)*)\" hash=\"([0-9a-f]{64})\"\\] "
                       "\\x{FEFF}(.*)$"),
        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = format.match(QString::fromUtf8(message));
    QVERIFY2(match.hasMatch(), message.constData());
    QCOMPARE(match.captured(1).toInt(), pri);
    QCOMPARE(match.captured(2), written.time);
    // The timestamp must parse as ISO with milliseconds and end in Z or a ±hh:mm offset.
    QVERIFY(QDateTime::fromString(match.captured(2), Qt::ISODateWithMs).isValid());
    QVERIFY(
        match.captured(2).contains(QRegularExpression(QStringLiteral("(Z|[+-]\\d\\d:\\d\\d)$"))));
    QCOMPARE(match.captured(4).toLongLong(), QCoreApplication::applicationPid());
    QCOMPARE(match.captured(5).toUtf8(), msgId);
    QCOMPARE(match.captured(6).toLongLong(), written.id);
    QCOMPARE(match.captured(7).toUtf8(), userParam);
    QCOMPARE(match.captured(8).toUtf8(), objectParam);
    QCOMPARE(match.captured(9), written.hash);
    QCOMPARE(match.captured(10), text);
    QVERIFY(db.verifyAudit().ok);
}

// What the database's own changes and the program's rows write all reach the
// forwarder, once each, after their commit and in the order of the trail.
void ForwarderTest::committedRowsInTrailOrder()
{
    QTemporaryDir root;
    StationDatabase db(root.path());
    QVERIFY(db.open());
    QSignalSpy appended(&db, &StationDatabase::auditAppended);
    QStringList committedAtSignal;
    // A separate connection opened inside the handler can read the row's event only once the row
    // is committed.
    connect(&db, &StationDatabase::auditAppended, this, [&](const AuditRow &row) {
        // A reader's connection sees the row already: it is committed, not pending.
        RawConnection reader(StationDatabase::databasePath(root.path()));
        committedAtSignal << reader
                                 .value(QStringLiteral("SELECT event FROM audit WHERE id = ?"),
                                        {row.id})
                                 .toString();
    });

    Examination exam;
    exam.patient.patientId = QStringLiteral("P-1");
    exam.patient.name = QStringLiteral("Wang");
    const qint64 id = db.startExamination(exam);
    QVERIFY(id > 0);
    // Refused (one is open): no row.
    QCOMPARE(db.startExamination(exam), 0);
    const QString photo =
        writeFile(root.path(), QStringLiteral("Image/20261213/091502.bmp"), content(1));
    QVERIFY(db.addCapture({photo, CaptureKind::Photo, QDateTime(), QString(), 0, id}) > 0);
    QVERIFY(db.audit(QStringLiteral("login"), QStringLiteral("dr.li")));
    QVERIFY(db.endExamination(id));

    const QStringList events{QStringLiteral("examination started"), QStringLiteral("capture added"),
                             QStringLiteral("login"), QStringLiteral("examination ended")};
    QCOMPARE(committedAtSignal, events);
    QVERIFY(db.verifyAudit().ok);
    QStringList hashes;
    {
        RawConnection raw(StationDatabase::databasePath(root.path()));
        QSqlQuery query(raw.db());
        QVERIFY(query.exec(QStringLiteral("SELECT hash FROM audit ORDER BY id")));
        while (query.next())
            hashes << query.value(0).toString();
    }
    // Emitted rows carry ids 1 to 4 in order, and each hash equals the one stored in the same row.
    QCOMPARE(appended.size(), events.size());
    for (int i = 0; i < appended.size(); ++i) {
        const AuditRow row = appended.at(i).at(0).value<AuditRow>();
        QCOMPARE(row.id, qint64(i + 1));
        QCOMPARE(row.hash, hashes.at(i));
    }
}

// TCP: every message octet-counted; rows written while the receiver is away wait
// and arrive once it is back.
void ForwarderTest::tcpFramingAcrossReceiverRestart()
{
    const quint16 port = freePort();
    QVERIFY(port != 0);
    AuditForwarder forwarder;
    // Short retry delays let reconnection happen inside the test's brief waits.
    forwarder.setRetryDelays(50, 200);
    forwarder.setTarget({QStringLiteral("127.0.0.1"), port, SyslogTarget::Tcp});

    // Nobody listens yet: the rows wait.
    const QList<AuditRow> first{row(1, QStringLiteral("login")),
                                row(2, QStringLiteral("examination started")),
                                row(3, QStringLiteral("export failed"))};
    for (const AuditRow &r : first)
        forwarder.forward(r);
    QTest::qWait(300);
    // After 300 ms with no listener, all three rows are still queued and none counts as sent.
    QCOMPARE(forwarder.status().queued, 3);
    QCOMPARE(forwarder.status().sent, qint64(0));

    auto server = std::make_unique<QTcpServer>();
    QVERIFY(server->listen(QHostAddress::LocalHost, port));
    std::unique_ptr<QTcpSocket> link(acceptOne(server.get()));
    QVERIFY(link);
    const QList<QByteArray> frames = readFrames(link.get(), 3);
    QCOMPARE(frames.size(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(frames.at(i), expected(first.at(i)));
    // Once the frames arrive, the queue empties and the sent count reaches 3.
    QTRY_COMPARE(forwarder.status().queued, 0);
    QCOMPARE(forwarder.status().sent, qint64(3));

    // The receiver restarts: the next rows go over a new connection.
    link->close();
    // Destroying the server drops the connection. The wait gives the forwarder time to notice
    // before new rows arrive.
    server.reset();
    QTest::qWait(100);
    const QList<AuditRow> second{row(4, QStringLiteral("lock")), row(5, QStringLiteral("unlock"))};
    for (const AuditRow &r : second)
        forwarder.forward(r);
    QTest::qWait(300);
    server = std::make_unique<QTcpServer>();
    QVERIFY(server->listen(QHostAddress::LocalHost, port));
    link.reset(acceptOne(server.get()));
    QVERIFY(link);
    const QList<QByteArray> later = readFrames(link.get(), 2);
    QCOMPARE(later.size(), 2);
    QCOMPARE(later.at(0), expected(second.at(0)));
    QCOMPARE(later.at(1), expected(second.at(1)));
    // Rows 4 and 5 came over the new connection, and nothing was dropped while waiting.
    QTRY_VERIFY(forwarder.status().connected);
    QCOMPARE(forwarder.status().dropped, qint64(0));
}

// A long outage keeps the newest rows up to the limit and counts the others.
void ForwarderTest::boundedQueueWhileReceiverDown()
{
    const quint16 port = freePort();
    AuditForwarder forwarder;
    forwarder.setRetryDelays(50, 100);
    // With a limit of 2, forwarding rows 1 to 5 drops three and keeps rows 4 and 5.
    forwarder.setQueueLimit(2);
    forwarder.setTarget({QStringLiteral("127.0.0.1"), port, SyslogTarget::Tcp});
    // The forwarder must log a warning matching "queue full"; QTest fails the slot if it does not
    // appear.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("queue full")));
    for (int id = 1; id <= 5; ++id)
        forwarder.forward(row(id, QStringLiteral("capture added")));
    QCOMPARE(forwarder.status().dropped, qint64(3));
    QCOMPARE(forwarder.status().queued, 2);

    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, port));
    std::unique_ptr<QTcpSocket> link(acceptOne(&server));
    QVERIFY(link);
    // The kept rows arrive last. A row the sender had already taken up before the
    // queue overflowed may go first (a busy machine lets it try while the receiver
    // comes up), but each row at most once and in the trail's order.
    const QByteArray last = expected(row(5, QStringLiteral("capture added")));
    QList<QByteArray> frames;
    // Reads frames until row 5 appears or 5 s pass.
    for (QDeadlineTimer deadline(5000);
         (frames.isEmpty() || frames.last() != last) && !deadline.hasExpired();)
        frames += readFrames(link.get(), 1, 100);
    QVERIFY(frames.size() >= 2);
    QCOMPARE(frames.last(), last);
    QCOMPARE(frames.at(frames.size() - 2), expected(row(4, QStringLiteral("capture added"))));
    QList<QByteArray> inOrder;
    // Builds the frames that were received, in id order. Equality with frames shows no row came
    // twice or out of order.
    for (int id = 1; id <= 5; ++id) {
        const QByteArray frame = expected(row(id, QStringLiteral("capture added")));
        if (frames.contains(frame))
            inOrder << frame;
    }
    QCOMPARE(frames, inOrder);
    // Nothing else follows.
    QVERIFY(readFrames(link.get(), 1, 300).isEmpty());
}

void ForwarderTest::offWithoutHost()
{
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress(QHostAddress::LocalHost), 0));
    AuditForwarder forwarder;
    // With an empty host, forward neither sends nor queues.
    forwarder.setTarget({QString(), receiver.localPort(), SyslogTarget::Udp});
    forwarder.forward(row(1, QStringLiteral("login")));
    QCOMPARE(forwarder.status().queued, 0);
    // Rows from before a host was set are not sent after.
    forwarder.setTarget({QStringLiteral("127.0.0.1"), receiver.localPort(), SyslogTarget::Udp});
    forwarder.forward(row(2, QStringLiteral("lock")));
    QTRY_VERIFY_WITH_TIMEOUT(receiver.hasPendingDatagrams(), 5000);
    QCOMPARE(receiver.receiveDatagram().data(), expected(row(2, QStringLiteral("lock"))));
    // A short wait after the first datagram shows row 1 never follows.
    QTest::qWait(100);
    QVERIFY(!receiver.hasPendingDatagrams());
    QCOMPARE(forwarder.status().sent, qint64(1));
}

// Hands the caller a new test object to run.
std::unique_ptr<QObject> makeForwarderTest()
{
    return std::make_unique<ForwarderTest>();
}

#include "tst_forwarder.moc"
