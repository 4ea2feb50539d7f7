/*
 * Checks VideoProcessor's picture adjustments against two other results. The first is plainSteps,
 * which applies each adjustment in turn to a whole-frame copy with stock OpenCV calls; the second
 * is ReferenceProcessor. Small fixed cases pin single-pixel rules, the sharpening kernel and
 * mirroring. Seeded random frames and settings then compare bytes across sizes, thread counts,
 * regions of larger images and the colour-table path. Most tests keep one processor across many
 * frames so its reused buffers are exercised, and they check that the input frame is left
 * unchanged. cleanup restores OpenCV's thread count after each test because some tests change it.
 */
#include "VideoProcessor.h"

#include "PictureParams.h"
#include "ReferenceProcessor.h"
#include "Sharpening.h"

#include <QtTest>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

// Registers these types with Qt so that QTest::addColumn and QFETCH can carry them as data-driven
// test values.
Q_DECLARE_METATYPE(cv::Vec3b)
Q_DECLARE_METATYPE(cv::Mat)

namespace {

// The adjustments exactly as described, step by step on a whole-frame copy: the
// processor's row blocks and tables must give the same bytes.
cv::Mat plainSteps(const cv::Mat &frame, const PictureSettings &p)
{
    // Working on a clone leaves the caller's frame untouched, which matchesPlainSteps checks, and
    // lets every later step write in place.
    cv::Mat work = frame.clone();
    if (p.hue != 0) {
        cv::Mat hsv;
        cv::cvtColor(work, hsv, cv::COLOR_BGR2HSV);
        for (int y = 0; y < hsv.rows; ++y) {
            for (int x = 0; x < hsv.cols; ++x) {
                uchar &h = hsv.at<cv::Vec3b>(y, x)[0];
                // OpenCV's 8-bit hue runs 0 to 179, half of the degrees, so the setting is halved.
                // Integer division truncates toward zero, so hue 1 and -1 both add 0 while 180
                // adds 90.
                int shifted = h + p.hue / 2;
                // A shift lands at most one turn outside 0..179, so one correction either way is
                // enough. For example, red at H 0 with hue -180 gives -90, which becomes 90.
                if (shifted < 0)
                    shifted += 180;
                if (shifted > 179)
                    shifted -= 180;
                h = static_cast<uchar>(shifted);
            }
        }
        cv::cvtColor(hsv, work, cv::COLOR_HSV2BGR);
    }
    // Saturation gets its own BGR to HSV round trip, separate from the hue step, so the two steps
    // keep their order and their own rounding.
    if (p.saturation != 100) {
        cv::Mat hsv;
        cv::cvtColor(work, hsv, cv::COLOR_BGR2HSV);
        std::vector<cv::Mat> planes;
        cv::split(hsv, planes);
        // convertTo scales S and saturates it to 0..255. For example, S 200 at saturation 150
        // gives 300, which is stored as 255.
        planes[1].convertTo(planes[1], planes[1].type(), p.saturation / 100.0, 0);
        cv::merge(planes, hsv);
        cv::cvtColor(hsv, work, cv::COLOR_HSV2BGR);
    }
    // Contrast is a gain and brightness an offset added after it, saturated per byte: 100 at
    // contrast 150 and brightness -20 gives 130.
    if (p.brightness != 0 || p.contrast != 100)
        work.convertTo(work, work.type(), p.contrast / 100.0, p.brightness);
    if (p.gamma != 100) {
        // The table maps each byte to (i/255)^(gamma/100)·255, rounded. Above 100 it darkens (128
        // at 300 gives 32); below 100 it brightens (128 at 50 gives 181).
        cv::Mat lut(1, 256, CV_8U);
        for (int i = 0; i < 256; ++i)
            lut.at<uchar>(i) =
                cv::saturate_cast<uchar>(std::round(std::pow(i / 255.0, p.gamma / 100.0) * 255.0));
        cv::LUT(work, lut, work);
    }
    if (p.sharpness > 0) {
        // The strength is sharpness/50, so 100 gives 2. The eight neighbours get -s/9 and the
        // centre gets 1+8s/9, so the kernel sums to one and flat areas keep their value.
        const float s = p.sharpness / 50.0f;
        cv::Mat kernel(3, 3, CV_32F, cv::Scalar(-s / 9.0f));
        kernel.at<float>(1, 1) = 1.0f + 8.0f * s / 9.0f;
        // BORDER_DEFAULT reflects the frame at its edges without repeating the edge pixel, so
        // one-row or one-column frames still have neighbours to read.
        cv::filter2D(work, work, work.depth(), kernel, cv::Point(-1, -1), 0, cv::BORDER_DEFAULT);
    }
    // Grey comes after every colour step, so hue and saturation cannot show through it; going back
    // to BGR keeps three equal channels.
    if (p.grayscale) {
        cv::Mat grey;
        cv::cvtColor(work, grey, cv::COLOR_BGR2GRAY);
        cv::cvtColor(grey, work, cv::COLOR_GRAY2BGR);
    }
    // Flip code -1 turns the frame about both axes, 1 mirrors it left to right, and 0 turns it
    // upside down.
    if (p.horizontalFlip && p.verticalFlip)
        cv::flip(work, work, -1);
    else if (p.horizontalFlip)
        cv::flip(work, work, 1);
    else if (p.verticalFlip)
        cv::flip(work, work, 0);
    return work;
}

bool sameBytes(const cv::Mat &a, const cv::Mat &b)
{
    // Size and type are compared first, so norm only ever sees matching matrices, and two empty
    // ones count as equal without calling it. NORM_INF is the largest absolute difference, so zero
    // means every byte matches.
    return a.size() == b.size() && a.type() == b.type() &&
           (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0);
}

// Builds the failure message: the frame size and every setting, enough to rerun a failing random
// case by hand.
QString describe(const PictureSettings &p, const cv::Mat &frame)
{
    return QStringLiteral("%1x%2 brightness %3 contrast %4 saturation %5 sharpness %6 hue %7 "
                          "gamma %8 grey %9 hflip %10 vflip %11")
        .arg(frame.cols)
        .arg(frame.rows)
        .arg(p.brightness)
        .arg(p.contrast)
        .arg(p.saturation)
        .arg(p.sharpness)
        .arg(p.hue)
        .arg(p.gamma)
        .arg(p.grayscale)
        .arg(p.horizontalFlip)
        .arg(p.verticalFlip);
}

// With the defaults this gives a 3-row, 4-column frame, which pixelRules checks as cv::Size(4, 3).
cv::Mat uniform(const cv::Vec3b &colour, int rows = 3, int cols = 4)
{
    return cv::Mat(rows, cols, CV_8UC3, cv::Scalar(colour[0], colour[1], colour[2]));
}

// True only when B, G and R are equal in every pixel; an empty frame counts as equal.
bool channelsEqual(const cv::Mat &bgr)
{
    for (int y = 0; y < bgr.rows; ++y)
        for (int x = 0; x < bgr.cols; ++x) {
            const cv::Vec3b px = bgr.at<cv::Vec3b>(y, x);
            if (px[0] != px[1] || px[1] != px[2])
                return false;
        }
    return true;
}

// Noise plus smooth gradients and a few saturated patches, so every hue and the
// clipping ends of each step are met.
cv::Mat randomFrame(cv::RNG &rng, int rows, int cols)
{
    cv::Mat frame(rows, cols, CV_8UC3);
    // The upper bound 256 is exclusive, so bytes cover 0..255.
    rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
    if (rng.uniform(0, 2) == 0) {
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x) {
                cv::Vec3b &px = frame.at<cv::Vec3b>(y, x);
                // Each channel gets a ramp with noise of -8..+7 added (px/16 is 0..15, minus 8),
                // saturated at both ends. max(1, ...) avoids dividing by zero on one-column or
                // one-row frames, and the third channel wraps every 256 steps of x+y.
                px[0] = cv::saturate_cast<uchar>(x * 255 / std::max(1, cols - 1) + px[0] / 16 - 8);
                px[1] = cv::saturate_cast<uchar>(y * 255 / std::max(1, rows - 1) + px[1] / 16 - 8);
                px[2] = cv::saturate_cast<uchar>((x + y) % 256 + px[2] / 16 - 8);
            }
    }
    for (int i = 0; i < 3; ++i) {
        const int x = rng.uniform(0, cols);
        const int y = rng.uniform(0, rows);
        const cv::Scalar colour(rng.uniform(0, 2) * 255, rng.uniform(0, 2) * 255,
                                rng.uniform(0, 2) * 255);
        // Each patch is a quarter of the frame plus one pixel, so it is at least 1x1 even on a 1x1
        // frame. Drawing clips patches that start near an edge, and every channel of a patch is 0
        // or 255.
        cv::rectangle(frame, cv::Rect(x, y, cols / 4 + 1, rows / 4 + 1), colour, cv::FILLED);
    }
    return frame;
}

