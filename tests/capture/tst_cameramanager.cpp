#include "CameraManager.h"
#include "CameraThread.h"
#include "CaptureTestSupport.h"

#include "AviRepair.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace capturetest;

namespace {

// Cameras of distinct sizes, so a frame tells which list position opened.
const QString threeCameras = "Scope A=pattern:64x48@30\n"
                             "Scope B=pattern:80x60@30\n"
                             "Scope C=pattern:96x72@30\n";

void writeList(const QString &path, const QString &text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
}

// A manager on an @file camera list, with the width of the newest frame.
struct ManagerFixture
{
    explicit ManagerFixture(const QString &list)
        : listPath(dir.filePath("cameras.txt")), env("@" + listPath),
          opened(&manager, &CameraManager::cameraOpened),
          listUpdated(&manager, &CameraManager::cameraListUpdated)
    {
        writeList(listPath, list);
        QObject::connect(&manager, &CameraManager::frameCaptured, [this](const cv::Mat &frame) {
            ++frames;
            lastWidth = frame.cols;
        });
    }

    // True once a frame of that width arrived after the call.
    bool frameOfWidth(int width, int timeoutMs = 5000)
    {
        lastWidth = 0;
        QElapsedTimer clock;
        clock.start();
        while (lastWidth != width && clock.elapsed() < timeoutMs)
            QTest::qWait(10);
        return lastWidth == width;
    }

    QTemporaryDir dir;
    QString listPath;
    ScopedCameras env;
    CameraManager manager;
    QSignalSpy opened;
    QSignalSpy listUpdated;
    int frames = 0;
    int lastWidth = 0;
};

QList<int> indices(const QSignalSpy &spy)
{
    QList<int> result;
    for (const QList<QVariant> &args : spy)
        result << args.at(0).toInt();
    return result;
}

} // namespace

class TestCameraManager : public QObject
{
    Q_OBJECT

private slots:
    void scanSwitchAndReopen();
    void singleCameraSwitchKeepsCamera();
    void invalidIndexAndNoCamera();
    void reentrantOpenStartsNoSecondThread();
    void hotPlugFollowsListFile();
    void closeWhileRecording();
    void openCameraFollowedByIdentity();
    void unplugByListRemovalEndsRecording();
    void closedCameraReportsNothing();
    void slowViewBuildsNoBacklog();
    void stuckCameraIsLeftWithItsRecordingKept();
};

void TestCameraManager::scanSwitchAndReopen()
{
    LogCapture log;
    ManagerFixture f(threeCameras);
    const QStringList names{"Scope A", "Scope B", "Scope C"};

    QCOMPARE(f.manager.scanCameras(), 3);
    QCOMPARE(f.manager.getCameraNameList(), names);
    QCOMPARE(f.listUpdated.count(), 1);
    QCOMPARE(f.listUpdated.at(0).at(0).toStringList(), names);
    QCOMPARE(log.count("[CameraManager] 发现摄像头数量: 3"), 1);
    QCOMPARE(log.count("  [1] Scope B deviceName:pattern:80x60@30"), 1);

    // Without an open camera the first switch opens 0, then 1, 2 and back to 0.
    const int widths[] = {64, 80, 96, 64};
    for (int width : widths) {
        QVERIFY(f.manager.switchToNextCamera());
        QVERIFY2(f.frameOfWidth(width), qPrintable(QString::number(f.lastWidth)));
    }
    QCOMPARE(indices(f.opened), (QList<int>{0, 1, 2, 0}));
    QCOMPARE(f.listUpdated.count(), 1 + 4 * 2); // each switch scans, each opening reports

    QVERIFY(f.manager.openCamera(2));
    QVERIFY(f.frameOfWidth(96));
    QVERIFY(f.manager.reopenCamera());
    QCOMPARE(f.opened.last().at(0).toInt(), 2);
    QVERIFY(f.frameOfWidth(96));
    QVERIFY(f.manager.isCameraOpen());
}

void TestCameraManager::singleCameraSwitchKeepsCamera()
{
    LogCapture log;
    ManagerFixture f("Only=pattern:64x48@30\n");
    QVERIFY(f.manager.openCamera(0));
    QVERIFY(f.frameOfWidth(64));

    QVERIFY(!f.manager.switchToNextCamera());
    QCOMPARE(log.count("[CameraManager] 没有其他可用摄像头"), 1);
    QVERIFY(f.manager.isCameraOpen());
    QCOMPARE(f.opened.count(), 1);
    QVERIFY(f.frameOfWidth(64));
}

