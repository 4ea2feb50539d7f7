/*
 * Qt Test cases for three parts of the camera setup: choosing a fixed capture mode from a
 * `[camera] mode` setting, parsing a camera list into named virtual devices, and turning a source
 * string into a GStreamer pipeline or refusing it. Most cases are data-driven: each `_data` slot
 * adds typed columns and named rows, and its partner fetches one row per run with QFETCH and
 * compares against CameraMode::fixedFor, CameraSource::parseCameraList or
 * CameraSource::pipelineFor. One case points the list at a file with an "@" prefix through
 * ScopedCameras and rewrites it between calls to availableCameras.
 */
#include "CameraMode.h"
#include "CameraSource.h"
#include "CaptureTestSupport.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace capturetest;

// Qt Test runs each private slot as a test, and runs a slot once per row when a slot of the same
// name with `_data` precedes it.
class TestCameraSource : public QObject
{
    Q_OBJECT

private slots:
    void parsesCameraList_data();
    void parsesCameraList();
    void listFileIsReadOnEveryEnumeration();
    void rejectsBadSources_data();
    void rejectsBadSources();
    void cameraModeSetting_data();
    void cameraModeSetting();
};

// `[camera] mode` as an operator may write it: what applies to which camera,
// and entries that do not parse are passed over rather than half used.
void TestCameraSource::cameraModeSetting_data()
{
    // Every row below must supply these three values in this order and of these types, or QFETCH
    // fails.
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("camera");
    QTest::addColumn<QString>("mode");

    QTest::newRow("empty") << ""
                           << "USB Endoscope"
                           << "";
    // The format is given in lower case and comes back upper case, so text() normalises it.
    QTest::newRow("full, for this camera") << "USB Endoscope:1920x1080@30/mjpg"
                                           << "USB Endoscope"
                                           << "1920x1080@30/MJPG";
    // The split falls at the colon before the mode, so a camera name may itself hold colons.
    QTest::newRow("name with a colon") << "Cam: Pro:@60"
                                       << "Cam: Pro"
                                       << "@60";
    QTest::newRow("named beats star, wherever it stands") << "USB Endoscope:1280x720; *:@60"
                                                          << "USB Endoscope"
                                                          << "1280x720";
    QTest::newRow("star for the others") << "USB Endoscope:1280x720; *:@60"
                                         << "Other"
                                         << "@60";
    QTest::newRow("fractional rate") << "*:@29.97/YUYV"
                                     << "Any"
                                     << "@29.97/YUYV";
    // A zero width or rate makes the entry invalid, so no mode applies and the text is empty.
    QTest::newRow("zero size") << "*:0x1080"
                               << "Any"
                               << "";
    QTest::newRow("zero rate") << "*:@0"
                               << "Any"
                               << "";
    QTest::newRow("words") << "USB Endoscope:fast"
                           << "USB Endoscope"
                           << "";
    QTest::newRow("no name") << "1920x1080"
                             << "USB Endoscope"
                             << "";
    // The first entry fails to parse and is skipped, so the later entry for the same camera takes
    // effect.
    QTest::newRow("bad entry, good one after") << "USB Endoscope:1920x; USB Endoscope:@50"
                                               << "USB Endoscope"
                                               << "@50";
}

void TestCameraSource::cameraModeSetting()
{
    QFETCH(QString, setting);
    QFETCH(QString, camera);
    QFETCH(QString, mode);
    // An empty expected string means no fixed mode was chosen for that camera.
    QCOMPARE(CameraMode::fixedFor(setting, camera).text(), mode);
}

