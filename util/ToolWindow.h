#pragma once

class QString;
class QWidget;

// What the examination's windows share: each is a tool window of the main window
// (above it, no task-bar entry, never blocking it) that Esc closes, because the
// station may run without a window manager to give it a title bar.
namespace ToolWindow {

// The dark theme's text is sized for the main window's few big buttons; these
// windows hold tables and forms, so they use a smaller size.
constexpr int fontPixels = 16;

// A tool window that never blocks the main one and that Esc closes, with the
// window's own look.
void makeTool(QWidget *window);
// makeTool with the examination windows' compact text.
void equip(QWidget *window);
// The style sheet that gives a widget (and its children) the windows' text size.
QString compactStyle();

} // namespace ToolWindow
