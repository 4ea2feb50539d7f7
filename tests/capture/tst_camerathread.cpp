#include "CameraThread.h"
#include "CaptureTestSupport.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/imgproc.hpp>

#include <atomic>
#include <set>

using namespace capturetest;

namespace {

// A capture thread on one camera of a virtual list, with what it sends.
// The spies are direct connections, so they count in the capture thread.
struct ThreadFixture
{
    explicit ThreadFixture(const QString &cameras, int index = 0)
        : env(cameras), thread(index), disconnected(&thread, &CameraThread::cameraDisconnected),
          fps(&thread, &CameraThread::fpsUpdated), ended(&thread, &CameraThread::recordingEnded)
    {
        QObject::connect(&thread, &CameraThread::frameCaptured,
                         [this](const cv::Mat &frame) { frames.append(frame); });
    }

    // Waits for the capture loop to end and for what it posted to arrive.
    bool finish(int timeoutMs = 10000)
    {
        const bool ended = thread.wait(timeoutMs);
        QTest::qWait(50);
        return ended;
    }

    ScopedCameras env;
    CameraThread thread;
    QSignalSpy disconnected;
    QSignalSpy fps;
    QSignalSpy ended;
    QVector<cv::Mat> frames;

    RecordingResult result(int i) const { return ended.at(i).at(0).value<RecordingResult>(); }
};

} // namespace

class TestCameraThread : public QObject
{
    Q_OBJECT

private slots:
    void framesFlowAndRate_data();
    void framesFlowAndRate();
    void unopenableSource_data();
    void unopenableSource();
    void fileSourcePlaysItsFrames();
    void recordingHoldsFramesRead_data();
    void recordingHoldsFramesRead();
    void pauseLeavesSpanOutOfRecording();
    void recordingSwitchFailureAndStop();
    void stopWhileOpeningEndsThread();
};

void TestCameraThread::framesFlowAndRate_data()
{
    QTest::addColumn<int>("frameLimit");
    QTest::addColumn<int>("fpsReadings");

    QTest::newRow("29 frames") << 29 << 0;
    QTest::newRow("30 frames") << 30 << 1;
    QTest::newRow("60 frames") << 60 << 2;
}

void TestCameraThread::framesFlowAndRate()
{
    QFETCH(int, frameLimit);
    QFETCH(int, fpsReadings);

    LogCapture log;
    ThreadFixture f(QString("Cam=pattern:160x120@30:frames=%1").arg(frameLimit));
    f.thread.start();
    QTRY_COMPARE_WITH_TIMEOUT(f.disconnected.count(), 1, 10000);
    QVERIFY(f.finish());

    QCOMPARE(f.disconnected.count(), 1);
    // A starved reader loses frames like a real driver buffer does, so count
    // the readings against the frames actually read: one per 30.
    const int read = f.thread.framesRead();
    QVERIFY2(read > frameLimit / 2 && read <= frameLimit, qPrintable(QString::number(read)));
    QCOMPARE(f.fps.count(), read / 30);
    if (read < frameLimit)
        fpsReadings = read / 30;
    // The first reading includes opening the device.
    if (fpsReadings > 0) {
        const double first = f.fps.at(0).at(0).toDouble();
        QVERIFY2(first > 10.0 && first < 40.0, qPrintable(QString::number(first)));
    }
    if (fpsReadings > 1) {
        const double second = f.fps.at(1).at(0).toDouble();
        QVERIFY2(second > 20.0 && second < 40.0, qPrintable(QString::number(second)));
    }

    QVERIFY2(f.frames.size() > read / 2 && f.frames.size() <= read,
             qPrintable(QString::number(f.frames.size())));
    std::set<const uchar *> buffers;
    for (const cv::Mat &frame : qAsConst(f.frames)) {
        QCOMPARE(frame.cols, 160);
        QCOMPARE(frame.rows, 120);
        QCOMPARE(frame.type(), CV_8UC3);
        buffers.insert(frame.data);
    }
    // Every frame handed out is its own copy, never the buffer reads go into.
    QCOMPARE(int(buffers.size()), f.frames.size());
    QVERIFY(cv::norm(f.frames.first(), f.frames.last(), cv::NORM_L1) > 0);

    QCOMPARE(log.count("[CameraThread] 读取帧失败，摄像头可能已断开"), 1);
    QCOMPARE(log.count("[CameraThread] 线程结束"), 1);
}

void TestCameraThread::unopenableSource_data()
{
    QTest::addColumn<QString>("cameras");
    QTest::addColumn<int>("index");

    QTest::newRow("unknown source") << "Cam=camera:nothing" << 0;
    QTest::newRow("bad pattern") << "Cam=pattern:0x0@30" << 0;
    QTest::newRow("missing file") << "Cam=file:/nonexistent/clip.avi" << 0;
    QTest::newRow("not a video") << "Cam=file:%TEXT%" << 0;
    QTest::newRow("entry without source") << "Cam" << 0;
    QTest::newRow("index beyond list") << "Cam=pattern:64x48@30" << 1;
}

