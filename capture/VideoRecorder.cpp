#include "VideoRecorder.h"

#include "AviRepair.h"
#include "JpegFrame.h"

#include <QDebug>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QWaitCondition>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <map>
#include <vector>

namespace {

// Memory the frames waiting for the encoders and the writer may hold.
constexpr size_t queueByteLimit = size_t(256) << 20;
constexpr int jpegQuality = 90;

QString avError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return QString::fromLocal8Bit(text);
}

QString reasonText(RecordingResult::Reason reason)
{
    switch (reason) {
    case RecordingResult::Reason::Stopped:
        return QStringLiteral("停止");
    case RecordingResult::Reason::CameraLost:
        return QStringLiteral("摄像头断开");
    case RecordingResult::Reason::WriteFailed:
        return QStringLiteral("写入失败");
    }
    return QString();
}

struct Job
{
    qint64 pts = 0;
    cv::Mat frame; // BGR to encode, or the camera's JPEG row
    bool passthrough = false;
    std::vector<uchar> jpeg; // the encoded frame
    bool done = false;
    bool ok = false;
    size_t bytes = 0;
};

} // namespace

struct VideoRecorder::Private
{
    int encoderCount = 1;
    QString path;
    double fps = 30.0;
    AVRational frameTime{1, 30};

    AVFormatContext *ctx = nullptr;
    AVStream *stream = nullptr;
    bool headerWritten = false;
    cv::Size size; // the file's frame size, from the first frame

    QMutex mutex;
    QWaitCondition workReady;
    QWaitCondition jobDone;
    std::deque<std::shared_ptr<Job>> toEncode;
    std::map<qint64, std::shared_ptr<Job>> inFlight; // by sequence, until written
    qint64 nextSeq = 0;
    qint64 writeSeq = 0;
    size_t bytesInFlight = 0;
    bool closing = false;
    std::atomic<bool> failed{false};
    QString writeError;

    std::vector<QThread *> encoders;
    QThread *writer = nullptr;

    // Capture thread only.
    qint64 startNs = -1;
    qint64 lastPts = -1;
    qint64 captured = 0;
    qint64 droppedFull = 0;

    // Writer thread only, until it is joined.
    qint64 written = 0;
    qint64 repeated = 0;
    qint64 damaged = 0;
    qint64 lastWrittenPts = -1;

    bool opened = false;
    // The file as opened: a removed folder or file leaves writes succeeding
    // into a file nobody can reach any more.
    dev_t fileDevice = 0;
    ino_t fileInode = 0;
    std::chrono::steady_clock::time_point lastFileCheck{};
    bool finished = false;

    bool enqueue(const cv::Mat &frame, qint64 timeNs, bool passthrough, size_t bytes);
    void encodeLoop();
    void writeLoop();
    bool writeHeader(const cv::Size &frameSize);
    bool writePacket(const Job &job);
    bool fileStillThere();
    void padTo(qint64 endNs);
    int writeChunk(const uchar *data, int length, qint64 pts);
    void fail(const QString &why);
    void closeFile();
};

void VideoRecorder::Private::fail(const QString &why)
{
    QMutexLocker lock(&mutex);
    if (!failed) {
        writeError = why;
        failed = true;
    }
    workReady.wakeAll();
    jobDone.wakeAll();
}

