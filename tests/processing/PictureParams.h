// Picture parameters as one value, for data-driven tests.
#pragma once

#include "VideoProcessor.h"

#include <QMetaType>

struct PictureParams
{
    int brightness = 0;
    int contrast = 100;
    int saturation = 100;
    int sharpness = 0;
    int hue = 0;
    int gamma = 100;
    bool grayscale = false;
    bool horizontalFlip = false;
    bool verticalFlip = false;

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
