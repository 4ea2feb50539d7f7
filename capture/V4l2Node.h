// The station's own look at V4L2 device nodes: which cameras are there right
// now (Qt's list is cached for seconds after an unplug), what they offer,
// and whether one is held by another program.
#pragma once

#include "CameraIdentity.h"
#include "CameraMode.h"

#include <QList>
#include <QString>

namespace V4l2Node {

struct Listed
{
    QString path;
    CameraIdentity identity;
};

// The folder holding the nodes: ORVIK_V4L2_DIR, else /dev.
QString deviceDir();

// The video capture nodes (video*, character devices) in node number order;
// metadata-only nodes are left out.
QList<Listed> captureNodes();

// Every format and frame size the node offers, with its rates.
QList<OfferedMode> offeredModes(const QString &path);

enum class Access
{
    Free,  // can be opened and set up
    InUse, // another program streams from it
    Gone,  // no such device (any more)
};
// Asks the driver for buffers without taking any: a camera another program
// streams from refuses with EBUSY.
Access access(const QString &path);

} // namespace V4l2Node
