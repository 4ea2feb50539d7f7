// Recordings as Video Endoscopic Image: transcoded to H.264, decoded back with
// ffprobe, and sent to a real Orthanc in the examination's study.
#include "BackgroundWork.h"
#include "DicomService.h"
#include "Outbox.h"
#include "OutboxSender.h"
#include "ReportDicomLink.h"
#include "ReportEditDialog.h"
#include "ReportExporter.h"
#include "VideoObject.h"
#include "VideoRecorder.h"
#include "VideoSender.h"

#include "DicomTestSupport.h"
#include "OrthancServer.h"
#include "TestSupport.h"
#include "WorkDirSupport.h"

#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace dicomtest;

namespace {

// A Motion-JPEG AVI as the recorder writes it, each frame different (a moving
// bar over a pattern), at a size H.264's 4:2:0 cannot take as it is.
bool writeRecording(const QString &path, int width, int height, int frames, double rate)
{
    // Returns false only when OpenCV cannot open a Motion-JPEG writer for the path; the frames
    // written after that are not checked.
    cv::VideoWriter writer(path.toStdString(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), rate,
                           cv::Size(width, height));
    if (!writer.isOpened())
        return false;
    for (int i = 0; i < frames; ++i) {
        // Every pixel mixes x, y and the frame index, so no two frames are alike, and each mask
        // keeps its channel in 0..255. For example, x = 100 in frame 2 gives (300 + 40) & 255 = 84
        // in the first channel.
        cv::Mat frame(height, width, CV_8UC3);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                frame.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar((x * 3 + i * 20) & 255),
                                                      uchar((y * 5) & 255), uchar((x ^ y) & 255));
        // A 12-pixel white bar moves 11 pixels per frame and wraps at the width. With width 161,
        // frame 15 puts it at 165 % 161 = 4.
        cv::rectangle(frame, cv::Rect((i * 11) % width, 0, 12, height), cv::Scalar(255, 255, 255),
                      cv::FILLED);
        writer.write(frame);
    }
    return true;
}

// Holds the fields of a stored video object that the tests compare. All of them stay zero or empty
// when the file cannot be loaded.
struct Loaded
{
    QString sopClass;
    QString transferSyntax;
    int frames = 0;
    int rows = 0;
    int columns = 0;
    QString frameTime;
    QString photometric;
    QByteArray stream; // the fragments, joined
};

// Reads the file with DCMTK. The UIDs and picture tags come from the dataset and the transfer
// syntax from the meta header. The encapsulated pixel fragments are joined into one byte stream
// that probe() can hand to ffprobe.
Loaded load(const QString &file)
{
    Loaded l;
    DcmFileFormat format;
    if (format.loadFile(QFile::encodeName(file).constData()).bad())
        return l;
    DcmDataset *d = format.getDataset();
    OFString text;
    d->findAndGetOFString(DCM_SOPClassUID, text);
    l.sopClass = QString::fromLatin1(text.c_str());
    // The transfer syntax is stored in the file's meta information, not in the dataset, so it is
    // read through getMetaInfo().
    format.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, text);
    l.transferSyntax = QString::fromLatin1(text.c_str());
    Sint32 frames = 0;
    d->findAndGetSint32(DCM_NumberOfFrames, frames);
    l.frames = frames;
    // One Uint16 serves both Rows and Columns, and each value is copied out before the next lookup
    // reuses it.
    Uint16 value = 0;
    d->findAndGetUint16(DCM_Rows, value);
    l.rows = value;
    d->findAndGetUint16(DCM_Columns, value);
    l.columns = value;
    d->findAndGetOFString(DCM_FrameTime, text);
    l.frameTime = QString::fromLatin1(text.c_str());
    d->findAndGetOFString(DCM_PhotometricInterpretation, text);
    l.photometric = QString::fromLatin1(text.c_str());
    DcmElement *element = nullptr;
    if (d->findAndGetElement(DCM_PixelData, element).good()) {
        DcmPixelSequence *sequence = nullptr;
        const DcmRepresentationParameter *parameter = nullptr;
        // Asks for the pixel data in the representation the file was stored in, which yields the
        // fragment sequence. When there is none, sequence stays null and the loop below does
        // nothing.
        static_cast<DcmPixelData *>(element)->getEncapsulatedRepresentation(d->getOriginalXfer(),
                                                                            parameter, sequence);
        // Item 0 of an encapsulated pixel sequence is the Basic Offset Table, so the fragments
        // start at item 1. Appending them in order rebuilds the H.264 stream.
        for (unsigned long i = 1; sequence && i < sequence->card(); ++i) {
            DcmPixelItem *item = nullptr;
            Uint8 *bytes = nullptr;
            if (sequence->getItem(item, i).good() && item->getUint8Array(bytes).good())
                l.stream.append(reinterpret_cast<const char *>(bytes), int(item->getLength()));
        }
    }
    return l;
}

