#include "VideoProcessor.h"

#include "BackgroundWork.h"
#include "ByteTables.h"
#include "Sharpening.h"

#include <QDebug>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <opencv2/imgproc.hpp>

#if defined(__GNUC__) && defined(__x86_64__)
#define ORVIK_PROCESSOR_SSSE3 1
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>

namespace {

using Table = ByteTables::Table;

// A band this large keeps its source rows, its colour, HSV and sharpened rows and its
// output rows together in the core's cache. It also stays under the 65536 pixels from
// which OpenCV's own calls would hand the band to OpenCV's thread pool.
constexpr int kBandBytes = 128 * 1024;
// Frames below this many pixels are done on the calling thread: waking helpers would
// cost more than it saves.
constexpr int kSharedPixels = 160 * 120;
// Each thread takes spans of the frame in turn, so a thread slowed by other work on its
// core takes fewer, and the frame waits at most for one short span of a thread that was
// preempted; a span's ends cost two extra rows of colour work when sharpening (3 % at
// 3840x2160).
constexpr int kSpansPerThread = 16;

int bandRows(int cols)
{
    return std::max(1, kBandBytes / std::max(1, cols * 3));
}

Table identityTable()
{
    Table table;
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<uchar>(i);
    return table;
}

// The table of what convertTo(alpha, beta) does to each 8-bit value. convertTo has a
// vector and a scalar code path, and which one a pixel takes depends on where it sits
// in the buffer; a table is only a faithful stand-in when both paths agree, which the
// return value tells.
bool convertToTable(double alpha, double beta, Table &table)
{
    cv::Mat ramp(1, 256, CV_8U);
    cv::Mat column(256, 2, CV_8U, cv::Scalar(0));
    for (int i = 0; i < 256; ++i) {
        ramp.at<uchar>(i) = static_cast<uchar>(i);
        column.at<uchar>(i, 0) = static_cast<uchar>(i);
    }
    cv::Mat vectorPath;
    ramp.convertTo(vectorPath, -1, alpha, beta);
    // Rows one element wide are too short for the vector loop.
    cv::Mat scalarPath;
    column.col(0).convertTo(scalarPath, -1, alpha, beta);

    bool agree = true;
    for (int i = 0; i < 256; ++i) {
        table[i] = vectorPath.at<uchar>(i);
        agree = agree && scalarPath.at<uchar>(i, 0) == table[i];
    }
    return agree;
}

Table gammaTable(int gamma)
{
    Table table;
    const double exponent = gamma / 100.0;
    for (int i = 0; i < 256; ++i)
        table[i] = cv::saturate_cast<uchar>(std::round(std::pow(i / 255.0, exponent) * 255.0));
    return table;
}

// Maps one channel of an interleaved 3-channel matrix in place.
void mapChannel(cv::Mat &bgr, int channel, const Table &table)
{
    if (bgr.isContinuous()) {
        ByteTables::mapChannel(bgr.data, bgr.total(), channel, table);
        return;
    }
    for (int y = 0; y < bgr.rows; ++y)
        ByteTables::mapChannel(bgr.ptr<uchar>(y), bgr.cols, channel, table);
}

void mapAll(const cv::Mat &src, cv::Mat &dst, const Table &table)
{
    if (src.isContinuous() && dst.isContinuous()) {
        ByteTables::map(src.data, dst.data, src.total() * src.channels(), table);
        return;
    }
    for (int y = 0; y < src.rows; ++y)
        ByteTables::map(src.ptr<uchar>(y), dst.ptr<uchar>(y), src.cols * src.channels(), table);
}

// Every 24-bit colour once, B in the lowest byte: the table's index.
constexpr long long kColourCount = 1LL << 24;

// OpenCV's 8-bit HSV conversions compute a whole row in vectors of pixels and the pixels
// left over one by one, and the two loops round differently. This is the vector loop's
// width for conversion `code`: in a row of n pixels the first n - n % width take the
// vector loop. 1 when both loops agree on every sample, 0 when it cannot be told.
int loopWidth(int code, const cv::Mat &samples)
{
    cv::Mat inRow;
    cv::cvtColor(samples, inRow, code);
    // A column of its own rows, not continuous, so each sample is a row of one pixel.
    cv::Mat column(samples.cols, 2, CV_8UC3);
    for (int i = 0; i < samples.cols; ++i)
        column.at<cv::Vec3b>(i, 0) = samples.at<cv::Vec3b>(0, i);
    cv::Mat alone;
    cv::cvtColor(column.col(0), alone, code);
    for (int i = 0; i < samples.cols; ++i) {
        const cv::Vec3b vectorised = inRow.at<cv::Vec3b>(0, i);
        if (vectorised == alone.at<cv::Vec3b>(i, 0))
            continue;
        const cv::Vec3b sample = samples.at<cv::Vec3b>(0, i);
        for (int width = 2; width <= samples.cols; ++width) {
            cv::Mat line(1, width, CV_8UC3, cv::Scalar(sample[0], sample[1], sample[2]));
            cv::Mat result;
            cv::cvtColor(line, result, code);
            if (result.at<cv::Vec3b>(0, 0) == vectorised)
                return width;
        }
        return 0;
    }
    return 1;
}

// The width a row's remainder is taken from, for both conversions; 0 when unknown.
int colourLoopWidth()
{
    static const int width = [] {
        cv::RNG rng(0x5eed);
        cv::Mat bgr(1, 4096, CV_8UC3);
        rng.fill(bgr, cv::RNG::UNIFORM, 0, 256);
        cv::Mat hsv(1, 4096, CV_8UC3);
        rng.fill(hsv, cv::RNG::UNIFORM, 0, 256);
        for (int i = 0; i < hsv.cols; ++i)
            hsv.at<cv::Vec3b>(0, i)[0] %= 180;
        const int toHsv = loopWidth(cv::COLOR_BGR2HSV, bgr);
        const int toBgr = loopWidth(cv::COLOR_HSV2BGR, hsv);
        return toHsv && toBgr ? std::max(toHsv, toBgr) : 0;
    }();
    return width;
}

void lookUpColours(const uchar *src, uchar *dst, int n, const uchar *table)
{
    for (int i = 0; i < n; ++i, src += 3, dst += 3) {
        const uchar *entry = table + 3 * (src[0] | src[1] << 8 | src[2] << 16);
        dst[0] = entry[0];
        dst[1] = entry[1];
        dst[2] = entry[2];
    }
}

// Writes n grey values as n BGR pixels, in reverse order when `reversed`: what
// GRAY2BGR gives, which only copies the value into each channel.
void spreadGreyPlain(const uchar *grey, int n, bool reversed, uchar *bgr)
{
    for (int x = 0; x < n; ++x, bgr += 3)
        bgr[0] = bgr[1] = bgr[2] = grey[reversed ? n - 1 - x : x];
}

#ifdef ORVIK_PROCESSOR_SSSE3

// Sixteen grey values make 48 bytes with three byte shuffles.
__attribute__((target("ssse3"))) void spreadGreySsse3(const uchar *grey, int n, bool reversed,
                                                      uchar *bgr)
{
    const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m128i first = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    const __m128i second = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
    const __m128i third =
        _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
    int x = 0;
    for (; x + 16 <= n; x += 16, bgr += 48) {
        __m128i g;
        if (reversed) {
            g = _mm_loadu_si128(reinterpret_cast<const __m128i *>(grey + n - 16 - x));
            g = _mm_shuffle_epi8(g, reverse);
        } else {
            g = _mm_loadu_si128(reinterpret_cast<const __m128i *>(grey + x));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(bgr), _mm_shuffle_epi8(g, first));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(bgr + 16), _mm_shuffle_epi8(g, second));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(bgr + 32), _mm_shuffle_epi8(g, third));
    }
    // The rest: the first n - x values of the row, or the last of the reversed row.
    spreadGreyPlain(reversed ? grey : grey + x, n - x, reversed, bgr);
}

