#pragma once

#include <QObject>

#include <opencv2/core.hpp>

#include <array>

// The operator's picture adjustments and the per-frame pipeline that applies them:
// hue, saturation, brightness/contrast, gamma, sharpening, grey-scale, mirroring.
// Runs on the GUI thread for every displayed frame, so it keeps its work buffers
// between frames and splits the frame into row blocks that run in parallel; the
// result is byte for byte what the plain OpenCV steps give on the whole frame.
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

    int getBrightness() const { return brightness; }
    int getContrast() const { return contrast; }
    int getSaturation() const { return saturation; }
    int getSharpness() const { return sharpness; }
    int getHue() const { return hue; }
    int getGamma() const { return gamma; }
    bool getGrayscale() const { return grayscale; }
    bool getHorizontalFlip() const { return horizontalFlip; }
    bool getVerticalFlip() const { return verticalFlip; }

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

    int brightness = 0;
    int contrast = 100;
    int saturation = 100;
    int sharpness = 0;
    int hue = 0;
    int gamma = 100;
    bool grayscale = false;
    bool horizontalFlip = false;
    bool verticalFlip = false;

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