// ffprobe's reading of an H.264 elementary stream: frames decoded, size, profile, level.
QMap<QString, QString> probe(const QByteArray &stream, const QString &folder)
{
    // The stream passes through a file named stream.h264 in the given folder, and each call
    // overwrites it. recordingBecomesPlayableVideo later expects this file to be the only .h264
    // file in its folder.
    const QString file = folder + QStringLiteral("/stream.h264");
    QFile out(file);
    out.open(QIODevice::WriteOnly);
    out.write(stream);
    out.close();
    QProcess ffprobe;
    // -count_frames makes ffprobe decode the whole stream, so nb_read_frames counts the frames
    // that really decode. default=noprint_wrappers=1 prints one key=value pair per line.
    ffprobe.start(QStringLiteral("ffprobe"),
                  {"-v", "error", "-f", "h264", "-count_frames", "-select_streams", "v:0",
                   "-show_entries", "stream=codec_name,profile,level,width,height,nb_read_frames",
                   "-of", "default=noprint_wrappers=1", file});
    // Waits up to 60 seconds. If ffprobe is absent or runs too long, its output is empty and every
    // value read from the map is an empty string, so the comparisons fail.
    ffprobe.waitForFinished(60000);
    QMap<QString, QString> fields;
    for (const QByteArray &line : ffprobe.readAllStandardOutput().split('\n')) {
        // Lines with no '=', or with '=' as their first character, are skipped. Everything after
        // the first '=' becomes the value.
        const int eq = line.indexOf('=');
        if (eq > 0)
            fields.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    return fields;
}

} // namespace

// QTest runs each private slot as one test, in declaration order. The two tests that need Orthanc
// skip themselves when its binary is not found.
class VideoTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void plan_data();
    void plan();
    void recordingBecomesPlayableVideo();
    void gapsInTheRecordingKeepTheirTime();
    void badOrStoppedWritesNothing();
    void closingStopsTranscodingAtOnce();
    void videoJoinsTheExaminationStudy();
    void savedReportSendsTheRecordingsOnce();
};

void VideoTest::initTestCase()
{
    // Every other test encodes H.264. When the encoder is unavailable the run stops here, before
    // any test function runs.
    QVERIFY2(VideoObject::encoderAvailable(), "libavcodec lacks libx264");
}

