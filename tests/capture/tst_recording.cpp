#include "AviRepair.h"
#include "CameraThread.h"
#include "CaptureTestSupport.h"
#include "VideoRecorder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

extern "C" {
#include <libavformat/avformat.h>
}

#include <sys/mount.h>
#include <unistd.h>

using namespace capturetest;

namespace {

// What ffprobe reads from a file: the duration from its header and index,
// and the frames ffmpeg decodes.
struct Probe
{
    bool ok = false;
    double duration = 0.0;
    int decoded = 0;
    QString errors; // what the decoder complained about
};

Probe probe(const QString &path)
{
    Probe result;
    QProcess process;
    process.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0",
                              "-show_entries", "format=duration:stream=nb_read_frames", "-of",
                              "default=noprint_wrappers=1", path});
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return result;
    for (const QString &line : QString::fromUtf8(process.readAllStandardOutput()).split('\n')) {
        if (line.startsWith("duration="))
            result.duration = line.mid(9).toDouble();
        else if (line.startsWith("nb_read_frames="))
            result.decoded = line.mid(15).toInt();
    }
    result.errors = QString::fromUtf8(process.readAllStandardError()).trimmed();
    result.ok = result.duration > 0;
    return result;
}

// The video packets of an AVI as libavformat reads them.
QVector<QByteArray> packets(const QString &path)
{
    QVector<QByteArray> out;
    AVFormatContext *ctx = nullptr;
    if (avformat_open_input(&ctx, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return out;
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(ctx, packet) >= 0) {
        if (packet->size > 0)
            out.append(QByteArray(reinterpret_cast<const char *>(packet->data), packet->size));
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&ctx);
    return out;
}

struct Recording
{
    explicit Recording(const QString &cameras)
        : env(cameras), thread(0), ended(&thread, &CameraThread::recordingEnded),
          disconnected(&thread, &CameraThread::cameraDisconnected)
    {
        QObject::connect(&thread, &CameraThread::frameCaptured,
                         [this](const cv::Mat &frame) { frames.append(frame); });
    }
    ~Recording()
    {
        thread.stop();
        thread.wait(10000);
    }
    RecordingResult result() const { return ended.at(0).at(0).value<RecordingResult>(); }

    ScopedCameras env;
    CameraThread thread;
    QSignalSpy ended;
    QSignalSpy disconnected;
    QVector<cv::Mat> frames;
};

// A JPEG a camera could have sent: a picture with some detail, numbered.
QByteArray cameraJpeg(int number, int width = 320, int height = 240)
{
    cv::Mat image(height, width, CV_8UC3, cv::Scalar(40, 90, 160));
    cv::circle(image, {width / 2, height / 2}, height / 3, cv::Scalar(200, 200, 40), -1);
    cv::putText(image, std::to_string(number), {10, height - 20}, cv::FONT_HERSHEY_SIMPLEX, 2.0,
                cv::Scalar(255, 255, 255), 3);
    std::vector<uchar> bytes;
    cv::imencode(".jpg", image, bytes, {cv::IMWRITE_JPEG_QUALITY, 80});
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));
}

cv::Mat row(const QByteArray &jpeg)
{
    return cv::Mat(1, jpeg.size(), CV_8UC1, const_cast<char *>(jpeg.constData())).clone();
}

} // namespace

class TestRecording : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void playsRealTime_data();
    void playsRealTime();
    void slowCameraKeepsTimeToStop();
    void cameraJpegsWrittenUnchanged();
    void cameraFramesRecordedAsSent();
    void startDuringSetUpTakesFrameSize();
    void unencodableFrameIsDropped();
    void unplugEndsRecordingPlayable();
    void writeFailureKeepsPlayableFile();
    void removedFolderEndsRecording();
    void repairIndexesUnfinishedFile();
};

void TestRecording::initTestCase()
{
    if (QStandardPaths::findExecutable("ffprobe").isEmpty())
        QSKIP("ffprobe is not installed (scripts/install-deps.sh installs it)");
}

void TestRecording::playsRealTime_data()
{
    QTest::addColumn<QString>("camera");
    QTest::addColumn<double>("fps");

    QTest::newRow("15 fps") << "Cam=pattern:320x240@15" << 15.0;
    QTest::newRow("60 fps") << "Cam=pattern:320x240@60" << 60.0;
    QTest::newRow("15 fps Motion-JPEG") << "Cam=pattern:320x240@15:mjpeg" << 15.0;
}