void TestCameraThread::unopenableSource()
{
    QFETCH(QString, cameras);
    QFETCH(int, index);

    QTemporaryDir dir;
    QFile text(dir.filePath("notes.avi"));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("not a video at all\n");
    text.close();
    cameras.replace("%TEXT%", text.fileName());

    LogCapture log;
    ThreadFixture f(cameras, index);
    f.thread.start();
    QVERIFY(f.finish());

    QCOMPARE(f.disconnected.count(), 1);
    QVERIFY(f.frames.isEmpty());
    QCOMPARE(f.fps.count(), 0);
    QCOMPARE(log.count(QString("[CameraThread] 无法打开摄像头: %1").arg(index)), 1);
    QCOMPARE(log.count("[CameraThread] 线程结束"), 0);
}

void TestCameraThread::fileSourcePlaysItsFrames()
{
    // Quotes and blanks in the path must survive the pipeline text.
    QTemporaryDir root;
    const QString dirPath = root.filePath("my \"clips\"");
    QVERIFY(QDir().mkpath(dirPath));
    const QString clip = dirPath + "/clip.avi";
    {
        cv::VideoWriter writer(clip.toStdString(), mjpg(), 30.0, cv::Size(160, 120), true);
        QVERIFY(writer.isOpened());
        for (int i = 0; i < 20; ++i)
            writer.write(cv::Mat(120, 160, CV_8UC3, cv::Scalar(200, 40, 10 * i)));
    }

    ThreadFixture f("Clip=file:" + clip);
    f.thread.start();
    QTRY_COMPARE_WITH_TIMEOUT(f.disconnected.count(), 1, 10000);
    QVERIFY(f.finish());

    QVERIFY2(f.frames.size() > 10 && f.frames.size() <= 20,
             qPrintable(QString::number(f.frames.size())));
    const cv::Scalar mean = cv::mean(f.frames.first());
    QCOMPARE(f.frames.first().cols, 160);
    QVERIFY2(std::abs(mean[0] - 200) < 15 && std::abs(mean[1] - 40) < 15,
             qPrintable(QString("%1 %2").arg(mean[0]).arg(mean[1])));
}

void TestCameraThread::recordingHoldsFramesRead_data()
{
    QTest::addColumn<int>("frameLimit");
    QTest::addColumn<int>("stopAt"); // frame after which recording stops, 0: never
    QTest::addColumn<int>("expected");

    QTest::newRow("stopped") << 62 << 60 << 30;
    QTest::newRow("device ends while recording") << 40 << 0 << 10;
}

namespace {

RecordingResult::Reason reasonOf(int stopAt)
{
    return stopAt ? RecordingResult::Reason::Stopped : RecordingResult::Reason::CameraLost;
}

} // namespace

void TestCameraThread::recordingHoldsFramesRead()
{
    QFETCH(int, frameLimit);
    QFETCH(int, stopAt);
    QFETCH(int, expected);

    QTemporaryDir dir;
    const QString path = dir.filePath("clip.avi");
    LogCapture log;
    // The file takes the camera's own rate.
    ThreadFixture f(QString("Cam=pattern:160x120@25:frames=%1").arg(frameLimit));

    // fpsUpdated is emitted in the capture thread right after every 30th
    // frame; starting and stopping there covers an exact span of frames read.
    std::atomic<int> readings{0};
    std::atomic<bool> started{false};
    QObject::connect(
        &f.thread, &CameraThread::fpsUpdated, &f.thread,
        [&](double) {
            const int n = ++readings;
            if (n == 1)
                started = f.thread.startRecording(path);
            else if (n * 30 == stopAt)
                f.thread.stopRecording();
        },
        Qt::DirectConnection);
    f.thread.start();
    QTRY_COMPARE_WITH_TIMEOUT(f.disconnected.count(), 1, 10000);
    QVERIFY(f.finish());

    QVERIFY(started);
    QVERIFY(!f.thread.isRecording());
    QCOMPARE(f.ended.count(), 1);
    const RecordingResult result = f.result(0);
    QCOMPARE(result.path, path);
    QCOMPARE(result.reason, reasonOf(stopAt));
    // Every frame read while recording reached the recorder; one that came
    // too early for the file's clock (a burst after a stall) is counted.
    QCOMPARE(result.framesCaptured, qint64(expected));
    QCOMPARE(result.framesWritten + result.framesDropped, qint64(expected));
    QVERIFY(result.framesWritten >= expected * 2 / 3);
    const VideoInfo video = readVideo(path);
    QVERIFY(video.opened);
    QCOMPARE(video.fourcc, mjpg());
    QCOMPARE(video.width, 160);
    QCOMPARE(video.height, 120);
    QCOMPARE(video.fps, 25.0);
    QCOMPARE(qint64(video.frames), result.framesWritten);
    QCOMPARE(log.count("[CameraThread] 开始录制: \"" + path + "\""), 1);
    QCOMPARE(log.count("[CameraThread] 录制停止: \"" + path + "\""), 1);
}

