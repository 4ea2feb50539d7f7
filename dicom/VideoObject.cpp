/*
 * Converts an AVI recording into a DICOM Video Endoscopic Image file. Transcoder decodes the
 * recording's video stream with libavcodec, scales each picture with libswscale to the size
 * VideoObject::plan chose, and encodes it with libx264 into a bare H.264 stream written to a
 * temporary file. Frames the recording lacks (timestamp gaps, empty chunks, packets that fail to
 * decode) are filled by sending the last scaled picture again, and above 60 frames per second only
 * every step-th frame is kept. VideoObject::write then builds the dataset, points pixel items at
 * slices of the stream file, saves to a ".part" file and renames it to the target path. The stop
 * flag is polled before each packet read and each decoded frame.
 */
#include "VideoObject.h"

#include <dcmtk/config/osconfig.h>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcuid.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cmath>
#include <memory>

namespace {

// Deleters for the unique_ptr members below; the libav free functions that take a pointer to the
// pointer get the address of a local copy.
struct FreeFormat
{
    void operator()(AVFormatContext *c) const { avformat_close_input(&c); }
};
struct FreeCodec
{
    void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct FreeFrame
{
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct FreePacket
{
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
struct FreeScaler
{
    void operator()(SwsContext *s) const { sws_freeContext(s); }
};

// Turns a negative libav return code into message text, which is passed up as the error string.
QString avText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromLocal8Bit(text);
}

// A fragment's length is a 32-bit even number; longer streams take several.
constexpr qint64 kMaxFragment = 0xFFFFFFF0LL;

// The stream from the decoder through the scaler to the encoder, written to `out`.
class Transcoder
{
public:
    // `stop` may be null, and then the run can't be stopped.
    Transcoder(QFile &out, const std::atomic_bool *stop) : m_out(out), m_stop(stop) {}

    // Returns an empty string on success and a message otherwise; `plan` is filled once the input
    // is open, and `frames` is set only after the final flush has been tried.
    QString run(const QString &avi, VideoObject::Plan &plan, int &frames);

private:
    bool stopped() const { return m_stop && m_stop->load(); }
    QString openInput(const QString &avi);
    QString openEncoder(const VideoObject::Plan &plan);
    // Scales a decoded picture into the encoder's frame and encodes it `copies` times.
    QString encode(const AVFrame *picture, int copies);
    // Moves every packet the encoder has ready into m_out; with `flush`, it first signals end of
    // input so the encoder gives up its buffered frames.
    QString drain(bool flush);

    QFile &m_out;
    const std::atomic_bool *m_stop;
    std::unique_ptr<AVFormatContext, FreeFormat> m_input;
    std::unique_ptr<AVCodecContext, FreeCodec> m_decoder;
    std::unique_ptr<AVCodecContext, FreeCodec> m_encoder;
    std::unique_ptr<SwsContext, FreeScaler> m_scaler;
    std::unique_ptr<AVFrame, FreeFrame> m_scaled;
    // Reused for every av_read_frame and unreferenced after each use, so it never carries a
    // previous packet's data.
    std::unique_ptr<AVPacket, FreePacket> m_packet{av_packet_alloc()};
    // Index of the chosen video stream in m_input; packets of any other stream are dropped.
    int m_stream = -1;
    // Frames sent to the encoder so far: each one's pts in the one-frame time base, and the final
    // frame count.
    qint64 m_encoded = 0;
};

QString Transcoder::openInput(const QString &avi)
{
    AVFormatContext *input = nullptr;
    // On failure avformat_open_input frees the context itself, so m_input takes it only after
    // success.
    int rc = avformat_open_input(&input, QFile::encodeName(avi).constData(), nullptr, nullptr);
    if (rc < 0)
        return avText(rc);
    m_input.reset(input);
    // Probing fills the codec parameters and frame rates that the decoder and run() read.
    rc = avformat_find_stream_info(input, nullptr);
    if (rc < 0)
        return avText(rc);
    const AVCodec *codec = nullptr;
    m_stream = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (m_stream < 0 || !codec)
        return QStringLiteral("no video stream");
    m_decoder.reset(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(m_decoder.get(), input->streams[m_stream]->codecpar);
    // Single-threaded decoding, like the encoder.
    m_decoder->thread_count = 1;
    rc = avcodec_open2(m_decoder.get(), codec, nullptr);
    return rc < 0 ? avText(rc) : QString();
}

QString Transcoder::openEncoder(const VideoObject::Plan &plan)
{
    // Looked up by name, as encoderAvailable() does; a libavcodec built without it fails here.
    const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        return QStringLiteral("libavcodec has no libx264 encoder");
    m_encoder.reset(avcodec_alloc_context3(codec));
    AVCodecContext *e = m_encoder.get();
    e->width = plan.width;
    e->height = plan.height;
    e->pix_fmt = AV_PIX_FMT_YUV420P;
    // Limited range, matching the YBR_PARTIAL_420 interpretation written into the dataset.
    e->color_range = AVCOL_RANGE_MPEG;
    // The time base is one frame, so pts counts frames: a rate of 25 gives 25/1 and a time base of
    // 1/25.
    e->framerate = av_d2q(plan.rate, 100000);
    e->time_base = av_inv_q(e->framerate);
    // About one keyframe a second, and at least one every frame: 29.97 rounds to 30, and a rate
    // under 0.5 still gives 1.
    e->gop_size = qMax(1, int(std::lround(plan.rate)));
    e->level = plan.level;
    // Bounded by the level's rate and buffer, so every decoder of that level plays it.
    e->rc_max_rate = 40000000;
    e->rc_buffer_size = 40000000;
    // Background work on a shared machine: one core at most.
    e->thread_count = 1;
    av_opt_set(e->priv_data, "profile", "high", 0);
    av_opt_set(e->priv_data, "preset", "veryfast", 0);
    av_opt_set(e->priv_data, "crf", "20", 0);
    const int rc = avcodec_open2(e, codec, nullptr);
    if (rc < 0)
        return avText(rc);
    // One frame reused for every picture; encode() scales into it and sends it once per kept copy.
    m_scaled.reset(av_frame_alloc());
    m_scaled->format = AV_PIX_FMT_YUV420P;
    m_scaled->width = plan.width;
    m_scaled->height = plan.height;
    m_scaled->color_range = AVCOL_RANGE_MPEG;
    return av_frame_get_buffer(m_scaled.get(), 0) < 0 ? QStringLiteral("out of memory") : QString();
}

// A null picture sends the previous scaled picture again, and zero copies sends nothing. A thinned
// picture is still scaled, so a later repeat shows it.
QString Transcoder::encode(const AVFrame *picture, int copies)
{
    if (picture) {
        // The encoder may still reference the buffers of the last frame it was sent; this copies
        // them if so, before the scaler overwrites them.
        if (av_frame_make_writable(m_scaled.get()) < 0)
            return QStringLiteral("out of memory");
        // release() hands the old context to sws_getCachedContext, which either returns it for the
        // same sizes and formats or frees it and builds another, so it is never freed twice.
        m_scaler.reset(sws_getCachedContext(m_scaler.release(), picture->width, picture->height,
                                            AVPixelFormat(picture->format), m_scaled->width,
                                            m_scaled->height, AV_PIX_FMT_YUV420P, SWS_BICUBIC,
                                            nullptr, nullptr, nullptr));
        if (!m_scaler)
            return QStringLiteral("cannot convert the pictures");
        sws_scale(m_scaler.get(), picture->data, picture->linesize, 0, picture->height,
                  m_scaled->data, m_scaled->linesize);
    }
    for (int i = 0; i < copies; ++i) {
        // Consecutive frame numbers: three copies after seven encoded frames get pts 7, 8 and 9.
        m_scaled->pts = m_encoded++;
        const int rc = avcodec_send_frame(m_encoder.get(), m_scaled.get());
        if (rc < 0)
            return avText(rc);
        // Emptying the output after each send keeps avcodec_send_frame from refusing input while
        // packets wait.
        const QString error = drain(false);
        if (!error.isEmpty())
            return error;
    }
    return QString();
}

QString Transcoder::drain(bool flush)
{
    if (flush)
        avcodec_send_frame(m_encoder.get(), nullptr);
    // A packet of its own, so m_packet stays free for reading the input.
    std::unique_ptr<AVPacket, FreePacket> packet(av_packet_alloc());
    for (;;) {
        const int rc = avcodec_receive_packet(m_encoder.get(), packet.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return QString();
        if (rc < 0)
            return avText(rc);
        // Packets go back to back with no container, so the file holds only the encoder's
        // bitstream.
        const bool written =
            m_out.write(reinterpret_cast<const char *>(packet->data), packet->size) == packet->size;
        // Unreferenced before the write check, so a failed write doesn't keep the packet's data.
        av_packet_unref(packet.get());
        if (!written)
            return m_out.errorString();
    }
}

QString Transcoder::run(const QString &avi, VideoObject::Plan &plan, int &frames)
{
    QString error = openInput(avi);
    if (!error.isEmpty())
        return error;
    const AVStream *stream = m_input->streams[m_stream];
    // The average rate when the container gives one, otherwise the stream's base rate; with
    // neither, plan() gets 0 and assumes 30.
    AVRational rate =
        stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    plan = VideoObject::plan(m_decoder->width, m_decoder->height,
                             rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0);
    // plan() leaves width at 0 when the decoder reported no picture size.
    if (plan.width <= 0)
        return QStringLiteral("no picture size");
    error = openEncoder(plan);
    if (!error.isEmpty())
        return error;

    // Frame index of the recording (its time base is one frame in AVI) that comes next.
    qint64 expected = 0;
    std::unique_ptr<AVFrame, FreeFrame> decoded(av_frame_alloc());
    bool havePicture = false;
    // Keeps every step-th frame of the recording; `count` of them start at `index`.
    const auto keep = [&](qint64 index, qint64 count) {
        // With step 2, index 5 and count 3 the indices 5, 6 and 7 keep only 6, so this returns 1;
        // with step 1 it returns count.
        qint64 kept = 0;
        for (qint64 i = index; i < index + count; ++i)
            kept += i % plan.step == 0 ? 1 : 0;
        return int(kept);
    };
    // Takes every decoded frame the decoder has ready, each filling the slot `expected` and being
    // sent 0 or 1 times; EAGAIN means it needs more packets, EOF that the flush is done.
    const auto decodeAll = [&]() -> QString {
        for (;;) {
            const int rc = avcodec_receive_frame(m_decoder.get(), decoded.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return QString();
            if (rc < 0)
                return avText(rc);
            if (stopped())
                return QStringLiteral("stopped");
            const QString e = encode(decoded.get(), keep(expected, 1));
            // Set even for a thinned frame, because encode() has already scaled it into the frame
            // that later repeats send.
            havePicture = true;
            ++expected;
            av_frame_unref(decoded.get());
            if (!e.isEmpty())
                return e;
        }
    };

    while (true) {
        if (stopped())
            return QStringLiteral("stopped");
        const int rc = av_read_frame(m_input.get(), m_packet.get());
        if (rc == AVERROR_EOF)
            break;
        if (rc < 0)
            return avText(rc);
        if (m_packet->stream_index != m_stream) {
            av_packet_unref(m_packet.get());
            continue;
        }
        // A frame the camera did not deliver is an empty chunk, or a gap in the
        // timestamps: the picture before stands for it.
        const qint64 at = m_packet->pts != AV_NOPTS_VALUE ? m_packet->pts : expected;
        // With expected 10, a packet with data at pts 13 gives missing 3: frames 10 to 12 repeat
        // the last picture, then this packet becomes frame 13. An empty chunk at pts 10 gives 1,
        // and a pts behind expected gives 0.
        qint64 missing = qMax<qint64>(0, at - expected) + (m_packet->size == 0 ? 1 : 0);
        // Before the first picture there is nothing to repeat, so leading gaps only move
        // `expected` on.
        if (missing > 0 && havePicture) {
            error = encode(nullptr, keep(expected, missing));
            if (!error.isEmpty())
                return error;
        }
        expected += missing;
        if (m_packet->size > 0) {
            const int sent = avcodec_send_packet(m_decoder.get(), m_packet.get());
            av_packet_unref(m_packet.get());
            if (sent < 0) {
                // One damaged JPEG: the frame before stands for it too.
                qWarning().noquote() << "[VideoObject] 无法解码一帧:" << avText(sent);
                if (havePicture)
                    error = encode(nullptr, keep(expected, 1));
                // The damaged packet still takes up one frame slot, so later timestamps line up.
                ++expected;
                if (!error.isEmpty())
                    return error;
                continue;
            }
            error = decodeAll();
            if (!error.isEmpty())
                return error;
        } else {
            // An empty chunk's slot was already counted in `missing`.
            av_packet_unref(m_packet.get());
        }
    }
    // A null packet puts the decoder into draining, so decodeAll reads until EOF and gets the
    // frames it held back.
    avcodec_send_packet(m_decoder.get(), nullptr);
    error = decodeAll();
    if (error.isEmpty())
        error = drain(true);
    frames = int(m_encoded);
    // A recording where no frame could be decoded gives an error rather than an empty object.
    if (error.isEmpty() && frames == 0)
        error = QStringLiteral("no frames");
    return error;
}

} // namespace

const char *VideoObject::storageClass()
{
    return UID_VideoEndoscopicImageStorage;
}

QStringList VideoObject::transferSyntaxes()
{
    // The same two UIDs plan() assigns to transferSyntax.
    return {QStringLiteral(UID_MPEG4HighProfileLevel4_1TransferSyntax),
            QStringLiteral(UID_MPEG4HighProfileLevel4_2_For2DVideoTransferSyntax)};
}

bool VideoObject::encoderAvailable()
{
    return avcodec_find_encoder_by_name("libx264") != nullptr;
}

VideoObject::Plan VideoObject::plan(int width, int height, double rate)
{
    Plan p;
    // A width of 0 tells run() there is no picture size.
    if (width <= 0 || height <= 0)
        return p;
    // The largest picture the H.264 transfer syntaxes take is 1920x1080.
    const double scale = qMin(1.0, qMin(1920.0 / width, 1080.0 / height));
    // Rounds down to even for 4:2:0 chroma (721 becomes 720), and at least 2 for tiny inputs.
    p.width = qMax(2, int(width * scale) & ~1);
    p.height = qMax(2, int(height * scale) & ~1);
    p.rate = rate > 0 ? rate : 30;
    // The small margin keeps a rate computed as slightly above 60 from being thinned.
    if (p.rate > 60.001) {
        // 120 fps gives step ceil(2 - 0.001) = 2 and rate 60; 90 fps gives step 2 and rate 45, so
        // level 42.
        p.step = int(std::ceil(p.rate / 60.0 - 0.001));
        p.rate /= p.step;
    }
    // Level 4.1 carries 1080p up to 30 frames per second, level 4.2 up to 60.
    if (p.rate <= 30.001) {
        p.level = 41;
        p.transferSyntax = UID_MPEG4HighProfileLevel4_1TransferSyntax;
    } else {
        p.level = 42;
        p.transferSyntax = UID_MPEG4HighProfileLevel4_2_For2DVideoTransferSyntax;
    }
    return p;
}

VideoObject::Result VideoObject::write(const QString &avi, const ExamInfo &exam,
                                       const DicomObjects::Instance &instance, const QString &path,
                                       const std::atomic_bool *stop)
{
    Result result;
    const QString name = QFileInfo(avi).fileName();
    // The stream goes to a file beside the object, so a long recording never sits in memory.
    QTemporaryFile stream(QFileInfo(path).absolutePath() + QStringLiteral("/video-XXXXXX.h264"));
    if (!stream.open()) {
        result.error = DicomError::make(DicomError::WriteFailed, QFileInfo(path).fileName());
        return result;
    }
    {
        // The transcoder's scope closes its contexts before the stream file is padded and flushed.
        Transcoder transcoder(stream, stop);
        const QString error = transcoder.run(avi, result.plan, result.frames);
        if (!error.isEmpty()) {
            // When stop is set the run fails on purpose, so it is reported as an error but not
            // logged.
            if (!(stop && stop->load()))
                qWarning().noquote() << "[VideoObject] 录像无法转换:" << avi << error;
            result.error = DicomError::make(DicomError::FileUnreadable, name);
            return result;
        }
    }
    // Items hold an even number of bytes; a zero after the stream's end is harmless.
    if (stream.size() % 2 != 0)
        stream.write("\0", 1);
    // DCMTK opens the stream file again by name, so the buffered bytes must reach it first.
    if (!stream.flush()) {
        result.error = DicomError::make(DicomError::WriteFailed, QFileInfo(path).fileName());
        return result;
    }
    const qint64 length = stream.size();
    const Plan &plan = result.plan;

    // Saving under ".part" and renaming means `path` only appears once complete; any failure
    // removes the partial file.
    const QString partial = path + QStringLiteral(".part");
    bool saved = false;
    {
        DcmFileFormat format;
        DcmDataset &d = *format.getDataset();
        const double seconds = result.frames / plan.rate;
        // Treats the file's last modification as the recording's end: 900 frames at 30 per second
        // date it 30 seconds earlier.
        const QDateTime recorded = QFileInfo(avi).lastModified().addMSecs(-qint64(seconds * 1000));
        // Dated by the recording, like a picture by its capture.
        DicomObjects::Instance dated = instance;
        dated.contentTime = recorded;
        // The dated copy changes contentTime for this object only, not the caller's instance.
        DicomObjects::putCommonAttributes(d, exam, dated, UID_VideoEndoscopicImageStorage, "ES");
        // The same series attributes as the pictures.
        d.putAndInsertOFStringArray(DCM_PerformingPhysicianName,
                                    QString(exam.doctor)
                                        .replace(QLatin1Char('\\'), QLatin1Char('/'))
                                        .left(64)
                                        .toUtf8()
                                        .constData());
        // Video objects must name a region (and then carry no series laterality);
        // the station is not told which part was examined, so it names the whole
        // body rather than guess.
        DcmItem *region = nullptr;
        // A sequence with a single item holding the code triple.
        if (d.findOrCreateSequenceItem(DCM_AnatomicRegionSequence, region).good() && region) {
            region->putAndInsertString(DCM_CodeValue, "38266002");
            region->putAndInsertString(DCM_CodingSchemeDesignator, "SCT");
            region->putAndInsertString(DCM_CodeMeaning, "Entire body");
        }
        d.putAndInsertString(DCM_AcquisitionDateTime,
                             recorded.toString(QStringLiteral("yyyyMMddhhmmss")).toLatin1());
        d.putAndInsertString(DCM_ImageType, "ORIGINAL\\PRIMARY");
        // Present with an empty value.
        d.putAndInsertString(DCM_PatientOrientation, "");
        d.putAndInsertString(DCM_LossyImageCompression, "01");
        d.putAndInsertString(DCM_LossyImageCompressionMethod, "ISO_14496_10");
        // Present with no items.
        d.insertEmptyElement(DCM_AcquisitionContextSequence);
        d.putAndInsertUint16(DCM_SamplesPerPixel, 3);
        // Three samples in 4:2:0 limited range, matching the frames libx264 was given.
        d.putAndInsertString(DCM_PhotometricInterpretation, "YBR_PARTIAL_420");
        d.putAndInsertUint16(DCM_PlanarConfiguration, 0);
        d.putAndInsertUint16(DCM_Rows, Uint16(plan.height));
        d.putAndInsertUint16(DCM_Columns, Uint16(plan.width));
        d.putAndInsertUint16(DCM_BitsAllocated, 8);
        d.putAndInsertUint16(DCM_BitsStored, 8);
        d.putAndInsertUint16(DCM_HighBit, 7);
        d.putAndInsertUint16(DCM_PixelRepresentation, 0);
        // Multi-frame and cine: frames at a fixed rate.
        d.putAndInsertString(DCM_NumberOfFrames, QByteArray::number(result.frames).constData());
        // Frames are spaced by FrameTime milliseconds.
        d.putAndInsertTagKey(DCM_FrameIncrementPointer, DCM_FrameTime);
        // 25 frames per second give 40; 29.97 gives "33.3667" with 8 significant digits.
        d.putAndInsertString(DCM_FrameTime, QByteArray::number(1000.0 / plan.rate, 'g', 8));
        // Rounded and at least 1: 29.97 becomes 30.
        const QByteArray cineRate = QByteArray::number(qlonglong(qMax(1L, std::lround(plan.rate))));
        d.putAndInsertString(DCM_CineRate, cineRate.constData());
        d.putAndInsertString(DCM_RecommendedDisplayFrameRate, cineRate.constData());
        d.putAndInsertString(DCM_StartTrim, "1");
        // Start and stop trim together cover every frame, numbered from 1.
        d.putAndInsertString(DCM_StopTrim, QByteArray::number(result.frames).constData());
        // Rounded milliseconds: 29.97 frames per second give 33.
        d.putAndInsertString(
            DCM_ActualFrameDuration,
            QByteArray::number(qlonglong(qMax(1L, std::lround(1000.0 / plan.rate)))));

        // Allocated with new and given to the sequence and dataset by insert, which own them from
        // then on.
        auto *pixels = new DcmPixelData(DCM_PixelData);
        auto *sequence = new DcmPixelSequence(DCM_PixelSequenceTag);
        sequence->insert(new DcmPixelItem(DCM_PixelItemTag)); // empty offset table
        const OFFilename streamFile(QFile::encodeName(stream.fileName()).constData());
        // Each item covers at most kMaxFragment bytes: a 10,000,000,000-byte stream gives two full
        // items and one of 1,410,065,440. Each slice length is even because the length and
        // kMaxFragment both are.
        for (qint64 offset = 0; offset < length; offset += kMaxFragment) {
            auto *item = new DcmPixelItem(DCM_PixelItemTag);
            // The item's value is read from the stream file at `offset` when the dataset is saved,
            // so the stream never has to be loaded into memory.
            item->createValueFromTempFile(new DcmInputFileStreamFactory(streamFile, offset),
                                          Uint32(qMin(kMaxFragment, length - offset)),
                                          EBO_LittleEndian);
            sequence->insert(item);
        }
        const DcmXfer xfer(plan.transferSyntax);
        // Marks the sequence as already encoded in the plan's syntax, so it is written as it is
        // rather than recompressed.
        pixels->putOriginalRepresentation(xfer.getXfer(), nullptr, sequence);
        d.insert(pixels, true);
        saved = format.saveFile(QFile::encodeName(partial).constData(), xfer.getXfer()).good();
    }
    if (!saved || !QFile::rename(partial, path)) {
        QFile::remove(partial);
        result.error = DicomError::make(DicomError::WriteFailed, QFileInfo(path).fileName());
    }
    return result;
}
