// What recording costs and delivers. Google Benchmark cases measure the
// capture thread's own work per frame and the encoder pool's throughput by
// its number of encoders; two plain modes run a virtual camera through the
// capture thread while recording, and kill a recording station to check
// the repair of what it leaves:
//
//   bench_capture                               the benchmark cases
//   bench_capture --camera pattern:1920x1080@60 [--seconds 10]
//   bench_capture --crash-check [--seconds 10]
#include "CameraSource.h"
#include "CameraThread.h"
#include "FrameSlot.h"
#include "VideoRecorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace {

cv::Mat sourceFrame;
double cloneMs = 0.0;
QTemporaryDir *scratch = nullptr;

// A real pattern frame from the virtual camera, with some sensor-like noise
// so the JPEG encoder has detail to work on.
cv::Mat makeFrame(int width, int height)
{
    const QString source = QString("pattern:%1x%2@30").arg(width).arg(height);
    cv::VideoCapture capture(CameraSource::pipelineFor(source), cv::CAP_GSTREAMER);
    cv::Mat frame;
    if (!capture.isOpened() || !capture.read(frame) || frame.empty())
        frame = cv::Mat(height, width, CV_8UC3, cv::Scalar(90, 120, 160));
    cv::Mat noise(frame.size(), CV_8UC3);
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(4));
    cv::add(frame, noise, frame);
    return frame.clone();
}

// Times the loop itself so every case can report ms/frame and the ratio to
// the plain clone measured before the run.
class PerFrame
{
public:
    explicit PerFrame(benchmark::State &state)
        : state(state), start(std::chrono::steady_clock::now())
    {
    }
    ~PerFrame()
    {
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count() /
            double(state.iterations());
        state.counters["ms_per_frame"] = ms;
        state.counters["x_clone"] = cloneMs > 0 ? ms / cloneMs : 0.0;
    }

private:
    benchmark::State &state;
    std::chrono::steady_clock::time_point start;
};

void BM_PlainClone(benchmark::State &state)
{
    PerFrame timing(state);
    for (auto _ : state) {
        cv::Mat copy = sourceFrame.clone();
        benchmark::DoNotOptimize(copy.data);
    }
}

// The display keeps up: every frame is taken, so each copy allocates.
void BM_DisplayHandOffTaken(benchmark::State &state)
{
    FrameSlot slot;
    PerFrame timing(state);
    for (auto _ : state) {
        slot.put(sourceFrame);
        cv::Mat shown = slot.take();
        benchmark::DoNotOptimize(shown.data);
    }
}

// The display is behind: the waiting frame is overwritten in place.
void BM_DisplayHandOffWaiting(benchmark::State &state)
{
    FrameSlot slot;
    PerFrame timing(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(slot.put(sourceFrame));
}

// The capture thread's part while recording: hand the frame to the recorder
// (no encoding there) and to the display. Frames the encoders cannot take
// are dropped, never waited for.
void BM_RecordAndHandOff(benchmark::State &state)
{
    VideoRecorder recorder;
    if (!recorder.open(QDir(scratch->path()).filePath("loop.avi"), 30.0)) {
        state.SkipWithError("cannot open a recording");
        return;
    }
    FrameSlot slot;
    qint64 t = 0;
    {
        PerFrame timing(state);
        for (auto _ : state) {
            recorder.addFrame(sourceFrame, t += 33333333);
            slot.put(sourceFrame);
            cv::Mat shown = slot.take();
            benchmark::DoNotOptimize(shown.data);
        }
    }
    recorder.finish(RecordingResult::Reason::Stopped);
}

// Encoder throughput by the number of encoders: frames are handed over as
// fast as the pool takes them, all of them written in order.
void BM_EncoderPool(benchmark::State &state)
{
    const int encoders = int(state.range(0));
    const cv::Mat frame = state.range(1) == 2160 ? makeFrame(3840, 2160) : sourceFrame;
    for (auto _ : state) {
        VideoRecorder recorder(encoders);
        if (!recorder.open(QDir(scratch->path()).filePath("pool.avi"), 30.0)) {
            state.SkipWithError("cannot open a recording");
            return;
        }
        constexpr int frames = 60;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i) {
            while (recorder.framesQueued() >= 2 * encoders + 2)
                QThread::usleep(200);
            recorder.addFrame(frame, qint64(i) * 33333333);
        }
        const RecordingResult result = recorder.finish(RecordingResult::Reason::Stopped);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["frames_per_s"] = result.framesWritten / seconds;
        state.counters["written"] = double(result.framesWritten);
    }
}

} // namespace

