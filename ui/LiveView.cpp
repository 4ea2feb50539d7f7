/*
 * A QLabel that paints a ready-made picture at the rectangle it is given, with black around it,
 * and never scales the picture itself. Mouse drags and wheel turns become signals for whoever owns
 * zoom and pan. pictureKey changes with every new or cleared picture, and painted counts the
 * pictures that were painted at least once.
 */
#include "LiveView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QWheelEvent>

LiveView::LiveView(QWidget *parent) : QLabel(parent)
{
    // Ignored size policy: the picture's size never pushes the layout around.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    setMinimumSize(160, 90);
}

void LiveView::showPicture(const QImage &image, const QRect &target)
{
    picture = image;
    pictureRect = target;
    ++pictureKey;
    // The picture and the black around it cover the whole view, so the frame behind
    // (a rounded, bordered style sheet) need not be painted again for every picture.
    setAttribute(Qt::WA_OpaquePaintEvent, !picture.isNull());
    update();
}

void LiveView::clearPicture()
{
    picture = QImage();
    ++pictureKey;
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    update();
}

void LiveView::setDraggable(bool enabled)
{
    draggable = enabled;
    if (!draggable)
        dragging = false;
    setCursor(draggable ? Qt::OpenHandCursor : Qt::ArrowCursor);
}

void LiveView::paintEvent(QPaintEvent *event)
{
    if (picture.isNull()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setClipRect(rect());
    // Fills only the parts of the view outside pictureRect, then draws the picture unscaled.
    for (const QRect &margin : QRegion(rect()).subtracted(pictureRect))
        painter.fillRect(margin, Qt::black);
    painter.drawImage(pictureRect.topLeft(), picture);
    // Counts each picture once, however often it is repainted.
    if (lastPaintedKey != pictureKey) {
        lastPaintedKey = pictureKey;
        ++painted;
    }
}

void LiveView::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    emit resized(size());
}

void LiveView::mousePressEvent(QMouseEvent *event)
{
    // Drags start only with the left button while zoomed in.
    if (draggable && event->button() == Qt::LeftButton) {
        dragging = true;
        lastPos = event->pos();
        setCursor(Qt::ClosedHandCursor);
        event->accept();
        return;
    }
    QLabel::mousePressEvent(event);
}

void LiveView::mouseMoveEvent(QMouseEvent *event)
{
    if (!dragging) {
        QLabel::mouseMoveEvent(event);
        return;
    }
    // Each move sends the step since the previous move; a zero step sends nothing.
    const QPoint delta = event->pos() - lastPos;
    lastPos = event->pos();
    if (!delta.isNull())
        emit dragged(delta);
    event->accept();
}

void LiveView::mouseReleaseEvent(QMouseEvent *event)
{
    if (dragging && event->button() == Qt::LeftButton) {
        dragging = false;
        setCursor(draggable ? Qt::OpenHandCursor : Qt::ArrowCursor);
        event->accept();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

void LiveView::wheelEvent(QWheelEvent *event)
{
    // Fine-grained wheels and touch pads send parts of a notch (120 eighths of a degree).
    wheelRemainder += event->angleDelta().y();
    // Turns build up until a whole notch: three turns of 40 make one notch with nothing left, and
    // integer division keeps the sign for both directions.
    const int notches = wheelRemainder / 120;
    wheelRemainder -= notches * 120;
    if (notches != 0)
        emit wheelTurned(notches);
    event->accept();
}
