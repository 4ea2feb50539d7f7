#include "ReferenceProcessor.h"

#include "ByteTables.h"

#include <QDebug>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <exception>

namespace {

using Table = ByteTables::Table;

// A block of rows this large keeps all steps of the colour pass inside the core's cache.
constexpr int kColourBlockBytes = 96 * 1024;
// filter2D re-reads two border rows per call, so the finishing pass takes larger blocks.
constexpr int kFinishBlockBytes = 384 * 1024;

int rowsPerBlock(int cols, int bytes)
{
    return std::max(1, bytes / std::max(1, cols * 3));
}

Table identityTable()
{
    Table table;
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<uchar>(i);
    return table;
}

// The table of what convertTo(alpha, beta) does to each 8-bit value. convertTo has a
// vector and a scalar code path, and which one a pixel takes depends on where it sits
// in the buffer; a table is only a faithful stand-in when both paths agree, which the
// return value tells.
bool convertToTable(double alpha, double beta, Table &table)
{
    cv::Mat ramp(1, 256, CV_8U);
    cv::Mat column(256, 2, CV_8U, cv::Scalar(0));
    for (int i = 0; i < 256; ++i) {
        ramp.at<uchar>(i) = static_cast<uchar>(i);
        column.at<uchar>(i, 0) = static_cast<uchar>(i);
    }
    cv::Mat vectorPath;
    ramp.convertTo(vectorPath, -1, alpha, beta);
    // Rows one element wide are too short for the vector loop.
    cv::Mat scalarPath;
    column.col(0).convertTo(scalarPath, -1, alpha, beta);

    bool agree = true;
    for (int i = 0; i < 256; ++i) {
        table[i] = vectorPath.at<uchar>(i);
        agree = agree && scalarPath.at<uchar>(i, 0) == table[i];
    }
    return agree;
}

Table gammaTable(int gamma)
{
    Table table;
    const double exponent = gamma / 100.0;
    for (int i = 0; i < 256; ++i)
        table[i] = cv::saturate_cast<uchar>(std::round(std::pow(i / 255.0, exponent) * 255.0));
    return table;
}

// Maps one channel of an interleaved 3-channel matrix in place.
void mapChannel(cv::Mat &bgr, int channel, const Table &table)
{
    if (bgr.isContinuous()) {
        ByteTables::mapChannel(bgr.data, bgr.total(), channel, table);
        return;
    }
    for (int y = 0; y < bgr.rows; ++y)
        ByteTables::mapChannel(bgr.ptr<uchar>(y), bgr.cols, channel, table);
}

void mapAll(const cv::Mat &src, cv::Mat &dst, const Table &table)
{
    if (src.isContinuous() && dst.isContinuous()) {
        ByteTables::map(src.data, dst.data, src.total() * src.channels(), table);
        return;
    }
    for (int y = 0; y < src.rows; ++y)
        ByteTables::map(src.ptr<uchar>(y), dst.ptr<uchar>(y), src.cols * src.channels(), table);
}

// Mirrors grey rows into their place in a frame-sized plane: rows [range) of the frame
// are turned upside down when `vertical`, and each row reversed when `horizontal`.
void mirrorGrey(const cv::Mat &block, cv::Mat &plane, const cv::Range &range, bool horizontal,
                bool vertical)
{
    for (int i = 0; i < block.rows; ++i) {
        const int y = range.start + i;
        const uchar *from = block.ptr<uchar>(i);
        uchar *to = plane.ptr<uchar>(vertical ? plane.rows - 1 - y : y);
        if (horizontal)
            std::reverse_copy(from, from + block.cols, to);
        else
            std::copy(from, from + block.cols, to);
    }
}

cv::Range blockRange(int block, int blockRows, int rows)
{
    return cv::Range(block * blockRows, std::min(rows, (block + 1) * blockRows));
}

int blockCount(int rows, int blockRows)
{
    return (rows + blockRows - 1) / blockRows;
}

} // namespace

cv::Mat ReferenceProcessor::createSharpeningKernel(int level)
{
    const float s = static_cast<float>(level) / 50.0f;
    const float n = -s / 9.0f;
    const float c = 1.0f + 8.0f * s / 9.0f;
    cv::Mat kernel(3, 3, CV_32F, cv::Scalar(n));
    kernel.at<float>(1, 1) = c;
    return kernel;
}

