#pragma once

#include <QImage>
#include <QLabel>
#include <QPoint>

// The live picture's area in the main window. It paints a finished picture as it is
// (no scaling on the window's thread) at the place the live stage worked out, and shows
// its text only while it has no picture. Dragging and the mouse wheel are reported for
// the zoom to act on.
class LiveView : public QLabel
{
    Q_OBJECT
    Q_PROPERTY(qulonglong paintedPictures READ paintedPictures)

public:
    explicit LiveView(QWidget *parent = nullptr);

    void showPicture(const QImage &image, const QRect &target);
    void clearPicture();
    bool hasPicture() const { return !picture.isNull(); }
    QImage shownPicture() const { return picture; }
    // Distinct pictures that reached a paint of this view so far.
    qulonglong paintedPictures() const { return painted; }
    void setDraggable(bool draggable);

signals:
    void resized(const QSize &size);
    void dragged(const QPoint &delta);
    // Wheel turns in notches, positive away from the operator.
    void wheelTurned(int notches);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    QImage picture;
    QRect pictureRect;
    quint64 pictureKey = 0;
    quint64 lastPaintedKey = 0;
    qulonglong painted = 0;
    bool draggable = false;
    bool dragging = false;
    QPoint lastPos;
    int wheelRemainder = 0;
};