// Called on the capture thread: places the frame in time and queues it.
bool VideoRecorder::Private::enqueue(const cv::Mat &frame, qint64 timeNs, bool passthrough,
                                     size_t bytes)
{
    qint64 pts = 0;
    if (startNs < 0) {
        startNs = timeNs;
    } else {
        const double ideal = double(timeNs - startNs) * fps / 1e9;
        pts = std::llround(ideal);
        if (pts <= lastPts) {
            // A frame early against the nominal rate takes the next slot. A
            // reader that stalled gets the frames a camera's ring kept in a
            // burst: those may run the file a little ahead of time (at most
            // about 70 ms, absorbed by the next gap), more is dropped.
            const double maxLead = qBound(1.0, 0.07 * fps, 4.0);
            if (double(lastPts + 1) - ideal > maxLead) {
                return false;
            }
            pts = lastPts + 1;
        }
    }

    auto job = std::make_shared<Job>();
    job->pts = pts;
    job->frame = frame;
    job->passthrough = passthrough;
    job->bytes = bytes;
    {
        QMutexLocker lock(&mutex);
        if (failed || closing)
            return false;
        const size_t frameLimit = size_t(4 * encoderCount + 4);
        if (inFlight.size() >= frameLimit ||
            (!inFlight.empty() && bytesInFlight + bytes > queueByteLimit)) {
            ++droppedFull;
            return false;
        }
        bytesInFlight += bytes;
        inFlight.emplace(nextSeq++, job);
        if (passthrough) {
            job->done = true;
            job->ok = true;
            jobDone.wakeAll();
        } else {
            toEncode.push_back(job);
            workReady.wakeOne();
        }
    }
    lastPts = pts;
    return true;
}

void VideoRecorder::Private::encodeLoop()
{
#if defined(Q_OS_LINUX)
    // Below the capture and window threads: when the cores are short, frames
    // are dropped here, counted, rather than lost unseen in the camera's ring.
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 5);
#endif
    while (true) {
        std::shared_ptr<Job> job;
        {
            QMutexLocker lock(&mutex);
            while (!failed && !closing && toEncode.empty())
                workReady.wait(&mutex);
            if (failed || toEncode.empty())
                return;
            job = toEncode.front();
            toEncode.pop_front();
        }
        bool ok = false;
        try {
            cv::Mat image = job->frame;
            if (image.size() != size)
                cv::resize(image, image, size, 0, 0, cv::INTER_AREA);
            ok = cv::imencode(".jpg", image, job->jpeg, {cv::IMWRITE_JPEG_QUALITY, jpegQuality});
        } catch (const std::exception &e) {
            qWarning() << "[VideoRecorder] 帧编码失败:" << e.what();
        }
        QMutexLocker lock(&mutex);
        job->frame.release();
        job->ok = ok;
        job->done = true;
        jobDone.wakeAll();
    }
}

void VideoRecorder::Private::writeLoop()
{
    while (true) {
        std::shared_ptr<Job> job;
        {
            QMutexLocker lock(&mutex);
            const auto ready = [&] {
                if (failed)
                    return true;
                const auto it = inFlight.find(writeSeq);
                return (it != inFlight.end() && it->second->done) || (closing && inFlight.empty());
            };
            while (!ready())
                jobDone.wait(&mutex);
            if (failed || inFlight.empty())
                return;
            job = inFlight.at(writeSeq);
        }
        bool ok = true;
        // A frame the encoder could not encode is left out: the gap it leaves
        // repeats the frame before.
        if (job->ok) {
            try {
                ok = writePacket(*job);
            } catch (const std::exception &e) {
                fail(QStringLiteral("写入异常: %1").arg(QString::fromLocal8Bit(e.what())));
                ok = false;
            }
        }
        QMutexLocker lock(&mutex);
        inFlight.erase(writeSeq++);
        bytesInFlight -= job->bytes;
        if (!ok)
            return;
    }
}

bool VideoRecorder::Private::writeHeader(const cv::Size &frameSize)
{
    stream = avformat_new_stream(ctx, nullptr);
    if (!stream) {
        fail(QStringLiteral("无法创建视频流"));
        return false;
    }
    AVCodecParameters *par = stream->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_MJPEG;
    par->codec_tag = MKTAG('M', 'J', 'P', 'G');
    par->width = frameSize.width;
    par->height = frameSize.height;
    par->format = AV_PIX_FMT_YUVJ420P;
    par->bits_per_coded_sample = 24;
    stream->time_base = frameTime;
    stream->avg_frame_rate = av_inv_q(frameTime);
    const int ret = avformat_write_header(ctx, nullptr);
    if (ret < 0 || ctx->pb->error) {
        fail(QStringLiteral("无法写入文件头: %1").arg(avError(ret < 0 ? ret : ctx->pb->error)));
        return false;
    }
    headerWritten = true;
    return true;
}

