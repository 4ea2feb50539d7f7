// Picture parameters as one value, for data-driven tests.
#pragma once

#include "PictureSettings.h"
#include "VideoProcessor.h"

#include <QMetaType>

// The processor's own settings value, set through the nine setters so the tests
// reach each of them.
struct PictureParams : PictureSettings
{
    void applyTo(VideoProcessor &processor) const
    {
        processor.setBrightness(brightness);
        processor.setContrast(contrast);
        processor.setSaturation(saturation);
        processor.setSharpness(sharpness);
        processor.setHue(hue);
        processor.setGamma(gamma);
        processor.setGrayscale(grayscale);
        processor.setHorizontalFlip(horizontalFlip);
        processor.setVerticalFlip(verticalFlip);
    }
};

Q_DECLARE_METATYPE(PictureParams)
