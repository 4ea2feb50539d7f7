#pragma once

#include "StationSettings.h"

#include <QObject>
#include <QString>

class QShortcut;
class QWidget;

// The main window's hands-free keys: photo, record, freeze, zoom and full
// screen, live whichever of the window's widgets has the focus, so a foot pedal
// that types a key works without the operator touching the mouse.
class CaptureShortcuts : public QObject
{
    Q_OBJECT

public:
    CaptureShortcuts(const CaptureKeys &keys, QWidget *window);

    // One "key(s): action" line per action that has keys, in the current language.
    QString summary() const;

signals:
    void photoRequested();
    void recordRequested();
    void freezeRequested();
    void zoomInRequested();
    void zoomOutRequested();
    void zoomFitRequested();
    void fullScreenRequested();
    void leaveFullScreenRequested();

private:
    void bind(const QList<QKeySequence> &sequences, void (CaptureShortcuts::*signal)());

    CaptureKeys keys;
    QWidget *window;
};
