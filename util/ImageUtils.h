#pragma once

#include <QImage>
#include <QString>

#include <opencv2/core.hpp>

// Bridges OpenCV frames and Qt images. Every image returned owns its pixels.
class ImageUtils
{
public:
    // 8-bit grey, BGR or BGRA; any other type gives a null image.
    static QImage matToQImage(const cv::Mat &mat);
    // The format follows the suffix of `filePath`.
    static bool saveMatToFile(const cv::Mat &mat, const QString &filePath);
};