const bool kSsse3 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
}();

#endif

void spreadGrey(const uchar *grey, int n, bool reversed, uchar *bgr)
{
#ifdef ORVIK_PROCESSOR_SSSE3
    if (kSsse3)
        return spreadGreySsse3(grey, n, reversed, bgr);
#endif
    spreadGreyPlain(grey, n, reversed, bgr);
}

} // namespace

// Helper threads that share one frame's spans with the calling thread. The state lives
// in a shared block, so that a helper its owner gave up waiting for still has its lock.
class VideoProcessor::Crew
{
public:
    using Job = std::function<void(int span, int slot)>;

    explicit Crew(int helpers) : shared(std::make_shared<Shared>())
    {
        for (int i = 0; i < helpers; ++i) {
            QThread *thread =
                QThread::create([shared = shared, slot = i + 1] { shared->serve(slot); });
            thread->setObjectName(QStringLiteral("frame bands"));
            thread->start();
            threads.push_back(thread);
        }
    }

    ~Crew()
    {
        {
            QMutexLocker lock(&shared->mutex);
            shared->stopping = true;
            shared->start.wakeAll();
        }
        // A helper only ever computes, so a span ends in milliseconds.
        for (QThread *thread : threads)
            BackgroundWork::end(thread, 5000, "VideoProcessor bands");
    }

