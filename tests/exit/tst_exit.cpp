// The station's end within its bound: the real start-up and end steps run in
// a child process (this program started again with --station), which is told
// to end with SIGTERM while its archive, its worklist or its camera hangs.

#include "AviRepair.h"
#include "CameraManager.h"
#include "DicomService.h"
#include "MainWindow.h"
#include "Startup.h"
#include "Worklist.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The whole of the station's end, from the signal to the process gone.
constexpr int kEndBoundMs = 3000;

// The child: a logged-in station, as the program runs it after the login.
// `what` names the parts to hang: archive, worklist, camera.
int runStation(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList what = QString::fromLatin1(argv[2]).split(QLatin1Char(','));
    Startup::prepareApplication(app);
    Startup::endOnTerminationSignals(app);
    int status = 0;
    {
        MainWindow window;
        window.show();
        if (what.contains(QLatin1String("worklist"))) {
            auto *service = window.findChild<DicomService *>();
            auto *query = new WorklistQuery(&window);
            query->start(service->worklist(), service->settings().stationAeTitle,
                         QDate::currentDate(), service->timeoutSeconds());
        }
        if (what.contains(QLatin1String("camera"))) {
            // Records from the first frame on.
            auto *cameras = window.findChild<CameraManager *>();
            auto *record = window.findChild<QPushButton *>(QStringLiteral("pushButton_3"));
            auto once = std::make_shared<QMetaObject::Connection>();
            *once =
                QObject::connect(cameras, &CameraManager::frameCaptured, record, [once, record] {
                    QObject::disconnect(*once);
                    record->click();
                });
        }
        status = app.exec();
    }
    return Startup::leave(status);
}

// Accepts connections and never answers, as an archive whose service hangs.
class HungPeer : public QObject
{
public:
    HungPeer()
    {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                ++connections;
                connect(socket, &QTcpSocket::readyRead, this,
                        [this, socket] { received += socket->readAll().size(); });
            }
        });
    }
    QTcpServer server;
    int connections = 0;
    qint64 received = 0;
};

QString dayVideos(const QString &storage)
{
    return storage + QStringLiteral("/Video/") +
           QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
}

// Frames ffmpeg decodes from a file, -1 when it cannot read it.
int decodedFrames(const QString &path)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                 "stream=nb_read_frames", "-of", "default=noprint_wrappers=1:nokey=1", path});
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
        return -1;
    bool ok = false;
    const int frames = probe.readAllStandardOutput().trimmed().toInt(&ok);
    return ok ? frames : -1;
}

} // namespace

class ExitTest : public QObject
{
    Q_OBJECT

private slots:
    void endsWithinBound_data();
    void endsWithinBound();
};

void ExitTest::endsWithinBound_data()
{
    QTest::addColumn<QString>("hung");
    QTest::newRow("archive never answers a delivery") << "archive";
    QTest::newRow("worklist never answers a query") << "worklist";
    QTest::newRow("camera stuck in its driver while recording") << "camera";
    QTest::newRow("all at once") << "archive,worklist,camera";
}

