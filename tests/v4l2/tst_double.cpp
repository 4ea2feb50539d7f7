// The double itself, through OpenCV's V4L2 back end and plain ioctls: what
// the station's tests rely on it for.
#include "V4l2Double.h"

#include <QElapsedTimer>
#include <QTest>

#include <opencv2/videoio.hpp>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

using v4l2test::Camera;
using v4l2test::V4l2Double;

// Tests of the double on its own, each with a fresh V4l2Double, driven both through OpenCV's V4L2
// back end and through raw ioctls on the node.
class TestV4l2Double : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs init before every test function: an empty reason means the double can run here,
    // and any other text becomes the skip message.
    void init()
    {
        const QString why = V4l2Double::unavailable();
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
    }

    void openCvReadsTheCameraOwnJpegs()
    {
        V4l2Double v4l2;
        Camera camera;
        // Three formats, the last MJPG size offering both 60 and 30 fps, so the requests below
        // have to land on the 1280x720 entry at its faster rate.
        camera.formats = QStringLiteral("YUYV 640x480@30; MJPG 1920x1080@30; MJPG 1280x720@60,30");
        QVERIFY(v4l2.plug(camera));

        // CAP_V4L2 makes OpenCV open the node path through its V4L2 back end, so every request
        // below reaches the double as an ioctl.
        cv::VideoCapture capture(v4l2.path(camera.node).toStdString(), cv::CAP_V4L2);
        QVERIFY(capture.isOpened());
        // Only the FOURCC request is checked by its return value; size and rate are checked by
        // reading them back.
        QVERIFY(capture.set(cv::CAP_PROP_FOURCC, cv::VideoWriter::fourcc('M', 'J', 'P', 'G')));
        capture.set(cv::CAP_PROP_FRAME_WIDTH, 1280);
        capture.set(cv::CAP_PROP_FRAME_HEIGHT, 720);
        capture.set(cv::CAP_PROP_FPS, 60);
        QCOMPARE(capture.get(cv::CAP_PROP_FRAME_WIDTH), 1280.0);
        QCOMPARE(capture.get(cv::CAP_PROP_FPS), 60.0);
        // With RGB conversion off, OpenCV returns the raw MJPG bytes as a single row, so rows is 1
        // and total() is the byte count.
        QVERIFY(capture.set(cv::CAP_PROP_CONVERT_RGB, 0));

        qint64 previous = -1;
        for (int i = 0; i < 10; ++i) {
            cv::Mat frame;
            QVERIFY(capture.read(frame));
            QCOMPARE(frame.rows, 1);
            const QByteArray bytes(reinterpret_cast<const char *>(frame.data), int(frame.total()));
            qint64 number = -1;
            // Each frame, with the double's frame comment taken out, must equal the double's
            // reference JPEG for that size, and the number read from it must rise, so no frame
            // comes twice.
            QCOMPARE(V4l2Double::withoutFrameComment(bytes, &number), v4l2.jpeg(1280, 720));
            QVERIFY(number > previous);
            previous = number;
        }
        // Polled, as the double's recorded state can lag behind what the capture has done.
        QTRY_COMPARE(v4l2.state(camera.node).value(QStringLiteral("format")),
                     QStringLiteral("MJPG 1280x720"));
        QCOMPARE(v4l2.state(camera.node).value(QStringLiteral("streaming")), QStringLiteral("1"));

        // Unplugged: the next read fails at once instead of waiting.
        v4l2.unplug(camera.node);
        // Timed because the failure has to come well inside the 2 s select timeout that main sets.
        QElapsedTimer clock;
        clock.start();
        cv::Mat frame;
        bool read = true;
        // Up to ten reads, stopping at the first failure, so a few reads may still succeed before
        // one fails.
        for (int i = 0; i < 10 && read; ++i)
            read = capture.read(frame);
        QVERIFY(!read);
        QVERIFY(clock.elapsed() < 1500);
        // After unplug the node file is gone and a fresh open fails as well.
        QVERIFY(!QFile::exists(v4l2.path(camera.node)));
        QVERIFY(!cv::VideoCapture(v4l2.path(camera.node).toStdString(), cv::CAP_V4L2).isOpened());
    }

    // A second reader is refused while the first holds the node, the node opens again after
    // release, and the busy state refuses even a free node.
    void busyCameraRefusesASecondReader()
    {
        V4l2Double v4l2;
        Camera camera;
        QVERIFY(v4l2.plug(camera));
        cv::VideoCapture first(v4l2.path(camera.node).toStdString(), cv::CAP_V4L2);
        cv::Mat frame;
        QVERIFY(first.read(frame));
        // Opened while the first capture still holds the node, so this open has to fail.
        QVERIFY(!cv::VideoCapture(v4l2.path(camera.node).toStdString(), cv::CAP_V4L2).isOpened());
        first.release();
        QVERIFY(cv::VideoCapture(v4l2.path(camera.node).toStdString(), cv::CAP_V4L2).isOpened());

        // Busy is set from outside, as when another program holds the camera.
        v4l2.setState(camera.node, QStringLiteral("busy"));
        QVERIFY(!cv::VideoCapture(v4l2.path(camera.node).toStdString(), cv::CAP_V4L2).isOpened());
    }

    // Controls as a UVC camera lists them: class headings, menus with gaps,
    // values clamped, one control's state marking another inactive.
    void controlsEnumerateAndSet()
    {
        V4l2Double v4l2;
        Camera camera;
        // Four controls in two classes; the enumeration below returns them grouped under their
        // class headings, not in this order.
        camera.controls = QStringLiteral("brightness,exposure_auto,exposure_absolute,gain");
        // Four colon-separated numbers; the checks below show 255 as the upper bound and 10 as the
        // value after a replug.
        camera.controlRanges.insert(QStringLiteral("gain"), QStringLiteral("0:255:5:10"));
        QVERIFY(v4l2.plug(camera));
        const int fd = ::open(QFile::encodeName(v4l2.path(camera.node)).constData(), O_RDWR);
        QVERIFY(fd >= 0);

        QStringList names;
        v4l2_queryctrl q = {};
        // NEXT_CTRL on id 0 starts the walk at the first control, and each answer's id with the
        // flag or-ed back in asks for the next one until ioctl fails.
        q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
        while (::ioctl(fd, VIDIOC_QUERYCTRL, &q) == 0) {
            names << QString::fromUtf8(reinterpret_cast<const char *>(q.name));
            q.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
        }
        QCOMPARE(names, QStringList({"User Controls", "Brightness", "Gain", "Camera Controls",
                                     "Auto Exposure", "Exposure Time, Absolute"}));

        v4l2_querymenu menu = {};
        menu.id = V4L2_CID_EXPOSURE_AUTO;
        menu.index = 0;
        // Index 0 is a gap in the auto exposure menu and fails, while the manual entry exists.
        QCOMPARE(::ioctl(fd, VIDIOC_QUERYMENU, &menu), -1);
        menu.index = V4L2_EXPOSURE_MANUAL;
        QCOMPARE(::ioctl(fd, VIDIOC_QUERYMENU, &menu), 0);

        q = {};
        q.id = V4L2_CID_EXPOSURE_ABSOLUTE;
        QCOMPARE(::ioctl(fd, VIDIOC_QUERYCTRL, &q), 0);
        // Absolute exposure starts inactive while auto exposure is not manual; setting manual
        // below clears the flag.
        QVERIFY(q.flags & V4L2_CTRL_FLAG_INACTIVE);

        v4l2_ext_control values[2] = {};
        values[0].id = V4L2_CID_EXPOSURE_AUTO;
        values[0].value = V4L2_EXPOSURE_MANUAL;
        values[1].id = V4L2_CID_GAIN;
        // 1000 is above the gain maximum of 255, so the value read back shows the clamp.
        values[1].value = 1000;
        v4l2_ext_controls set = {};
        set.which = V4L2_CTRL_WHICH_CUR_VAL;
        set.count = 2;
        set.controls = values;
        // Both controls go in one batch, and the call succeeds although gain is out of range,
        // because it is clamped.
        QCOMPARE(::ioctl(fd, VIDIOC_S_EXT_CTRLS, &set), 0);
        v4l2_control gain = {V4L2_CID_GAIN, 0};
        QCOMPARE(::ioctl(fd, VIDIOC_G_CTRL, &gain), 0);
        QCOMPARE(gain.value, 255);
        // q still carries the absolute exposure id, so this asks about that control again.
        QCOMPARE(::ioctl(fd, VIDIOC_QUERYCTRL, &q), 0);
        QVERIFY(!(q.flags & V4L2_CTRL_FLAG_INACTIVE));

        // A control the camera lacks fails, and nothing of the batch is set.
        values[0].id = V4L2_CID_FOCUS_ABSOLUTE;
        // The gain in the failing batch is not 255, so a partly applied batch would show in the
        // read below.
        values[1].value = 20;
        QCOMPARE(::ioctl(fd, VIDIOC_S_EXT_CTRLS, &set), -1);
        QCOMPARE(::ioctl(fd, VIDIOC_G_CTRL, &gain), 0);
        QCOMPARE(gain.value, 255);
        ::close(fd);

        // The double mirrors control values into its state under control.<name>; polled as it may
        // lag.
        QTRY_COMPARE(v4l2.state(camera.node).value(QStringLiteral("control.gain")),
                     QStringLiteral("255"));
        // 1 is V4L2_EXPOSURE_MANUAL, the mode set in the batch above.
        QCOMPARE(v4l2.state(camera.node).value(QStringLiteral("control.exposure_auto")),
                 QStringLiteral("1"));

        // Replugged, the camera starts from its defaults again.
        v4l2.unplug(camera.node);
        QVERIFY(v4l2.plug(camera));
        // 10 is the value after a replug, not the 255 set before the unplug.
        QTRY_COMPARE(v4l2.state(camera.node).value(QStringLiteral("control.gain")),
                     QStringLiteral("10"));
    }
};

// Called by the suite runner in main; returns the failure count from qExec.
int runDoubleTests(int argc, char **argv)
{
    TestV4l2Double tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_double.moc"
