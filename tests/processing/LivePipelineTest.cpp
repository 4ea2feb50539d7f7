#include "LivePipeline.h"

#include "VideoProcessor.h"
#include "ZoomPan.h"

#include <QSignalSpy>
#include <QtTest>

#include <opencv2/core.hpp>

#include <memory>
#include <vector>

namespace {

cv::Mat noiseFrame(cv::RNG &rng, int rows, int cols)
{
    cv::Mat frame(rows, cols, CV_8UC3);
    rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
    return frame;
}

cv::Mat reference(const cv::Mat &raw, const PictureSettings &settings)
{
    VideoProcessor processor;
    return processor.processFrame(raw, settings);
}

bool sameBytes(const cv::Mat &a, const cv::Mat &b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Two sets that differ in every value, so a frame made with parts of both matches neither.
PictureSettings firstSet()
{
    PictureSettings s;
    s.brightness = 20;
    s.contrast = 130;
    s.saturation = 60;
    s.sharpness = 40;
    s.hue = 50;
    s.gamma = 80;
    s.horizontalFlip = true;
    return s;
}

PictureSettings secondSet()
{
    PictureSettings s;
    s.brightness = -30;
    s.contrast = 90;
    s.saturation = 170;
    s.sharpness = 0;
    s.hue = -70;
    s.gamma = 140;
    s.grayscale = true;
    s.verticalFlip = true;
    return s;
}

LiveViewRequest viewOf(int width, int height, double zoom = 1.0)
{
    LiveViewRequest view;
    view.viewSize = QSize(width, height);
    view.zoom = zoom;
    return view;
}

LiveFrame frameFrom(const QSignalSpy &spy, int index)
{
    return spy.at(index).at(0).value<LiveFrame>();
}

} // namespace

class LivePipelineTest : public QObject
{
    Q_OBJECT

private slots:
    void settingsRacingWithFramesNeverMix();
    void frozenFrameIsKeptAndRedrawn();
    void stoppingWhileWorkingEndsCleanly();
    void ownerGoneBeforeTheWorkerEnds();
};

// Whole sets of settings replace each other while frames stream in: every picture is
// exactly the processor's result for its frame with one of the sets, the one it reports,
// and a frame handed over after a change carries that set or a later one.
void LivePipelineTest::settingsRacingWithFramesNeverMix()
{
    cv::RNG rng(77);
    std::vector<cv::Mat> frames;
    for (int i = 0; i < 4; ++i)
        frames.push_back(noiseFrame(rng, 240, 320));
    // Brightness numbers the sets; every other value differs from one set to the next,
    // so a frame made with parts of two sets matches none.
    std::vector<PictureSettings> sets;
    for (int i = 0; i < 200; ++i) {
        PictureSettings s = i % 2 ? firstSet() : secondSet();
        s.brightness = i - 100;
        s.contrast += i % 5;
        s.saturation += i % 7;
        s.hue += i % 11;
        s.gamma += i % 13;
        sets.push_back(s);
    }
    const auto setNumber = [](const PictureSettings &s) { return s.brightness + 100; };

    LivePipeline pipeline;
    pipeline.setView(viewOf(200, 150));
    QSignalSpy ready(&pipeline, &LivePipeline::frameReady);
    // Kept alive, so no two hand-overs share a buffer address.
    std::vector<std::pair<cv::Mat, int>> handed;
    for (int i = 0; i < int(sets.size()); ++i) {
        pipeline.setSettings(sets[i]);
        if (i % 2 == 1) {
            const cv::Mat frame = frames[i % frames.size()].clone();
            pipeline.submit(frame);
            handed.emplace_back(frame, i);
        }
        if (i % 5 == 0)
            QTest::qWait(1);
    }
    QTRY_VERIFY_WITH_TIMEOUT(ready.count() > 0 && frameFrom(ready, ready.count() - 1).raw.data ==
                                                      handed.back().first.data,
                             10000);

    for (int i = 0; i < ready.count(); ++i) {
        const LiveFrame frame = frameFrom(ready, i);
        const int number = setNumber(frame.settings);
        QVERIFY(number >= 0 && number < int(sets.size()));
        QVERIFY(frame.settings == sets[number]);
        QVERIFY(sameBytes(frame.processed, reference(frame.raw, frame.settings)));
        QCOMPARE(frame.image.size(), frame.target.size());
        for (const auto &hand : handed)
            if (hand.first.data == frame.raw.data)
                QVERIFY(number >= hand.second);
    }
    // The last frame handed over carries the last set.
    QVERIFY(frameFrom(ready, ready.count() - 1).settings == sets.back());
}

void LivePipelineTest::frozenFrameIsKeptAndRedrawn()
{
    cv::RNG rng(3);
    LivePipeline pipeline;
    pipeline.setView(viewOf(160, 120));
    QSignalSpy ready(&pipeline, &LivePipeline::frameReady);
    const cv::Mat first = noiseFrame(rng, 120, 160);
    pipeline.submit(first);
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 5000);
    const LiveFrame shown = frameFrom(ready, 0);
    QVERIFY(sameBytes(shown.processed, first));

