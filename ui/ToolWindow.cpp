#include "ToolWindow.h"

#include <QKeySequence>
#include <QShortcut>
#include <QString>
#include <QWidget>

namespace ToolWindow {

void equip(QWidget *window)
{
    window->setWindowFlag(Qt::Tool, true);
    window->setWindowModality(Qt::NonModal);
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    escape->setContext(Qt::WindowShortcut);
    QObject::connect(escape, &QShortcut::activated, window, &QWidget::close);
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
