// The station's capture path on cameras at the V4L2 interface (the double):
// listing, mode choice, pass-through recording, damaged frames, recovery
// from stalls, busy cameras and replugs, and identity across nodes and ports.
#include "AviChunks.h"
#include "CameraManager.h"
#include "CameraSource.h"
#include "CaptureTestSupport.h"
#include "V4l2Double.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using capturetest::LogCapture;
using v4l2test::Camera;
using v4l2test::V4l2Double;

// Lets CameraNotice travel inside QVariant, so notices() can read it back out of the spy's
// arguments.
Q_DECLARE_METATYPE(CameraNotice)

namespace {

// A camera with an MJPG 1920x1080@30 and a YUYV 640x480@30 mode on the given node; each test
// overrides the fields it needs.
Camera endoscope(const QString &node = QStringLiteral("video0"))
{
    Camera camera;
    camera.node = node;
    camera.formats = QStringLiteral("MJPG 1920x1080@30; YUYV 640x480@30");
    return camera;
}

// Turns each emission caught by the spy into its notice, in emission order, so whole sequences can
// be compared.
QList<CameraNotice> notices(const QSignalSpy &spy)
{
    QList<CameraNotice> list;
    for (const QList<QVariant> &args : spy)
        list << args.at(0).value<CameraNotice>();
    return list;
}

} // namespace

class TestV4l2Camera : public QObject
{
    Q_OBJECT

private slots:
    // Runs once for the class: the metatype the spies need, and ORVIK_CAMERAS unset so that no
    // value from the shell reaches the tests.
    void initTestCase()
    {
        qRegisterMetaType<CameraNotice>();
        qunsetenv("ORVIK_CAMERAS");
    }

    // Same skip as in the double's own tests, since every test here needs the double.
    void init()
    {
        const QString why = V4l2Double::unavailable();
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
    }

    // Metadata nodes are left out, cameras of one name are numbered, and an
    // unplugged camera leaves the list at once.
    void listIsTheNodesAsTheyAreNow()
    {
        V4l2Double v4l2;
        Camera first = endoscope(QStringLiteral("video0"));
        first.serial = QStringLiteral("SN-0042");
        first.usbId = QStringLiteral("0c45:6366");
        // A copy of the first camera with the same identity but marked as a metadata node, which
        // the list has to leave out.
        Camera metadata = first;
        metadata.node = QStringLiteral("video1");
        metadata.metadata = true;
        Camera second = endoscope(QStringLiteral("video2"));
        // No serial on this one, so only the bus port sets it apart; its key must still differ
        // from the first camera's.
        second.busInfo = QStringLiteral("usb-0000:00:14.0-2");
        QVERIFY(v4l2.plug(first));
        QVERIFY(v4l2.plug(metadata));
        QVERIFY(v4l2.plug(second));

        QList<CameraDevice> cameras = CameraSource::availableCameras();
        // Three nodes plugged and two listed: the metadata node is not counted.
        QCOMPARE(cameras.size(), 2);
        QCOMPARE(cameras[0].description, QStringLiteral("USB Endoscope"));
        QCOMPARE(cameras[0].deviceName, v4l2.path(QStringLiteral("video0")));
        QCOMPARE(cameras[0].identity.serial, QStringLiteral("SN-0042"));
        QCOMPARE(cameras[0].identity.usbId, QStringLiteral("0c45:6366"));
        // Both cards carry the same name, so the second is listed with a (2) suffix.
        QCOMPARE(cameras[1].description, QStringLiteral("USB Endoscope (2)"));
        QCOMPARE(cameras[1].identity.busInfo, QStringLiteral("usb-0000:00:14.0-2"));
        QVERIFY(cameras[1].identity.serial.isEmpty());
        QVERIFY(cameras[0].identity.key() != cameras[1].identity.key());

        v4l2.unplug(QStringLiteral("video0"));
        v4l2.unplug(QStringLiteral("video1"));
        // Listed again straight after the unplug with no waiting, so the list is read from the
        // nodes as they are at that moment.
        cameras = CameraSource::availableCameras();
        QCOMPARE(cameras.size(), 1);
        QCOMPARE(cameras[0].deviceName, v4l2.path(QStringLiteral("video2")));
    }

