/*
 * Runs the station as an operator would, through its real widgets, with the camera source given in
 * ORVIK_CAMERAS and each test's files inside a testsupport::ScopedWorkDir. operatorPath logs in,
 * takes photos and recordings from the buttons and from TCP commands sent over a real socket,
 * saves a report as PDF and as Word, and switches language. Only after its windows are gone does
 * it open the files in outside readers: QImage, OpenCV, pdftotext, pdfimages and python-docx. The
 * two other tests check that SIGTERM ends a recording as a complete AVI, and that
 * Startup::repairUnfinishedRecordings completes a copy of a half-written one. Modal dialogs are
 * answered by testsupport callbacks, which are registered before the click that opens the modal.
 */
#include "CameraManager.h"
#include "FileUtils.h"
#include "LiveView.h"
#include "LoginWidget.h"
#include "MainWindow.h"
#include "PasswordHash.h"
#include "ReportEditDialog.h"
#include "SettingsDialog.h"
#include "Startup.h"
#include "TcpServer.h"
#include "TcpSettingsDialog.h"
#include "TestSupport.h"
#include "VideoSettingsWidget.h"

#include <QCheckBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>
#include <QtTest>

#include <opencv2/videoio.hpp>

#include <memory>

#include <csignal>

using testsupport::answerNextMessageBox;
using testsupport::whenModalShown;

namespace {

// Seeded into station.ini as account and password hash, then typed into the login form, so both
// sides must stay equal.
const QString kAccount = QStringLiteral("operator");
const QString kPassword = QStringLiteral("scope-7431");
// Must match the 320x240 size in ORVIK_CAMERAS, because every saved photo is compared against it.
const QSize kFrameSize(320, 240);

// Aborts the whole run with qFatal when no child has that object name, so a renamed widget stops
// the test at the lookup rather than at a null pointer further on.
template <typename T> T *child(QObject *parent, const char *name)
{
    T *found = parent->findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("no child %s", name);
    return found;
}

// Files of one kind in the day folder below `base`, oldest name first.
QStringList dayFiles(const QString &base, const QString &pattern)
{
    // The date is read at each call, so the folder is the one named after the day the call runs
    // in.
    const QDir day(base + QLatin1Char('/') +
                   QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
    QStringList paths;
    // The name order is what callers rely on when they take first() and last() as the earlier and
    // the later file.
    for (const QString &name : day.entryList({pattern}, QDir::Files, QDir::Name))
        paths << day.filePath(name);
    return paths;
}

// Port 0 lets the OS pick an unused port. The probe closes when it goes out of scope, so the
// number is free again for the station's own server to listen on.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Grey means red, green and blue are equal in every pixel. An empty image has no pixel to disprove
// this, so it counts as grey.
bool isGrey(const QImage &image)
{
    // Converting first gives one QRgb word per pixel, whatever format the file was read in.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            if (qRed(line[x]) != qGreen(line[x]) || qGreen(line[x]) != qBlue(line[x]))
                return false;
        }
    }
    return true;
}

// Returns -1 when OpenCV cannot open the file, otherwise the count from the container, so callers
// require a value above 0.
int videoFrameCount(const QString &path)
{
    cv::VideoCapture video(path.toStdString());
    return video.isOpened() ? int(video.get(cv::CAP_PROP_FRAME_COUNT)) : -1;
}

// Gives up after 30 s. On a timeout or a non-zero exit it returns a marker holding the program and
// its stderr, so later contains() checks fail and QVERIFY2 prints that marker.
QString run(const QString &program, const QStringList &args)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return QStringLiteral("<%1 failed: %2>").arg(program, process.readAllStandardError());
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Picks `file` for a picture slot of the report editor through the real chooser;
// returns the folder the chooser opened in.
QString pickPicture(ReportEditDialog *editor, int slot, const QString &file)
{
    // Shared, so the string outlives whichever copy of the callback testsupport keeps, and the
    // value written inside it is still readable here after the click.
    auto startFolder = std::make_shared<QString>();
    whenModalShown([file, startFolder](QWidget *w) {
        auto *chooser = qobject_cast<QFileDialog *>(w);
        // Any other modal is closed instead of answered, so the click cannot hang on an unexpected
        // dialog.
        if (!chooser) {
            w->close();
            return;
        }
        *startFolder = chooser->directory().absolutePath();
        // The full path goes into the chooser's name field, and accept is invoked by name because
        // it is a slot.
        chooser->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(file);
        QMetaObject::invokeMethod(chooser, "accept");
    });
    // Slots are counted from 0, while the labels are numbered from 1: slot 0 clicks imageLabel1.
    // The callback must already be registered here, because this click opens the chooser.
    QTest::mouseClick(editor->findChild<QLabel *>(QStringLiteral("imageLabel%1").arg(slot + 1)),
                      Qt::LeftButton);
    return *startFolder;
}

