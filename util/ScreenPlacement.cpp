#include "ScreenPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {

QRect &standIn()
{
    static QRect rect;
    return rect;
}

} // namespace

QRect ScreenPlacement::screen()
{
    if (!standIn().isEmpty())
        return standIn();
    if (const QScreen *primary = QGuiApplication::primaryScreen())
        return primary->geometry();
    // Without a primary screen, a 1280x720 area at the origin is used.
    return QRect(0, 0, 1280, 720);
}

void ScreenPlacement::setScreen(const QRect &rect)
{
    standIn() = rect;
}

QSize ScreenPlacement::shareOfScreen(const QWidget *widget, const QSizeF &share)
{
    const QRect area = screen();
    // Example: a 1920x1080 screen and a share of 0.5 x 0.6 give 960x648, raised to the widget's
    // minimum size where that is larger.
    const QSize wanted(qRound(area.width() * share.width()),
                       qRound(area.height() * share.height()));
    return wanted.expandedTo(widget->minimumSize());
}

void ScreenPlacement::sizeAndCentre(QWidget *widget, const QSizeF &share)
{
    widget->resize(shareOfScreen(widget, share));
    centre(widget);
}

void ScreenPlacement::centre(QWidget *widget)
{
    const QRect area = screen();
    // The larger of the frame size and the client size is used. On a 1920-wide area, a window 1000
    // wide goes to x = 460.
    const QSize size = widget->frameGeometry().size().expandedTo(widget->size());
    // A window taller or wider than the screen keeps its title bar on it.
    widget->move(area.x() + qMax(0, (area.width() - size.width()) / 2),
                 area.y() + qMax(0, (area.height() - size.height()) / 2));
}
