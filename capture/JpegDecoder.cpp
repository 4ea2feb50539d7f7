#include "JpegDecoder.h"

#include <QDebug>
#include <QMutexLocker>
#include <QThread>

#include <opencv2/imgcodecs.hpp>

namespace {

// Longer than any one frame's decoding, the most the thread can still be busy with.
constexpr unsigned long kEndWaitMs = 2000;

} // namespace

JpegDecoder::JpegDecoder(std::function<void(const cv::Mat &)> deliver)
    : deliver(std::move(deliver)), worker(QThread::create([this] { loop(); }))
{
    worker->setObjectName(QStringLiteral("JpegDecoder"));
    worker->start();
}

JpegDecoder::~JpegDecoder()
{
    {
        QMutexLocker lock(&mutex);
        stopping = true;
        wake.wakeAll();
    }
    // The thread uses this object: it cannot be given up on, only logged.
    if (!worker->wait(kEndWaitMs)) {
        qWarning() << "[JpegDecoder] 解码线程未及时结束，继续等待";
        worker->wait();
    }
    delete worker;
}

void JpegDecoder::submit(const cv::Mat &jpeg)
{
    QMutexLocker lock(&mutex);
    pending = jpeg;
    wake.wakeOne();
}

void JpegDecoder::loop()
{
    while (true) {
        cv::Mat jpeg;
        {
            QMutexLocker lock(&mutex);
            while (!stopping && pending.empty())
                wake.wait(&mutex);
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