// Presses a save button; returns the saved path from the success box.
QString save(ReportEditDialog *editor, const char *button, const QString &successPrefix)
{
    // Registered before the click, so the success box that the click leads to is answered with Ok
    // and its text is copied into text.
    QString text;
    answerNextMessageBox(QMessageBox::Ok, &text);
    child<QPushButton>(editor, button)->click();
    // The Word report is written in the background; its box comes later.
    QTest::qWaitFor([&text] { return !text.isEmpty(); }, 60000);
    // If the prefix is missing, the whole message is returned, so the path checks that follow fail
    // and show what the box said.
    return text.startsWith(successPrefix) ? text.mid(successPrefix.size()) : text;
}

// A station client on 127.0.0.1 that waits for each command to be read.
class Remote
{
public:
    // received is declared before socket, so the spy on messageReceived exists before the
    // connection is made and no message can be missed.
    Remote(TcpServer *server, quint16 port) : received(server, &TcpServer::messageReceived)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        // Records the result rather than asserting, so the test can QVERIFY it with a clear
        // failure.
        connected = socket.waitForConnected(3000);
    }
    bool send(const QByteArray &command)
    {
        // The count is taken before writing, so only a signal caused by this command ends the
        // wait. The method returns false if none comes within 3 s.
        const int before = received.count();
        socket.write(command);
        // Pushes the bytes out at once instead of waiting for the event loop to write them.
        socket.flush();
        return QTest::qWaitFor([&] { return received.count() > before; }, 3000);
    }

    QSignalSpy received;
    QTcpSocket socket;
    bool connected = false;
};

} // namespace

class EndToEndTest : public QObject
{
    Q_OBJECT

private slots:
    void operatorPath();
    void terminationSignalFinalisesRecording();
    void startUpRepairsKilledRecording();
};

