#include "JpegDecoder.h"

#include <QDebug>

#include <opencv2/imgcodecs.hpp>

JpegDecoder::JpegDecoder(std::function<void(const cv::Mat &)> deliver)
    : deliver(std::move(deliver)), worker([this] { loop(); })
{
}

JpegDecoder::~JpegDecoder()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    worker.join();
}

void JpegDecoder::submit(const cv::Mat &jpeg)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        pending = jpeg;
    }
    wake.notify_one();
}

void JpegDecoder::loop()
{
    while (true) {
        cv::Mat jpeg;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [this] { return stopping || !pending.empty(); });
            if (stopping)
                return;
            std::swap(jpeg, pending);
        }
        try {
            const cv::Mat image = cv::imdecode(jpeg, cv::IMREAD_COLOR);
            if (!image.empty())
                deliver(image);
        } catch (const std::exception &e) {
            qWarning() << "[JpegDecoder] 解码失败:" << e.what();
        }
    }
}