PictureSettings randomParams(cv::RNG &rng)
{
    // Each adjustment is on about half the time, so the combinations that skip steps
    // are met as often as the ones that run them.
    auto on = [&rng]() { return rng.uniform(0, 2) == 1; };
    PictureSettings p;
    // rng.uniform's upper bound is exclusive. This gives brightness -100..100, contrast and
    // saturation 0..200, sharpness 1..100, hue -180..180 and gamma 10..300; grey is on one time in
    // four.
    if (on())
        p.brightness = rng.uniform(-100, 101);
    if (on())
        p.contrast = rng.uniform(0, 201);
    if (on())
        p.saturation = rng.uniform(0, 201);
    if (on())
        p.sharpness = rng.uniform(1, 101);
    if (on())
        p.hue = rng.uniform(-180, 181);
    if (on())
        p.gamma = rng.uniform(10, 301);
    p.grayscale = rng.uniform(0, 4) == 0;
    p.horizontalFlip = on();
    p.verticalFlip = on();
    return p;
}

} // namespace

class VideoProcessorTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after every test function. matchesPlainSteps sets OpenCV's thread count,
    // and -1 puts it back so later tests run with the default.
    void cleanup() { cv::setNumThreads(-1); }

    void pixelRules_data();
    void pixelRules();
    void channelsComeOutEqual_data();
    void channelsComeOutEqual();
    void mirroring();
    void sharpeningKernel();
    void sharpeningRowsMatchFilter2D();

    void outOfRangeSettingsAreClamped_data();
    void outOfRangeSettingsAreClamped();

    void defaultsGiveEqualSeparateBuffer();
    void matchesPlainSteps_data();
    void matchesPlainSteps();
    void matchesReference_data();
    void matchesReference();
    void extremeFramesMatchReference_data();
    void extremeFramesMatchReference();
    void everyColourMatchesReference_data();
    void everyColourMatchesReference();
    void colourTableMatchesReference_data();
    void colourTableMatchesReference();
    void heldResultsAreNotReused();

    void otherFrameTypes_data();
    void otherFrameTypes();
};