void EndToEndTest::operatorPath()
{
    testsupport::ScopedWorkDir dir;
    {
        // The block scope destroys the QSettings, which writes station.ini before the application
        // first reads it.
        QSettings ini(QStringLiteral("station.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("login/account"), kAccount);
        // Only the hash from PasswordHash::create is stored, so the login has to check the typed
        // password against it.
        ini.setValue(QStringLiteral("login/passwordHash"), PasswordHash::create(kPassword));
    }
    // One camera named Scope, from a pattern source at 320x240 and 30 fps, so the test needs no
    // hardware.
    qputenv("ORVIK_CAMERAS", QByteArray("Scope=pattern:320x240@30"));
    Startup::prepareApplication(*qApp);
    // A fresh work directory holds no remembered language, so nothing may be applied and the
    // Chinese texts compared below are the ones in use.
    QVERIFY(!Startup::applyRememberedLanguage());
    const QString images = dir.storageDir() + QStringLiteral("/Image");
    const QString videos = dir.storageDir() + QStringLiteral("/Video");
    // Outside the storage folder, so a photo that lands here proves the TCP path redirection took
    // effect.
    const QString redirected = dir.root() + QStringLiteral("/from-tcp");

    // Log in.
    auto login = std::make_unique<LoginWidget>();
    login->show();
    child<QLineEdit>(login.get(), "noEdit")->setText(kAccount);
    QTest::keyClicks(child<QLineEdit>(login.get(), "pwdEdit"), kPassword);
    child<QRadioButton>(login.get(), "isReadedRdBtn")->click();
    child<QPushButton>(login.get(), "loginBtn")->click();
    // The window made by the login is taken over here. It is reset before the login widget at the
    // end of the test.
    std::unique_ptr<MainWindow> window(login->createdMainWindow());
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QVERIFY(!login->isVisible());
    QVERIFY(!window->styleSheet().isEmpty());
    // Logging in must leave the account on the first line of ./password.txt.
    QCOMPARE(FileUtils::readLineFromFile(QStringLiteral("./password.txt"), 1), kAccount);

    // Frames arrive.
    auto *display = child<LiveView>(window.get(), "DisplayLabel");
    // Up to 8 s for the first frame to reach the live view before anything is captured.
    QTRY_VERIFY_WITH_TIMEOUT(display->hasPicture(), 8000);
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(window.get(), "resolution_ratio")->text(),
                              QStringLiteral("分辨率: 320x240"), 2000);

    // Adjust the picture, then take a photo with it.
    child<QPushButton>(window.get(), "set")->click();
    auto *settings = window->findChild<SettingsDialog *>();
    QVERIFY(settings && settings->isVisible());
    child<QPushButton>(settings, "bright_pushButton")->click();
    auto *panel = settings->findChild<VideoSettingsWidget *>();
    QVERIFY(panel && panel->isVisible());
    // Grayscale is on for the first photo only, so isGrey can later tell that photo apart from the
    // TCP one.
    child<QSlider>(panel, "brightnessSlider")->setValue(30);
    child<QCheckBox>(panel, "grayscaleCheck")->setChecked(true);
    // Closing the panel keeps it as a child object, so it can be reached again below to turn
    // grayscale off.
    child<QPushButton>(panel, "closeBtn")->click();

    child<QPushButton>(window.get(), "pushButton_2")->click();
    // pushButton_2 is the photo button; the check retries for up to 2 s until exactly one BMP is
    // in today's folder.
    QTRY_COMPARE_WITH_TIMEOUT(dayFiles(images, "*.bmp").size(), 1, 2000);
    const QString greyPhoto = dayFiles(images, "*.bmp").first();

    // Record a few seconds in colour.
    child<QCheckBox>(panel, "grayscaleCheck")->setChecked(false);
    auto *camera = window->findChild<CameraManager *>();
    // pushButton_3 toggles recording: on, about 2 s of frames, then off, leaving exactly one AVI.
    child<QPushButton>(window.get(), "pushButton_3")->click();
    QVERIFY(camera->isRecording());
    QTest::qWait(2000);
    child<QPushButton>(window.get(), "pushButton_3")->click();
    QVERIFY(!camera->isRecording());
    QCOMPARE(dayFiles(videos, "*.avi").size(), 1);

    // The TCP server, started from its window, driven from a real socket.
    child<QPushButton>(settings, "tcp_pushButton")->click();
    auto *tcpWindow = settings->findChild<TcpSettingsDialog *>();
    QVERIFY(tcpWindow);
    const quint16 port = freePort();
    // serverPort() is 0 when the probe could not listen, so this rejects a failed probe as well as
    // a privileged port.
    QVERIFY(port >= 1024);
    child<QSpinBox>(tcpWindow, "portSpinBox")->setValue(port);
    child<QPushButton>(tcpWindow, "startStopBtn")->click();
    QCOMPARE(child<QLabel>(tcpWindow, "statusLabel")->text(),
             QStringLiteral("运行中 (端口: %1)").arg(port));

    // Each send waits until the server has reported reading that command, so the next command is
    // written only after it.
    Remote remote(window->findChild<TcpServer *>(), port);
    QVERIFY(remote.connected);
    QVERIFY(remote.send("photo"));
    QTRY_COMPARE_WITH_TIMEOUT(dayFiles(images, "*.bmp").size(), 2, 2000);
    const QString tcpPhoto = dayFiles(images, "*.bmp").last();

    // The remote start and stop must behave like the button and add a second AVI.
    QVERIFY(remote.send("video-start"));
    QTRY_VERIFY_WITH_TIMEOUT(camera->isRecording(), 2000);
    QTest::qWait(1500);
    QVERIFY(remote.send("video-stop"));
    QTRY_VERIFY_WITH_TIMEOUT(!camera->isRecording(), 2000);
    QCOMPARE(dayFiles(videos, "*.avi").size(), 2);

    // The redirect applies to the next photo: it lands in from-tcp's day folder while Image keeps
    // its two.
    QVERIFY(remote.send(("photo-filepath:" + redirected).toUtf8()));
    QVERIFY(remote.send("photo"));
    QTRY_COMPARE_WITH_TIMEOUT(dayFiles(redirected, "*.bmp").size(), 1, 2000);
    QCOMPARE(dayFiles(images, "*.bmp").size(), 2);

    // The report editor with two of the photos, saved both ways.
    child<QPushButton>(settings, "report_pushButton")->click();
    auto *editor = settings->findChild<ReportEditDialog *>();
    QVERIFY(editor && editor->isVisible());
    child<QLineEdit>(editor, "nameEdit")->setText(QStringLiteral("张三"));
    child<QLineEdit>(editor, "caseNoEdit")->setText(QStringLiteral("E2E-0042"));
    // The chooser must open in the folder of the photo taken last, which is the redirected one.
    QCOMPARE(pickPicture(editor, 0, greyPhoto), QDir(redirected).absolutePath());
    pickPicture(editor, 1, tcpPhoto);

    // PDF first, then Word; the Word success box arrives later, which is why save waits up to 60
    // s.
    const QString pdf = save(editor, "savePdfBtn", QStringLiteral("PDF 报告已保存至:\n"));
    const QString docx = save(editor, "saveWordBtn", QStringLiteral("Word 报告已保存至:\n"));

    // English and back: every open window follows; what was typed stays.
    auto *photoButton = child<QPushButton>(window.get(), "pushButton_2");
    // The first click switches to English, the second back; the editor keeps the name typed before
    // the switch.
    child<QPushButton>(settings, "language_pushButton")->click();
    QCOMPARE(photoButton->text(), QStringLiteral("Capture"));
    QCOMPARE(child<QLabel>(settings, "language_label")->text(), QStringLiteral("Language"));
    QCOMPARE(child<QLabel>(editor, "titleLabel")->text(), QStringLiteral("Report Editor"));
    QCOMPARE(child<QLineEdit>(editor, "nameEdit")->text(), QStringLiteral("张三"));
    child<QPushButton>(settings, "language_pushButton")->click();
    QCOMPARE(photoButton->text(), QStringLiteral("拍照"));
    QCOMPARE(child<QLabel>(editor, "titleLabel")->text(), QStringLiteral("报告编辑"));
    // After switching back, language.txt must hold 0 on its first line.
    QCOMPARE(FileUtils::readLineFromFile(QStringLiteral("./language.txt"), 1), QStringLiteral("0"));

    window->close();
    // Closing the main window must release the camera before the objects are destroyed.
    QVERIFY(!camera->isCameraOpen());
    remote.socket.disconnectFromHost();
    window.reset();
    login.reset();
    qunsetenv("ORVIK_CAMERAS");

    // Every file where it belongs, and each opens in its reader.
    const QStringList photos = dayFiles(images, "*.bmp") + dayFiles(redirected, "*.bmp");
    // Two photos from Image (button and TCP) and one from the redirected folder.
    QCOMPARE(photos.size(), 3);
    for (const QString &path : photos) {
        const QImage photo(path);
        QVERIFY2(!photo.isNull(), qPrintable(path));
        QCOMPARE(photo.size(), kFrameSize);
    }
    QVERIFY(isGrey(QImage(greyPhoto)));
    QVERIFY(!isGrey(QImage(tcpPhoto)));

    // Every recording must open in OpenCV with at least one frame.
    for (const QString &path : dayFiles(videos, "*.avi"))
        QVERIFY2(videoFrameCount(path) > 0, qPrintable(path));

    // Both reports must be written directly in the storage folder's report directory.
    const QString reports = QDir(dir.storageDir() + QStringLiteral("/report")).absolutePath();
    QCOMPARE(QFileInfo(pdf).absolutePath(), reports);
    QCOMPARE(QFileInfo(docx).absolutePath(), reports);
    QVERIFY2(QFileInfo(pdf).fileName().startsWith(QStringLiteral("报告_")), qPrintable(pdf));
    QVERIFY(pdf.endsWith(QLatin1String(".pdf")));
    QVERIFY(docx.endsWith(QLatin1String(".docx")));

    // The trailing - makes pdftotext write the text to stdout, where run() collects it.
    const QString pdfText = run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    QVERIFY2(pdfText.contains(QStringLiteral("张三")), qPrintable(pdfText));
    QVERIFY2(pdfText.contains(QStringLiteral("E2E-0042")), qPrintable(pdfText));
    const QStringList pdfImages = run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf})
                                      .split('\n', Qt::SkipEmptyParts);
    QCOMPARE(pdfImages.size() - 2, 2); // two header lines, then one line per picture

    // A python-docx script prints the number of inline pictures first, then each paragraph, then
    // each table row, so the picture count can be checked as the first line.
    const QString wordText =
        run(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import sys, docx\n"
                            "d = docx.Document(sys.argv[1])\n"
                            "print(len(d.inline_shapes))\n"
                            "print('\\n'.join(p.text for p in d.paragraphs))\n"
                            "for t in d.tables:\n"
                            "    for row in t.rows:\n"
                            "        print(' '.join(c.text for c in row.cells))\n"),
             docx});
    // Two pictures were picked into the editor, so the first line must read 2.
    QVERIFY2(wordText.startsWith(QLatin1String("2\n")), qPrintable(wordText));
    QVERIFY2(wordText.contains(QStringLiteral("张三")), qPrintable(wordText));
    QVERIFY2(wordText.contains(QStringLiteral("E2E-0042")), qPrintable(wordText));
}

