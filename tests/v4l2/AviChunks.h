// The video chunks of an AVI as written, for byte comparisons.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

namespace v4l2test {

// Every "00dc" chunk of the movi list in file order; an empty one is a frame
// repeated.
inline QList<QByteArray> aviVideoChunks(const QString &path)
{
    QList<QByteArray> chunks;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return chunks;
    const QByteArray avi = file.readAll();
    const auto u32 = [&](int at) {
        return quint32(uchar(avi[at])) | quint32(uchar(avi[at + 1])) << 8 |
               quint32(uchar(avi[at + 2])) << 16 | quint32(uchar(avi[at + 3])) << 24;
    };
    const int movi = avi.indexOf("movi");
    if (movi < 8)
        return chunks;
    const int end = qMin(avi.size(), movi + int(u32(movi - 4)));
    int at = movi + 4;
    while (at + 8 <= end) {
        const QByteArray id = avi.mid(at, 4);
        const int size = int(u32(at + 4));
        if (size < 0 || at + 8 + size > avi.size())
            break;
        if (id == "00dc")
            chunks.append(avi.mid(at + 8, size));
        at += 8 + size + (size & 1);
    }
    return chunks;
}

} // namespace v4l2test