void VideoProcessorTest::pixelRules_data()
{
    QTest::addColumn<PictureSettings>("params");
    QTest::addColumn<cv::Vec3b>("input");
    QTest::addColumn<cv::Vec3b>("expected");

    const cv::Vec3b red(0, 0, 255);
    const cv::Vec3b cyan(255, 255, 0);
    PictureSettings p;

    p = {};
    p.hue = 180;
    // Red has H 0. Hue 180 adds 90 and hue -180 gives -90, which wraps to 90, so both land on
    // cyan.
    QTest::newRow("hue 180 turns red cyan") << p << red << cyan;
    p.hue = -180;
    QTest::newRow("hue -180 turns red cyan") << p << red << cyan;
    p.hue = 1;
    // 1/2 and -1/2 both truncate to 0, so the pixel must come back as it went in.
    QTest::newRow("hue 1 keeps H") << p << red << red;
    p.hue = -1;
    QTest::newRow("hue -1 keeps H") << p << red << red;

    p = {};
    p.saturation = 0;
    // With S at 0, converting back puts V, the largest channel (200), into all three channels.
    QTest::newRow("saturation 0 leaves V in every channel")
        << p << cv::Vec3b(40, 90, 200) << cv::Vec3b(200, 200, 200);

    p = {};
    p.contrast = 0;
    QTest::newRow("contrast 0 gives black") << p << cv::Vec3b(40, 90, 200) << cv::Vec3b(0, 0, 0);
    p.brightness = 100;
    QTest::newRow("contrast 0 brightness 100 gives 100")
        << p << cv::Vec3b(40, 90, 200) << cv::Vec3b(100, 100, 100);

    p = {};
    p.brightness = 100;
    // 200+100 and 160+100 saturate to 255, while 10 becomes 110; the next row clips 50 and 90 at
    // 0.
    QTest::newRow("brightness clips at 255")
        << p << cv::Vec3b(200, 10, 160) << cv::Vec3b(255, 110, 255);
    p.brightness = -100;
    QTest::newRow("brightness clips at 0") << p << cv::Vec3b(50, 150, 90) << cv::Vec3b(0, 50, 0);
    p.brightness = -20;
    p.contrast = 150;
    // 100·1.5-20 gives 130, 20·1.5-20 gives 10, and 200·1.5-20 gives 280, which clips to 255.
    // Doing the offset first would give other values.
    QTest::newRow("contrast is a gain before the offset")
        << p << cv::Vec3b(100, 20, 200) << cv::Vec3b(130, 10, 255);

    p = {};
    p.gamma = 300;
    QTest::newRow("gamma 300 darkens 128 to 32")
        << p << cv::Vec3b(128, 0, 255) << cv::Vec3b(32, 0, 255);
    p.gamma = 50;
    QTest::newRow("gamma 50 brightens 128 to 181")
        << p << cv::Vec3b(128, 0, 255) << cv::Vec3b(181, 0, 255);
    p.gamma = 300;
    p.contrast = 50;
    // Contrast 50 turns 255 into 127.5, stored as 128, which gamma 300 then maps to 32. Zero stays
    // zero. This holds only if gamma runs after contrast.
    QTest::newRow("gamma follows brightness and contrast")
        << p << cv::Vec3b(255, 0, 255) << cv::Vec3b(32, 0, 32);

    p = {};
    p.sharpness = 100;
    // The kernel sums to one and the border reflects the frame, so every neighbour equals the
    // centre and a uniform frame is unchanged.
    QTest::newRow("sharpening keeps a uniform frame")
        << p << cv::Vec3b(37, 140, 222) << cv::Vec3b(37, 140, 222);
}

void VideoProcessorTest::pixelRules()
{
    QFETCH(PictureSettings, params);
    QFETCH(cv::Vec3b, input);
    QFETCH(cv::Vec3b, expected);

    VideoProcessor processor;
    // Every pixel of the uniform input must become the same expected pixel, whatever its position.
    const cv::Mat out = processor.processFrame(uniform(input), params);

    QCOMPARE(out.type(), CV_8UC3);
    QCOMPARE(out.size(), cv::Size(4, 3));
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x)
            QCOMPARE(out.at<cv::Vec3b>(y, x), expected);
}