    // Each row gives the camera's formats, the mode setting, and the expected mode text in the
    // form size@fps/FOURCC.
    void modeByRate_data()
    {
        QTest::addColumn<QString>("formats");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("expected");
        // 3840x2160 exists only at 5 fps, which does not count as live, so the next size down is
        // taken.
        QTest::newRow("largest size only at 5 fps is passed over")
            << "MJPG 3840x2160@5; MJPG 1920x1080@30; YUYV 640x480@30"
            << ""
            << "1920x1080@30/MJPG";
        QTest::newRow("Motion-JPEG at equal size") << "YUYV 1920x1080@30; MJPG 1920x1080@30"
                                                   << ""
                                                   << "1920x1080@30/MJPG";
        // Once a rate counts as live, size outweighs format and rate: 1080p at 25 in YUYV beats
        // 720p at 60 in MJPG.
        QTest::newRow("a larger live size in YUYV wins") << "YUYV 1920x1080@25; MJPG 1280x720@60"
                                                         << ""
                                                         << "1920x1080@25/YUYV";
        // The largest size comes first and then its fastest rate: 2160p at 30 wins over 1080p,
        // which offers 60.
        QTest::newRow("the fastest rate of the size")
            << "MJPG 3840x2160@30,15; MJPG 1920x1080@60,30"
            << ""
            << "3840x2160@30/MJPG";
        // With no live mode, rate alone decides: 640x480 at 15 beats 1080p at 10.
        QTest::newRow("nothing live: the fastest") << "MJPG 1920x1080@10; YUYV 640x480@15"
                                                   << ""
                                                   << "640x480@15/YUYV";
        // A setting of camera name and size forces that size for the named camera, even at 5 fps.
        QTest::newRow("fixed for this camera") << "MJPG 3840x2160@5; MJPG 1920x1080@60,30"
                                               << "USB Endoscope:3840x2160"
                                               << "3840x2160@5/MJPG";
        // Entries are split by ";": the first names another camera, and "*" applies to every
        // camera, fixing 30 fps and YUYV, so the 60 fps MJPG mode loses.
        QTest::newRow("fixed rate and format, for every camera")
            << "MJPG 1920x1080@60,30; YUYV 1920x1080@30"
            << "Other:640x480; *:@30/YUYV"
            << "1920x1080@30/YUYV";
        // A setting for a camera that is not present leaves the automatic choice in place.
        QTest::newRow("fixed for another camera") << "MJPG 1920x1080@30; MJPG 1280x720@60"
                                                  << "Other Camera:1280x720"
                                                  << "1920x1080@30/MJPG";
        // A forced size the camera does not offer is ignored, and the automatic choice applies.
        QTest::newRow("fixed mode the camera lacks") << "MJPG 1920x1080@30; MJPG 1280x720@60"
                                                     << "USB Endoscope:800x600"
                                                     << "1920x1080@30/MJPG";
    }

    // Through OpenCV's V4L2 back end: what the station picks is what the
    // camera then runs at.
    void modeByRate()
    {
        QFETCH(QString, formats);
        QFETCH(QString, setting);
        QFETCH(QString, expected);
        V4l2Double v4l2;
        Camera camera = endoscope();
        camera.formats = formats;
        QVERIFY(v4l2.plug(camera));

        CameraManager manager;
        // Set before the camera is opened, so the first open already uses it.
        manager.setModeSetting(setting);
        QSignalSpy ready(&manager, &CameraManager::cameraReady);
        QSignalSpy rate(&manager, &CameraManager::fpsUpdated);
        // scanCameras returns how many cameras it found: one here.
        QCOMPARE(manager.scanCameras(), 1);
        QVERIFY(manager.openCamera(0));
        QVERIFY(ready.wait(5000));
        QCOMPARE(manager.currentMode().text(), expected);

        CameraMode mode;
        // The expected text is parsed back into its fields to build the double's "FOURCC WxH"
        // state string.
        QVERIFY(CameraMode::parse(expected, &mode));
        const QString format = QStringLiteral("%1 %2x%3")
                                   .arg(mode.fourcc)
                                   .arg(mode.size.width())
                                   .arg(mode.size.height());
        QTRY_COMPARE(v4l2.state(camera.node).value(QStringLiteral("format")), format);
        // The rate the double recorded has to equal the fps of the chosen mode.
        QCOMPARE(v4l2.state(camera.node).value(QStringLiteral("fps")).toDouble(), mode.fps);
        // A rate reading within about 2 s even for a slow camera.
        QVERIFY(rate.wait(4000));
    }