BENCHMARK(BM_PlainClone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisplayHandOffTaken)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisplayHandOffWaiting)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordAndHandOff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncoderPool)
    ->ArgsProduct({{1, 2}, {1080, 2160}})
    ->ArgNames({"encoders", "height"})
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

namespace {

double optionValue(int argc, char **argv, const char *name, double fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return std::atof(argv[i + 1]);
    }
    return fallback;
}

const char *optionText(int argc, char **argv, const char *name)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    }
    return nullptr;
}

bool hasFlag(int argc, char **argv, const char *name)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return true;
    }
    return false;
}

// Records a virtual camera for a while through the capture thread; with a
// pipe, says when the recording has started and then runs until killed.
int recordCamera(const QString &source, double seconds, const QString &path, int startedPipe = -1)
{
    qputenv("ORVIK_CAMERAS", ("Cam=" + source).toUtf8());
    CameraThread thread(0);
    RecordingResult result;
    QObject::connect(&thread, &CameraThread::recordingEnded,
                     [&](const RecordingResult &r) { result = r; });
    thread.start();
    QElapsedTimer clock;
    clock.start();
    while (thread.framesRead() < 3 && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QString error;
    if (!thread.startRecording(path, &error)) {
        std::fprintf(stderr, "cannot record: %s\n", qPrintable(error));
        return 1;
    }
    const int readBefore = thread.framesRead();
    clock.restart();
    if (startedPipe >= 0) {
        const char ok = 1;
        (void)write(startedPipe, &ok, 1);
    }
    while (startedPipe >= 0 || clock.elapsed() < seconds * 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const double span = clock.elapsed() / 1000.0;
    const int read = thread.framesRead() - readBefore;
    thread.stopRecording();
    thread.stop();
    thread.wait();
    QCoreApplication::processEvents();
    std::printf(
        "%s for %.2f s: camera delivered %d frames (%.1f fps); recorded %lld captured, "
        "%lld written, %lld repeated, %lld dropped (%lld on a full queue); file plays %.2f s\n",
        qPrintable(source), span, read, read / span, result.framesCaptured, result.framesWritten,
        result.framesRepeated, result.framesDropped, result.framesQueueFull, result.seconds);
    return 0;
}

QString ffprobe(const QString &path)
{
    QProcess process;
    process.start("ffprobe",
                  {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                   "format=duration:stream=nb_read_frames", "-of", "compact=p=0", path});
    process.waitForFinished(120000);
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError())
        .simplified();
}

// A station recording is killed after some seconds; the repair then indexes
// what it left.
int crashCheck(int argc, char **argv, double seconds)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("killed.avi");
    const QString source =
        QString::fromUtf8(optionText(argc, argv, "--camera") ?: "pattern:1280x720@30");
    int fds[2];
    if (pipe(fds) != 0)
        return 1;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        QCoreApplication app(argc, argv);
        _exit(recordCamera(source, 0, path, fds[1]));
    }
    close(fds[1]);
    char started = 0;
    if (read(fds[0], &started, 1) != 1)
        return 1;
    QElapsedTimer clock;
    clock.start();
    QThread::msleep(static_cast<unsigned long>(seconds * 1000));
    kill(child, SIGKILL);
    const double span = clock.elapsed() / 1000.0;
    waitpid(child, nullptr, 0);

    QCoreApplication app(argc, argv);
    std::printf("%s killed after %.2f s of recording\nbefore repair: %s\n", qPrintable(source),
                span, qPrintable(ffprobe(path)));
    const QStringList repaired = VideoRecorder::repairUnfinished(dir.path());
    std::printf("repair: %s\nafter repair:  %s\n", qPrintable(repaired.join("; ")),
                qPrintable(ffprobe(path)));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (hasFlag(argc, argv, "--crash-check"))
        return crashCheck(argc, argv, optionValue(argc, argv, "--seconds", 10.0));

    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    scratch = &dir;
    if (const char *camera = optionText(argc, argv, "--camera"))
        return recordCamera(QString::fromUtf8(camera), optionValue(argc, argv, "--seconds", 10.0),
                            dir.filePath("camera.avi"));

    sourceFrame = makeFrame(1920, 1080);
    constexpr int warmUp = 20;
    constexpr int rounds = 200;
    for (int i = 0; i < warmUp; ++i)
        benchmark::DoNotOptimize(sourceFrame.clone().data);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        cv::Mat copy = sourceFrame.clone();
        benchmark::DoNotOptimize(copy.data);
    }
    cloneMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count() /
              rounds;
    std::printf("frame %dx%d, plain clone %.3f ms\n", sourceFrame.cols, sourceFrame.rows, cloneMs);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
