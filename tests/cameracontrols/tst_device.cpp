// The camera's own controls through the real V4L2 calls, against cameras the
// preloaded double makes: what is listed, written, refused, balanced, and
// given back to a camera that returns.
#include "CameraControls.h"
#include "CameraManager.h"
#include "V4l2Double.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <linux/videodev2.h>

using v4l2test::Camera;
using v4l2test::V4l2Double;

using Control = CameraControls::Control;
using Failure = CameraControls::Failure;
using ControlList = QList<CameraControls::Control>;

// Declared so QFETCH and QTest::addColumn can carry a ControlList column.
Q_DECLARE_METATYPE(ControlList)

namespace {

// Keeps the order controls() gives, so a comparison with it checks the order as well as the set.
ControlList listed(const QList<CameraControls::Info> &infos)
{
    ControlList controls;
    for (const CameraControls::Info &info : infos)
        controls << info.control;
    return controls;
}

// Returns a default-constructed Info when the control is not listed, so tests on an absent control
// compare against defaults.
CameraControls::Info infoOf(CameraControls &controls, Control control)
{
    for (const CameraControls::Info &info : controls.controls()) {
        if (info.control == control)
            return info;
    }
    return {};
}

} // namespace

class TestCameraControlsDevice : public QObject
{
    Q_OBJECT

private slots:
    // Every test needs the preloaded double; without it each test is skipped with the reason the
    // double gives.
    void init()
    {
        const QString why = V4l2Double::unavailable();
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
    }

    void listsOnlyOfferedControls_data();
    void listsOnlyOfferedControls();
    void setValue_data();
    void setValue();
    void automaticSwitchActivatesManualValue();
    void oneTouchHoldsWhatAutomaticFound_data();
    void oneTouchHoldsWhatAutomaticFound();
    void cameraGone();
    void restoredPerIdentityAfterReplug();
};

void TestCameraControlsDevice::listsOnlyOfferedControls_data()
{
    // A comma-separated list of the double's control names, or "all" for its full set.
    QTest::addColumn<QString>("offered"); // the double's control keys
    QTest::addColumn<ControlList>("listed");

    QTest::newRow("a typical UVC camera") << "all"
                                          << ControlList{CameraControls::ExposureAuto,
                                                         CameraControls::Exposure,
                                                         CameraControls::Gain,
                                                         CameraControls::WhiteBalanceAuto,
                                                         CameraControls::WhiteBalanceTemperature,
                                                         CameraControls::Brightness,
                                                         CameraControls::Contrast,
                                                         CameraControls::FocusAuto,
                                                         CameraControls::Focus,
                                                         CameraControls::PowerLineFrequency};
    // Saturation is offered but not listed, and the expected order is the station's own order, not
    // the order the camera offers.
    QTest::newRow("fixed focus, no exposure")
        << "brightness,contrast,saturation,white_balance_auto,white_balance_temperature"
        << ControlList{CameraControls::WhiteBalanceAuto, CameraControls::WhiteBalanceTemperature,
                       CameraControls::Brightness, CameraControls::Contrast};
    // A camera whose controls are all outside the station's set yields an empty list and still no
    // failure.
    QTest::newRow("only controls the station does not drive")
        << "saturation,sharpness" << ControlList{};
    // An empty offer means the camera has no controls, which is not a failure either.
    QTest::newRow("no controls at all") << "" << ControlList{};
}

