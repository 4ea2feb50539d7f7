// The station's capture path on a Motion-JPEG camera at the V4L2 interface
// (the test double, preloaded): OpenCV's V4L2 back end, the capture thread,
// the live view's decoder and the recorder, for a number of seconds.
// Reports frames the camera delivered, frames the recording holds of them,
// and the process's CPU time per delivered frame.
#include "AviChunks.h"
#include "CameraManager.h"
#include "V4l2Double.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <opencv2/imgcodecs.hpp>

#include <cstdio>

#include <sys/resource.h>

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// An endoscope picture compresses far worse than a gradient: noise over
// shapes gives JPEGs of a camera's size (a few hundred KB at 1080p).
QByteArray cameraLikeJpeg(int width, int height)
{
    cv::Mat image(height, width, CV_8UC3);
    cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(60));
    cv::circle(image, {width / 2, height / 2}, height / 3, cv::Scalar(40, 60, 200), -1);
    cv::GaussianBlur(image, image, cv::Size(3, 3), 0);
    std::vector<uchar> bytes;
    cv::imencode(".jpg", image, bytes, {cv::IMWRITE_JPEG_QUALITY, 85});
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));
}

void waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char **argv)
{
    v4l2test::preloadAndRestart(argv, V4L2DOUBLE_LIBRARY);
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"mode", "camera mode WxH@FPS", "mode", "1920x1080@60"});
    parser.addOption({"seconds", "recording length", "seconds", "10"});
    parser.addOption({"no-record", "read and show only"});
    parser.process(app);

    const QString why = v4l2test::V4l2Double::unavailable();
    if (!why.isEmpty()) {
        std::fprintf(stderr, "cannot run: %s\n", qPrintable(why));
        return 77;
    }
    CameraMode mode;
    if (!CameraMode::parse(parser.value("mode"), &mode) || mode.size.isEmpty() || mode.fps <= 0) {
        std::fprintf(stderr, "bad mode\n");
        return 2;
    }
    const int seconds = parser.value("seconds").toInt();
    const bool record = !parser.isSet("no-record");
    qunsetenv("ORVIK_CAMERAS");

    v4l2test::V4l2Double v4l2;
    const QString size = QStringLiteral("%1x%2").arg(mode.size.width()).arg(mode.size.height());
    const QByteArray jpeg = cameraLikeJpeg(mode.size.width(), mode.size.height());
    v4l2.setJpeg(size, jpeg);
    v4l2test::Camera camera;
    camera.formats = QStringLiteral("MJPG %1@%2").arg(size).arg(mode.fps);
    if (!v4l2.plug(camera))
        return 1;

    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type != QtDebugMsg || text.contains(QStringLiteral("录像结束")))
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    QTemporaryDir dir;
    CameraManager manager;
    RecordingResult result;
    QObject::connect(&manager, &CameraManager::recordingEnded,
                     [&](const RecordingResult &r) { result = r; });
    int shown = 0;
    QObject::connect(&manager, &CameraManager::frameCaptured, [&] { ++shown; });
    manager.scanCameras();
    manager.openCamera(0);
    waitMs(1500); // open, set up, first frames

    const auto state = [&](const char *key) {
        return v4l2.state(camera.node).value(QLatin1String(key)).toLongLong();
    };
    waitMs(200);
    const qint64 deliveredBefore = state("frames");
    const qint64 missedBefore = state("missed");
    const int shownBefore = shown;
    const double cpuBefore = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    if (record && !manager.startRecording(dir.filePath("bench.avi")))
        return 1;
    waitMs(seconds * 1000);
    if (record)
        manager.stopRecording();
    const double cpu = cpuSeconds() - cpuBefore;
    const double wall = clock.elapsed() / 1000.0;
    waitMs(300); // the state file catches up
    const qint64 delivered = state("frames") - deliveredBefore;
    const qint64 missed = state("missed") - missedBefore;
    manager.closeCamera();

    std::printf("mode %s MJPG, JPEG %d KB, %d s, %s\n", qPrintable(size), int(jpeg.size() / 1024),
                seconds, record ? "recording" : "live view only");
    std::printf("camera: %lld frames delivered, %lld missed by the reader (%.1f fps delivered)\n",
                delivered, missed, delivered / wall);
    if (record) {
        std::printf("recording: %lld captured, %lld written, %lld repeated, %lld dropped, %lld "
                    "damaged, %.2f s\n",
                    result.framesCaptured, result.framesWritten, result.framesRepeated,
                    result.framesDropped, result.framesDamaged, result.seconds);
        // The camera numbers its frames: the span from the first recorded to
        // the last is what it delivered meanwhile; each must be in the file
        // byte for byte.
        qint64 first = -1, last = -1, whole = 0, identical = 0;
        for (const QByteArray &chunk : v4l2test::aviVideoChunks(dir.filePath("bench.avi"))) {
            if (chunk.isEmpty())
                continue;
            qint64 number = -1;
            identical += v4l2test::V4l2Double::withoutFrameComment(chunk, &number) == jpeg;
            if (first < 0)
                first = number;
            last = number;
            ++whole;
        }
        std::printf("file: %lld frames of the %lld the camera delivered from the first to the "
                    "last recorded (%.2f%%), %lld byte-identical to the camera's JPEG\n",
                    whole, last - first + 1, 100.0 * whole / qMax<qint64>(1, last - first + 1),
                    identical);
    }
    std::printf("live view: %d frames shown\n", shown - shownBefore);
    std::printf("cpu: %.2f s of %.2f s wall (%.0f%% of one core), %.2f ms per delivered frame\n",
                cpu, wall, 100.0 * cpu / wall, delivered > 0 ? 1000.0 * cpu / delivered : 0.0);
    return 0;
}
