/*
 * Checks conversion of OpenCV frames to QImage, saving frames as BMP files, and fitting a picture
 * into a QLabel. patternFrame fills frames with random bytes, optionally as a region whose rows
 * are not contiguous. expectedPixel then reads each location straight from the Mat as an
 * independent reference for every converted pixel. Unsupported depths and channel counts must give
 * a null image and no file on disk. The save-failure test mounts a 1 MB tmpfs and so runs only as
 * root on Linux.
 */
#include "ImageUtils.h"
#include "ButtonImage.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/core.hpp>

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

namespace {

// A frame with distinct values in every byte, optionally a region of a wider frame so
// its row stride exceeds its width.
cv::Mat patternFrame(int type, bool region)
{
    const int cols = 7;
    const int rows = 5;
    cv::Mat full(rows + 2, cols + 9, type);
    // randu's upper bound is exclusive, so the 8-bit frames used here get bytes 0..255.
    cv::randu(full, cv::Scalar::all(0), cv::Scalar::all(256));
    // The parent is 16 columns by 7 rows, so the 7x5 region at column 3, row 1 has a 16-element
    // row stride and is not continuous. The other case clones the same area so it owns continuous
    // memory.
    return region ? full(cv::Rect(3, 1, cols, rows)) : full(cv::Rect(0, 0, cols, rows)).clone();
}

// Grey repeats one value; three channels are read as B, G, R and four as B, G, R, A, so channel
// order is checked independently of the converter.
QRgb expectedPixel(const cv::Mat &mat, int x, int y)
{
    switch (mat.channels()) {
    case 1: {
        const uchar v = mat.at<uchar>(y, x);
        return qRgb(v, v, v);
    }
    case 3: {
        const cv::Vec3b p = mat.at<cv::Vec3b>(y, x);
        return qRgb(p[2], p[1], p[0]);
    }
    default: {
        const cv::Vec4b p = mat.at<cv::Vec4b>(y, x);
        return qRgba(p[2], p[1], p[0], p[3]);
    }
    }
}

} // namespace

class ImageUtilsTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(m_dir.isValid()); }

    void convertsSupportedFrames_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("region");
        QTest::addColumn<int>("format");

        QTest::newRow("grey") << CV_8UC1 << false << int(QImage::Format_Indexed8);
        QTest::newRow("grey region") << CV_8UC1 << true << int(QImage::Format_Indexed8);
        QTest::newRow("bgr") << CV_8UC3 << false << int(QImage::Format_RGB888);
        QTest::newRow("bgr region") << CV_8UC3 << true << int(QImage::Format_RGB888);
        QTest::newRow("bgra") << CV_8UC4 << false << int(QImage::Format_ARGB32);
        QTest::newRow("bgra region") << CV_8UC4 << true << int(QImage::Format_ARGB32);
    }

    void convertsSupportedFrames()
    {
        QFETCH(int, type);
        QFETCH(bool, region);
        QFETCH(int, format);

        cv::Mat frame = patternFrame(type, region);
        // Guards the table: a region row that came out continuous would not exercise stride
        // handling.
        QCOMPARE(frame.isContinuous(), !region);
        // Deep copy taken before conversion, used both to check the input is unchanged and as the
        // pixel reference after frame is wiped.
        const cv::Mat original = frame.clone();

        const QImage image = ImageUtils::matToQImage(frame);
        QCOMPARE(image.format(), QImage::Format(format));
        QCOMPARE(image.size(), QSize(frame.cols, frame.rows));
        // The caller's frame is left as it was.
        QCOMPARE(cv::norm(frame, original, cv::NORM_INF), 0.0);

        // The image owns its pixels: wiping the frame changes nothing.
        frame.setTo(cv::Scalar::all(0));
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                QCOMPARE(image.pixel(x, y), expectedPixel(original, x, y));
        }

        // Grey frames become an indexed image whose 256-entry palette maps index i to grey i, so
        // each stored index equals the source byte.
        if (type == CV_8UC1) {
            QCOMPARE(image.colorCount(), 256);
            for (int i = 0; i < 256; ++i)
                QCOMPARE(image.color(i), qRgb(i, i, i));
            QCOMPARE(image.pixelIndex(2, 3), int(original.at<uchar>(3, 2)));
        }
    }

    // In OpenCV, (255,0,0) is pure blue in B, G, R order; the image must show blue there, not red.
    void bgrOrder()
    {
        cv::Mat frame(1, 2, CV_8UC3, cv::Scalar(0, 0, 0));
        frame.at<cv::Vec3b>(0, 0) = cv::Vec3b(255, 0, 0);
        frame.at<cv::Vec3b>(0, 1) = cv::Vec3b(0, 0, 255);

        const QImage image = ImageUtils::matToQImage(frame);
        QCOMPARE(QColor(image.pixel(0, 0)), QColor(Qt::blue));
        QCOMPARE(QColor(image.pixel(1, 0)), QColor(Qt::red));
    }

    // Only 8-bit unsigned frames with one, three or four channels are supported. The value -1
    // makes the body build an empty Mat.
    void rejectsUnsupportedFrames_data()
    {
        QTest::addColumn<int>("type");

        QTest::newRow("16-bit grey") << CV_16UC1;
        QTest::newRow("16-bit colour") << CV_16UC3;
        QTest::newRow("float colour") << CV_32FC3;
        QTest::newRow("double grey") << CV_64FC1;
        QTest::newRow("two channels") << CV_8UC2;
        QTest::newRow("signed 8-bit") << CV_8SC1;
        QTest::newRow("empty") << -1;
    }

    void rejectsUnsupportedFrames()
    {
        QFETCH(int, type);

        const cv::Mat frame = type < 0 ? cv::Mat() : cv::Mat(4, 4, type, cv::Scalar::all(1));
        QVERIFY(ImageUtils::matToQImage(frame).isNull());

        const QString path = m_dir.filePath(QStringLiteral("rejected.bmp"));
        // Saving applies the same check, and a rejected frame must not create the target file.
        QVERIFY(!ImageUtils::saveMatToFile(frame, path));
        QVERIFY(!QFileInfo::exists(path));
    }

    void savesBmp()
    {
        cv::Mat frame(6, 8, CV_8UC3, cv::Scalar(255, 0, 0));
        frame.at<cv::Vec3b>(5, 7) = cv::Vec3b(0, 255, 0);
        const QString path = m_dir.filePath(QStringLiteral("091502.bmp"));

        QVERIFY(ImageUtils::saveMatToFile(frame, path));
        // Read back as BMP to confirm the size and that channel order survives the round trip.
        QImage saved(path, "BMP");
        QCOMPARE(saved.size(), QSize(8, 6));
        QCOMPARE(QColor(saved.pixel(0, 0)), QColor(Qt::blue));
        QCOMPARE(QColor(saved.pixel(7, 5)), QColor(Qt::green));
    }

    // A photo that does not fit leaves nothing behind: neither a partial file
    // under its name nor the temporary one beside it.
    void failedSaveLeavesNoFile()
    {
#ifdef Q_OS_LINUX
        // mount needs root, so ordinary users skip rather than fail.
        if (::geteuid() != 0)
            QSKIP("mounting a small tmpfs needs root");
        const QString mountPoint = m_dir.filePath(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(mountPoint));
        if (QProcess::execute(QStringLiteral("mount"),
                              {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                               QStringLiteral("size=1m"), QStringLiteral("tmpfs"), mountPoint}) !=
            0)
            QSKIP("tmpfs cannot be mounted here");
        // Lazy unmount in a guard runs even if a check fails, so the mount is not left inside
        // m_dir when that is deleted.
        const auto unmount = qScopeGuard([&] {
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), mountPoint});
        });

        // 1280x720 BGR is 2.7 MB as BMP: more than the whole file system.
        const cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(10, 20, 30));
        const QString first = mountPoint + QStringLiteral("/091502.bmp");
        const QString second = mountPoint + QStringLiteral("/091502_1.bmp");
        QVERIFY(!ImageUtils::saveMatToFile(frame, first));
        QVERIFY(!ImageUtils::saveMatToFile(frame, second));
        // Hidden entries are listed too, so a leftover dot-prefixed temporary file would fail this
        // check.
        QCOMPARE(QDir(mountPoint).entryList(QDir::Files | QDir::Hidden), QStringList());

        // Space is not lost to the failures: a small picture still fits.
        const cv::Mat small(100, 100, CV_8UC3, cv::Scalar(1, 2, 3));
        // 100x100 BGR is about 30 KB, far under 1 MB, so this fails only if the earlier attempts
        // left space in use.
        QVERIFY(ImageUtils::saveMatToFile(small, first));
        QCOMPARE(QImage(first).size(), QSize(100, 100));
#else
        QSKIP("needs a Linux tmpfs");
#endif
    }

    // fitLabel sets a pixmap scaled into the label's content area with its aspect ratio kept, and
    // turns scaled contents off. A 200x100 picture in a 100x100 label is width-bound, giving
    // 100x50.
    void labelKeepsAspectRatio()
    {
        const QString picture = m_dir.filePath(QStringLiteral("wide.png"));
        QImage wide(200, 100, QImage::Format_RGB32);
        wide.fill(Qt::darkCyan);
        QVERIFY(wide.save(picture));

        QLabel label;
        label.resize(100, 100);
        label.setScaledContents(true);
        ButtonImage::fitLabel(&label, picture);
        QCOMPARE(label.pixmap(Qt::ReturnByValue).size(), QSize(100, 50));
        QVERIFY(!label.hasScaledContents());

        // A picture that does not load leaves the label as it was.
        ButtonImage::fitLabel(&label, m_dir.filePath("missing.png"));
        QCOMPARE(label.pixmap(Qt::ReturnByValue).size(), QSize(100, 50));
        // A null label must be tolerated without a crash.
        ButtonImage::fitLabel(nullptr, picture);

        // A margin and a frame are room the picture must stay out of.
        QLabel framed;
        framed.resize(140, 100);
        framed.setMargin(10);
        framed.setFrameStyle(QFrame::Box | QFrame::Plain);
        framed.setLineWidth(5);
        ButtonImage::fitLabel(&framed, picture);
        // Content width is 140 minus 2x10 margin minus 2x5 frame, which is 110. Height is 100 - 20
        // - 10 = 70. The 2:1 picture is width-bound, so the result is 110x55.
        QCOMPARE(framed.pixmap(Qt::ReturnByValue).size(), QSize(110, 55));
    }

private:
    QTemporaryDir m_dir;
};

// Runs every slot of this class; the result is non-zero when any test fails.
int runImageUtilsTests(int argc, char **argv)
{
    ImageUtilsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ImageUtilsTest.moc"
