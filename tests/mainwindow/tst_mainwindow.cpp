/*
 * Drives the whole station window end to end with Qt Test. Each slot builds a Station, which
 * writes an optional station.ini, sets the ORVIK_CAMERAS variable to synthetic "pattern" cameras
 * and shows a MainWindow. The slot then acts through buttons, keys, emitted signals, TCP commands
 * or settings, and checks widgets, saved files, the station database and syslog datagrams. Station
 * finds children by object name and waits on the displayed picture's cache key; Remote talks to
 * the window's TcpServer over loopback. Saved files are looked for in a subfolder named after
 * today's date, and the process-wide camera variable is cleared whenever a Station is destroyed.
 */
#include "CameraManager.h"
#include "CaptureLabel.h"
#include "CaptureStrip.h"
#include "DicomService.h"
#include "DicomTestSupport.h"
#include "ExaminationsWindow.h"
#include "FileManager.h"
#include "LiveDisplay.h"
#include "LiveView.h"
#include "MainWindow.h"
#include "MessageLabel.h"
#include "NewExaminationDialog.h"
#include "OrthancServer.h"
#include "PictureModel.h"
#include "ReportEditDialog.h"
#include "SettingsDialog.h"
#include "StationController.h"
#include "StationDatabase.h"
#include "TcpServer.h"
#include "TestSupport.h"
#include "Translation.h"
#include "VideoProcessor.h"
#include "WorklistMenu.h"
#include "ZoomPan.h"

#include <QAction>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSlider>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextEdit>
#include <QThread>
#include <QUdpSocket>
#include <QWheelEvent>
#include <QtTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <memory>

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

namespace {

// Text the display shows when no camera is present; the unplug and plug-in slots compare against
// it.
const QString kNoCamera = QStringLiteral("未检测到摄像头，请插入摄像头");

// One main window in a scratch working directory, with the cameras it sees.
class Station
{
public:
    // When settings are given they are written as station.ini before the window is built, so the
    // window has them from construction. The camera spec is either a ';'-separated list of
    // "Name=pattern:WxH@fps" entries or "@" followed by the path of a list file, as the slots
    // below pass it. dir is declared before window, so it exists before this body runs and is
    // destroyed after window.
    explicit Station(const QByteArray &cameras, const QByteArray &settings = {})
    {
        if (!settings.isEmpty()) {
            QFile ini(QStringLiteral("station.ini"));
            if (ini.open(QIODevice::WriteOnly))
                ini.write(settings);
        }
        qputenv("ORVIK_CAMERAS", cameras);
        window = std::make_unique<MainWindow>();
        window->show();
    }
    // window is reset explicitly before the variable is cleared, so the window shuts its cameras
    // down while ORVIK_CAMERAS still names them.
    ~Station()
    {
        window.reset();
        qunsetenv("ORVIK_CAMERAS");
    }

    // Looks a child up by object name, or takes the first child of type T when name is null. A
    // lookup that finds nothing calls qFatal, which aborts the whole test binary rather than
    // failing one slot, so every name used below has to exist in the window.
    template <typename T> T *find(const char *name = nullptr) const
    {
        T *child = name ? window->findChild<T *>(QLatin1String(name)) : window->findChild<T *>();
        if (!child)
            qFatal("no child %s", name ? name : "of the requested type");
        return child;
    }
    LiveView *display() const { return find<LiveView>("DisplayLabel"); }
    // The frame LiveDisplay last drew; the slots read its target rect, view zoom, settings, serial
    // and processed Mat.
    const LiveFrame &shownFrame() const { return find<LiveDisplay>()->shownFrame(); }
    QPushButton *button(const char *name) const { return find<QPushButton>(name); }
    MessageLabel *notice() const { return find<MessageLabel>(); }

    QImage shownPicture() const { return display()->shownPicture(); }
    // True once the display holds any picture. The 8 s default covers camera start-up, and slots
    // with large frames pass longer timeouts.
    bool waitForFrame(int timeoutMs = 8000) const
    {
        return QTest::qWaitFor([this] { return display()->hasPicture(); }, timeoutMs);
    }
    // A frame newer than the one on screen now.
    bool waitForNextFrame(int timeoutMs = 4000) const
    {
        // Remembers the cache key of the picture on screen now and polls until a different one is
        // shown. Each new QImage gets its own cacheKey, so this proves at least one more frame
        // reached the screen, not merely that some frame exists.
        const qint64 key = shownPicture().cacheKey();
        return QTest::qWaitFor([this, key] { return shownPicture().cacheKey() != key; }, timeoutMs);
    }

    QString dayFolder(const QString &base) const
    {
        // Captures land in a per-day subfolder: for a base B the result is B/ followed by today's
        // date as yyyyMMdd.
        return base + QLatin1Char('/') + QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    }
    // Full paths of today's files under base that match the glob. A day folder that does not exist
    // yields an empty list, which the slots use to show that nothing was written there.
    QStringList files(const QString &base, const QString &pattern) const
    {
        QStringList found;
        for (const QString &name : QDir(dayFolder(base)).entryList({pattern}, QDir::Files))
            found << dayFolder(base) + QLatin1Char('/') + name;
        return found;
    }

    // Scratch directory that holds station.ini and the storage tree; root() and storageDir() are
    // the bases the slots search.
    testsupport::ScopedWorkDir dir;
    std::unique_ptr<MainWindow> window;
};

// A client of the station's TCP server on 127.0.0.1.
class Remote
{
public:
    // The spy is connected before start(), so no message is missed. start(0) lets the system
    // choose a free port, which is then read back from the window's QTcpServer child. A failed
    // QVERIFY returns from the constructor early, and the slot is already marked failed.
    explicit Remote(const Station &station)
        : server(station.find<TcpServer>()), received(server, &TcpServer::messageReceived)
    {
        QVERIFY(server->start(0));
        socket.connectToHost(QHostAddress::LocalHost,
                             station.window->findChild<QTcpServer *>()->serverPort());
        QVERIFY(socket.waitForConnected(3000));
    }

    // Sends one command and waits until the station has read it.
    bool send(const QByteArray &command)
    {
        // Counts messageReceived emissions before writing and waits up to 3 s for the count to
        // grow. A true result means the station read at least one more message; it says nothing
        // about how the command was handled.
        const int before = received.count();
        socket.write(command);
        socket.flush();
        return QTest::qWaitFor([&] { return received.count() > before; }, 3000);
    }

    TcpServer *server;
    // Records every TcpServer::messageReceived emission for as long as the Remote lives.
    QSignalSpy received;
    QTcpSocket socket;
};

// The syslog messages a receiver on the loopback got so far, as text.
QStringList syslogMessages(QUdpSocket *receiver, QStringList *all)
{
    // Reads every datagram waiting now, each into a buffer sized by pendingDatagramSize, and
    // appends it to *all. A datagram can be read only once, so callers keep all across calls and
    // filter the returned copy of the accumulated list.
    while (receiver->hasPendingDatagrams()) {
        QByteArray datagram(int(receiver->pendingDatagramSize()), Qt::Uninitialized);
        receiver->readDatagram(datagram.data(), datagram.size());
        *all << QString::fromUtf8(datagram);
    }
    return *all;
}

QByteArray syslogSettings(const QUdpSocket &receiver)
{
    // Builds an [audit] section that sends syslog over UDP to the receiver's port. The leading
    // newline lets it be appended after another section's last line, as the DICOM settings below
    // are.
    return QStringLiteral("\n[audit]\nsyslogHost=127.0.0.1\nsyslogPort=%1\nsyslogProtocol=udp\n")
        .arg(receiver.localPort())
        .toUtf8();
}

bool videoIsPlayable(const QString &path, cv::Size expectedSize)
{
    // Opens the file with OpenCV and requires a positive frame count plus a readable first frame
    // of the expected size, so a file with no readable frame fails.
    cv::VideoCapture video(path.toStdString());
    cv::Mat frame;
    return video.isOpened() && video.get(cv::CAP_PROP_FRAME_COUNT) > 0 && video.read(frame) &&
           frame.size() == expectedSize;
}

QImage rgb(const QImage &image)
{
    // Bitmaps read back from disk and pictures from the display may differ in pixel format.
    // Converting both to RGB32 lets QImage equality compare their pixels alone.
    return image.convertToFormat(QImage::Format_RGB32);
}

void writeCameraList(const QString &path, const QByteArray &entries)
{
    // Truncate makes a shorter or empty list replace the old contents entirely; the slots rely on
    // this to unplug cameras. The camera manager is expected to notice the rewrite on its own.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(entries);
}

} // namespace