void TestCameraSource::parsesCameraList_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("sources");

    // The bare word "demo" expands to one built-in camera with a fixed test pattern.
    QTest::newRow("demo") << "demo" << QStringList{"Demo Camera"}
                          << QStringList{"pattern:1280x720@30"};
    // Entries are split on ';' with surrounding blanks trimmed, and the trailing ';' yields no
    // empty entry.
    QTest::newRow("two entries")
        << " Scope A=pattern:1280x720@30 ; Scope B=pattern:640x480@15:frames=90;"
        << QStringList{"Scope A", "Scope B"}
        << QStringList{"pattern:1280x720@30", "pattern:640x480@15:frames=90"};
    // Kept in the list so the positions after it still name the same cameras.
    QTest::newRow("entry without source")
        << "Broken;B=pattern:64x48@30" << QStringList{"Broken", "B"}
        << QStringList{"", "pattern:64x48@30"};
    // Only the first '=' separates name from source, so '=' inside a file path survives.
    QTest::newRow("file path with '='")
        << "Clip=file:/tmp/a=b.avi" << QStringList{"Clip"} << QStringList{"file:/tmp/a=b.avi"};
}

void TestCameraSource::parsesCameraList()
{
    QFETCH(QString, text);
    QFETCH(QStringList, names);
    QFETCH(QStringList, sources);

    // Each parsed entry must be virtual, with the name in description and the source in
    // deviceName.
    const QList<CameraDevice> cameras = CameraSource::parseCameraList(text);
    QStringList gotNames, gotSources;
    for (const CameraDevice &camera : cameras) {
        QVERIFY(camera.isVirtual);
        gotNames << camera.description;
        gotSources << camera.deviceName;
    }
    QCOMPARE(gotNames, names);
    QCOMPARE(gotSources, sources);
}

void TestCameraSource::listFileIsReadOnEveryEnumeration()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("cameras.txt");
    ScopedCameras cameras("@" + path);
    LogCapture log;

    // Missing file: no cameras, one warning however often it is polled.
    QVERIFY(CameraSource::availableCameras().isEmpty());
    // The second poll of the missing file must not log again, hence the count of 1.
    QVERIFY(CameraSource::availableCameras().isEmpty());
    QCOMPARE(LogCapture::count("[CameraSource] 无法读取摄像头列表文件:"), 1);

    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The comment line and blank line are skipped, leaving one camera.
    file.write("# station cameras\nScope A=pattern:64x48@30\n\n");
    file.close();
    QCOMPARE(CameraSource::availableCameras().size(), 1);

    // Appending and enumerating again shows the file is reread, not cached from the earlier call.
    QVERIFY(file.open(QIODevice::Append));
    file.write("Scope B=pattern:80x60@30\n");
    file.close();
    const QList<CameraDevice> list = CameraSource::availableCameras();
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.at(1).description, QString("Scope B"));
}

void TestCameraSource::rejectsBadSources_data()
{
    QTest::addColumn<QString>("source");

    // Rows cover bad sizes, rates and frame counts, unknown or repeated options, extra pipeline
    // text, unusable files, unknown schemes and an empty source.
    QTest::newRow("zero size") << "pattern:0x48@30";
    QTest::newRow("huge size") << "pattern:99999x48@30";
    QTest::newRow("zero rate") << "pattern:64x48@0";
    QTest::newRow("zero frames") << "pattern:64x48@30:frames=0";
    QTest::newRow("unknown option") << "pattern:64x48@30:h264";
    QTest::newRow("option twice") << "pattern:64x48@30:mjpeg:mjpeg";
    QTest::newRow("frames without count") << "pattern:64x48@30:frames=";
    // Text after a valid source must not be passed into the pipeline description.
    QTest::newRow("trailing pipeline") << "pattern:64x48@30 ! fakesink";
    QTest::newRow("missing file") << "file:/nonexistent/clip.avi";
    QTest::newRow("folder as file") << "file:/tmp";
    QTest::newRow("unknown scheme") << "v4l2:/dev/video0";
    QTest::newRow("empty") << "";
}

// Anything but a well-formed source gives no pipeline, so it opens like a
// device that cannot be opened instead of reaching gst_parse_launch.
void TestCameraSource::rejectsBadSources()
{
    QFETCH(QString, source);
    // An empty result means refused; QVERIFY2 prints the pipeline when one was wrongly built.
    const std::string pipeline = CameraSource::pipelineFor(source);
    QVERIFY2(pipeline.empty(), pipeline.c_str());
}

int runCameraSourceTests(int argc, char **argv)
{
    // QTest::qExec returns zero only when every slot passed, so the caller can use it as an exit
    // status.
    TestCameraSource test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_camerasource.moc"
