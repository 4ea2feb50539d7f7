#pragma once

#include "PictureSettings.h"

#include <opencv2/core.hpp>

#include <array>
#include <functional>
#include <memory>
#include <vector>

// The per-frame pipeline of the picture adjustments: hue, saturation,
// brightness/contrast, gamma, sharpening, grey-scale, mirroring. The live stage runs one
// on its worker thread for every displayed frame, so it keeps its work buffers and the
// tables of the last settings between frames. A frame goes through all enabled steps in
// one pass over horizontal bands small enough to stay in the core's cache, the bands
// shared among helper threads the processor owns. Once the colour settings hold still,
// hue, saturation and the tone table come from one table of every colour; sharpening
// computes filter2D's own sums. The result is byte for byte what the plain OpenCV steps
// give on the whole frame. One instance serves one thread at a time.
class VideoProcessor
{
public:
    // `threads` share a frame's bands, the calling one included; 0 means one per core.
    // Helpers start with the first frame large enough to share, on the calling thread,
    // so they inherit its priority.
    explicit VideoProcessor(int threads = 0);
    ~VideoProcessor();
    // Copies would share the output buffers.
    VideoProcessor(const VideoProcessor &) = delete;
    VideoProcessor &operator=(const VideoProcessor &) = delete;

    // Returns `frame` adjusted with `settings` (clamped into their ranges) in a buffer of
    // its own; the argument is never modified. Grey and BGRA frames are converted to BGR
    // first; other types come back unchanged.
    cv::Mat processFrame(const cv::Mat &frame, const PictureSettings &settings);

    int threadCount() const { return threads; }
    // Whether hue and saturation come from the table of every colour, made once frames
    // with the same colour settings have taken as many pixels as it has entries.
    bool usesColourTable() const { return colourTableReady; }

    static cv::Mat createSharpeningKernel(int level);

private:
    class Crew;
    // One thread's band buffers, kept between frames.
    struct BandBuffers
    {
        cv::Mat colour;
        cv::Mat hsv;
        cv::Mat sharpened;
        cv::Mat grey;
        std::vector<float> floatRows;
    };

    void prepareTables(const PictureSettings &settings);
    void runBands(const cv::Mat &src, cv::Mat &out);
    void shareSpans(int spans, const std::function<void(int, int)> &job);
    void buildColourTable();
    void colourBand(const cv::Mat &src, cv::Mat &dst, cv::Mat &hsv) const;
    void runSpan(const cv::Mat &src, cv::Mat &out, int begin, int end, BandBuffers &buffers) const;
    void colourRows(const cv::Mat &in, cv::Mat &dst, cv::Mat &hsv) const;
    void finishRows(const cv::Mat &in, cv::Mat &out, int first, BandBuffers &buffers) const;
    void runPlainSteps(const cv::Mat &src, cv::Mat &out);
    cv::Mat takeOutputBuffer(int rows, int cols);

    int threads;
    std::unique_ptr<Crew> crew;
    std::vector<BandBuffers> bandBuffers;

    // The settings of the frame under way and the tables derived from them, rebuilt
    // when a frame comes with other settings.
    PictureSettings params;
    bool tablesReady = false;
    bool tablesExact = true;
    std::array<uchar, 256> hueTable{};
    std::array<uchar, 256> saturationTable{};
    std::array<uchar, 256> toneTable{};
    cv::Mat sharpeningKernel;
    // B, G, R after hue, saturation and the tone table for each colour B + G*256 + R*65536.
    std::vector<uchar> colourTable;
    bool colourTableReady = false;
    bool colourTableRefused = false; // making it failed for these settings
    long long pixelsSinceColourChange = 0;

    cv::Mat converted;
    std::array<cv::Mat, 3> outputs;
    size_t nextOutput = 0;
    int lastUnsupportedType = -1;
};