// Qt Test runs these private slots in declaration order. A slot with a matching _data slot runs
// once for each row that slot adds.
class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void firstCameraOpensAndListPicksReopen();
    void zoomKeepsPictureInView_data();
    void zoomKeepsPictureInView();
    void freezeAndPhotosCarryAdjustmentsNotZoom();
    void closingWhileTheStageWorks();
    void recordingToggles();
    void closingWhileRecordingFinalisesVideo();
    void tcpPhoto_data();
    void tcpPhoto();
    void tcpRecording();
    void tcpServiceStartsWithTheWindow_data();
    void tcpServiceStartsWithTheWindow();
    void unpluggingOnlyCamera();
    void listNamesOpenCamera();
    void cameraNoticesShownWhole();
    void fullDiskEndsRecordingWithNotice();
    void pluggingInOnlyNotifies();
    void languageSwitchLeavesNoEnglish();
    void aboutListsTheKeys();
    void buttonColumnKeepsItsWidth();
    void photoKeyWhateverHasFocus_data();
    void photoKeyWhateverHasFocus();
    void viewKeys();
    void folderButtonsSayWhenNoFileManager();
    void stoppedCameraClearsReadings();
    void examinationFromPatientToReport();
    void worklistPatientToArchive();
    void formatLeavesCapturesMarkedMissing();
    void savedSettingReachesTrailAndSyslog();
};

// One examination as an operator runs it: a typed patient, photos by key, one
// of them while the report editor has the focus, the report from the
// examination, then the next patient's empty form.
void MainWindowTest::examinationFromPatientToReport()
{
    // Captures are counted through the station database, so it has to be open before any photo is
    // taken.
    Station station("Scope=pattern:320x240@15");
    QVERIFY(station.waitForFrame());
    StationController *controller = station.window->controller();
    records::StationDatabase *database = station.window->stationDatabase();
    QVERIFY(database && database->isOpen());

    // The dialog is opened through the button, as an operator would; QTRY waits because it may
    // appear after click() returns.
    station.button("newExaminationButton")->click();
    auto *dialog = station.find<NewExaminationDialog>();
    QTRY_VERIFY(dialog->isVisible());
    dialog->findChild<QLineEdit *>(QStringLiteral("nameEdit"))
        ->setText(QStringLiteral("SMITH^JOHN"));
    dialog->findChild<QLineEdit *>(QStringLiteral("patientIdEdit"))->setText(QStringLiteral("P-9"));
    dialog->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
    // The examination exists only once the dialog's OK has been handled, and its id keys every
    // later database query.
    QTRY_VERIFY(controller->currentExamination().has_value());
    const qint64 exam = controller->currentExamination()->id;
    QVERIFY(!dialog->isVisible());
    // The DICOM-style name SMITH^JOHN is shown with the caret turned into a space.
    QVERIFY(station.find<QLabel>("patientLabel")->text().contains(QStringLiteral("SMITH JOHN")));

    // Qt delivers shortcuts to the active window, so activation is awaited before F5 is pressed.
    QApplication::setActiveWindow(station.window.get());
    QTRY_VERIFY(station.window->isActiveWindow());
    QTest::keyClick(station.window.get(), Qt::Key_F5);
    // The second press waits for a newer frame first, so the two photos come from different
    // frames. Both have to appear in the database and in the capture strip.
    QVERIFY(station.waitForNextFrame());
    QTest::keyClick(station.window.get(), Qt::Key_F5);
    QTRY_COMPARE(database->captures(exam).size(), 2);
    QTRY_COMPARE(station.find<CaptureStrip>()->captures().size(), 2);

    station.button("reportButton")->click();
    auto *editor = station.find<ReportEditDialog>();
    QTRY_VERIFY(editor->isVisible());
    // The editor is expected to be a Qt::Tool window; the photo key is checked below while the
    // editor has the focus.
    QVERIFY(editor->windowFlags().testFlag(Qt::Tool));
    const auto field = [editor](const char *name) {
        return editor->findChild<QLineEdit *>(QLatin1String(name))->text();
    };
    QCOMPARE(field("nameEdit"), QStringLiteral("SMITH^JOHN"));
    QCOMPARE(field("caseNoEdit"), QStringLiteral("P-9"));
    // The two photos fill the first two image slots, and the third stays empty.
    QVERIFY(editor->slotHasImage(0) && editor->slotHasImage(1) && !editor->slotHasImage(2));

    // The editor has the focus: the photo key still takes a photo, typed text stays text.
    auto *findings = editor->findChild<QTextEdit *>(QStringLiteral("findingsEdit"));
    // Activation and focus go to the findings field, so the key presses below arrive there.
    QApplication::setActiveWindow(editor);
    findings->setFocus();
    QTRY_VERIFY(editor->isActiveWindow());
    auto *zoom = station.find<QSlider>("horizontalSlider");
    const int zoomBefore = zoom->value();
    // F5 pressed inside the text field still makes a third capture.
    QTest::keyClick(findings, Qt::Key_F5);
    QTRY_COMPARE(database->captures(exam).size(), 3);
    // "+", "0" and "-" act as zoom keys elsewhere (see viewKeys). Here they must go into the text
    // and leave the slider where it was.
    findings->setPlainText(QStringLiteral("胃窦 "));
    findings->moveCursor(QTextCursor::End);
    QTest::keyClicks(findings, QStringLiteral("+0-"));
    QCOMPARE(findings->toPlainText(), QStringLiteral("胃窦 +0-"));
    QCOMPARE(zoom->value(), zoomBefore);

    QString saved;
    // The helper answers the next message box with OK and stores the box's text in saved, so a
    // non-empty saved shows that the save confirmation appeared.
    testsupport::answerNextMessageBox(QMessageBox::Ok, &saved);
    editor->findChild<QPushButton *>(QStringLiteral("savePdfBtn"))->click();
    QTRY_VERIFY(!saved.isEmpty());
    // Saving the PDF marks the examination as reported and stores one report path. absolutePath
    // turns that path into a file that must exist.
    const std::optional<records::Examination> reported = database->examination(exam);
    QVERIFY(reported->reported);
    QCOMPARE(reported->reportPaths.size(), 1);
    QVERIFY(QFileInfo::exists(database->absolutePath(reported->reportPaths.first())));

    // Esc closes the editor; the next patient's report starts empty.
    QTest::keyClick(findings, Qt::Key_Escape);
    // Esc goes to the editor and hides it at once, without any wait.
    QVERIFY(!editor->isVisible());
    // Ending the examination clears the controller's current one. The next examination starts
    // through the controller directly, and a positive id means it was created.
    station.button("endExaminationButton")->click();
    QVERIFY(!controller->currentExamination().has_value());
    records::Examination next;
    next.patient.name = QStringLiteral("DOE^JANE");
    next.patient.patientId = QStringLiteral("P-10");
    QVERIFY(controller->startExamination(next) > 0);
    // The same editor object is shown again. It must carry the new patient, empty findings and no
    // images from the previous examination.
    station.button("reportButton")->click();
    QTRY_VERIFY(editor->isVisible());
    QCOMPARE(field("nameEdit"), QStringLiteral("DOE^JANE"));
    QCOMPARE(findings->toPlainText(), QString());
    QVERIFY(!editor->slotHasImage(0));
}

