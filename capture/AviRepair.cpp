/*
 * Checks whether an AVI recording was closed properly and finishes one that was not. readLayout
 * walks the RIFF header lists for the offsets of the size and frame-count fields and for OpenDML
 * RIFF parts after the first; inspect judges from these alone, while finishInPlace also patches
 * the file. A single-part file is fixed in place: the complete chunks in movi are gathered, an
 * idx1 index is written after the last of them, and the RIFF size, movi size and frame counts are
 * rewritten. A file with later parts is instead remuxed through libavformat into a new file that
 * replaces it.
 */
#include "AviRepair.h"

#include <QFile>
#include <QVector>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdio>
#include <cstring>

namespace {

// A size field with this value, or 0, is taken as never written by the writer.
constexpr quint32 unfinishedSize = 0xFFFFFFFFu;
// Set on every non-empty chunk in the rebuilt index, so each picture is marked as a key frame.
constexpr quint32 keyFrameFlag = 0x10;

// RIFF integers are little-endian: bytes 10 00 00 00 read as 16.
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

// False on a failed seek or a short read, e.g. past the end of a truncated file.
bool readAt(QFile &file, qint64 pos, char *out, qint64 length)
{
    return file.seek(pos) && file.read(out, length) == length;
}

bool writeAt(QFile &file, qint64 pos, const QByteArray &bytes)
{
    return file.seek(pos) && file.write(bytes) == bytes.size();
}

// Stream chunks inside movi begin with the two-digit stream number, as in 00dc.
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
    // The first RIFF header's size as read; 0 or unfinishedSize mean it was never closed.
    quint32 riffSize = 0;
    // The value in avih's dwTotalFrames, 0 while the writer has not yet patched it.
    quint32 totalFrames = 0;
    bool extended = false; // OpenDML RIFF AVIX parts follow
    bool openPart = false; // one of them never closed
};

// Walks the chunks from pos to end, descends into each LIST past its type fourcc, and records
// field offsets in layout. It returns at movi because only frame data follows.
void walkList(QFile &file, qint64 pos, qint64 end, Layout &layout)
{
    char head[12];
    // Tracks only the latest strh in this list, so only the first video stream's dwLength is
    // recorded.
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
            // The nested walk is capped at the parent's end, so a wrong LIST size cannot carry it
            // past its parent.
            walkList(file, data + 4, qMin<qint64>(end, data + size), layout);
        } else if (std::memcmp(head, "avih", 4) == 0) {
            // dwTotalFrames is the fifth 32-bit field of avih, 16 bytes into its data.
            layout.avihFrames = data + 16;
            char v[4];
            if (readAt(file, data + 16, v, 4))
                layout.totalFrames = le32(v);
        } else if (std::memcmp(head, "strh", 4) == 0) {
            char type[4];
            videoStream = readAt(file, data, type, 4) && std::memcmp(type, "vids", 4) == 0;
            // dwLength follows eight 32-bit fields of strh, 32 bytes into its data.
            if (videoStream && layout.strhLength < 0)
                layout.strhLength = data + 32;
        } else if (std::memcmp(head, "dmlh", 4) == 0) {
            layout.dmlhFrames = data;
        }
        // Chunks are padded to even length: a 5-byte chunk at 100 puts the next one at 100 + 8 + 5
        // + 1 = 114.
        pos = data + size + (size & 1);
    }
}

// False only when the file is not RIFF AVI; without movi it still returns true and callers check
// moviStart.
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
    // Only a closed first part with room for another header after it can be followed by further
    // parts.
    if (layout.riffSize != unfinishedSize && layout.riffSize != 0 && riffEnd + 8 <= file.size() &&
        readAt(file, riffEnd, head, 4))
        layout.extended = std::memcmp(head, "RIFF", 4) == 0;
    // Each part is closed with its size when the next begins; the last one of
    // a killed writer keeps the placeholder.
    for (qint64 pos = riffEnd; layout.extended && pos + 12 <= file.size();) {
        if (!readAt(file, pos, head, 8) || std::memcmp(head, "RIFF", 4) != 0)
            break;
        const quint32 size = le32(head + 4);
        // A placeholder size marks a part that was never closed, and the walk cannot go past it.
        if (size == unfinishedSize || size == 0) {
            layout.openPart = true;
            break;
        }
        pos += 8 + qint64(size) + (size & 1);
    }
    return true;
}

struct Chunk
{
    char id[4];
    qint64 pos;
    quint32 size;
};