void VideoProcessorTest::channelsComeOutEqual_data()
{
    QTest::addColumn<PictureSettings>("params");
    PictureSettings p;
    p.saturation = 0;
    QTest::newRow("saturation 0") << p;
    p = {};
    p.grayscale = true;
    p.hue = 90;
    p.saturation = 200;
    QTest::newRow("grey after hue and saturation") << p;
    p.sharpness = 100;
    p.gamma = 40;
    QTest::newRow("grey after everything") << p;
}

void VideoProcessorTest::channelsComeOutEqual()
{
    QFETCH(PictureSettings, params);
    cv::RNG rng(7);
    const cv::Mat frame = randomFrame(rng, 21, 37);
    // Guards the test itself: if the random frame were already grey, the later check would prove
    // nothing.
    QVERIFY(!channelsEqual(frame));

    VideoProcessor processor;
    const cv::Mat out = processor.processFrame(frame, params);
    QCOMPARE(out.type(), CV_8UC3);
    QVERIFY(channelsEqual(out));
}

void VideoProcessorTest::mirroring()
{
    cv::RNG rng(3);
    const cv::Mat frame = randomFrame(rng, 5, 7);
    VideoProcessor processor;
    PictureSettings settings;

    // The settings are reused below, so each case is set up from the previous one. Row 2 must come
    // out reversed here.
    settings.horizontalFlip = true;
    cv::Mat out = processor.processFrame(frame, settings);
    for (int x = 0; x < frame.cols; ++x)
        QCOMPARE(out.at<cv::Vec3b>(2, x), frame.at<cv::Vec3b>(2, frame.cols - 1 - x));

    settings.horizontalFlip = false;
    settings.verticalFlip = true;
    out = processor.processFrame(frame, settings);
    for (int y = 0; y < frame.rows; ++y)
        QCOMPARE(out.at<cv::Vec3b>(y, 3), frame.at<cv::Vec3b>(frame.rows - 1 - y, 3));

    settings.horizontalFlip = true;
    cv::Mat rotated;
    cv::rotate(frame, rotated, cv::ROTATE_180);
    // Both flips together must equal a 180-degree rotation of the whole frame.
    QVERIFY(sameBytes(processor.processFrame(frame, settings), rotated));
}

void VideoProcessorTest::sharpeningKernel()
{
    const cv::Mat full = VideoProcessor::createSharpeningKernel(100);
    QCOMPARE(full.type(), CV_32F);
    QCOMPARE(full.size(), cv::Size(3, 3));
    // Level 100 gives strength 2: centre 1+16/9 and each neighbour -2/9.
    QCOMPARE(full.at<float>(1, 1), 1.0f + 8.0f * 2.0f / 9.0f);
    for (int i = 0; i < 9; ++i) {
        if (i != 4)
            QCOMPARE(full.at<float>(i / 3, i % 3), -2.0f / 9.0f);
    }
    // The nine weights sum to one within float rounding, so flat areas keep their value.
    QVERIFY(std::abs(cv::sum(full)[0] - 1.0) < 1e-6);

    const cv::Mat half = VideoProcessor::createSharpeningKernel(50);
    QCOMPARE(half.at<float>(1, 1), 1.0f + 8.0f / 9.0f);
    QCOMPARE(half.at<float>(0, 0), -1.0f / 9.0f);
}

// Every strength on frames down to one row and one column, whole and in row ranges whose
// neighbour rows come from the header, as the bands use it.
void VideoProcessorTest::sharpeningRowsMatchFilter2D()
{
    // Logs which path Sharpening took, so the result shows whether the vector code or the plain
    // code was checked.
    qInfo("sharpening vectorised: %s", Sharpening::vectorised() ? "yes" : "no");
    const cv::Size sizes[] = {{1, 1}, {1, 4}, {2, 1}, {3, 2}, {10, 3}, {11, 7}, {97, 13}};
    cv::RNG rng(77);
    std::vector<float> scratch;
    for (int level = 1; level <= 100; ++level) {
        const cv::Mat kernel = VideoProcessor::createSharpeningKernel(level);
        for (const cv::Size &size : sizes) {
            const cv::Mat frame = randomFrame(rng, size.height, size.width);
            cv::Mat expected;
            cv::filter2D(frame, expected, CV_8U, kernel, cv::Point(-1, -1), 0, cv::BORDER_DEFAULT);
            // first is in 0..height-1 and last in first+1..height, so each range has at least one
            // row and may touch either edge.
            const int first = rng.uniform(0, size.height);
            const int last = rng.uniform(first + 1, size.height + 1);
            cv::Mat rows(last - first, size.width, CV_8UC3);
            // The same scratch vector is reused across every call, so leftovers from a larger
            // frame must not change the result. The rows are compared with the matching rows of a
            // whole-frame filter2D.
            Sharpening::filterRows(frame, first, last, kernel, rows, scratch);
            if (!sameBytes(rows, expected.rowRange(first, last)))
                QFAIL(qPrintable(QStringLiteral("level %1, %2x%3, rows %4 to %5")
                                     .arg(level)
                                     .arg(size.width)
                                     .arg(size.height)
                                     .arg(first)
                                     .arg(last)));
        }
    }
}