// The clinic's path: the patient picked from the worklist menu with one click, a
// photo, the report saved, the study in the archive as the worklist named it and
// dated from the examination's start.
void MainWindowTest::worklistPatientToArchive()
{
    // Needs a local Orthanc binary; here one OrthancServer acts as both the worklist provider and
    // the archive.
    if (OrthancServer::binary().isEmpty())
        QSKIP("Orthanc is not installed (Debian package \"orthanc\")");
    OrthancServer server;
    // The worklist entry is scheduled for today at 090000. The study's date and time are checked
    // below against the examination's start instead.
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    QVERIFY(dicomtest::writeWorklistFile(server.worklistFolder() + "/1.wl",
                                         {{"PatientName", "SMITH^JOHN"},
                                          {"PatientID", "P-SJ"},
                                          {"PatientSex", "M"},
                                          {"PatientBirthDate", "19800615"},
                                          {"AccessionNumber", "ACC-7"},
                                          {"StudyInstanceUID", "1.2.826.0.1.3680043.2.1125.70"},
                                          {"ScheduledProcedureStepStartDate", today},
                                          {"ScheduledProcedureStepStartTime", "090000"}}));
    QVERIFY(server.start());
    // Worklist and archive point at the same server, port and AE title; %1 and %2 each appear
    // twice and are filled from the server.
    const QByteArray ini = QStringLiteral("[dicom]\nstationAeTitle=ORVIK_ES\n"
                                          "worklistHost=127.0.0.1\nworklistPort=%1\n"
                                          "worklistAeTitle=%2\narchiveHost=127.0.0.1\n"
                                          "archivePort=%1\narchiveAeTitle=%2\n")
                               .arg(server.dicomPort())
                               .arg(server.aeTitle())
                               .toUtf8();
    // A UDP socket bound to port 0 gets a free loopback port, which syslogSettings passes to the
    // station.
    QUdpSocket syslog;
    QVERIFY(syslog.bind(QHostAddress(QHostAddress::LocalHost), 0));
    Station station("Scope=pattern:320x240@15", ini + syslogSettings(syslog));
    QVERIFY(station.waitForFrame());
    StationController *controller = station.window->controller();

    station.button("newExaminationButton")->click();
    // With a worklist configured, the new-examination button shows a WorklistMenu. Its query may
    // take up to 30 s before isWaiting clears.
    auto *menu = station.find<WorklistMenu>();
    QTRY_VERIFY(menu->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!menu->isWaiting(), 30000);
    QAction *patient = nullptr;
    // Patient entries carry the object name worklistPatient. The file holds one entry, so the last
    // match is the only one.
    for (QAction *action : menu->actions()) {
        if (action->objectName() == QLatin1String("worklistPatient"))
            patient = action;
    }
    QVERIFY2(patient, "no worklist patient in the menu");
    // The menu text is the name with the caret as a space, a middle dot, then the patient ID,
    // possibly followed by more text.
    QVERIFY(patient->text().startsWith(QStringLiteral("SMITH JOHN · P-SJ")));
    patient->trigger();
    // Triggering the action starts an examination that takes over the worklist's name, study UID
    // and accession number.
    QTRY_VERIFY(controller->currentExamination().has_value());
    const records::Examination exam = *controller->currentExamination();
    QCOMPARE(exam.patient.name, QStringLiteral("SMITH^JOHN"));
    QCOMPARE(exam.studyInstanceUid, QStringLiteral("1.2.826.0.1.3680043.2.1125.70"));
    QCOMPARE(exam.accessionNumber, QStringLiteral("ACC-7"));

    // takePhoto returns the saved path; an empty path means nothing was saved.
    QVERIFY(!controller->takePhoto().isEmpty());
    station.button("reportButton")->click();
    auto *editor = station.find<ReportEditDialog>();
    QTRY_VERIFY(editor->isVisible());
    QVERIFY(editor->slotHasImage(0));
    testsupport::answerNextMessageBox(QMessageBox::Ok);
    editor->findChild<QPushButton *>(QStringLiteral("savePdfBtn"))->click();

    // Saving sends the photo and the report to the archive, which makes two instances. The 60 s
    // timeout allows for the DICOM transfer.
    QTRY_COMPARE_WITH_TIMEOUT(server.json(QStringLiteral("/instances")).array().size(), 2, 60000);

    // Ended, then sent again from the examinations window: the report and its
    // photo, in the same study.
    station.button("endExaminationButton")->click();
    // Sending again from the examinations window raises the instance count to four, while the
    // study count stays at one because every object carries the worklist's StudyInstanceUID.
    station.button("examinationsButton")->click();
    auto *examinations = station.find<ExaminationsWindow>();
    QTRY_VERIFY(examinations->isVisible());
    QVERIFY(examinations->selectExamination(exam.id));
    examinations->findChild<QPushButton *>(QStringLiteral("sendButton"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(server.json(QStringLiteral("/instances")).array().size(), 4, 60000);
    QCOMPARE(server.json(QStringLiteral("/studies")).array().size(), 1);
    // Every stored object is checked through Orthanc's REST view of its simplified tags.
    for (const QJsonValue &id : server.json(QStringLiteral("/instances")).array()) {
        const QJsonObject tags =
            server.json(QStringLiteral("/instances/%1/simplified-tags").arg(id.toString()))
                .object();
        const auto tag = [&tags](const char *name) {
            return tags.value(QLatin1String(name)).toString();
        };
        QCOMPARE(tag("PatientName"), QStringLiteral("SMITH^JOHN"));
        QCOMPARE(tag("StudyInstanceUID"), QStringLiteral("1.2.826.0.1.3680043.2.1125.70"));
        QCOMPARE(tag("AccessionNumber"), QStringLiteral("ACC-7"));
        // The order, kept with the examination, reaches the archive with each object.
        QCOMPARE(tag("ReferringPhysicianName"), QStringLiteral("Lee^Grace"));
        // Request attributes arrive as a sequence whose first item holds the procedure and step
        // IDs. Neither value is among the fields written to the worklist file above, yet both must
        // reach every object.
        const QJsonObject request =
            tags.value(QLatin1String("RequestAttributesSequence")).toArray().at(0).toObject();
        QCOMPARE(request.value(QLatin1String("RequestedProcedureID")).toString(),
                 QStringLiteral("RP001"));
        QCOMPARE(request.value(QLatin1String("ScheduledProcedureStepID")).toString(),
                 QStringLiteral("SPS001"));
        // StudyTime may carry fractions of a second, so only its first six characters (hhmmss) are
        // compared.
        QCOMPARE(tag("StudyDate"), exam.start.toString(QStringLiteral("yyyyMMdd")));
        QCOMPARE(tag("StudyTime").left(6), exam.start.toString(QStringLiteral("hhmmss")));
    }

    // Each object the archive kept is in the trail, with its examination, and reached
    // the clinic's syslog server as the rows before it did.
    QStringList messages;
    // Each syslog line holds the action as a space-delimited token, followed by structured data
    // under orvik@32473. There must be four export-sent rows for this examination's SOP objects,
    // one for each stored instance.
    const QString sent = QStringLiteral(" export-sent [orvik@32473 ");
    const QString ofExam = QStringLiteral("object=\"examination %1, SOP ").arg(exam.id);
    QTRY_COMPARE_WITH_TIMEOUT(syslogMessages(&syslog, &messages).filter(sent).filter(ofExam).size(),
                              4, 10000);
    // Across both sendings there is exactly one examination start, one queued export and no failed
    // export; verifyAudit then checks the stored trail as a whole.
    QCOMPARE(messages.filter(QStringLiteral(" examination-started ")).size(), 1);
    QCOMPARE(messages.filter(QStringLiteral(" export-queued ")).size(), 1);
    QVERIFY(messages.filter(QStringLiteral(" export-failed ")).isEmpty());
    QVERIFY(station.window->stationDatabase()->verifyAudit().ok);
}

// A setting saved in the station is recorded with its old and new value, and the
// syslog target follows its own settings without a restart.
void MainWindowTest::savedSettingReachesTrailAndSyslog()
{
    // Two loopback receivers: the station starts by logging to first, and the port is later moved
    // to second.
    QUdpSocket first;
    QVERIFY(first.bind(QHostAddress(QHostAddress::LocalHost), 0));
    QUdpSocket second;
    QVERIFY(second.bind(QHostAddress(QHostAddress::LocalHost), 0));
    Station station("Scope=pattern:320x240@15",
                    "[dicom]\narchiveAeTitle=PACS\n" + syslogSettings(first));
    // Changing only the archive AE title through DicomService must produce exactly one
    // setting-changed row, with PACS as the old value and ARCHIVE2 as the new one.
    auto *dicom = station.find<DicomService>();
    DicomSettings settings = dicom->settings();
    settings.archiveAeTitle = QStringLiteral("ARCHIVE2");
    QVERIFY(dicom->setSettings(settings));

    QStringList messages;
    QTRY_COMPARE_WITH_TIMEOUT(
        syslogMessages(&first, &messages).filter(QStringLiteral(" setting-changed ")).size(), 1,
        5000);
    const QString message = messages.filter(QStringLiteral(" setting-changed ")).first();
    // The object names the section and key, and the message ends with the old and new value in
    // parentheses.
    QVERIFY2(message.contains(QStringLiteral("object=\"dicom/archiveAeTitle\"")) &&
                 message.endsWith(QStringLiteral("setting changed dicom/archiveAeTitle "
                                                 "(PACS -> ARCHIVE2)")),
             qPrintable(message));

    // The receiver moves: what follows goes to the new one only; the change itself to
    // one of them, whichever was set when it was sent.
    StationConfig *config = StationSettings().config();
    // Only the syslog port changes in the station's config, without a restart; the audit row that
    // follows must reach second only.
    QVERIFY(config->setValues({{StationKey::AuditSyslogPort, second.localPort()}}));
    // The action "storage formatted" is expected on the wire as the hyphenated token "
    // storage-formatted ".
    QVERIFY(station.window->stationDatabase()->audit(QStringLiteral("storage formatted"),
                                                     QStringLiteral("photos and videos")));
    QStringList moved;
    QTRY_COMPARE_WITH_TIMEOUT(
        syslogMessages(&second, &moved).filter(QStringLiteral(" storage-formatted ")).size(), 1,
        5000);
    // The short pause lets any stray datagram for first arrive before the counts below; otherwise
    // they could pass too early.
    QTest::qWait(100);
    // The port change is itself a setting-changed row, sent to whichever receiver was in force
    // when it went out, so the two lists together hold it exactly once.
    const QString portChange = QStringLiteral("object=\"audit/syslogPort\"");
    QCOMPARE(syslogMessages(&first, &messages).filter(portChange).size() +
                 syslogMessages(&second, &moved).filter(portChange).size(),
             1);
    QVERIFY(
        syslogMessages(&first, &messages).filter(QStringLiteral(" storage-formatted ")).isEmpty());
}

// Formatting deletes the files; the examination keeps its rows, marked missing.
void MainWindowTest::formatLeavesCapturesMarkedMissing()
{
    Station station("Scope=pattern:320x240@15");
    QVERIFY(station.waitForFrame());
    StationController *controller = station.window->controller();
    records::StationDatabase *database = station.window->stationDatabase();
    records::Examination exam;
    exam.patient.name = QStringLiteral("LI^SI");
    exam.patient.patientId = QStringLiteral("P-11");
    // An examination with one photo, visible in the capture strip, gives the format something to
    // act on.
    const qint64 id = controller->startExamination(exam);
    QVERIFY(id > 0);
    QVERIFY(!controller->takePhoto().isEmpty());
    QTRY_COMPARE(station.find<CaptureStrip>()->captures().size(), 1);

    // The "set" button opens the settings dialog.
    station.button("set")->click();
    auto *settings = station.find<SettingsDialog>();
    // Both answers are arranged before the click because the modal boxes run inside the click. The
    // first box gets Yes; the predicate picks the later information box, which gets OK within 10
    // s.
    testsupport::answerNextMessageBox(QMessageBox::Yes);
    testsupport::whenModalShown(
        [](QWidget *w) { static_cast<QMessageBox *>(w)->button(QMessageBox::Ok)->click(); }, 10000,
        [](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            return box && box->icon() == QMessageBox::Information;
        });
    settings->findChild<QPushButton *>(QStringLiteral("formative_pushButton"))->click();

    // The capture row remains, flagged missing both in the database and in the strip's own copy.
    const QList<records::Capture> captures = database->captures(id);
    QCOMPARE(captures.size(), 1);
    QVERIFY(captures.first().missing);
    QVERIFY(station.find<CaptureStrip>()->captures().first().missing);
}

void MainWindowTest::firstCameraOpensAndListPicksReopen()
{
    // Two pattern cameras separated by ';'. The first one is opened without any choice being made.
    Station station("Scope A=pattern:320x240@30;Scope B=pattern:160x120@30");
    auto *list = station.find<QComboBox>("cbCameraList");
    auto *manager = station.find<CameraManager>();
    // opened records cameraOpened emissions; each emission's first argument is the list index.
    QSignalSpy opened(manager, &CameraManager::cameraOpened);

    QVERIFY(station.waitForFrame());
    QCOMPARE(station.find<QLabel>("resolution_ratio")->text(), QStringLiteral("分辨率: 320x240"));
    QCOMPARE(station.shownFrame().target.size(), QSize(320, 240));
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->itemText(0), QStringLiteral("Scope A"));
    QCOMPARE(list->itemText(1), QStringLiteral("Scope B"));
    // Once a rate has been measured, the frame-rate label reads "FPS: " followed by digits only.
    QTRY_VERIFY_WITH_TIMEOUT(
        station.find<QLabel>("fps_label")->text().contains(QRegularExpression("^FPS: \\d+$")),
        4000);

    auto *zoom = station.find<QSlider>("horizontalSlider");
    // Slider 75 gives zoom 3.25. The data rows below also give 2.50 for 50 and 4.00 for 100, which
    // is 1 plus 0.03 per step.
    zoom->setValue(75);
    QTRY_COMPARE_WITH_TIMEOUT(station.shownFrame().view.zoom, 3.25, 4000);

    // The operator's choice re-fits the view to the newly opened camera, and a
    // recording of the camera left behind ends with it.
    QPushButton *record = station.button("pushButton_3");
    // Recording starts on Scope A, and a fresh frame confirms that frames are flowing before the
    // switch.
    record->click();
    QVERIFY(station.waitForNextFrame());
    opened.clear();
    // Emitting activated stands in for the operator's pick in the combo box. It opens index 1
    // before returning, so the count is checked without waiting.
    emit list->activated(1);
    QCOMPARE(opened.count(), 1);
    QCOMPARE(opened.first().first().toInt(), 1);
    QCOMPARE(list->currentIndex(), 1);
    // The recording of Scope A ends with the switch: the button goes back to 录像 (Record), the
    // clock hides, and the single AVI has Scope A's 320x240 frames.
    QTRY_COMPARE_WITH_TIMEOUT(record->text(), QStringLiteral("录像"), 3000);
    QVERIFY(!station.find<CaptureLabel>()->isVisible());
    const QStringList videos =
        station.files(station.dir.storageDir() + QStringLiteral("/Video"), QStringLiteral("*.avi"));
    QCOMPARE(videos.size(), 1);
    QVERIFY(videoIsPlayable(videos.first(), cv::Size(320, 240)));
    // The zoom resets to 0, the label drops its factor, and the target rect fits the new 160x120
    // frame.
    QCOMPARE(zoom->value(), 0);
    QCOMPARE(station.find<QLabel>("label_Slidervalue")->text(), QStringLiteral("放大"));
    QTRY_COMPARE_WITH_TIMEOUT(station.shownFrame().target.size(), QSize(160, 120), 5000);
    QCOMPARE(station.find<QLabel>("resolution_ratio")->text(), QStringLiteral("分辨率: 160x120"));
    QCOMPARE(list->count(), 2);

    // Picking the entry that is already current opens it again.
    emit list->activated(1);
    // A second cameraOpened for index 1 shows that the reopen happened rather than being skipped.
    QCOMPARE(opened.count(), 2);
    QCOMPARE(opened.last().first().toInt(), 1);
    QVERIFY(station.waitForNextFrame());
}

void MainWindowTest::zoomKeepsPictureInView_data()
{
    // Each row gives a camera, a slider value, wheel notches (positive zooms in), a drag in view
    // pixels, and the zoom label expected afterwards.
    QTest::addColumn<QByteArray>("camera");
    QTest::addColumn<int>("slider");
    QTest::addColumn<int>("wheelNotches");
    QTest::addColumn<QPoint>("drag"); // view pixels
    QTest::addColumn<QString>("zoomText");

    QTest::newRow("small frame at its size")
        << QByteArray("pattern:320x240@30") << 0 << 0 << QPoint() << QStringLiteral("放大");
    // A 1600x48 frame is wider than the view and is shrunk to fit it.
    QTest::newRow("wide frame shrunk into the view")
        << QByteArray("pattern:1600x48@30") << 0 << 0 << QPoint() << QStringLiteral("放大");
    QTest::newRow("zoomed on the middle")
        << QByteArray("pattern:320x240@30") << 75 << 0 << QPoint() << QStringLiteral("放大 × 3.25");
    // Slider 50 plus two notches ends at 2.80, which is slider 60, so each notch moves the slider
    // by 5 here.
    QTest::newRow("wheel zooms in")
        << QByteArray("pattern:320x240@30") << 50 << 2 << QPoint() << QStringLiteral("放大 × 2.80");
    // Slider 5 minus three notches would reach -10. It stops at 0, where the label shows no
    // factor.
    QTest::newRow("wheel stops at fit")
        << QByteArray("pattern:320x240@30") << 5 << -3 << QPoint() << QStringLiteral("放大");
    // A 5000-pixel drag at zoom 4.00 goes far past the picture; the pan has to stop at its corner.
    QTest::newRow("dragged past the corner stops at it")
        << QByteArray("pattern:320x240@30") << 100 << 0 << QPoint(5000, 5000)
        << QStringLiteral("放大 × 4.00");
    QTest::newRow("wide frame zoomed and dragged sideways")
        << QByteArray("pattern:1600x48@30") << 50 << 0 << QPoint(-60, 40)
        << QStringLiteral("放大 × 2.50");
}

// The picture stays inside its view, which neither grows nor covers the zoom slider
// and its label, and it is drawn where the zoom maths put it.
void MainWindowTest::zoomKeepsPictureInView()
{
    QFETCH(QByteArray, camera);
    QFETCH(int, slider);
    QFETCH(int, wheelNotches);
    QFETCH(QPoint, drag);
    QFETCH(QString, zoomText);

    Station station("Scope=" + camera);
    LiveView *view = station.display();
    auto *zoom = station.find<QSlider>("horizontalSlider");
    auto *zoomLabel = station.find<QLabel>("label_Slidervalue");
    QVERIFY(station.waitForFrame());
    // The view's geometry before any zooming; it must be unchanged at the end.
    const QRect viewArea = view->geometry();

    zoom->setValue(slider);
    if (wheelNotches != 0) {
        // An angleDelta of 120 per notch is one standard wheel step. The event is sent straight to
        // the view at its centre.
        QWheelEvent wheel(QPointF(view->rect().center()), view->mapToGlobal(view->rect().center()),
                          QPoint(), QPoint(0, wheelNotches * 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(view, &wheel);
    }
    if (!drag.isNull()) {
        // The drag passes through its midpoint, so the view sees movement before the release.
        const QPoint from = view->rect().center();
        QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(view, from + drag / 2);
        QTest::mouseMove(view, from + drag);
        QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, from + drag);
    }
    QCOMPARE(zoomLabel->text(), zoomText);

    // The expected layout is rebuilt with ZoomPan from the processed frame size, the view size and
    // the slider's factor. The first ZoomPan converts the drag into a pan, and the second applies
    // it.
    const double factor = LiveDisplay::zoomForSlider(zoom->value());
    const cv::Mat processed = station.shownFrame().processed;
    const QSize frameSize(processed.cols, processed.rows);
    ZoomPan expected(frameSize, view->size(), factor);
    expected = ZoomPan(frameSize, view->size(), factor, expected.dragged(drag));
    QTRY_VERIFY_WITH_TIMEOUT(station.shownFrame().target == expected.target() &&
                                 station.shownFrame().view.zoom == factor,
                             4000);
    QCOMPARE(station.shownPicture().size(), expected.target().size());
    // Without a drag, the zoom stays centred on the middle of the frame.
    if (drag.isNull())
        QCOMPARE(expected.centre(), QPointF(0.5, 0.5));

    // Each side is either inside the view or fills it, never more than a pixel past it.
    const QRect target = station.shownFrame().target;
    // Along each axis, the visible part of the target either equals the whole target (the picture
    // fits) or equals the view's extent (the picture is cropped).
    const QRect inView = target & view->rect();
    QVERIFY(inView.width() == target.width() || inView.width() == view->width());
    QVERIFY(inView.height() == target.height() || inView.height() == view->height());

    // A large picture must neither move the view nor cover the zoom slider or its label.
    QCOMPARE(view->geometry(), viewArea);
    QVERIFY(zoom->isVisible());
    QVERIFY(zoomLabel->isVisible());
    const QRect viewInWindow(view->mapTo(station.window.get(), QPoint()), view->size());
    for (QWidget *control : {static_cast<QWidget *>(zoom), static_cast<QWidget *>(zoomLabel)}) {
        const QRect rect(control->mapTo(station.window.get(), QPoint()), control->size());
        QVERIFY(!viewInWindow.intersects(rect));
    }
    // The label's text, factor included, has to fit inside its contents rect.
    QVERIFY(zoomLabel->fontMetrics().horizontalAdvance(zoomLabel->text()) <=
            zoomLabel->contentsRect().width());
}

void MainWindowTest::freezeAndPhotosCarryAdjustmentsNotZoom()
{
    Station station("Scope=pattern:320x240@30");
    QPushButton *freeze = station.button("videostop");
    QPushButton *photo = station.button("pushButton_2");
    QVERIFY(station.waitForFrame());

    // Freezing changes the button to 解冻 (Unfreeze, as languageSwitchLeavesNoEnglish shows) and
    // shows a notice.
    freeze->click();
    QCOMPARE(freeze->text(), QStringLiteral("解冻"));
    QVERIFY(station.notice()->isVisible());
    QCOMPARE(station.notice()->text(), QStringLiteral("冻结中......"));
    const QImage frozen = station.shownPicture();
    // Serial of the frozen frame: it must stay the same while frozen and grow after unfreezing.
    const quint64 frozenSerial = station.shownFrame().serial;
    // At 30 fps, 300 ms would bring several frames, yet the picture keeps its cache key.
    QTest::qWait(300);
    QCOMPARE(station.shownPicture().cacheKey(), frozen.cacheKey());

    // Without adjustments the photo is exactly the frozen picture (shown at its size).
    photo->click();
    const QString photoDir = station.dir.storageDir() + QStringLiteral("/Image");
    // The photo is the only BMP in today's Image folder.
    QCOMPARE(station.files(photoDir, QStringLiteral("*.bmp")).size(), 1);
    const QString plainPath = station.files(photoDir, QStringLiteral("*.bmp")).first();
    QCOMPARE(rgb(QImage(plainPath)), rgb(frozen));
    QCOMPARE(station.notice()->text(), QStringLiteral("图片已保存"));

    // With adjustments and zoom: the adjustments apply, the zoom does not, and a
    // photo of the same second does not replace another. The first photo is taken
    // before the frozen picture is redrawn with the new settings, the second after.
    auto *picture = station.find<PictureModel>();
    // Flip, brightness 40 and zoom 3.25 are set, and the click comes before the frozen picture is
    // redrawn with them.
    picture->setHorizontalFlip(true);
    picture->setValue(PictureSettings::Brightness, 40);
    station.find<QSlider>("horizontalSlider")->setValue(75);
    photo->click();
    // The display redraws the same frozen frame (same serial) with the new settings and zoom.
    QTRY_VERIFY_WITH_TIMEOUT(station.shownFrame().settings == picture->settings() &&
                                 station.shownFrame().view.zoom > 1.0,
                             4000);
    QCOMPARE(station.shownFrame().serial, frozenSerial);
    photo->click();
    const QStringList photos = station.files(photoDir, QStringLiteral("*.bmp"));
    // Three BMPs: the plain one and two adjusted ones, none of them overwritten although taken
    // within the same second.
    QCOMPARE(photos.size(), 3);

    PictureSettings adjusted;
    adjusted.horizontalFlip = true;
    adjusted.brightness = 40;
    // VideoProcessor computes the expected adjusted picture from the plain photo, which equals the
    // frozen frame. A NORM_INF of 0 means every pixel matches exactly.
    const cv::Mat expected =
        VideoProcessor().processFrame(cv::imread(plainPath.toStdString()), adjusted);
    QCOMPARE(cv::norm(station.shownFrame().processed, expected, cv::NORM_INF), 0.0);
    for (const QString &path : photos) {
        if (path == plainPath)
            continue;
        // Adjusted photos keep the camera's 320x240 size, so the zoom never reaches them.
        const cv::Mat adjusted = cv::imread(path.toStdString());
        QCOMPARE(adjusted.cols, 320);
        QCOMPARE(adjusted.rows, 240);
        QCOMPARE(cv::norm(adjusted, expected, cv::NORM_INF), 0.0);
    }

    // Unfreezing restores the button text, hides the notice, and lets new frames with higher
    // serials through.
    freeze->click();
    QCOMPARE(freeze->text(), QStringLiteral("冻结"));
    QVERIFY(!station.notice()->isVisible());
    QVERIFY(station.waitForNextFrame());
    QVERIFY(station.shownFrame().serial > frozenSerial);
}

// Closing the camera or the window while the stage is busy with large adjusted frames
// ends cleanly, and no picture of a closed camera appears afterwards.
void MainWindowTest::closingWhileTheStageWorks()
{
    // Full HD frames with hue, sharpness and vertical flip make each frame costly to process, so
    // the stage is likely to be busy when the camera closes.
    Station station("Scope=pattern:1920x1080@30");
    auto *picture = station.find<PictureModel>();
    picture->setValue(PictureSettings::Hue, 40);
    picture->setValue(PictureSettings::Sharpness, 50);
    picture->setVerticalFlip(true);
    QVERIFY(station.waitForFrame(15000));
    QVERIFY(station.waitForNextFrame(8000));

    auto *manager = station.find<CameraManager>();
    // closeCamera plus an emitted cameraDisconnected clear the picture at once. After 300 ms, no
    // late frame from the stage may have been drawn.
    manager->closeCamera();
    emit manager->cameraDisconnected();
    QVERIFY(!station.display()->hasPicture());
    QTest::qWait(300);
    QVERIFY(!station.display()->hasPicture());

    // Reopening index 0 must bring frames back. The window is then closed and destroyed while
    // frames are still being processed, and both steps have to return.
    manager->openCamera(0);
    QVERIFY(station.waitForFrame(15000));
    station.window->close();
    station.window.reset();
}

void MainWindowTest::recordingToggles()
{
    Station station("Scope=pattern:320x240@30");
    QPushButton *record = station.button("pushButton_3");
    auto *clock = station.find<CaptureLabel>();
    QVERIFY(station.waitForFrame());

    // Starting a recording changes the button to 结束, shows the clock and a notice. The clock must
    // reach one second within 3 s.
    record->click();
    QCOMPARE(record->text(), QStringLiteral("结束"));
    QVERIFY(clock->isVisible());
    QCOMPARE(station.notice()->text(), QStringLiteral("录像开始"));
    QTRY_COMPARE_WITH_TIMEOUT(clock->text(), QStringLiteral("正在录像: 00:00:01"), 3000);

    // Stopping may finish asynchronously, hence the wait for the button text. The clock hides and
    // its text is cleared.
    record->click();
    QTRY_COMPARE_WITH_TIMEOUT(record->text(), QStringLiteral("录像"), 3000);
    QVERIFY(!clock->isVisible());
    QVERIFY(clock->text().isEmpty());
    QCOMPARE(station.notice()->text(), QStringLiteral("录像已保存"));

    // Exactly one AVI, with the camera's frame size, is in today's Video folder.
    const QStringList videos =
        station.files(station.dir.storageDir() + QStringLiteral("/Video"), QStringLiteral("*.avi"));
    QCOMPARE(videos.size(), 1);
    QVERIFY(videoIsPlayable(videos.first(), cv::Size(320, 240)));
}

void MainWindowTest::closingWhileRecordingFinalisesVideo()
{
    Station station("Scope=pattern:320x240@30");
    QVERIFY(station.waitForFrame());
    station.button("pushButton_3")->click();
    // Two fresh frames after the start mean that frames have been handed to the recording before
    // the close.
    QVERIFY(station.waitForNextFrame());
    QVERIFY(station.waitForNextFrame());

    // close() alone, without destroying the window, has to leave a finished, playable file.
    station.window->close();

    const QStringList videos =
        station.files(station.dir.storageDir() + QStringLiteral("/Video"), QStringLiteral("*.avi"));
    QCOMPARE(videos.size(), 1);
    QVERIFY(videoIsPlayable(videos.first(), cv::Size(320, 240)));
}

void MainWindowTest::tcpPhoto_data()
{
    QTest::addColumn<QString>("folder"); // below the scratch root
    QTest::addColumn<bool>("saved");

    QTest::newRow("writable folder") << QStringLiteral("remote photos") << true;
    // tcpPhoto makes blocker a plain file, so a folder below it cannot be created.
    QTest::newRow("folder below a plain file") << QStringLiteral("blocker/photos") << false;
}

void MainWindowTest::tcpPhoto()
{
    QFETCH(QString, folder);
    QFETCH(bool, saved);

    Station station("Scope=pattern:320x240@30");
    // The plain file is created before any command is sent.
    QFile blocker(station.dir.root() + QStringLiteral("/blocker"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY(station.waitForFrame());

    Remote remote(station);
    const QString target = station.dir.root() + QLatin1Char('/') + folder;
    // photo-filepath: sets the folder for remote photos. The photo command itself is sent upper
    // case with CRLF and is still accepted.
    QVERIFY(remote.send("photo-filepath:" + target.toUtf8()));
    QVERIFY(remote.send("PHOTO\r\n"));

    // A saved photo goes to the day folder under target, and a failure is announced on screen.
    // Either way, nothing goes to the default Image folder.
    QCOMPARE(station.files(target, QStringLiteral("*.bmp")).size(), saved ? 1 : 0);
    QCOMPARE(station.notice()->text(),
             saved ? QStringLiteral("图片已保存") : QStringLiteral("图片保存失败"));
    QVERIFY(station.files(station.dir.storageDir() + QStringLiteral("/Image"), QStringLiteral("*"))
                .isEmpty());
}

void MainWindowTest::tcpRecording()
{
    Station station("Scope=pattern:320x240@30");
    QPushButton *record = station.button("pushButton_3");
    QVERIFY(station.waitForFrame());
    Remote remote(station);

    // video-stop with no recording running is read but changes nothing.
    QVERIFY(remote.send("video-stop"));
    QCOMPARE(record->text(), QStringLiteral("录像"));

    const QString clips = station.dir.root() + QStringLiteral("/clips");
    // Recordings requested over TCP go to clips. Video-Start, in a different case, arrives while
    // recording and keeps the one recording going.
    QVERIFY(remote.send("video-filepath:" + clips.toUtf8()));
    QVERIFY(remote.send("video-start"));
    QCOMPARE(record->text(), QStringLiteral("结束"));
    QVERIFY(remote.send("Video-Start"));
    QCOMPARE(record->text(), QStringLiteral("结束"));
    QTRY_COMPARE_WITH_TIMEOUT(station.find<CaptureLabel>()->text(),
                              QStringLiteral("正在录像: 00:00:01"), 3000);
    // Stopping over TCP finishes the file asynchronously, hence the wait.
    QVERIFY(remote.send("video-stop"));
    QTRY_COMPARE_WITH_TIMEOUT(record->text(), QStringLiteral("录像"), 3000);

    // One playable AVI in the day folder under clips, and nothing in the default Video folder.
    const QStringList videos = station.files(clips, QStringLiteral("*.avi"));
    QCOMPARE(videos.size(), 1);
    QVERIFY(videoIsPlayable(videos.first(), cv::Size(320, 240)));
    QVERIFY(station.files(station.dir.storageDir() + QStringLiteral("/Video"), QStringLiteral("*"))
                .isEmpty());
}

void MainWindowTest::tcpServiceStartsWithTheWindow_data()
{
    QTest::addColumn<bool>("autostart");
    QTest::newRow("on") << true;
    QTest::newRow("off") << false;
}

void MainWindowTest::tcpServiceStartsWithTheWindow()
{
    QFETCH(bool, autostart);
    // A free port is found by listening on port 0; it is released when probe leaves its scope, so
    // the station can bind it.
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    // autostart and port come from the [tcp] section. With autostart off, the server must not be
    // running and nothing more is checked.
    Station station("Scope=pattern:320x240@30", QStringLiteral("[tcp]\nautostart=%1\nport=%2\n")
                                                    .arg(autostart ? "true" : "false")
                                                    .arg(port)
                                                    .toUtf8());
    QCOMPARE(station.find<TcpServer>()->isRunning(), autostart);
    if (!autostart)
        return;

    QVERIFY(station.waitForFrame());
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(5000));
    // A lowercase "photo" with no line end is enough to save a photo in the default Image folder.
    client.write("photo");
    const QString photos = station.dir.storageDir() + QStringLiteral("/Image");
    QTRY_COMPARE_WITH_TIMEOUT(station.files(photos, QStringLiteral("*.bmp")).size(), 1, 5000);
}

// Taking the open camera's entry out of the list is pulling its cable.
void MainWindowTest::unpluggingOnlyCamera()
{
    // The cameras come from a list file named after "@"; rewriting that file stands in for
    // plugging and unplugging.
    testsupport::ScopedWorkDir listDir;
    const QString listPath = listDir.root() + QStringLiteral("/cameras.txt");
    writeCameraList(listPath, "Scope=pattern:320x240@30\n");
    Station station("@" + listPath.toUtf8());
    QVERIFY(station.waitForFrame());
    QCOMPARE(station.find<QComboBox>("cbCameraList")->count(), 1);
    QPushButton *record = station.button("pushButton_3");
    // A recording is running when the camera goes away.
    record->click();
    QCOMPARE(record->text(), QStringLiteral("结束"));
    QVERIFY(station.waitForNextFrame());

    // Emptying the list is the unplug: the display shows kNoCamera, the recording stops with a
    // combined notice, and the combo box empties.
    writeCameraList(listPath, "");
    QTRY_COMPARE_WITH_TIMEOUT(station.display()->text(), kNoCamera, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(record->text(), QStringLiteral("录像"), 5000);
    QCOMPARE(station.notice()->text(), QStringLiteral("摄像头已断开，录像已保存"));
    QVERIFY(station.notice()->isVisible());
    QCOMPARE(station.find<QComboBox>("cbCameraList")->count(), 0);

    // The recording ended with the camera and was kept; the clock no longer runs.
    QVERIFY(!station.find<CaptureLabel>()->isVisible());
    const QString videoDir = station.dir.storageDir() + QStringLiteral("/Video");
    QCOMPARE(station.files(videoDir, QStringLiteral("*")).size(), 1);
    QVERIFY(
        videoIsPlayable(station.files(videoDir, QStringLiteral("*")).first(), cv::Size(320, 240)));

    // The capture thread still exists but reads nothing: no new recording may
    // claim to run, and the refusal is said on screen.
    auto *reader = station.find<CameraManager>()->findChild<QThread *>();
    // The CameraManager's QThread child must have finished. A record click then leaves the button
    // at 录像, announces the refusal and adds no file.
    QVERIFY(reader);
    QTRY_VERIFY_WITH_TIMEOUT(reader->isFinished(), 2000);
    record->click();
    QCOMPARE(record->text(), QStringLiteral("录像"));
    QCOMPARE(station.notice()->text(), QStringLiteral("无法开始录像"));
    QVERIFY(!station.find<CaptureLabel>()->isVisible());
    QCOMPARE(station.files(videoDir, QStringLiteral("*")).size(), 1);
}

// The list shows the camera that is open wherever plugging moves it, and
// says which way the list changed.
void MainWindowTest::listNamesOpenCamera()
{
    testsupport::ScopedWorkDir listDir;
    const QString listPath = listDir.root() + QStringLiteral("/cameras.txt");
    writeCameraList(listPath, "Scope A=pattern:320x240@30\nScope B=pattern:160x120@30\n");
    Station station("@" + listPath.toUtf8());
    auto *list = station.find<QComboBox>("cbCameraList");
    QVERIFY(station.waitForFrame());
    QCOMPARE(list->currentText(), QStringLiteral("Scope A"));

    // Picking index 1 opens Scope B, whose frames are 160x120.
    emit list->activated(1);
    QCOMPARE(list->currentText(), QStringLiteral("Scope B"));
    QTRY_COMPARE_WITH_TIMEOUT(station.shownFrame().target.size(), QSize(160, 120), 5000);

    // A new entry at the top moves Scope B from index 1 to 2. The list still shows Scope B and a
    // new-camera notice appears, but the station does not switch cameras.
    writeCameraList(listPath, "New=pattern:64x48@30\nScope A=pattern:320x240@30\n"
                              "Scope B=pattern:160x120@30\n");
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), 3, 5000);
    QCOMPARE(station.notice()->text(), QStringLiteral("检测到新的摄像头，请从下拉列表选择"));
    QCOMPARE(list->currentText(), QStringLiteral("Scope B"));

    // Removing the other two entries keeps Scope B current, and its frames keep arriving.
    writeCameraList(listPath, "Scope B=pattern:160x120@30\n");
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), 1, 5000);
    QCOMPARE(station.notice()->text(), QStringLiteral("检测到摄像头已断开"));
    QCOMPARE(list->currentText(), QStringLiteral("Scope B"));
    QVERIFY(station.waitForNextFrame());

    // In English the removal is said in English.
    QVERIFY(Translation::installEnglish());
    // After installEnglish, one entry is added and then removed, which gives the English removal
    // notice. The translation is removed afterwards, so later slots see the Chinese texts they
    // compare.
    writeCameraList(listPath, "Scope B=pattern:160x120@30\nGone=pattern:64x48@30\n");
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), 2, 5000);
    writeCameraList(listPath, "Scope B=pattern:160x120@30\n");
    QTRY_COMPARE_WITH_TIMEOUT(station.notice()->text(), QStringLiteral("A camera was disconnected"),
                              5000);
    Translation::removeEnglish();
}