    // Runs job(span, slot) for every span in [0, spans) on the helpers and the calling
    // thread (slot 0), returning when all are done; a helper's exception is rethrown.
    void run(int spans, const Job &job)
    {
        Shared &s = *shared;
        {
            QMutexLocker lock(&s.mutex);
            s.job = &job;
            s.spans = spans;
            s.nextSpan.store(0);
            s.busy = static_cast<int>(threads.size());
            s.failure = nullptr;
            ++s.generation;
            s.start.wakeAll();
        }
        std::exception_ptr own;
        try {
            s.take(0);
        } catch (...) {
            own = std::current_exception();
            s.nextSpan.store(spans); // the others stop at their next span
        }
        QMutexLocker lock(&s.mutex);
        while (s.busy > 0)
            s.done.wait(&s.mutex);
        s.job = nullptr;
        if (own)
            std::rethrow_exception(own);
        if (s.failure)
            std::rethrow_exception(s.failure);
    }

private:
    struct Shared
    {
        QMutex mutex;
        QWaitCondition start;
        QWaitCondition done;
        const Job *job = nullptr;
        int spans = 0;
        std::atomic<int> nextSpan{0};
        int busy = 0;
        quint64 generation = 0;
        bool stopping = false;
        std::exception_ptr failure;

        void take(int slot)
        {
            for (int span = nextSpan++; span < spans; span = nextSpan++)
                (*job)(span, slot);
        }

        void serve(int slot)
        {
            QMutexLocker lock(&mutex);
            // Not the current generation: a helper may start after its first frame was given.
            quint64 seen = 0;
            for (;;) {
                while (!stopping && generation == seen)
                    start.wait(&mutex);
                if (stopping)
                    return;
                seen = generation;
                lock.unlock();
                std::exception_ptr error;
                try {
                    take(slot);
                } catch (...) {
                    error = std::current_exception();
                    nextSpan.store(spans);
                }
                lock.relock();
                if (error && !failure)
                    failure = error;
                if (--busy == 0)
                    done.wakeAll();
            }
        }
    };

    std::shared_ptr<Shared> shared;
    std::vector<QThread *> threads;
};

VideoProcessor::VideoProcessor(int threads)
    : threads(threads > 0 ? threads : std::max(1, QThread::idealThreadCount())),
      bandBuffers(static_cast<size_t>(this->threads))
{
}

VideoProcessor::~VideoProcessor() = default;

cv::Mat VideoProcessor::createSharpeningKernel(int level)
{
    const float s = static_cast<float>(level) / 50.0f;
    const float n = -s / 9.0f;
    const float c = 1.0f + 8.0f * s / 9.0f;
    cv::Mat kernel(3, 3, CV_32F, cv::Scalar(n));
    kernel.at<float>(1, 1) = c;
    return kernel;
}