// Files past 1 GiB have their first RIFF part finished by the writer and the
// rest without an index: read through by libavformat (which finds the chunks
// in order) and written anew beside the file, which then replaces it. Needs
// room for a second copy.
AviRepair::Outcome remuxBeside(const QString &path)
{
    AviRepair::Outcome outcome;
    const QString temp = path + QStringLiteral(".repairing");
    AVFormatContext *in = nullptr;
    AVFormatContext *out = nullptr;
    AVPacket *packet = av_packet_alloc();
    auto failWith = [&](const QString &why) {
        outcome.error = why;
        return false;
    };
    // Every failure returns from this lambda, so all paths reach the single cleanup below.
    const bool ok = [&] {
        if (avformat_open_input(&in, QFile::encodeName(path).constData(), nullptr, nullptr) < 0 ||
            avformat_find_stream_info(in, nullptr) < 0)
            return failWith(QStringLiteral("cannot read the file"));
        const int video = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (video < 0)
            return failWith(QStringLiteral("no video stream"));
        if (avformat_alloc_output_context2(&out, nullptr, "avi", nullptr) < 0 || !out)
            return failWith(QStringLiteral("cannot create an AVI output"));
        AVStream *source = in->streams[video];
        AVStream *target = avformat_new_stream(out, nullptr);
        if (!target || avcodec_parameters_copy(target->codecpar, source->codecpar) < 0)
            return failWith(QStringLiteral("cannot copy the stream"));
        target->time_base = source->time_base;
        const QByteArray url = "file:" + QFile::encodeName(temp);
        if (avio_open(&out->pb, url.constData(), AVIO_FLAG_WRITE) < 0 ||
            avformat_write_header(out, nullptr) < 0)
            return failWith(QStringLiteral("cannot write %1").arg(temp));
        qint64 lastDts = -1;
        while (av_read_frame(in, packet) >= 0) {
            // Packets of other streams, empty or corrupt packets and packets without a decode time
            // are skipped.
            const bool keep = packet->stream_index == video && packet->size > 0 &&
                              !(packet->flags & AV_PKT_FLAG_CORRUPT) &&
                              packet->dts != AV_NOPTS_VALUE;
            if (keep) {
                av_packet_rescale_ts(packet, source->time_base, target->time_base);
                // Only strictly increasing decode times are written, with pts set to dts, so
                // repeated or backward packets are dropped.
                if (packet->dts > lastDts) {
                    lastDts = packet->dts;
                    packet->pts = packet->dts;
                    packet->stream_index = target->index;
                    if (av_write_frame(out, packet) < 0 || out->pb->error)
                        return failWith(QStringLiteral("cannot write %1").arg(temp));
                    ++outcome.frames;
                }
            }
            av_packet_unref(packet);
        }
        if (av_write_trailer(out) < 0 || out->pb->error)
            return failWith(QStringLiteral("cannot write %1").arg(temp));
        // The last kept decode time plus one, counted in the output stream's time base.
        outcome.chunks = lastDts + 1;
        // At least one written frame is needed for success; otherwise the error is "no frames".
        return outcome.frames > 0 || failWith(QStringLiteral("no frames"));
    }();
    av_packet_free(&packet);
    avformat_close_input(&in);
    if (out) {
        if (out->pb)
            avio_closep(&out->pb);
        avformat_free_context(out);
    }
    // On success the new file replaces the original by rename; if either step fails the temporary
    // file is removed and the original stays as it was.
    if (ok && std::rename(QFile::encodeName(temp).constData(),
                          QFile::encodeName(path).constData()) == 0) {
        outcome.repaired = true;
        return outcome;
    }
    QFile::remove(temp);
    if (ok)
        outcome.error = QStringLiteral("cannot replace the file");
    return outcome;
}

} // namespace

namespace AviRepair {

// NotAvi when the file cannot be opened, is not RIFF AVI, or lacks movi or avih.
State inspect(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return State::NotAvi;
    Layout layout;
    if (!readLayout(file, layout) || layout.moviStart < 0 || layout.avihFrames < 0)
        return State::NotAvi;
    // The writer patches the counts last, after the index.
    const bool finished = layout.totalFrames > 0 && layout.riffSize != unfinishedSize &&
                          layout.riffSize != 0 && !layout.openPart;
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
        file.close();
        return remuxBeside(path);
    }

    // The chunks written completely, in file order.
    QVector<Chunk> chunks;
    const qint64 fileSize = file.size();
    // The first chunk starts after the 'movi' fourcc.
    qint64 pos = layout.moviStart + 4;
    char head[8];
    while (pos + 8 <= fileSize && readAt(file, pos, head, 8)) {
        const quint32 size = le32(head + 4);
        const qint64 next = pos + 8 + size + (size & 1);
        const bool junk = std::memcmp(head, "JUNK", 4) == 0;
        // The walk stops at the first chunk that is neither JUNK nor a stream chunk, or whose data
        // runs past the file end, i.e. a chunk written only in part.
        if ((!junk && !isStreamChunk(head)) || pos + 8 + qint64(size) > fileSize)
            break;
        // JUNK and ix chunks are stepped over but left out of idx1.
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

    // Each pass writes the index for the current chunk list; each entry takes 16 bytes (id, flags,
    // offset from the 'movi' fourcc, size), so 3 chunks give a size field of 48 and an index of 56
    // bytes.
    while (true) {
        const qint64 end = chunks.isEmpty() ? layout.moviStart + 4
                                            : chunks.last().pos + 8 + chunks.last().size +
                                                  (chunks.last().size & 1);
        // The bytes after the last kept chunk, discarded by the resize below.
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
            // Video chunks carry 'd' third (00dc, 00db); all of them count as frames in the
            // headers, but only the non-empty ones as pictures.
            if (chunk.id[2] == 'd') {
                ++video;
                pictures += chunk.size > 0 ? 1 : 0;
            }
        }
        const qint64 total = end + index.size();
        // The file is cut to the last kept chunk, the index is written there, and only then are
        // the header fields patched.
        bool ok = file.resize(end) && writeAt(file, end, index) && file.flush();
        // The RIFF size excludes its own 8-byte header, and the movi size counts from the 'movi'
        // fourcc to the end of the last chunk.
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
        // Clearing the error lets the next, shorter attempt report its own failure; with no chunks
        // left the last error is returned with repaired false.
        file.unsetError();
        chunks.removeLast();
    }
}

} // namespace AviRepair
