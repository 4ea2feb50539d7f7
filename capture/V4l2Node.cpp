/*
 * Probes V4L2 nodes directly on Linux: captureNodes lists the character devices in the device
 * folder, offeredModes walks formats, then sizes, then frame intervals through ioctls, and access
 * asks for zero buffers to tell a free node from a busy or vanished one. Each probe opens the node
 * non-blocking and closes it before returning. On other platforms the lists are empty and every
 * node reads as Free.
 */
#include "V4l2Node.h"

#include <QCollator>
#include <QDir>
#include <QFile>

#include <algorithm>

#if defined(Q_OS_LINUX)
#include <cerrno>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

QString V4l2Node::deviceDir()
{
    // An empty variable falls back to /dev.
    const QString dir = qEnvironmentVariable("ORVIK_V4L2_DIR");
    return dir.isEmpty() ? QStringLiteral("/dev") : dir;
}

#if defined(Q_OS_LINUX)
namespace {

int openNode(const QString &path)
{
    // O_NONBLOCK keeps the open from waiting on the device; O_CLOEXEC keeps the descriptor out of
    // child processes.
    return ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

// The code is packed with its first character in the lowest byte; trimming drops padding spaces.
QString fourccText(__u32 f)
{
    QString text;
    for (int i = 0; i < 4; ++i)
        text += QLatin1Char(char((f >> (8 * i)) & 0xff));
    return text.trimmed();
}

// A signal that interrupts the ioctl makes it run again instead of ending an enumeration early.
int xioctl(int fd, unsigned long request, void *arg)
{
    int result;
    do {
        result = ::ioctl(fd, request, arg);
    } while (result == -1 && errno == EINTR);
    return result;
}

} // namespace

QList<V4l2Node::Listed> V4l2Node::captureNodes()
{
    QDir dir(deviceDir());
    // QDir::System is needed for device nodes to be listed at all.
    QStringList names = dir.entryList({QStringLiteral("video*")}, QDir::System | QDir::Files);
    QCollator collator;
    collator.setNumericMode(true);
    // Numeric collation puts video2 before video10.
    std::sort(names.begin(), names.end(), collator);

    QList<Listed> nodes;
    for (const QString &name : qAsConst(names)) {
        const QString path = dir.filePath(name);
        struct stat info;
        if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISCHR(info.st_mode))
            continue;
        bool capture = false;
        const CameraIdentity identity = CameraIdentity::ofNode(path, &capture);
        // Only nodes that CameraIdentity::ofNode reports as capture nodes are kept.
        if (capture)
            nodes.append({path, identity});
    }
    return nodes;
}

QList<OfferedMode> V4l2Node::offeredModes(const QString &path)
{
    QList<OfferedMode> modes;
    const int fd = openNode(path);
    if (fd < 0)
        return modes;
    // The index caps only bound the loops; a driver ends each list by failing the ioctl.
    for (__u32 f = 0; f < 64; ++f) {
        v4l2_fmtdesc format = {};
        format.index = f;
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(fd, VIDIOC_ENUM_FMT, &format) != 0)
            break;
        for (__u32 s = 0; s < 256; ++s) {
            v4l2_frmsizeenum size = {};
            size.index = s;
            size.pixel_format = format.pixelformat;
            if (xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0)
                break;
            // Stepwise sizes (rare on USB cameras) are offered at their largest.
            const bool discrete = size.type == V4L2_FRMSIZE_TYPE_DISCRETE;
            OfferedMode mode;
            mode.fourcc = fourccText(format.pixelformat);
            mode.size = discrete
                            ? QSize(int(size.discrete.width), int(size.discrete.height))
                            : QSize(int(size.stepwise.max_width), int(size.stepwise.max_height));
            for (__u32 i = 0; i < 64; ++i) {
                v4l2_frmivalenum interval = {};
                interval.index = i;
                interval.pixel_format = format.pixelformat;
                interval.width = __u32(mode.size.width());
                interval.height = __u32(mode.size.height());
                if (xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) != 0)
                    break;
                // For a stepwise interval the smallest interval, the highest rate, is kept; a
                // fraction of 1/30 gives 30.
                const v4l2_fract fraction = interval.type == V4L2_FRMIVAL_TYPE_DISCRETE
                                                ? interval.discrete
                                                : interval.stepwise.min;
                // A zero numerator is skipped rather than divided by.
                if (fraction.numerator > 0)
                    mode.rates.append(double(fraction.denominator) / fraction.numerator);
                // A stepwise interval range comes back as one entry, so the walk stops after it.
                if (interval.type != V4L2_FRMIVAL_TYPE_DISCRETE)
                    break;
            }
            modes.append(mode);
            // Likewise a stepwise size comes back as one entry.
            if (!discrete)
                break;
        }
    }
    ::close(fd);
    return modes;
}

V4l2Node::Access V4l2Node::access(const QString &path)
{
    const int fd = openNode(path);
    // Any open failure other than EBUSY counts as Gone.
    if (fd < 0)
        return errno == EBUSY ? Access::InUse : Access::Gone;
    v4l2_requestbuffers request = {};
    // Asking for zero buffers takes none, yet a driver already streaming elsewhere still refuses
    // with EBUSY.
    request.count = 0;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    Access result = Access::Free;
    // Errors other than EBUSY, ENODEV and ENXIO leave the node Free.
    if (xioctl(fd, VIDIOC_REQBUFS, &request) != 0) {
        if (errno == EBUSY)
            result = Access::InUse;
        else if (errno == ENODEV || errno == ENXIO)
            result = Access::Gone;
    }
    ::close(fd);
    return result;
}
#else
QList<V4l2Node::Listed> V4l2Node::captureNodes()
{
    return {};
}

QList<OfferedMode> V4l2Node::offeredModes(const QString &)
{
    return {};
}

V4l2Node::Access V4l2Node::access(const QString &)
{
    return Access::Free;
}
#endif