cv::Mat VideoProcessor::processFrame(const cv::Mat &frame, const PictureSettings &settings)
{
    if (frame.empty())
        return frame;

    // Nothing may escape into the event loop: a failing frame is shown unprocessed.
    try {
        const cv::Mat *src = &frame;
        switch (frame.type()) {
        case CV_8UC3:
            break;
        case CV_8UC1:
            cv::cvtColor(frame, converted, cv::COLOR_GRAY2BGR);
            src = &converted;
            break;
        case CV_8UC4:
            cv::cvtColor(frame, converted, cv::COLOR_BGRA2BGR);
            src = &converted;
            break;
        default:
            if (frame.type() != lastUnsupportedType) {
                lastUnsupportedType = frame.type();
                qWarning() << "[VideoProcessor] 不支持的帧格式, 不做调整:"
                           << QString::fromStdString(cv::typeToString(frame.type()));
            }
            return frame.clone();
        }

        const PictureSettings wanted = settings.clamped();
        if (!tablesReady || wanted != params)
            prepareTables(wanted);
        cv::Mat out = takeOutputBuffer(src->rows, src->cols);
        if (tablesExact && (params.hue != 0 || params.saturation != 100) && !colourTableReady) {
            // The table costs as much as the conversions of as many pixels as it has
            // entries, so it is made once frames with these settings have cost that much:
            // while a slider moves, frames are made without it.
            if (pixelsSinceColourChange >= kColourCount && !colourTableRefused &&
                colourLoopWidth() > 0 && 256 % colourLoopWidth() == 0) {
                try {
                    buildColourTable();
                } catch (const std::exception &e) {
                    // Without the table the frames still come, by the conversions.
                    qWarning() << "[VideoProcessor] 颜色表生成失败:"
                               << QString::fromLocal8Bit(e.what());
                    colourTableRefused = true;
                    std::vector<uchar>().swap(colourTable);
                }
            }
            pixelsSinceColourChange += static_cast<long long>(src->rows) * src->cols;
        }
        if (tablesExact)
            runBands(*src, out);
        else
            runPlainSteps(*src, out);
        return out;
    } catch (const std::exception &e) {
        qWarning() << "[VideoProcessor] 帧处理失败:" << QString::fromLocal8Bit(e.what());
        return frame;
    }
}

void VideoProcessor::prepareTables(const PictureSettings &settings)
{
    if (!tablesReady || settings.hue != params.hue || settings.saturation != params.saturation ||
        settings.brightness != params.brightness || settings.contrast != params.contrast ||
        settings.gamma != params.gamma) {
        colourTableReady = false;
        colourTableRefused = false;
        pixelsSinceColourChange = 0;
    }
    params = settings;
    tablesExact = true;

    // C++ division truncates toward zero, so hue 45 shifts by 22 and hue 1 by nothing.
    const int shift = params.hue / 2;
    for (int h = 0; h < 256; ++h) {
        int shifted = h + shift;
        if (shifted < 0)
            shifted += 180;
        else if (shifted > 179)
            shifted -= 180;
        hueTable[h] = cv::saturate_cast<uchar>(shifted);
    }

    saturationTable = identityTable();
    if (params.saturation != 100)
        tablesExact =
            convertToTable(params.saturation / 100.0, 0.0, saturationTable) && tablesExact;

    // convertTo rounds and saturates before the gamma table sees the value, so the
    // two tables compose exactly.
    Table levels = identityTable();
    if (params.brightness != 0 || params.contrast != 100)
        tablesExact =
            convertToTable(params.contrast / 100.0, params.brightness, levels) && tablesExact;
    const Table curve = params.gamma != 100 ? gammaTable(params.gamma) : identityTable();
    for (int i = 0; i < 256; ++i)
        toneTable[i] = curve[levels[i]];

    sharpeningKernel = params.sharpness > 0 ? createSharpeningKernel(params.sharpness) : cv::Mat();
    tablesReady = true;
}

