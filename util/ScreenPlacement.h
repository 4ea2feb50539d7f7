#pragma once

#include <QRect>
#include <QSizeF>

class QWidget;

// Where the station's windows go on the screen. Every window takes its size as a
// share of the screen it opens on, so the one place that asks for the screen also
// lets a test stand in a screen of another size.
namespace ScreenPlacement {

// The primary screen's geometry, or the stand-in set by setScreen().
QRect screen();
// Replaces the screen the windows are laid out for; an empty rectangle restores
// the real one.
void setScreen(const QRect &rect);

// A share of the screen (each side in 0..1), never below the widget's minimum size.
QSize shareOfScreen(const QWidget *widget, const QSizeF &share);
// Resizes the widget to a share of the screen and centres it on the screen.
void sizeAndCentre(QWidget *widget, const QSizeF &share);
// Centres the widget at its current size.
void centre(QWidget *widget);

} // namespace ScreenPlacement
