#include "AviRepair.h"

#include <QFile>
#include <QVector>

#include <cstring>

namespace {

constexpr quint32 unfinishedSize = 0xFFFFFFFFu;
constexpr quint32 keyFrameFlag = 0x10;

quint32 le32(const char *p)
{
    const auto *u = reinterpret_cast<const uchar *>(p);
    return quint32(u[0]) | (quint32(u[1]) << 8) | (quint32(u[2]) << 16) | (quint32(u[3]) << 24);
}

QByteArray le32Bytes(quint32 v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (8 * i)) & 0xFF);
    return b;
}

bool readAt(QFile &file, qint64 pos, char *out, qint64 length)
{
    return file.seek(pos) && file.read(out, length) == length;
}

bool writeAt(QFile &file, qint64 pos, const QByteArray &bytes)
{
    return file.seek(pos) && file.write(bytes) == bytes.size();
}

bool isStreamChunk(const char *id)
{
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return digit(id[0]) && digit(id[1]);
}

// Where the fields to patch live, found by walking the header lists.
struct Layout
{
    qint64 avihFrames = -1; // avih dwTotalFrames
    qint64 strhLength = -1; // the video stream's strh dwLength
    qint64 dmlhFrames = -1; // OpenDML's dmlh dwTotalFrames
    qint64 moviSize = -1;   // the movi LIST's size field
    qint64 moviStart = -1;  // the 'movi' fourcc: index offsets count from here
    quint32 riffSize = 0;
    quint32 totalFrames = 0;
    bool extended = false; // OpenDML RIFF AVIX parts follow
};

void walkList(QFile &file, qint64 pos, qint64 end, Layout &layout)
{
    char head[12];
    bool videoStream = false;
    while (pos + 8 <= end && readAt(file, pos, head, 8)) {
        const quint32 size = le32(head + 4);
        const qint64 data = pos + 8;
        if (std::memcmp(head, "LIST", 4) == 0 && readAt(file, data, head + 8, 4)) {
            if (std::memcmp(head + 8, "movi", 4) == 0) {
                layout.moviSize = pos + 4;
                layout.moviStart = data;
                return; // the frames follow; an unfinished list has no usable size
            }
            walkList(file, data + 4, qMin<qint64>(end, data + size), layout);
        } else if (std::memcmp(head, "avih", 4) == 0) {
            layout.avihFrames = data + 16;
            char v[4];
            if (readAt(file, data + 16, v, 4))
                layout.totalFrames = le32(v);
        } else if (std::memcmp(head, "strh", 4) == 0) {
            char type[4];
            videoStream = readAt(file, data, type, 4) && std::memcmp(type, "vids", 4) == 0;
            if (videoStream && layout.strhLength < 0)
                layout.strhLength = data + 32;
        } else if (std::memcmp(head, "dmlh", 4) == 0) {
            layout.dmlhFrames = data;
        }
        pos = data + size + (size & 1);
    }
}

bool readLayout(QFile &file, Layout &layout)
{
    char head[12];
    if (!readAt(file, 0, head, 12) || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "AVI ", 4) != 0)
        return false;
    layout.riffSize = le32(head + 4);
    walkList(file, 12, file.size(), layout);
    if (layout.moviStart < 0)
        return true;
    // An OpenDML writer closes the first RIFF at 1 GiB and goes on in RIFF
    // AVIX parts after it.
    const qint64 riffEnd = 8 + qint64(layout.riffSize) + (layout.riffSize & 1);
    if (layout.riffSize != unfinishedSize && layout.riffSize != 0 && riffEnd + 8 <= file.size() &&
        readAt(file, riffEnd, head, 4))
        layout.extended = std::memcmp(head, "RIFF", 4) == 0;
    return true;
}

struct Chunk
{
    char id[4];
    qint64 pos;
    quint32 size;
};

} // namespace

namespace AviRepair {

State inspect(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return State::NotAvi;
    Layout layout;
    if (!readLayout(file, layout) || layout.moviStart < 0 || layout.avihFrames < 0)
        return State::NotAvi;
    // The writer patches the counts last, after the index.
    const bool finished =
        layout.totalFrames > 0 && layout.riffSize != unfinishedSize && layout.riffSize != 0;
    return finished ? State::Finished : State::Unfinished;
}

Outcome finishInPlace(const QString &path)
{
    Outcome outcome;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) {
        outcome.error = file.errorString();
        return outcome;
    }
    Layout layout;
    if (!readLayout(file, layout) || layout.moviStart < 0 || layout.avihFrames < 0) {
        outcome.error = QStringLiteral("not an AVI file");
        return outcome;
    }
    // Frames in later RIFF parts would be cut off by an index for the first.
    if (layout.extended) {
        outcome.error = QStringLiteral("OpenDML file with several RIFF parts");
        return outcome;
    }

    // The chunks written completely, in file order.
    QVector<Chunk> chunks;
    const qint64 fileSize = file.size();
    qint64 pos = layout.moviStart + 4;
    char head[8];
    while (pos + 8 <= fileSize && readAt(file, pos, head, 8)) {
        const quint32 size = le32(head + 4);
        const qint64 next = pos + 8 + size + (size & 1);
        const bool junk = std::memcmp(head, "JUNK", 4) == 0;
        if ((!junk && !isStreamChunk(head)) || pos + 8 + qint64(size) > fileSize)
            break;
        if (!junk && std::memcmp(head, "ix", 2) != 0) {
            Chunk chunk;
            std::memcpy(chunk.id, head, 4);
            chunk.pos = pos;
            chunk.size = size;
            chunks.append(chunk);
        }
        pos = qMin(next, fileSize);
    }
    if (pos > fileSize)
        pos = fileSize;

    while (true) {
        const qint64 end = chunks.isEmpty() ? layout.moviStart + 4
                                            : chunks.last().pos + 8 + chunks.last().size +
                                                  (chunks.last().size & 1);
        outcome.droppedBytes = fileSize - end;
        QByteArray index("idx1");
        index += le32Bytes(quint32(chunks.size() * 16));
        qint64 video = 0;
        qint64 pictures = 0;
        for (const Chunk &chunk : qAsConst(chunks)) {
            index.append(chunk.id, 4);
            index += le32Bytes(chunk.size > 0 ? keyFrameFlag : 0);
            index += le32Bytes(quint32(chunk.pos - layout.moviStart));
            index += le32Bytes(chunk.size);
            if (chunk.id[2] == 'd') {
                ++video;
                pictures += chunk.size > 0 ? 1 : 0;
            }
        }
        const qint64 total = end + index.size();
        bool ok = file.resize(end) && writeAt(file, end, index) && file.flush();
        ok = ok && writeAt(file, 4, le32Bytes(quint32(total - 8))) &&
             writeAt(file, layout.moviSize, le32Bytes(quint32(end - layout.moviStart))) &&
             writeAt(file, layout.avihFrames, le32Bytes(quint32(video)));
        if (ok && layout.strhLength >= 0)
            ok = writeAt(file, layout.strhLength, le32Bytes(quint32(video)));
        if (ok && layout.dmlhFrames >= 0)
            ok = writeAt(file, layout.dmlhFrames, le32Bytes(quint32(video)));
        ok = ok && file.flush();
        if (ok) {
            outcome.repaired = true;
            outcome.chunks = video;
            outcome.frames = pictures;
            return outcome;
        }
        // No room for the index: give up the last frames until it fits.
        outcome.error = file.errorString();
        if (chunks.isEmpty())
            return outcome;
        file.unsetError();
        chunks.removeLast();
    }
}

} // namespace AviRepair
