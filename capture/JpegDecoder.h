// Decodes a Motion-JPEG camera's frames for the live view on its own thread,
// so neither the capture thread nor the window spends time on it. Only the
// newest frame waits: one submitted while another waits replaces it.
#pragma once

#include <opencv2/core.hpp>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class JpegDecoder
{
public:
    // deliver runs on the decoder's thread with each decoded BGR frame.
    explicit JpegDecoder(std::function<void(const cv::Mat &)> deliver);
    ~JpegDecoder();
    JpegDecoder(const JpegDecoder &) = delete;
    JpegDecoder &operator=(const JpegDecoder &) = delete;

    // Keeps a reference to the bytes: the caller must not write into them.
    void submit(const cv::Mat &jpeg);

private:
    void loop();

    std::function<void(const cv::Mat &)> deliver;
    std::mutex mutex;
    std::condition_variable wake;
    cv::Mat pending;
    bool stopping = false;
    std::thread worker;
};
