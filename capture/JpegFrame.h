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

// True when the JPEG has its frame header and ends with its end marker (a
// camera may pad the buffer with zeros after it). A frame cut short in the
// transfer lacks one or the other.
bool isComplete(const uchar *data, size_t length);

} // namespace JpegFrame
