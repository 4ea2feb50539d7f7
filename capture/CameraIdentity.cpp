/*
 * Builds and matches camera identities. key() joins the driver name with the USB id and serial, or
 * with the bus path when there is no serial. find() looks a remembered identity up in a fresh
 * list, first by exact key, then by the single serial-less camera of the same name that is not
 * among the others. On Linux, ofNode() asks the V4L2 node for its name, port and capture ability,
 * and reads the serial and vendor:product from the USB device's sysfs directory; elsewhere it
 * returns a null identity.
 */
#include "CameraIdentity.h"

#include <QFile>

#if defined(Q_OS_LINUX)
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

QString CameraIdentity::key() const
{
    if (!serial.isEmpty())
        return name + QStringLiteral("#serial:") + usbId + QLatin1Char('/') + serial;
    return name + QStringLiteral("#port:") + busInfo;
}

int CameraIdentity::find(const CameraIdentity &wanted, const QList<CameraIdentity> &listed,
                         const QStringList &others)
{
    if (wanted.isNull())
        return -1;
    const QString key = wanted.key();
    for (int i = 0; i < listed.size(); ++i)
        if (listed.at(i).key() == key)
            return i;
    // A camera with a serial is matched by key alone: its key already ignores the port, so a miss
    // means it is not listed.
    if (!wanted.serial.isEmpty())
        return -1;
    int found = -1;
    for (int i = 0; i < listed.size(); ++i) {
        const CameraIdentity &c = listed.at(i);
        // Example: a serial-less "Cam" left port 1-2, and "Cam" at 1-3 (in others) and "Cam" at
        // 1-4 are listed; 1-3 is skipped, so 1-4's index is returned.
        if (c.name != wanted.name || !c.serial.isEmpty() || others.contains(c.key()))
            continue;
        if (found >= 0)
            return -1; // two candidates: neither is known to be it
        found = i;
    }
    return found;
}

#if defined(Q_OS_LINUX)
namespace {

QString sysfsText(dev_t device, const char *file)
{
    // The node's device is the USB interface; the USB device is its parent.
    QFile text(QStringLiteral("/sys/dev/char/%1:%2/device/../%3")
                   .arg(major(device))
                   .arg(minor(device))
                   .arg(QLatin1String(file)));
    // A missing entry (no serial, or a device that is not USB) gives an empty string.
    if (!text.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(text.read(256)).trimmed();
}

QString fixedText(const __u8 *text, size_t size)
{
    // The V4L2 fields need not end in a NUL, so the length is capped at the array size.
    return QString::fromUtf8(reinterpret_cast<const char *>(text),
                             int(qstrnlen(reinterpret_cast<const char *>(text), uint(size))))
        .trimmed();
}

} // namespace

CameraIdentity CameraIdentity::ofNode(const QString &path, bool *videoCapture)
{
    if (videoCapture)
        *videoCapture = false;
    const QByteArray node = QFile::encodeName(path);
    const int fd = ::open(node.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    v4l2_capability cap = {};
    const bool queried = ::ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
    ::close(fd);
    if (!queried)
        return {};
    // When DEVICE_CAPS is set, device_caps describes this node alone, so a metadata-only node is
    // not reported as capturing.
    const __u32 caps =
        (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (videoCapture)
        *videoCapture = (caps & V4L2_CAP_VIDEO_CAPTURE) != 0;

    CameraIdentity identity;
    identity.name = fixedText(cap.card, sizeof cap.card);
    identity.busInfo = fixedText(cap.bus_info, sizeof cap.bus_info);
    struct stat info;
    if (::stat(node.constData(), &info) == 0 && S_ISCHR(info.st_mode)) {
        identity.serial = sysfsText(info.st_rdev, "serial");
        const QString vendor = sysfsText(info.st_rdev, "idVendor");
        const QString product = sysfsText(info.st_rdev, "idProduct");
        if (!vendor.isEmpty() && !product.isEmpty())
            identity.usbId = vendor + QLatin1Char(':') + product;
    }
    return identity;
}
#else
CameraIdentity CameraIdentity::ofNode(const QString &, bool *videoCapture)
{
    if (videoCapture)
        *videoCapture = false;
    return {};
}
#endif
