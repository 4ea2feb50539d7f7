// Motion-JPEG frames as cameras hand them over: one row of bytes holding a
// whole JPEG image.
#pragma once

#include <opencv2/core.hpp>

namespace JpegFrame {

// True when the matrix is one row of bytes that starts like a JPEG image.
bool isJpeg(const cv::Mat &frame);

// The picture size in the JPEG's frame header, or an empty size when the
// bytes hold none.
cv::Size imageSize(const uchar *data, size_t length);

} // namespace JpegFrame
