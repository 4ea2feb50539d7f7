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
    return QStringLiteral("* { font-size: %1px; }").arg(fontPixels);
}

} // namespace ToolWindow
