#include "ToolWindow.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QString>
#include <QWidget>

namespace ToolWindow {

namespace {

// Esc as a key the window's widgets pass up, not as a shortcut: a shortcut would
// compete with the main window's Esc, which Qt keeps alive beside its tool
// windows, and an ambiguous key does nothing.
class EscapeCloses : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *window = static_cast<QWidget *>(watched);
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            window->close();
            return true;
        }
        // Without a window manager nobody hands the focus back: the capture keys
        // would go nowhere once the tool window is gone.
        if (event->type() == QEvent::Hide &&
            (!QApplication::activeWindow() || QApplication::activeWindow() == window)) {
            QWidget *main = window->parentWidget() ? window->parentWidget()->window() : nullptr;
            if (main && main->isVisible())
                main->activateWindow();
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void makeTool(QWidget *window)
{
    window->setWindowFlag(Qt::Tool, true);
    window->setWindowModality(Qt::NonModal);
    window->installEventFilter(new EscapeCloses(window));
}

void equip(QWidget *window)
{
    makeTool(window);
    window->setStyleSheet(compactStyle());
}

QString compactStyle()
{
    // The theme's round buttons are made for big icons; text buttons get small corners.
    return QStringLiteral("* { font-size: %1px; }"
                          " QPushButton { border-radius: 6px; padding: 4px 12px; }")
        .arg(fontPixels);
}

} // namespace ToolWindow
