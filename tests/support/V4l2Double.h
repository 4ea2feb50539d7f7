// The test side of the V4L2 double (support/v4l2double): device nodes in a
// scratch folder the station enumerates (ORVIK_V4L2_DIR), the double's
// configuration written there, and what the double reports read back.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QSaveFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace v4l2test {

struct Camera
{
    QString node = QStringLiteral("video0"); // file name in the device folder
    QString card = QStringLiteral("USB Endoscope");
    QString busInfo = QStringLiteral("usb-0000:00:14.0-1");
    QString serial;
    QString usbId;
    // "MJPG 1920x1080@30,15; YUYV 640x480@30"
    QString formats = QStringLiteral("MJPG 1920x1080@30; YUYV 640x480@30");
    QString state = QStringLiteral("present"); // present, unplugged, stalled, busy
    bool metadata = false;
    int damageEvery = 0;
    int sceneTemperature = 0; // what automatic white balance settles on; 0: no change
    QString controls = QStringLiteral("all"); // or a comma list of control keys, or empty
    QMap<QString, QString> controlRanges;     // key -> "min:max:step:default"
    int plug = 0;                             // set by V4l2Double::plug()
};

class V4l2Double
{
public:
    V4l2Double()
    {
        dir.setAutoRemove(true);
        QDir(dir.path()).mkpath(QStringLiteral("dev"));
        QDir(dir.path()).mkpath(QStringLiteral("state"));
        QDir(dir.path()).mkpath(QStringLiteral("jpeg"));
        qputenv("ORVIK_V4L2_DIR", devDir().toUtf8());
        qputenv("V4L2DOUBLE_CONFIG", configPath().toUtf8());
        qputenv("V4L2DOUBLE_STATE", stateDir().toUtf8());
        writeConfig();
    }
    ~V4l2Double()
    {
        // Open files of the station see the cameras unplugged, not vanished.
        for (Camera &c : cameras)
            c.state = QStringLiteral("unplugged");
        writeConfig();
        qunsetenv("ORVIK_V4L2_DIR");
        qunsetenv("V4L2DOUBLE_CONFIG");
        qunsetenv("V4L2DOUBLE_STATE");
    }
    V4l2Double(const V4l2Double &) = delete;
    V4l2Double &operator=(const V4l2Double &) = delete;

    // Empty when the double can run here, else why not (for QSKIP).
    static QString unavailable()
    {
        if (!qEnvironmentVariable("LD_PRELOAD").contains(QLatin1String("v4l2double")))
            return QStringLiteral("the V4L2 double is not preloaded (LD_PRELOAD)");
        QTemporaryDir probe;
        const QByteArray node = QFile::encodeName(probe.path() + QStringLiteral("/probe"));
        if (::mknod(node.constData(), S_IFCHR | 0660, makedev(81, 250)) != 0)
            return QStringLiteral("device nodes cannot be made here (mknod: %1)")
                .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return {};
    }

    QString devDir() const { return dir.path() + QStringLiteral("/dev"); }
    QString stateDir() const { return dir.path() + QStringLiteral("/state"); }
    QString configPath() const { return dir.path() + QStringLiteral("/v4l2double.conf"); }
    QString path(const QString &node) const { return devDir() + QLatin1Char('/') + node; }

    // Plugs a camera in: its node appears and the double answers for it.
    bool plug(const Camera &camera)
    {
        unplugQuietly(camera.node);
        const QByteArray node = QFile::encodeName(path(camera.node));
        static unsigned minor = 200;
        if (::mknod(node.constData(), S_IFCHR | 0660, makedev(81, minor++)) != 0)
            return false;
        for (const QString &size : jpegSizes(camera.formats))
            writeJpeg(size);
        cameras.append(camera);
        cameras.last().plug = ++plugs;
        writeConfig();
        return true;
    }

    // The node goes away; open files of it fail with ENODEV.
    void unplug(const QString &node)
    {
        unplugQuietly(node);
        writeConfig();
    }

    void setState(const QString &node, const QString &state)
    {
        for (Camera &c : cameras)
            if (c.node == node)
                c.state = state;
        writeConfig();
    }

    Camera *camera(const QString &node)
    {
        for (Camera &c : cameras)
            if (c.node == node)
                return &c;
        return nullptr;
    }
    // After changing a camera through camera().
    void update() { writeConfig(); }

    // What the double reports for a node: opens, open_now, streaming, format
    // ("MJPG 1920x1080"), fps, frames, missed, damaged, control.<key>.
    // What the double holds for one control (by its configuration name).
    QString control(const QString &node, const char *key) const
    {
        return state(node).value(QStringLiteral("control.") + QLatin1String(key));
    }