// What happened to the camera is said whole in either language, however long
// the translation runs.
void MainWindowTest::cameraNoticesShownWhole()
{
    Station station("Scope=pattern:320x240@30");
    QVERIFY(station.waitForFrame());
    auto *manager = station.find<CameraManager>();
    // Each notice kind with its expected text in both languages; emitting cameraNotice directly
    // bypasses the camera.
    const struct
    {
        CameraNotice notice;
        const char *zh;
        const char *en;
    } cases[] = {
        {CameraNotice::InUse, "摄像头被其他程序占用，正在重试",
         "Camera in use by another program, retrying"},
        {CameraNotice::StoppedSending, "摄像头没有画面，正在重试",
         "Camera stopped sending, retrying"},
        {CameraNotice::Unplugged, "摄像头已断开", "Camera disconnected"},
        {CameraNotice::Back, "摄像头已恢复", "Camera back"},
    };
    for (bool english : {false, true}) {
        if (english)
            QVERIFY(Translation::installEnglish());
        for (const auto &c : cases) {
            emit manager->cameraNotice(c.notice, QStringLiteral("Scope"));
            MessageLabel *notice = station.notice();
            QCOMPARE(notice->text(), QString::fromUtf8(english ? c.en : c.zh));
            QVERIFY(notice->isVisible());
            // The label has to be at least as wide as its text and lie inside the window, so no
            // translation is clipped.
            QVERIFY2(notice->width() >= notice->fontMetrics().horizontalAdvance(notice->text()),
                     qPrintable(notice->text()));
            QVERIFY(notice->geometry().left() >= 0);
            QVERIFY(notice->geometry().right() < station.window->width());
        }
    }
    Translation::removeEnglish();
}

