/*
 * Checks ZipWriter's output byte for byte against the ZIP format: the 22-byte end record of an
 * empty archive; the exact fields of one stored entry's local header, central directory record and
 * end record; then a larger archive read back by the unzip tool. Little-endian helpers read fields
 * at fixed offsets from the whole file, which readAll returns empty on failure so the comparisons
 * fail. The last test checks the error text, that a failed path leaves no file, and that an
 * existing file is cut down to the new archive.
 */
#include "ReportFixtures.h"
#include "ZipWriter.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <memory>

namespace {

// Reads a little-endian field at offset; oneEntryLayout compares the file size first, so later
// offsets stay inside the data.
quint16 u16At(const QByteArray &bytes, int offset)
{
    return qFromLittleEndian<quint16>(bytes.constData() + offset);
}

quint32 u32At(const QByteArray &bytes, int offset)
{
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestZip : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(m_dir.isValid()); }

    void emptyArchiveIsOnlyTheEndRecord()
    {
        ZipWriter zip;
        const QString path = m_dir.filePath(QStringLiteral("empty.zip"));
        QVERIFY(zip.write(path, {}));
        // An empty archive is only the end-of-central-directory record: its signature and 18 zero
        // bytes for the disk numbers, entry counts, directory size and offset, and comment length.
        QByteArray expected("PK\x05\x06", 4);
        expected.append(18, '\0');
        QCOMPARE(readAll(path), expected);
    }

