/*
 * A black, initially hidden label showing recording time. Each timer timeout calls `tick`, which
 * advances the hour, minute and second fields and rewrites the text; `reset` zeroes them.
 */
#include "CaptureLabel.h"

#include <QTimer>

CaptureLabel::CaptureLabel(QWidget *parent) : QLabel(parent), tickTimer(new QTimer(this))
{
    hide();
    resize(500, 40);
    setAlignment(Qt::AlignCenter);
    setStyleSheet(QStringLiteral("background-color:rgb(0,0,0);color:white;"));
    connect(tickTimer, &QTimer::timeout, this, &CaptureLabel::tick);
}

void CaptureLabel::start(int intervalMs)
{
    tickTimer->start(intervalMs);
}

void CaptureLabel::stop()
{
    tickTimer->stop();
}

bool CaptureLabel::isRunning() const
{
    return tickTimer->isActive();
}

void CaptureLabel::reset()
{
    hours = 0;
    minutes = 0;
    seconds = 0;
    clear();
}

void CaptureLabel::tick()
{
    // Carries: 00:00:59 becomes 00:01:00, and 00:59:59 becomes 01:00:00. Hours never wrap.
    if (++seconds == 60) {
        seconds = 0;
        ++minutes;
    }
    if (minutes == 60) {
        minutes = 0;
        ++hours;
    }

    // Translated at every tick, so a language switch shows at the next second.
    const QLatin1Char zero('0');
    // Each field is padded to at least two digits with zeros; 100 hours shows three digits.
    setText(tr("正在录像: %1:%2:%3")
                .arg(hours, 2, 10, zero)
                .arg(minutes, 2, 10, zero)
                .arg(seconds, 2, 10, zero));
}