void TestCameraManager::invalidIndexAndNoCamera()
{
    LogCapture log;
    ManagerFixture f("");
    const QString video = f.dir.filePath("clip.avi");

    QVERIFY(!f.manager.openCamera(0));
    QCOMPARE(log.count("[CameraManager] 无效的摄像头索引: 0"), 1);
    QVERIFY(!f.manager.reopenCamera());
    QVERIFY(!f.manager.startRecording(video));
    QVERIFY(!f.manager.isRecording());
    QVERIFY(!QFile::exists(video));
    QVERIFY(!f.manager.switchToNextCamera());

    // A bad index closes the open camera first and leaves none open.
    writeList(f.listPath, threeCameras);
    QVERIFY(f.manager.openCamera(1));
    QVERIFY(!f.manager.openCamera(3));
    QVERIFY(!f.manager.openCamera(-1));
    QCOMPARE(log.count("[CameraManager] 无效的摄像头索引:"), 3);
    QVERIFY(!f.manager.isCameraOpen());
    QCOMPARE(indices(f.opened), QList<int>{1});
}

void TestCameraManager::reentrantOpenStartsNoSecondThread()
{
    LogCapture log;
    ManagerFixture f(threeCameras);
    QList<bool> nestedResults;
    // Like a camera combo box that opens its selection when the list changes.
    QObject::connect(&f.manager, &CameraManager::cameraListUpdated, &f.manager,
                     [&] { nestedResults << f.manager.openCamera(1); });

    QVERIFY(f.manager.openCamera(0));
    QVERIFY(!nestedResults.isEmpty());
    for (bool result : qAsConst(nestedResults))
        QVERIFY(result);
    QCOMPARE(log.count("[CameraManager] 正在打开摄像头中，跳过重复调用"), nestedResults.size());
    QCOMPARE(f.manager.findChildren<CameraThread *>().size(), 1);
    QCOMPARE(indices(f.opened), QList<int>{0});
    QVERIFY(f.frameOfWidth(64));
}

void TestCameraManager::hotPlugFollowsListFile()
{
    LogCapture log;
    ManagerFixture f("Scope A=pattern:64x48@30\n");
    QSignalSpy changed(&f.manager, &CameraManager::cameraHotPlugChanged);
    QSignalSpy changes(&f.manager, &CameraManager::camerasChanged);
    const auto lastChange = [&] {
        return QPair<QStringList, QStringList>(changes.last().at(0).toStringList(),
                                               changes.last().at(1).toStringList());
    };
    using Change = QPair<QStringList, QStringList>;

    f.manager.startHotPlugMonitor(40);
    QCOMPARE(log.count("[CameraManager] 热插拔监控已启动，间隔: 40 ms"), 1);
    // The camera present when watching starts is not reported as plugged in.
    QTest::qWait(200);
    QCOMPARE(changed.count(), 0);

    // Another camera in the same place is news even though the count stays.
    writeList(f.listPath, "Scope Z=pattern:64x48@30\n");
    QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 1, 2000);
    QCOMPARE(lastChange(), Change({"Scope Z"}, {"Scope A"}));

    writeList(f.listPath, "");
    QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 2, 2000);
    QCOMPARE(lastChange(), Change({}, {"Scope Z"}));
    QVERIFY(f.manager.getCameraNameList().isEmpty());

    writeList(f.listPath, "Scope Z=pattern:64x48@30\nScope B=pattern:80x60@30\n");
    QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 3, 2000);
    QCOMPARE(lastChange(), Change({"Scope Z", "Scope B"}, {}));
    QCOMPARE(changed.count(), 3);
    QCOMPARE(f.listUpdated.last().at(0).toStringList(), (QStringList{"Scope Z", "Scope B"}));
    QCOMPARE(log.count("[CameraManager] 检测到摄像头数量变化: 1 -> 0"), 1);
    QCOMPARE(log.count("[CameraManager] 检测到摄像头数量变化: 0 -> 2"), 1);
    QTest::qWait(200);
    QCOMPARE(changes.count(), 3);
    QVERIFY(!f.manager.isCameraOpen());

    f.manager.stopHotPlugMonitor();
    writeList(f.listPath, "");
    QTest::qWait(200);
    QCOMPARE(changes.count(), 3);
}