void VideoProcessorTest::outOfRangeSettingsAreClamped_data()
{
    QTest::addColumn<int>("adjustment");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("end");

    const char *const names[] = {"brightness", "contrast", "saturation",
                                 "sharpness",  "hue",      "gamma"};
    // Far enough out that the value would change the picture (hue moves in steps of two).
    for (const PictureSettings::Range &range : PictureSettings::ranges) {
        // The adjustment index picks both the name here and the member in fields in the test, so
        // the two arrays must list the adjustments in the same order.
        const QByteArray name = names[range.adjustment];
        QTest::newRow(name + " below")
            << int(range.adjustment) << range.minimum - 50 << range.minimum;
        QTest::newRow(name + " above")
            << int(range.adjustment) << range.maximum + 50 << range.maximum;
    }
}

// Settings from anywhere, not only from the model, give the picture of the nearest end.
void VideoProcessorTest::outOfRangeSettingsAreClamped()
{
    QFETCH(int, adjustment);
    QFETCH(int, value);
    QFETCH(int, end);

    // Written past setValue, which would clamp them itself.
    static constexpr int PictureSettings::*fields[] = {
        &PictureSettings::brightness, &PictureSettings::contrast, &PictureSettings::saturation,
        &PictureSettings::sharpness,  &PictureSettings::hue,      &PictureSettings::gamma,
    };
    cv::RNG rng(13);
    const cv::Mat frame = randomFrame(rng, 16, 19);
    PictureSettings outside;
    PictureSettings atEnd;
    // Only the field chosen by the row is moved; every other setting keeps its default.
    outside.*fields[adjustment] = value;
    atEnd.*fields[adjustment] = end;

    VideoProcessor processor;
    // The processor must give the same bytes for the out-of-range value as plainSteps gives for
    // the nearest end of the range.
    const cv::Mat expected = plainSteps(frame, atEnd);
    QVERIFY(sameBytes(processor.processFrame(frame, outside), expected));
}

void VideoProcessorTest::defaultsGiveEqualSeparateBuffer()
{
    cv::RNG rng(11);
    const cv::Mat frame = randomFrame(rng, 9, 13);
    VideoProcessor processor;
    cv::Mat out = processor.processFrame(frame, PictureSettings());
    // Defaults change no byte, but the result must be a separate buffer: writing into it below
    // must leave the input as it was.
    QVERIFY(sameBytes(out, frame));
    QVERIFY(out.data != frame.data);
    out.setTo(cv::Scalar(1, 2, 3));
    QVERIFY(!sameBytes(out, frame));

    // An empty frame gives an empty result.
    QVERIFY(processor.processFrame(cv::Mat(), PictureSettings()).empty());
}

void VideoProcessorTest::matchesPlainSteps_data()
{
    QTest::addColumn<int>("threads");
    QTest::newRow("one thread") << 1;
    QTest::newRow("two threads") << 2;
}

// Random frames and parameters against the plain steps, with one processor kept across
// sizes so its reused buffers are exercised too. Widths odd and even, below and above
// the vector lengths, and frames that are regions of larger images.
void VideoProcessorTest::matchesPlainSteps()
{
    QFETCH(int, threads);
    // Sets OpenCV's own thread count, so plainSteps runs with the same count as the processor.
    cv::setNumThreads(threads);

    const cv::Size sizes[] = {{1, 1},    {2, 3},     {5, 4},     {17, 9},    {33, 20},
                              {64, 48},  {101, 57},  {160, 90},  {641, 37},  {642, 65},
                              {97, 300}, {1279, 11}, {333, 801}, {1000, 230}};
    cv::RNG rng(20240611);
    VideoProcessor processor(threads);
    for (int round = 0; round < 30; ++round) {
        for (const cv::Size &size : sizes) {
            cv::Mat frame = randomFrame(rng, size.height, size.width);
            // One frame in three becomes a region offset into a larger image. Its rows are then
            // not contiguous, but its bytes are the same as the frame's.
            if (rng.uniform(0, 3) == 0) {
                const cv::Mat larger = randomFrame(rng, size.height + 6, size.width + 5);
                frame.copyTo(larger(cv::Rect(2, 3, size.width, size.height)));
                frame = larger(cv::Rect(2, 3, size.width, size.height));
            }
            const cv::Mat before = frame.clone();
            const PictureSettings params = randomParams(rng);

            const cv::Mat out = processor.processFrame(frame, params);
            const cv::Mat expected = plainSteps(frame, params);
            if (!sameBytes(out, expected))
                QFAIL(qPrintable(QStringLiteral("differs from the plain steps: ") +
                                 describe(params, frame)));
            // The processor must not write into its input, including when the input is a region of
            // a larger image.
            QVERIFY(sameBytes(frame, before));
        }
    }

    // A few full camera sizes with everything on.
    for (const cv::Size &size : {cv::Size(640, 480), cv::Size(1280, 720), cv::Size(1281, 721)}) {
        const cv::Mat frame = randomFrame(rng, size.height, size.width);
        PictureSettings params = randomParams(rng);
        // Forces every colour and tone step on, with hue 1..180, saturation 0..99, contrast
        // 101..200 and gamma 10..99, so these frames always run the full chain.
        params.hue = rng.uniform(1, 181);
        params.saturation = rng.uniform(0, 100);
        params.sharpness = rng.uniform(1, 101);
        params.contrast = rng.uniform(101, 201);
        params.gamma = rng.uniform(10, 100);
        if (!sameBytes(processor.processFrame(frame, params), plainSteps(frame, params)))
            QFAIL(qPrintable(QStringLiteral("differs from the plain steps: ") +
                             describe(params, frame)));
    }
}

