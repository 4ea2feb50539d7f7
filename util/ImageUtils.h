#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>

#include <opencv2/core.hpp>

class QLabel;

// Bridges OpenCV frames and Qt images. Every image returned owns its pixels.
class ImageUtils
{
public:
    // 8-bit grey, BGR or BGRA; any other type gives a null image.
    static QImage matToQImage(const cv::Mat &mat);
    static QPixmap matToQPixmap(const cv::Mat &mat);
    // The format follows the suffix of `filePath`.
    static bool saveMatToFile(const cv::Mat &mat, const QString &filePath);

    static void setLabelPixmapKeepAspectRatio(QLabel *label, const QString &imagePath);
    // Scales `pixmap` in place to fill the label along its tighter side, then shows it.
    static void displayImageOnLabel(QLabel *label, QPixmap &pixmap);
};