cv::Mat VideoProcessor::takeOutputBuffer(int rows, int cols)
{
    // A buffer the caller has let go of is reused: a fresh frame-sized allocation costs
    // page faults on every frame.
    for (cv::Mat &buffer : outputs) {
        if (buffer.rows == rows && buffer.cols == cols && buffer.u &&
            CV_XADD(&buffer.u->refcount, 0) == 1)
            return buffer;
    }
    cv::Mat &slot = outputs[nextOutput];
    nextOutput = (nextOutput + 1) % outputs.size();
    slot = cv::Mat(rows, cols, CV_8UC3);
    return slot;
}

// All enabled steps on one band of rows before the next, the frame cut into spans that
// the threads take in turn. OpenCV's colour conversions round differently in their vector
// and scalar loops, so a pixel's result depends on its column: bands always span whole
// rows. Sharpening needs the finished colour of the rows around a band, so a span keeps
// the last two colour rows of one band for the next and computes only its two end rows
// twice.
void VideoProcessor::runBands(const cv::Mat &src, cv::Mat &out)
{
    const bool anyStep = params.hue != 0 || params.saturation != 100 || params.brightness != 0 ||
                         params.contrast != 100 || params.gamma != 100 || params.sharpness > 0 ||
                         params.grayscale || params.horizontalFlip || params.verticalFlip;
    if (!anyStep) {
        src.copyTo(out);
        return;
    }

    const int rows = src.rows;
    const bool share = threads > 1 && static_cast<long long>(rows) * src.cols >= kSharedPixels;
    if (!share) {
        runSpan(src, out, 0, rows, bandBuffers[0]);
        return;
    }
    // Spans of whole bands, at most as many as there are bands.
    const int band = bandRows(src.cols);
    const int bands = (rows + band - 1) / band;
    const int spans = std::min(bands, threads * kSpansPerThread);
    shareSpans(spans, [&](int span, int slot) {
        const int first = static_cast<int>(static_cast<long long>(bands) * span / spans) * band;
        const int last = std::min(
            rows, static_cast<int>(static_cast<long long>(bands) * (span + 1) / spans) * band);
        runSpan(src, out, first, last, bandBuffers[static_cast<size_t>(slot)]);
    });
}

void VideoProcessor::shareSpans(int spans, const std::function<void(int, int)> &job)
{
    if (threads == 1) {
        for (int span = 0; span < spans; ++span)
            job(span, 0);
        return;
    }
    if (!crew)
        crew = std::make_unique<Crew>(threads - 1);
    crew->run(spans, job);
}

// The colour steps of every colour, through the same calls as a frame's rows: 256
// planes of 256x256 colours, rows whose width the vector loops divide.
void VideoProcessor::buildColourTable()
{
    colourTable.resize(static_cast<size_t>(3 * kColourCount));
    shareSpans(256, [this](int red, int slot) {
        cv::Mat plane(256, 256, CV_8UC3);
        for (int green = 0; green < 256; ++green) {
            uchar *p = plane.ptr<uchar>(green);
            for (int blue = 0; blue < 256; ++blue, p += 3) {
                p[0] = static_cast<uchar>(blue);
                p[1] = static_cast<uchar>(green);
                p[2] = static_cast<uchar>(red);
            }
        }
        cv::Mat entries(256, 256, CV_8UC3,
                        colourTable.data() + static_cast<size_t>(red) * 3 * 65536);
        colourRows(plane, entries, bandBuffers[static_cast<size_t>(slot)].hsv);
    });
    colourTableReady = true;
}

// The colour steps on rows of the frame: from the table where the reference's
// conversions take their vector loop, by the conversions themselves in each row's
// remainder, which a narrower call takes in the same one-by-one loop.
void VideoProcessor::colourBand(const cv::Mat &src, cv::Mat &dst, cv::Mat &hsv) const
{
    if (!colourTableReady) {
        colourRows(src, dst, hsv);
        return;
    }
    const int cols = src.cols;
    const int rest = cols % colourLoopWidth();
    const int covered = cols - rest;
    for (int y = 0; y < src.rows; ++y)
        lookUpColours(src.ptr<uchar>(y), dst.ptr<uchar>(y), covered, colourTable.data());
    if (rest > 0) {
        cv::Mat tail = dst.colRange(covered, cols);
        colourRows(src.colRange(covered, cols), tail, hsv);
    }
}

