#pragma once

#include "PictureSettings.h"

#include <opencv2/core.hpp>

#include <array>

// The frame processor as it was before it went over cache-sized bands in one pass, kept
// unchanged as the reference the present one must match byte for byte (tests) and be
// measured against (bench). Do not improve it: its bytes are the definition.
//
// The per-frame pipeline of the picture adjustments: hue, saturation,
// brightness/contrast, gamma, sharpening, grey-scale, mirroring, in row blocks run
// through cv::parallel_for_ in two passes.
class ReferenceProcessor
{
public:
    ReferenceProcessor() = default;
    // Copies would share the output buffers.
    ReferenceProcessor(const ReferenceProcessor &) = delete;
    ReferenceProcessor &operator=(const ReferenceProcessor &) = delete;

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
