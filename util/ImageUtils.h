#pragma once

#include <QImage>
#include <QString>

#include <opencv2/core.hpp>

class QLabel;

// Bridges OpenCV frames and Qt images. Every image returned owns its pixels.
class ImageUtils
{
public:
    // 8-bit grey, BGR or BGRA; any other type gives a null image.
    static QImage matToQImage(const cv::Mat &mat);
    // The format follows the suffix of `filePath`.
    static bool saveMatToFile(const cv::Mat &mat, const QString &filePath);

    // Fits the picture inside the label's contents and margin, keeping its shape; a
    // picture that does not load leaves the label as it was.
    static void setLabelPixmapKeepAspectRatio(QLabel *label, const QString &imagePath);
};