void VideoProcessorTest::matchesReference_data()
{
    QTest::addColumn<int>("threads");
    QTest::newRow("one thread") << 1;
    QTest::newRow("two threads") << 2;
    // More threads than cores and an odd count: spans end anywhere in the frame.
    QTest::newRow("three threads") << 3;
}

// Random frames and settings against the processor as it was, with one processor kept
// across sizes and settings. The sizes cut the frame into one band or many, with the
// spans of the threads ending in the middle of the frame, at its edges and on single
// rows, and include regions of larger images.
void VideoProcessorTest::matchesReference()
{
    QFETCH(int, threads);

    const cv::Size sizes[] = {{1, 1},     {3, 1},     {1, 5},      {2, 2},      {7, 3},
                              {161, 121}, {200, 97},  {1000, 230}, {333, 801},  {64, 2001},
                              {1, 50001}, {2, 70001}, {1919, 41},  {1920, 1080}};
    // The seed depends on the thread count, so each data row meets different frames and settings.
    cv::RNG rng(424242 + threads);
    VideoProcessor processor(threads);
    ReferenceProcessor reference;
    for (int round = 0; round < 12; ++round) {
        for (const cv::Size &size : sizes) {
            // Only 1920x1080 exceeds a million pixels. It runs in rounds 0, 4 and 8, three of the
            // twelve, to limit run time.
            if (size.area() > 1000000 && round % 4 != 0)
                continue;
            cv::Mat frame = randomFrame(rng, size.height, size.width);
            if (rng.uniform(0, 3) == 0) {
                const cv::Mat larger = randomFrame(rng, size.height + 4, size.width + 3);
                frame.copyTo(larger(cv::Rect(1, 2, size.width, size.height)));
                frame = larger(cv::Rect(1, 2, size.width, size.height));
            }
            const cv::Mat before = frame.clone();
            const PictureSettings params = randomParams(rng);
            const cv::Mat out = processor.processFrame(frame, params);
            // A fresh reference result is produced for each frame, while the processor under test
            // keeps its state across sizes and settings.
            if (!sameBytes(out, reference.processFrame(frame, params)))
                QFAIL(qPrintable(QStringLiteral("differs from the reference: ") +
                                 describe(params, frame)));
            QVERIFY(sameBytes(frame, before));
        }
    }
}

void VideoProcessorTest::extremeFramesMatchReference_data()
{
    QTest::addColumn<PictureSettings>("params");

    // Every adjustment at each end of its range, then all together at the ends.
    for (const PictureSettings::Range &range : PictureSettings::ranges) {
        for (int value : {range.minimum, range.maximum}) {
            PictureSettings p;
            // setValue is used here, so each row holds a value the settings accept at the end of
            // its range.
            p.setValue(range.adjustment, value);
            QTest::newRow(
                qPrintable(QStringLiteral("adjustment %1 at %2").arg(range.adjustment).arg(value)))
                << p;
        }
    }
    for (int end = 0; end < 2; ++end) {
        PictureSettings p;
        for (const PictureSettings::Range &range : PictureSettings::ranges)
            p.setValue(range.adjustment, end ? range.maximum : range.minimum);
        // Saturation is set after the loop and overrides the value the loop gave it.
        p.saturation = end ? 200 : 1; // saturation 0 would hide the hue
        // Only the maximum row turns grey, and only the minimum row flips vertically, so the two
        // rows take different paths through the last steps.
        p.grayscale = end;
        p.horizontalFlip = true;
        p.verticalFlip = !end;
        QTest::newRow(end ? "all at their maximum" : "all at their minimum") << p;
    }
}

// Flat black and white, the primaries and the 0/255 checkerboard: the clipping ends of
// every step and the largest steps sharpening meets.
void VideoProcessorTest::extremeFramesMatchReference()
{
    QFETCH(PictureSettings, params);

    std::vector<cv::Mat> frames;
    for (const cv::Size &size :
         {cv::Size(1, 1), cv::Size(2, 1), cv::Size(1, 3), cv::Size(45, 31), cv::Size(640, 481)}) {
        for (const cv::Scalar &colour :
             {cv::Scalar(0, 0, 0), cv::Scalar(255, 255, 255), cv::Scalar(255, 0, 0),
              cv::Scalar(0, 255, 255), cv::Scalar(0, 0, 255)})
            frames.emplace_back(size, CV_8UC3, colour);
        cv::Mat board(size, CV_8UC3);
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x)
                board.at<cv::Vec3b>(y, x) =
                    (x + y) % 2 ? cv::Vec3b(255, 255, 255) : cv::Vec3b(0, (x % 3) * 127, 0);
        frames.push_back(board);
    }
    // The processor is constructed with 2, so it is also kept across all thirty frames.
    VideoProcessor banded(2);
    ReferenceProcessor reference;
    for (const cv::Mat &frame : frames) {
        if (!sameBytes(banded.processFrame(frame, params), reference.processFrame(frame, params)))
            QFAIL(qPrintable(QStringLiteral("differs from the reference: ") +
                             describe(params, frame)));
    }
}

