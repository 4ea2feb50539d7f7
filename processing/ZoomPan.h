#pragma once

#include <QPointF>
#include <QRect>
#include <QSize>

// Where the live picture goes in its view. At zoom 1 the frame is fitted into the view
// (shrunk to fit, never enlarged) and centred; a larger zoom magnifies it about a centre
// point, given as fractions of the frame (0.5, 0.5 is the middle). Along each side on
// which the magnified picture overflows the view, the centre is kept far enough from the
// frame's edges that the picture still fills the view: it never shows past its border.
class ZoomPan
{
public:
    ZoomPan(const QSize &frame, const QSize &view, double zoom = 1.0,
            const QPointF &centre = QPointF(0.5, 0.5));

    // View pixels per frame pixel; 0 when the frame or the view is empty.
    double scale() const { return pixelScale; }
    // The centre actually used, after the limits above.
    QPointF centre() const { return clampedCentre; }
    // The frame pixels that are shown: whole pixels, inside the frame.
    QRect source() const { return sourceRect; }
    // Where those pixels are drawn, in view coordinates; may reach past the view by less
    // than one frame pixel's width, which the view clips.
    QRect target() const { return targetRect; }
    // The centre after the operator drags the picture by `delta` view pixels.
    QPointF dragged(const QPoint &delta) const;

private:
    void placeAxis(int frameLength, int viewLength, double wantedCentre, double &centre,
                   int &sourceStart, int &sourceLength, int &targetStart, int &targetLength) const;

    QSize frameSize;
    QSize viewSize;
    double zoomFactor;
    double pixelScale = 0.0;
    QPointF clampedCentre{0.5, 0.5};
    QRect sourceRect;
    QRect targetRect;
};
