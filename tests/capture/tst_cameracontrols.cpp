#include "CameraControlStore.h"
#include "CameraControls.h"
#include "CameraManager.h"
#include "CaptureTestSupport.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

class TestCameraControls : public QObject
{
    Q_OBJECT

private slots:
    void storeKeepsValuesPerIdentity();
    void storeReadsDamagedFile_data();
    void storeReadsDamagedFile();
    void storeFailureKeepsValues();
    void noCameraOrNoDevice_data();
    void noCameraOrNoDevice();
    void virtualCameraHasNoControls();
};

// Identities are whatever the camera's identity says (USB paths, serials with
// spaces and brackets); each gets its own values back, and names the station
// does not know survive a save.
void TestCameraControls::storeKeepsValuesPerIdentity()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("camera-controls.ini");
    const QString first = QStringLiteral("usb:046d:0825 [SN 12=34]\n#x");
    const QString second = QStringLiteral("pci-0000:00:14.0-usb-0:2:1.0");
    QVERIFY(writeFile(file, "[" + QUrl::toPercentEncoding(second) + "]\nfuture_control=7\n"));
    {
        CameraControlStore store(file);
        store.setValue(first, "white_balance_temperature", 4600);
        store.setValue(first, "white_balance_auto", 0);
        store.setValue(second, "gain", -3);
        QVERIFY(store.save());
        QVERIFY(!store.isDirty());
    }
    CameraControlStore again(file);
    QCOMPARE(again.values(first), (CameraControlStore::Values{{"white_balance_temperature", 4600},
                                                              {"white_balance_auto", 0}}));
    QCOMPARE(again.values(second),
             (CameraControlStore::Values{{"future_control", 7}, {"gain", -3}}));
    QVERIFY(again.values("unknown").isEmpty());
}

void TestCameraControls::storeReadsDamagedFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("gain"); // -1: none

    QTest::newRow("values before any group") << QByteArray("gain=5\n[cam]\n") << -1;
    QTest::newRow("not a number") << QByteArray("[cam]\ngain=loud\nfocus=3\n") << -1;
    QTest::newRow("garbage line between") << QByteArray("[cam]\n\x01\x02 zz\ngain=5\n") << 5;
    QTest::newRow("unclosed group") << QByteArray("[cam\ngain=5\n[cam]\ngain=6") << 6;
    QTest::newRow("comments and blanks") << QByteArray("; x\n# y\n\n[cam]\n gain = 8 \n") << 8;
    QTest::newRow("binary") << QByteArray(4096, '\xff') << -1;
}

// A damaged file costs its damaged lines only, and a later save writes a clean one.
void TestCameraControls::storeReadsDamagedFile()
{
    QFETCH(QByteArray, content);
    QFETCH(int, gain);
    QTemporaryDir dir;
    const QString file = dir.filePath("camera-controls.ini");
    QVERIFY(writeFile(file, content));
    CameraControlStore store(file);
    QCOMPARE(store.values("cam").value("gain", -1), gain);
    store.setValue("cam", "contrast", 40);
    QVERIFY(store.save());
    CameraControlStore again(file);
    QCOMPARE(again.values("cam").value("contrast"), 40);
    QCOMPARE(again.values("cam").value("gain", -1), gain);
}

// A store that cannot be written says so and keeps its values for a later try.
void TestCameraControls::storeFailureKeepsValues()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("blocker"), "a file where a folder should be"));
    CameraControlStore store(dir.filePath("blocker/camera-controls.ini"));
    store.setValue("cam", "gain", 2);
    QVERIFY(!store.save());
    QVERIFY(store.isDirty());
    QCOMPARE(store.values("cam").value("gain"), 2);
}

void TestCameraControls::noCameraOrNoDevice_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<CameraControls::Failure>("failure");

    QTest::newRow("no camera") << QString() << CameraControls::Failure::NoCamera;
    QTest::newRow("device node gone")
        << QStringLiteral("/dev/orvik-no-such-video") << CameraControls::Failure::Gone;
    // A node that is no V4L2 device answers every control call with ENOTTY.
    QTest::newRow("not a camera") << QStringLiteral("/dev/null") << CameraControls::Failure::Failed;
}

// Nothing to control is an answer, never a crash: no controls, every write
// refused with its reason, no one-touch balance, and nothing remembered.
void TestCameraControls::noCameraOrNoDevice()
{
    QFETCH(QString, path);
    QFETCH(CameraControls::Failure, failure);
    QTemporaryDir dir;
    const QString file = dir.filePath("camera-controls.ini");
    CameraControls controls(file);
    QSignalSpy changed(&controls, &CameraControls::controlsChanged);
    QSignalSpy failed(&controls, &CameraControls::failed);
    controls.setCamera(path, "cam");
    QCOMPARE(changed.count(), 1);
    QVERIFY(controls.controls().isEmpty());
    QCOMPARE(controls.lastFailure(), failure);
    const CameraControls::Result result = controls.setValue(CameraControls::Gain, 3);
    QVERIFY(!result.ok());
    QCOMPARE(failed.count(), 1);
    QCOMPARE(result.failure, failure);
    QVERIFY(!controls.startOneTouchWhiteBalance());
    QVERIFY(!controls.oneTouchRunning());
    controls.saveNow();
    QVERIFY(!QFile::exists(file));
}

// Virtual cameras have no V4L2 node: the manager gives their controls no device,
// and takes the device away again when the camera closes.
void TestCameraControls::virtualCameraHasNoControls()
{
    capturetest::ScopedCameras cameras("Scope=pattern:64x48@30");
    QTemporaryDir dir;
    CameraManager manager(dir.filePath("camera-controls.ini"), nullptr);
    QSignalSpy changed(manager.controls(), &CameraControls::controlsChanged);
    QVERIFY(manager.openCamera(0));
    QCOMPARE(changed.count(), 1);
    QVERIFY(manager.controls()->devicePath().isEmpty());
    QVERIFY(manager.controls()->controls().isEmpty());
    QCOMPARE(manager.controls()->lastFailure(), CameraControls::Failure::NoCamera);
    manager.closeCamera();
    QVERIFY(manager.controls()->devicePath().isEmpty());
}

int runCameraControlsTests(int argc, char **argv)
{
    TestCameraControls test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_cameracontrols.moc"