// A video folder that fills up part way: the recording ends by itself, says
// so, and what was written before the failure plays.
void MainWindowTest::fullDiskEndsRecordingWithNotice()
{
#ifdef Q_OS_LINUX
    // Mounting needs root; without it, or where the mount fails, the slot is skipped.
    if (::geteuid() != 0)
        QSKIP("mounting a small tmpfs needs root");
    Station station("Scope=pattern:1280x720@30");
    const QString small = station.dir.root() + QStringLiteral("/small");
    QVERIFY(QDir().mkpath(small));
    // 1280x720 frames fill a 1 MiB tmpfs quickly.
    if (QProcess::execute(QStringLiteral("mount"),
                          {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                           QStringLiteral("size=1m"), QStringLiteral("tmpfs"), small}) != 0)
        QSKIP("tmpfs cannot be mounted here");
    // The lazy unmount runs on every exit from the slot, including failed checks and skips.
    const auto unmount = qScopeGuard([&] {
        QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), small});
    });
    QVERIFY(station.waitForFrame());

    Remote remote(station);
    // The video folder is pointed at the mount over TCP, and recording is then started with the
    // button.
    QVERIFY(remote.send("video-filepath:" + small.toUtf8()));
    QPushButton *record = station.button("pushButton_3");
    record->click();
    QCOMPARE(record->text(), QStringLiteral("结束"));
    // The recording ends by itself within 15 s once writes fail, and the part written before that
    // plays.
    QTRY_COMPARE_WITH_TIMEOUT(record->text(), QStringLiteral("录像"), 15000);
    QCOMPARE(station.notice()->text(), QStringLiteral("录像写入失败，已保存部分"));
    QVERIFY(!station.find<CaptureLabel>()->isVisible());
    const QStringList videos = station.files(small, QStringLiteral("*.avi"));
    QCOMPARE(videos.size(), 1);
    QVERIFY(videoIsPlayable(videos.first(), cv::Size(1280, 720)));