void VideoProcessorTest::everyColourMatchesReference_data()
{
    QTest::addColumn<PictureSettings>("params");
    // Each row starts from default settings and changes only what its lambda sets.
    const auto with = [](auto change) {
        PictureSettings p;
        change(p);
        return p;
    };
    QTest::newRow("hue +90") << with([](PictureSettings &p) { p.hue = 90; });
    QTest::newRow("hue -179") << with([](PictureSettings &p) { p.hue = -179; });
    QTest::newRow("saturation 37") << with([](PictureSettings &p) { p.saturation = 37; });
    QTest::newRow("saturation 200") << with([](PictureSettings &p) { p.saturation = 200; });
    QTest::newRow("brightness, contrast, gamma") << with([](PictureSettings &p) {
        p.brightness = -31;
        p.contrast = 143;
        p.gamma = 57;
    });
    QTest::newRow("hue, saturation, tone") << with([](PictureSettings &p) {
        p.hue = 30;
        p.saturation = 130;
        p.brightness = 15;
        p.contrast = 120;
        p.gamma = 80;
    });
    QTest::newRow("hue, saturation, grey") << with([](PictureSettings &p) {
        p.hue = -64;
        p.saturation = 171;
        p.grayscale = true;
    });
}

// Every one of the 16.7 million colours once, for the steps that work pixel by pixel.
// The width leaves a remainder after OpenCV's vector loops, so colours meet both loops.
void VideoProcessorTest::everyColourMatchesReference()
{
    QFETCH(PictureSettings, params);

    // Built once for all data rows, since the frame holds 16,777,216 pixels.
    static const cv::Mat colours = [] {
        constexpr int count = 1 << 24;
        constexpr int cols = 4111;
        // The row count is rounded up: 4082 rows of 4111 pixels. The 3886 pixels after the last
        // colour stay black.
        cv::Mat frame((count + cols - 1) / cols, cols, CV_8UC3, cv::Scalar::all(0));
        uchar *p = frame.data;
        // The frame is freshly allocated and so contiguous, which lets the pointer walk through
        // it. The low byte of c goes to B, the next to G and the high byte to R.
        for (int c = 0; c < count; ++c, p += 3) {
            p[0] = static_cast<uchar>(c);
            p[1] = static_cast<uchar>(c >> 8);
            p[2] = static_cast<uchar>(c >> 16);
        }
        return frame;
    }();
    VideoProcessor banded(2);
    ReferenceProcessor reference;
    const cv::Mat expected = reference.processFrame(colours, params);
    // The first frame by the conversions, the second from the table of every colour
    // where hue or saturation are on.
    for (int frame = 0; frame < 2; ++frame) {
        const cv::Mat out = banded.processFrame(colours, params);
        QCOMPARE(out.size(), expected.size());
        cv::Mat differs;
        // Reshaping to one channel compares byte by byte, so x in the first difference is a byte
        // column, three per pixel.
        cv::compare(out.reshape(1), expected.reshape(1), differs, cv::CMP_NE);
        const int wrong = cv::countNonZero(differs);
        if (wrong != 0) {
            std::vector<cv::Point> where;
            cv::findNonZero(differs, where);
            QFAIL(qPrintable(QStringLiteral("frame %1: %2 bytes differ, the first at row %3 "
                                            "byte %4")
                                 .arg(frame)
                                 .arg(wrong)
                                 .arg(where.front().y)
                                 .arg(where.front().x)));
        }
    }
    // After two frames the colour table must be in use exactly when hue or saturation differs from
    // its default.
    QCOMPARE(banded.usesColourTable(), params.hue != 0 || params.saturation != 100);
}

void VideoProcessorTest::colourTableMatchesReference_data()
{
    QTest::addColumn<int>("hue");
    QTest::addColumn<int>("saturation");
    QTest::addColumn<int>("brightness");
    QTest::newRow("hue") << 44 << 100 << 0;
    QTest::newRow("saturation and brightness") << 0 << 61 << -20;
    QTest::newRow("hue and saturation") << -122 << 187 << 0;
}

