#pragma once

#include "PictureSettings.h"

#include <opencv2/core.hpp>

#include <array>

// The per-frame pipeline of the picture adjustments: hue, saturation,
// brightness/contrast, gamma, sharpening, grey-scale, mirroring. The live stage runs one
// on its worker thread for every displayed frame, so it keeps its work buffers and the
// tables of the last settings between frames and splits the frame into row blocks that
// run in parallel; the result is byte for byte what the plain OpenCV steps give on the
// whole frame. One instance serves one thread at a time.
class VideoProcessor
{
public:
    VideoProcessor() = default;
    // Copies would share the output buffers.
    VideoProcessor(const VideoProcessor &) = delete;
    VideoProcessor &operator=(const VideoProcessor &) = delete;

    // Returns `frame` adjusted with `settings` (clamped into their ranges) in a buffer of
    // its own; the argument is never modified. Grey and BGRA frames are converted to BGR
    // first; other types come back unchanged.
    cv::Mat processFrame(const cv::Mat &frame, const PictureSettings &settings);

    static cv::Mat createSharpeningKernel(int level);

private:
    void prepareTables(const PictureSettings &settings);
    void runPipeline(const cv::Mat &src, cv::Mat &out);
    void runPlainSteps(const cv::Mat &src, cv::Mat &out);
    cv::Mat takeOutputBuffer(int rows, int cols);

    // The settings of the frame under way and the tables derived from them, rebuilt
    // when a frame comes with other settings.
    PictureSettings params;
    bool tablesReady = false;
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
