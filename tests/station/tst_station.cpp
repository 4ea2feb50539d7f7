/*
 * Exercises a StationController without its main window, through TCP commands, key presses, the
 * database and the station program run as a separate process. init builds the camera, controller,
 * picture model, TCP server and database as children of one owner object, opens the database and
 * starts the server on a free local port, and cleanup tears them down in the reverse order. Every
 * TCP command goes through send, which opens a fresh connection and then pauses so the server
 * handles one message at a time. Tests watch signals with QSignalSpy and then check the files
 * written, the database rows and the JSON printed by the program.
 */
#include "CameraManager.h"
#include "PictureModel.h"
#include "RecordingResult.h"
#include "StationController.h"
#include "StationDatabase.h"
#include "TcpServer.h"
#include "ToolWindow.h"

#include "TestSupport.h"

#include <QAction>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QVBoxLayout>
#include <QtTest>

#include <opencv2/videoio.hpp>

#include <algorithm>
#include <memory>

using testsupport::ScopedWorkDir;
using Command = StationController::Command;

namespace {

// Collects the paths of all files matching the pattern in the folder and every subfolder below it,
// in the order the iterator yields them.
QStringList filesBelow(const QString &folder, const QString &pattern)
{
    QStringList found;
    QDirIterator it(folder, {pattern}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

// Listening on port 0 lets the system pick an unused local port; the probe closes when it goes out
// of scope, so the port is only likely, not certain, to be free when the server starts.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

// The station's commands without a window: what a script or a pedal reaches.
class TestStation : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void tcpDrivesTheStationWithoutAWindow();
    void keysReachTheActionsFromToolWindows();
    void keySummaryFollowsTheKeys();
    void capturesBelongToTheOpenExamination();
    void badExaminationStartsAreRefused_data();
    void badExaminationStartsAreRefused();
    void programListsExaminationsWhileTheStationRuns();

private:
    void send(const QByteArray &command);
    bool openCamera();

    // Destroyed after owner in cleanup, so the database is closed before its storage is removed.
    std::unique_ptr<ScopedWorkDir> work;
    // Parent of every station object, so one reset destroys them all.
    std::unique_ptr<QObject> owner;
    CameraManager *camera = nullptr;
    StationController *station = nullptr;
    records::StationDatabase *database = nullptr;
    TcpServer *server = nullptr;
    quint16 port = 0;
};

void TestStation::init()
{
    // Must be set before CameraManager is built so its scan finds a single virtual camera named
    // Scope with 320x240 frames, which the tests check.
    qputenv("ORVIK_CAMERAS", "Scope=pattern:320x240@15");
    work = std::make_unique<ScopedWorkDir>();
    owner = std::make_unique<QObject>();
    camera = new CameraManager(owner.get());
    station = new StationController(camera, new PictureModel(owner.get()), owner.get());
    server = new TcpServer(owner.get());
    station->attachServer(server);
    database = new records::StationDatabase(work->storageDir(), owner.get());
    // A failure here aborts the current test and prints the database's own error text.
    QVERIFY2(database->open(), qPrintable(database->lastError()));
    station->setDatabase(database);
    port = freePort();
    QVERIFY(server->start(port));
}

void TestStation::cleanup()
{
    // The camera stops delivering frames while the controller and database that receive them still
    // exist.
    camera->closeCamera();
    // The owner goes first so no station object still uses the work directory when it is removed.
    owner.reset();
    work.reset();
    qunsetenv("ORVIK_CAMERAS");
}

// The virtual camera open and delivering.
bool TestStation::openCamera()
{
    // Index 0 is the only camera the environment variable defines.
    camera->scanCameras();
    if (!camera->openCamera(0))
        return false;
    // The spy is attached after opening, and the wait for more than two frames (up to 10 s)
    // ensures that captures taken next have a live frame to use.
    QSignalSpy frames(camera, &CameraManager::frameCaptured);
    return QTest::qWaitFor([&frames] { return frames.count() > 2; }, 10000);
}

void TestStation::send(const QByteArray &command)
{
    // A new connection per command; it closes when the function returns, and a failed QVERIFY here
    // only leaves send, so the caller's later checks report the failure.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(3000));
    client.write(command);
    QVERIFY(client.waitForBytesWritten(3000));
    // One command per message: let the server read it before the next one.
    QTest::qWait(100);
}

void TestStation::tcpDrivesTheStationWithoutAWindow()
{
    QSignalSpy saved(station, &StationController::photoSaved);
    QSignalSpy ended(camera, &CameraManager::recordingEnded);
    QVERIFY(openCamera());

    send("photo");
    // QTRY polls, because the photo is saved asynchronously after the server reads the command.
    QTRY_COMPARE(saved.count(), 1);
    const QString first = saved.at(0).at(0).toString();
    // Without a folder command, photos go to the default relative image folder.
    QVERIFY(first.startsWith(QStringLiteral("../Orvik_windows/Image/")));
    QCOMPARE(QImage(first).size(), QSize(320, 240));

    const QString cases = work->root() + QStringLiteral("/cases");
    send("photo-filepath:" + cases.toUtf8());
    // Compared right away, because the pause in send has already let the server apply the path.
    QCOMPARE(station->photoFolder(), cases);
    // The uppercase command must also be accepted as a photo.
    send("PHOTO");
    QTRY_COMPARE(saved.count(), 2);
    // Exactly one bitmap lands below the new folder, and it is the path the second photoSaved
    // reported.
    QCOMPARE(filesBelow(cases, QStringLiteral("*.bmp")), QStringList{saved.at(1).at(0).toString()});

    const QString videos = work->root() + QStringLiteral("/videos");
    send("video-filepath:" + videos.toUtf8());
    send("video-start");
    QTRY_VERIFY(station->isRecording());
    // A second start while recording is no toggle.
    send("video-start");
    // Long enough for a toggle to have stopped the recording, and it gives the file its frames.
    QTest::qWait(1500);
    QVERIFY(station->isRecording());
    send("video-stop");
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 10000);
    QVERIFY(!station->isRecording());

    const QStringList recorded = filesBelow(videos, QStringLiteral("*.avi"));
    QCOMPARE(recorded.size(), 1);
    cv::VideoCapture file(recorded.first().toStdString());
    QVERIFY(file.isOpened());
    // At least 10 frames must have been written into the single AVI file.
    QVERIFY(file.get(cv::CAP_PROP_FRAME_COUNT) >= 10);
}

void TestStation::keysReachTheActionsFromToolWindows()
{
    QWidget main;
    station->attachWindow(&main);
    main.show();

    // A tool window of the main one holding the focus in a text field, as the
    // report editor does while findings are typed.
    QWidget tool(&main);
    // The tool window must still pass function keys to the station's actions while a text field
    // inside it has the focus.
    ToolWindow::makeTool(&tool);
    auto *field = new QLineEdit(&tool);
    new QVBoxLayout(&tool);
    tool.layout()->addWidget(field);
    tool.show();
    QApplication::setActiveWindow(&tool);
    field->setFocus();
    QVERIFY(QTest::qWaitForWindowActive(&tool));

    QSignalSpy photo(station->action(Command::Photo), &QAction::triggered);
    QSignalSpy zoomIn(station->action(Command::ZoomIn), &QAction::triggered);
    // F5 triggers the photo action even though the field has the focus.
    QTest::keyClick(field, Qt::Key_F5);
    QCOMPARE(photo.count(), 1);
    QTest::keyClick(field, Qt::Key_F7);
    QVERIFY(station->isFrozen());
    // Typed characters stay the text field's.
    QTest::keyClicks(field, QStringLiteral("+0-"));
    // Plus, zero and minus are typed into the field, and the zoom action is not triggered from the
    // tool window.
    QCOMPARE(field->text(), QStringLiteral("+0-"));
    QCOMPARE(zoomIn.count(), 0);

    QApplication::setActiveWindow(&main);
    QVERIFY(QTest::qWaitForWindowActive(&main));
    // In the main window the same Plus key does reach the zoom action.
    QTest::keyClick(&main, Qt::Key_Plus);
    QCOMPARE(zoomIn.count(), 1);
    QTest::keyClick(&main, Qt::Key_F11);
    QVERIFY(station->isFullScreen());
    QTest::keyClick(&main, Qt::Key_Escape);
    QVERIFY(!station->isFullScreen());

    // Esc in a tool window closes it and leaves the main window's state alone.
    QTest::keyClick(&main, Qt::Key_F11);
    QVERIFY(station->isFullScreen());
    QApplication::setActiveWindow(&tool);
    field->setFocus();
    QVERIFY(QTest::qWaitForWindowActive(&tool));
    // Escape hides the tool window, while full screen, entered from the main window, stays on.
    QTest::keyClick(field, Qt::Key_Escape);
    QVERIFY(!tool.isVisible());
    QVERIFY(station->isFullScreen());
}

void TestStation::keySummaryFollowsTheKeys()
{
    CaptureKeys keys;
    // Two sequences for photo are listed in the summary joined by " / ".
    keys.photo = {QKeySequence(Qt::Key_F9), QKeySequence(Qt::Key_Space)};
    keys.record = {QKeySequence(Qt::Key_F6)};
    station->setKeys(keys);
    // Only the keys given appear, followed by the fixed line for leaving full screen.
    QCOMPARE(station->keySummary(), QStringLiteral("F9 / Space: 拍照\nF6: 录像\nEsc: 退出全屏"));
    // A command with no key in the set gets no shortcut at all.
    QVERIFY(station->action(Command::Freeze)->shortcuts().isEmpty());
}

void TestStation::capturesBelongToTheOpenExamination()
{
    QSignalSpy recorded(station, &StationController::captureRecorded);
    QSignalSpy ended(camera, &CameraManager::recordingEnded);
    QVERIFY(openCamera());

    // Unassigned before any examination: no capture waits for a patient.
    send("photo");
    // This first photo stays unassigned, since no examination is open yet.
    QTRY_COMPARE(recorded.count(), 1);

    // Fields are patient id, name, sex and birth date as yyyyMMdd; the lowercase sex is stored
    // uppercase.
    send("exam-start:P0042|SMITH^JOHN|m|19800615");
    QTRY_VERIFY(station->currentExamination().has_value());
    const records::Examination exam = *station->currentExamination();
    QCOMPARE(exam.patient.patientId, QStringLiteral("P0042"));
    QCOMPARE(exam.patient.name, QStringLiteral("SMITH^JOHN"));
    QCOMPARE(exam.patient.sex, QStringLiteral("M"));
    QCOMPARE(exam.patient.birthDate, QDate(1980, 6, 15));
    QVERIFY(!exam.studyInstanceUid.isEmpty());

    // A key press, a button and TCP all reach the same action.
    QWidget window;
    window.addActions(station->actions());
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // F5, the TCP photo and the recording make the three captures of the examination.
    QTest::keyClick(&window, Qt::Key_F5);
    send("photo");
    send("video-start");
    QTRY_VERIFY(station->isRecording());
    // Keeps the recording above the 1000 ms the video row is checked against.
    QTest::qWait(1200);
    // Ended after the examination: the recording still belongs to it.
    send("exam-end");
    QTRY_VERIFY(!station->currentExamination().has_value());
    send("video-stop");
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 10000);
    // Four captures by now: the loose photo, two photos in the examination and the video.
    QTRY_COMPARE(recorded.count(), 4);
    send("photo");
    // The photo after exam-end is the second unassigned one.
    QTRY_COMPARE(recorded.count(), 5);