// Rows [begin, end) of the frame, band by band.
void VideoProcessor::runSpan(const cv::Mat &src, cv::Mat &out, int begin, int end,
                             BandBuffers &buffers) const
{
    const int rows = src.rows;
    const int cols = src.cols;
    const bool doColour = params.hue != 0 || params.saturation != 100 || params.brightness != 0 ||
                          params.contrast != 100 || params.gamma != 100;
    const bool doSharpen = params.sharpness > 0;
    const bool doFinish = params.grayscale || params.horizontalFlip || params.verticalFlip;
    const int band = bandRows(cols);

    if (!doSharpen) {
        if (doColour)
            buffers.colour.create(band, cols, CV_8UC3);
        for (int first = begin; first < end; first += band) {
            const int last = std::min(end, first + band);
            cv::Mat in = src.rowRange(first, last);
            if (doColour) {
                // Straight into the output when nothing follows.
                cv::Mat dst =
                    doFinish ? buffers.colour.rowRange(0, last - first) : out.rowRange(first, last);
                colourBand(in, dst, buffers.hsv);
                in = dst;
            }
            if (doFinish)
                finishRows(in, out, first, buffers);
        }
        return;
    }

    // Rows [kept, computed) of the frame hold their colour at the top of the colour buffer.
    if (doColour)
        buffers.colour.create(band + 2, cols, CV_8UC3);
    if (doFinish)
        buffers.sharpened.create(band, cols, CV_8UC3);
    int kept = 0;
    int computed = 0;
    for (int first = begin; first < end; first += band) {
        const int last = std::min(end, first + band);
        const int from = std::max(0, first - 1);
        const int to = std::min(rows, last + 1);
        const uchar *stageData;
        size_t stageStep;
        if (doColour) {
            cv::Mat &colour = buffers.colour;
            if (computed <= from || kept > from) {
                kept = computed = from;
            } else if (kept < from) {
                // The previous band's last rows move to the top.
                const size_t rowBytes = static_cast<size_t>(cols) * 3;
                for (int y = from; y < computed; ++y)
                    std::memmove(colour.ptr<uchar>(y - from), colour.ptr<uchar>(y - kept),
                                 rowBytes);
                kept = from;
            }
            cv::Mat dst = colour.rowRange(computed - kept, to - kept);
            colourBand(src.rowRange(computed, to), dst, buffers.hsv);
            computed = to;
            stageData = colour.data;
            stageStep = colour.step;
        } else {
            stageData = src.ptr<uchar>(from);
            stageStep = src.step;
        }
        // A header of exactly the rows at hand, so that filter2D takes the row above and
        // below a band from them and reflects at the frame's own edges, never reading a
        // larger image the caller's frame may be a region of.
        const cv::Mat stage(to - from, cols, CV_8UC3, const_cast<uchar *>(stageData), stageStep);
        cv::Mat dst =
            doFinish ? buffers.sharpened.rowRange(0, last - first) : out.rowRange(first, last);
        Sharpening::filterRows(stage, first - from, last - from, sharpeningKernel, dst,
                               buffers.floatRows);
        if (doFinish)
            finishRows(dst, out, first, buffers);
    }
}