void TestCameraControlsDevice::listsOnlyOfferedControls()
{
    QFETCH(QString, offered);
    QFETCH(ControlList, listed);
    V4l2Double v4l2;
    Camera camera;
    camera.controls = offered;
    QVERIFY(v4l2.plug(camera));
    QTemporaryDir dir;
    // A fresh settings file in a temporary directory, so no stored values from another test are
    // applied to the camera.
    CameraControls controls(dir.filePath("camera-controls.ini"));
    controls.setCamera(v4l2.path(camera.node), "scope");

    const QList<CameraControls::Info> infos = controls.controls();
    QCOMPARE(::listed(infos), listed);
    QCOMPARE(controls.lastFailure(), Failure::None);
    // The range and state checks need the full control set, so they run only for the "all" row.
    if (offered != QLatin1String("all"))
        return;
    // Ranges and states as the camera states them: the menus turned into the
    // station's terms, manual values inactive while their automatic twin runs.
    const CameraControls::Info exposureAuto = infoOf(controls, CameraControls::ExposureAuto);
    QCOMPARE(exposureAuto.value, 1); // aperture priority
    QVERIFY(infoOf(controls, CameraControls::Exposure).inactive);
    const CameraControls::Info temperature =
        infoOf(controls, CameraControls::WhiteBalanceTemperature);
    QVERIFY(temperature.inactive);
    QCOMPARE(temperature.minimum, 2800);
    QCOMPARE(temperature.maximum, 6500);
    QCOMPARE(temperature.value, 4600);
    // Gain has no automatic twin, so it is active even while automatic exposure and balance run.
    QVERIFY(!infoOf(controls, CameraControls::Gain).inactive);
    // The mains menu comes back as the station's choice values, with the current choice among
    // them.
    QCOMPARE(infoOf(controls, CameraControls::PowerLineFrequency).choices, (QList<int>{0, 1, 2}));
    QCOMPARE(infoOf(controls, CameraControls::PowerLineFrequency).value, 1);
}

void TestCameraControlsDevice::setValue_data()
{
    QTest::addColumn<Control>("control");
    QTest::addColumn<int>("value");
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<int>("result");  // what the station reports held
    QTest::addColumn<QString>("key"); // the double's name of the control
    QTest::addColumn<QString>("raw"); // what the camera holds, in V4L2 terms

    QTest::newRow("gain") << CameraControls::Gain << 40 << Failure::None << 40 << "gain"
                          << "40";
    // A value out of range is not refused: the camera clamps it, and the station reports the
    // clamped value it holds.
    QTest::newRow("gain beyond range is clamped by the camera")
        << CameraControls::Gain << 500 << Failure::None << 100 << "gain"
        << "100";
    QTest::newRow("negative brightness")
        << CameraControls::Brightness << -20 << Failure::None << -20 << "brightness"
        << "-20";
    QTest::newRow("60 Hz") << CameraControls::PowerLineFrequency << 2 << Failure::None << 2
                           << "power_line_frequency"
                           << "2";
    // A refused write leaves the camera at its previous raw value; result is unused because a
    // failed write's value is not checked.
    QTest::newRow("a mains mode the camera lacks")
        << CameraControls::PowerLineFrequency << 3 << Failure::Refused << 0
        << "power_line_frequency"
        << "1";
    QTest::newRow("manual exposure") << CameraControls::ExposureAuto << 0 << Failure::None << 0
                                     << "exposure_auto" << QString::number(V4L2_EXPOSURE_MANUAL);
    // The station's exposure switch takes only its own values, so 2 is refused before reaching the
    // camera, which keeps aperture priority.
    QTest::newRow("exposure not a switch value")
        << CameraControls::ExposureAuto << 2 << Failure::Refused << 0 << "exposure_auto"
        << QString::number(V4L2_EXPOSURE_APERTURE_PRIORITY);
    // A manual value whose automatic twin runs is reported as Inactive and not written, so the
    // camera keeps its own 4600 or 0.
    QTest::newRow("temperature while automatic balance runs")
        << CameraControls::WhiteBalanceTemperature << 3000 << Failure::Inactive << 0
        << "white_balance_temperature"
        << "4600";
    QTest::newRow("focus while autofocus runs")
        << CameraControls::Focus << 300 << Failure::Inactive << 0 << "focus_absolute"
        << "0";
}

