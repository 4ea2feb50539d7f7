/*
 * Packs a ReportData into a DOCX file. documentXml writes the body part as WordprocessingML. write
 * builds the other package parts around that body, encodes the pictures as PNG on several threads
 * and hands every part to ZipWriter. Picture k, counted from 1, is tied together by four names
 * that must stay in step: the drawing's rIdk+1, the document relationship rIdk+1 that points at
 * media/imageK.png, that part's content-type override, and the archive entry of the same name.
 * rId1 in the document relationships belongs to the styles part, so pictures start at rId2.
 */
#include "DocxWriter.h"

#include "PictureJobs.h"
#include "ZipWriter.h"

#include <QBuffer>
#include <QImage>
#include <QList>
#include <QPair>
#include <QSize>
#include <QThread>
#include <QVector>

namespace {

// Encodes into memory through a QBuffer over bytes; quality -1 asks the image writer for its
// default.
QByteArray encodeImage(const QImage &image, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

// The XML 1.0 character ranges: tab, LF and CR are the only control characters allowed, and U+D800
// to U+DFFF, U+FFFE and U+FFFF are excluded.
bool isXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Pasted text can hold characters that XML 1.0 forbids (U+000B from some
// editors, stray surrogates); one of them makes the whole package unreadable.
QString dropXmlForbidden(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            result.append(c).append(text.at(i + 1));
            ++i;
        } else if (!c.isSurrogate() && isXmlChar(c.unicode())) {
            result.append(c);
        }
    }
    return result;
}

// Text content and attribute values alike.
QString xmlText(const QString &text)
{
    QString escaped = dropXmlForbidden(text);
    // '&' must be replaced first, or the '&' of each "&lt;" written afterwards would be escaped
    // again into "&amp;lt;". For example "a<b & c" becomes "a&lt;b &amp; c".
    escaped.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    escaped.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    escaped.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    escaped.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    return escaped;
}

// Word shows a raw line feed inside <w:t> as a blank, so each line gets its own
// text element with a break between them; spaces at the ends are kept.
QString runText(const QString &escaped)
{
    QString lines = escaped;
    // CRLF is folded before lone CR, so one Windows line end gives one break, not two. For example
    // "a\r\nb" becomes a "<w:t>" with "a", a "<w:br/>", then a "<w:t>" with "b". Empty text still
    // yields one empty text element.
    lines.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QString open = QStringLiteral("<w:t xml:space=\"preserve\">");
    const QString close = QStringLiteral("</w:t>");
    lines.replace(QLatin1Char('\n'), close + QStringLiteral("<w:br/>") + open);
    return open + lines + close + QLatin1Char('\n');
}

const char xmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// The picture's size in EMU inside the 4 x 3 inch box, its proportions kept.
QSize pictureExtent(const QImage &image)
{
    // English Metric Units, 914400 per inch: 4 inches is 3657600 and 3 inches is 2743200.
    constexpr qint64 boxWidth = 3657600;
    constexpr qint64 boxHeight = 2743200;
    // A null or zero-sized image gets the whole box.
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return QSize(int(boxWidth), int(boxHeight));
    const qint64 w = image.width();
    const qint64 h = image.height();
    // Cross-multiplying in 64 bits compares the two aspect ratios without division or int
    // overflow. For a 1000x500 image, 1000*2743200 >= 500*3657600, so the width fills the box and
    // the height is 3657600*500/1000 = 1828800. qMax keeps an extreme ratio from rounding a side
    // down to 0.
    if (w * boxHeight >= h * boxWidth)
        return QSize(int(boxWidth), int(qMax<qint64>(1, boxWidth * h / w)));
    return QSize(int(qMax<qint64>(1, boxHeight * w / h)), int(boxHeight));
}

// k is the drawing's docPr id and name, and k+1 is its relationship id, matching write's
// numbering. The wp, a and pic namespaces are declared inline because the document root declares
// only w and r.
QString pictureParagraph(int k, const QSize &extent)
{
    return QStringLiteral(
               "<w:p><w:r>\n"
               "<w:drawing><wp:inline "
               "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/"
               "wordprocessingDrawing\" "
               "distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\">\n"
               "<wp:extent cx=\"%3\" cy=\"%4\"/>\n"
               "<wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/>\n"
               "<wp:docPr id=\"%1\" name=\"Img%1\"/>\n"
               "<a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">\n"
               "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">\n"
               "<pic:pic xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">\n"
               "<pic:nvPicPr><pic:cNvPr id=\"0\" name=\"Image\"/><pic:cNvPicPr/></pic:nvPicPr>\n"
               "<pic:blipFill><a:blip r:embed=\"rId%2\"/><a:stretch><a:fillRect/></a:stretch>"
               "</pic:blipFill>\n"
               "<pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"%3\" cy=\"%4\"/>"
               "</a:xfrm><a:prstGeom prst=\"rect\"/></pic:spPr>\n"
               "</pic:pic>\n</a:graphicData>\n</a:graphic>\n"
               "</wp:inline></w:drawing>\n"
               "</w:r></w:p>\n")
        .arg(k)
        .arg(k + 1)
        .arg(extent.width())
        .arg(extent.height());
}

} // namespace

