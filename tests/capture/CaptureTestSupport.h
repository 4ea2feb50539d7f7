// Helpers shared by the capture tests: the virtual camera list, the message
// log, recorded videos read back with OpenCV.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <string>

namespace capturetest {

// Sets ORVIK_CAMERAS for one test and restores the previous value.
class ScopedCameras
{
public:
    // Records whether the variable was set, and its old value, before set overwrites it.
    explicit ScopedCameras(const QString &value)
        : hadValue(qEnvironmentVariableIsSet("ORVIK_CAMERAS")), previous(qgetenv("ORVIK_CAMERAS"))
    {
        set(value);
    }
    ~ScopedCameras()
    {
        // A variable that was unset before is unset again rather than left set to an empty value.
        if (hadValue)
            qputenv("ORVIK_CAMERAS", previous);
        else
            qunsetenv("ORVIK_CAMERAS");
    }
    // Copying is forbidden, so the restore happens once.
    ScopedCameras(const ScopedCameras &) = delete;
    ScopedCameras &operator=(const ScopedCameras &) = delete;

    // Can change the value during a test; the destructor still restores the value from before
    // construction.
    void set(const QString &value) { qputenv("ORVIK_CAMERAS", value.toUtf8()); }

private:
    bool hadValue;
    QByteArray previous;
};

// Collects every message of Qt's message log (from any thread) while alive.
class LogCapture
{
public:
    // Keeps the previous handler so the destructor can put it back.
    LogCapture() { previous = qInstallMessageHandler(&LogCapture::handler); }
    ~LogCapture()
    {
        // The handler is restored before the lines are cleared, so no message is appended after
        // the clear.
        qInstallMessageHandler(previous);
        QMutexLocker lock(&mutex());
        lines().clear();
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Counts the captured messages that begin with start.
    static int count(const QString &start)
    {
        QMutexLocker lock(&mutex());
        int n = 0;
        for (const QString &line : lines())
            n += line.startsWith(start) ? 1 : 0;
        return n;
    }
    static QStringList all()
    {
        QMutexLocker lock(&mutex());
        return lines();
    }

private:
    // Records the text only, drops type and context, and does not pass the message on to the
    // previous handler.
    static void handler(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        QMutexLocker lock(&mutex());
        lines().append(message);
    }
    // Function-local statics are created on first use; the mutex and the lines are shared by every
    // instance and by every thread.
    static QMutex &mutex()
    {
        static QMutex m;
        return m;
    }
    static QStringList &lines()
    {
        static QStringList l;
        return l;
    }

    QtMessageHandler previous = nullptr;
};

struct VideoInfo
{
    bool opened = false;
    int fourcc = 0;
    int width = 0;
    int height = 0;
    double fps = 0.0;
    int frames = 0;
};

// Opens the file with the FFmpeg backend. When opening fails, it returns with opened false and
// every other field zero.
inline VideoInfo readVideo(const QString &path)
{
    VideoInfo info;
    cv::VideoCapture video(path.toStdString(), cv::CAP_FFMPEG);
    info.opened = video.isOpened();
    if (!info.opened)
        return info;
    info.fourcc = static_cast<int>(video.get(cv::CAP_PROP_FOURCC));
    info.width = static_cast<int>(video.get(cv::CAP_PROP_FRAME_WIDTH));
    info.height = static_cast<int>(video.get(cv::CAP_PROP_FRAME_HEIGHT));
    info.fps = video.get(cv::CAP_PROP_FPS);
    cv::Mat frame;
    // Frames are counted by decoding every one of them, not taken from the container's frame
    // count.
    while (video.read(frame))
        ++info.frames;
    return info;
}

inline int mjpg()
{
    // The MJPG code, for comparison with VideoInfo::fourcc.
    return cv::VideoWriter::fourcc('M', 'J', 'P', 'G');
}

// Resident set size of this process in KiB.
inline long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // Returns -1 when the file cannot be read or has no VmRSS line. Example: "VmRSS:\t 12345 kB"
    // becomes "12345 kB" after the prefix is skipped and the text trimmed, and its first
    // space-separated field gives 12345.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

} // namespace capturetest
