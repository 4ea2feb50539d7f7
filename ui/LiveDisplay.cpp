/*
 * Connects a camera, the picture settings, a LivePipeline and a LiveView. Frames go into the
 * pipeline unless frozen; finished frames come back through onFrameReady() into `shown` and onto
 * the view. Zoom and pan are kept here as zoom and centre. Slider, wheel, drag and view resizes
 * all end in requestView(), which hands them to the pipeline as one LiveViewRequest. Every
 * settings change is copied into the pipeline. `shown` is the frame that freezing holds and that
 * photoFrame() returns, reprocessed when the settings have moved on since it was drawn.
 */
#include "LiveDisplay.h"

#include "CameraManager.h"
#include "LiveView.h"
#include "PictureModel.h"
#include "VideoProcessor.h"
#include "ZoomPan.h"

#include <QEvent>
#include <QLabel>
#include <QSlider>

namespace {

// The slider runs 0..100 and maps linearly onto zoom 1..4.
constexpr int kSliderSteps = 100;
constexpr double kMaxZoom = 4.0;
// One wheel notch moves the slider five steps; QSlider clamps the value to its range.
constexpr int kStepsPerNotch = 5;

} // namespace

LiveDisplay::LiveDisplay(CameraManager *camera, PictureModel *picture, LiveView *view,
                         QSlider *zoomSlider, QLabel *zoomLabel, QObject *parent)
    : QObject(parent), picture(picture), view(view), zoomSlider(zoomSlider), zoomLabel(zoomLabel),
      pipeline(new LivePipeline(this))
{
    // The pipeline gets the current settings before the first frame can arrive.
    pipeline->setSettings(picture->settings());
    // Direct: the snapshot is replaced before the next frame can be taken.
    connect(picture, &PictureModel::changed, this,
            [this] { pipeline->setSettings(this->picture->settings()); });
    connect(pipeline, &LivePipeline::frameReady, this, &LiveDisplay::onFrameReady);

    zoomSlider->setRange(0, kSliderSteps);
    zoomSlider->setSingleStep(1);
    zoomSlider->setPageStep(10);
    zoomSlider->setValue(0);
    connect(zoomSlider, &QSlider::valueChanged, this, &LiveDisplay::onZoomSliderChanged);
    // The filter re-measures the label when its language or font changes.
    zoomLabel->installEventFilter(this);
    showZoomText();

    connect(view, &LiveView::resized, this, [this] { requestView(); });
    connect(view, &LiveView::dragged, this, &LiveDisplay::onDragged);
    connect(view, &LiveView::wheelTurned, this, [this](int notches) {
        this->zoomSlider->setValue(this->zoomSlider->value() + notches * kStepsPerNotch);
    });

    // A newly opened camera starts fitted and centred.
    connect(camera, &CameraManager::cameraOpened, this, [this] { fit(); });
    connect(camera, &CameraManager::cameraDisconnected, this, [this] {
        // Clearing `shown` makes photoFrame() empty and drags ignored until the next frame.
        pipeline->clear();
        shown = LiveFrame();
        this->view->clearPicture();
    });
    requestView();
}

double LiveDisplay::zoomForSlider(int value)
{
    // Computed in double before dividing, so there is no integer division: a value of 50 gives 1 +
    // 3 × 50 / 100 = 2.5.
    return 1.0 + (kMaxZoom - 1.0) * value / kSliderSteps;
}

void LiveDisplay::submit(const cv::Mat &frame)
{
    if (!frozen)
        pipeline->submit(frame);
}

void LiveDisplay::setFrozen(bool freeze)
{
    frozen = freeze;
    // Freezing hands the pipeline the frame now on screen.
    if (frozen)
        pipeline->freeze(shown);
    else
        pipeline->unfreeze();
}

cv::Mat LiveDisplay::photoFrame() const
{
    if (shown.isNull())
        return cv::Mat();
    // A change the stage has not drawn yet: the photo already carries it, as the
    // picture will in a moment. Rare enough for a processor of its own.
    if (shown.settings != picture->settings())
        return VideoProcessor().processFrame(shown.raw, picture->settings());
    return shown.processed;
}

void LiveDisplay::fit()
{
    centre = QPointF(0.5, 0.5);
    // QSlider emits valueChanged only when the value changes, so at 0 the view has to be requested
    // directly.
    if (zoomSlider->value() != 0)
        zoomSlider->setValue(0); // redraws through the slider's signal
    else
        requestView();
}

void LiveDisplay::onFrameReady(const LiveFrame &frame)
{
    // A picture made for an earlier view is still right: its target was worked out with it.
    pipeline->retire(std::move(shown));
    // Kept whole, raw, processed and with its settings, for freezing and photos.
    shown = frame;
    view->showPicture(frame.image, frame.target);
}

void LiveDisplay::onZoomSliderChanged(int value)
{
    zoom = zoomForSlider(value);
    showZoomText();
    requestView();
}

void LiveDisplay::onDragged(const QPoint &delta)
{
    if (shown.isNull())
        return;
    // ZoomPan works out the new centre from the shown frame's size, the view size, the zoom and
    // the current centre.
    const ZoomPan geometry(QSize(shown.processed.cols, shown.processed.rows), view->size(), zoom,
                           centre);
    centre = geometry.dragged(delta);
    requestView();
}

void LiveDisplay::requestView()
{
    LiveViewRequest request;
    request.viewSize = view->size();
    request.zoom = zoom;
    request.centre = centre;
    // Dragging is allowed only when zoomed in.
    view->setDraggable(zoomSlider->value() > 0);
    pipeline->setView(request);
}

void LiveDisplay::showZoomText()
{
    const int value = zoomSlider->value();
    zoomLabel->setText(value == 0 ? tr("放大")
                                  : tr("放大 × %1").arg(zoomForSlider(value), 0, 'f', 2));
    // Room for the longest text, so the label never cuts it nor shifts the slider.
    const QString widest = tr("放大 × %1").arg(kMaxZoom, 0, 'f', 2);
    // The width is measured on the 4.00 text, plus 8 pixels.
    zoomLabel->setMinimumWidth(zoomLabel->fontMetrics().horizontalAdvance(widest) + 8);
}

bool LiveDisplay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == zoomLabel &&
        (event->type() == QEvent::LanguageChange || event->type() == QEvent::FontChange))
        showZoomText();
    return QObject::eventFilter(watched, event);
}