    const QList<records::Capture> inExam = database->captures(exam.id);
    QCOMPARE(inExam.size(), 3);
    const auto video = std::find_if(inExam.begin(), inExam.end(), [](const records::Capture &c) {
        return c.kind == records::CaptureKind::Video;
    });
    QVERIFY(video != inExam.end());
    QVERIFY(video->videoLengthMs >= 1000);
    QCOMPARE(video->camera, QStringLiteral("Scope"));
    const QList<records::Capture> loose = database->unassignedCaptures(QDate::currentDate());
    QCOMPARE(loose.size(), 2);
    for (const records::Capture &capture : loose)
        QCOMPARE(capture.kind, records::CaptureKind::Photo);
    // exam-end closed the examination in the database, not only in the controller.
    QVERIFY(!database->examination(exam.id)->isOpen());
}

void TestStation::badExaminationStartsAreRefused_data()
{
    // Each row alone must be refused with an errorOccurred from the server and leave no
    // examination open.
    QTest::addColumn<QByteArray>("command");
    QTest::newRow("too few fields") << QByteArray("exam-start:P1|DOE^JANE|F");
    QTest::newRow("too many fields") << QByteArray("exam-start:P1|DOE^JANE|F|19900101|x");
    QTest::newRow("no patient id") << QByteArray("exam-start:|DOE^JANE|F|19900101");
    QTest::newRow("no name") << QByteArray("exam-start:P1| |F|19900101");
    QTest::newRow("unknown sex") << QByteArray("exam-start:P1|DOE^JANE|X|19900101");
    QTest::newRow("impossible date") << QByteArray("exam-start:P1|DOE^JANE|F|19900231");
    QTest::newRow("future birth") << QByteArray("exam-start:P1|DOE^JANE|F|29990101");
    QTest::newRow("control character") << QByteArray("exam-start:P1|DOE\x01^JANE|F|19900101");
}

