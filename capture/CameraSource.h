// Where cameras come from: the platform's camera list or the virtual cameras
// named by ORVIK_CAMERAS, and how a listed camera is opened in OpenCV.
#pragma once

#include "CameraIdentity.h"

#include <QList>
#include <QString>

#include <opencv2/videoio.hpp>

#include <string>

struct CameraDevice
{
    QString description; // the name shown to the operator
    QString deviceName;  // device node, system id, or the SOURCE text of a virtual camera
    bool isVirtual = false;
    CameraIdentity identity; // of a V4L2 camera; null for the others

    // Two entries name the same camera when name, device and identity agree.
    bool operator==(const CameraDevice &other) const
    {
        return description == other.description && deviceName == other.deviceName &&
               isVirtual == other.isVirtual && identity == other.identity;
    }
    bool operator!=(const CameraDevice &other) const { return !(*this == other); }
};

class CameraSource
{
public:
    // ORVIK_CAMERAS when set and not empty, else the V4L2 capture nodes as
    // they are now (on Linux; QCameraInfo's list elsewhere). The variable (and
    // an @file it names) is read anew on every call. Cameras of one name are
    // told apart by a number after the name.
    static QList<CameraDevice> availableCameras();

    // Parses the text of ORVIK_CAMERAS (or one @file's contents when fromFile).
    static QList<CameraDevice> parseCameraList(const QString &text, bool fromFile = false);

    // The GStreamer pipeline (ending in an appsink) for a virtual SOURCE text, or
    // an empty string when the text names no playable source.
    static std::string pipelineFor(const QString &source);
};

// The capture device of one listed camera. Virtual cameras keep their own
// frame size and format: a caps change on a running GStreamer pipeline makes
// OpenCV restart it with caps the source cannot meet, which kills the stream.
class CameraCapture : public cv::VideoCapture
{
public:
    bool openDevice(const CameraDevice &device, int index);
    bool set(int propId, double value) override;

private:
    bool virtualSource = false;
};
