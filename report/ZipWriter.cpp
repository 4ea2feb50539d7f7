/*
 * Builds a ZIP archive in one pass with every entry stored uncompressed. Each entry gets a local
 * header, its name and its bytes, while its offset, CRC-32 and size are kept in an EntryRecord.
 * After the last entry, a central directory repeats those values for each entry, and the end
 * record points back at that directory.
 */
#include "ZipWriter.h"

#include <QDataStream>
#include <QSaveFile>
#include <QVector>

#include <zlib.h>

namespace {

// The record signatures and the version-needed value (2.0) come from the ZIP format; the
// little-endian QDataStream writes them in the byte order the format lays down.
constexpr quint32 localHeaderSignature = 0x04034B50;
constexpr quint32 centralHeaderSignature = 0x02014B50;
constexpr quint32 endOfCentralDirectorySignature = 0x06054B50;
constexpr quint16 versionNeeded = 20;

quint32 crc32Of(const QByteArray &data)
{
    // zlib's table-driven CRC-32 is the same polynomial and bit order as ZIP's.
    uLong crc = crc32_z(0L, Z_NULL, 0);
    crc = crc32_z(crc, reinterpret_cast<const Bytef *>(data.constData()),
                  static_cast<z_size_t>(data.size()));
    return static_cast<quint32>(crc);
}

// What the central directory needs about an entry already written: where its local header begins,
// its CRC, and its size, which serves as both compressed and uncompressed size.
struct EntryRecord
{
    quint32 offset;
    quint32 crc;
    quint32 size;
};

} // namespace

bool ZipWriter::write(const QString &zipPath, const QList<QPair<QString, QByteArray>> &files)
{
    // Written beside the target and renamed over it at the end, so a failed
    // write never leaves a truncated report or destroys an older file.
    QSaveFile file(zipPath);
    if (!file.open(QIODevice::WriteOnly)) {
        m_lastError = QStringLiteral("无法创建文件: ") + zipPath;
        return false;
    }

    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);

    QVector<EntryRecord> records;
    records.reserve(files.size());
    for (const auto &entry : files) {
        const QByteArray name = entry.first.toUtf8();
        const QByteArray &data = entry.second;
        const EntryRecord record{static_cast<quint32>(file.pos()), crc32Of(data),
                                 static_cast<quint32>(data.size())};
        records.append(record);

        // Fields in order: signature, version needed, flags 0, method 0 (stored), time 0, date 0,
        // CRC, both sizes, name length, extra length 0.
        out << localHeaderSignature << versionNeeded << quint16(0) << quint16(0) << quint16(0)
            << quint16(0) << record.crc << record.size << record.size
            << static_cast<quint16>(name.size()) << quint16(0);
        file.write(name);
        file.write(data);
    }

    // The directory begins right after the last entry's data; its start offset and byte length go
    // into the end record.
    const quint32 centralStart = static_cast<quint32>(file.pos());
    for (int i = 0; i < files.size(); ++i) {
        const QByteArray name = files.at(i).first.toUtf8();
        const EntryRecord &record = records.at(i);
        out << centralHeaderSignature << versionNeeded << versionNeeded << quint16(0) << quint16(0)
            << quint16(0) << quint16(0) << record.crc << record.size << record.size
            << static_cast<quint16>(name.size()) << quint16(0) << quint16(0) << quint16(0)
            << quint16(0) << quint32(0) << record.offset;
        file.write(name);
    }
    const quint32 centralSize = static_cast<quint32>(file.pos()) - centralStart;

    const auto count = static_cast<quint16>(files.size());
    out << endOfCentralDirectorySignature << quint16(0) << quint16(0) << count << count
        << centralSize << centralStart << quint16(0);

    if (out.status() != QDataStream::Ok || !file.commit()) {
        m_lastError = QStringLiteral("无法写入文件: ") + zipPath;
        return false;
    }
    return true;
}
