#include "CameraSource.h"

#include "V4l2Node.h"

#include <QCameraInfo>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>

#include <cmath>

#include <sys/stat.h>

namespace {

const char *const demoSource = "pattern:1280x720@30";

// The list file is read on every hot-plug poll, so an unreadable file is
// reported once until it becomes readable again.
QMutex unreadableMutex;
QString unreadablePath;

void noteListReadable(const QString &path, bool readable)
{
    QMutexLocker lock(&unreadableMutex);
    if (readable) {
        unreadablePath.clear();
        return;
    }
    if (unreadablePath == path)
        return;
    unreadablePath = path;
    qWarning() << "[CameraSource] 无法读取摄像头列表文件:" << path;
}

QString gstQuoted(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// Like a real camera's driver ring: a reader that falls behind (or pauses)
// loses the oldest frames instead of receiving them later in a burst.
const char *const appSink = "appsink drop=true max-buffers=4";

// pattern:WxH@FPS, then options in any order: frames=N ends the stream after
// N frames (an unplug), mjpeg delivers JPEG images as a Motion-JPEG camera does.
std::string patternPipeline(const QString &source)
{
    static const QRegularExpression re(QStringLiteral(
        "^pattern:(\\d{1,5})x(\\d{1,5})@(\\d{1,4}(?:\\.\\d{1,3})?)((?::[a-z]+(?:=\\d{1,9})?)*)$"));
    const QRegularExpressionMatch m = re.match(source);
    if (!m.hasMatch())
        return {};
    const int width = m.captured(1).toInt();
    const int height = m.captured(2).toInt();
    const double fps = m.captured(3).toDouble();
    int frames = -1;
    bool mjpeg = false;
    const QStringList options = m.captured(4).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &option : options) {
        if (option == QLatin1String("mjpeg") && !mjpeg)
            mjpeg = true;
        else if (option.startsWith(QLatin1String("frames=")) && frames < 0)
            frames = option.mid(7).toInt();
        else
            return {};
    }
    if (width < 1 || height < 1 || width > 8192 || height > 8192 || fps <= 0.0 || frames == 0)
        return {};
    const int rateNum = static_cast<int>(std::lround(fps * 1000.0));
    QString pipeline = QStringLiteral("videotestsrc is-live=true pattern=smpte horizontal-speed=4");
    if (frames > 0)
        pipeline += QStringLiteral(" num-buffers=%1").arg(frames);
    pipeline += QStringLiteral(" ! video/x-raw,width=%1,height=%2,framerate=%3/1000 ! videoconvert")
                    .arg(width)
                    .arg(height)
                    .arg(rateNum);
    pipeline += mjpeg ? QStringLiteral(" ! jpegenc quality=85 ! image/jpeg")
                      : QStringLiteral(" ! video/x-raw,format=BGR");
    pipeline += QLatin1String(" ! ") + QLatin1String(appSink);
    return pipeline.toStdString();
}

std::string filePipeline(const QString &source)
{
    const QString path = source.mid(int(qstrlen("file:")));
    const QFileInfo info(path);
    // A named pipe is a stream another program feeds, like a camera's.
    struct stat node;
    const bool fifo = !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &node) == 0 &&
                      S_ISFIFO(node.st_mode);
    if (path.isEmpty() || !(info.isFile() || fifo) || !info.isReadable())
        return {};
    // sync=true paces the frames at the file's own rate.
    return QStringLiteral("filesrc location=%1 ! decodebin ! videoconvert"
                          " ! video/x-raw,format=BGR ! %2 sync=true")
        .arg(gstQuoted(info.absoluteFilePath()), QLatin1String(appSink))
        .toStdString();
}

} // namespace

QList<CameraDevice> CameraSource::availableCameras()
{
    const QString list = qEnvironmentVariable("ORVIK_CAMERAS").trimmed();
    if (!list.isEmpty())
        return parseCameraList(list);

    QList<CameraDevice> cameras;
#if defined(Q_OS_LINUX)
    // Not QCameraInfo: its list names an unplugged camera for seconds.
    const QList<V4l2Node::Listed> nodes = V4l2Node::captureNodes();
    for (const V4l2Node::Listed &node : nodes) {
        QString name = node.identity.name.isEmpty() ? node.path : node.identity.name;
        int same = 0;
        for (const CameraDevice &earlier : qAsConst(cameras))
            same += earlier.identity.name == node.identity.name;
        if (same > 0)
            name += QStringLiteral(" (%1)").arg(same + 1);
        cameras.append({name, node.path, false, node.identity});
    }
#else
    const QList<QCameraInfo> infos = QCameraInfo::availableCameras();
    for (const QCameraInfo &info : infos)
        cameras.append({info.description(), info.deviceName(), false, {}});
#endif
    return cameras;
}

QList<CameraDevice> CameraSource::parseCameraList(const QString &text, bool fromFile)
{
    QList<CameraDevice> cameras;
    const QString trimmed = text.trimmed();
    if (!fromFile && trimmed == QLatin1String("demo")) {
        cameras.append({QStringLiteral("Demo Camera"), QLatin1String(demoSource), true, {}});
        return cameras;
    }
    if (!fromFile && trimmed.startsWith(QLatin1Char('@'))) {
        const QString path = trimmed.mid(1);
        QFile file(path);
        const bool readable = file.open(QIODevice::ReadOnly | QIODevice::Text);
        noteListReadable(path, readable);
        if (!readable)
            return cameras;
        return parseCameraList(QString::fromUtf8(file.readAll()), true);
    }

    const QStringList entries =
        fromFile ? text.split(QLatin1Char('\n')) : text.split(QLatin1Char(';'));
    for (const QString &raw : entries) {
        const QString entry = raw.trimmed();
        if (entry.isEmpty() || (fromFile && entry.startsWith(QLatin1Char('#'))))
            continue;
        // An entry without a source stays listed: it then fails to open like
        // a device that cannot be opened, instead of shifting the positions.
        const int eq = entry.indexOf(QLatin1Char('='));
        const QString name = eq < 0 ? entry : entry.left(eq).trimmed();
        const QString source = eq < 0 ? QString() : entry.mid(eq + 1).trimmed();
        cameras.append({name.isEmpty() ? source : name, source, true, {}});
    }
    return cameras;
}

std::string CameraSource::pipelineFor(const QString &source)
{
    if (source.startsWith(QLatin1String("pattern:")))
        return patternPipeline(source);
    if (source.startsWith(QLatin1String("file:")))
        return filePipeline(source);
    return {};
}

bool CameraCapture::openDevice(const CameraDevice &device, int index)
{
    virtualSource = device.isVirtual;
    if (device.isVirtual) {
        const std::string pipeline = CameraSource::pipelineFor(device.deviceName);
        return !pipeline.empty() && open(pipeline, cv::CAP_GSTREAMER);
    }
#if defined(Q_OS_LINUX)
    // By device node: list position i and /dev/videoi differ as soon as a
    // camera exposes a second (metadata) node.
    Q_UNUSED(index)
    return !device.deviceName.isEmpty() && open(device.deviceName.toStdString(), cv::CAP_V4L2);
#else
    // DirectShow lists cameras in the order OpenCV numbers them.
    return open(index, cv::CAP_ANY);
#endif
}

bool CameraCapture::set(int propId, double value)
{
    if (virtualSource)
        return false;
    return cv::VideoCapture::set(propId, value);
}
