/*
 * Turns camera modes to and from text, picks the mode a setting fixes for one camera, and chooses
 * the mode to run among those a camera offers. fixedFor splits the setting into entries and reads
 * each mode with parse. choose drops offered modes whose format cannot be read or that differ from
 * what is fixed, gives each kept mode one rate, and ranks what remains.
 */
#include "CameraMode.h"

#include <QRegularExpression>
#include <QStringList>

#include <cmath>

namespace {

// The pixel formats OpenCV's V4L2 back end can hand over.
bool readable(const QString &fourcc)
{
    static const QStringList known = {
        QStringLiteral("MJPG"), QStringLiteral("JPEG"), QStringLiteral("YUYV"),
        QStringLiteral("UYVY"), QStringLiteral("NV12"), QStringLiteral("NV21"),
        QStringLiteral("YU12"), QStringLiteral("YV12"), QStringLiteral("BGR3"),
        QStringLiteral("RGB3"), QStringLiteral("GREY")};
    return known.contains(fourcc);
}

bool isJpeg(const QString &fourcc)
{
    return fourcc == QLatin1String("MJPG") || fourcc == QLatin1String("JPEG");
}

} // namespace

QString CameraMode::text() const
{
    // Parts left unset are left out: a 1280x720 mode with no rate and format "YUYV" gives
    // "1280x720/YUYV", and the null mode gives an empty string.
    QString out;
    if (!size.isEmpty())
        out += QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    if (fps > 0)
        out += QLatin1Char('@') + QString::number(fps);
    if (!fourcc.isEmpty())
        out += QLatin1Char('/') + fourcc;
    return out;
}

bool CameraMode::parse(const QString &text, CameraMode *mode)
{
    // Every group is optional, so the empty text also matches; the check below rejects it.
    static const QRegularExpression re(QStringLiteral(
        "^(?:(\\d{1,5})x(\\d{1,5}))?(?:@(\\d{1,4}(?:\\.\\d{1,3})?))?(?:/([A-Za-z0-9]{1,4}))?$"));
    const QRegularExpressionMatch m = re.match(text.trimmed());
    if (!m.hasMatch() || text.trimmed().isEmpty())
        return false;
    CameraMode parsed;
    if (!m.captured(1).isEmpty()) {
        parsed.size = QSize(m.captured(1).toInt(), m.captured(2).toInt());
        // A zero side, as in "0x720", makes the size empty and the text invalid.
        if (parsed.size.isEmpty())
            return false;
    }
    if (!m.captured(3).isEmpty()) {
        parsed.fps = m.captured(3).toDouble();
        if (parsed.fps <= 0)
            return false;
    }
    // Format codes are stored in upper case, so "/mjpg" compares equal to offered "MJPG".
    parsed.fourcc = m.captured(4).toUpper();
    *mode = parsed;
    return true;
}

CameraMode CameraMode::fixedFor(const QString &setting, const QString &cameraName)
{
    CameraMode forAll;
    CameraMode forThis;
    bool named = false;
    for (const QString &entry : setting.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // The last colon splits the entry, so a camera name may itself hold colons: "USB: Cam:@30"
        // names "USB: Cam".
        const int colon = entry.lastIndexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        const QString name = entry.left(colon).trimmed();
        CameraMode mode;
        if (!parse(entry.mid(colon + 1), &mode))
            continue;
        // A later entry for the same name replaces an earlier one.
        if (name == QLatin1String("*")) {
            forAll = mode;
        } else if (name == cameraName.trimmed()) {
            forThis = mode;
            named = true;
        }
    }
    return named ? forThis : forAll;
}

CameraMode CameraModes::choose(const QList<OfferedMode> &offered, const CameraMode &fixed)
{
    struct Candidate
    {
        CameraMode mode;
        qint64 area;
    };
    QList<Candidate> candidates;
    for (const OfferedMode &o : offered) {
        if (!readable(o.fourcc) || o.size.isEmpty() || o.rates.isEmpty())
            continue;
        if (!fixed.fourcc.isEmpty() && o.fourcc != fixed.fourcc)
            continue;
        if (!fixed.size.isEmpty() && o.size != fixed.size)
            continue;
        double rate = 0;
        for (double r : o.rates) {
            // With a fixed rate, the nearest offered rate is kept, and on a tie the earlier one;
            // rates 25, 30, 60 with 29 fixed give 30. Otherwise the highest rate is kept.
            if (fixed.fps > 0 ? (rate <= 0 || std::abs(r - fixed.fps) < std::abs(rate - fixed.fps))
                              : r > rate)
                rate = r;
        }
        candidates.append({{o.fourcc, o.size, rate}, qint64(o.size.width()) * o.size.height()});
    }
    bool anyLive = false;
    for (const Candidate &c : qAsConst(candidates))
        anyLive = anyLive || c.mode.fps >= kLiveFps;
    // Live first (unless the rate is fixed), then size, then Motion-JPEG,
    // then rate; where nothing is live, rate before size.
    const auto better = [&](const Candidate &a, const Candidate &b) {
        // A fixed rate makes every candidate count as live, so size decides first.
        const bool aLive = a.mode.fps >= kLiveFps || fixed.fps > 0;
        const bool bLive = b.mode.fps >= kLiveFps || fixed.fps > 0;
        if (aLive != bLive)
            return aLive;
        // When nothing is live, 640x480@15 beats 1920x1080@5.
        if (!anyLive && fixed.fps <= 0 && a.mode.fps != b.mode.fps)
            return a.mode.fps > b.mode.fps;
        if (a.area != b.area)
            return a.area > b.area;
        if (isJpeg(a.mode.fourcc) != isJpeg(b.mode.fourcc))
            return isJpeg(a.mode.fourcc);
        return a.mode.fps > b.mode.fps;
    };
    const Candidate *best = nullptr;
    for (const Candidate &c : qAsConst(candidates))
        if (!best || better(c, *best))
            best = &c;
    return best ? best->mode : CameraMode();
}
