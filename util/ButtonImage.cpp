/*
 * Scales resource pictures onto flat buttons and into labels, keeping their aspect ratio.
 */
#include "ButtonImage.h"

#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

void ButtonImage::set(QPushButton *button, const QString &path, int side)
{
    const QPixmap pixmap =
        QPixmap(path).scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    button->setIcon(QIcon(pixmap));
    button->setIconSize(QSize(side, side));
    button->setFlat(true);
}

void ButtonImage::fitLabel(QLabel *label, const QString &path)
{
    if (!label || path.isEmpty())
        return;
    const QPixmap pixmap(path);
    if (pixmap.isNull())
        return;
    // contentsRect() still holds the label's margin: fit the picture to what is left.
    const int margin = label->margin();
    // A label with a 200x100 contents rect and a margin of 5 leaves 190x90, so a 400x400 picture
    // is shown at 90x90.
    const QSize room = label->contentsRect().size() - QSize(2 * margin, 2 * margin);
    label->setPixmap(pixmap.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // Off, so the label does not stretch the fitted picture back out of proportion.
    label->setScaledContents(false);
}