// A write reaches the camera, and what the station then reports is what the
// camera holds; a refusal leaves the camera as it was and is reported.
void TestCameraControlsDevice::setValue()
{
    QFETCH(Control, control);
    QFETCH(int, value);
    QFETCH(Failure, failure);
    QFETCH(int, result);
    QFETCH(QString, key);
    QFETCH(QString, raw);
    V4l2Double v4l2;
    Camera camera;
    QVERIFY(v4l2.plug(camera));
    QTemporaryDir dir;
    CameraControls controls(dir.filePath("camera-controls.ini"));
    controls.setCamera(v4l2.path(camera.node), "scope");
    QSignalSpy failed(&controls, &CameraControls::failed);

    const CameraControls::Result written = controls.setValue(control, value);
    QCOMPARE(written.failure, failure);
    // The failed signal fires exactly once for each refused write and never for a successful one.
    QCOMPARE(failed.count(), failure == Failure::None ? 0 : 1);
    if (written.ok())
        QCOMPARE(written.value, result);
    // QTRY polls, so the check holds even if the write arrives later; for refused rows it confirms
    // the raw value did not change.
    QTRY_COMPARE(v4l2.control(camera.node, qPrintable(key)), raw);
    // Reading back goes to the camera again, so it must agree with what the write reported.
    if (written.ok())
        QCOMPARE(controls.value(control).value, result);
}

// Turning the automatic balance off makes the temperature a control of its
// own, and the station says so (the panel enables it).
void TestCameraControlsDevice::automaticSwitchActivatesManualValue()
{
    V4l2Double v4l2;
    Camera camera;
    QVERIFY(v4l2.plug(camera));
    QTemporaryDir dir;
    CameraControls controls(dir.filePath("camera-controls.ini"));
    controls.setCamera(v4l2.path(camera.node), "scope");
    QSignalSpy changed(&controls, &CameraControls::controlsChanged);

    QVERIFY(controls.setValue(CameraControls::WhiteBalanceAuto, 0).ok());
    // Each flip of the automatic switch emits controlsChanged exactly once, since it changes
    // whether another control is active.
    QCOMPARE(changed.count(), 1);
    QVERIFY(!infoOf(controls, CameraControls::WhiteBalanceTemperature).inactive);
    // Accepted unclamped because 3300 lies inside the double's range.
    QCOMPARE(controls.setValue(CameraControls::WhiteBalanceTemperature, 3300).value, 3300);
    QTRY_COMPARE(v4l2.control(camera.node, "white_balance_temperature"), QStringLiteral("3300"));

    QVERIFY(controls.setValue(CameraControls::WhiteBalanceAuto, 1).ok());
    QCOMPARE(changed.count(), 2);
    QVERIFY(infoOf(controls, CameraControls::WhiteBalanceTemperature).inactive);
}

void TestCameraControlsDevice::oneTouchHoldsWhatAutomaticFound_data()
{
    QTest::addColumn<QString>("offered");
    QTest::addColumn<bool>("automaticWasOn");

    // Rows start from held manual balance, from running automatic balance, and from a camera
    // offering only the balance controls plus its own once-button.
    QTest::newRow("from a held temperature") << "all" << false;
    QTest::newRow("from automatic balance") << "all" << true;
    QTest::newRow("with the camera's own balance button")
        << "white_balance_auto,white_balance_temperature,white_balance_once" << false;
}