// Each row gives a recorded size and rate, then the plan expected for them: encoded size, encoded
// rate, frame step, H.264 level and the transfer syntax UID that goes with that level.
void VideoTest::plan_data()
{
    QTest::addColumn<QSize>("recorded");
    QTest::addColumn<double>("rate");
    QTest::addColumn<QSize>("encoded");
    QTest::addColumn<double>("encodedRate");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("syntax");

    // The rows pair l41 with level 41 and l42 with level 42. Every row whose encoded rate is above
    // 30 gets level 42.
    const QString l41 = QStringLiteral("1.2.840.10008.1.2.4.102");
    const QString l42 = QStringLiteral("1.2.840.10008.1.2.4.104");
    QTest::newRow("1080p30") << QSize(1920, 1080) << 30.0 << QSize(1920, 1080) << 30.0 << 1 << 41
                             << l41;
    QTest::newRow("1080p60") << QSize(1920, 1080) << 60.0 << QSize(1920, 1080) << 60.0 << 1 << 42
                             << l42;
    QTest::newRow("NTSC rate") << QSize(1280, 720) << 29.97 << QSize(1280, 720) << 29.97 << 1 << 41
                               << l41;
    // A 3840x2160 picture is halved to 1920x1080. The square 1440x1440 row shows that the height
    // is capped at 1080 and the width shrinks by the same factor.
    QTest::newRow("4K scaled to 1080p")
        << QSize(3840, 2160) << 30.0 << QSize(1920, 1080) << 30.0 << 1 << 41 << l41;
    QTest::newRow("tall picture fits the height")
        << QSize(1440, 1440) << 25.0 << QSize(1080, 1080) << 25.0 << 1 << 41 << l41;
    // 161x121 becomes 160x120 because each side is rounded down to an even number; 4:2:0 halves
    // the colour samples in both directions.
    QTest::newRow("odd size made even")
        << QSize(161, 121) << 25.0 << QSize(160, 120) << 25.0 << 1 << 41 << l41;
    // 120 fps with step 2 gives 60, and 100 with step 2 gives 50. The last row shows that an
    // unknown rate of 0 is planned as 30.
    QTest::newRow("120 fps thinned to 60")
        << QSize(640, 480) << 120.0 << QSize(640, 480) << 60.0 << 2 << 42 << l42;
    QTest::newRow("100 fps thinned to 50")
        << QSize(640, 480) << 100.0 << QSize(640, 480) << 50.0 << 2 << 42 << l42;
    QTest::newRow("rate unknown") << QSize(640, 480) << 0.0 << QSize(640, 480) << 30.0 << 1 << 41
                                  << l41;
}

void VideoTest::plan()
{
    QFETCH(QSize, recorded);
    QFETCH(double, rate);
    QFETCH(QSize, encoded);
    QFETCH(double, encodedRate);
    QFETCH(int, step);
    QFETCH(int, level);
    QFETCH(QString, syntax);

    const VideoObject::Plan p = VideoObject::plan(recorded.width(), recorded.height(), rate);
    QCOMPARE(QSize(p.width, p.height), encoded);
    // The rate is compared within 0.001 because 29.97 cannot be held exactly in a double.
    QVERIFY(qAbs(p.rate - encodedRate) < 0.001);
    QCOMPARE(p.step, step);
    QCOMPARE(p.level, level);
    QCOMPARE(QString::fromLatin1(p.transferSyntax), syntax);
}

