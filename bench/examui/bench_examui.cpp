// The capture strip with a day's worth of captures: what a refresh costs the
// window's thread, with the thumbnails still to be made and with them made, and how
// long the strip's own thread takes to make them all.
#include "CaptureStrip.h"
#include "StationDatabase.h"
#include "ThumbnailLoader.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int photoCount = 40;
constexpr int videoCount = 10;

struct Station
{
    QTemporaryDir dir;
    std::unique_ptr<records::StationDatabase> db;
};

// Camera-sized photos (1920x1080 BMP) and one-minute-long MJPEG videos, all in one
// open examination.
Station &station()
{
    static Station *made = [] {
        auto *s = new Station;
        const QString root = s->dir.path();
        s->db = std::make_unique<records::StationDatabase>(root);
        s->db->open();
        records::Examination examination;
        examination.patient.name = QStringLiteral("BENCH^PATIENT");
        examination.patient.patientId = QStringLiteral("B1");
        s->db->startExamination(examination);
        const QDateTime start = QDateTime::currentDateTime().addSecs(-3600);
        QDir().mkpath(root + "/Image/day");
        QDir().mkpath(root + "/Video/day");
        cv::Mat photo(1080, 1920, CV_8UC3);
        cv::Mat frame(480, 640, CV_8UC3);
        for (int i = 0; i < photoCount + videoCount; ++i) {
            const bool video = i % 5 == 4;
            records::NewCapture capture;
            capture.time = start.addSecs(60 * i);
            capture.kind = video ? records::CaptureKind::Video : records::CaptureKind::Photo;
            if (video) {
                capture.path = root + QStringLiteral("/Video/day/%1.avi").arg(i);
                cv::VideoWriter writer(capture.path.toStdString(),
                                       cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30,
                                       frame.size());
                for (int f = 0; f < 30; ++f) {
                    cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(255));
                    writer.write(frame);
                }
            } else {
                capture.path = root + QStringLiteral("/Image/day/%1.bmp").arg(i);
                cv::randu(photo, cv::Scalar::all(0), cv::Scalar::all(255));
                cv::imwrite(capture.path.toStdString(), photo);
            }
            s->db->addCapture(capture);
        }
        return s;
    }();
    return *made;
}

void waitForThumbnails(CaptureStrip &strip)
{
    while (strip.thumbnails()->pending() > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A new strip each time: nothing is cached, the files wait for the strip's thread.
void BM_RefreshBeforeThumbnails(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto strip = std::make_unique<CaptureStrip>(station().db.get());
        strip->resize(1200, 200);
        strip->show();
        state.ResumeTiming();
        strip->refresh();
        state.PauseTiming();
        benchmark::DoNotOptimize(strip->captures().size());
        strip.reset();
        state.ResumeTiming();
    }
    state.counters["captures"] = photoCount + videoCount;
}

// The same strip again, as after every capture: the thumbnails come from its cache.
void BM_RefreshWithThumbnails(benchmark::State &state)
{
    CaptureStrip strip(station().db.get());
    strip.resize(1200, 200);
    strip.show();
    strip.refresh();
    waitForThumbnails(strip);
    for (auto _ : state) {
        strip.refresh();
        benchmark::DoNotOptimize(strip.captures().size());
    }
}

// From the first refresh until every thumbnail is shown (wall time); the window
// keeps handling events meanwhile.
void BM_AllThumbnailsMade(benchmark::State &state)
{
    for (auto _ : state) {
        CaptureStrip strip(station().db.get());
        strip.resize(1200, 200);
        strip.show();
        strip.refresh();
        waitForThumbnails(strip);
    }
}

} // namespace

BENCHMARK(BM_RefreshBeforeThumbnails)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshWithThumbnails)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllThumbnailsMade)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    station();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
