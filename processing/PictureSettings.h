#pragma once

// The operator's nine picture adjustments as one value. The settings panel edits the
// processor's copy; the live stage takes its own copy for each frame, so a frame is
// always made with one whole set.
struct PictureSettings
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

    bool operator==(const PictureSettings &other) const
    {
        return brightness == other.brightness && contrast == other.contrast &&
               saturation == other.saturation && sharpness == other.sharpness && hue == other.hue &&
               gamma == other.gamma && grayscale == other.grayscale &&
               horizontalFlip == other.horizontalFlip && verticalFlip == other.verticalFlip;
    }
    bool operator!=(const PictureSettings &other) const { return !(*this == other); }
    bool isDefault() const { return *this == PictureSettings(); }
};