// One touch ends with automatic balance off and the temperature the automatic
// balance found held in the camera, in the station and in the store.
void TestCameraControlsDevice::oneTouchHoldsWhatAutomaticFound()
{
    QFETCH(QString, offered);
    QFETCH(bool, automaticWasOn);
    V4l2Double v4l2;
    Camera camera;
    camera.controls = offered;
    // The temperature the double's automatic balance settles on; reading 5300 afterwards proves
    // the value came from the automatic pass and not the 3000 set before.
    camera.sceneTemperature = 5300;
    QVERIFY(v4l2.plug(camera));
    QTemporaryDir dir;
    const QString file = dir.filePath("camera-controls.ini");
    CameraControls controls(file);
    // A short settle time keeps the test fast; cameraGone uses a longer one so the unplug lands
    // mid-run.
    controls.setOneTouchSettleMs(50);
    controls.setCamera(v4l2.path(camera.node), "scope");
    if (!automaticWasOn) {
        QVERIFY(controls.setValue(CameraControls::WhiteBalanceAuto, 0).ok());
        QVERIFY(controls.setValue(CameraControls::WhiteBalanceTemperature, 3000).ok());
    }
    QSignalSpy finished(&controls, &CameraControls::oneTouchFinished);

    QVERIFY(controls.startOneTouchWhiteBalance());
    QVERIFY(controls.oneTouchRunning());
    // A second start while one runs is refused.
    QVERIFY(!controls.startOneTouchWhiteBalance()); // one at a time
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.count(), 1);
    // The finished signal carries success first, then the temperature held.
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QCOMPARE(finished.at(0).at(1).toInt(), 5300);
    QVERIFY(!controls.oneTouchRunning());

    QTRY_COMPARE(v4l2.control(camera.node, "white_balance_auto"), QStringLiteral("0"));
    QCOMPARE(v4l2.control(camera.node, "white_balance_temperature"), QStringLiteral("5300"));
    const CameraControls::Info temperature =
        infoOf(controls, CameraControls::WhiteBalanceTemperature);
    QVERIFY(!temperature.inactive);
    QCOMPARE(temperature.value, 5300);
    // Forces the store onto disk so the file can be read now instead of after a deferred save.
    controls.saveNow();
    const QByteArray stored = [&] {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }();
    QVERIFY2(stored.contains("white_balance_auto=0\n"), stored.constData());
    QVERIFY2(stored.contains("white_balance_temperature=5300\n"), stored.constData());
}

// A camera pulled while its controls are in use: every call says it is gone,
// a one-touch balance under way ends unsuccessfully, nothing crashes.
void TestCameraControlsDevice::cameraGone()
{
    V4l2Double v4l2;
    Camera camera;
    QVERIFY(v4l2.plug(camera));
    QTemporaryDir dir;
    CameraControls controls(dir.filePath("camera-controls.ini"));
    // Long enough that the unplug below arrives while the balance is still settling.
    controls.setOneTouchSettleMs(200);
    controls.setCamera(v4l2.path(camera.node), "scope");
    QVERIFY(!controls.controls().isEmpty());
    QSignalSpy finished(&controls, &CameraControls::oneTouchFinished);
    QVERIFY(controls.startOneTouchWhiteBalance());

    v4l2.unplug(camera.node);
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    // Once the camera is gone, the list is empty instead of stale.
    QVERIFY(controls.controls().isEmpty());
    QCOMPARE(controls.lastFailure(), Failure::Gone);
    QCOMPARE(controls.setValue(CameraControls::Gain, 10).failure, Failure::Gone);
    QCOMPARE(controls.value(CameraControls::Gain).failure, Failure::Gone);
    QVERIFY(!controls.startOneTouchWhiteBalance());
}