// Once the table of every colour is in use: frames of every shape, regions among them,
// with the steps that follow the colour steps on and off. A row's remainder after
// OpenCV's vector loops does not come from the table.
void VideoProcessorTest::colourTableMatchesReference()
{
    QFETCH(int, hue);
    QFETCH(int, saturation);
    QFETCH(int, brightness);

    // The seed depends on the row's settings, so each row meets its own frames.
    cv::RNG rng(hue * 1000 + saturation);
    PictureSettings colour;
    colour.hue = hue;
    colour.saturation = saturation;
    colour.brightness = brightness;
    VideoProcessor banded(2);
    const cv::Mat large = randomFrame(rng, 2160, 3840);
    // A large frame is processed up to four times until the processor switches to the table; the
    // test fails if it never does.
    for (int i = 0; i < 4 && !banded.usesColourTable(); ++i)
        banded.processFrame(large, colour);
    QVERIFY(banded.usesColourTable());

    ReferenceProcessor reference;
    const cv::Size sizes[] = {{1, 1},     {31, 2},      {32, 3},   {33, 1},    {63, 17},
                              {64, 64},   {65, 40},     {200, 97}, {1000, 23}, {1001, 230},
                              {333, 801}, {1920, 1080}, {1, 300}};
    for (const cv::Size &size : sizes) {
        // Round 0 uses a whole frame with no grey and no flips. Round 1 uses a region of a larger
        // image, grey and a mirror. Round 2 turns sharpening off and flips both ways.
        for (int round = 0; round < 3; ++round) {
            cv::Mat frame = randomFrame(rng, size.height, size.width);
            if (round == 1) {
                const cv::Mat larger = randomFrame(rng, size.height + 2, size.width + 7);
                frame.copyTo(larger(cv::Rect(5, 1, size.width, size.height)));
                frame = larger(cv::Rect(5, 1, size.width, size.height));
            }
            PictureSettings params = colour;
            params.sharpness = round == 2 ? 0 : rng.uniform(1, 101);
            params.grayscale = round == 1;
            params.horizontalFlip = round != 0;
            params.verticalFlip = round == 2;
            if (!sameBytes(banded.processFrame(frame, params),
                           reference.processFrame(frame, params)))
                QFAIL(qPrintable(QStringLiteral("differs from the reference: ") +
                                 describe(params, frame)));
            // The table must stay in use across frames of other sizes and settings once it has
            // been built.
            QVERIFY(banded.usesColourTable());
        }
    }
}

// Output buffers are reused between frames only once the caller has let go of them.
void VideoProcessorTest::heldResultsAreNotReused()
{
    cv::RNG rng(5);
    VideoProcessor processor;
    PictureSettings settings;
    settings.hue = 30;
    settings.verticalFlip = true;
    std::vector<cv::Mat> held;
    std::vector<cv::Mat> copies;
    // Every result is held, so the processor may not hand back any buffer it gave out before.
    for (int i = 0; i < 6; ++i) {
        const cv::Mat out = processor.processFrame(randomFrame(rng, 24, 31), settings);
        for (const cv::Mat &earlier : held)
            QVERIFY(out.data != earlier.data);
        held.push_back(out);
        copies.push_back(out.clone());
    }
    // Clones taken at the time must still match, so no later frame wrote into a held result.
    for (size_t i = 0; i < held.size(); ++i)
        QVERIFY(sameBytes(held[i], copies[i]));
}

void VideoProcessorTest::otherFrameTypes_data()
{
    QTest::addColumn<cv::Mat>("frame");
    QTest::addColumn<cv::Mat>("asBgr");

    cv::RNG rng(9);
    const cv::Mat bgr = randomFrame(rng, 12, 15);
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    cv::Mat greyBgr;
    cv::cvtColor(grey, greyBgr, cv::COLOR_GRAY2BGR);
    cv::Mat bgra;
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    // A grey frame is expected to come out as if it had first been expanded to BGR. A BGRA frame
    // is expected to come out as its BGR version without alpha.
    QTest::newRow("grey") << grey << greyBgr;
    QTest::newRow("BGRA") << bgra << bgr;

    // No colour meaning the adjustments could rely on: handed back unchanged.
    cv::Mat deep;
    // The factor 257 stretches 255 to 65535.
    bgr.convertTo(deep, CV_16U, 257.0);
    QTest::newRow("16-bit") << deep << cv::Mat();
    cv::Mat real;
    bgr.convertTo(real, CV_32F, 1.0 / 255.0);
    QTest::newRow("float") << real << cv::Mat();
    cv::Mat twoChannels(8, 8, CV_8UC2, cv::Scalar(3, 4));
    QTest::newRow("two channels") << twoChannels << cv::Mat();
}

void VideoProcessorTest::otherFrameTypes()
{
    QFETCH(cv::Mat, frame);
    QFETCH(cv::Mat, asBgr);

    PictureSettings params;
    params.hue = 60;
    params.saturation = 150;
    params.gamma = 70;
    params.sharpness = 30;
    params.horizontalFlip = true;
    VideoProcessor processor;

    const cv::Mat before = frame.clone();
    cv::Mat out;
    // An exception is turned into a test failure with its message, rather than ending the run.
    try {
        out = processor.processFrame(frame, params);
    } catch (const std::exception &e) {
        QFAIL(e.what());
    }
    QVERIFY(sameBytes(frame, before));
    if (asBgr.empty()) {
        // Types without a BGR meaning must come back byte for byte, in a separate buffer from the
        // input.
        QVERIFY(sameBytes(out, frame));
        QVERIFY(out.data != frame.data);
    } else {
        QVERIFY(sameBytes(out, plainSteps(asBgr, params)));
    }
}

// Runs every slot of the class with Qt Test and the given command-line arguments. It returns
// qExec's result, which is non-zero when any test fails.
int runVideoProcessorTests(int argc, char **argv)
{
    VideoProcessorTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "VideoProcessorTest.moc"