void TestCameraManager::closeWhileRecording()
{
    LogCapture log;
    ManagerFixture f(threeCameras);
    const QString video = f.dir.filePath("clip.avi");
    QVERIFY(f.manager.openCamera(1));
    QVERIFY(f.frameOfWidth(80));
    QVERIFY(f.manager.startRecording(video));
    QVERIFY(f.manager.isRecording());
    const int seen = f.frames;
    QTRY_VERIFY_WITH_TIMEOUT(f.frames >= seen + 6, 5000);

    f.manager.closeCamera();
    f.manager.closeCamera();
    QCOMPARE(log.count("[CameraManager] 摄像头已关闭"), 1);
    QVERIFY(!f.manager.isRecording());
    QTRY_COMPARE_WITH_TIMEOUT(log.count("[CameraManager] 线程已结束"), 1, 2000);

    const VideoInfo info = readVideo(video);
    QCOMPARE(info.fourcc, mjpg());
    QCOMPARE(info.width, 80);
    QCOMPARE(info.height, 60);
    QCOMPARE(info.fps, 30.0);
    QVERIFY(info.frames >= 5);
}

// The open camera keeps its place in the operator's eyes however the list
// around it changes: found by name and device, not by position.
void TestCameraManager::openCameraFollowedByIdentity()
{
    ManagerFixture f(threeCameras);
    QCOMPARE(f.manager.currentIndex(), -1);
    QVERIFY(f.manager.openCamera(1));
    QCOMPARE(f.manager.currentIndex(), 1);
    QVERIFY(f.frameOfWidth(80));

    writeList(f.listPath, "New=pattern:32x24@30\n" + threeCameras);
    f.manager.scanCameras();
    QCOMPARE(f.manager.currentIndex(), 2);
    // The next camera after the open one, not after its old position.
    QVERIFY(f.manager.switchToNextCamera());
    QCOMPARE(f.manager.currentIndex(), 3);
    QVERIFY(f.frameOfWidth(96));
    QVERIFY(f.manager.reopenCamera());
    QCOMPARE(f.manager.getCameraNameList().at(f.manager.currentIndex()), QString("Scope C"));

    // Same name, other source: another camera.
    writeList(f.listPath, "Scope C=pattern:96x72@15\n");
    f.manager.scanCameras();
    QCOMPARE(f.manager.currentIndex(), -1);
}

// Taking a virtual camera's entry out of its list is pulling its cable: the
// read loop ends as on a failed read and a recording ends with the camera,
// playable. Putting the entry back lets it be opened again. The number of
// cycles can be raised through ORVIK_UNPLUG_CYCLES for a longer run.
void TestCameraManager::unplugByListRemovalEndsRecording()
{
    ManagerFixture f("Scope A=pattern:64x48@30\nScope B=pattern:80x60@30\n");
    QSignalSpy disconnected(&f.manager, &CameraManager::cameraDisconnected);
    QSignalSpy ended(&f.manager, &CameraManager::recordingEnded);
    f.manager.startHotPlugMonitor(40);
    const int cycles = qEnvironmentVariableIsSet("ORVIK_UNPLUG_CYCLES")
                           ? qEnvironmentVariableIntValue("ORVIK_UNPLUG_CYCLES")
                           : 4;

    for (int cycle = 0; cycle < cycles; ++cycle) {
        QVERIFY(f.manager.openCamera(1));
        QVERIFY(f.frameOfWidth(80));
        const QString video = f.dir.filePath(QString("clip%1.avi").arg(cycle));
        QVERIFY(f.manager.startRecording(video));
        const int seen = f.frames;
        QTRY_VERIFY_WITH_TIMEOUT(f.frames >= seen + 5, 5000);

        writeList(f.listPath, "Scope A=pattern:64x48@30\n");
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), cycle + 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(disconnected.count(), cycle + 1, 5000);
        const auto result = ended.last().at(0).value<RecordingResult>();
        QCOMPARE(result.path, video);
        QCOMPARE(int(result.reason), int(RecordingResult::Reason::CameraLost));
        QVERIFY(!f.manager.isRecording());
        const VideoInfo info = readVideo(video);
        QCOMPARE(info.width, 80);
        QVERIFY2(info.frames >= 5, qPrintable(QString::number(info.frames)));

        writeList(f.listPath, "Scope A=pattern:64x48@30\nScope B=pattern:80x60@30\n");
        QTRY_COMPARE_WITH_TIMEOUT(f.manager.getCameraNameList().size(), 2, 5000);
    }
    QCOMPARE(ended.count(), cycles);
    QCOMPARE(disconnected.count(), cycles);
}

