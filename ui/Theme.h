#pragma once

class QWidget;

// The dark theme of the main window and of the windows opened from it.
namespace Theme {

// Gives `window` (and through it its child windows) the theme's style sheet.
void applyDark(QWidget *window);

} // namespace Theme