cv::Mat ReferenceProcessor::processFrame(const cv::Mat &frame, const PictureSettings &settings)
{
    if (frame.empty())
        return frame;

    // Nothing may escape into the event loop: a failing frame is shown unprocessed.
    try {
        const cv::Mat *src = &frame;
        switch (frame.type()) {
        case CV_8UC3:
            break;
        case CV_8UC1:
            cv::cvtColor(frame, converted, cv::COLOR_GRAY2BGR);
            src = &converted;
            break;
        case CV_8UC4:
            cv::cvtColor(frame, converted, cv::COLOR_BGRA2BGR);
            src = &converted;
            break;
        default:
            if (frame.type() != lastUnsupportedType) {
                lastUnsupportedType = frame.type();
                qWarning() << "[ReferenceProcessor] 不支持的帧格式, 不做调整:"
                           << QString::fromStdString(cv::typeToString(frame.type()));
            }
            return frame.clone();
        }

        const PictureSettings wanted = settings.clamped();
        if (!tablesReady || wanted != params)
            prepareTables(wanted);
        cv::Mat out = takeOutputBuffer(src->rows, src->cols);
        if (tablesExact)
            runPipeline(*src, out);
        else
            runPlainSteps(*src, out);
        return out;
    } catch (const std::exception &e) {
        qWarning() << "[ReferenceProcessor] 帧处理失败:" << QString::fromLocal8Bit(e.what());
        return frame;
    }
}

void ReferenceProcessor::prepareTables(const PictureSettings &settings)
{
    params = settings;
    tablesExact = true;

    // C++ division truncates toward zero, so hue 45 shifts by 22 and hue 1 by nothing.
    const int shift = params.hue / 2;
    for (int h = 0; h < 256; ++h) {
        int shifted = h + shift;
        if (shifted < 0)
            shifted += 180;
        else if (shifted > 179)
            shifted -= 180;
        hueTable[h] = cv::saturate_cast<uchar>(shifted);
    }

    saturationTable = identityTable();
    if (params.saturation != 100)
        tablesExact =
            convertToTable(params.saturation / 100.0, 0.0, saturationTable) && tablesExact;

    // convertTo rounds and saturates before the gamma table sees the value, so the
    // two tables compose exactly.
    Table levels = identityTable();
    if (params.brightness != 0 || params.contrast != 100)
        tablesExact =
            convertToTable(params.contrast / 100.0, params.brightness, levels) && tablesExact;
    const Table curve = params.gamma != 100 ? gammaTable(params.gamma) : identityTable();
    for (int i = 0; i < 256; ++i)
        toneTable[i] = curve[levels[i]];

    sharpeningKernel = params.sharpness > 0 ? createSharpeningKernel(params.sharpness) : cv::Mat();
    tablesReady = true;
}

cv::Mat ReferenceProcessor::takeOutputBuffer(int rows, int cols)
{
    // A buffer the caller has let go of is reused: a fresh frame-sized allocation costs
    // page faults on every frame.
    for (cv::Mat &buffer : outputs) {
        if (buffer.rows == rows && buffer.cols == cols && buffer.u &&
            CV_XADD(&buffer.u->refcount, 0) == 1)
            return buffer;
    }
    cv::Mat &slot = outputs[nextOutput];
    nextOutput = (nextOutput + 1) % outputs.size();
    slot = cv::Mat(rows, cols, CV_8UC3);
    return slot;
}