void VideoTest::recordingBecomesPlayableVideo()
{
    QTemporaryDir folder;
    const QString avi = folder.filePath(QStringLiteral("clip.avi"));
    // The clip is 161x121 with 12 frames at 10 fps, so the object should be 160x120 with 12 frames
    // and 1000 / 10 = 100 ms per frame.
    QVERIFY(writeRecording(avi, 161, 121, 12, 10));
    ExamInfo exam;
    exam.patientName = QStringLiteral("张伟");
    exam.patientId = QStringLiteral("ZW-1");
    exam.studyUid = QStringLiteral("1.2.826.0.1.3680043.2.1125.77");
    const DicomObjects::Instance instance{QStringLiteral("1.2.826.0.1.3680043.2.1125.77.3"),
                                          QStringLiteral("1.2.826.0.1.3680043.2.1125.77.3.1"),
                                          3,
                                          1,
                                          {}};
    const QString path = folder.filePath(QStringLiteral("video.dcm"));
    // write() transcodes the AVI into the object at path. result.frames counts the frames encoded,
    // which must equal the 12 recorded.
    const VideoObject::Result result = VideoObject::write(avi, exam, instance, path);
    QVERIFY2(!result.error.isError(), qPrintable(result.error.text()));
    QCOMPARE(result.frames, 12);

    const Loaded l = load(path);
    QCOMPARE(l.sopClass, QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.1.1"));
    QCOMPARE(l.transferSyntax, QStringLiteral("1.2.840.10008.1.2.4.102"));
    QCOMPARE(l.frames, 12);
    QCOMPARE(QSize(l.columns, l.rows), QSize(160, 120));
    QCOMPARE(l.frameTime.toDouble(), 100.0);
    QCOMPARE(l.photometric, QStringLiteral("YBR_PARTIAL_420"));
    // The validator runs only when validatorPath() finds one. Without it, the tags checked above
    // are the only check on the object.
    if (!validatorPath().isEmpty()) {
        const QStringList invalid = validatorErrors(path);
        QVERIFY2(invalid.isEmpty(), qPrintable(invalid.join(QLatin1Char('\n'))));
    }
    QVERIFY(l.stream.startsWith(QByteArray("\0\0\0\1", 4))); // Annex B start code

    // ffprobe must decode all 12 frames at 160x120 with High profile and level 41, the level that
    // plan_data pairs with this syntax.
    const QMap<QString, QString> stream = probe(l.stream, folder.path());
    QCOMPARE(stream.value("codec_name"), QStringLiteral("h264"));
    QCOMPARE(stream.value("profile"), QStringLiteral("High"));
    QCOMPARE(stream.value("level"), QStringLiteral("41"));
    QCOMPARE(stream.value("width"), QStringLiteral("160"));
    QCOMPARE(stream.value("height"), QStringLiteral("120"));
    QCOMPARE(stream.value("nb_read_frames"), QStringLiteral("12"));
    // Only the object is left: the stream's scratch file is gone.
    QCOMPARE(QDir(folder.path()).entryList({"*.h264", "*.part"}, QDir::Files),
             QStringList{"stream.h264"});
}

// The station's recorder marks frames the camera did not deliver as empty
// chunks; the video repeats the picture before, so it plays as long.
void VideoTest::gapsInTheRecordingKeepTheirTime()
{
    QTemporaryDir folder;
    const QString avi = folder.filePath(QStringLiteral("gaps.avi"));
    qint64 inFile = 0;
    {
        // The recorder lives in its own block, so it is destroyed before the AVI is read back.
        VideoRecorder recorder(1);
        QVERIFY(recorder.open(avi, 10.0));
        const qint64 period = 100000000; // 10 fps in ns
        // Frames 3 to 5 never came, nor 9.
        for (const int index : {0, 1, 2, 6, 7, 8, 10, 11}) {
            // Each frame's colour follows its index, and its timestamp is the index times 100 ms.
            // The jump from 2 to 6 is therefore three periods with no frame.
            cv::Mat frame(72, 96, CV_8UC3, cv::Scalar(index * 20, 100, 255 - index * 20));
            recorder.addFrame(frame, qint64(index) * period);
            QThread::msleep(20); // no faster than the encoder: a full queue drops
        }
        const RecordingResult result = recorder.finish(RecordingResult::Reason::Stopped);
        // The missing frames 3, 4, 5 and 9 give 4 repeats. 8 delivered plus 4 repeated makes 12
        // frames in the file, the same count as 0..11 with no gaps.
        QCOMPARE(result.framesRepeated, qint64(4));
        inFile = result.framesWritten + result.framesRepeated;
    }
    QCOMPARE(inFile, qint64(12));
    const QString path = folder.filePath(QStringLiteral("video.dcm"));
    const VideoObject::Result result =
        VideoObject::write(avi, ExamInfo(), {"1.2.3.4", "1.2.3.4.5", 3, 1, {}}, path);
    QVERIFY2(!result.error.isError(), qPrintable(result.error.text()));
    const Loaded l = load(path);
    // The object keeps all 12 frames and every one decodes, so at 10 fps it plays for 1.2 s, as
    // long as the recording took.
    QCOMPARE(l.frames, 12);
    QCOMPARE(probe(l.stream, folder.path()).value("nb_read_frames"), QStringLiteral("12"));
}

void VideoTest::badOrStoppedWritesNothing()
{
    QTemporaryDir folder;
    const QString notVideo = folder.filePath(QStringLiteral("broken.avi"));
    QFile bad(notVideo);
    QVERIFY(bad.open(QIODevice::WriteOnly));
    // A RIFF header followed by text that is no valid AVI, so the converter cannot open it.
    bad.write("RIFF\x10\0\0\0AVI LIST garbage that ends here");
    bad.close();
    const QString avi = folder.filePath(QStringLiteral("clip.avi"));
    QVERIFY(writeRecording(avi, 64, 48, 5, 10));
    const QString out = folder.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out));
    const DicomObjects::Instance instance{"1.2.3.4", "1.2.3.4.5", 3, 1, {}};

    // ignoreMessage must be set before the call. QTest also fails when an expected message never
    // comes, so this checks that the warning is logged.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("录像无法转换")));
    VideoObject::Result result =
        VideoObject::write(notVideo, ExamInfo(), instance, out + QStringLiteral("/a.dcm"));
    // The error must be of kind FileUnreadable, and its text must name the input file.
    QCOMPARE(int(result.error.kind), int(DicomError::FileUnreadable));
    QVERIFY(result.error.text().contains(QStringLiteral("broken.avi")));

    // stop is already true when write() starts, so it must return an error. The out folder must
    // then be empty: no a.dcm, no b.dcm and no partial file.
    std::atomic_bool stop{true};
    result = VideoObject::write(avi, ExamInfo(), instance, out + QStringLiteral("/b.dcm"), &stop);
    QVERIFY(result.error.isError());
    QCOMPARE(QDir(out).entryList(QDir::Files), QStringList());
}