    // The camera's own JPEGs go into the file byte for byte; ones cut short
    // do not, the frame before repeats, and the log line counts them.
    void recordingPassesJpegsThroughAndLeavesDamagedOnesOut()
    {
        V4l2Double v4l2;
        Camera camera = endoscope();
        camera.formats = QStringLiteral("MJPG 1280x720@30");
        // Every seventh frame is sent damaged, which the number % 7 check below relies on.
        camera.damageEvery = 7;
        QVERIFY(v4l2.plug(camera));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("v.avi"));

        LogCapture log;
        CameraManager manager;
        QSignalSpy ready(&manager, &CameraManager::cameraReady);
        QSignalSpy ended(&manager, &CameraManager::recordingEnded);
        manager.scanCameras();
        manager.openCamera(0);
        QVERIFY(ready.wait(5000));
        QVERIFY(manager.startRecording(path));
        // About 2 s at 30 fps is around 60 frames with roughly 8 damaged; the bounds below (40
        // whole, 5 damaged) leave room for start-up and timing.
        QTest::qWait(2000);
        manager.stopRecording();
        QTRY_COMPARE(ended.size(), 1);
        const RecordingResult result = ended.at(0).at(0).value<RecordingResult>();
        QVERIFY2(result.framesDamaged >= 5, qPrintable(QString::number(result.framesDamaged)));

