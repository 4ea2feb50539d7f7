#pragma once

#include "PictureSettings.h"

#include <QObject>

// The picture settings the operator edits, on the window's thread: the settings panel
// writes them; the live stage and the photos read them. The model holds the only copy.
class PictureModel : public QObject
{
    Q_OBJECT

public:
    explicit PictureModel(QObject *parent = nullptr);

    const PictureSettings &settings() const { return current; }

    // Each setter clamps into the range table, stores and signals, even when nothing
    // changed.
    void setValue(PictureSettings::Adjustment adjustment, int value);
    void setGrayscale(bool enabled);
    void setHorizontalFlip(bool enabled);
    void setVerticalFlip(bool enabled);
    void resetAll();
    // All nine at once, clamped, with one signal when anything changed.
    void setSettings(const PictureSettings &values);

signals:
    void changed();

private:
    PictureSettings current;
};
