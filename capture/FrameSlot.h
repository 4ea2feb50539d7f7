#pragma once

#include <QMutex>

#include <opencv2/core.hpp>

// The newest frame waiting for a consumer in another thread. A frame put in
// replaces one that was not taken yet, so at most one ever waits.
class FrameSlot
{
public:
    // Copies the frame in. True when the slot was empty, that is when the
    // consumer has to be told that a frame waits.
    bool put(const cv::Mat &frame);
    // The waiting frame, owned by the caller from now on; empty when none waits.
    cv::Mat take();

private:
    QMutex mutex;
    cv::Mat waiting;
};
