#include "PdfTextMap.h"

#include <QFont>
#include <QHash>
#include <QList>
#include <QRawFont>
#include <QString>
#include <QVector>

namespace {

struct Range
{
    char16_t first;
    char16_t last;
};

// Radicals supplement, Kangxi radicals, strokes: below the ideographs, so they
// win the lowest-code-point choice whenever they share a glyph.
constexpr Range radicalRanges[] = {{0x2E80, 0x2EFF}, {0x2F00, 0x2FDF}, {0x31C0, 0x31EF}};
constexpr Range ideographRanges[] = {{0x3400, 0x4DBF}, {0x4E00, 0x9FFF}};

QString charactersOf(const Range *ranges, int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        for (char32_t c = ranges[i].first; c <= ranges[i].last; ++c)
            text.append(QChar(static_cast<char16_t>(c)));
    return text;
}

QHash<ushort, ushort> buildRadicalTable()
{
    QHash<ushort, ushort> table;
    const QString radicals = charactersOf(radicalRanges, 3);
    const QString ideographs = charactersOf(ideographRanges, 2);
    for (const char *family : {"Noto Sans CJK SC", "Noto Serif CJK SC"}) {
        const QRawFont font = QRawFont::fromFont(QFont(QString::fromLatin1(family)));
        if (!font.isValid() || font.familyName() != QLatin1String(family))
            continue;
        const QVector<quint32> ideographGlyphs = font.glyphIndexesForString(ideographs);
        QHash<quint32, ushort> ideographOfGlyph;
        for (int i = ideographGlyphs.size() - 1; i >= 0; --i) {
            if (ideographGlyphs.at(i) != 0)
                ideographOfGlyph.insert(ideographGlyphs.at(i), ideographs.at(i).unicode());
        }
        const QVector<quint32> radicalGlyphs = font.glyphIndexesForString(radicals);
        for (int i = 0; i < radicalGlyphs.size(); ++i) {
            const auto found = ideographOfGlyph.constFind(radicalGlyphs.at(i));
            if (radicalGlyphs.at(i) != 0 && found != ideographOfGlyph.constEnd())
                table.insert(radicals.at(i).unicode(), found.value());
        }
    }
    return table;
}

const QHash<ushort, ushort> &repairTable()
{
    static const QHash<ushort, ushort> table = [] {
        QHash<ushort, ushort> entries = buildRadicalTable();
        // Tab, line feed, vertical tab, form feed, carriage return: never drawn
        // as glyphs of their own, so a glyph mapped to one of them is the space.
        for (ushort blank = 0x09; blank <= 0x0D; ++blank)
            entries.insert(blank, 0x20);
        return entries;
    }();
    return table;
}

// Rewrites the four-digit hex tokens "<XXXX>" of line[from, to).
void patchTokens(QByteArray &pdf, int from, int to, const QHash<ushort, ushort> &table)
{
    for (int i = pdf.indexOf('<', from); i >= 0 && i + 5 < to; i = pdf.indexOf('<', i + 1)) {
        if (pdf.at(i + 5) != '>')
            continue;
        bool ok = false;
        const ushort code = pdf.mid(i + 1, 4).toUShort(&ok, 16);
        const auto found = table.constFind(code);
        if (ok && found != table.constEnd())
            pdf.replace(i + 1, 4,
                        QByteArray::number(found.value(), 16).toUpper().rightJustified(4, '0'));
    }
}

} // namespace

void repairTextMaps(QByteArray &pdf)
{
    const QHash<ushort, ushort> &table = repairTable();
    // Qt writes its ToUnicode maps uncompressed, one range or character per line:
    // "<first> <last> [<u> <u> ...]", "<first> <last> <u>" (consecutive code
    // points from u) or, in bfchar blocks, "<glyph> <u>".
    enum class Block
    {
        None,
        Range,
        Char
    };
    for (int start = pdf.indexOf("begincmap"); start >= 0;
         start = pdf.indexOf("begincmap", start)) {
        const int end = pdf.indexOf("endcmap", start);
        if (end < 0)
            return;
        Block block = Block::None;
        for (int line = start; line < end;) {
            int next = pdf.indexOf('\n', line);
            if (next < 0 || next > end)
                next = end;
            const QByteArray text = pdf.mid(line, next - line).trimmed();
            if (text.endsWith("beginbfrange")) {
                block = Block::Range;
            } else if (text.endsWith("beginbfchar")) {
                block = Block::Char;
            } else if (text.startsWith("endbf")) {
                block = Block::None;
            } else if (block == Block::Range) {
                const int bracket = text.indexOf('[');
                const QList<QByteArray> parts = text.split(' ');
                if (bracket >= 0)
                    patchTokens(pdf, line + pdf.mid(line, next - line).indexOf('['), next, table);
                else if (parts.size() == 3 && parts.at(0) == parts.at(1))
                    patchTokens(pdf, line + pdf.mid(line, next - line).lastIndexOf(' '), next,
                                table);
            } else if (block == Block::Char) {
                patchTokens(pdf, line + pdf.mid(line, next - line).lastIndexOf(' '), next, table);
            }
            line = next + 1;
        }
        start = end;
    }
}
