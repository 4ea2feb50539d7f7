#include "ImageUtils.h"

#include <QFileInfo>
#include <QLabel>
#include <QPixmap>
#include <QSaveFile>
#include <QVector>

#include <cstring>

namespace {

QVector<QRgb> greyColourTable()
{
    QVector<QRgb> table(256);
    for (int i = 0; i < 256; ++i)
        table[i] = qRgb(i, i, i);
    return table;
}

} // namespace

QImage ImageUtils::matToQImage(const cv::Mat &mat)
{
    if (mat.empty())
        return QImage();

    // Read-only view: the wrappers below never write into the caller's frame.
    const uchar *bytes = mat.data;
    const int bytesPerLine = static_cast<int>(mat.step);
    switch (mat.type()) {
    case CV_8UC1: {
        static const QVector<QRgb> greys = greyColourTable();
        QImage image(mat.cols, mat.rows, QImage::Format_Indexed8);
        if (image.isNull())
            return QImage();
        image.setColorTable(greys);
        // Row by row, so a region of a wider matrix keeps only its own columns.
        for (int r = 0; r < mat.rows; ++r)
            std::memcpy(image.scanLine(r), mat.ptr(r), static_cast<size_t>(mat.cols));
        return image;
    }
    case CV_8UC3:
        // rgbSwapped() makes the one copy and fixes the BGR order on the way.
        return QImage(bytes, mat.cols, mat.rows, bytesPerLine, QImage::Format_RGB888).rgbSwapped();
    case CV_8UC4:
        // ARGB32 is stored B, G, R, A on little-endian machines: the same as OpenCV's BGRA.
        return QImage(bytes, mat.cols, mat.rows, bytesPerLine, QImage::Format_ARGB32).copy();
    default:
        return QImage();
    }
}

bool ImageUtils::saveMatToFile(const cv::Mat &mat, const QString &filePath)
{
    const QImage image = matToQImage(mat);
    if (image.isNull())
        return false;
    // Written beside the target and renamed into place only when complete, so
    // a full disk or a vanished folder leaves no partial picture behind.
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray format = QFileInfo(filePath).suffix().toLatin1();
    if (!image.save(&file, format.isEmpty() ? nullptr : format.constData())) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

void ImageUtils::setLabelPixmapKeepAspectRatio(QLabel *label, const QString &imagePath)
{
    if (!label || imagePath.isEmpty())
        return;

    const QPixmap pixmap(imagePath);
    if (pixmap.isNull())
        return;
    // contentsRect() still holds the label's margin: fit the picture to what is left.
    const int margin = label->margin();
    const QSize room = label->contentsRect().size() - QSize(2 * margin, 2 * margin);
    label->setPixmap(pixmap.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    label->setScaledContents(false);
}
