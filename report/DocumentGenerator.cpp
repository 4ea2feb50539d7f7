#include "DocumentGenerator.h"

#include "PdfTextMap.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPixmap>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QThread>
#include <QThreadPool>
#include <QUrl>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Runs job(0) .. job(count - 1) on the idle cores and the calling thread;
// returns when all are done. Picture encoding dominates both writers.
void runInParallel(int count, const std::function<void(int)> &job)
{
    std::atomic<int> next{0};
    auto worker = [&]() {
        for (int i = next++; i < count; i = next++)
            job(i);
    };
    const int helpers = qMin(count, QThread::idealThreadCount()) - 1;
    std::vector<std::thread> threads;
    for (int i = 0; i < helpers; ++i)
        threads.emplace_back(worker);
    worker();
    for (auto &thread : threads)
        thread.join();
}

QByteArray encodeImage(const QImage &image, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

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

QString escapeXml(const QString &text)
{
    QString escaped = dropXmlForbidden(text);
    escaped.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    escaped.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    escaped.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    escaped.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    return escaped;
}

QString escapeCaption(const QString &text)
{
    QString escaped = dropXmlForbidden(text);
    escaped.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    escaped.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    return escaped;
}

// Word shows a raw line feed inside <w:t> as a blank, so each line gets its own
// text element with a break between them; spaces at the ends are kept.
QString runText(const QString &escaped)
{
    QString lines = escaped;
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
    constexpr qint64 boxWidth = 3657600;
    constexpr qint64 boxHeight = 2743200;
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return QSize(int(boxWidth), int(boxHeight));
    const qint64 w = image.width();
    const qint64 h = image.height();
    if (w * boxHeight >= h * boxWidth)
        return QSize(int(boxWidth), int(qMax<qint64>(1, boxWidth * h / w)));
    return QSize(int(qMax<qint64>(1, boxHeight * w / h)), int(boxHeight));
}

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

DocumentGenerator::DocumentGenerator(QObject *parent) : QObject(parent) {}

QByteArray DocumentGenerator::generateDocxXml(const ReportData &data)
{
    QString xml;
    const auto paragraph = [&xml](const QString &text, bool bold, int size, const QString &align) {
        xml += QLatin1String("<w:p>\n");
        if (align == QLatin1String("center"))
            xml += QLatin1String("<w:pPr><w:jc w:val=\"center\"/></w:pPr>\n");
        xml += QLatin1String("<w:r>\n<w:rPr>");
        if (bold)
            xml += QLatin1String("<w:b/>");
        xml += QStringLiteral("<w:sz w:val=\"%1\"/>").arg(size);
        xml += QLatin1String("<w:rFonts w:eastAsia=\"Microsoft YaHei\"/></w:rPr>\n");
        xml += runText(escapeXml(text));
        xml += QLatin1String("</w:r>\n</w:p>\n");
    };
    const QString left = QStringLiteral("left");
    const QString rule =
        QStringLiteral("<w:p><w:pPr><w:pBdr><w:bottom w:val=\"single\" w:sz=\"12\" "
                       "w:space=\"1\" w:color=\"000000\"/></w:pBdr></w:pPr></w:p>\n");
    const QString fourPairs = QStringLiteral("%1: %2    %3: %4    %5: %6    %7: %8");

    xml += QLatin1String(xmlDeclaration);
    xml += QLatin1String(
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"\n"
        "                xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
        "relationships\">\n<w:body>\n");
    paragraph(data.title, true, 44, QStringLiteral("center"));
    paragraph(QString(), false, 24, left);
    xml += rule;
    paragraph(fourPairs.arg(tr("姓名"), data.patientName, tr("性别"), data.gender, tr("年龄"),
                            data.age, tr("病历号"), data.caseNo),
              false, 24, left);
    paragraph(fourPairs.arg(tr("科室"), data.dept, tr("床号"), data.bedNo, tr("电话"), data.phone,
                            tr("检查日期"), data.examDate),
              false, 24, left);
    xml += rule;

    paragraph(tr("检查所见"), true, 28, left);
    paragraph(data.findings, false, 24, left);
    paragraph(QString(), false, 24, left);

    for (int i = 0; i < data.images.size(); ++i) {
        xml += pictureParagraph(i + 1, pictureExtent(data.images.at(i)));
        const QString caption = data.imageCaptions.value(i);
        if (!caption.isEmpty()) {
            xml += QLatin1String("<w:p><w:r><w:rPr><w:sz w:val=\"18\"/>"
                                 "<w:rFonts w:eastAsia=\"Microsoft YaHei\"/></w:rPr>\n");
            xml += runText(escapeCaption(caption));
            xml += QLatin1String("</w:r></w:p>\n");
        }
    }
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
    return xml.toUtf8();
}

bool DocumentGenerator::generateDocx(const ReportData &data, const QString &filePath)
{
    const QByteArray documentXml = generateDocxXml(data);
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

    QVector<QByteArray> pictures(n);
    runInParallel(n, [&](int i) { pictures[i] = encodeImage(data.images.at(i), "PNG"); });

    QList<QPair<QString, QByteArray>> entries;
    entries.append({QStringLiteral("[Content_Types].xml"), contentTypes.toUtf8()});
    entries.append({QStringLiteral("_rels/.rels"), packageRels});
    entries.append({QStringLiteral("word/_rels/document.xml.rels"), documentRels.toUtf8()});
    entries.append({QStringLiteral("word/styles.xml"), styles});
    for (int k = 1; k <= n; ++k)
        entries.append({QStringLiteral("word/media/image%1.png").arg(k), pictures.at(k - 1)});
    entries.append({QStringLiteral("word/document.xml"), documentXml});
    return createZip(filePath, entries);
}

namespace {

const char pdfStyle[] =
    "<style>body { font-family: 'Microsoft YaHei', 'SimSun', sans-serif; margin:0; padding:0; }"
    ".title { text-align:center; font-size:22pt; font-weight:bold; margin:10px 0 12px; }"
    ".hr { border-top:2px solid #000; margin:6px 0; }"
    ".info-table { width:100%; font-size:11pt; border-collapse:collapse; margin:10px 0; }"
    ".info-table td { padding:3px 6px; }"
    ".section-title { font-size:13pt; font-weight:bold; margin-top:12px; margin-bottom:6px; }"
    ".section-content { font-size:11pt; line-height:1.8; margin-bottom:10px; }"
    ".image-row { text-align:center; margin:8px 0; }"
    ".image-cell { display:inline-block; margin:5px; border:1px solid #999; padding:3px; }"
    ".image-cell img { max-width:210px; max-height:160px; }"
    ".footer { font-size:11pt; margin-top:25px; }"
    ".footer-left { float:left; }"
    ".footer-right { float:right; }</style></head><body>";

// Qt's rich-text engine ignores borders on blocks, inline-block, float and
// max-width, so rules, the picture grid and the footer are tables, which it
// lays out and borders as the style block means.
const char pdfRule[] = "<table class=\"hr\" width=\"100%\" cellspacing=\"0\" cellpadding=\"0\" "
                       "style=\"border-collapse:collapse; margin-top:6px; margin-bottom:6px;\"><tr>"
                       "<td style=\"border-top:2px solid #000; font-size:1px;\"></td></tr></table>";

constexpr QSize pictureBox(480, 360);
constexpr QSize shownBox(210, 160);
constexpr int cellPadding = 3;
constexpr int cellBorder = 1;
constexpr int cellMargin = 5;

QString escapeHtml(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    escaped.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    escaped.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    escaped.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    escaped.replace(QLatin1Char('\n'), QLatin1String("<br/>"));
    return escaped;
}

// The style block names Windows fonts. Where they are missing, WenQuanYi Micro
// Hei, the usual stand-in for YaHei, draws the report: fontconfig would pick
// the Japanese face of Noto CJK, whose glyphs extract from the PDF as radical
// code points. It is one face (bold is drawn emboldened), so the PDF embeds one
// font subset, not a regular and a bold one; each costs Qt a walk over all BMP
// code points.
void installFontStandIns()
{
    static std::once_flag once;
    std::call_once(once, []() {
        const QFontDatabase fonts;
        // First installed candidate wins.
        const QPair<QString, QStringList> standIns[] = {
            {QStringLiteral("Microsoft YaHei"),
             {QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")}},
            {QStringLiteral("SimSun"), {QStringLiteral("Noto Serif CJK SC")}},
        };
        for (const auto &standIn : standIns) {
            if (fonts.hasFamily(standIn.first))
                continue;
            for (const QString &candidate : standIn.second) {
                if (fonts.hasFamily(candidate)) {
                    QFont::insertSubstitution(standIn.first, candidate);
                    break;
                }
            }
        }
    });
}

QString section(const QString &title, const QString &text)
{
    return QStringLiteral("<div class=\"section-title\">%1</div>").arg(title) +
           QStringLiteral("<div class=\"section-content\">%1</div>")
               .arg(text.isEmpty() ? QStringLiteral("&nbsp;") : escapeHtml(text));
}

// QTextLayout::draw also draws the last line above its clip rectangle, so the
// last line of a paragraph's part on one page would be painted (clipped away,
// yet present in the PDF's text) on the next page as well. Splitting each
// paragraph at the page edges keeps every line in one page's drawing; the
// margins at the split are dropped so that nothing moves.
void splitParagraphsAtPageEdges(QTextDocument &document)
{
    const qreal pageHeight = document.pageSize().height();
    QAbstractTextDocumentLayout *layout = document.documentLayout();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextLayout *lines = block.layout();
        const qreal top = layout->blockBoundingRect(block).top();
        for (int i = 1; i < lines->lineCount(); ++i) {
            const int page = int((top + lines->lineAt(i).y()) / pageHeight);
            if (page == int((top + lines->lineAt(i - 1).y()) / pageHeight))
                continue;
            QTextBlockFormat first = block.blockFormat();
            QTextBlockFormat second = first;
            first.setBottomMargin(0);
            second.setTopMargin(0);
            QTextCursor cursor(block);
            cursor.setBlockFormat(first);
            cursor.setPosition(block.position() + lines->lineAt(i).textStart());
            if (document.characterAt(cursor.position() - 1) == QChar::LineSeparator)
                cursor.deletePreviousChar();
            cursor.insertBlock(second, cursor.charFormat());
            // The incremental relayout after an edit skips page breaks.
            document.markContentsDirty(0, document.characterCount());
            block = cursor.block().previous();
            break;
        }
    }
}

// The HTML names picture i by pictureName(i); the document supplies it.
constexpr char pictureScheme[] = "report-picture";

QUrl pictureName(int i)
{
    return QUrl(QStringLiteral("%1:%2").arg(QLatin1String(pictureScheme)).arg(i + 1));
}

// Scales each picture into the picture box and encodes it as quality-85 JPEG on
// the global thread pool, so that the calling thread can lay out and paint the
// text meanwhile. Inside the pool Qt scales each picture on one thread, which on
// two cores is faster than letting each scaling spread over the pool itself. The
// document shows the pictures as decoded from that JPEG: the PDF holds what the
// encoded pictures hold, at their size.
class PictureEncoder
{
public:
    explicit PictureEncoder(const QList<QImage> &images)
        : m_images(images), m_decoded(images.size()), m_done(images.size(), false)
    {
        for (int i = 0; i < images.size(); ++i)
            QThreadPool::globalInstance()->start([this, i]() { encode(i); });
    }
    ~PictureEncoder()
    {
        for (int i = 0; i < m_images.size(); ++i)
            picture(i);
    }
    PictureEncoder(const PictureEncoder &) = delete;
    PictureEncoder &operator=(const PictureEncoder &) = delete;

    // The size each picture has once scaled; known before it is.
    static QSize scaledSize(const QImage &image)
    {
        if (image.isNull())
            return {};
        QSize size = image.size();
        size.scale(pictureBox, Qt::KeepAspectRatio);
        return size.expandedTo(QSize(1, 1));
    }

    // Picture i as decoded, once it is; a null image where encoding failed.
    QImage picture(int i)
    {
        if (i < 0 || i >= m_images.size())
            return {};
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ready.wait(lock, [&]() { return bool(m_done.at(i)); });
        return m_decoded.at(i);
    }

private:
    void encode(int i)
    {
        const QImage scaled =
            m_images.at(i).scaled(pictureBox, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QImage decoded;
        if (!scaled.isNull())
            decoded = QImage::fromData(encodeImage(scaled, "JPEG", 85), "JPEG");
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_decoded[i] = decoded;
        m_done[i] = true;
        m_ready.notify_all();
    }

    const QList<QImage> m_images;
    QVector<QImage> m_decoded;
    std::vector<bool> m_done;
    std::mutex m_mutex;
    std::condition_variable m_ready;
};

// Lays out with a blank in place of each picture, which is all layout needs
// given the sizes in the HTML, and waits for a picture only when painting
// reaches it, so that the text and the first pictures are painted while the
// last ones are still being encoded.
class ReportDocument : public QTextDocument
{
public:
    explicit ReportDocument(PictureEncoder &pictures) : m_pictures(pictures)
    {
        m_blank.fill(Qt::white);
    }
    void setPainting(bool painting) { m_painting = painting; }

protected:
    QVariant loadResource(int type, const QUrl &name) override
    {
        if (type != ImageResource || name.scheme() != QLatin1String(pictureScheme))
            return QTextDocument::loadResource(type, name);
        QImage image = m_blank;
        if (m_painting) {
            const QImage picture = m_pictures.picture(name.path().toInt() - 1);
            if (!picture.isNull())
                image = picture;
        }
        // The layout draws pixmaps on the GUI thread; off that thread no
        // pixmap may be made, and it takes the image as it is.
        const bool guiThread = QCoreApplication::instance() &&
                               QThread::currentThread() == QCoreApplication::instance()->thread();
        return guiThread ? QVariant(QPixmap::fromImage(image)) : QVariant(image);
    }

private:
    PictureEncoder &m_pictures;
    QImage m_blank{1, 1, QImage::Format_RGB32};
    bool m_painting = false;
};

// The grid of pictures, shown at most shownBox each, the pictures named by
// pictureName().
QString pictureGrid(const ReportData &data, int pageWidth)
{
    const int n = data.images.size();
    const int cellWidth = shownBox.width() + 2 * (cellPadding + cellBorder + cellMargin);
    const int perRow = n * cellWidth <= pageWidth ? n : 2;

    QString html = QStringLiteral("<table class=\"image-row\" align=\"center\" cellspacing=\"0\" "
                                  "cellpadding=\"%1\">")
                       .arg(cellMargin);
    for (int i = 0; i < n; ++i) {
        if (i % perRow == 0)
            html += QLatin1String(i == 0 ? "<tr>" : "</tr><tr>");
        QSize size = PictureEncoder::scaledSize(data.images.at(i));
        if (!size.isEmpty())
            size.scale(size.boundedTo(shownBox), Qt::KeepAspectRatio);
        html += QStringLiteral("<td align=\"center\" valign=\"top\"><table class=\"image-cell\" "
                               "cellspacing=\"0\" cellpadding=\"%1\" "
                               "style=\"border-collapse:collapse;\"><tr><td align=\"center\" "
                               "style=\"border:%2px solid #999;\">")
                    .arg(cellPadding)
                    .arg(cellBorder);
        if (!size.isEmpty())
            html += QStringLiteral("<img src=\"%1\" width=\"%2\" height=\"%3\" />")
                        .arg(pictureName(i).toString())
                        .arg(size.width())
                        .arg(size.height());
        const QString caption = data.imageCaptions.value(i);
        if (!caption.isEmpty())
            html += QStringLiteral("<div style=\"text-align:center;font-size:9pt;\">%1</div>")
                        .arg(escapeHtml(caption));
        html += QLatin1String("</td></tr></table></td>");
    }
    html += QLatin1String("</tr></table>");
    return html;
}

} // namespace

bool DocumentGenerator::generatePdf(const ReportData &data, const QString &filePath)
{
    installFontStandIns();

    // Written beside the target and renamed over it once complete, so a failed
    // write is reported and never leaves a truncated report.
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        m_lastError = QStringLiteral("无法创建 PDF 绘制器");
        return false;
    }
    PictureEncoder pictures(data.images);
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
    writer.setResolution(96);

    const QString cell = QStringLiteral("<td>%1 %2</td>");
    QString html = QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\">");
    html += QLatin1String(pdfStyle);
    html += QStringLiteral("<div class=\"title\">%1</div>").arg(escapeHtml(data.title));
    html += QLatin1String(pdfRule);
    html += QLatin1String("<table class=\"info-table\" width=\"100%\" cellspacing=\"0\"><tr>");
    html += cell.arg(tr("姓名:"), escapeHtml(data.patientName));
    html += cell.arg(tr("性别:"), escapeHtml(data.gender));
    html += cell.arg(tr("年龄:"), escapeHtml(data.age));
    html += cell.arg(tr("病历号:"), escapeHtml(data.caseNo));
    html += QLatin1String("</tr><tr>");
    html += cell.arg(tr("科室:"), escapeHtml(data.dept));
    html += cell.arg(tr("床号:"), escapeHtml(data.bedNo));
    html += cell.arg(tr("电话:"), escapeHtml(data.phone));
    html += cell.arg(tr("检查日期:"), escapeHtml(data.examDate));
    html += QLatin1String("</tr></table>");
    html += QLatin1String(pdfRule);
    html += section(tr("检查所见"), data.findings);
    if (!data.images.isEmpty()) {
        html += QStringLiteral("<div class=\"section-title\">%1</div>").arg(tr("检查图片"));
        html += pictureGrid(data, writer.width());
    }
    html += section(tr("诊断意见"), data.diagnosis);
    html += section(tr("结论"), data.conclusion);
    html +=
        QStringLiteral("<table class=\"footer\" width=\"100%\" cellspacing=\"0\" "
                       "cellpadding=\"0\"><tr><td><span class=\"footer-left\">%1 %2</span></td>")
            .arg(tr("检查医生:"), escapeHtml(data.doctor));
    html += QStringLiteral("<td align=\"right\"><span class=\"footer-right\">%1 %2</span></td>"
                           "</tr></table></body></html>")
                .arg(tr("检查日期:"), escapeHtml(data.examDate));

    ReportDocument document(pictures);
    // Lay out at the writer's 96 dpi whatever the screen's, so point sizes and
    // pixel sizes keep their proportion to the page.
    document.documentLayout()->setPaintDevice(&writer);
    // Contextual glyph variants (Noto CJK draws digits after a Latin letter with
    // glyphs that have no character of their own) would vanish from the PDF's
    // text; Latin and Han need no shaping to be drawn correctly.
    QFont font = document.defaultFont();
    font.setStyleStrategy(QFont::PreferNoShaping);
    document.setDefaultFont(font);
    document.setPageSize(QSizeF(writer.width(), writer.height()));
    document.setHtml(html);
    splitParagraphsAtPageEdges(document);
    document.setPainting(true);

    QPainter painter(&writer);
    if (!painter.isActive()) {
        m_lastError = QStringLiteral("无法创建 PDF 绘制器");
        return false;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    const int pageCount = document.pageCount();
    const int pageHeight = qRound(document.pageSize().height());
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, Qt::black);
    for (int p = 0; p < pageCount; ++p) {
        if (p > 0)
            writer.newPage();
        // Only this page's band is drawn; the layout has already moved lines
        // that would cross a page edge onto the next page.
        const QRectF band(0, p * pageHeight, writer.width(), pageHeight);
        painter.save();
        painter.translate(0, -band.top());
        painter.setClipRect(band);
        // A line that starts exactly at the next page's top still counts as
        // touching this band for QTextLayout; keep it off this page's text.
        context.clip = band.adjusted(0, 0, 0, -1);
        document.documentLayout()->draw(&painter, context);
        painter.restore();
    }
    painter.end();

    repairTextMaps(pdf);
    if (file.write(pdf) != pdf.size() || !file.commit()) {
        m_lastError = QStringLiteral("无法写入文件: ") + filePath;
        return false;
    }
    return true;
}
