// Per-frame cost of VideoProcessor::processFrame on camera-like frames, against one
// clone of the frame, against the adjustments done step by step with plain OpenCV
// calls, and against the earlier two-pass processor (ReferenceProcessor, the tests'
// reference), on one core and on both. After the runs a summary table with the ratios
// is printed (the table in bench/processing/README.md). Each benchmark runs five times
// and the fastest run counts.

#include "ReferenceProcessor.h"
#include "VideoProcessor.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Settings = PictureSettings;

const Settings kDefaults;
const Settings kAllOn{15, 120, 130, 40, 30, 80, true, true, true};

const cv::Size kSizes[] = {{640, 480}, {1280, 720}, {1920, 1080}, {3840, 2160}};

// Smooth gradients in each channel with sensor-like noise on top.
cv::Mat cameraFrame(cv::Size size)
{
    cv::Mat frame(size, CV_8UC3);
    cv::RNG rng(size.area());
    cv::Mat noise(size, CV_16SC3);
    rng.fill(noise, cv::RNG::NORMAL, 0, 6);
    for (int y = 0; y < size.height; ++y) {
        const double fy = double(y) / size.height;
        for (int x = 0; x < size.width; ++x) {
            const double fx = double(x) / size.width;
            const cv::Vec3s n = noise.at<cv::Vec3s>(y, x);
            cv::Vec3b &px = frame.at<cv::Vec3b>(y, x);
            px[0] = cv::saturate_cast<uchar>(30 + 150 * fx + n[0]);
            px[1] = cv::saturate_cast<uchar>(60 + 120 * fy + n[1]);
            px[2] = cv::saturate_cast<uchar>(200 - 120 * std::hypot(fx - 0.5, fy - 0.5) + n[2]);
        }
    }
    return frame;
}

// The adjustments as a plain step-by-step implementation would write them.
cv::Mat reference(const cv::Mat &frame, const Settings &s)
{
    cv::Mat work = frame.clone();
    if (s.hue != 0) {
        cv::Mat hsv;
        cv::cvtColor(work, hsv, cv::COLOR_BGR2HSV);
        for (int y = 0; y < hsv.rows; ++y) {
            uchar *p = hsv.ptr<uchar>(y);
            for (int x = 0; x < hsv.cols; ++x) {
                int h = p[3 * x] + s.hue / 2;
                if (h < 0)
                    h += 180;
                if (h > 179)
                    h -= 180;
                p[3 * x] = static_cast<uchar>(h);
            }
        }
        cv::cvtColor(hsv, work, cv::COLOR_HSV2BGR);
    }
    if (s.saturation != 100) {
        cv::Mat hsv;
        cv::cvtColor(work, hsv, cv::COLOR_BGR2HSV);
        std::vector<cv::Mat> planes;
        cv::split(hsv, planes);
        planes[1].convertTo(planes[1], planes[1].type(), s.saturation / 100.0, 0);
        cv::merge(planes, hsv);
        cv::cvtColor(hsv, work, cv::COLOR_HSV2BGR);
    }
    if (s.brightness != 0 || s.contrast != 100)
        work.convertTo(work, work.type(), s.contrast / 100.0, s.brightness);
    if (s.gamma != 100) {
        cv::Mat lut(1, 256, CV_8U);
        for (int i = 0; i < 256; ++i)
            lut.at<uchar>(i) =
                cv::saturate_cast<uchar>(std::round(std::pow(i / 255.0, s.gamma / 100.0) * 255.0));
        cv::LUT(work, lut, work);
    }
    if (s.sharpness > 0) {
        const float k = s.sharpness / 50.0f;
        cv::Mat kernel(3, 3, CV_32F, cv::Scalar(-k / 9.0f));
        kernel.at<float>(1, 1) = 1.0f + 8.0f * k / 9.0f;
        cv::filter2D(work, work, work.depth(), kernel, cv::Point(-1, -1), 0, cv::BORDER_DEFAULT);
    }
    if (s.grayscale) {
        cv::Mat grey;
        cv::cvtColor(work, grey, cv::COLOR_BGR2GRAY);
        cv::cvtColor(grey, work, cv::COLOR_GRAY2BGR);
    }
    if (s.horizontalFlip || s.verticalFlip)
        cv::flip(work, work, s.horizontalFlip ? (s.verticalFlip ? -1 : 1) : 0);
    return work;
}