// Logout or shutdown sends SIGTERM: the station ends as when its window is
// closed, and the recording that was running is a complete file.
void EndToEndTest::terminationSignalFinalisesRecording()
{
    testsupport::ScopedWorkDir dir;
    qputenv("ORVIK_CAMERAS", QByteArray("Scope=pattern:320x240@30"));
    Startup::prepareApplication(*qApp);
    // Installs the handler that turns SIGTERM into the same shutdown as closing the window.
    Startup::endOnTerminationSignals(*qApp);
    const QString videos = dir.storageDir() + QStringLiteral("/Video");

    auto window = std::make_unique<MainWindow>();
    window->show();
    QTRY_VERIFY_WITH_TIMEOUT(child<LiveView>(window.get(), "DisplayLabel")->hasPicture(), 8000);
    child<QPushButton>(window.get(), "pushButton_3")->click();
    QTest::qWait(1000);

    ::raise(SIGTERM);
    // Waits up to 5 s for the handler to close the window and finish the recording.
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 5000);
    const QStringList recorded = dayFiles(videos, "*.avi");
    QCOMPARE(recorded.size(), 1);
    // The FFmpeg backend is requested by name, so the frame count is read from the file's header.
    cv::VideoCapture video(recorded.first().toStdString(), cv::CAP_FFMPEG);
    QVERIFY(video.isOpened());
    // The header's count is only right in a finalised file.
    QVERIFY2(video.get(cv::CAP_PROP_FRAME_COUNT) >= 10,
             qPrintable(QString::number(video.get(cv::CAP_PROP_FRAME_COUNT))));
}

