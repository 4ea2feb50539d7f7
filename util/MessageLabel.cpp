#include "MessageLabel.h"

#include <QTimer>

namespace {
constexpr int kWidth = 500;
constexpr int kPadding = 16;
} // namespace

MessageLabel::MessageLabel(QWidget *parent) : QLabel(parent), hideTimer(new QTimer(this))
{
    hide();
    resize(kWidth, 40);
    setAlignment(Qt::AlignCenter);
    setStyleSheet(QStringLiteral("background-color:rgb(0,0,0);color:white;"));
    connect(hideTimer, &QTimer::timeout, this, &QWidget::hide);
}

void MessageLabel::showMessage(const QString &text, int ms)
{
    setText(text);
    // Wider than its usual width where the text needs it (a translation runs
    // longer), around the same centre and within the window.
    const int centre = geometry().center().x();
    int width = qMax(kWidth, fontMetrics().horizontalAdvance(text) + 2 * kPadding);
    if (parentWidget())
        width = qMin(width, parentWidget()->width());
    if (width != this->width()) {
        int x = centre - width / 2;
        if (parentWidget())
            x = qBound(0, x, parentWidget()->width() - width);
        resize(width, height());
        move(x, y());
    }
    show();
    if (hideTimer->isActive())
        hideTimer->stop();
    hideTimer->start(ms);
}