    void oneEntryLayout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<quint32>("crc");
        // crc holds the expected CRC-32 of data, 0 for empty data; the UTF-8 row's name is
        // multibyte, so n below counts bytes, not characters.
        QTest::newRow("check value") << "a.txt" << QByteArray("123456789") << 0xCBF43926u;
        QTest::newRow("empty data") << "word/empty.bin" << QByteArray() << 0u;
        QTest::newRow("utf-8 name")
            << QStringLiteral("报告/图.txt") << QByteArray("hello") << 0x3610A686u;
    }

    void oneEntryLayout()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, data);
        QFETCH(quint32, crc);
        ZipWriter zip;
        const QString path = m_dir.filePath(QStringLiteral("one.zip"));
        QVERIFY(zip.write(path, {{name, data}}));

        const QByteArray bytes = readAll(path);
        const QByteArray nameBytes = name.toUtf8();
        const int n = nameBytes.size();
        const int d = data.size();
        // No extra fields or comments are written: for "a.txt" with "123456789" that is 30+5+9
        // local, 46+5 central and 22 end, 117 bytes.
        QCOMPARE(bytes.size(), 30 + n + d + 46 + n + 22);

        QCOMPARE(u32At(bytes, 0), 0x04034B50u);
        QCOMPARE(u16At(bytes, 4), quint16(20));
        // Bit 11 stays clear even for the UTF-8 name, which is checked below as its raw UTF-8
        // bytes.
        QCOMPARE(u16At(bytes, 6), quint16(0)); // no UTF-8 flag
        QCOMPARE(u16At(bytes, 8), quint16(0)); // stored
        QCOMPARE(u32At(bytes, 10), 0u);        // time and date
        QCOMPARE(u32At(bytes, 14), crc);
        QCOMPARE(u32At(bytes, 18), quint32(d));
        QCOMPARE(u32At(bytes, 22), quint32(d));
        QCOMPARE(u16At(bytes, 26), quint16(n));
        QCOMPARE(u16At(bytes, 28), quint16(0));
        QCOMPARE(bytes.mid(30, n), nameBytes);
        QCOMPARE(bytes.mid(30 + n, d), data);

        const int central = 30 + n + d;
        QCOMPARE(u32At(bytes, central), 0x02014B50u);
        QCOMPARE(u16At(bytes, central + 4), quint16(20));
        QCOMPARE(u16At(bytes, central + 6), quint16(20));
        QCOMPARE(u16At(bytes, central + 8), quint16(0));
        QCOMPARE(u16At(bytes, central + 10), quint16(0));
        QCOMPARE(u32At(bytes, central + 12), 0u);
        QCOMPARE(u32At(bytes, central + 16), crc);
        QCOMPARE(u32At(bytes, central + 20), quint32(d));
        QCOMPARE(u32At(bytes, central + 24), quint32(d));
        QCOMPARE(u16At(bytes, central + 28), quint16(n));
        // The 12 bytes after the name length are the extra and comment lengths, disk start, and
        // internal and external attributes, all zero.
        QCOMPARE(bytes.mid(central + 30, 12), QByteArray(12, '\0'));
        QCOMPARE(u32At(bytes, central + 42), 0u); // local header offset
        QCOMPARE(bytes.mid(central + 46, n), nameBytes);

        const int end = central + 46 + n;
        QCOMPARE(u32At(bytes, end), 0x06054B50u);
        QCOMPARE(u32At(bytes, end + 4), 0u);
        QCOMPARE(u16At(bytes, end + 8), quint16(1));
        QCOMPARE(u16At(bytes, end + 10), quint16(1));
        // The directory is one 46+n record right after the single local entry; in the "a.txt"
        // example central is 44 and the size 51.
        QCOMPARE(u32At(bytes, end + 12), quint32(46 + n));
        QCOMPARE(u32At(bytes, end + 16), quint32(central));
        QCOMPARE(u16At(bytes, end + 20), quint16(0));
    }

    void archiveVerifiesInUnzip()
    {
        // A 70000-byte payload, more than a 16-bit field can count, with varying bytes so the
        // read-back compares real content.
        QByteArray binary(70000, '\0');
        for (int i = 0; i < binary.size(); ++i)
            binary[i] = char((i * 131) ^ (i >> 7));
        const QList<QPair<QString, QByteArray>> entries = {
            {QStringLiteral("[Content_Types].xml"), QByteArray("<Types/>")},
            {QStringLiteral("word/media/image1.png"), binary},
            {QStringLiteral("word/empty.xml"), QByteArray()},
            {QStringLiteral("word/document.xml"), QStringLiteral("<w:t>检查</w:t>").toUtf8()},
        };
        ZipWriter zip;
        const QString path = m_dir.filePath(QStringLiteral("package.zip"));
        QVERIFY(zip.write(path, entries));

        const auto test = fixtures::runTool(QStringLiteral("unzip"), {QStringLiteral("-t"), path});
        QCOMPARE(test.exitCode, 0);
        QVERIFY(test.out.contains("No errors detected"));

        // -Z1 lists bare names one per line, which must come out in the order they were given to
        // write.
        const auto list = fixtures::runTool(QStringLiteral("unzip"), {QStringLiteral("-Z1"), path});
        QCOMPARE(list.exitCode, 0);
        QStringList expectedNames;
        for (const auto &entry : entries)
            expectedNames << entry.first;
        QCOMPARE(QString::fromUtf8(list.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                 expectedNames);

        const auto image =
            fixtures::runTool(QStringLiteral("unzip"), {QStringLiteral("-p"), path,
                                                        QStringLiteral("word/media/image1.png")});
        // -p writes the stored bytes to standard output, compared byte for byte with the payload.
        QCOMPARE(image.out, binary);
    }

    void unwritablePathFailsAndExistingFileIsReplaced()
    {
        ZipWriter zip;
        const QString missing = m_dir.filePath(QStringLiteral("no-such-folder/report.docx"));
        QVERIFY(!zip.write(missing, {{QStringLiteral("a"), QByteArray("x")}}));
        // The message names the full path, and the failed write leaves no file there.
        QCOMPARE(zip.lastError(), QStringLiteral("无法创建文件: ") + missing);
        QVERIFY(!QFile::exists(missing));

        const QString existing = m_dir.filePath(QStringLiteral("old.docx"));
        QFile old(existing);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(10000, 'z'));
        old.close();
        // Writing over a 10000-byte file leaves exactly the 22-byte empty archive, so old contents
        // are truncated away.
        QVERIFY(zip.write(existing, {}));
        QCOMPARE(readAll(existing).size(), 22);
        // A success leaves the previous failure's text alone.
        QCOMPARE(zip.lastError(), QStringLiteral("无法创建文件: ") + missing);
    }

private:
    // Created with each TestZip object; init checks it before each test.
    QTemporaryDir m_dir;
};

std::unique_ptr<QObject> makeZipTest()
{
    // Returns a new TestZip whose ownership passes to the caller.
    return std::make_unique<TestZip>();
}

#include "tst_zip.moc"
