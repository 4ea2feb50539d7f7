// The format, frame size and rate a camera is run at, and how one is chosen
// among those it offers.
#pragma once

#include <QList>
#include <QSize>
#include <QString>

struct CameraMode
{
    QString fourcc; // "MJPG", "YUYV", ...; empty: any
    QSize size;     // empty: any
    double fps = 0; // 0: any

    bool isNull() const { return fourcc.isEmpty() && size.isEmpty() && fps <= 0; }
    // "1920x1080@30/MJPG", leaving out what is not fixed.
    QString text() const;
    bool operator==(const CameraMode &o) const
    {
        return fourcc == o.fourcc && size == o.size && qFuzzyCompare(fps + 1, o.fps + 1);
    }

    // "1920x1080@30/MJPG" and any part of it ("1920x1080", "@60", "/YUYV",
    // "1280x720/MJPG"). False when the text is not such a mode.
    static bool parse(const QString &text, CameraMode *mode);

    // `[camera] mode`: entries "<camera name>:<mode>" separated by ';', where
    // "*" names every camera; the entry naming the camera wins over "*".
    // The null mode when none applies or its mode does not parse.
    static CameraMode fixedFor(const QString &setting, const QString &cameraName);
};

// A frame size a camera offers in one format, with the rates it offers it at.
struct OfferedMode
{
    QString fourcc;
    QSize size;
    QList<double> rates;
};

namespace CameraModes {

// The rate from which a mode counts as live video.
constexpr double kLiveFps = 25.0;

// What the camera is run at: the largest frame size it delivers at 25 fps or
// more, Motion-JPEG preferred at equal size, at the highest rate it offers
// there; where nothing reaches 25 fps, the fastest mode. What `fixed` fixes
// narrows the choice (the rate fixed is the nearest offered). Null when
// nothing offered (or nothing matching what is fixed) can be read.
CameraMode choose(const QList<OfferedMode> &offered, const CameraMode &fixed = {});

} // namespace CameraModes
