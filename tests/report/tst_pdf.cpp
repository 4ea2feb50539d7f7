/*
 * Writes report PDFs with PdfWriter from fixture data into a temporary folder and checks them with
 * outside tools: pdftotext and pdfminer for the text, pdfinfo for the page count, pdfimages for
 * the embedded pictures, and a byte-level walk of the cross-reference table and stream lengths.
 * Each test builds a ReportData, writes it, then reads the file back through the helpers at the
 * top. Those helpers return an empty string, an empty list or zero when a tool fails, so a failed
 * tool shows up as a failed comparison. Tests that install a translator or shrink the global
 * thread pool put it back before any check can return early.
 */
#include "PdfWriter.h"
#include "ReportFixtures.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTranslator>

#include <memory>

namespace {

// Asks pdftotext for the whole document as UTF-8 on standard output ("-" as output file), and
// gives an empty string when it exits non-zero; turning form feeds into newlines lets a multiline
// ^ anchor match the first line of every page, which longFindingsContinueOnNextPages relies on.
QString pdfText(const QString &path)
{
    const auto result = fixtures::runTool(
        QStringLiteral("pdftotext"),
        {QStringLiteral("-enc"), QStringLiteral("UTF-8"), path, QStringLiteral("-")});
    // Pages are separated by a form feed at the start of the next page's first line.
    return result.exitCode == 0
               ? QString::fromUtf8(result.out).replace(QLatin1Char('\f'), QLatin1Char('\n'))
               : QString();
}

// pdfminer reads the ToUnicode maps as they are, with no guessing of its own.
QString minedText(const QString &path)
{
    // The Python snippet takes the file as argv[1] and writes pdfminer's text out unchanged; any
    // non-zero exit, such as pdfminer not being importable, gives an empty string.
    const auto mined = fixtures::runTool(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import sys\nfrom pdfminer.high_level import extract_text\n"
                        "sys.stdout.write(extract_text(sys.argv[1]))"),
         path});
    return mined.exitCode == 0 ? QString::fromUtf8(mined.out) : QString();
}

// Readers rebuild a broken cross-reference table and find the end of a stream
// whose length is wrong in silence; this does not: every entry must point at
// its object, startxref at the table, and each stream given its length in
// place must end there.
QString structureFault(const QString &path)
{
    // Returns an empty string when every check passes, otherwise a short label naming the first
    // check that failed.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unreadable");
    const QByteArray pdf = file.readAll();
    // table points at the "x" of the last "xref" keyword; when there is none, lastIndexOf gives
    // -1, table becomes 0 and the test below rejects it.
    const int table = pdf.lastIndexOf("\nxref\n") + 1;
    const int startxref = pdf.lastIndexOf("startxref\n");
    // The 10 skipped bytes are "startxref\n"; the number on the next line must equal table
    // exactly, so a table starting at byte 1234 needs "startxref\n1234".
    if (table <= 0 || startxref < 0 ||
        pdf.mid(startxref + 10).split('\n').value(0).trimmed().toInt() != table)
        return QStringLiteral("startxref");
    // lines[0] is "xref" and lines[1] the subsection header "0 N", so count is N and entry i sits
    // on lines[2 + i].
    const QList<QByteArray> lines = pdf.mid(table).split('\n');
    const int count = lines.value(1).split(' ').value(1).toInt();
    // Entry 0 is the free-list head with no object, so the walk starts at 1; an in-use entry has a
    // ten-digit offset and 'n' at column 17, and the bytes at that offset must open "i 0 obj".
    for (int i = 1; i < count; ++i) {
        const QByteArray entry = lines.value(2 + i);
        if (entry.size() >= 18 && entry.at(17) == 'n' &&
            !pdf.mid(entry.left(10).toInt()).startsWith(QByteArray::number(i) + " 0 obj"))
            return QStringLiteral("object %1").arg(i);
    }
    // Only streams whose dictionary is exactly "<< /Length N >>" are matched; streams with any
    // other keys are not checked here.
    const QRegularExpression inlineLength(QStringLiteral("<< /Length (\\d+) >>\nstream\n"));
    // Latin-1 maps each byte to one QChar, so match offsets are byte offsets into pdf.
    const QString latin = QString::fromLatin1(pdf.constData(), pdf.size());
    int streams = 0;
    for (auto match = inlineLength.globalMatch(latin); match.hasNext(); ++streams) {
        const auto stream = match.next();
        // capturedEnd is the first data byte after "stream\n"; N bytes further on the file must
        // read "\nendstream".
        if (!pdf.mid(stream.capturedEnd() + stream.captured(1).toInt()).startsWith("\nendstream"))
            return QStringLiteral("stream at %1").arg(stream.capturedStart());
    }
    // A table with only entry 0, or no matched stream, also fails, so a file that gives nothing to
    // check cannot pass.
    return count > 1 && streams > 0 ? QString() : QStringLiteral("no objects or no text maps");
}