        const QByteArray original = v4l2.jpeg(1280, 720);
        // Video chunks in file order, where an empty chunk marks a repeated frame.
        const QList<QByteArray> chunks = v4l2test::aviVideoChunks(path);
        QVERIFY(chunks.size() >= 40);
        int whole = 0;
        int repeats = 0;
        qint64 previous = -1;
        for (const QByteArray &chunk : chunks) {
            if (chunk.isEmpty()) {
                ++repeats;
                continue;
            }
            qint64 number = -1;
            QCOMPARE(V4l2Double::withoutFrameComment(chunk, &number), original);
            QVERIFY(number > previous);
            // No frame whose number is a multiple of 7, that is no damaged frame, reached the
            // file.
            QVERIFY(number % 7 != 0);
            previous = number;
            ++whole;
        }
        // At least one repeat for every damaged frame but one.
        QVERIFY(repeats >= result.framesDamaged - 1);
        QVERIFY(whole >= 40);
        // Looks through every captured log line for the recorder's end-of-recording line that
        // carries the same damaged count.
        bool counted = false;
        for (const QString &line : LogCapture::all())
            counted =
                counted || (line.startsWith(QStringLiteral("[VideoRecorder] 录像结束:")) &&
                            line.contains(QStringLiteral("损坏 %1 ").arg(result.framesDamaged)));
        // On failure the message shows the count and every recorder log line.
        QVERIFY2(counted,
                 qPrintable(QString::number(result.framesDamaged) + ' ' +
                            LogCapture::all().filter(QStringLiteral("VideoRecorder")).join('\n')));
    }

    // A camera held by another program at start is opened once it is free;
    // "opened" is logged only then.
    void busyCameraIsOpenedOnceFree()
    {
        V4l2Double v4l2;
        Camera camera = endoscope();
        // Plugged in already busy, as if another program held it.
        camera.state = QStringLiteral("busy");
        QVERIFY(v4l2.plug(camera));

        LogCapture log;
        CameraManager manager;
        QSignalSpy notice(&manager, &CameraManager::cameraNotice);
        QSignalSpy ready(&manager, &CameraManager::cameraReady);
        QSignalSpy frames(&manager, &CameraManager::frameCaptured);
        manager.scanCameras();
        manager.openCamera(0);
        QTRY_COMPARE(notices(notice), QList<CameraNotice>{CameraNotice::InUse});
        QTest::qWait(2500); // a retry that fails again says nothing new
        // Still one notice after the retries, so a failure that repeats does not repeat the
        // notice.
        QCOMPARE(notice.size(), 1);
        QCOMPARE(ready.size(), 0);
        QCOMPARE(LogCapture::count(QStringLiteral("[CameraManager] 摄像头打开成功")), 0);

        // Once freed, the manager's own retry has to open it, emit Back and deliver frames within
        // 6 s, with no call from the test.
        v4l2.setState(camera.node, QStringLiteral("present"));
        QTRY_VERIFY_WITH_TIMEOUT(frames.size() > 5, 6000);
        QCOMPARE(notices(notice), (QList<CameraNotice>{CameraNotice::InUse, CameraNotice::Back}));
        QCOMPARE(LogCapture::count(QStringLiteral("[CameraManager] 摄像头打开成功")), 1);
        // The current index is still 0, the camera the manager kept retrying.
        QCOMPARE(manager.currentIndex(), 0);
    }

    // A camera that stops sending (OpenCV gives up after its select timeout,
    // 2 s in these tests) is tried again and resumes by itself.
    void stalledCameraResumes()
    {
        V4l2Double v4l2;
        const Camera camera = endoscope();
        QVERIFY(v4l2.plug(camera));
        LogCapture log;
        CameraManager manager;
        QSignalSpy notice(&manager, &CameraManager::cameraNotice);
        QSignalSpy frames(&manager, &CameraManager::frameCaptured);
        manager.scanCameras();
        manager.openCamera(0);
        QTRY_VERIFY_WITH_TIMEOUT(frames.size() > 5, 5000);

        // Frames stop; OpenCV gives up after the 2 s select timeout set in main, and the manager
        // reports StoppedSending.
        v4l2.setState(camera.node, QStringLiteral("stalled"));
        QTRY_COMPARE_WITH_TIMEOUT(notices(notice),
                                  QList<CameraNotice>{CameraNotice::StoppedSending}, 6000);
        // The stalled camera stays in the list.
        QCOMPARE(manager.getCameraNameList().size(), 1);
        const QString retry = QStringLiteral("[CameraManager] 重试打开摄像头");
        // Retry log lines are counted from here, so only those of the next 4.5 s count.
        const int before = LogCapture::count(retry);
        QTest::qWait(4500);
        // Tried again, but not more often than every 2 s.
        const int retries = LogCapture::count(retry) - before;
        // In 4.5 s, one retry at most every 2 s allows no more than 3; at least 1 shows retries
        // keep going.
        QVERIFY2(retries >= 1 && retries <= 3, qPrintable(QString::number(retries)));

        // Cleared so only frames after the camera comes back are counted.
        frames.clear();
        v4l2.setState(camera.node, QStringLiteral("present"));
        QTRY_VERIFY_WITH_TIMEOUT(frames.size() > 5, 8000);
        QCOMPARE(notices(notice),
                 (QList<CameraNotice>{CameraNotice::StoppedSending, CameraNotice::Back}));
    }

    // Unplugged and plugged in again as another node on another port, a
    // camera with a serial is the same camera: it resumes without a pick.
    void replugOnAnotherPortResumes()
    {
        V4l2Double v4l2;
        // A different card on video0, which puts the endoscope at index 1.
        Camera other = endoscope(QStringLiteral("video0"));
        other.card = QStringLiteral("HD Webcam");
        Camera camera = endoscope(QStringLiteral("video2"));
        // With a serial, the camera can be matched on any node and port.
        camera.serial = QStringLiteral("SN-7");
        QVERIFY(v4l2.plug(other));
        QVERIFY(v4l2.plug(camera));

        CameraManager manager;
        QSignalSpy notice(&manager, &CameraManager::cameraNotice);
        QSignalSpy frames(&manager, &CameraManager::frameCaptured);
        QSignalSpy names(&manager, &CameraManager::cameraListUpdated);
        manager.scanCameras();
        // The hot-plug monitor is started so the unplug and replug below are handled without
        // another scan.
        manager.startHotPlugMonitor(500);
        manager.openCamera(1);
        QTRY_VERIFY_WITH_TIMEOUT(frames.size() > 5, 5000);
        QTemporaryDir dir;
        QSignalSpy ended(&manager, &CameraManager::recordingEnded);
        // A recording is running so the unplug can be seen to end it.
        QVERIFY(manager.startRecording(dir.filePath(QStringLiteral("v.avi"))));
        QTest::qWait(500);

        // Cleared so the first list update seen is the one caused by the loss.
        names.clear();
        v4l2.unplug(camera.node);
        QTRY_COMPARE(notices(notice), QList<CameraNotice>{CameraNotice::Unplugged});
        // The recording ended with the camera, its frames kept.
        QTRY_COMPARE(ended.size(), 1);
        const RecordingResult result = ended.at(0).at(0).value<RecordingResult>();
        QCOMPARE(result.reason, RecordingResult::Reason::CameraLost);
        QVERIFY(result.framesWritten >= 5);
        QVERIFY(v4l2test::aviVideoChunks(result.path).size() >= 5);
        // The list is current as soon as the loss is known.
        QVERIFY(!names.isEmpty());
        QCOMPARE(names.first().at(0).toStringList(), QStringList{"HD Webcam"});
        QCOMPARE(manager.getCameraNameList(), QStringList{"HD Webcam"});
        // After the loss no camera is current.
        QCOMPARE(manager.currentIndex(), -1);

        // Same serial, but a new node and a new bus port.
        Camera moved = camera;
        moved.node = QStringLiteral("video5");
        moved.busInfo = QStringLiteral("usb-0000:00:14.0-4");
        frames.clear();
        QVERIFY(v4l2.plug(moved));
        QTRY_VERIFY_WITH_TIMEOUT(frames.size() > 5, 6000);
        QCOMPARE(notices(notice),
                 (QList<CameraNotice>{CameraNotice::Unplugged, CameraNotice::Back}));
        // Back at index 1 with its name, without openCamera being called again.
        QCOMPARE(manager.currentIndex(), 1);
        QCOMPARE(manager.getCameraNameList().value(1), QStringLiteral("USB Endoscope"));
        // Resumed, the camera does not start recording again by itself.
        QVERIFY(!manager.isRecording());
        QCOMPARE(ended.size(), 1);
        // Streaming on the new node shows the manager reopened the camera there.
        QCOMPARE(v4l2.state(moved.node).value(QStringLiteral("streaming")), QStringLiteral("1"));
        // The other camera was only ever asked what it is.
        QCOMPARE(v4l2.state(other.node).value(QStringLiteral("streaming")), QStringLiteral("0"));
    }

    // Two identical cameras without serials stay apart: losing the open one
    // never opens the other; it comes back on its port.
    void identicalCamerasStayApart()
    {
        V4l2Double v4l2;
        // Neither camera has a serial, so only their bus ports tell them apart.
        Camera a = endoscope(QStringLiteral("video0"));
        a.busInfo = QStringLiteral("usb-0000:00:14.0-1");
        Camera b = endoscope(QStringLiteral("video2"));
        b.busInfo = QStringLiteral("usb-0000:00:14.0-2");
        QVERIFY(v4l2.plug(a));
        QVERIFY(v4l2.plug(b));

        CameraManager manager;
        QSignalSpy frames(&manager, &CameraManager::frameCaptured);
        manager.scanCameras();
        manager.startHotPlugMonitor(500);
        manager.openCamera(0);
        QTRY_VERIFY_WITH_TIMEOUT(frames.size() > 5, 5000);

        v4l2.unplug(a.node);
        // 3 s covers several 500 ms monitor cycles, and in that time b must not be opened.
        QTest::qWait(3000);
        QCOMPARE(v4l2.state(b.node).value(QStringLiteral("streaming")), QStringLiteral("0"));

        // Back on its own port as another node.
        a.node = QStringLiteral("video4");
        frames.clear();
        QVERIFY(v4l2.plug(a));
        QTRY_VERIFY_WITH_TIMEOUT(frames.size() > 5, 6000);
        QCOMPARE(v4l2.state(a.node).value(QStringLiteral("streaming")), QStringLiteral("1"));
        QCOMPARE(v4l2.state(b.node).value(QStringLiteral("streaming")), QStringLiteral("0"));
    }
};

// Called by the suite runner in main; returns the failure count from qExec.
int runV4l2CameraTests(int argc, char **argv)
{
    TestV4l2Camera tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_v4l2camera.moc"