QByteArray DocxWriter::documentXml(const ReportData &data) const
{
    QString xml;
    // Sizes are in half-points (44 is 22 pt, 28 is 14 pt, 24 is 12 pt). Only "center" writes a
    // justification, so "left" and any other value leave the default alignment.
    const auto paragraph = [&xml](const QString &text, bool bold, int size, const QString &align) {
        xml += QLatin1String("<w:p>\n");
        if (align == QLatin1String("center"))
            xml += QLatin1String("<w:pPr><w:jc w:val=\"center\"/></w:pPr>\n");
        xml += QLatin1String("<w:r>\n<w:rPr>");
        if (bold)
            xml += QLatin1String("<w:b/>");
        xml += QStringLiteral("<w:sz w:val=\"%1\"/>").arg(size);
        xml += QLatin1String("<w:rFonts w:eastAsia=\"Microsoft YaHei\"/></w:rPr>\n");
        xml += runText(xmlText(text));
        xml += QLatin1String("</w:r>\n</w:p>\n");
    };
    const QString left = QStringLiteral("left");
    // An empty paragraph with a bottom border draws a full-width rule; w:sz is in eighths of a
    // point, so 12 is 1.5 pt.
    const QString rule =
        QStringLiteral("<w:p><w:pPr><w:pBdr><w:bottom w:val=\"single\" w:sz=\"12\" "
                       "w:space=\"1\" w:color=\"000000\"/></w:pBdr></w:pPr></w:p>\n");
    // Filled with the multi-argument arg(), which substitutes every placeholder in one pass, so a
    // "%1" typed into patient data is not replaced again.
    const QString fourPairs = QStringLiteral("%1: %2    %3: %4    %5: %6    %7: %8");

    xml += QLatin1String(xmlDeclaration);
    xml += QLatin1String(
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"\n"
        "                xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
        "relationships\">\n<w:body>\n");
    paragraph(data.title, true, 44, QStringLiteral("center"));
    paragraph(QString(), false, 24, left);
    xml += rule;
    paragraph(fourPairs.arg(tr("姓名"), data.printedName(), tr("性别"), data.gender, tr("年龄"),
                            data.age, tr("病历号"), data.caseNo),
              false, 24, left);
    paragraph(fourPairs.arg(tr("科室"), data.dept, tr("床号"), data.bedNo, tr("电话"), data.phone,
                            tr("检查日期"), data.examDate),
              false, 24, left);
    xml += rule;

    paragraph(tr("检查所见"), true, 28, left);
    paragraph(data.findings, false, 24, left);
    paragraph(QString(), false, 24, left);

    // value(i) returns an empty string when imageCaptions is shorter than images, so a picture
    // without a caption simply gets no caption paragraph; captions are 9 pt (18 half-points).
    for (int i = 0; i < data.images.size(); ++i) {
        xml += pictureParagraph(i + 1, pictureExtent(data.images.at(i)));
        const QString caption = data.imageCaptions.value(i);
        if (!caption.isEmpty()) {
            xml += QLatin1String("<w:p><w:r><w:rPr><w:sz w:val=\"18\"/>"
                                 "<w:rFonts w:eastAsia=\"Microsoft YaHei\"/></w:rPr>\n");
            xml += runText(xmlText(caption));
            xml += QLatin1String("</w:r></w:p>\n");
        }
    }
    // The blank spacer follows the pictures only when there are any.
    if (!data.images.isEmpty())
        paragraph(QString(), false, 24, left);

    paragraph(tr("诊断意见"), true, 28, left);
    paragraph(data.diagnosis, false, 24, left);
    paragraph(QString(), false, 24, left);

    paragraph(tr("结论"), true, 28, left);
    paragraph(data.conclusion, false, 24, left);
    paragraph(QString(), false, 24, left);
    paragraph(QString(), false, 24, left);

    paragraph(QStringLiteral("%1: %2    %3: %4")
                  .arg(tr("检查医生"), data.doctor, tr("检查日期"), data.examDate),
              false, 24, left);
    xml += QLatin1String("</w:body>\n</w:document>\n");
    // UTF-8, as the declaration at the top of the part states.
    return xml.toUtf8();
}