// The file plays as long as the recording ran, whatever the camera's rate.
void TestRecording::playsRealTime()
{
    QFETCH(QString, camera);
    QFETCH(double, fps);

    QTemporaryDir dir;
    const QString path = dir.filePath("clip.avi");
    Recording r(camera);
    r.thread.start();
    QTRY_VERIFY_WITH_TIMEOUT(r.frames.size() >= 3, 10000);

    QElapsedTimer clock;
    QVERIFY(r.thread.startRecording(path));
    clock.start();
    QTest::qWait(4000);
    r.thread.stopRecording();
    const double span = clock.elapsed() / 1000.0;

    QCOMPARE(r.ended.count(), 1);
    const RecordingResult result = r.result();
    QCOMPARE(result.reason, RecordingResult::Reason::Stopped);
    const Probe p = probe(path);
    QVERIFY2(p.ok, qPrintable(p.errors));
    // The file starts with the first frame read after the start: a frame
    // period and the thread's scheduling late, besides the tolerance.
    const double tolerance = qMax(0.02 * span, 1.0 / fps) + 1.0 / fps + 0.05;
    QVERIFY2(std::abs(p.duration - span) <= tolerance,
             qPrintable(QString("plays %1 s for %2 s recorded").arg(p.duration).arg(span)));
    QVERIFY2(std::abs(result.seconds - p.duration) < 1.0 / fps,
             qPrintable(QString("%1 vs %2").arg(result.seconds).arg(p.duration)));
    QCOMPARE(qint64(p.decoded), result.framesWritten);
    QVERIFY2(p.errors.isEmpty(), qPrintable(p.errors));
    QVERIFY(result.framesWritten > span * fps / 2);
}

// A camera far below its stated rate (a dark scene): its frames stay at their
// times, and the file lasts until the stop, not just until the last frame.
void TestRecording::slowCameraKeepsTimeToStop()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("slow.avi");
    VideoRecorder recorder;
    QVERIFY(recorder.open(path, 30.0));
    const qint64 start = 5000000000;
    for (int i = 0; i < 10; ++i) {
        recorder.addJpeg(row(cameraJpeg(i)), start + qint64(i) * 100000000);
        QThread::msleep(5);
    }
    const RecordingResult result =
        recorder.finish(RecordingResult::Reason::Stopped, QString(), start + 1500000000);
    QCOMPARE(result.framesWritten, qint64(10));
    QCOMPARE(result.framesRepeated, qint64(45 - 10));
    QCOMPARE(result.seconds, 1.5);
    const Probe p = probe(path);
    QVERIFY2(std::abs(p.duration - 1.5) < 0.001, qPrintable(QString::number(p.duration)));
    QCOMPARE(p.decoded, 10);
    QVERIFY2(p.errors.isEmpty(), qPrintable(p.errors));
    QCOMPARE(packets(path).size(), 10);
}

// A camera's JPEG goes into the file byte for byte; gaps in its time become
// empty chunks, so the file keeps time without a second copy of a picture.
void TestRecording::cameraJpegsWrittenUnchanged()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("passthrough.avi");
    QVector<QByteArray> sent;
    {
        VideoRecorder recorder;
        QVERIFY(recorder.open(path, 25.0));
        const qint64 period = 40000000; // 25 fps in ns
        qint64 t = 1000000000;
        for (int i = 0; i < 30; ++i) {
            sent.append(cameraJpeg(i));
            recorder.addJpeg(row(sent.last()), t);
            QThread::msleep(5); // no faster than the writer: a full queue drops

            // Frames 10 to 14 come at half the rate.
            t += (i >= 10 && i < 15) ? 2 * period : period;
        }
        const RecordingResult result = recorder.finish(RecordingResult::Reason::Stopped);
        QCOMPARE(result.framesWritten, qint64(30));
        QCOMPARE(result.framesRepeated, qint64(5));
        QCOMPARE(result.framesDropped, qint64(0));
        QCOMPARE(result.seconds, 35 / 25.0);
    }
    QCOMPARE(packets(path), sent);
    const Probe p = probe(path);
    QVERIFY2(std::abs(p.duration - 35 / 25.0) < 0.001, qPrintable(QString::number(p.duration)));
    QCOMPARE(p.decoded, 30);
    QCOMPARE(AviRepair::inspect(path), AviRepair::State::Finished);
}

