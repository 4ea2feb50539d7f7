#include "ToolWindow.h"

#include <QKeySequence>
#include <QLineEdit>
#include <QPalette>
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

void dimPlaceholders(QWidget *window)
{
    for (QLineEdit *edit : window->findChildren<QLineEdit *>()) {
        QPalette palette = edit->palette();
        palette.setColor(QPalette::PlaceholderText, QColor(120, 130, 145));
        edit->setPalette(palette);
    }
}

QString compactStyle()
{
    // The theme's round buttons are made for big icons; text buttons get small corners.
    return QStringLiteral("* { font-size: %1px; }"
                          " QPushButton { border-radius: 6px; padding: 4px 12px; }")
        .arg(fontPixels);
}

} // namespace ToolWindow
