// Fixtures for the DICOM tests: worklist files, pictures, peers that misbehave.
#pragma once

#include "DicomAssociation.h"

#include <dcmtk/config/osconfig.h>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QByteArray>
#include <QColor>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include <atomic>
#include <memory>
#include <thread>

namespace dicomtest {

// A worklist entry as the ModalityWorklists plugin reads it; `values` overrides
// or removes (empty value) the defaults.
inline bool writeWorklistFile(const QString &path, const QMap<QString, QString> &values)
{
    // Defaults for each key the function writes. A key in `values` that is not among these is
    // stored in the map but never reaches the file, because only the keys named in the put calls
    // below are read back.
    QMap<QString, QString> v{{"PatientName", "Doe^John"},
                             {"PatientID", "P001"},
                             {"PatientBirthDate", "19800101"},
                             {"PatientSex", "M"},
                             {"AccessionNumber", "A001"},
                             {"StudyInstanceUID", "1.2.826.0.1.3680043.2.1125.1"},
                             {"RequestedProcedureDescription", "Gastroscopy"},
                             {"RequestedProcedureID", "RP001"},
                             {"ReferringPhysicianName", "Lee^Grace"},
                             {"ScheduledProcedureStepID", "SPS001"},
                             {"Modality", "ES"},
                             {"ScheduledStationAETitle", "ORVIK_ES"},
                             {"ScheduledProcedureStepStartDate", "20260101"},
                             {"ScheduledProcedureStepStartTime", "083000"}};
    // The caller's entries are assigned after the defaults are built, so they win. An empty string
    // is stored like any other value.
    for (auto it = values.begin(); it != values.end(); ++it)
        v[it.key()] = it.value();

    DcmFileFormat format;
    DcmDataset *d = format.getDataset();
    // "ISO_IR 192" declares UTF-8. This matches put's toUtf8 conversion, so names outside Latin-1
    // are stored as given.
    d->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    // put looks a key up in v. A key with an empty value is written as a tag with an empty value,
    // not left out.
    const auto put = [&v](DcmItem *item, const DcmTagKey &tag, const char *key) {
        item->putAndInsertString(tag, v.value(QString::fromLatin1(key)).toUtf8().constData());
    };
    put(d, DCM_PatientName, "PatientName");
    put(d, DCM_PatientID, "PatientID");
    put(d, DCM_PatientBirthDate, "PatientBirthDate");
    put(d, DCM_PatientSex, "PatientSex");
    put(d, DCM_AccessionNumber, "AccessionNumber");
    put(d, DCM_StudyInstanceUID, "StudyInstanceUID");
    put(d, DCM_RequestedProcedureDescription, "RequestedProcedureDescription");
    put(d, DCM_RequestedProcedureID, "RequestedProcedureID");
    put(d, DCM_ReferringPhysicianName, "ReferringPhysicianName");
    DcmItem *step = nullptr;
    // The step fields go into an item of the ScheduledProcedureStepSequence, not into the
    // top-level data set. The call creates the sequence and item when they are absent and hands
    // the item back in `step`.
    d->findOrCreateSequenceItem(DCM_ScheduledProcedureStepSequence, step);
    put(step, DCM_Modality, "Modality");
    put(step, DCM_ScheduledStationAETitle, "ScheduledStationAETitle");
    put(step, DCM_ScheduledProcedureStepStartDate, "ScheduledProcedureStepStartDate");
    put(step, DCM_ScheduledProcedureStepStartTime, "ScheduledProcedureStepStartTime");
    put(step, DCM_ScheduledProcedureStepID, "ScheduledProcedureStepID");
    // The step description is fixed; `values` cannot change it.
    step->putAndInsertString(DCM_ScheduledProcedureStepDescription, "Endoscopy");
    // Returns false when the file cannot be saved. The transfer syntax is explicit VR little
    // endian.
    return format.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good();
}

// A picture whose every pixel differs from its neighbours, at an odd width so
// that packed DICOM rows differ from QImage's padded lines.
inline QImage testPicture(int width, int height, int seed)
{
    // Channels come from the coordinates and seed, masked to 0..255. For example, seed 0 at x=3,
    // y=2 gives red 21, green 10, blue 3 XOR 2 = 1.
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y,
                           qRgb((x * 7 + seed) & 255, (y * 5 + seed * 3) & 255, (x ^ y) & 255));
    return image;
}

inline QByteArray packedRgb(const QImage &image)
{
    // QImage pads each RGB888 line to a multiple of 4 bytes. Copying only width*3 bytes per line
    // drops that padding. For example, width 5 copies 15 bytes from each 16-byte line.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    QByteArray bytes;
    for (int y = 0; y < rgb.height(); ++y)
        bytes.append(reinterpret_cast<const char *>(rgb.constScanLine(y)), rgb.width() * 3);
    return bytes;
}

// The validator an archive administrator runs (dciodvfy, Debian's dicom3tools).
inline QString validatorPath()
{
    // Empty when dciodvfy is not on the PATH.
    return QStandardPaths::findExecutable(QStringLiteral("dciodvfy"));
}

// What the validator calls an error in the object; its warnings go to the log.
inline QStringList validatorErrors(const QString &file)
{
    QProcess run;
    // Both output channels are merged, so Error and Warning lines are found whichever stream they
    // arrive on.
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(validatorPath(), {file});
    // A timeout is returned as one error, so a caller expecting an empty list fails rather than
    // passes.
    if (!run.waitForFinished(60000))
        return {QStringLiteral("dciodvfy did not finish")};
    QStringList errors;
    for (const QString &line : QString::fromUtf8(run.readAll()).split(QLatin1Char('\n'))) {
        // Only lines starting with "Error" are returned. Warnings are logged with the file name,
        // and all other lines are ignored.
        if (line.startsWith(QLatin1String("Error")))
            errors << line;
        else if (line.startsWith(QLatin1String("Warning")))
            qInfo().noquote() << QFileInfo(file).fileName() << line;
    }
    return errors;
}

