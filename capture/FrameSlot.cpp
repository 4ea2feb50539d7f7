#include "FrameSlot.h"

#include <utility>

bool FrameSlot::put(const cv::Mat &frame)
{
    QMutexLocker lock(&mutex);
    const bool wasEmpty = waiting.empty();
    // Into a frame not yet taken this copies in place, without allocating.
    frame.copyTo(waiting);
    return wasEmpty;
}

cv::Mat FrameSlot::take()
{
    cv::Mat frame;
    QMutexLocker lock(&mutex);
    std::swap(frame, waiting);
    return frame;
}
