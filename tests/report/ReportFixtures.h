// Shared by the report writer tests: pictures, a filled report, external tools.
#pragma once

#include "ReportData.h"

#include <QByteArray>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>
#include <QTest>

namespace fixtures {

// A camera-like picture: a gradient under noise, so encoders cannot cheat.
inline QImage cameraPicture(int width, int height, quint32 seed)
{
    // RGB888 uses three bytes per pixel, so pixel x starts at byte 3 × x. The same seed always
    // gives the same image.
    QImage image(width, height, QImage::Format_RGB888);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y) {
        uchar *line = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            // Noise is from -24 to 23. Red rises from 60 to nearly 200 across the width, green
            // from 50 to nearly 200 down the height, and blue is fixed per seed at 90 + (seed % 7)
            // × 20. qBound keeps every value within 0 to 255.
            const int noise = int(random.bounded(48)) - 24;
            line[3 * x] = uchar(qBound(0, 60 + 140 * x / width + noise, 255));
            line[3 * x + 1] = uchar(qBound(0, 50 + 150 * y / height + noise, 255));
            line[3 * x + 2] = uchar(qBound(0, 90 + int(seed % 7) * 20 + noise, 255));
        }
    }
    return image;
}

// Fills every text field, plus `pictures` 640×360 images seeded 1, 2, … with matching captions
// numbered from 1.
inline ReportData filledReport(int pictures)
{
    ReportData data;
    data.patientName = QStringLiteral("张三");
    data.gender = QStringLiteral("男");
    data.age = QStringLiteral("45");
    data.caseNo = QStringLiteral("BL-20240518");
    data.phone = QStringLiteral("13800138000");
    data.dept = QStringLiteral("消化内科");
    data.bedNo = QStringLiteral("12");
    data.examDate = QStringLiteral("2024-05-18");
    data.doctor = QStringLiteral("王医生");
    data.device = QStringLiteral("DEVICE-7731");
    data.findings = QStringLiteral("食管黏膜光滑，未见异常。\n胃窦部可见散在充血。");
    data.diagnosis = QStringLiteral("慢性浅表性胃炎");
    data.conclusion = QStringLiteral("建议三个月后复查。");
    for (int i = 0; i < pictures; ++i) {
        data.images.append(cameraPicture(640, 360, quint32(i + 1)));
        data.imageCaptions.append(QStringLiteral("图%1 胃窦").arg(i + 1));
    }
    return data;
}

struct ToolResult
{
    int exitCode = -1;
    QByteArray out;
};

// Waits up to 30 s. On timeout the process is killed and the result keeps exitCode -1 and empty
// output. A crash also gives -1. Any non-zero exit prints the command and its stderr as a warning.
inline ToolResult runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    ToolResult result;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(1000);
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    if (result.exitCode != 0)
        qWarning().noquote() << program << arguments.join(QLatin1Char(' '))
                             << process.readAllStandardError();
    return result;
}

} // namespace fixtures
