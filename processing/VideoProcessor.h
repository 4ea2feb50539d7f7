#pragma once

#include "PictureSettings.h"

#include <QObject>

#include <opencv2/core.hpp>

#include <array>

// The operator's picture adjustments and the per-frame pipeline that applies them:
// hue, saturation, brightness/contrast, gamma, sharpening, grey-scale, mirroring.
// The live stage runs one on its worker thread for every displayed frame, so it keeps
// its work buffers between frames and splits the frame into row blocks that run in
// parallel; the result is byte for byte what the plain OpenCV steps give on the whole
// frame. The window's instance holds the values the settings panel edits.
class VideoProcessor : public QObject
{
    Q_OBJECT

public:
    explicit VideoProcessor(QObject *parent = nullptr);

    // Each setter clamps into its range, stores and signals, even when nothing changed.
    void setBrightness(int value);
    void setContrast(int value);
    void setSaturation(int value);
    void setSharpness(int value);
    void setHue(int value);
    void setGamma(int value);
    void setGrayscale(bool enabled);
    void setHorizontalFlip(bool enabled);
    void setVerticalFlip(bool enabled);
    void resetAll();
    // All nine at once, clamped, with one signal when anything changed.
    void setSettings(const PictureSettings &values);
    const PictureSettings &settings() const { return params; }

    int getBrightness() const { return params.brightness; }
    int getContrast() const { return params.contrast; }
    int getSaturation() const { return params.saturation; }
    int getSharpness() const { return params.sharpness; }
    int getHue() const { return params.hue; }
    int getGamma() const { return params.gamma; }
    bool getGrayscale() const { return params.grayscale; }
    bool getHorizontalFlip() const { return params.horizontalFlip; }
    bool getVerticalFlip() const { return params.verticalFlip; }

    // Returns the adjusted frame in a buffer of its own; the argument is never modified.
    // Grey and BGRA frames are converted to BGR first; other types come back unchanged.
    cv::Mat processFrame(const cv::Mat &frame);

    cv::Mat createSharpeningKernel(int level) const;

signals:
    void parametersChanged();

private:
    void prepareTables();
    void runPipeline(const cv::Mat &src, cv::Mat &out);
    void runPlainSteps(const cv::Mat &src, cv::Mat &out);
    cv::Mat takeOutputBuffer(int rows, int cols);

    PictureSettings params;

    // Tables derived from the parameters, rebuilt on the first frame after a change.
    bool tablesDirty = true;
    bool tablesExact = true;
    std::array<uchar, 256> hueTable{};
    std::array<uchar, 256> saturationTable{};
    std::array<uchar, 256> toneTable{};
    cv::Mat sharpeningKernel;

    cv::Mat converted;
    cv::Mat work;
    cv::Mat scratch;
    cv::Mat grey;
    cv::Mat greyFlipped;
    std::array<cv::Mat, 3> outputs;
    size_t nextOutput = 0;
    int lastUnsupportedType = -1;
};