void ExitTest::endsWithinBound()
{
    QFETCH(QString, hung);
    const bool archive = hung.contains(QLatin1String("archive"));
    const bool worklist = hung.contains(QLatin1String("worklist"));
    const bool camera = hung.contains(QLatin1String("camera"));
    if (camera && (QStandardPaths::findExecutable("gst-launch-1.0").isEmpty() ||
                   QStandardPaths::findExecutable("ffprobe").isEmpty()))
        QSKIP("gst-launch-1.0 and ffprobe are needed (scripts/install-deps.sh installs them)");

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString station = root.path() + QStringLiteral("/station");
    const QString storage = root.path() + QStringLiteral("/Orvik_windows");
    QVERIFY(QDir().mkpath(station));
    QVERIFY(QFile::copy(QStringLiteral(ORVIK_SOURCE_DIR "/config/station.ini"),
                        station + QStringLiteral("/station.ini")));

    HungPeer peer;
    QVERIFY(peer.server.isListening());
    {
        QSettings ini(station + QStringLiteral("/station.ini"), QSettings::IniFormat);
        ini.beginGroup(QStringLiteral("dicom"));
        ini.setValue(QStringLiteral("stationAeTitle"), QStringLiteral("ORVIK_ES"));
        if (archive) {
            ini.setValue(QStringLiteral("archiveHost"), QStringLiteral("127.0.0.1"));
            ini.setValue(QStringLiteral("archivePort"), peer.server.serverPort());
            ini.setValue(QStringLiteral("archiveAeTitle"), QStringLiteral("PACS"));
        }
        if (worklist) {
            ini.setValue(QStringLiteral("worklistHost"), QStringLiteral("127.0.0.1"));
            ini.setValue(QStringLiteral("worklistPort"), peer.server.serverPort());
            ini.setValue(QStringLiteral("worklistAeTitle"), QStringLiteral("WORKLIST"));
        }
    }
    // An object waiting for the archive: the sender connects at start-up.
    const QString waiting = storage + QStringLiteral("/outbox/20000101_000000_000.dcm");
    QVERIFY(QDir().mkpath(storage + QStringLiteral("/outbox")));
    {
        QFile object(waiting);
        QVERIFY(object.open(QIODevice::WriteOnly));
        object.write(QByteArray(4096, '\0'));
    }

    // The camera is a named pipe this test feeds with part of a video and then
    // leaves open without another byte: the reader blocks inside GStreamer.
    QByteArray feed;
    int fifo = -1;
    const QString fifoPath = root.path() + QStringLiteral("/camera.fifo");
    QString cameras = QStringLiteral("Scope=pattern:160x120@15");
    if (camera) {
        const QString video = root.path() + QStringLiteral("/camera.avi");
        QCOMPARE(
            QProcess::execute(QStringLiteral("gst-launch-1.0"),
                              {"-q", "videotestsrc", "num-buffers=150", "!",
                               "video/x-raw,width=160,height=120,framerate=30/1", "!", "jpegenc",
                               "!", "avimux", "!", "filesink", "location=" + video}),
            0);
        QFile file(video);
        QVERIFY(file.open(QIODevice::ReadOnly));
        feed = file.readAll().left(int(file.size() * 2 / 5)); // about 60 frames, 2 s
        QCOMPARE(::mkfifo(QFile::encodeName(fifoPath).constData(), 0600), 0);
        // Read and write: opening never blocks, and the pipe never reaches its end.
        fifo = ::open(QFile::encodeName(fifoPath).constData(), O_RDWR | O_NONBLOCK);
        QVERIFY(fifo >= 0);
        cameras = QStringLiteral("Scope=file:") + fifoPath;
    }
    QTimer feeder;
    connect(&feeder, &QTimer::timeout, this, [&feed, fifo] {
        while (!feed.isEmpty()) {
            const ssize_t written = ::write(fifo, feed.constData(), size_t(feed.size()));
            if (written <= 0)
                return;
            feed.remove(0, int(written));
        }
    });
    if (camera)
        feeder.start(5);

    QProcess child;
    child.setWorkingDirectory(station);
    child.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ORVIK_CAMERAS"), cameras);
    child.setProcessEnvironment(env);
    QByteArray log;
    connect(&child, &QProcess::readyRead, this, [&] { log += child.readAll(); });
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--station"), hung});
    QVERIFY(child.waitForStarted());
    const auto cleanup = qScopeGuard([&] {
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished();
        }
        if (fifo >= 0)
            ::close(fifo);
    });

    // Every hung part is busy before the signal: the peer holds a request
    // (one per DICOM exchange), the camera delivered its frames and stopped.
    const int exchanges = int(archive) + int(worklist);
    QTRY_VERIFY_WITH_TIMEOUT(peer.connections >= exchanges && (exchanges == 0 || peer.received > 0),
                             10000);
    if (camera) {
        QTRY_VERIFY2_WITH_TIMEOUT(log.contains("[CameraThread] 开始录制:"), log.constData(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(feed.isEmpty(), 10000);
        QTest::qWait(4000); // the fed frames (2 s) play at their own rate
    }
    if (worklist || archive)
        QTest::qWait(300); // both requests sent, not only one

    QElapsedTimer ending;
    ending.start();
    QCOMPARE(::kill(pid_t(child.processId()), SIGTERM), 0);
    const bool ended = child.waitForFinished(kEndBoundMs);
    const qint64 took = ending.elapsed();
    log += child.readAll();
    QVERIFY2(ended, qPrintable(QStringLiteral("still running after %1 ms\n").arg(took) +
                               QString::fromUtf8(log)));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(child.exitCode() == 0, log.constData());
    QVERIFY2(log.contains("收到终止信号: 15"), log.constData());

    // Nothing the archive did not keep leaves the outbox.
    QVERIFY(QFile::exists(waiting));
    if (archive)
        QVERIFY2(log.contains("[OutboxSender] 发送已中止"), log.constData());

    if (camera) {
        // The recording was finalised from what was written: a finished file
        // (not one for the next start to repair), every frame written decodable.
        QVERIFY2(log.contains("[CameraThread] 摄像头无响应"), log.constData());
        const QStringList recorded =
            QDir(dayVideos(storage)).entryList({QStringLiteral("*.avi")}, QDir::Files);
        QCOMPARE(recorded.size(), 1);
        const QString path = dayVideos(storage) + QLatin1Char('/') + recorded.first();
        QCOMPARE(int(AviRepair::inspect(path)), int(AviRepair::State::Finished));
        const QRegularExpressionMatch end =
            QRegularExpression(
                QStringLiteral("录像结束: \\S+ 摄像头断开 \\S+ 采集 (\\d+) 写入 (\\d+)"))
                .match(QString::fromUtf8(log));
        QVERIFY2(end.hasMatch(), log.constData());
        const int written = end.captured(2).toInt();
        QVERIFY2(written >= 10, log.constData());
        QCOMPARE(decodedFrames(path), written);
    }
}

int main(int argc, char **argv)
{
    if (argc > 2 && qstrcmp(argv[1], "--station") == 0)
        return runStation(argc, argv);
    QApplication app(argc, argv);
    ExitTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_exit.moc"