// Hue, saturation and the merged brightness/contrast/gamma table on a few rows.
void VideoProcessor::colourRows(const cv::Mat &src, cv::Mat &dst, cv::Mat &hsv) const
{
    const bool doHue = params.hue != 0;
    const bool doSaturation = params.saturation != 100;
    const bool doTone = params.brightness != 0 || params.contrast != 100 || params.gamma != 100;
    cv::Mat in = src;
    if (doHue || doSaturation)
        hsv.create(src.rows, src.cols, CV_8UC3);
    if (doHue) {
        cv::cvtColor(in, hsv, cv::COLOR_BGR2HSV);
        mapChannel(hsv, 0, hueTable);
        cv::cvtColor(hsv, dst, cv::COLOR_HSV2BGR);
        in = dst;
    }
    if (doSaturation) {
        cv::cvtColor(in, hsv, cv::COLOR_BGR2HSV);
        mapChannel(hsv, 1, saturationTable);
        cv::cvtColor(hsv, dst, cv::COLOR_HSV2BGR);
        in = dst;
    }
    if (doTone)
        mapAll(in, dst, toneTable);
}

// Grey-scale and mirroring of the finished rows that start at frame row `first`, written
// to their place in the output.
void VideoProcessor::finishRows(const cv::Mat &in, cv::Mat &out, int first,
                                BandBuffers &buffers) const
{
    const int rows = out.rows;
    const bool vertical = params.verticalFlip;
    const bool horizontal = params.horizontalFlip;
    const cv::Range mirrored = vertical ? cv::Range(rows - first - in.rows, rows - first)
                                        : cv::Range(first, first + in.rows);
    if (!params.grayscale) {
        cv::Mat dst = out.rowRange(mirrored);
        cv::flip(in, dst, horizontal ? (vertical ? -1 : 1) : 0);
        return;
    }
    // Grey to BGR only copies values, so the cheap one-channel row is the one mirrored.
    cv::Mat &grey = buffers.grey;
    grey.create(in.rows, in.cols, CV_8UC1);
    cv::cvtColor(in, grey, cv::COLOR_BGR2GRAY);
    if (!horizontal && !vertical) {
        cv::Mat dst = out.rowRange(mirrored);
        cv::cvtColor(grey, dst, cv::COLOR_GRAY2BGR);
        return;
    }
    for (int i = 0; i < in.rows; ++i) {
        const int y = first + i;
        spreadGrey(grey.ptr<uchar>(i), in.cols, horizontal,
                   out.ptr<uchar>(vertical ? rows - 1 - y : y));
    }
}

// The steps one by one on the whole frame, for parameters whose tables could not be
// trusted to match convertTo (see convertToTable).
void VideoProcessor::runPlainSteps(const cv::Mat &src, cv::Mat &out)
{
    src.copyTo(out);
    if (params.hue != 0) {
        cv::Mat hsv;
        cv::cvtColor(out, hsv, cv::COLOR_BGR2HSV);
        mapChannel(hsv, 0, hueTable);
        cv::cvtColor(hsv, out, cv::COLOR_HSV2BGR);
    }
    if (params.saturation != 100) {
        cv::Mat hsv;
        cv::cvtColor(out, hsv, cv::COLOR_BGR2HSV);
        std::vector<cv::Mat> planes;
        cv::split(hsv, planes);
        planes[1].convertTo(planes[1], -1, params.saturation / 100.0, 0.0);
        cv::merge(planes, hsv);
        cv::cvtColor(hsv, out, cv::COLOR_HSV2BGR);
    }
    if (params.brightness != 0 || params.contrast != 100)
        out.convertTo(out, -1, params.contrast / 100.0, params.brightness);
    if (params.gamma != 100) {
        const Table curve = gammaTable(params.gamma);
        cv::LUT(out, cv::Mat(1, 256, CV_8U, const_cast<uchar *>(curve.data())), out);
    }
    if (params.sharpness > 0)
        cv::filter2D(out, out, out.depth(), sharpeningKernel, cv::Point(-1, -1), 0,
                     cv::BORDER_DEFAULT);
    if (params.grayscale) {
        cv::Mat g;
        cv::cvtColor(out, g, cv::COLOR_BGR2GRAY);
        cv::cvtColor(g, out, cv::COLOR_GRAY2BGR);
    }
    if (params.horizontalFlip || params.verticalFlip)
        cv::flip(out, out, params.horizontalFlip ? (params.verticalFlip ? -1 : 1) : 0);
}