// The station closes while a long recording is being transcoded: the thread
// stops at a frame and leaves no object nor scratch file in the outbox.
void VideoTest::closingStopsTranscodingAtOnce()
{
    QTemporaryDir folder;
    const QString avi = folder.filePath(QStringLiteral("long.avi"));
    // 600 frames of 640x480 at 30 fps make 20 seconds of video, so transcoding is still running
    // after the one-second wait below.
    QVERIFY(writeRecording(avi, 640, 480, 600, 30));
    const QString outbox = folder.filePath(QStringLiteral("outbox"));
    QVERIFY(QDir().mkpath(outbox));
    // Read before the sender exists, so any work given up during the sender's destruction would
    // raise the count.
    const int abandoned = BackgroundWork::abandonedCount();
    {
        // The sender has no OutboxSender. Leaving this block destroys it in the middle of a
        // transcode, which is what closing the station does.
        VideoSender videos(outbox, nullptr);
        QSignalSpy done(&videos, &VideoSender::finished);
        videos.queue({avi, ExamInfo(), {"1.2.3.4", "1.2.3.4.5", 3, 1, {}}});
        QTest::qWait(1000); // seconds of work even on an idle machine
        // One item still pending and no finished signal show that the transcode is running when
        // the block ends.
        QCOMPARE(videos.pending(), 1);
        QVERIFY(done.isEmpty());
    }
    // Ended within its bound, not given up on and left writing.
    QCOMPARE(BackgroundWork::abandonedCount(), abandoned);
    // Hidden files are listed too, so a hidden scratch file left by the interrupted write would
    // also fail this check.
    QCOMPARE(QDir(outbox).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void VideoTest::videoJoinsTheExaminationStudy()
{
    // Skips the test, rather than failing it, when the Orthanc binary is not installed.
    if (OrthancServer::binary().isEmpty())
        QSKIP("Orthanc is not installed (Debian package \"orthanc\"): the DICOM tests need it");
    OrthancServer archive;
    QVERIFY(archive.start());
    QTemporaryDir folder;
    Outbox outbox(folder.filePath(QStringLiteral("outbox")));

    ReportData data;
    data.patientName = QStringLiteral("Li Na");
    data.caseNo = QStringLiteral("LN-9");
    data.images << testPicture(64, 48, 9);
    ExamSession session;
    DicomSettings settings;
    // The export writes its objects into the outbox, two files for one picture and the PDF text.
    // It also leaves session holding the study it used.
    const ReportExporter::Result written =
        ReportExporter::exportReport(data, "%PDF-1.4 video\n", {}, session, settings, outbox);
    QCOMPARE(written.files.size(), 2);

    OutboxSender sender(outbox.folder());
    // The OutboxSender sends to the local Orthanc. The VideoSender is given this sender and the
    // same outbox folder.
    sender.setArchive({QStringLiteral("127.0.0.1"), archive.dicomPort(), archive.aeTitle()},
                      QStringLiteral("ORVIK_ES"));
    VideoSender videos(outbox.folder(), &sender);
    QSignalSpy done(&videos, &VideoSender::finished);
    const QString avi = folder.filePath(QStringLiteral("clip.avi"));
    QVERIFY(writeRecording(avi, 161, 121, 8, 10));
    const QString sop = QStringLiteral("1.2.826.0.1.3680043.2.1125.78.1");
    // The video's exam details come from the same data, session and settings as the report, so the
    // video should land in the report's study.
    videos.queue({avi,
                  ReportExporter::examInfo(data, session, settings),
                  {QStringLiteral("1.2.826.0.1.3680043.2.1125.78"), sop, 3, 1, {}}});
    // Waits up to a minute for the transcode. The signal's second argument must be non-empty, and
    // nothing may remain pending.
    QVERIFY(done.wait(60000));
    QVERIFY(!done.first().at(1).toString().isEmpty());
    QCOMPARE(videos.pending(), 0);
    sender.sendNow();
    // sendNow() starts delivery. Three objects are expected: the report's two and the video.
    QTRY_COMPARE_WITH_TIMEOUT(sender.status().delivered, 3, 60000);

    const QJsonArray studies = archive.json(QStringLiteral("/studies")).array();
    QCOMPARE(studies.size(), 1);
    const QJsonArray instances =
        archive.json(QStringLiteral("/studies/%1/instances").arg(studies[0].toString())).array();
    QCOMPARE(instances.size(), 3);
    // Every instance must carry the session's study UID. Only the instance with the video's SOP
    // UID is checked further, and it must be found exactly once.
    int found = 0;
    for (const QJsonValue &v : instances) {
        const QString id = v.toObject().value(QStringLiteral("ID")).toString();
        const QJsonObject tags =
            archive.json(QStringLiteral("/instances/%1/simplified-tags").arg(id)).object();
        QCOMPARE(tags.value("StudyInstanceUID").toString(), session.studyUid);
        if (tags.value("SOPInstanceUID").toString() != sop)
            continue;
        ++found;
        QCOMPARE(tags.value("SOPClassUID").toString(),
                 QString::fromLatin1(VideoObject::storageClass()));
        QCOMPARE(tags.value("NumberOfFrames").toString(), QStringLiteral("8"));
        QCOMPARE(tags.value("PatientID").toString(), data.caseNo);
        // Orthanc's metadata gives the transfer syntax it received, which must be the one
        // plan_data pairs with level 41 for a 10 fps clip.
        QCOMPARE(QString::fromLatin1(
                     archive.get(QStringLiteral("/instances/%1/metadata/TransferSyntax").arg(id))),
                 QStringLiteral("1.2.840.10008.1.2.4.102"));
    }
    QCOMPARE(found, 1);
}

// The station's flow: a report of the examination is saved and sent, then the
// examination's recordings follow into its study; only when the setting is on.
void VideoTest::savedReportSendsTheRecordingsOnce()
{
    if (OrthancServer::binary().isEmpty())
        QSKIP("Orthanc is not installed (Debian package \"orthanc\"): the DICOM tests need it");
    // station.ini is a relative path, shared by writeIni and the service inside the working
    // folder.
    testsupport::ScopedWorkDir work;
    OrthancServer archive;
    QVERIFY(archive.start());
    // writeIni rewrites the whole file, so the second call changes only the sendVideos line;
    // writeIni(true) writes sendVideos=true.
    const auto writeIni = [&](bool videos) {
        QFile ini(QStringLiteral("station.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[dicom]\narchiveHost=127.0.0.1\narchivePort=%1\n"
                                 "archiveAeTitle=%2\nsendVideos=%3\n")
                      .arg(archive.dicomPort())
                      .arg(archive.aeTitle(), QLatin1String(videos ? "true" : "false"))
                      .toUtf8());
    };
    writeIni(false);
    // The service starts with sendVideos set to false.
    DicomService service(QStringLiteral("station.ini"), work.storageDir() + "/outbox");
    const QString photos = work.storageDir() + "/Image";
    const QString study = QStringLiteral("1.2.826.0.1.3680043.2.1125.79");
    ReportEditDialog editor(photos, nullptr);
    ReportDicomLink *link = service.attach(&editor, photos);
    // Every archived object is later expected to carry this examination's study UID and its
    // caret-separated name.
    link->useExamination(ExamSession::forExamination(QDateTime::currentDateTime(),
                                                     QStringLiteral("WANG^FANG"), study,
                                                     QStringLiteral("ACC-79"), QDate()));
    editor.setPatient(QStringLiteral("WANG FANG"), QStringLiteral("女"), QStringLiteral("40"),
                      QStringLiteral("P-WF"));
    editor.show();
    // The save shows a message box, which is answered in advance so that the click returns.
    testsupport::answerNextMessageBox(QMessageBox::Ok);
    editor.findChild<QPushButton *>(QStringLiteral("savePdfBtn"))->click();
    // The save alone brings the delivered count to 1, before any recording is offered.
    QTRY_COMPARE_WITH_TIMEOUT(service.sender()->status().delivered, 1, 60000);

    QDir().mkpath(work.storageDir() + "/Video");
    const QString first = work.storageDir() + "/Video/a.avi";
    const QString second = work.storageDir() + "/Video/b.avi";
    QVERIFY(writeRecording(first, 96, 72, 6, 10));
    QVERIFY(writeRecording(second, 96, 72, 4, 10));
    // sendVideos returns how many recordings it queued, which is 0 while the setting is off.
    QCOMPARE(link->sendVideos({first}), 0); // off by default

    writeIni(true);
    // The service picks up the rewritten station.ini by itself. The test waits for the setting to
    // read true and does not restart the service.
    QTRY_VERIFY(service.settings().sendVideos);
    QSignalSpy done(service.videos(), &VideoSender::finished);
    // Both recordings are queued the first time. The repeated call queues none because both paths
    // were already taken.
    QCOMPARE(link->sendVideos({first, second}), 2);
    QCOMPARE(link->sendVideos({first, second}), 0); // each recording once
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 2, 60000);
    // Three delivered: the report and the two videos.
    QTRY_COMPARE_WITH_TIMEOUT(service.sender()->status().delivered, 3, 60000);

    QMap<QString, QString> frames; // instance number -> frames
    for (const QJsonValue &v : archive.json(QStringLiteral("/instances")).array()) {
        const QJsonObject tags =
            archive.json(QStringLiteral("/instances/%1/simplified-tags").arg(v.toString()))
                .object();
        QCOMPARE(tags.value("StudyInstanceUID").toString(), study);
        QCOMPARE(tags.value("PatientName").toString(), QStringLiteral("WANG^FANG"));
        // Video objects are told apart by SOP class. Their instance numbers follow the order in
        // which the recordings were passed: a.avi with 6 frames is 1, b.avi with 4 frames is 2.
        if (tags.value("SOPClassUID").toString() == QLatin1String(VideoObject::storageClass()))
            frames.insert(tags.value("InstanceNumber").toString(),
                          tags.value("NumberOfFrames").toString());
    }
    QCOMPARE(frames, (QMap<QString, QString>{{"1", "6"}, {"2", "4"}}));
}

int main(int argc, char **argv)
{
    // A QApplication rather than a QCoreApplication, because the tests create widgets.
    QApplication app(argc, argv);
    VideoTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_video.moc"
