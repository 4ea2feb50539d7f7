#pragma once

#include <QLabel>

class QTimer;

// The recording clock: "正在录像: hh:mm:ss", advanced by its own timer.
class CaptureLabel : public QLabel
{
    Q_OBJECT

public:
    explicit CaptureLabel(QWidget *parent = nullptr);

    // Starts counting, one second of clock per tick (the main window ticks every 1000 ms).
    void start(int intervalMs = 1000);
    void stop();
    bool isRunning() const;
    // Back to 00:00:00 with no text; the next start shows nothing until its first tick.
    void reset();

    // Advances the clock by one second and shows it.
    void tick();

private:
    QTimer *tickTimer;
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
};
