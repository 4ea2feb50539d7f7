// What makes a camera the same camera after it was unplugged and plugged in
// again, perhaps on another USB port or as another /dev/videoN.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

struct CameraIdentity
{
    QString name;    // the driver's name for it (QUERYCAP card)
    QString busInfo; // where it is plugged in (QUERYCAP bus_info: the USB port path)
    QString serial;  // the USB serial number, where the camera has one
    QString usbId;   // vendor:product, where known

    bool isNull() const { return name.isEmpty() && busInfo.isEmpty() && serial.isEmpty(); }

    // The same for the same camera on any node; on any port too when it has a
    // serial. Without one, the port tells two identical cameras apart.
    QString key() const;

    bool operator==(const CameraIdentity &o) const { return key() == o.key(); }
    bool operator!=(const CameraIdentity &o) const { return !(*this == o); }

    // The position of `wanted` in `listed`, or -1. The same key first; then,
    // for a camera without a serial moved to another port, the only listed
    // camera of its name that is not one of `others` (the cameras that were
    // already there when `wanted` went away: an identical second camera is
    // never taken for it).
    static int find(const CameraIdentity &wanted, const QList<CameraIdentity> &listed,
                    const QStringList &others = {});

    // The identity of the V4L2 node at `path`: QUERYCAP for name and port,
    // the USB device's sysfs entries for serial and ids. Null when the node
    // cannot be opened or is not a V4L2 device; `videoCapture` says whether it
    // captures video (a UVC camera's second node carries metadata only).
    static CameraIdentity ofNode(const QString &path, bool *videoCapture = nullptr);
};