void TestCameraThread::pauseLeavesSpanOutOfRecording()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("paused.avi");
    ThreadFixture f("Cam=pattern:160x120@30");
    f.thread.start();
    QTRY_VERIFY_WITH_TIMEOUT(!f.frames.isEmpty(), 5000);
    QVERIFY(f.thread.startRecording(path));

    QElapsedTimer clock;
    clock.start();
    QTest::qWait(300);
    f.thread.setPaused(true);
    qint64 liveMs = clock.elapsed();
    QTest::qWait(200);
    const int beforePause = f.frames.size();
    QTest::qWait(700);
    QCOMPARE(f.frames.size(), beforePause);

    clock.restart();
    f.thread.setPaused(false);
    QTRY_VERIFY_WITH_TIMEOUT(f.frames.size() > beforePause, 1000);
    QTest::qWait(300);
    f.thread.stopRecording();
    liveMs += clock.elapsed();
    f.thread.stop();
    QVERIFY(f.finish());

    // The file plays the live time only: the 700 ms paused span alone is 21
    // frames. A camera keeps a few frames queued across a pause (the ring of 4).
    QCOMPARE(f.ended.count(), 1);
    const RecordingResult result = f.result(0);
    const int liveFrames = int(liveMs * 30 / 1000);
    const double playedFrames = result.seconds * 30;
    QVERIFY2(playedFrames >= liveFrames - 8 && playedFrames <= liveFrames + 8,
             qPrintable(QString("%1 frames for %2 ms live").arg(playedFrames).arg(liveMs)));
    QCOMPARE(qint64(readVideo(path).frames), result.framesWritten);
    QCOMPARE(f.disconnected.count(), 0);
}

void TestCameraThread::recordingSwitchFailureAndStop()
{
    QTemporaryDir dir;
    LogCapture log;
    ThreadFixture f("Cam=pattern:160x120@30");

    // A thread not capturing refuses, says why, and leaves no file behind.
    const QString early = dir.filePath("early.avi");
    QString error;
    QVERIFY(!f.thread.startRecording(early, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFile::exists(early));
    QVERIFY(!f.thread.isRecording());

    f.thread.start();
    QTRY_VERIFY_WITH_TIMEOUT(!f.frames.isEmpty(), 5000);
    const QString first = dir.filePath("first.avi");
    const QString second = dir.filePath("second.avi");
    // One frame read before a start may still be on its way to this thread,
    // so six frames seen after it mean at least five recorded.
    QVERIFY(f.thread.startRecording(first));
    int seen = f.frames.size();
    QTRY_VERIFY_WITH_TIMEOUT(f.frames.size() >= seen + 6, 5000);
    QVERIFY(f.thread.startRecording(second));
    QCOMPARE(f.ended.count(), 1);
    QCOMPARE(f.result(0).path, first);
    QVERIFY2(readVideo(first).frames >= 5, qPrintable(QString::number(readVideo(first).frames)));

    seen = f.frames.size();
    QTRY_VERIFY_WITH_TIMEOUT(f.frames.size() >= seen + 6, 5000);
    const QString unwritable = dir.filePath("missing/third.avi");
    error.clear();
    QVERIFY(!f.thread.startRecording(unwritable, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(log.count("[CameraThread] 无法创建视频文件: \"" + unwritable + "\" \"" + error + "\""),
             1);
    // A refused start leaves the running recording alone.
    QVERIFY(f.thread.isRecording());
    QVERIFY2(readVideo(second).frames >= 5, qPrintable(QString::number(readVideo(second).frames)));

    // Ending the thread while recording finalises the file.
    const QString last = dir.filePath("last.avi");
    QVERIFY(f.thread.startRecording(last));
    seen = f.frames.size();
    QTRY_VERIFY_WITH_TIMEOUT(f.frames.size() >= seen + 6, 5000);
    f.thread.stop();
    QVERIFY(f.finish(2000));
    QVERIFY(!f.thread.isRecording());
    QCOMPARE(f.ended.count(), 3);
    QCOMPARE(f.result(1).path, second);
    QCOMPARE(f.result(2).path, last);
    QCOMPARE(f.result(2).reason, RecordingResult::Reason::Stopped);
    const VideoInfo video = readVideo(last);
    QVERIFY(video.frames >= 5);
    QCOMPARE(video.width, 160);
    QCOMPARE(log.count("[CameraThread] 读取帧失败，摄像头可能已断开"), 0);
    QCOMPARE(log.count("[CameraThread] 线程结束"), 1);
    QCOMPARE(f.disconnected.count(), 0);
}

// A close that comes while the device is still being set up (a quick camera
// switch) must still end the thread, or the old device stays busy.
void TestCameraThread::stopWhileOpeningEndsThread()
{
    LogCapture log;
    ThreadFixture f("Cam=pattern:160x120@30");
    f.thread.start();
    f.thread.stop();
    QVERIFY(f.finish(3000));
    QCOMPARE(f.disconnected.count(), 0);
    QCOMPARE(log.count("[CameraThread] 线程结束"), 1);
}

int runCameraThreadTests(int argc, char **argv)
{
    TestCameraThread test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_camerathread.moc"
