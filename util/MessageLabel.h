#pragma once

#include <QLabel>

class QTimer;

// A transient notice over the live view: shown by showMessage and hidden again after
// the given time.
class MessageLabel : public QLabel
{
    Q_OBJECT

public:
    explicit MessageLabel(QWidget *parent = nullptr);

    // A newer message restarts the time, so it is always shown for its full `ms`.
    void showMessage(const QString &text, int ms);

private:
    // Repeating on purpose: once started it keeps hiding the label at every tick.
    QTimer *hideTimer;
};