// A camera that ended while its reports were still queued, replaced before
// they arrive: the window must not hear that the new camera disconnected.
void TestCameraManager::closedCameraReportsNothing()
{
    ManagerFixture f("Short=pattern:64x48@30:frames=5\nLong=pattern:80x60@30\n");
    QSignalSpy disconnected(&f.manager, &CameraManager::cameraDisconnected);
    QVector<int> widths;
    QObject::connect(&f.manager, &CameraManager::frameCaptured,
                     [&](const cv::Mat &frame) { widths << frame.cols; });

    QVERIFY(f.manager.openCamera(0));
    auto *first = f.manager.findChild<CameraThread *>();
    QVERIFY(first);
    QVERIFY(first->wait(5000)); // ended, its frames and disconnect still queued
    QVERIFY(f.manager.openCamera(1));
    QVERIFY(f.frameOfWidth(80));

    QCOMPARE(disconnected.count(), 0);
    QVERIFY(!widths.contains(64));
    QVERIFY(f.manager.isCameraOpen());
}

// A view that needs 200 ms per frame against a 30 fps camera: frames must be
// dropped for display instead of piling up, while the recording made at the
// same time still holds every frame read.
void TestCameraManager::slowViewBuildsNoBacklog()
{
    QTemporaryDir dir;
    const QString video = dir.filePath("clip.avi");
    ScopedCameras env("Cam=pattern:640x480@30");
    CameraManager manager;

    QElapsedTimer clock;
    QVector<QPair<qint64, long>> memory; // (ms since start, KiB resident)
    int shown = 0;
    QObject::connect(&manager, &CameraManager::frameCaptured, &manager, [&](const cv::Mat &) {
        ++shown;
        memory.append({clock.elapsed(), residentKb()});
        QThread::msleep(200);
    });

    QVERIFY(manager.openCamera(0));
    auto *thread = manager.findChild<CameraThread *>();
    QVERIFY(thread);
    QSignalSpy ended(thread, &CameraThread::recordingEnded);
    // In the capture thread after frames 30 and 120: exactly 90 frames read.
    std::atomic<int> readings{0};
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    QObject::connect(
        thread, &CameraThread::fpsUpdated, thread,
        [&](double) {
            const int n = ++readings;
            if (n == 1) {
                started = manager.startRecording(video);
            } else if (n == 4) {
                thread->stopRecording();
                done = true;
            }
        },
        Qt::DirectConnection);
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(done, 15000);
    manager.closeCamera();
    QVERIFY(started);
    // Every frame read reached the recorder; one placed too early for the
    // file's clock (a burst after a stall on a loaded machine) is counted.
    QCOMPARE(ended.count(), 1);
    const auto result = ended.at(0).at(0).value<RecordingResult>();
    QCOMPARE(result.framesCaptured, qint64(90));
    QCOMPARE(result.framesWritten + result.framesDropped, qint64(90));
    QVERIFY(result.framesWritten >= 80);
    QCOMPARE(qint64(readVideo(video).frames), result.framesWritten);
    QVERIFY(shown > 5);

    // Frames the view had no time for were dropped, not queued: nothing is
    // left to show once the camera is closed.
    const int shownBeforeClose = shown;
    QTest::qWait(600);
    QVERIFY2(shown - shownBeforeClose <= 1, qPrintable(QString::number(shown - shownBeforeClose)));

    // Compare the resident size over the later part of the run: queued frames
    // (900 KiB each, 25 more per second than shown) would add tens of MiB.
    long early = -1;
    long late = -1;
    for (const auto &sample : qAsConst(memory)) {
        if (early < 0 && sample.first >= 1500)
            early = sample.second;
        late = sample.second;
    }
    QVERIFY(early > 0);
    QVERIFY2(late - early < 15 * 1024,
             qPrintable(QString("resident %1 KiB -> %2 KiB").arg(early).arg(late)));
}