// The adjustments in two passes over row blocks that run in parallel. OpenCV's colour
// conversions round differently in their vector and scalar loops, so a pixel's result
// depends on its column: blocks therefore always span whole rows. Sharpening needs
// the rows around a block finished first, hence the second pass.
void ReferenceProcessor::runPipeline(const cv::Mat &src, cv::Mat &out)
{
    const int rows = src.rows;
    const int cols = src.cols;
    const bool doHue = params.hue != 0;
    const bool doSaturation = params.saturation != 100;
    const bool doTone = params.brightness != 0 || params.contrast != 100 || params.gamma != 100;
    const bool doSharpen = params.sharpness > 0;
    const bool doFlip = params.horizontalFlip || params.verticalFlip;
    const int flipCode = params.horizontalFlip ? (params.verticalFlip ? -1 : 1) : 0;
    const bool colourPass = doHue || doSaturation || doTone;
    const bool finishPass = doSharpen || params.grayscale || doFlip;

    if (!colourPass && !finishPass) {
        src.copyTo(out);
        return;
    }

    cv::Mat stage = src;
    if (colourPass) {
        cv::Mat &target = finishPass ? work : out;
        target.create(rows, cols, CV_8UC3);
        if (doHue || doSaturation)
            scratch.create(rows, cols, CV_8UC3);
        const int blockRows = rowsPerBlock(cols, kColourBlockBytes);
        cv::parallel_for_(cv::Range(0, blockCount(rows, blockRows)), [&](const cv::Range &blocks) {
            for (int b = blocks.start; b < blocks.end; ++b) {
                const cv::Range r = blockRange(b, blockRows, rows);
                cv::Mat in = src.rowRange(r);
                cv::Mat dst = target.rowRange(r);
                if (doHue) {
                    cv::Mat hsv = scratch.rowRange(r);
                    cv::cvtColor(in, hsv, cv::COLOR_BGR2HSV);
                    mapChannel(hsv, 0, hueTable);
                    cv::cvtColor(hsv, dst, cv::COLOR_HSV2BGR);
                    in = dst;
                }
                if (doSaturation) {
                    cv::Mat hsv = scratch.rowRange(r);
                    cv::cvtColor(in, hsv, cv::COLOR_BGR2HSV);
                    mapChannel(hsv, 1, saturationTable);
                    cv::cvtColor(hsv, dst, cv::COLOR_HSV2BGR);
                    in = dst;
                }
                if (doTone)
                    mapAll(in, dst, toneTable);
            }
        });
        stage = target;
    }
    if (!finishPass)
        return;

    // A header of its own, so that filter2D takes its border rows from this frame and
    // never from a larger image the caller's frame may be a region of.
    const cv::Mat whole(rows, cols, CV_8UC3, stage.data, stage.step);
    if (doSharpen)
        scratch.create(rows, cols, CV_8UC3);
    if (params.grayscale) {
        grey.create(rows, cols, CV_8UC1);
        if (doFlip)
            greyFlipped.create(rows, cols, CV_8UC1);
    }
    const int blockRows = rowsPerBlock(cols, kFinishBlockBytes);
    cv::parallel_for_(cv::Range(0, blockCount(rows, blockRows)), [&](const cv::Range &blocks) {
        for (int b = blocks.start; b < blocks.end; ++b) {
            const cv::Range r = blockRange(b, blockRows, rows);
            const cv::Range mirrored =
                params.verticalFlip ? cv::Range(rows - r.end, rows - r.start) : r;
            cv::Mat in = whole.rowRange(r);
            if (doSharpen) {
                cv::Mat dst = params.grayscale || doFlip ? scratch.rowRange(r) : out.rowRange(r);
                cv::filter2D(in, dst, CV_8U, sharpeningKernel, cv::Point(-1, -1), 0,
                             cv::BORDER_DEFAULT);
                in = dst;
            }
            if (params.grayscale) {
                // Grey to BGR only copies values, so the cheap one-channel plane is the
                // one that gets flipped.
                cv::Mat g = grey.rowRange(r);
                cv::cvtColor(in, g, cv::COLOR_BGR2GRAY);
                if (doFlip) {
                    mirrorGrey(g, greyFlipped, r, params.horizontalFlip, params.verticalFlip);
                    g = greyFlipped.rowRange(mirrored);
                }
                cv::Mat dst = out.rowRange(mirrored);
                cv::cvtColor(g, dst, cv::COLOR_GRAY2BGR);
            } else if (doFlip) {
                cv::Mat dst = out.rowRange(mirrored);
                cv::flip(in, dst, flipCode);
            }
        }
    });
}

// The steps one by one on the whole frame, for parameters whose tables could not be
// trusted to match convertTo (see convertToTable).
void ReferenceProcessor::runPlainSteps(const cv::Mat &src, cv::Mat &out)
{
    src.copyTo(out);
    if (params.hue != 0) {
        cv::Mat hsv;
        cv::cvtColor(out, hsv, cv::COLOR_BGR2HSV);
        mapChannel(hsv, 0, hueTable);
        cv::cvtColor(hsv, out, cv::COLOR_HSV2BGR);
    }
    if (params.saturation != 100) {
        cv::Mat hsv;
        cv::cvtColor(out, hsv, cv::COLOR_BGR2HSV);
        std::vector<cv::Mat> planes;
        cv::split(hsv, planes);
        planes[1].convertTo(planes[1], -1, params.saturation / 100.0, 0.0);
        cv::merge(planes, hsv);
        cv::cvtColor(hsv, out, cv::COLOR_HSV2BGR);
    }
    if (params.brightness != 0 || params.contrast != 100)
        out.convertTo(out, -1, params.contrast / 100.0, params.brightness);
    if (params.gamma != 100) {
        const Table curve = gammaTable(params.gamma);
        cv::LUT(out, cv::Mat(1, 256, CV_8U, const_cast<uchar *>(curve.data())), out);
    }
    if (params.sharpness > 0)
        cv::filter2D(out, out, out.depth(), sharpeningKernel, cv::Point(-1, -1), 0,
                     cv::BORDER_DEFAULT);
    if (params.grayscale) {
        cv::Mat g;
        cv::cvtColor(out, g, cv::COLOR_BGR2GRAY);
        cv::cvtColor(g, out, cv::COLOR_GRAY2BGR);
    }
    if (params.horizontalFlip || params.verticalFlip)
        cv::flip(out, out, params.horizontalFlip ? (params.verticalFlip ? -1 : 1) : 0);
}
