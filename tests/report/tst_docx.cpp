/*
 * Tests DocxWriter by writing fixture reports into a temporary directory and inspecting the
 * package from outside. unzip lists, tests and extracts parts, and an embedded python-docx script
 * run by python3 reports paragraph texts, first-run formatting, picture extents and style names as
 * JSON. The checks cover the package layout and relationships, the exact paragraph sequence,
 * picture sizes in EMU (914400 per inch), translated labels, and how special characters in typed
 * text are escaped, dropped or kept.
 */
#include "DocxWriter.h"
#include "ReportFixtures.h"

#include <QTranslator>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>

namespace {

// Reads a package the way Word-processing scripts do: python-docx fails on a
// missing part, an unknown styles content type or malformed XML.
const char readDocxScript[] = R"(
import sys, json, docx
d = docx.Document(sys.argv[1])
paragraphs = []
for p in d.paragraphs:
    r = p.runs[0] if p.runs else None
    paragraphs.append({"text": p.text, "center": p.alignment == 1,
                       "bold": bool(r is not None and r.bold),
                       "size": r.font.size.pt if r is not None and r.font.size else 0})
print(json.dumps({"paragraphs": paragraphs,
                  "pictures": [[s.width, s.height] for s in d.inline_shapes],
                  "styles": [s.name for s in d.styles]}))
)";

// Returns an empty object when the script exits non-zero, so callers check isEmpty before indexing
// into it.
QJsonObject readDocx(const QString &path)
{
    const auto result =
        fixtures::runTool(QStringLiteral("/usr/bin/python3"),
                          {QStringLiteral("-c"), QString::fromLatin1(readDocxScript), path});
    return result.exitCode == 0 ? QJsonDocument::fromJson(result.out).object() : QJsonObject();
}

QStringList paragraphTexts(const QJsonObject &docx)
{
    QStringList texts;
    for (const auto &paragraph : docx.value(QStringLiteral("paragraphs")).toArray())
        texts << paragraph.toObject().value(QStringLiteral("text")).toString();
    return texts;
}

QByteArray entry(const QString &package, const QString &name)
{
    // unzip reads names as wildcard patterns; "[[]" is a literal bracket.
    QString pattern = name;
    pattern.replace(QLatin1Char('['), QLatin1String("[[]"));
    // Prints one part to stdout with unzip -p; the result is empty when the part is missing. For
    // example, "[Content_Types].xml" is passed as "[[]Content_Types].xml".
    return fixtures::runTool(QStringLiteral("unzip"), {QStringLiteral("-p"), package, pattern}).out;
}

} // namespace