#else
    QSKIP("needs a Linux tmpfs");
#endif
}

void MainWindowTest::pluggingInOnlyNotifies()
{
    testsupport::ScopedWorkDir listDir;
    const QString listPath = listDir.root() + QStringLiteral("/cameras.txt");
    // Starting with an empty list shows kNoCamera within 2 s.
    writeCameraList(listPath, "");
    Station station("@" + listPath.toUtf8());
    QTRY_COMPARE_WITH_TIMEOUT(station.display()->text(), kNoCamera, 2000);

    // A camera that appears only adds an entry and a notice; nothing opens, and the display keeps
    // kNoCamera.
    writeCameraList(listPath, "New Scope=pattern:160x120@30\n");
    QTRY_COMPARE_WITH_TIMEOUT(station.notice()->text(),
                              QStringLiteral("检测到新的摄像头，请从下拉列表选择"), 5000);
    QVERIFY(station.notice()->isVisible());
    auto *list = station.find<QComboBox>("cbCameraList");
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->itemText(0), QStringLiteral("New Scope"));
    QVERIFY(!station.find<CameraManager>()->isCameraOpen());
    QCOMPARE(station.display()->text(), kNoCamera);
}

void MainWindowTest::languageSwitchLeavesNoEnglish()
{
    testsupport::ScopedWorkDir listDir;
    const QString listPath = listDir.root() + QStringLiteral("/cameras.txt");
    writeCameraList(listPath, "");

    // As a start in English does.
    QVERIFY(Translation::installEnglish());
    // The translation is installed before the window exists, so its texts are English from the
    // start.
    Station station("@" + listPath.toUtf8());
    QPushButton *photo = station.button("pushButton_2");
    QCOMPARE(photo->text(), QStringLiteral("Capture"));

    station.button("set")->click();
    auto *settings = station.find<SettingsDialog>();
    QVERIFY(settings->isVisible());
    // A second click on "set" reuses the open settings dialog, so only one exists.
    station.button("set")->click();
    QCOMPARE(station.window->findChildren<SettingsDialog *>().size(), 1);

    // languageChanged(0) switches to Chinese and 1 to English. Emitting the signal directly skips
    // the dialog's own selector.
    emit settings->languageChanged(0);
    QCOMPARE(photo->text(), QStringLiteral("拍照"));
    QCOMPARE(station.find<QLabel>("label")->text(), QStringLiteral("摄像头："));

    // Freezing before the switch checks that texts which depend on state, such as Unfreeze, are
    // retranslated in their current state. With no camera, the display shows its waiting text.
    station.button("videostop")->click();
    emit settings->languageChanged(1);
    QCOMPARE(station.button("videostop")->text(), QStringLiteral("Unfreeze"));
    QCOMPARE(station.button("pushButton_3")->text(), QStringLiteral("Record"));
    QCOMPARE(station.display()->text(), QStringLiteral("Waiting for camera..."));
    QCOMPARE(station.find<QLabel>("label_Slidervalue")->text(), QStringLiteral("Zoom"));

    emit settings->languageChanged(0);
    QCOMPARE(station.button("videostop")->text(), QStringLiteral("解冻"));
    QCOMPARE(station.display()->text(), QStringLiteral("等待摄像头连接..."));
    // removeEnglish restores the language the later slots expect.
    Translation::removeEnglish();
}