// cancel may be null, and then the write cannot be cancelled.
bool DocxWriter::write(const ReportData &data, const QString &filePath,
                       const std::atomic_bool *cancel)
{
    const QByteArray document = documentXml(data);
    const int n = data.images.size();

    QString contentTypes = QLatin1String(xmlDeclaration);
    contentTypes += QLatin1String(
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
        "<Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>\n"
        "<Override PartName=\"/word/document.xml\" "
        "ContentType=\"application/"
        "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>\n"
        "<Override PartName=\"/word/styles.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/"
        ">"
        "\n");
    // Only .rels and .xml have defaults, so each PNG part gets its own override.
    for (int k = 1; k <= n; ++k)
        contentTypes +=
            QStringLiteral(
                "<Override PartName=\"/word/media/image%1.png\" ContentType=\"image/png\"/>\n")
                .arg(k);
    contentTypes += QLatin1String("</Types>\n");

    const QByteArray packageRels =
        QByteArray(xmlDeclaration) +
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        "officeDocument\" Target=\"word/document.xml\"/>\n"
        "</Relationships>\n";

    QString documentRels = QLatin1String(xmlDeclaration);
    documentRels += QLatin1String(
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
        "Target=\"styles.xml\"/>\n");
    // rIdk+1 here must match the r:embed that pictureParagraph writes for picture k.
    for (int k = 1; k <= n; ++k)
        documentRels +=
            QStringLiteral("<Relationship Id=\"rId%1\" "
                           "Type=\"http://schemas.openxmlformats.org/officeDocument/"
                           "2006/relationships/image\" Target=\"media/image%2.png\"/>\n")
                .arg(k + 1)
                .arg(k);
    documentRels += QLatin1String("</Relationships>\n");

    const QByteArray styles =
        QByteArray(xmlDeclaration) +
        "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">\n"
        "<w:style w:type=\"paragraph\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/><w:rPr>"
        "<w:sz w:val=\"24\"/><w:rFonts w:eastAsia=\"Microsoft YaHei\"/></w:rPr></w:style>\n"
        "<w:style w:type=\"paragraph\" w:styleId=\"Title\"><w:name w:val=\"Title\"/><w:rPr><w:b/>"
        "<w:sz w:val=\"44\"/></w:rPr></w:style>\n"
        "</w:styles>\n";

    // PNG encoding is nearly all of the cost: the pictures are shared out
    // between this thread and helpers on the other cores.
    QVector<QByteArray> pictures(n);
    {
        PictureJobs jobs(n, QThread::idealThreadCount() - 1, [&](int i) {
            if (!(cancel && *cancel))
                pictures[i] = encodeImage(data.images.at(i), "PNG");
        });
        jobs.finishAll();
    }
    // Checked after all jobs, so a cancel that arrives mid-encoding discards the whole set and
    // nothing is handed to ZipWriter.
    if (cancel && *cancel) {
        m_lastError = QStringLiteral("已取消");
        return false;
    }

    QList<QPair<QString, QByteArray>> entries;
    entries.append({QStringLiteral("[Content_Types].xml"), contentTypes.toUtf8()});
    entries.append({QStringLiteral("_rels/.rels"), packageRels});
    entries.append({QStringLiteral("word/_rels/document.xml.rels"), documentRels.toUtf8()});
    entries.append({QStringLiteral("word/styles.xml"), styles});
    // Entry names must match the PartNames and Targets above: media/imageK.png holds
    // pictures[k-1].
    for (int k = 1; k <= n; ++k)
        entries.append({QStringLiteral("word/media/image%1.png").arg(k), pictures.at(k - 1)});
    entries.append({QStringLiteral("word/document.xml"), document});
    ZipWriter zip;
    // On success m_lastError is left as it was; on failure it takes ZipWriter's reason.
    if (zip.write(filePath, entries))
        return true;
    m_lastError = zip.lastError();
    return false;
}