bool VideoRecorder::Private::writePacket(const Job &job)
{
    const uchar *data = job.passthrough ? job.frame.data : job.jpeg.data();
    const size_t length = job.passthrough ? job.frame.total() : job.jpeg.size();
    if (!headerWritten && !writeHeader(size))
        return false;

    const int ret = writeChunk(data, int(length), job.pts);
    if (ret < 0) {
        fail(avError(ret));
        return false;
    }
    if (!fileStillThere()) {
        fail(QStringLiteral("视频文件或其文件夹已被移除"));
        return false;
    }
    ++written;
    if (lastWrittenPts >= 0)
        repeated += job.pts - lastWrittenPts - 1;
    lastWrittenPts = job.pts;
    return true;
}

// One chunk at frame time `pts`; without data an empty chunk, which players
// show as the previous frame. Flushed chunk by chunk, so a killed program
// leaves every frame written in the file for the repair to index.
int VideoRecorder::Private::writeChunk(const uchar *data, int length, qint64 pts)
{
    AVPacket *packet = av_packet_alloc();
    packet->data = const_cast<uint8_t *>(data);
    packet->size = length;
    packet->stream_index = stream->index;
    packet->pts = packet->dts = av_rescale_q(pts, frameTime, stream->time_base);
    packet->duration = av_rescale_q(1, frameTime, stream->time_base);
    if (data)
        packet->flags |= AV_PKT_FLAG_KEY;
    int ret = av_write_frame(ctx, packet);
    av_packet_free(&packet);
    if (ret >= 0) {
        avio_flush(ctx->pb);
        ret = ctx->pb->error;
    }
    return ret;
}

// A camera slower than its stated rate leaves the time after its last frame
// out; one empty chunk at the stop time keeps it (the muxer fills the gap).
void VideoRecorder::Private::padTo(qint64 endNs)
{
    const qint64 chunks = qint64(double(endNs - startNs) * fps / 1e9);
    if (chunks - 1 <= lastWrittenPts)
        return;
    const int ret = writeChunk(nullptr, 0, chunks - 1);
    if (ret < 0) {
        fail(avError(ret));
        return;
    }
    repeated += chunks - 1 - lastWrittenPts;
    lastWrittenPts = chunks - 1;
}

bool VideoRecorder::Private::fileStillThere()
{
    const auto now = std::chrono::steady_clock::now();
    if (now - lastFileCheck < std::chrono::milliseconds(500))
        return true;
    lastFileCheck = now;
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && info.st_dev == fileDevice &&
           info.st_ino == fileInode;
}

void VideoRecorder::Private::closeFile()
{
    if (!ctx)
        return;
    if (ctx->pb)
        avio_closep(&ctx->pb);
    avformat_free_context(ctx);
    ctx = nullptr;
}

VideoRecorder::VideoRecorder(int encoders) : d(new Private)
{
    d->encoderCount = encoders > 0 ? encoders : qMax(1, QThread::idealThreadCount());
}

VideoRecorder::~VideoRecorder()
{
    if (d->opened && !d->finished)
        finish(RecordingResult::Reason::Stopped);
}

