#include "ButtonImage.h"

#include <QIcon>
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
