#include "LiveView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

LiveView::LiveView(QWidget *parent) : QLabel(parent)
{
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    setMinimumSize(160, 90);
}

void LiveView::showPicture(const QImage &image, const QRect &target)
{
    picture = image;
    pictureRect = target;
    ++pictureKey;
    update();
}

void LiveView::clearPicture()
{
    picture = QImage();
    ++pictureKey;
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
    painter.drawImage(pictureRect.topLeft(), picture);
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
    const int notches = wheelRemainder / 120;
    wheelRemainder -= notches * 120;
    if (notches != 0)
        emit wheelTurned(notches);
    event->accept();
}