void MainWindowTest::aboutListsTheKeys()
{
    // photo gets two keys and zoomFit none, so the about box lists both photo keys and has no
    // zoom-fit line.
    Station station("Scope=pattern:160x120@30", "[keys]\nphoto=Space, F9\nzoomFit=\n");
    station.button("set")->click();
    auto *settings = station.find<SettingsDialog>();
    QString text;
    // The box is answered with OK, and its text is captured into text.
    testsupport::answerNextMessageBox(QMessageBox::Ok, &text);
    settings->findChild<QPushButton *>(QStringLiteral("about_pushButton"))->click();

    // Key names as the language in force spells them (Qt's catalogue says 空格).
    const QString space = QKeySequence(Qt::Key_Space).toString(QKeySequence::NativeText);
    // The expected text joins the photo keys with " / " and then lists the record and freeze keys.
    QVERIFY2(
        text.contains(QStringLiteral("快捷键:\n%1 / F9: 拍照\nF6: 录像\nF7: 冻结\n").arg(space)),
        qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("F11: 全屏\nEsc: 退出全屏")), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("适应窗口")), qPrintable(text));
}

// Neither another camera's frame size nor the zoom moves the buttons.
void MainWindowTest::buttonColumnKeepsItsWidth()
{
    Station station("Wide=pattern:1920x1080@30;Narrow=pattern:320x240@30");
    QVERIFY(station.waitForFrame());
    QPushButton *photo = station.button("pushButton_2");
    const QRect before = photo->geometry();

    auto *list = station.find<QComboBox>("cbCameraList");
    // The index is set as well as emitted, so the combo box and the opened camera agree.
    list->setCurrentIndex(1);
    emit list->activated(1);
    // Waits until 320-wide frames are processed, then zooms to the maximum and lets the layout
    // settle before comparing.
    QTRY_VERIFY_WITH_TIMEOUT(station.shownFrame().processed.cols == 320, 8000);
    station.find<QSlider>("horizontalSlider")
        ->setValue(station.find<QSlider>("horizontalSlider")->maximum());
    QTest::qWait(300);
    QCoreApplication::processEvents();
    QCOMPARE(photo->geometry(), before);
}

