/*
 * Holds the editable picture settings and emits changed after each edit. The single-field setters
 * and resetAll always emit; setSettings clamps the whole set first and emits only when the result
 * differs from the current set.
 */
#include "PictureModel.h"

PictureModel::PictureModel(QObject *parent) : QObject(parent) {}

void PictureModel::setValue(PictureSettings::Adjustment adjustment, int value)
{
    // PictureSettings::setValue does the clamping.
    current.setValue(adjustment, value);
    emit changed();
}

void PictureModel::setGrayscale(bool enabled)
{
    current.grayscale = enabled;
    emit changed();
}

void PictureModel::setHorizontalFlip(bool enabled)
{
    current.horizontalFlip = enabled;
    emit changed();
}

void PictureModel::setVerticalFlip(bool enabled)
{
    current.verticalFlip = enabled;
    emit changed();
}

void PictureModel::resetAll()
{
    current = PictureSettings();
    emit changed();
}

void PictureModel::setSettings(const PictureSettings &values)
{
    const PictureSettings clamped = values.clamped();
    if (clamped == current)
        return;
    current = clamped;
    emit changed();
}
