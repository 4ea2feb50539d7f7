// Per-frame cost of the capture thread's own work at 1920x1080: handing a copy
// to the display, and with recording the MJPG encode and write, each also as
// a multiple of a plain clone.
#include "CameraSource.h"
#include "FrameSlot.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <chrono>
#include <cstdio>

namespace {

cv::Mat sourceFrame;
double cloneMs = 0.0;
QTemporaryDir *scratch = nullptr;

// A real pattern frame from the virtual camera, with some sensor-like noise
// so the JPEG encoder has detail to work on.
cv::Mat makeFrame()
{
    cv::VideoCapture capture(CameraSource::pipelineFor("pattern:1920x1080@30"), cv::CAP_GSTREAMER);
    cv::Mat frame;
    if (!capture.isOpened() || !capture.read(frame) || frame.empty())
        frame = cv::Mat(1080, 1920, CV_8UC3, cv::Scalar(90, 120, 160));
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

cv::VideoWriter openWriter(const char *name)
{
    const QString path = QDir(scratch->path()).filePath(name);
    return cv::VideoWriter(path.toStdString(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30.0,
                           sourceFrame.size(), true);
}

void BM_RecordWrite(benchmark::State &state)
{
    cv::VideoWriter writer = openWriter("write.avi");
    if (!writer.isOpened()) {
        state.SkipWithError("cannot open an MJPG writer");
        return;
    }
    QMutex writerMutex;
    PerFrame timing(state);
    for (auto _ : state) {
        QMutexLocker lock(&writerMutex);
        writer.write(sourceFrame);
    }
}

// Everything the loop does per frame while recording, the read aside.
void BM_RecordAndHandOff(benchmark::State &state)
{
    cv::VideoWriter writer = openWriter("loop.avi");
    if (!writer.isOpened()) {
        state.SkipWithError("cannot open an MJPG writer");
        return;
    }
    QMutex writerMutex;
    FrameSlot slot;
    PerFrame timing(state);
    for (auto _ : state) {
        {
            QMutexLocker lock(&writerMutex);
            writer.write(sourceFrame);
        }
        slot.put(sourceFrame);
        cv::Mat shown = slot.take();
        benchmark::DoNotOptimize(shown.data);
    }
}

} // namespace

BENCHMARK(BM_PlainClone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisplayHandOffTaken)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisplayHandOffWaiting)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordAndHandOff)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    scratch = &dir;
    sourceFrame = makeFrame();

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
