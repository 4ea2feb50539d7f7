/*
 * Recognises camera JPEG rows and checks them: isJpeg looks at the start-of-image bytes, imageSize
 * walks the marker segments to the frame header's size, and isComplete needs both that size and a
 * final end marker.
 */
#include "JpegFrame.h"

namespace JpegFrame {

bool isJpeg(const cv::Mat &frame)
{
    return frame.rows == 1 && frame.type() == CV_8UC1 && frame.cols > 4 && frame.data[0] == 0xFF &&
           frame.data[1] == 0xD8 && frame.data[2] == 0xFF;
}

cv::Size imageSize(const uchar *data, size_t length)
{
    // Starts just past the two start-of-image bytes.
    size_t pos = 2;
    while (pos + 4 <= length) {
        if (data[pos] != 0xFF)
            return {};
        const uchar marker = data[pos + 1];
        if (marker == 0xFF) {
            ++pos;
            continue;
        }
        // The big-endian length counts its own two bytes, so an APP0 at pos 2 with length 16 moves
        // pos to 20.
        const size_t segment = (size_t(data[pos + 2]) << 8) | data[pos + 3];
        // SOF0..SOF15 carry the size; C4 (DHT), C8 (JPG) and CC (DAC) share the range.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC) {
            if (pos + 9 > length)
                return {};
            // The frame header stores height before width.
            const int height = (data[pos + 5] << 8) | data[pos + 6];
            const int width = (data[pos + 7] << 8) | data[pos + 8];
            return {width, height};
        }
        // Reaching end-of-image or start-of-scan first means there is no frame header.
        if (marker == 0xD9 || marker == 0xDA)
            return {};
        pos += 2 + segment;
    }
    return {};
}

bool isComplete(const uchar *data, size_t length)
{
    if (imageSize(data, length).empty())
        return false;
    // Trailing zero padding is dropped before looking for the end marker.
    while (length > 4 && data[length - 1] == 0x00)
        --length;
    return length > 4 && data[length - 2] == 0xFF && data[length - 1] == 0xD9;
}

} // namespace JpegFrame
