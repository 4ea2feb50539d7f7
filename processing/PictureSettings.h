#pragma once

#include <array>

// The operator's nine picture adjustments as one value. The picture model holds the
// window's copy; the live stage takes its own copy for each frame, so a frame is always
// made with one whole set.
struct PictureSettings
{
    // The six adjustments that take a number, in the order the settings panel shows them.
    enum Adjustment
    {
        Brightness,
        Contrast,
        Saturation,
        Sharpness,
        Hue,
        Gamma,
        AdjustmentCount
    };

    // What one adjustment accepts: its ends, its neutral value and one key press's step.
    struct Range
    {
        Adjustment adjustment;
        int minimum;
        int maximum;
        int defaultValue;
        int step;

        constexpr int clamp(int value) const
        {
            return value < minimum ? minimum : (value > maximum ? maximum : value);
        }
    };

    // The one table of ranges: the model and the processor clamp to it, the panel's
    // sliders span it, and the defaults below come from it.
    static constexpr std::array<Range, AdjustmentCount> ranges{{
        {Brightness, -100, 100, 0, 1},
        {Contrast, 0, 200, 100, 1},
        {Saturation, 0, 200, 100, 1},
        {Sharpness, 0, 100, 0, 1},
        {Hue, -180, 180, 0, 1},
        {Gamma, 10, 300, 100, 1},
    }};
    static constexpr const Range &range(Adjustment adjustment) { return ranges[adjustment]; }

    int brightness = range(Brightness).defaultValue;
    int contrast = range(Contrast).defaultValue;
    int saturation = range(Saturation).defaultValue;
    int sharpness = range(Sharpness).defaultValue;
    int hue = range(Hue).defaultValue;
    int gamma = range(Gamma).defaultValue;
    bool grayscale = false;
    bool horizontalFlip = false;
    bool verticalFlip = false;

    int value(Adjustment adjustment) const { return field(*this, adjustment); }
    // Stores `number` clamped into the adjustment's range.
    void setValue(Adjustment adjustment, int number)
    {
        field(*this, adjustment) = range(adjustment).clamp(number);
    }
    // The same settings with every number inside its range.
    PictureSettings clamped() const
    {
        PictureSettings inside = *this;
        for (const Range &r : ranges)
            inside.setValue(r.adjustment, value(r.adjustment));
        return inside;
    }

    bool operator==(const PictureSettings &other) const
    {
        return brightness == other.brightness && contrast == other.contrast &&
               saturation == other.saturation && sharpness == other.sharpness && hue == other.hue &&
               gamma == other.gamma && grayscale == other.grayscale &&
               horizontalFlip == other.horizontalFlip && verticalFlip == other.verticalFlip;
    }
    bool operator!=(const PictureSettings &other) const { return !(*this == other); }
    bool isDefault() const { return *this == PictureSettings(); }

private:
    template <typename Settings>
    static auto field(Settings &settings, Adjustment adjustment) -> decltype((settings.gamma))
    {
        switch (adjustment) {
        case Brightness:
            return settings.brightness;
        case Contrast:
            return settings.contrast;
        case Saturation:
            return settings.saturation;
        case Sharpness:
            return settings.sharpness;
        case Hue:
            return settings.hue;
        default:
            return settings.gamma;
        }
    }
};