// A virtual Motion-JPEG camera through the capture thread: what is recorded
// are the camera's own JPEGs, in order, while the view gets decoded frames.
void TestRecording::cameraFramesRecordedAsSent()
{
    const QString source = "pattern:320x240@30:mjpeg:frames=45";
    // The same source read on its own yields the same JPEGs, frame by frame;
    // read without the camera's ring, so that none is lost on a busy machine.
    QVector<QByteArray> delivered;
    {
        std::string pipeline = CameraSource::pipelineFor(source);
        const std::string ring = "drop=true max-buffers=4";
        QVERIFY(pipeline.find(ring) != std::string::npos);
        pipeline.replace(pipeline.find(ring), ring.size(), "drop=false");
        cv::VideoCapture camera(pipeline, cv::CAP_GSTREAMER);
        QVERIFY(camera.isOpened());
        cv::Mat frame;
        while (camera.read(frame))
            delivered.append(
                QByteArray(reinterpret_cast<const char *>(frame.data), int(frame.total())));
    }
    QVERIFY(delivered.size() > 30);

    QTemporaryDir dir;
    const QString path = dir.filePath("mjpeg.avi");
    Recording r("Cam=" + source);
    QObject::connect(
        &r.thread, &CameraThread::fpsUpdated, &r.thread,
        [&](double) {
            if (!r.thread.isRecording())
                r.thread.startRecording(path);
        },
        Qt::DirectConnection);
    r.thread.start();
    QTRY_COMPARE_WITH_TIMEOUT(r.disconnected.count(), 1, 15000);
    QVERIFY(r.thread.wait(5000));
    QTest::qWait(100);

    QCOMPARE(r.ended.count(), 1);
    QCOMPARE(r.result().reason, RecordingResult::Reason::CameraLost);
    const QVector<QByteArray> recorded = packets(path);
    QCOMPARE(qint64(recorded.size()), r.result().framesWritten);
    QVERIFY2(recorded.size() >= 5, qPrintable(QString::number(recorded.size())));
    int from = 0;
    for (const QByteArray &jpeg : recorded) {
        const int at = delivered.indexOf(jpeg, from);
        QVERIFY2(at >= 0, "a recorded frame is not one the camera sent");
        from = at + 1;
    }
    QVERIFY(!r.frames.isEmpty());
    QCOMPARE(r.frames.first().type(), CV_8UC3);
    QCOMPARE(r.frames.first().cols, 320);
    QCOMPARE(r.thread.frameSize(), QSize(320, 240));
}

// A start while the camera is still being set up records at the size the
// camera then delivers.
void TestRecording::startDuringSetUpTakesFrameSize()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("early.avi");
    Recording r("Cam=pattern:352x288@30");
    r.thread.start();
    QVERIFY(r.thread.startRecording(path));
    QTRY_VERIFY_WITH_TIMEOUT(r.frames.size() >= 10, 10000);
    r.thread.stopRecording();
    QCOMPARE(r.thread.frameSize(), QSize(352, 288));
    QCOMPARE(r.ended.count(), 1);
    QVERIFY(r.result().framesWritten >= 5);
    const VideoInfo video = readVideo(path);
    QCOMPARE(video.width, 352);
    QCOMPARE(video.height, 288);
    QCOMPARE(qint64(video.frames), r.result().framesWritten);
}

// A frame the encoder throws on is dropped and counted; the recording and
// the program go on.
void TestRecording::unencodableFrameIsDropped()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("odd.avi");
    VideoRecorder recorder;
    QVERIFY(recorder.open(path, 10.0));
    for (int i = 0; i < 6; ++i) {
        const cv::Mat frame = i == 3 ? cv::Mat(120, 160, CV_8UC2, cv::Scalar(1, 2))
                                     : cv::Mat(120, 160, CV_8UC3, cv::Scalar(i * 40, 80, 120));
        recorder.addFrame(frame, qint64(i) * 100000000);
        QThread::msleep(10);
    }
    const RecordingResult result = recorder.finish(RecordingResult::Reason::Stopped);
    QCOMPARE(result.reason, RecordingResult::Reason::Stopped);
    QCOMPARE(result.framesWritten, qint64(5));
    QCOMPARE(result.framesDropped, qint64(1));
    QCOMPARE(result.framesRepeated, qint64(1));
    QCOMPARE(readVideo(path).frames, 5);
    QCOMPARE(result.seconds, 0.6);
}

