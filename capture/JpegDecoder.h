// Decodes a Motion-JPEG camera's frames for the live view on its own thread,
// so neither the capture thread nor the window spends time on it. Only the
// newest frame waits: one submitted while another waits replaces it.
#pragma once

#include <QMutex>
#include <QWaitCondition>

#include <opencv2/core.hpp>

#include <functional>

class QThread;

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
    QMutex mutex;
    QWaitCondition wake;
    cv::Mat pending;
    bool stopping = false;
    QThread *worker;
};