void TestStation::badExaminationStartsAreRefused()
{
    QFETCH(QByteArray, command);
    QSignalSpy refused(server, &TcpServer::errorOccurred);
    send(command);
    QTRY_COMPARE(refused.count(), 1);
    QVERIFY(!station->currentExamination().has_value());

    // Sex and birth date may be unknown.
    send("exam-start:P1|DOE^JANE||");
    QTRY_VERIFY(station->currentExamination().has_value());
    QCOMPARE(station->currentExamination()->patient.sex, QString());
    QVERIFY(!station->currentExamination()->patient.birthDate.isValid());
}

void TestStation::programListsExaminationsWhileTheStationRuns()
{
    QSignalSpy recorded(station, &StationController::captureRecorded);
    QVERIFY(openCamera());
    send("exam-start:P7|WANG^FANG|F|19750102");
    send("photo");
    QTRY_COMPARE(recorded.count(), 1);
    // Waits until the database has no hashes left to compute, so the listing carries the photo's
    // sha256.
    QTRY_COMPARE(database->pendingHashes(), 0);

    // This process keeps the database open as the station does.
    QProcess program;
    // ORVIK_BINARY_DIR is a compile-time path to the built program.
    program.start(
        QStringLiteral(ORVIK_BINARY_DIR "/app/orvik-station"),
        {QStringLiteral("--workdir"), work->workDir(), QStringLiteral("--list-examinations")});
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitCode(), 0);
    const QJsonObject listing = QJsonDocument::fromJson(program.readAllStandardOutput()).object();
    const QJsonArray exams = listing.value(QStringLiteral("examinations")).toArray();
    QCOMPARE(exams.size(), 1);
    const QJsonObject exam = exams.first().toObject();
    QCOMPARE(exam.value(QStringLiteral("patientId")).toString(), QStringLiteral("P7"));
    QCOMPARE(exam.value(QStringLiteral("name")).toString(), QStringLiteral("WANG^FANG"));
    QCOMPARE(exam.value(QStringLiteral("studyUid")).toString(),
             station->currentExamination()->studyInstanceUid);
    // The examination is still open, so its end is null in the JSON.
    QVERIFY(exam.value(QStringLiteral("end")).isNull());
    const QJsonObject photo = exam.value(QStringLiteral("captures")).toArray().first().toObject();
    QCOMPARE(photo.value(QStringLiteral("kind")).toString(), QStringLiteral("photo"));
    QVERIFY(QFileInfo::exists(photo.value(QStringLiteral("path")).toString()));
    // A SHA-256 digest written in hex has 64 characters.
    QCOMPARE(photo.value(QStringLiteral("sha256")).toString().size(), 64);
    QCOMPARE(photo.value(QStringLiteral("missing")).toBool(), false);

    // A folder that is not there is an error, not an empty list.
    program.start(QStringLiteral(ORVIK_BINARY_DIR "/app/orvik-station"),
                  {QStringLiteral("--workdir"), work->root() + QStringLiteral("/none"),
                   QStringLiteral("--list-examinations")});
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitCode(), 1);
    QVERIFY(!program.readAllStandardError().isEmpty());
}

// Creates the application object and runs every private slot, with init and cleanup around each
// one.
QTEST_MAIN(TestStation)
#include "tst_station.moc"