// An unplug ends the recording as a lost camera; the file is finished.
void TestRecording::unplugEndsRecordingPlayable()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("unplugged.avi");
    Recording r("Cam=pattern:320x240@30");
    r.thread.start();
    QTRY_VERIFY_WITH_TIMEOUT(!r.frames.isEmpty(), 10000);
    QVERIFY(r.thread.startRecording(path));
    const int seen = r.frames.size();
    QTRY_VERIFY_WITH_TIMEOUT(r.frames.size() >= seen + 10, 10000);
    r.thread.markUnplugged();
    QTRY_COMPARE_WITH_TIMEOUT(r.disconnected.count(), 1, 5000);
    QVERIFY(r.thread.wait(5000));
    QTest::qWait(50);

    QCOMPARE(r.ended.count(), 1);
    QCOMPARE(r.result().reason, RecordingResult::Reason::CameraLost);
    QVERIFY(!r.result().error.isEmpty());
    QVERIFY(!r.thread.isRecording());
    QString error;
    QVERIFY(!r.thread.startRecording(dir.filePath("late.avi"), &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(AviRepair::inspect(path), AviRepair::State::Finished);
    const Probe p = probe(path);
    QVERIFY(p.ok);
    QCOMPARE(qint64(p.decoded), r.result().framesWritten);
}

// The disk fills up part way: the recording ends as a write failure, and the
// file holds every frame written before, indexed and playable.
void TestRecording::writeFailureKeepsPlayableFile()
{
    if (geteuid() != 0)
        QSKIP("mounting a small file system needs root");
    QTemporaryDir dir;
    const QString mountPoint = dir.filePath("small");
    QVERIFY(QDir().mkpath(mountPoint));
    if (mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=1m") != 0)
        QSKIP("cannot mount a tmpfs here");
    struct Unmount
    {
        QByteArray point;
        ~Unmount() { umount2(point.constData(), MNT_DETACH); }
    } unmount{QFile::encodeName(mountPoint)};

    const QString path = mountPoint + "/full.avi";
    Recording r("Cam=pattern:640x480@30");
    r.thread.start();
    QTRY_VERIFY_WITH_TIMEOUT(!r.frames.isEmpty(), 10000);
    QVERIFY(r.thread.startRecording(path));
    QTRY_COMPARE_WITH_TIMEOUT(r.ended.count(), 1, 30000);

    const RecordingResult result = r.result();
    QCOMPARE(result.reason, RecordingResult::Reason::WriteFailed);
    QVERIFY(!result.succeeded());
    QVERIFY(!result.error.isEmpty());
    QVERIFY(!r.thread.isRecording());
    QVERIFY(r.thread.isRunning()); // the camera goes on
    QVERIFY2(result.framesWritten >= 3, qPrintable(QString::number(result.framesWritten)));

    QCOMPARE(AviRepair::inspect(path), AviRepair::State::Finished);
    const Probe p = probe(path);
    QVERIFY2(p.ok, qPrintable(p.errors));
    QCOMPARE(qint64(p.decoded), result.framesWritten);
    QVERIFY2(p.errors.isEmpty(), qPrintable(p.errors));
    QVERIFY2(std::abs(p.duration - result.seconds) < 0.05,
             qPrintable(QString("%1 vs %2").arg(p.duration).arg(result.seconds)));
}

// Writes into a file whose folder was removed succeed, yet reach nobody:
// the recording ends as a failed write.
void TestRecording::removedFolderEndsRecording()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("videos");
    QVERIFY(QDir().mkpath(folder));
    Recording r("Cam=pattern:160x120@30");
    r.thread.start();
    QTRY_VERIFY_WITH_TIMEOUT(!r.frames.isEmpty(), 10000);
    QVERIFY(r.thread.startRecording(folder + "/gone.avi"));
    const int seen = r.frames.size();
    QTRY_VERIFY_WITH_TIMEOUT(r.frames.size() >= seen + 5, 10000);
    QVERIFY(QDir(folder).removeRecursively());
    QTRY_COMPARE_WITH_TIMEOUT(r.ended.count(), 1, 10000);
    QCOMPARE(r.result().reason, RecordingResult::Reason::WriteFailed);
    QVERIFY(!r.result().error.isEmpty());
    QVERIFY(!r.thread.isRecording());
    QVERIFY(r.thread.isRunning());
}

// A recording cut off the way a killed program leaves it (no index, no
// counts in the header, the last frame half written) is indexed again with
// every whole frame; finished files and other files are left alone.
void TestRecording::repairIndexesUnfinishedFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sub/cut.avi");
    const QString fine = dir.filePath("fine.avi");
    const QString notVideo = dir.filePath("notes.avi");
    QVERIFY(QDir().mkpath(dir.filePath("sub")));
    const int frames = 40;
    for (const QString &file : {path, fine}) {
        VideoRecorder recorder;
        QVERIFY(recorder.open(file, 20.0));
        for (int i = 0; i < frames; ++i) {
            cv::Mat image(240, 320, CV_8UC3, cv::Scalar(i * 5, 100, 200 - i * 4));
            cv::randu(image(cv::Rect(0, 0, 80, 60)), 0, 255);
            // Frame 20 comes two periods late: a gap the file keeps.
            recorder.addFrame(image, qint64(i + (i >= 20 ? 2 : 0)) * 50000000);
            QThread::msleep(10); // no faster than the encoders: a full queue drops
        }
        QCOMPARE(recorder.finish(RecordingResult::Reason::Stopped).framesWritten, qint64(frames));
    }
    {
        QFile text(notVideo);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("RIFF but not a video");
    }
    const QVector<QByteArray> original = packets(path);
    QCOMPARE(original.size(), frames);

    // Undo what finishing wrote: cut the index and half the last frame, and
    // put back the header's placeholders.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    const QByteArray bytes = file.readAll();
    const int idx1 = bytes.lastIndexOf("idx1");
    QVERIFY(idx1 > 0);
    const int lastChunk = bytes.lastIndexOf("00dc", idx1);
    QVERIFY(file.resize(lastChunk + 8 + (idx1 - lastChunk - 8) / 2));
    auto put32 = [&](int pos, quint32 value) {
        file.seek(pos);
        const char le[4] = {char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
        file.write(le, 4);
    };
    put32(4, 0xFFFFFFFFu);
    put32(bytes.indexOf("avih") + 8 + 16, 0);
    put32(bytes.indexOf("strh") + 8 + 32, 0);
    put32(bytes.indexOf("LIST", bytes.indexOf("movi") - 8) + 4, 0xFFFFFFFFu);
    file.close();
    QCOMPARE(AviRepair::inspect(path), AviRepair::State::Unfinished);
    QVERIFY(!probe(path).ok);

    QFile fineFile(fine);
    QVERIFY(fineFile.open(QIODevice::ReadOnly));
    const QByteArray fineBytes = fineFile.readAll();
    fineFile.close();

    LogCapture log;
    const QStringList repaired = VideoRecorder::repairUnfinished(dir.path());
    QCOMPARE(repaired.size(), 1);
    QVERIFY2(repaired.first().startsWith(path), qPrintable(repaired.first()));
    QCOMPARE(log.count("[VideoRecorder] 已修复未完成的录像:"), 1);

    QCOMPARE(AviRepair::inspect(path), AviRepair::State::Finished);
    QCOMPARE(packets(path), original.mid(0, frames - 1));
    const Probe p = probe(path);
    QVERIFY2(p.errors.isEmpty(), qPrintable(p.errors));
    QCOMPARE(p.decoded, frames - 1);
    // 39 frames and the two-period gap, at 20 fps.
    QVERIFY2(std::abs(p.duration - 41 / 20.0) < 0.001, qPrintable(QString::number(p.duration)));

    QFile fineAfter(fine);
    QVERIFY(fineAfter.open(QIODevice::ReadOnly));
    QCOMPARE(fineAfter.readAll(), fineBytes);
    QFile textAfter(notVideo);
    QVERIFY(textAfter.open(QIODevice::ReadOnly));
    QCOMPARE(textAfter.readAll(), QByteArray("RIFF but not a video"));
    // Repaired files are found finished the next time.
    QVERIFY(VideoRecorder::repairUnfinished(dir.path()).isEmpty());
}

int runRecordingTests(int argc, char **argv)
{
    TestRecording test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_recording.moc"
