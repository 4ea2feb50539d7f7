#pragma once

#include "LivePipeline.h"

#include <QObject>
#include <QPointF>

#include <opencv2/core.hpp>

class CameraManager;
class LiveView;
class PictureModel;
class QLabel;
class QSlider;

// Wires the live picture: camera frames and the picture settings into the live
// stage, its pictures onto the view, the zoom slider, wheel and drag into the view's
// zoom and pan. Keeps the frame on screen, which is what freeze holds and a photo saves.
class LiveDisplay : public QObject
{
    Q_OBJECT

public:
    LiveDisplay(CameraManager *camera, PictureModel *picture, LiveView *view, QSlider *zoomSlider,
                QLabel *zoomLabel, QObject *parent);

    void submit(const cv::Mat &frame);
    void setFrozen(bool frozen);
    // The full-size adjusted frame on screen, byte for byte what the processor gives for
    // it with the current settings; empty before the first frame.
    cv::Mat photoFrame() const;
    const LiveFrame &shownFrame() const { return shown; }
    // Back to the fitted, centred picture.
    void fit();
    // The zoom factor a slider position stands for: 1 (fitted) at the left end.
    static double zoomForSlider(int value);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onFrameReady(const LiveFrame &frame);
    void onZoomSliderChanged(int value);
    void onDragged(const QPoint &delta);
    void showZoomText();
    void requestView();

    PictureModel *picture;
    LiveView *view;
    QSlider *zoomSlider;
    QLabel *zoomLabel;
    LivePipeline *pipeline;
    LiveFrame shown;
    double zoom = 1.0;
    QPointF centre{0.5, 0.5};
    bool frozen = false;
};
