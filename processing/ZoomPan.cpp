/*
 * Computes, once at construction, the scale, the clamped centre and the source and target
 * rectangles for a frame shown in a view. Each axis is placed on its own by placeAxis, and dragged
 * builds a new instance so that a drag goes through the same limits.
 */
#include "ZoomPan.h"

#include <algorithm>
#include <cmath>

ZoomPan::ZoomPan(const QSize &frame, const QSize &view, double zoom, const QPointF &centre)
    : frameSize(frame), viewSize(view), zoomFactor(zoom)
{
    // An empty size or a zoom that is not positive (NaN included) leaves scale 0, the middle as
    // centre and empty rectangles.
    if (frame.isEmpty() || view.isEmpty() || !(zoom > 0.0))
        return;
    // Example: a 1920x1080 frame in a 960x720 view gives fit min(1, 0.5, 0.667) = 0.5; zoom 2 then
    // makes the scale 1.
    const double fit = std::min(
        {1.0, double(view.width()) / frame.width(), double(view.height()) / frame.height()});
    pixelScale = fit * zoom;

    double cx = 0.5;
    double cy = 0.5;
    int sx = 0, sw = 0, tx = 0, tw = 0;
    int sy = 0, sh = 0, ty = 0, th = 0;
    placeAxis(frame.width(), view.width(), centre.x(), cx, sx, sw, tx, tw);
    placeAxis(frame.height(), view.height(), centre.y(), cy, sy, sh, ty, th);
    clampedCentre = QPointF(cx, cy);
    sourceRect = QRect(sx, sy, sw, sh);
    targetRect = QRect(tx, ty, tw, th);
}

void ZoomPan::placeAxis(int frameLength, int viewLength, double wantedCentre, double &centre,
                        int &sourceStart, int &sourceLength, int &targetStart,
                        int &targetLength) const
{
    const double shown = viewLength / pixelScale; // frame pixels the view can hold
    if (shown >= frameLength) {
        // The whole side fits: centred, nothing to pan.
        centre = 0.5;
        sourceStart = 0;
        sourceLength = frameLength;
    } else {
        const double half = shown / 2.0;
        // Example: frame 1920, view 960, scale 1: shown 960 and half 480, so a wanted centre of
        // 0.1 (pixel 192) moves to 480, a centre of 0.25, with source 0 to 960.
        const double middle = std::clamp(wantedCentre * frameLength, half, frameLength - half);
        centre = middle / frameLength;
        sourceLength = std::min(frameLength, int(std::ceil(shown)));
        sourceStart = std::clamp(int(std::lround(middle - sourceLength / 2.0)), 0,
                                 frameLength - sourceLength);
    }
    targetLength = std::max(1, int(std::lround(sourceLength * pixelScale)));
    // Rounded down, so a length one pixel longer than the view still starts at its edge.
    targetStart = int(std::floor((viewLength - targetLength) / 2.0));
}

QPointF ZoomPan::dragged(const QPoint &delta) const
{
    if (pixelScale <= 0.0)
        return clampedCentre;
    // Dividing by the scale and the frame length turns view pixels into fractions of the frame.
    // Subtracting them makes the picture follow the drag.
    const QPointF moved(clampedCentre.x() - delta.x() / (pixelScale * frameSize.width()),
                        clampedCentre.y() - delta.y() / (pixelScale * frameSize.height()));
    return ZoomPan(frameSize, viewSize, zoomFactor, moved).centre();
}