bool VideoRecorder::open(const QString &filePath, double nominalFps, QString *error)
{
    auto refuse = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (d->opened)
        return refuse(QStringLiteral("录像已打开"));
    const QFileInfo info(filePath);
    if (!info.dir().exists())
        return refuse(QStringLiteral("视频文件夹不存在: %1").arg(info.absolutePath()));

    d->path = filePath;
    setFrameRate(nominalFps);

    if (avformat_alloc_output_context2(&d->ctx, nullptr, "avi", nullptr) < 0 || !d->ctx)
        return refuse(QStringLiteral("无法创建 AVI 输出"));
    // "file:" keeps a colon in the name from being read as a protocol.
    const QByteArray url = "file:" + QFile::encodeName(info.absoluteFilePath());
    const int ret = avio_open(&d->ctx->pb, url.constData(), AVIO_FLAG_WRITE);
    if (ret < 0) {
        avformat_free_context(d->ctx);
        d->ctx = nullptr;
        return refuse(QStringLiteral("无法创建视频文件: %1 (%2)").arg(filePath, avError(ret)));
    }

    struct stat created;
    if (::stat(QFile::encodeName(info.absoluteFilePath()).constData(), &created) == 0) {
        d->fileDevice = created.st_dev;
        d->fileInode = created.st_ino;
    }
    d->lastFileCheck = std::chrono::steady_clock::now();
    d->opened = true;
    Private *p = d.get();
    for (int i = 0; i < d->encoderCount; ++i) {
        d->encoders.push_back(QThread::create([p] { p->encodeLoop(); }));
        d->encoders.back()->setObjectName(QStringLiteral("VideoEncoder"));
        d->encoders.back()->start();
    }
    d->writer = QThread::create([p] { p->writeLoop(); });
    d->writer->setObjectName(QStringLiteral("VideoWriter"));
    d->writer->start();
    return true;
}

void VideoRecorder::addFrame(const cv::Mat &bgr, qint64 timeNs)
{
    if (!d->opened || bgr.empty())
        return;
    ++d->captured;
    if (d->size.empty())
        d->size = bgr.size();
    d->enqueue(bgr, timeNs, false, bgr.total() * bgr.elemSize());
}

void VideoRecorder::addJpeg(const cv::Mat &jpeg, qint64 timeNs)
{
    if (!d->opened || jpeg.empty())
        return;
    // A JPEG cut short in the transfer would show as a torn picture and makes
    // players read past its end; the frame before stands in for it.
    if (!JpegFrame::isComplete(jpeg.data, jpeg.total())) {
        ++d->damaged;
        return;
    }
    ++d->captured;
    const cv::Size frameSize = JpegFrame::imageSize(jpeg.data, jpeg.total());
    if (d->size.empty())
        d->size = frameSize;
    // A frame of another size cannot go into the same stream unchanged.
    if (frameSize.empty() || frameSize != d->size)
        return;
    d->enqueue(jpeg, timeNs, true, jpeg.total());
}

void VideoRecorder::setFrameRate(double nominalFps)
{
    if (d->startNs >= 0 || nominalFps <= 0.0)
        return;
    d->fps = nominalFps <= 240.0 ? nominalFps : 30.0;
    d->frameTime = av_inv_q(av_d2q(d->fps, 100000));
}

int VideoRecorder::framesQueued() const
{
    QMutexLocker lock(&d->mutex);
    return int(d->inFlight.size());
}

bool VideoRecorder::failed() const
{
    return d->failed;
}

QString VideoRecorder::filePath() const
{
    return d->path;
}