    QMap<QString, QString> state(const QString &node) const
    {
        QMap<QString, QString> values;
        QFile file(stateDir() + QLatin1Char('/') + node + QStringLiteral(".state"));
        if (!file.open(QIODevice::ReadOnly))
            return values;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const int eq = line.indexOf('=');
            if (eq > 0)
                values.insert(QString::fromUtf8(line.left(eq)),
                              QString::fromUtf8(line.mid(eq + 1)));
        }
        return values;
    }

    // Replaces the picture sent at a size ("1920x1080"); before plug().
    void setJpeg(const QString &size, const QByteArray &jpeg)
    {
        QFile file(jpegPath(size));
        if (file.open(QIODevice::WriteOnly))
            file.write(jpeg);
    }

    // The JPEG the double sends at a size, before it adds its frame comment.
    QByteArray jpeg(int width, int height) const
    {
        QFile file(jpegPath(QStringLiteral("%1x%2").arg(width).arg(height)));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A delivered frame without the comment naming it, and its number (-1
    // when it carries none).
    static QByteArray withoutFrameComment(const QByteArray &frame, qint64 *number = nullptr)
    {
        if (number)
            *number = -1;
        if (frame.size() < 6 || uchar(frame[2]) != 0xFF || uchar(frame[3]) != 0xFE)
            return frame;
        const int length = (uchar(frame[4]) << 8) | uchar(frame[5]);
        const QByteArray text = frame.mid(6, length - 2);
        if (number && text.startsWith("v4l2double frame "))
            *number = text.mid(17).toLongLong();
        return frame.left(2) + frame.mid(4 + length);
    }

private:
    QString jpegPath(const QString &size) const
    {
        return dir.path() + QStringLiteral("/jpeg/") + size + QStringLiteral(".jpg");
    }

    static QStringList jpegSizes(const QString &formats)
    {
        QStringList sizes;
        for (const QString &entry : formats.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QStringList parts = entry.trimmed().split(QLatin1Char(' '));
            if (parts.size() == 2 && parts[0] == QLatin1String("MJPG"))
                sizes << parts[1].section(QLatin1Char('@'), 0, 0);
        }
        return sizes;
    }

    // A picture that differs per size, so a recording shows which one it got.
    void writeJpeg(const QString &size)
    {
        if (QFile::exists(jpegPath(size)))
            return;
        const int width = size.section(QLatin1Char('x'), 0, 0).toInt();
        const int height = size.section(QLatin1Char('x'), 1, 1).toInt();
        cv::Mat image(height, width, CV_8UC3);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.at<cv::Vec3b>(y, x) =
                    cv::Vec3b(uchar(x * 255 / width), uchar(y * 255 / height),
                              uchar((width + height) & 0xff));
        cv::putText(image, size.toStdString(), cv::Point(width / 10, height / 2),
                    cv::FONT_HERSHEY_SIMPLEX, width / 400.0, cv::Scalar(255, 255, 255), 3);
        std::vector<uchar> bytes;
        cv::imencode(".jpg", image, bytes, {cv::IMWRITE_JPEG_QUALITY, 85});
        QFile file(jpegPath(size));
        if (file.open(QIODevice::WriteOnly))
            file.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size()));
    }

    void unplugQuietly(const QString &node)
    {
        QFile::remove(path(node));
        for (int i = cameras.size() - 1; i >= 0; --i)
            if (cameras[i].node == node)
                cameras.removeAt(i);
    }

    void writeConfig()
    {
        QString text;
        for (const Camera &c : qAsConst(cameras)) {
            text += QStringLiteral("[%1]\n").arg(path(c.node));
            text += QStringLiteral("card=%1\nbus_info=%2\nformats=%3\nstate=%4\nplug=%5\n")
                        .arg(c.card, c.busInfo, c.formats, c.state, QString::number(c.plug));
            if (!c.serial.isEmpty())
                text += QStringLiteral("serial=%1\n").arg(c.serial);
            if (!c.usbId.isEmpty())
                text += QStringLiteral("usb_id=%1\n").arg(c.usbId);
            if (c.metadata)
                text += QStringLiteral("metadata=1\n");
            if (c.damageEvery > 0)
                text += QStringLiteral("damage=%1\n").arg(c.damageEvery);
            if (c.sceneTemperature > 0)
                text += QStringLiteral("scene_temperature=%1\n").arg(c.sceneTemperature);
            text += QStringLiteral("jpegdir=%1/jpeg\ncontrols=%2\n").arg(dir.path(), c.controls);
            for (auto it = c.controlRanges.cbegin(); it != c.controlRanges.cend(); ++it)
                text += QStringLiteral("control.%1=%2\n").arg(it.key(), it.value());
        }
        // Each version differs in size too, so the double never misses one
        // written within the same clock tick.
        text += QStringLiteral("# revision %1\n").arg(QString(++revision, QLatin1Char('x')));
        QSaveFile file(configPath());
        if (file.open(QIODevice::WriteOnly)) {
            file.write(text.toUtf8());
            file.commit();
        }
    }

    QTemporaryDir dir;
    QList<Camera> cameras;
    int revision = 0;
    int plugs = 0;
};

} // namespace v4l2test

#include <unistd.h>

namespace v4l2test {

// Starts this test program again with the double preloaded when it is not
// (a test program run by hand); returns when it is, or cannot be.
inline void preloadAndRestart(char **argv, const char *library)
{
    const QByteArray preload = qgetenv("LD_PRELOAD");
    if (preload.contains("v4l2double") || qEnvironmentVariableIsSet("V4L2DOUBLE_RESTARTED"))
        return;
    qputenv("V4L2DOUBLE_RESTARTED", "1");
    qputenv("LD_PRELOAD", preload.isEmpty() ? QByteArray(library) : preload + ':' + library);
    ::execv("/proc/self/exe", argv);
}

} // namespace v4l2test