class TestDocx : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(m_dir.isValid()); }

    void packageEntries_data()
    {
        QTest::addColumn<int>("pictures");
        QTest::newRow("no pictures") << 0;
        QTest::newRow("two pictures") << 2;
    }

    void packageEntries()
    {
        QFETCH(int, pictures);
        DocxWriter writer;
        const QString path = m_dir.filePath(QStringLiteral("entries.docx"));
        QVERIFY(writer.write(fixtures::filledReport(pictures), path));

        // The list is compared in archive order: document.xml must come last, after any media
        // files.
        QStringList expected = {"[Content_Types].xml", "_rels/.rels",
                                "word/_rels/document.xml.rels", "word/styles.xml"};
        for (int k = 1; k <= pictures; ++k)
            expected << QStringLiteral("word/media/image%1.png").arg(k);
        expected << "word/document.xml";
        const auto list = fixtures::runTool(QStringLiteral("unzip"), {QStringLiteral("-Z1"), path});
        QCOMPARE(QString::fromUtf8(list.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                 expected);
        // unzip -tq checks every entry's CRC and exits with 0 only when all are sound.
        QCOMPARE(fixtures::runTool(QStringLiteral("unzip"), {QStringLiteral("-tq"), path}).exitCode,
                 0);

        const QByteArray types = entry(path, QStringLiteral("[Content_Types].xml"));
        QVERIFY(
            types.contains("<Override PartName=\"/word/styles.xml\" ContentType=\"application/"
                           "vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"));
        // One PNG content-type entry per picture: none for 0 pictures, 2 for 2 pictures.
        QCOMPARE(types.count("ContentType=\"image/png\""), pictures);

        const QByteArray rels = entry(path, QStringLiteral("word/_rels/document.xml.rels"));
        // One relationship besides the pictures. Picture k has id rId(k+1), so picture 1 is rId2
        // and points to media/image1.png.
        QCOMPARE(rels.count("<Relationship "), 1 + pictures);
        for (int k = 1; k <= pictures; ++k) {
            QVERIFY(rels.contains(
                QStringLiteral("Id=\"rId%1\"").arg(k + 1).toUtf8() +
                " Type=\"http://"
                "schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
                "Target=\"media/image" +
                QByteArray::number(k) + ".png\""));
            QVERIFY(
                entry(path, QStringLiteral("word/media/image%1.png").arg(k)).startsWith("\x89PNG"));
        }
    }

    void pythonDocxReadsTheReport()
    {
        const ReportData data = fixtures::filledReport(2);
        DocxWriter writer;
        const QString path = m_dir.filePath(QStringLiteral("report.docx"));
        QVERIFY(writer.write(data, path));

        const QJsonObject docx = readDocx(path);
        QVERIFY(!docx.isEmpty());
        // Empty strings are spacing paragraphs. The findings keep their line break within a single
        // paragraph.
        const QStringList expected = {
            data.title,
            "",
            "",
            "姓名: 张三    性别: 男    年龄: 45    病历号: BL-20240518",
            "科室: 消化内科    床号: 12    电话: 13800138000    检查日期: 2024-05-18",
            "",
            "检查所见",
            "食管黏膜光滑，未见异常。\n胃窦部可见散在充血。",
            "",
            "",
            "图1 胃窦",
            "",
            "图2 胃窦",
            "",
            "诊断意见",
            "慢性浅表性胃炎",
            "",
            "结论",
            "建议三个月后复查。",
            "",
            "",
            "检查医生: 王医生    检查日期: 2024-05-18"};
        QCOMPARE(paragraphTexts(docx), expected);

        const QJsonObject title = docx.value("paragraphs").toArray().first().toObject();
        QVERIFY(title.value("center").toBool());
        QVERIFY(title.value("bold").toBool());
        QCOMPARE(title.value("size").toDouble(), 22.0);

        const QJsonArray pictures = docx.value("pictures").toArray();
        QCOMPARE(pictures.size(), 2);
        // The fixture's 16:9 pictures fill the box's width.
        for (const auto &size : pictures)
            QCOMPARE(size.toArray(), QJsonArray({3657600, 2057400}));
        QVERIFY(docx.value("styles").toArray().contains(QStringLiteral("Normal")));

        // The device field is part of the data but must not be written into the document.
        QVERIFY(!entry(path, QStringLiteral("word/document.xml")).contains(data.device.toUtf8()));
    }

    // Inside the 4 x 3 inch box, as wide or as tall as it allows, never stretched.
    void picturesKeepTheirProportions_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        // The box is 4 × 3 inches, which is 3657600 × 2743200 EMU. 4:3 fills it exactly. Portrait
        // 3:4 is limited by the height, so it is 3 in tall and 2.25 in wide. 4000×10 is 4 in wide
        // and 4 × 10 / 4000 = 0.01 in tall, which is 9144 EMU.
        QTest::newRow("16:9") << QSize(1920, 1080) << 3657600 << 2057400;
        QTest::newRow("4:3") << QSize(640, 480) << 3657600 << 2743200;
        QTest::newRow("portrait 3:4") << QSize(600, 800) << 2057400 << 2743200;
        QTest::newRow("very wide") << QSize(4000, 10) << 3657600 << 9144;
    }

    void picturesKeepTheirProportions()
    {
        QFETCH(QSize, picture);
        ReportData data = fixtures::filledReport(1);
        data.images[0] = fixtures::cameraPicture(picture.width(), picture.height(), 3);
        DocxWriter writer;
        const QString path = m_dir.filePath(QStringLiteral("proportions.docx"));
        QVERIFY(writer.write(data, path));

        const QJsonArray pictures = readDocx(path).value("pictures").toArray();
        QCOMPARE(pictures.size(), 1);
        QTEST(pictures.at(0).toArray().at(0).toInt(), "width");
        QTEST(pictures.at(0).toArray().at(1).toInt(), "height");
    }

    // In English mode the labels are English; the typed texts stay as typed.
    void englishLabels()
    {
        QTranslator english;
        QVERIFY(english.load(QStringLiteral(":/en_US.qm")));
        QCoreApplication::installTranslator(&english);
        const ReportData data = fixtures::filledReport(0);
        DocxWriter writer;
        const QString path = m_dir.filePath(QStringLiteral("english.docx"));
        const bool written = writer.write(data, path);
        // The translator is removed before the check, so a failed write cannot leave English
        // installed for the tests that follow.
        QCoreApplication::removeTranslator(&english);
        QVERIFY(written);

        const QStringList texts = paragraphTexts(readDocx(path));
        QVERIFY2(texts.contains("Name: 张三    Gender: 男    Age: 45    Case No.: BL-20240518"),
                 qPrintable(texts.join('\n')));
        QVERIFY(texts.contains("Findings"));
        QVERIFY(texts.contains("Diagnosis"));
        QVERIFY(texts.contains("Doctor: 王医生    Exam Date: 2024-05-18"));
    }

    // rawXml lists fragments, separated by '|', that must appear literally in document.xml; an
    // empty value checks nothing. The rows show that markup characters become entities, that
    // control characters are dropped, that leading, trailing and repeated spaces and blank lines
    // are kept, that caret-separated name components are joined with spaces and trailing empty
    // ones removed, and that percent signs pass through unchanged.
    void textSurvivesTheRoundTrip_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("findings");
        QTest::addColumn<QString>("expectedName");
        QTest::addColumn<QString>("expectedCaption");
        QTest::addColumn<QString>("expectedFindings");
        QTest::addColumn<QByteArray>("rawXml");

        QTest::newRow("markup") << "A&B <C> \"D\""
                                << "x > \"y\" & <z"
                                << "a<b"
                                << "A&B <C> \"D\""
                                << "x > \"y\" & <z"
                                << "a<b"
                                << QByteArray("A&amp;B &lt;C&gt; &quot;D&quot;|"
                                              "x &gt; &quot;y&quot; &amp; &lt;z");
        QTest::newRow("control characters")
            << QStringLiteral("甲\x0b乙\x01") << QStringLiteral("图\x0c一")
            << QStringLiteral("\x1f见") << "甲乙"
            << "图一"
            << "见" << QByteArray();
        QTest::newRow("spaces and blank lines") << " 李 "
                                                << "  图  "
                                                << "  首行缩进  \n\n末行"
                                                << " 李 "
                                                << "  图  "
                                                << "  首行缩进  \n\n末行" << QByteArray();
        QTest::newRow("name with DICOM components") << QStringLiteral("Müller^Anna^^") << "1"
                                                    << "x" << QStringLiteral("Müller Anna") << "1"
                                                    << "x" << QByteArray();
        QTest::newRow("percent signs") << "%2 100%"
                                       << "%1"
                                       << "%3%"
                                       << "%2 100%"
                                       << "%1"
                                       << "%3%" << QByteArray();
    }

    void textSurvivesTheRoundTrip()
    {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QString, findings);
        QFETCH(QString, expectedName);
        QFETCH(QString, expectedCaption);
        QFETCH(QString, expectedFindings);
        QFETCH(QByteArray, rawXml);

        ReportData data = fixtures::filledReport(0);
        data.patientName = name;
        data.findings = findings;
        data.images = {fixtures::cameraPicture(64, 48, 1)};
        data.imageCaptions = QStringList{caption};
        DocxWriter writer;
        const QString path = m_dir.filePath(QStringLiteral("text.docx"));
        QVERIFY(writer.write(data, path));

        const QStringList texts = paragraphTexts(readDocx(path));
        QVERIFY2(!texts.isEmpty(), "python-docx could not read the package");
        // The indexes follow the paragraph order of pythonDocxReadsTheReport: 3 is the patient
        // line, 7 the findings, and 10 the first picture caption.
        QCOMPARE(texts.at(3),
                 QStringLiteral("姓名: %1    性别: 男    年龄: 45    病历号: BL-20240518")
                     .arg(expectedName));
        QCOMPARE(texts.at(7), expectedFindings);
        QCOMPARE(texts.at(10), expectedCaption);

        const QByteArray xml = entry(path, QStringLiteral("word/document.xml"));
        for (const QByteArray &fragment : rawXml.split('|')) {
            if (!fragment.isEmpty())
                QVERIFY2(xml.contains(fragment), fragment.constData());
        }
    }

private:
    // Created once per test object and shared by all of its tests; each test uses its own file
    // name inside it.
    QTemporaryDir m_dir;
};

std::unique_ptr<QObject> makeDocxTest()
{
    return std::make_unique<TestDocx>();
}

#include "tst_docx.moc"