// A copy of a file being recorded is what kill -9 leaves behind: frames
// without header counts or index. The next start finishes it in place.
void EndToEndTest::startUpRepairsKilledRecording()
{
    testsupport::ScopedWorkDir dir;
    qputenv("ORVIK_CAMERAS", QByteArray("Scope=pattern:320x240@30"));
    Startup::prepareApplication(*qApp);
    const QString videos = dir.storageDir() + QStringLiteral("/Video");
    // A day folder other than today's, so dayFiles never lists it and the repair has to find it
    // under Video by itself.
    const QString killed = videos + QStringLiteral("/20000101/killed.avi");
    QVERIFY(QDir().mkpath(QFileInfo(killed).absolutePath()));

    auto window = std::make_unique<MainWindow>();
    window->show();
    QTRY_VERIFY_WITH_TIMEOUT(child<LiveView>(window.get(), "DisplayLabel")->hasPicture(), 8000);
    child<QPushButton>(window.get(), "pushButton_3")->click();
    QTest::qWait(2000);
    const QStringList recording = dayFiles(videos, "*.avi");
    QCOMPARE(recording.size(), 1);
    // Copied while recording is still running, so the copy has frames but no completed header or
    // index.
    QVERIFY(QFile::copy(recording.first(), killed));
    // Destroying the window stops the recording and completes the original file, which the repair
    // must then leave alone.
    window.reset();

    const auto headerFrames = [](const QString &path) {
        cv::VideoCapture video(path.toStdString(), cv::CAP_FFMPEG);
        return video.isOpened() ? video.get(cv::CAP_PROP_FRAME_COUNT) : -1.0;
    };
    // At most 0 covers both a file OpenCV cannot open (-1) and a header count of 0.
    QVERIFY(headerFrames(killed) <= 0);
    // Frame count and size are saved so that the finished file can be checked as unchanged after
    // the repair.
    const double finishedFrames = headerFrames(recording.first());
    const qint64 finishedSize = QFileInfo(recording.first()).size();

    Startup::repairUnfinishedRecordings();
    // About two seconds at 30 fps were in the copy; the finished file is untouched.
    QVERIFY2(headerFrames(killed) >= 40, qPrintable(QString::number(headerFrames(killed))));
    // Empty chunks repeat the frame before (the recorder keeps real time on a busy
    // machine), so only chunks with data decode to a picture of their own.
    const auto indexedFrames = [](const QString &path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return qMakePair(-1, -1);
        const QByteArray bytes = file.readAll();
        // The last idx1 is taken, so that the same four bytes earlier in the frame data are not
        // read as the index.
        const int idx1 = bytes.lastIndexOf("idx1");
        if (idx1 < 0)
            return qMakePair(-1, -1);
        const auto word = [&bytes](int at) {
            return qFromLittleEndian<quint32>(bytes.constData() + at);
        };
        // The 4 bytes after the tag give the index size in bytes, clamped to the file: a size of
        // 640 gives 40 entries of 16 bytes from idx1+8 up to idx1+648.
        const int end = qMin(bytes.size(), idx1 + 8 + int(word(idx1 + 4)));
        int all = 0;
        int withData = 0;
        // Each 16-byte entry holds a chunk id, flags, offset and size; only 00dc entries of stream
        // 0 video are counted, and a size above 0 marks one with data.
        for (int at = idx1 + 8; at + 16 <= end; at += 16) {
            if (bytes.mid(at, 4) != "00dc")
                continue;
            ++all;
            withData += word(at + 12) > 0 ? 1 : 0;
        }
        return qMakePair(all, withData);
    };
    const QPair<int, int> indexed = indexedFrames(killed);
    // The repaired header's frame count must equal the number of video entries in the index.
    QCOMPARE(double(indexed.first), headerFrames(killed));
    cv::VideoCapture decoder(killed.toStdString(), cv::CAP_FFMPEG);
    int decoded = 0;
    // Counts only decoded frames of the full 320x240 size.
    for (cv::Mat frame; decoder.read(frame);)
        decoded += frame.size() == cv::Size(320, 240) ? 1 : 0;
    // At least 40 entries with data, and at least 95% of them decoded: with 42 entries with data,
    // 0.95*42 = 39.9, so 40 must decode.
    QVERIFY2(indexed.second >= 40 && decoded >= 0.95 * indexed.second,
             qPrintable(QStringLiteral("%1 of %2").arg(decoded).arg(indexed.second)));
    QCOMPARE(headerFrames(recording.first()), finishedFrames);
    QCOMPARE(QFileInfo(recording.first()).size(), finishedSize);
}

// Creates the application and runs the private slots in the order they are declared; the moc
// include is needed because the class with Q_OBJECT lives in this .cpp.
QTEST_MAIN(EndToEndTest)
#include "tst_e2e.moc"