RecordingResult VideoRecorder::finish(RecordingResult::Reason reason, const QString &why,
                                      qint64 endNs)
{
    RecordingResult result;
    result.path = d->path;
    result.reason = reason;
    result.error = why;
    if (!d->opened || d->finished)
        return result;
    d->finished = true;

    {
        QMutexLocker lock(&d->mutex);
        d->closing = true;
        d->workReady.wakeAll();
        d->jobDone.wakeAll();
    }
    // Not bounded: the encoders end after one frame's encoding, the writer
    // after the queue (at most 4 frames per encoder plus 4), and the file
    // cannot be finalised before. A camera hung in its driver does not hold
    // this up: nothing here waits for the capture thread.
    for (QThread *encoder : d->encoders) {
        encoder->wait();
        delete encoder;
    }
    d->encoders.clear();
    d->writer->wait();
    delete d->writer;
    d->writer = nullptr;

    d->inFlight.clear();
    d->toEncode.clear();

    if (d->headerWritten && !d->failed && endNs > d->startNs)
        d->padTo(endNs);
    if (d->headerWritten && !d->failed) {
        int ret = av_write_trailer(d->ctx);
        if (ret >= 0) {
            avio_flush(d->ctx->pb);
            ret = d->ctx->pb->error;
        }
        if (ret < 0)
            d->fail(QStringLiteral("无法完成文件: %1").arg(avError(ret)));
    }
    d->closeFile();

    qint64 chunks = d->lastWrittenPts + 1;
    if (d->failed) {
        result.reason = RecordingResult::Reason::WriteFailed;
        result.error = d->writeError;
        if (d->headerWritten) {
            const AviRepair::Outcome repair = AviRepair::finishInPlace(d->path);
            if (repair.repaired) {
                chunks = repair.chunks;
                d->written = repair.frames;
            } else {
                qWarning() << "[VideoRecorder] 写入失败后无法为文件建立索引:" << d->path
                           << repair.error;
            }
        }
    }
    if (!d->headerWritten) {
        // Not one frame in it: no file is better than a broken one.
        QFile::remove(d->path);
        chunks = 0;
        if (result.error.isEmpty())
            result.error = QStringLiteral("没有录到任何帧，未留下文件");
    }

    result.framesCaptured = d->captured;
    result.framesWritten = d->written;
    result.framesRepeated = d->repeated;
    // Whatever was handed over and is not in the file: too early for the
    // file's clock, a full queue, an encoder error, or lost with a failure.
    result.framesDropped = qMax<qint64>(0, d->captured - d->written);
    result.framesQueueFull = d->droppedFull;
    result.framesDamaged = d->damaged;
    result.seconds = double(chunks) / d->fps;

    const QString line =
        QStringLiteral("%1 %2 采集 %3 写入 %4 重复 %5 丢弃 %6 (队列满 %7) 损坏 %8 时长 %9 s %10")
            .arg(reasonText(result.reason))
            .arg(d->fps, 0, 'f', 2)
            .arg(result.framesCaptured)
            .arg(result.framesWritten)
            .arg(result.framesRepeated)
            .arg(result.framesDropped)
            .arg(d->droppedFull)
            .arg(d->damaged)
            .arg(result.seconds, 0, 'f', 2)
            .arg(result.error);
    if (result.reason == RecordingResult::Reason::WriteFailed)
        qWarning().noquote() << "[VideoRecorder] 录像结束:" << d->path << line;
    else
        qDebug().noquote() << "[VideoRecorder] 录像结束:" << d->path << line;
    return result;
}

QStringList VideoRecorder::repairUnfinished(const QString &videoDir)
{
    QStringList report;
    if (videoDir.isEmpty() || !QFileInfo(videoDir).isDir())
        return report;
    QDirIterator it(videoDir, {QStringLiteral("*.avi"), QStringLiteral("*.AVI")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (AviRepair::inspect(path) != AviRepair::State::Unfinished)
            continue;
        const AviRepair::Outcome outcome = AviRepair::finishInPlace(path);
        QString line;
        if (outcome.repaired) {
            line = QStringLiteral("%1: %2 帧 (%3 块), 截去 %4 字节")
                       .arg(path)
                       .arg(outcome.frames)
                       .arg(outcome.chunks)
                       .arg(outcome.droppedBytes);
            qWarning().noquote() << "[VideoRecorder] 已修复未完成的录像:" << line;
        } else {
            line = QStringLiteral("%1: %2").arg(path, outcome.error);
            qWarning().noquote() << "[VideoRecorder] 无法修复未完成的录像:" << line;
        }
        report.append(line);
    }
    return report;
}