// Values set for one camera come back whenever that camera is opened again,
// under another node after a replug and in a later run of the station; another
// camera keeps its own.
void TestCameraControlsDevice::restoredPerIdentityAfterReplug()
{
    V4l2Double v4l2;
    // The two cameras differ in card, bus position, serial and USB id, so values stored for one
    // cannot match the other.
    Camera scope;
    scope.node = QStringLiteral("video0");
    scope.serial = QStringLiteral("SCOPE-1");
    scope.usbId = QStringLiteral("1d6b:0102");
    Camera other;
    other.node = QStringLiteral("video2");
    other.card = QStringLiteral("Other Camera");
    other.busInfo = QStringLiteral("usb-0000:00:14.0-2");
    other.serial = QStringLiteral("OTHER-7");
    other.usbId = QStringLiteral("1d6b:0103");
    QVERIFY(v4l2.plug(scope));
    QVERIFY(v4l2.plug(other));
    QTemporaryDir dir;
    const QString file = dir.filePath("camera-controls.ini");
    // Rescans, then opens each listed camera in turn until one's device path matches; that camera
    // stays open, and -1 means none matched.
    const auto indexOf = [](CameraManager &manager, const QString &path) {
        manager.scanCameras();
        for (int i = 0; i < manager.getCameraNameList().size(); ++i) {
            manager.openCamera(i);
            if (manager.currentDevice().deviceName == path)
                return i;
        }
        return -1;
    };

    {
        CameraManager manager(file, nullptr);
        QVERIFY(indexOf(manager, v4l2.path(scope.node)) >= 0);
        CameraControls *controls = manager.controls();
        QVERIFY(controls->setValue(CameraControls::WhiteBalanceAuto, 0).ok());
        QVERIFY(controls->setValue(CameraControls::WhiteBalanceTemperature, 3500).ok());
        QVERIFY(controls->setValue(CameraControls::Gain, 70).ok());
        QVERIFY(controls->setValue(CameraControls::PowerLineFrequency, 2).ok());
        // Connected before the unplug, so a cameraReady fired during the replug is counted.
        QSignalSpy ready(&manager, &CameraManager::cameraReady);

        // Pulled while open, back on another port and node with the camera's
        // defaults: the manager finds it again and it gets its values back.
        v4l2.unplug(scope.node);
        // Only the node and bus position change; serial, USB id and card stay, and the values must
        // follow the camera across them.
        scope.node = QStringLiteral("video5");
        scope.busInfo = QStringLiteral("usb-0000:00:14.0-4");
        QVERIFY(v4l2.plug(scope));
        // The manager finds the camera again on its own retries, so the wait allows three retry
        // intervals plus two seconds.
        QTRY_COMPARE_WITH_TIMEOUT(manager.currentDevice().deviceName, v4l2.path(scope.node),
                                  3 * CameraManager::kRetryMs + 2000);
        QTRY_COMPARE(v4l2.control(scope.node, "gain"), QStringLiteral("70"));
        QCOMPARE(v4l2.control(scope.node, "white_balance_auto"), QStringLiteral("0"));
        QCOMPARE(v4l2.control(scope.node, "white_balance_temperature"), QStringLiteral("3500"));
        QCOMPARE(v4l2.control(scope.node, "power_line_frequency"), QStringLiteral("2"));
        // cameraReady may already have fired while the controls were polled, so either the count
        // or a fresh wait passes.
        QVERIFY(ready.count() > 0 || ready.wait(5000));

        QVERIFY(indexOf(manager, v4l2.path(other.node)) >= 0);
        // The other camera shows the double's defaults, gain 0 and automatic balance on, so the
        // scope's stored values did not leak onto it.
        QTRY_COMPARE(v4l2.control(other.node, "gain"), QStringLiteral("0"));
        QCOMPARE(v4l2.control(other.node, "white_balance_auto"), QStringLiteral("1"));
        manager.closeCamera();
    }

    // A later run of the station, the camera replugged once more.
    v4l2.unplug(scope.node);
    QVERIFY(v4l2.plug(scope));
    CameraManager manager(file, nullptr);
    QVERIFY(indexOf(manager, v4l2.path(scope.node)) >= 0);
    QTRY_COMPARE(v4l2.control(scope.node, "gain"), QStringLiteral("70"));
    QCOMPARE(v4l2.control(scope.node, "white_balance_temperature"), QStringLiteral("3500"));
    manager.closeCamera();
}

// Runs the device suite through QTest with the caller's arguments and returns its result for
// runSuites.
int runCameraControlsDeviceTests(int argc, char **argv)
{
    TestCameraControlsDevice test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_device.moc"
