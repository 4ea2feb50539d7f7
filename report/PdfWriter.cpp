#include "PdfWriter.h"

#include "PdfTextMap.h"
#include "PictureJobs.h"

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
#include <QUrl>

#include <vector>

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

// Typed text inside the report's HTML; line feeds become line breaks.
QString htmlText(const QString &text)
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
    static const bool installed = [] {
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
        return true;
    }();
    Q_UNUSED(installed);
}

QString section(const QString &title, const QString &text)
{
    return QStringLiteral("<div class=\"section-title\">%1</div>").arg(title) +
           QStringLiteral("<div class=\"section-content\">%1</div>")
               .arg(text.isEmpty() ? QStringLiteral("&nbsp;") : htmlText(text));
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

QByteArray encodeImage(const QImage &image, const char *format, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

// Scales each picture into the picture box and encodes it as quality-85 JPEG on
// helper threads, so that the calling thread can lay out and paint the text
// meanwhile; each picture is scaled on one thread, which on two cores is faster
// than letting each scaling spread over several. The document shows the
// pictures as decoded from that JPEG: the PDF holds what the encoded pictures
// hold, at their size.
class PictureEncoder
{
public:
    explicit PictureEncoder(const QList<QImage> &images)
        : m_images(images), m_decoded(images.size()),
          m_jobs(images.size(), QThread::idealThreadCount(), [this](int i) { encode(i); })
    {
    }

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
        m_jobs.finish(i);
        return m_decoded.at(i);
    }

private:
    void encode(int i)
    {
        const QImage scaled =
            m_images.at(i).scaled(pictureBox, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (!scaled.isNull())
            m_decoded[i] = QImage::fromData(encodeImage(scaled, "JPEG", 85), "JPEG");
    }

    const QList<QImage> m_images;
    // Each job writes its own entry; finish() orders the write before the read.
    std::vector<QImage> m_decoded;
    // Last, so that its helpers end before the pictures they fill go away.
    PictureJobs m_jobs;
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
                        .arg(htmlText(caption));
        html += QLatin1String("</td></tr></table></td>");
    }
    html += QLatin1String("</tr></table>");
    return html;
}

} // namespace

bool PdfWriter::write(const ReportData &data, const QString &filePath)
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
    html += QStringLiteral("<div class=\"title\">%1</div>").arg(htmlText(data.title));
    html += QLatin1String(pdfRule);
    html += QLatin1String("<table class=\"info-table\" width=\"100%\" cellspacing=\"0\"><tr>");
    html += cell.arg(tr("姓名:"), htmlText(data.printedName()));
    html += cell.arg(tr("性别:"), htmlText(data.gender));
    html += cell.arg(tr("年龄:"), htmlText(data.age));
    html += cell.arg(tr("病历号:"), htmlText(data.caseNo));
    html += QLatin1String("</tr><tr>");
    html += cell.arg(tr("科室:"), htmlText(data.dept));
    html += cell.arg(tr("床号:"), htmlText(data.bedNo));
    html += cell.arg(tr("电话:"), htmlText(data.phone));
    html += cell.arg(tr("检查日期:"), htmlText(data.examDate));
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
            .arg(tr("检查医生:"), htmlText(data.doctor));
    html += QStringLiteral("<td align=\"right\"><span class=\"footer-right\">%1 %2</span></td>"
                           "</tr></table></body></html>")
                .arg(tr("检查日期:"), htmlText(data.examDate));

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
    const QList<SupplementaryGlyphs> supplementary = supplementaryGlyphs(document);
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

    repairTextMaps(pdf, supplementary);
    if (file.write(pdf) != pdf.size() || !file.commit()) {
        m_lastError = QStringLiteral("无法写入文件: ") + filePath;
        return false;
    }
    return true;
}