inline QString sopInstanceUid(const QString &file)
{
    DcmFileFormat format;
    OFString uid;
    // If the file does not load or has no SOP Instance UID, the result is an empty string.
    if (format.loadFile(QFile::encodeName(file).constData()).good())
        format.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, uid);
    return QString::fromLatin1(uid.c_str());
}

// A peer on 127.0.0.1 that answers every connection with bytes that are not DICOM.
class GarblingPeer
{
public:
    explicit GarblingPeer(int port) : m_port(port)
    {
        // The server lives on its own thread and uses blocking waits. The constructor spins until
        // this thread sets m_listening or m_failed, so isListening is settled once construction
        // returns.
        m_thread = std::thread([this] {
            QTcpServer server;
            if (!server.listen(QHostAddress::LocalHost, quint16(m_port))) {
                m_failed = true;
                return;
            }
            m_listening = true;
            while (!m_stop) {
                // The 100 ms poll bounds how long the loop takes to notice m_stop.
                if (!server.waitForNewConnection(100))
                    continue;
                QTcpSocket *socket = server.nextPendingConnection();
                // Connections are served one at a time. Each waits up to 2 s for the client to
                // speak, gets an HTTP 400 reply whatever it sent, and is closed.
                socket->waitForReadyRead(2000);
                socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
                socket->waitForBytesWritten(2000);
                socket->disconnectFromHost();
                delete socket;
            }
        });
        while (!m_listening && !m_failed)
            std::this_thread::yield();
    }
    ~GarblingPeer()
    {
        // join can wait for the current 100 ms poll, plus up to about 4 s if a connection is being
        // served.
        m_stop = true;
        m_thread.join();
    }
    bool isListening() const { return m_listening; }

private:
    int m_port;
    // These flags are written and read from both the owning thread and the server thread, hence
    // atomic.
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_listening{false};
    std::atomic<bool> m_failed{false};
    std::thread m_thread;
};

// Which objects DICOM files hold, as the sender reports them.
inline QList<DicomObjectId> objectIds(const QStringList &files)
{
    QList<DicomObjectId> ids;
    for (const QString &file : files) {
        DcmFileFormat format;
        OFString series, sopClass, sopInstance;
        if (format.loadFile(QFile::encodeName(file).constData()).good()) {
            format.getDataset()->findAndGetOFString(DCM_SeriesInstanceUID, series);
            format.getDataset()->findAndGetOFString(DCM_SOPClassUID, sopClass);
            format.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, sopInstance);
        }
        // An entry is appended even when a file fails to load, with empty strings. This keeps ids
        // aligned with files by index.
        ids.append({QString::fromLatin1(series.c_str()), QString::fromLatin1(sopClass.c_str()),
                    QString::fromLatin1(sopInstance.c_str())});
    }
    return ids;
}

// What the test peer took: one data set per message, in the order it took them.
struct PeerMessage
{
    QString kind;
    QString uid;
    std::shared_ptr<DcmDataset> data;
    // Reads from `item` when given, otherwise from the whole data set. A missing tag gives an
    // empty string.
    QString value(const DcmTagKey &tag, DcmItem *item = nullptr) const
    {
        OFString text;
        (item ? item : data.get())->findAndGetOFString(tag, text);
        return QString::fromUtf8(text.c_str());
    }
};

inline QList<PeerMessage> peerMessages(const QString &folder)
{
    QList<PeerMessage> messages;
    const QDir dir(folder);
    // Files are taken in name order. A base name must split on '-' into exactly three parts: the
    // second becomes kind and the third becomes uid. For example, "007-create-1.2.3.dcm" gives
    // kind "create" and uid "1.2.3", since completeBaseName strips only the last suffix. Other
    // names and unloadable files are skipped.
    for (const QString &name : dir.entryList({QStringLiteral("*.dcm")}, QDir::Files, QDir::Name)) {
        const QStringList parts = QFileInfo(name).completeBaseName().split(QLatin1Char('-'));
        auto data = std::make_shared<DcmDataset>();
        if (parts.size() == 3 &&
            data->loadFile(QFile::encodeName(dir.filePath(name)).constData()).good())
            messages.append({parts[1], parts[2], data});
    }
    return messages;
}

// The performed procedure step peer (tests/mppspeer) as a process of its own on
// 127.0.0.1:port, writing what it takes into `folder`.
class MppsTestPeer
{
public:
    MppsTestPeer(int port, const QString &folder)
    {
        m_process.start(QStringLiteral(ORVIK_BINARY_DIR "/tests/mpps-test-peer"),
                        {QString::number(port), folder});
        // Listening only if the first output, arriving within 10 s, contains "LISTENING". Output
        // that arrives before the marker in a separate read counts as not listening.
        m_listening =
            m_process.waitForReadyRead(10000) && m_process.readAll().contains("LISTENING");
    }
    ~MppsTestPeer()
    {
        // The process is killed, then waited for up to 5 s so it has exited before the QProcess is
        // destroyed.
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool isListening() const { return m_listening; }

private:
    QProcess m_process;
    // Set only by the constructor; stays false if the process never reports LISTENING.
    bool m_listening = false;
};

} // namespace dicomtest
