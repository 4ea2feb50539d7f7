#include "Theme.h"

#include <QFile>
#include <QWidget>

void Theme::applyDark(QWidget *window)
{
    QFile theme(QStringLiteral(":/imgs/1.qss"));
    if (!theme.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = theme.readAll();
    const int end = bytes.indexOf('\0');
    // Polish first: the window's children were already polished while it
    // was built, and a new sheet on an unpolished parent never reaches them.
    window->ensurePolished();
    window->setStyleSheet(QString::fromUtf8(end < 0 ? bytes : bytes.left(end)));
}
