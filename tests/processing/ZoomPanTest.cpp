/*
 * Table-driven checks of ZoomPan, which places a frame of one size inside a view of another at a
 * given zoom and centre. Each row gives the inputs and the expected results: the fit scale, the
 * frame rectangle shown (source), where it lands in the view (target), the centre actually used
 * after clamping, and the centre after a drag. placement_data supplies the rows. placement builds
 * one ZoomPan per row, compares every accessor, and checks that a non-empty source lies inside the
 * frame.
 */
#include "ZoomPan.h"

#include <QtTest>

class ZoomPanTest : public QObject
{
    Q_OBJECT

private slots:
    void placement_data();
    void placement();
};

void ZoomPanTest::placement_data()
{
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QSize>("view");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QPointF>("centre");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QRect>("source");
    QTest::addColumn<QRect>("target");
    QTest::addColumn<QPointF>("usedCentre");
    QTest::addColumn<QPoint>("drag");
    QTest::addColumn<QPointF>("centreAfterDrag");

    // The scale stays 1 even though the view is larger, and the 320×240 frame is centred at
    // (640−320)/2 = 160 and (480−240)/2 = 120. Nothing is cut off, so the drag leaves the centre
    // where it was.
    const QPointF middle(0.5, 0.5);
    QTest::newRow("small frame kept at its size, centred")
        << QSize(320, 240) << QSize(640, 480) << 1.0 << middle << 1.0 << QRect(0, 0, 320, 240)
        << QRect(160, 120, 320, 240) << middle << QPoint(50, 50) << middle;
    // The fit scale is the smaller of 960/1920 = 0.5 and 720/1080 ≈ 0.67. The 960×540 result sits
    // (720−540)/2 = 90 pixels down, and the whole frame is visible, so the off-centre request
    // falls back to the middle.
    QTest::newRow("large frame shrunk to the tighter side")
        << QSize(1920, 1080) << QSize(960, 720) << 1.0 << QPointF(0.1, 0.9) << 0.5
        << QRect(0, 0, 1920, 1080) << QRect(0, 90, 960, 540) << middle << QPoint(-30, 0) << middle;
    // A fit of 0.5 times zoom 2 gives scale 1, showing 960×540 around the frame middle (960, 540).
    // A drag of (192, −108) view pixels is 0.1 of each frame side, and it moves the centre the
    // other way, to (0.4, 0.6).
    QTest::newRow("zoom 2 about the middle")
        << QSize(1920, 1080) << QSize(960, 540) << 2.0 << middle << 1.0 << QRect(480, 270, 960, 540)
        << QRect(0, 0, 960, 540) << middle << QPoint(192, -108) << QPointF(0.4, 0.6);
    // Zoom 2 shows half of each side, so the centre is held within 0.25..0.75. A drag that would
    // push it past that limit leaves it at the limit.
    QTest::newRow("centre held off the top-left corner")
        << QSize(1920, 1080) << QSize(960, 540) << 2.0 << QPointF(0.0, 0.0) << 1.0
        << QRect(0, 0, 960, 540) << QRect(0, 0, 960, 540) << QPointF(0.25, 0.25) << QPoint(100, 100)
        << QPointF(0.25, 0.25);
    QTest::newRow("centre held off the bottom-right corner")
        << QSize(1920, 1080) << QSize(960, 540) << 2.0 << QPointF(1.5, 1.0) << 1.0
        << QRect(960, 540, 960, 540) << QRect(0, 0, 960, 540) << QPointF(0.75, 0.75)
        << QPoint(-5000, 0) << QPointF(0.75, 0.75);
    // A fit of 0.5 zoomed to 1 makes x overflow: 800 of 1600 pixels are shown, and centre 0.3 puts
    // the source at 80. The 48-row height still fits, so y is forced to 0.5, centred at (600−48)/2
    // = 276, and the vertical part of the drag is ignored.
    QTest::newRow("one side overflows, the other stays centred")
        << QSize(1600, 48) << QSize(800, 600) << 2.0 << QPointF(0.3, 0.1) << 1.0
        << QRect(80, 0, 800, 48) << QRect(0, 276, 800, 48) << QPointF(0.3, 0.5) << QPoint(-160, 40)
        << QPointF(0.4, 0.5);
    // 1.171875 is 1000/1280 × 1.5. The exact source of 853.33 × 597.33 frame pixels is widened to
    // whole pixels, so the target overhangs the view by one pixel on each side.
    QTest::newRow("fractional scale rounds outward by under a frame pixel")
        << QSize(1280, 720) << QSize(1000, 700) << 1.5 << middle << 1.171875
        << QRect(213, 61, 854, 598) << QRect(-1, -1, 1001, 701) << middle << QPoint() << middle;
    // An empty view gives scale 0 and empty rectangles, and a drag changes nothing.
    QTest::newRow("no view yet") << QSize(1280, 720) << QSize(0, 0) << 1.0 << middle << 0.0
                                 << QRect() << QRect() << middle << QPoint(10, 10) << middle;
}

void ZoomPanTest::placement()
{
    QFETCH(QSize, frame);
    QFETCH(QSize, view);
    QFETCH(double, zoom);
    QFETCH(QPointF, centre);
    QFETCH(double, scale);
    QFETCH(QRect, source);
    QFETCH(QRect, target);
    QFETCH(QPointF, usedCentre);
    QFETCH(QPoint, drag);
    QFETCH(QPointF, centreAfterDrag);

    const ZoomPan placement(frame, view, zoom, centre);
    QCOMPARE(placement.scale(), scale);
    QCOMPARE(placement.source(), source);
    QCOMPARE(placement.target(), target);
    QCOMPARE(placement.centre(), usedCentre);
    QCOMPARE(placement.dragged(drag), centreAfterDrag);
    // Empty sources are skipped because an empty QRect is never reported as contained.
    if (!source.isEmpty())
        QVERIFY(QRect(QPoint(), frame).contains(source));
}

int runZoomPanTests(int argc, char **argv)
{
    ZoomPanTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ZoomPanTest.moc"