    // A frame under way when the view froze, and frames after it, never appear.
    pipeline.setSettings(firstSet());
    pipeline.submit(noiseFrame(rng, 1080, 1920));
    pipeline.freeze(shown);
    pipeline.submit(noiseFrame(rng, 120, 160));
    QTest::qWait(400);
    // The settings changed after the freeze, so the frozen frame is redrawn with them.
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 2, 5000);
    const LiveFrame adjusted = frameFrom(ready, 1);
    QCOMPARE(adjusted.serial, shown.serial);
    QVERIFY(adjusted.settings == firstSet());
    QVERIFY(sameBytes(adjusted.processed, reference(first, firstSet())));

    // A new view redraws it too, without processing it again.
    pipeline.setView(viewOf(160, 120, 2.0));
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 3, 5000);
    const LiveFrame zoomed = frameFrom(ready, 2);
    QCOMPARE(zoomed.serial, shown.serial);
    QCOMPARE(zoomed.processed.data, adjusted.processed.data);
    QCOMPARE(zoomed.target, ZoomPan(QSize(160, 120), QSize(160, 120), 2.0).target());
    QTest::qWait(200);
    QCOMPARE(ready.count(), 3);

    pipeline.unfreeze();
    pipeline.submit(noiseFrame(rng, 120, 160));
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 4, 5000);
    QVERIFY(frameFrom(ready, 3).serial > shown.serial);
}

// Clearing drops a large frame under way; destroying the pipeline in the middle of one
// waits for it and delivers nothing afterwards.
void LivePipelineTest::stoppingWhileWorkingEndsCleanly()
{
    cv::RNG rng(8);
    const cv::Mat large = noiseFrame(rng, 2160, 3840);
    PictureSettings heavy = firstSet();
    heavy.grayscale = true;

    auto pipeline = std::make_unique<LivePipeline>();
    pipeline->setView(viewOf(640, 360));
    pipeline->setSettings(heavy);
    QSignalSpy ready(pipeline.get(), &LivePipeline::frameReady);
    pipeline->submit(large);
    QTest::qWait(20);
    pipeline->clear();
    QTest::qWait(1500);
    QCOMPARE(ready.count(), 0);

    pipeline->submit(large);
    QTest::qWait(20);
    pipeline.reset();
    QTest::qWait(200);
    QCOMPARE(ready.count(), 0);
}

// An owner that cannot wait for the frame under way leaves it to the worker, which
// finishes it with its own share of the state (deleting a running thread would end
// the program, freeing the state under it could crash later).
void LivePipelineTest::ownerGoneBeforeTheWorkerEnds()
{
    cv::RNG rng(9);
    const cv::Mat large = noiseFrame(rng, 2160, 3840);
    PictureSettings heavy = firstSet();
    heavy.sharpness = 100;
    {
        LivePipeline pipeline;
        pipeline.setStopWait(0);
        pipeline.setView(viewOf(640, 360));
        pipeline.setSettings(heavy);
        pipeline.submit(large);
        QTest::qWait(20);
        QTest::ignoreMessage(QtWarningMsg, "[LivePipeline] 画面线程未及时结束，结束后清理");
    }
    // Time for the frame to end and the thread's deletion to come round.
    QTest::qWait(2000);

    // Another pipeline works as before.
    LivePipeline next;
    next.setView(viewOf(160, 120));
    QSignalSpy ready(&next, &LivePipeline::frameReady);
    const cv::Mat frame = noiseFrame(rng, 120, 160);
    next.submit(frame);
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 5000);
    QVERIFY(sameBytes(frameFrom(ready, 0).processed, frame));
}

int runLivePipelineTests(int argc, char **argv)
{
    LivePipelineTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "LivePipelineTest.moc"