// A camera stuck inside its driver: a named pipe fed with part of a video and
// then left open without another byte, so the read blocks in GStreamer. Closing
// it ends within the bound, finalises its recording from the frames written,
// and leaves the thread alone until the driver lets go.
void TestCameraManager::stuckCameraIsLeftWithItsRecordingKept()
{
    if (QStandardPaths::findExecutable("gst-launch-1.0").isEmpty())
        QSKIP("gst-launch-1.0 is not installed (scripts/install-deps.sh installs it)");
    QTemporaryDir dir;
    const QString stream = dir.filePath("stream.avi");
    QCOMPARE(QProcess::execute("gst-launch-1.0",
                               {"-q", "videotestsrc", "num-buffers=150", "!",
                                "video/x-raw,width=160,height=120,framerate=30/1", "!", "jpegenc",
                                "!", "avimux", "!", "filesink", "location=" + stream}),
             0);
    QFile file(stream);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray feed = file.readAll().left(int(file.size() * 2 / 5)); // about 60 frames
    const QString pipe = dir.filePath("camera.fifo");
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // Read and write: opening never blocks, and the pipe ends only when closed.
    int fd = ::open(QFile::encodeName(pipe).constData(), O_RDWR | O_NONBLOCK);
    QVERIFY(fd >= 0);
    const auto closePipe = qScopeGuard([&fd] {
        if (fd >= 0)
            ::close(fd);
    });
    QTimer feeder;
    connect(&feeder, &QTimer::timeout, this, [&feed, fd] {
        while (!feed.isEmpty()) {
            const ssize_t written = ::write(fd, feed.constData(), size_t(feed.size()));
            if (written <= 0)
                return;
            feed.remove(0, int(written));
        }
    });
    feeder.start(5);

    ScopedCameras env("Stuck=file:" + pipe);
    CameraManager manager;
    QSignalSpy ended(&manager, &CameraManager::recordingEnded);
    int frames = 0;
    connect(&manager, &CameraManager::frameCaptured, this, [&frames] { ++frames; });
    QVERIFY(manager.openCamera(0));
    QTRY_VERIFY_WITH_TIMEOUT(frames > 0, 10000);
    const QString video = dir.filePath("stuck.avi");
    QVERIFY(manager.startRecording(video));
    QTRY_VERIFY_WITH_TIMEOUT(feed.isEmpty(), 10000);
    // The fed frames play at their own rate; then nothing more comes.
    for (int before = -1; before != frames;) {
        before = frames;
        QTest::qWait(700);
    }
    QPointer<CameraThread> thread = manager.findChild<CameraThread *>();
    QVERIFY(thread);

    QElapsedTimer closing;
    closing.start();
    manager.closeCamera();
    QVERIFY2(closing.elapsed() < 3000, qPrintable(QString::number(closing.elapsed())));
    QCOMPARE(ended.count(), 1);
    const auto result = ended.at(0).at(0).value<RecordingResult>();
    QCOMPARE(int(result.reason), int(RecordingResult::Reason::CameraLost));
    QVERIFY2(result.framesWritten >= 10, qPrintable(QString::number(result.framesWritten)));
    QCOMPARE(int(AviRepair::inspect(video)), int(AviRepair::State::Finished));
    QCOMPARE(qint64(readVideo(video).frames), result.framesWritten);

    // Left running, never destroyed while it runs, and no longer the manager's.
    QVERIFY(thread);
    QVERIFY(thread->isRunning());
    QVERIFY(!thread->parent());
    QVERIFY(!manager.isCameraOpen());

    // The driver lets go (the pipe ends): the thread ends and is cleaned up,
    // and its recording is not ended a second time.
    ::close(fd);
    fd = -1;
    QTRY_VERIFY_WITH_TIMEOUT(thread.isNull(), 10000);
    QCOMPARE(ended.count(), 1);
}

int runCameraManagerTests(int argc, char **argv)
{
    TestCameraManager test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_cameramanager.moc"