// The calling thread's CPU time with one thread, the wall clock otherwise, in ms.
double cpuOrWallMs(int threads)
{
    timespec now{};
    clock_gettime(threads == 1 ? CLOCK_THREAD_CPUTIME_ID : CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// threads: 1 for one core, -1 for both. One core means one thread for OpenCV and for the
// processor (run it under `taskset -c 0` as well, so nothing else can help).
template <typename Body> void measure(benchmark::State &state, int threads, Body body)
{
    cv::setNumThreads(threads);
    body(); // warm-up: buffers, tables, thread pool
    const long faultsBefore = minorFaults();
    for (auto _ : state)
        body();
    state.counters["faults/frame"] =
        double(minorFaults() - faultsBefore) / double(std::max<int64_t>(1, state.iterations()));
    cv::setNumThreads(-1);
}

std::string key(const std::string &kind, cv::Size size, int threads)
{
    return kind + "/" + std::to_string(size.width) + "x" + std::to_string(size.height) +
           (threads == 1 ? "/one-core" : "/both");
}

class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.error_occurred)
                continue;
            // Of repeated runs the fastest stands for the benchmark: other work on the
            // machine only ever adds time.
            const bool isMin = run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
            if (run.run_type == Run::RT_Aggregate && !isMin)
                continue;
            Result &r = results[run.run_name.function_name];
            if (isMin || !r.fromMin) {
                r.realMs = run.GetAdjustedRealTime();
                r.cpuMs = run.GetAdjustedCPUTime();
                auto faults = run.counters.find("faults/frame");
                r.faults = faults == run.counters.end() ? 0.0 : double(faults->second);
                r.fromMin = isMin;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printSummary() const
    {
        std::printf(
            "\nms per frame; in brackets: x plain steps, x earlier processor\n\n"
            "| threads | size | clone | defaults earlier | defaults banded "
            "| all-on plain steps | all-on earlier | all-on banded | faults/frame banded all-on |\n"
            "|---|---|---|---|---|---|---|---|---|\n");
        for (int threads : {1, -1}) {
            for (const cv::Size &size : kSizes) {
                const double clone = ms(key("clone", size, threads));
                const double earlierDefaults = ms(key("earlier-defaults", size, threads));
                const double defaults = ms(key("banded-defaults", size, threads));
                const double plain = ms(key("plain-all-on", size, threads));
                const double earlier = ms(key("earlier-all-on", size, threads));
                const double banded = ms(key("banded-all-on", size, threads));
                if (std::isnan(clone))
                    continue;
                std::printf("| %s | %dx%d | %.3f | %.3f | %.3f | %.1f | %.1f (%.2f) | %.1f "
                            "(%.2f, %.2f) | %.0f |\n",
                            threads == 1 ? "one core" : "both", size.width, size.height, clone,
                            earlierDefaults, defaults, plain, earlier, earlier / plain, banded,
                            banded / plain, banded / earlier,
                            faults(key("banded-all-on", size, threads)));
            }
        }
    }

private:
    struct Result
    {
        double realMs = 0;
        double cpuMs = 0;
        double faults = 0;
        bool fromMin = false;
    };

    // In one-core mode all work runs on the measuring thread, so its CPU time is the
    // cost of a frame even while other programs share the machine; with threading only
    // the wall clock tells.
    double ms(const std::string &name) const
    {
        auto it = results.find(name);
        if (it == results.end())
            return NAN;
        return name.find("/one-core") != std::string::npos ? it->second.cpuMs : it->second.realMs;
    }
    double faults(const std::string &name) const
    {
        auto it = results.find(name);
        return it == results.end() ? NAN : it->second.faults;
    }

    std::map<std::string, Result> results;
};

} // namespace

int main(int argc, char **argv)
{
    // The numbers only count if the banded processor gives the earlier one's bytes, which
    // are the plain steps' bytes.
    for (const cv::Size &size : kSizes) {
        const cv::Mat frame = cameraFrame(size);
        VideoProcessor processor;
        ReferenceProcessor earlier;
        const cv::Mat plain = reference(frame, kAllOn);
        if (cv::norm(processor.processFrame(frame, kAllOn), plain, cv::NORM_INF) != 0 ||
            cv::norm(earlier.processFrame(frame, kAllOn), plain, cv::NORM_INF) != 0) {
            std::fprintf(stderr, "a processor differs from the plain steps at %dx%d\n", size.width,
                         size.height);
            return 1;
        }
    }

    for (int threads : {1, -1}) {
        for (const cv::Size &size : kSizes) {
            const cv::Mat frame = cameraFrame(size);
            auto add = [&](const std::string &kind, auto body) {
                benchmark::RegisterBenchmark(
                    key(kind, size, threads).c_str(),
                    [=](benchmark::State &state) mutable { measure(state, threads, body); })
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime()
                    ->MinTime(0.2)
                    ->Repetitions(5)
                    ->ReportAggregatesOnly(true)
                    ->ComputeStatistics("min", [](const std::vector<double> &v) {
                        return *std::min_element(v.begin(), v.end());
                    });
            };
            const int processorThreads = threads == 1 ? 1 : 0;
            add("clone", [frame]() { benchmark::DoNotOptimize(frame.clone().data); });
            for (const auto &[name, settings] :
                 {std::pair<std::string, Settings>("defaults", kDefaults), {"all-on", kAllOn}}) {
                if (settings != kDefaults)
                    add("plain-" + name, [frame, settings = settings]() {
                        benchmark::DoNotOptimize(reference(frame, settings).data);
                    });
                auto earlier = std::make_shared<ReferenceProcessor>();
                add("earlier-" + name, [frame, earlier, settings = settings]() {
                    benchmark::DoNotOptimize(earlier->processFrame(frame, settings).data);
                });
                auto banded = std::make_shared<VideoProcessor>(processorThreads);
                // Steady state: the settings have held long enough for the colour table.
                for (int i = 0; i < 40 && !banded->usesColourTable() && settings != kDefaults; ++i)
                    banded->processFrame(frame, settings);
                add("banded-" + name, [frame, banded, settings = settings]() {
                    benchmark::DoNotOptimize(banded->processFrame(frame, settings).data);
                });
            }
        }
    }

    // What the colour table costs once, in the frame that makes it.
    for (int threads : {1, -1}) {
        cv::setNumThreads(threads);
        const cv::Mat frame = cameraFrame({1920, 1080});
        VideoProcessor processor(threads == 1 ? 1 : 0);
        double withTable = 0;
        double steady = 1e9;
        while (steady == 1e9) {
            const bool before = processor.usesColourTable();
            const double start = cpuOrWallMs(threads);
            processor.processFrame(frame, kAllOn);
            const double took = cpuOrWallMs(threads) - start;
            if (!before && processor.usesColourTable())
                withTable = took;
            else if (before)
                steady = took;
        }
        std::printf("colour table, %s: the frame that makes it %.1f ms, the next %.1f ms\n",
                    threads == 1 ? "one core" : "both", withTable, steady);
    }
    cv::setNumThreads(-1);

    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printSummary();
    benchmark::Shutdown();
    return 0;
}
