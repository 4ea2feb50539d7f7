// Report writers with four camera pictures, against encoding those pictures
// once: the PNG encoding the Word package needs and the scaling plus JPEG
// encoding the PDF needs.
#include "DocxWriter.h"
#include "PdfWriter.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Builds a 1920x1080 picture from a horizontal gradient in the first channel and a vertical one in
// the second, with the same noise in [-16, 15] added to all three channels of a pixel. The third
// channel's base grows with the seed (seed 1 gives 100, seed 4 gives 190), so the four pictures
// differ, and the same seed always gives the same picture.
QImage cameraPicture(quint32 seed)
{
    QImage image(1920, 1080, QImage::Format_RGB888);
    QRandomGenerator random(seed);
    for (int y = 0; y < image.height(); ++y) {
        uchar *line = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            // bounded(32) yields 0..31, so the noise is -16..15; qBound keeps each channel within
            // 0..255.
            const int noise = int(random.bounded(32)) - 16;
            line[3 * x] = uchar(qBound(0, 90 + 120 * x / image.width() + noise, 255));
            line[3 * x + 1] = uchar(qBound(0, 40 + 150 * y / image.height() + noise, 255));
            line[3 * x + 2] = uchar(qBound(0, 70 + 30 * int(seed) + noise, 255));
        }
    }
    return image;
}

const ReportData &report()
{
    // A function-local static, built on the first call and shared by every benchmark after it.
    static const ReportData data = [] {
        ReportData d;
        d.patientName = QStringLiteral("张三");
        d.examDate = QStringLiteral("2024-05-18");
        d.doctor = QStringLiteral("王医生");
        d.findings = QStringLiteral("食管黏膜光滑，未见异常。\n胃窦部可见散在充血。");
        d.diagnosis = QStringLiteral("慢性浅表性胃炎");
        d.conclusion = QStringLiteral("建议随访。");
        // Four pictures with seeds 1 to 4 and captions numbered 1 to 4.
        for (quint32 i = 0; i < 4; ++i) {
            d.images.append(cameraPicture(i + 1));
            d.imageCaptions.append(QStringLiteral("图%1").arg(i + 1));
        }
        return d;
    }();
    return data;
}

// The same report with its pictures as the report editor gets them: saved as
// BMP photos and read back, which gives 32-bit pictures.
const ReportData &loadedReport()
{
    static const ReportData data = [] {
        // Starts from a copy of report(); reassigning each QImage below leaves report()'s own
        // pictures as they were.
        ReportData d = report();
        for (QImage &image : d.images) {
            QByteArray bmp;
            QBuffer buffer(&bmp);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "BMP");
            image = QImage::fromData(bmp, "BMP");
        }
        return d;
    }();
    return data;
}

// Argument 0 picks the generated pictures and any nonzero value the BMP round-tripped ones, so
// only benchmarks registered with an argument may call this.
const ReportData &reportFor(const benchmark::State &state)
{
    return state.range(0) ? loadedReport() : report();
}

QByteArray encode(const QImage &image, const char *format, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

// Baseline for the Word package: the four pictures encoded as PNG at the default quality (-1).
void BM_EncodeFourPng(benchmark::State &state)
{
    for (auto _ : state) {
        for (const QImage &image : report().images)
            benchmark::DoNotOptimize(encode(image, "PNG", -1));
    }
}
BENCHMARK(BM_EncodeFourPng)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GenerateDocx(benchmark::State &state)
{
    // Every iteration writes to the same path in a temporary directory that is removed when dir
    // goes out of scope, so the timing includes writing the file.
    QTemporaryDir dir;
    DocxWriter writer;
    const QString path = dir.filePath(QStringLiteral("report.docx"));
    for (auto _ : state) {
        // A failed write reports the benchmark as an error instead of a time.
        if (!writer.write(report(), path))
            state.SkipWithError("DocxWriter::write failed");
    }
}
BENCHMARK(BM_GenerateDocx)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScaleAndJpegFour(benchmark::State &state)
{
    // Baseline for the PDF: each picture is fitted into 480x360 keeping its aspect ratio
    // (1920x1080 becomes 480x270), then encoded as JPEG at quality 85.
    for (auto _ : state) {
        for (const QImage &image : reportFor(state).images) {
            const QImage scaled =
                image.scaled(480, 360, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            benchmark::DoNotOptimize(encode(scaled, "JPEG", 85));
        }
    }
}
// Runs twice: loaded/0 with the generated pictures, loaded/1 with the ones read back from BMP.
BENCHMARK(BM_ScaleAndJpegFour)
    ->ArgName("loaded")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_GeneratePdf(benchmark::State &state)
{
    QTemporaryDir dir;
    PdfWriter writer;
    const QString path = dir.filePath(QStringLiteral("report.pdf"));
    for (auto _ : state) {
        if (!writer.write(reportFor(state), path))
            state.SkipWithError("PdfWriter::write failed");
    }
}
BENCHMARK(BM_GeneratePdf)
    ->ArgName("loaded")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // Lets the application start without a display; a platform already chosen in the environment
    // is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Builds both reports, report() through loadedReport(), before any timing, so no benchmark
    // pays for making the pictures.
    loadedReport();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
