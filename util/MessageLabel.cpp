#include "MessageLabel.h"

#include <QTimer>

MessageLabel::MessageLabel(QWidget *parent) : QLabel(parent), hideTimer(new QTimer(this))
{
    hide();
    resize(500, 40);
    setAlignment(Qt::AlignCenter);
    setStyleSheet(QStringLiteral("background-color:rgb(0,0,0);color:white;"));
    connect(hideTimer, &QTimer::timeout, this, &QWidget::hide);
}

void MessageLabel::showMessage(const QString &text, int ms)
{
    setText(text);
    show();
    if (hideTimer->isActive())
        hideTimer->stop();
    hideTimer->start(ms);
}