int pageCount(const QString &path)
{
    // Reads the "Pages:" line of pdfinfo's report; a failed run or a missing line gives 0.
    const auto info = fixtures::runTool(QStringLiteral("pdfinfo"), {path});
    const auto match =
        QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(QString::fromUtf8(info.out));
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

// Rows of `pdfimages -list` after its two header lines.
QStringList imageRows(const QString &path)
{
    const auto list =
        fixtures::runTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), path});
    // Empty lines are dropped too, so each element left is one image row.
    return QString::fromUtf8(list.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(2);
}

// Averages the blue channel over all pixels after converting to RGB32; a null image gives -1000,
// far outside 0 to 255, so comparing a missing extracted picture with any real one exceeds the
// tolerance of 3.
double meanBlue(const QImage &image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            sum += qBlue(line[x]);
    }
    return rgb.isNull() ? -1000 : sum / (double(rgb.width()) * rgb.height());
}

} // namespace

// All test functions write into the one m_dir, whose validity init checks before each of them.
class TestPdf : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(m_dir.isValid()); }

    void textAndPicturesAppearOnce()
    {
        ReportData data = fixtures::filledReport(4);
        // The title mixes CJK with < and &, so it must print as typed with no markup escaping.
        data.title = QStringLiteral("<报告> & 记录");
        // A DICOM name's components print apart by a space.
        data.patientName = QStringLiteral("张三^& <李四>^");
        // Only the first picture is a 1920 x 1080 camera picture; fitting it into 480 x 360 scales
        // it by 480/1920 = 0.25, giving the 480 x 270 the image rows expect.
        data.images[0] = fixtures::cameraPicture(1920, 1080, 9);
        PdfWriter writer;
        const QString path = m_dir.filePath(QStringLiteral("report.pdf"));
        QVERIFY(writer.write(data, path));

        const QString text = pdfText(path);
        // Each written once, as ordinary code points (日 and 见 are not radicals,
        // digits after a letter are not lost).
        const QStringList once = {data.title,
                                  "姓名: 张三 & <李四>",
                                  "性别: 男",
                                  "年龄: 45",
                                  "病历号: BL-20240518",
                                  "科室: 消化内科",
                                  "床号: 12",
                                  "电话: 13800138000",
                                  "检查所见",
                                  "食管黏膜光滑，未见异常。",
                                  "胃窦部可见散在充血。",
                                  "检查图片",
                                  "图1 胃窦",
                                  "图2 胃窦",
                                  "图3 胃窦",
                                  "图4 胃窦",
                                  "诊断意见",
                                  "慢性浅表性胃炎",
                                  "结论",
                                  "建议三个月后复查。",
                                  "检查医生: 王医生"};
        for (const QString &expected : once)
            QVERIFY2(text.count(expected) == 1, qPrintable(expected + " in\n" + text));
        // The exam date line is expected exactly twice, and the device field not at all.
        QCOMPARE(text.count(QStringLiteral("检查日期: 2024-05-18")), 2);
        QVERIFY(!text.contains(data.device));
        QCOMPARE(pageCount(path), 1);

        const QStringList images = imageRows(path);
        QCOMPARE(images.size(), 4);
        for (const QString &row : images) {
            // simplified() collapses the column padding of pdfimages, so index 2 is the type, 3
            // the width, 4 the height and 8 the encoding.
            const QStringList columns = row.simplified().split(QLatin1Char(' '));
            QCOMPARE(columns.value(2), QStringLiteral("image"));
            QCOMPARE(columns.value(3), QStringLiteral("480")); // scaled into 480 x 360
            QCOMPARE(columns.value(4), QStringLiteral("270"));
            QCOMPARE(columns.value(8), QStringLiteral("jpeg"));
        }
        // Each picture in its own place: the pictures differ in their blue.
        const QString prefix = m_dir.filePath(QStringLiteral("shown"));
        // -j saves JPEG streams as prefix-000.jpg, prefix-001.jpg and so on in file order, which
        // the loop rebuilds with three zero-padded digits.
        QCOMPARE(
            fixtures::runTool(QStringLiteral("pdfimages"), {QStringLiteral("-j"), path, prefix})
                .exitCode,
            0);
        for (int i = 0; i < data.images.size(); ++i) {
            const QImage shown(
                QStringLiteral("%1-%2.jpg").arg(prefix).arg(i, 3, 10, QLatin1Char('0')));
            // Mean blue within 3 ties extracted picture i to data.images[i], so pictures are
            // neither swapped nor repeated.
            QVERIFY2(qAbs(meanBlue(shown) - meanBlue(data.images.at(i))) < 3,
                     qPrintable(QString::number(i)));
        }
    }

    // Text copied out of the report has spaces where it shows them, whichever
    // program extracts it (pdfminer reads the ToUnicode maps as they are).
    void spacesExtractAsSpaces()
    {
        ReportData data = fixtures::filledReport(0);
        data.doctor = QStringLiteral("Dr. Wang Li");
        data.findings = QStringLiteral("Mucosa smooth, no lesion seen.");
        PdfWriter writer;
        const QString path = m_dir.filePath(QStringLiteral("spaces.pdf"));
        QVERIFY(writer.write(data, path));

        // Both extractors must give the same plain text; a tab in either means a gap did not read
        // back as a space.
        for (const QString &text : {minedText(path), pdfText(path)}) {
            QVERIFY2(!text.contains(QLatin1Char('\t')), qPrintable(text));
            QVERIFY2(text.contains(QStringLiteral("Dr. Wang Li")), qPrintable(text));
            QVERIFY2(text.contains(QStringLiteral("Mucosa smooth, no lesion seen.")),
                     qPrintable(text));
        }
    }

    // In English mode the labels are English; in Chinese mode (checked above) they stay Chinese.
    void englishLabels()
    {
        QTranslator english;
        QVERIFY(english.load(QStringLiteral(":/en_US.qm")));
        QCoreApplication::installTranslator(&english);
        const ReportData data = fixtures::filledReport(1);
        PdfWriter writer;
        const QString path = m_dir.filePath(QStringLiteral("english.pdf"));
        // The translator is removed before QVERIFY, so a failed write does not leave English
        // installed for the tests that follow.
        const bool written = writer.write(data, path);
        QCoreApplication::removeTranslator(&english);
        QVERIFY(written);

        const QString text = pdfText(path);
        for (const char *label : {"Name: 张三", "Gender: 男", "Case No.: BL-20240518", "Findings",
                                  "Images", "Diagnosis", "Conclusion", "Doctor: 王医生"})
            QVERIFY2(text.contains(QString::fromUtf8(label)), qPrintable(label + ("\n" + text)));
        // No Chinese label may remain once English is active.
        QVERIFY2(!text.contains(QStringLiteral("姓名")), qPrintable(text));
    }

    void unusablePictureLeavesItsCellEmpty()
    {
        ReportData data = fixtures::filledReport(2);
        // A null first picture still has its caption printed once, but only the one usable picture
        // is embedded.
        data.images[0] = QImage();
        PdfWriter writer;
        const QString path = m_dir.filePath(QStringLiteral("unusable.pdf"));
        QVERIFY(writer.write(data, path));
        const QString text = pdfText(path);
        QCOMPARE(text.count(QStringLiteral("图1 胃窦")), 1);
        QCOMPARE(text.count(QStringLiteral("图2 胃窦")), 1);
        QCOMPARE(imageRows(path).size(), 1);
    }

    void noPicturesNoPictureSection()
    {
        ReportData data = fixtures::filledReport(0);
        // With the diagnosis empty its heading still prints; with no pictures the picture heading
        // is absent, and findings come before the diagnosis heading.
        data.diagnosis.clear();
        PdfWriter writer;
        const QString path = m_dir.filePath(QStringLiteral("plain.pdf"));
        QVERIFY(writer.write(data, path));

        const QString text = pdfText(path);
        QVERIFY(!text.contains(QStringLiteral("检查图片")));
        QVERIFY(text.contains(QStringLiteral("诊断意见")));
        QVERIFY(text.indexOf(QStringLiteral("胃窦部可见散在充血。")) <
                text.indexOf(QStringLiteral("诊断意见")));
        QVERIFY(imageRows(path).isEmpty());
    }

    void longFindingsContinueOnNextPages()
    {
        ReportData data = fixtures::filledReport(1);
        QStringList lines;
        // 150 short numbered lines are enough for at least three pages.
        for (int i = 1; i <= 150; ++i)
            lines << QStringLiteral("第%1行 所见").arg(i);
        data.findings = lines.join(QLatin1Char('\n'));
        PdfWriter writer;
        const QString path = m_dir.filePath(QStringLiteral("long.pdf"));
        QVERIFY(writer.write(data, path));

        QVERIFY(pageCount(path) >= 3);
        const QString text = pdfText(path);
        int previous = -1;
        for (const QString &line : lines) {
            // Whole on exactly one page, and in order: no line cut at a page edge.
            const int at = text.indexOf(QRegularExpression(QStringLiteral("^%1$").arg(line),
                                                           QRegularExpression::MultilineOption));
            QVERIFY2(at > previous, qPrintable(line));
            // Counting with the trailing newline means exactly one whole copy, so a line split or
            // repeated across a page edge fails.
            QVERIFY2(text.count(line + QLatin1Char('\n')) == 1, qPrintable(line + " in\n" + text));
            previous = at;
        }
        // The doctor line prints once despite several pages, and the single fixture picture once.
        QCOMPARE(text.count(QStringLiteral("检查医生: 王医生")), 1);
        QCOMPARE(imageRows(path).size(), 1);
    }

    // Characters the report's font lacks are drawn in another installed font
    // (DejaVu Sans and Symbola for emoji and symbols, Noto CJK for rare
    // ideographs); their text must read back whole, and the rest of the line
    // with it.
    void fallbackFontTextReadsBack_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("findings");
        QTest::newRow("emoji") << QStringLiteral("张三")
                               << QStringLiteral("检查所见：黏膜😀光滑，未见异常。");
        const QString secondLine = QStringLiteral("第二行🙂仍在。");
        // This row repeats emoji inside a line, in the name and across a line break, so a fallback
        // glyph used several times and on a second line must map back each time.
        QTest::newRow("emoji and symbols, repeated")
            << QStringLiteral("张😃三")
            << QStringLiteral("所见😀黏膜😃光滑✓，⚕未见异常😀检查所见继续。\n") + secondLine;
        QTest::newRow("rare ideographs")
            << QStringLiteral("𠀋𠂇") << QStringLiteral("患者𠂇检查所见无异常，𠀋𠀋复查。");
    }

    void fallbackFontTextReadsBack()
    {
        QFETCH(QString, name);
        QFETCH(QString, findings);
        ReportData data = fixtures::filledReport(1);
        data.patientName = name;
        data.findings = findings;
        PdfWriter writer;
        const QString path = m_dir.filePath(QStringLiteral("fallback.pdf"));
        QVERIFY(writer.write(data, path));
        // An empty result means the cross-reference table and each inline-length stream are exact,
        // not only readable.
        QCOMPARE(structureFault(path), QString());

        const QString extracted = pdfText(path);
        const QString mined = minedText(path);
        QStringList lines = findings.split(QLatin1Char('\n'));
        // The name line is checked with the findings lines: exactly once in pdftotext output and
        // at least once in pdfminer's.
        lines << QStringLiteral("姓名: ") + name;
        for (const QString &line : qAsConst(lines)) {
            QVERIFY2(extracted.count(line) == 1, qPrintable(line + " in\n" + extracted));
            QVERIFY2(mined.contains(line), qPrintable(line + " in\n" + mined));
        }
    }

    // From a pool thread while every other thread of that pool is taken, the
    // picture encoding must still get done.
    void writesFromASaturatedThreadPool()
    {
        QThreadPool *pool = QThreadPool::globalInstance();
        const int threads = pool->maxThreadCount();
        // With one thread the task below holds the pool's only thread, so the writer finds no free
        // pool thread for its picture encoding; waitForDone's 60-second limit turns a hang into a
        // failure instead of a stuck run.
        pool->setMaxThreadCount(1);
        const QString path = m_dir.filePath(QStringLiteral("pool.pdf"));
        bool written = false;
        pool->start([&]() {
            PdfWriter writer;
            written = writer.write(fixtures::filledReport(4), path);
        });
        const bool done = pool->waitForDone(60000);
        // The old limit is restored before any QVERIFY, so a failure still leaves the pool as it
        // was.
        pool->setMaxThreadCount(threads);
        QVERIFY(done);
        QVERIFY(written);
        // All four fixture pictures must be embedded even though the pool had no spare thread.
        QCOMPARE(imageRows(path).size(), 4);
    }

    void missingFolderFails()
    {
        PdfWriter writer;
        const QString path = m_dir.filePath(QStringLiteral("no-such-folder/report.pdf"));
        QVERIFY(!writer.write(fixtures::filledReport(1), path));
        // The painter cannot be created in a folder that does not exist; the writer reports that
        // and leaves no file behind.
        QCOMPARE(writer.lastError(), QStringLiteral("无法创建 PDF 绘制器"));
        QVERIFY(!QFile::exists(path));
    }

private:
    // Created with each TestPdf object and removed along with it.
    QTemporaryDir m_dir;
};

std::unique_ptr<QObject> makePdfTest()
{
    // Returns a new TestPdf whose ownership passes to the caller.
    return std::make_unique<TestPdf>();
}

#include "tst_pdf.moc"