void MainWindowTest::photoKeyWhateverHasFocus_data()
{
    // settings is a [keys] fragment, key is the key pressed, focus is the object name of the
    // widget given focus, and photos is the expected number of BMPs.
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("photos");
    QTest::newRow("default key, slider focused")
        << QByteArray() << int(Qt::Key_F5) << "horizontalSlider" << 1;
    QTest::newRow("pedal key, camera list focused")
        << QByteArray("[keys]\nphoto=Space\n") << int(Qt::Key_Space) << "cbCameraList" << 1;
    QTest::newRow("pedal key, freeze button focused")
        << QByteArray("[keys]\nphoto=Space\n") << int(Qt::Key_Space) << "videostop" << 1;
    // Configuring Space replaces F5 rather than adding to it.
    QTest::newRow("replaced default")
        << QByteArray("[keys]\nphoto=Space\n") << int(Qt::Key_F5) << "horizontalSlider" << 0;
    // An empty photo entry turns the photo key off, even with the photo button focused.
    QTest::newRow("keys turned off")
        << QByteArray("[keys]\nphoto=\n") << int(Qt::Key_F5) << "pushButton_2" << 0;
}

void MainWindowTest::photoKeyWhateverHasFocus()
{
    QFETCH(QByteArray, settings);
    QFETCH(int, key);
    QFETCH(QString, focus);
    QFETCH(int, photos);

    Station station("Scope=pattern:320x240@30", settings);
    // Shortcuts reach only the active window, so activation is awaited.
    station.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(station.window.get()));
    QVERIFY(station.waitForFrame());
    auto *target = station.window->findChild<QWidget *>(focus);
    QVERIFY(target);
    target->setFocus();

    // The count is checked right after keyClick, without waiting, so the photo has to be saved by
    // the time the key event has been handled.
    QTest::keyClick(target, Qt::Key(key));
    const QString photoDir = station.dir.storageDir() + QStringLiteral("/Image");
    QCOMPARE(station.files(photoDir, QStringLiteral("*.bmp")).size(), photos);
    // The key did not also press the focused button.
    QCOMPARE(station.button("videostop")->text(), QStringLiteral("冻结"));
}

void MainWindowTest::viewKeys()
{
    Station station("Scope=pattern:320x240@30");
    station.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(station.window.get()));
    QVERIFY(station.waitForFrame());
    // Focus sits on the photo button, so the keys below reach the window's shortcuts rather than a
    // focused slider.
    QWidget *focus = station.button("pushButton_2");
    focus->setFocus();
    auto *zoom = station.find<QSlider>("horizontalSlider");

    // F7 toggles freezing; + and - step the zoom slider by its pageStep, and 0 resets it to its
    // minimum.
    QTest::keyClick(focus, Qt::Key_F7);
    QCOMPARE(station.button("videostop")->text(), QStringLiteral("解冻"));
    QTest::keyClick(focus, Qt::Key_F7);
    QCOMPARE(station.button("videostop")->text(), QStringLiteral("冻结"));

    const int before = zoom->value();
    QTest::keyClick(focus, Qt::Key_Plus);
    QCOMPARE(zoom->value(), before + zoom->pageStep());
    QTest::keyClick(focus, Qt::Key_Minus);
    QCOMPARE(zoom->value(), before);
    QTest::keyClick(focus, Qt::Key_0);
    QCOMPARE(zoom->value(), zoom->minimum());

    // F11 enters full screen and Esc leaves it. The window state may change asynchronously, hence
    // QTRY.
    QTest::keyClick(focus, Qt::Key_F11);
    QTRY_VERIFY(station.window->windowState() & Qt::WindowFullScreen);
    QTest::keyClick(focus, Qt::Key_Escape);
    QTRY_VERIFY(!(station.window->windowState() & Qt::WindowFullScreen));
    // Esc in a normal window changes nothing.
    QTest::keyClick(focus, Qt::Key_Escape);
    QVERIFY(!(station.window->windowState() & Qt::WindowFullScreen));
}

void MainWindowTest::folderButtonsSayWhenNoFileManager()
{
    Station station("Scope=pattern:160x120@30");
    // The launcher is swapped for one that always fails. setLauncher returns the old one, which is
    // put back right after the click, so a failed check below cannot leave the replacement in
    // place.
    const FileManager::Launcher previous =
        FileManager::setLauncher([](const QString &, const QStringList &) { return false; });
    // Declares the warning the station logs on failure; if that warning is not emitted, the slot
    // fails.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("无法启动文件管理器"));
    station.button("album")->click();
    FileManager::setLauncher(previous);

    QVERIFY(station.notice()->isVisible());
    // The notice names the folder it could not open: here, the Image folder under a storage path
    // ending in Orvik_windows.
    QVERIFY2(station.notice()->text().startsWith(QStringLiteral("无法打开文件管理器: ")),
             qPrintable(station.notice()->text()));
    QVERIFY(station.notice()->text().endsWith(QStringLiteral("/Orvik_windows/Image")));
}

void MainWindowTest::stoppedCameraClearsReadings()
{
    // The camera entry carries frames=60. The readings appear while frames arrive, and both have
    // to clear once the frames stop.
    Station station("Scope=pattern:160x120@30:frames=60");
    auto *resolution = station.find<QLabel>("resolution_ratio");
    auto *rate = station.find<QLabel>("fps_label");
    QTRY_VERIFY_WITH_TIMEOUT(!rate->text().isEmpty(), 8000);
    QVERIFY(!resolution->text().isEmpty());

    QTRY_VERIFY_WITH_TIMEOUT(rate->text().isEmpty() && resolution->text().isEmpty(), 15000);
    // 1.5 s later the rate must still be empty, so no stale reading comes back.
    QTest::qWait(1500);
    QVERIFY(rate->text().isEmpty());
}

// QTEST_MAIN creates the application object and runs every slot. The .moc include supplies the
// meta-object code for the Q_OBJECT class defined in this .cpp.
QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
