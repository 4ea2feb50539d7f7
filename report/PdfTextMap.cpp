/*
 * Rewrites the ToUnicode maps in a PDF that Qt's PDF engine wrote, so text extracted from it
 * matches what was typed. The first pass rewrites destination code points in place with tokens of
 * the same length, using a table that maps radicals to the ideographs that share their glyph in
 * two CJK families, and blank control codes to the space. The second pass finds each Type 0 font
 * by its BaseFont through the cross-reference offsets. It pairs the font's glyphs that have no
 * entry with the supplementary characters collected from the laid-out document, and queues edits:
 * new bfchar blocks and a new stream /Length. applyEdits then applies them and shifts every
 * cross-reference offset and startxref to match. supplementaryGlyphs has to run on the same
 * document whose painting produced the PDF, so that the glyph order matches.
 */
#include "PdfTextMap.h"

#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QRawFont>
#include <QSet>
#include <QString>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QtEndian>

#include <algorithm>

namespace {

// An inclusive range of BMP code points.
struct Range
{
    char16_t first;
    char16_t last;
};

// Radicals supplement, Kangxi radicals, strokes: below the ideographs, so they
// win the lowest-code-point choice whenever they share a glyph.
constexpr Range radicalRanges[] = {{0x2E80, 0x2EFF}, {0x2F00, 0x2FDF}, {0x31C0, 0x31EF}};
// The ideograph blocks searched for a glyph that a radical shares.
constexpr Range ideographRanges[] = {{0x3400, 0x4DBF}, {0x4E00, 0x9FFF}};

// The loop variable is char32_t so that a range ending at 0xFFFF cannot wrap around and loop
// forever; count must match the array's length.
QString charactersOf(const Range *ranges, int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        for (char32_t c = ranges[i].first; c <= ranges[i].last; ++c)
            text.append(QChar(static_cast<char16_t>(c)));
    return text;
}

// A family is used only if QRawFont really resolves to it, because a fallback face would share
// glyphs differently. A radical found in both families ends with the second family's ideograph,
// since insert replaces. The table is empty when neither family is installed.
QHash<ushort, ushort> buildRadicalTable()
{
    QHash<ushort, ushort> table;
    const QString radicals = charactersOf(radicalRanges, 3);
    const QString ideographs = charactersOf(ideographRanges, 2);
    for (const char *family : {"Noto Sans CJK SC", "Noto Serif CJK SC"}) {
        const QRawFont font = QRawFont::fromFont(QFont(QString::fromLatin1(family)));
        if (!font.isValid() || font.familyName() != QLatin1String(family))
            continue;
        // Every character is in the BMP, so index i of the glyph list belongs to character i of
        // the string.
        const QVector<quint32> ideographGlyphs = font.glyphIndexesForString(ideographs);
        QHash<quint32, ushort> ideographOfGlyph;
        // The walk runs backwards so that, where several ideographs share one glyph, the lowest
        // one is inserted last and wins. Glyph 0 (no glyph) is skipped.
        for (int i = ideographGlyphs.size() - 1; i >= 0; --i) {
            if (ideographGlyphs.at(i) != 0)
                ideographOfGlyph.insert(ideographGlyphs.at(i), ideographs.at(i).unicode());
        }
        const QVector<quint32> radicalGlyphs = font.glyphIndexesForString(radicals);
        for (int i = 0; i < radicalGlyphs.size(); ++i) {
            const auto found = ideographOfGlyph.constFind(radicalGlyphs.at(i));
            // A radical the font lacks, or whose glyph no ideograph shares, keeps Qt's entry.
            if (radicalGlyphs.at(i) != 0 && found != ideographOfGlyph.constEnd())
                table.insert(radicals.at(i).unicode(), found.value());
        }
    }
    return table;
}

// Built once, on first use; C++ function-local statics make that initialisation happen exactly
// once even across threads.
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
    // Only a '<' with '>' five bytes later is a four-digit token, and it must end before `to`.
    // Each replacement is padded to exactly four digits (values never exceed 0xFFFF), so no byte
    // moves and the cross-reference offsets stay valid. For example, <0009> becomes <0020>.
    for (int i = pdf.indexOf('<', from); i >= 0 && i + 5 < to; i = pdf.indexOf('<', i + 1)) {
        if (pdf.at(i + 5) != '>')
            continue;
        bool ok = false;
        // Non-hex digits leave ok false, and the token is kept.
        const ushort code = pdf.mid(i + 1, 4).toUShort(&ok, 16);
        const auto found = table.constFind(code);
        if (ok && found != table.constEnd())
            pdf.replace(i + 1, 4,
                        QByteArray::number(found.value(), 16).toUpper().rightJustified(4, '0'));
    }
}

// Qt writes its ToUnicode maps uncompressed, one range or character per line:
// "<first> <last> [<u> <u> ...]", "<first> <last> <u>" (consecutive code
// points from u) or, in bfchar blocks, "<glyph> <u>".
void repairLowestCodePoints(QByteArray &pdf)
{
    const QHash<ushort, ushort> &table = repairTable();
    // Which kind of block the current line belongs to; lines outside any block are never touched.
    enum class Block
    {
        None,
        Range,
        Char
    };
    // Each cmap in the file is visited in turn; the search resumes at the previous endcmap.
    for (int start = pdf.indexOf("begincmap"); start >= 0;
         start = pdf.indexOf("begincmap", start)) {
        const int end = pdf.indexOf("endcmap", start);
        // A cmap without endcmap ends the whole pass, not just this map.
        if (end < 0)
            return;
        Block block = Block::None;
        for (int line = start; line < end;) {
            int next = pdf.indexOf('\n', line);
            // The last line of the map is clamped to end so that the scan never leaves the cmap.
            if (next < 0 || next > end)
                next = end;
            // The trimmed copy is only used to recognise lines; offsets passed to patchTokens are
            // measured in the untrimmed bytes of pdf.
            const QByteArray text = pdf.mid(line, next - line).trimmed();
            // The block keyword follows its entry count ("2 beginbfrange"), hence endsWith.
            if (text.endsWith("beginbfrange")) {
                block = Block::Range;
            } else if (text.endsWith("beginbfchar")) {
                block = Block::Char;
            } else if (text.startsWith("endbf")) {
                block = Block::None;
            } else if (block == Block::Range) {
                // The source codes are never patched. With a list, only the tokens after '['
                // change. Without one, the start code is rewritten only when first equals last:
                // rewriting a start code of a wider range would shift every code point after it.
                // For "<0003> <0003> <0009>" only the last token changes.
                const int bracket = text.indexOf('[');
                const QList<QByteArray> parts = text.split(' ');
                if (bracket >= 0)
                    patchTokens(pdf, line + pdf.mid(line, next - line).indexOf('['), next, table);
                else if (parts.size() == 3 && parts.at(0) == parts.at(1))
                    patchTokens(pdf, line + pdf.mid(line, next - line).lastIndexOf(' '), next,
                                table);
            } else if (block == Block::Char) {
                // Patching starts after the last space, so the glyph token "<glyph>" is left
                // untouched.
                patchTokens(pdf, line + pdf.mid(line, next - line).lastIndexOf(' '), next, table);
            }
            line = next + 1;
        }
        start = end;
    }
}

// Name ID 6 of the font's name table: what Qt's PDF engine calls the font.
QByteArray postscriptName(const QRawFont &font)
{
    // OpenType name table: record count at byte 2, string storage offset at 4, then 12-byte
    // records from byte 6 holding platform, name ID (+6), length (+8) and offset (+10). u16 reads
    // 0 past the end, so an absent table gives count 0 and an empty name.
    const QByteArray table = font.fontTable("name");
    const auto u16 = [&table](int at) {
        return at + 2 <= table.size() ? qFromBigEndian<quint16>(table.constData() + at) : 0;
    };
    const int count = u16(2);
    const int strings = u16(4);
    for (int r = 0; r < count; ++r) {
        const int record = 6 + 12 * r;
        const int platform = u16(record);
        const int length = u16(record + 8);
        const int at = strings + u16(record + 10);
        // Only name ID 6 counts, and only when its string lies inside the table; the first such
        // record wins.
        if (u16(record + 6) != 6 || at + length > table.size())
            continue;
        const QByteArray raw = table.mid(at, length);
        // Platform 1 strings are single-byte and are returned as they are. Other platforms are
        // read as UTF-16BE, keeping the low byte of each unit, which holds for ASCII names.
        if (platform == 1)
            return raw;
        QByteArray name;
        for (int i = 0; i + 1 < raw.size(); i += 2)
            name.append(raw.at(i + 1));
        return name;
    }
    return {};
}

// Calls visit(object number, position of its entry) for each object in use in
// the cross-reference table; Qt writes one table, of 20-byte entries
// "oooooooooo ggggg n \n".
template <typename Visit> void forEachObjectEntry(const QByteArray &pdf, Visit visit)
{
    // The last "\nxref\n" is used; without one, xref is -1 and the loop never runs. Offset 6 skips
    // that marker. Each subsection is a "first count" header followed by count entries.
    const int xref = pdf.lastIndexOf("\nxref\n");
    const int trailer = pdf.indexOf("trailer", xref);
    int line = xref + 6;
    while (xref >= 0 && trailer > line) {
        const int end = pdf.indexOf('\n', line);
        const QList<QByteArray> header = pdf.mid(line, end - line).trimmed().split(' ');
        const int first = header.value(0).toInt();
        const int count = header.value(1).toInt();
        line = end + 1;
        // In an entry such as "0000000015 00000 n \n", bytes 0–9 are the offset and byte 17 is 'n'
        // for used or 'f' for free. Reading stops at the trailer even if count claims more.
        for (int e = 0; e < count && line + 20 <= trailer; ++e, line += 20) {
            if (pdf.at(line + 17) == 'n')
                visit(first + e, line);
        }
    }
}

// Object number to the byte offset held in the first ten digits of its entry.
QHash<int, int> objectOffsets(const QByteArray &pdf)
{
    QHash<int, int> offsets;
    forEachObjectEntry(
        pdf, [&](int number, int entry) { offsets.insert(number, pdf.mid(entry, 10).toInt()); });
    return offsets;
}

// Where object `number` starts and ends ("N 0 obj" .. "endobj"); -1 if absent.
QPair<int, int> findObject(const QByteArray &pdf, const QHash<int, int> &offsets, int number)
{
    // The offset must land exactly on "N 0 obj" (generation 0). An absent key yields 0 from
    // reference(), which returns (-1, -1) here. end is where "endobj" starts.
    const int start = offsets.value(number, -1);
    const QByteArray head = QByteArray::number(number) + " 0 obj";
    const bool found = number > 0 && start >= 0 && pdf.indexOf(head, start) == start;
    const int end = found ? pdf.indexOf("endobj", start) : -1;
    return end < 0 ? qMakePair(-1, -1) : qMakePair(start, end);
}

// The object number in "<key> N 0 R" or "<key> [N 0 R"; 0 if absent.
int reference(const QByteArray &dictionary, const char *key)
{
    // Only the first occurrence of key is read. Skipping '[' handles the DescendantFonts array. A
    // key followed by a plain integer, such as "/Length 812", gives that integer, and non-digits
    // give 0.
    int at = dictionary.indexOf(key);
    if (at < 0)
        return 0;
    at += int(qstrlen(key));
    while (at < dictionary.size() && (dictionary.at(at) == ' ' || dictionary.at(at) == '['))
        ++at;
    int end = at;
    while (end < dictionary.size() && dictionary.at(end) >= '0' && dictionary.at(end) <= '9')
        ++end;
    return dictionary.mid(at, end - at).toInt();
}

// Number of glyphs of a CID font: the bits set in the uncompressed CIDSet
// stream of its descriptor, which Qt writes with one bit for each.
int glyphCount(const QByteArray &pdf, const QHash<int, int> &offsets, const QByteArray &cidFont)
{
    // A missing descriptor or CIDSet passes (-1, -1) along, and the checks below then return 0.
    const QPair<int, int> descriptor =
        findObject(pdf, offsets, reference(cidFont, "/FontDescriptor"));
    const QPair<int, int> cidSet = findObject(
        pdf, offsets,
        reference(pdf.mid(descriptor.first, descriptor.second - descriptor.first), "/CIDSet"));
    const QByteArray set = pdf.mid(cidSet.first, cidSet.second - cidSet.first);
    const int length = reference(set, "/Length");
    const int data = set.indexOf("stream\n");
    // A filtered (compressed) set cannot be counted bit by bit, and data + 7 skips "stream\n".
    if (cidSet.first < 0 || set.contains("/Filter") || length <= 0 || data < 0 ||
        data + 7 + length > set.size())
        return 0;
    int count = 0;
    // Clearing the lowest set bit until none remain counts the bits: 0xB0 counts 3.
    for (int i = 0; i < length; ++i)
        for (uchar byte = uchar(set.at(data + 7 + i)); byte; byte &= byte - 1)
            ++count;
    return count;
}

// The glyphs a ToUnicode map gives code points to, and those code points
// that are single BMP characters.
void readTextMap(const QByteArray &cmap, QSet<int> &mapped, QString &characters)
{
    // Strips the angle brackets and reads the hex inside.
    const auto hex = [](const QByteArray &token) {
        return token.mid(1, token.size() - 2).toInt(nullptr, 16);
    };
    bool ranges = false;
    bool chars = false;
    for (const QByteArray &rawLine : cmap.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.endsWith("beginbfrange") || line.endsWith("beginbfchar")) {
            ranges = line.endsWith("beginbfrange");
            chars = !ranges;
            continue;
        }
        if (line.startsWith("endbf")) {
            ranges = chars = false;
            continue;
        }
        // Brackets become spaces so that the entries of a list are separate tokens.
        QByteArray spaced = line;
        const QList<QByteArray> tokens =
            spaced.replace('[', ' ').replace(']', ' ').simplified().split(' ');
        if (chars && tokens.size() == 2) {
            mapped.insert(hex(tokens.at(0)));
            // Only six-byte tokens such as "<4E2D>" hold a single UTF-16 unit; surrogate-pair
            // destinations are left out of characters.
            if (tokens.at(1).size() == 6)
                characters.append(QChar(ushort(hex(tokens.at(1)))));
        } else if (ranges && tokens.size() >= 3) {
            const int first = hex(tokens.at(0));
            const int last = hex(tokens.at(1));
            // Every source glyph is marked as mapped, even when its destination is not a single
            // BMP character.
            for (int g = first; g <= last; ++g)
                mapped.insert(g);
            const bool list = line.contains('[');
            for (int t = 2; t < tokens.size(); ++t) {
                if (tokens.at(t).size() != 6)
                    continue;
                const int u = hex(tokens.at(t));
                // A start code stands for last − first + 1 consecutive characters: "<0005> <0007>
                // <0041>" marks glyphs 5–7 and appends A, B, C. A list adds each of its entries
                // once.
                for (int k = 0; k <= (list ? 0 : last - first); ++k)
                    characters.append(QChar(ushort(u + k)));
            }
        }
    }
}

QByteArray utf16Hex(char32_t c)
{
    // A supplementary character becomes a surrogate pair, eight hex digits: U+1F600 gives
    // D83DDE00.
    const QString text = QString::fromUcs4(&c, 1);
    QByteArray hex;
    for (const QChar unit : text)
        hex += QByteArray::number(unit.unicode(), 16).toUpper().rightJustified(4, '0');
    return hex;
}

// A replacement of removed bytes at at by inserted, in offsets of the unedited PDF.
struct Edit
{
    int at;
    int removed;
    QByteArray inserted;
};

// Applies edits (in order, apart from each other) and moves the cross-reference
// table's offsets and startxref along with the bytes they point at.
void applyEdits(QByteArray &pdf, QVector<Edit> edits)
{
    if (edits.isEmpty())
        return;
    // Edits are replaced from the last to the first, so positions of earlier edits still hold.
    // moved() adds the net growth of every edit before an offset: with +30 at 100 and +5 at 500,
    // offset 600 becomes 635 and 200 becomes 230.
    std::sort(edits.begin(), edits.end(), [](const Edit &a, const Edit &b) { return a.at < b.at; });
    const auto moved = [&edits](qint64 offset) {
        for (const Edit &edit : qAsConst(edits))
            if (edit.at < offset)
                offset += edit.inserted.size() - edit.removed;
        return offset;
    };
    for (int i = edits.size() - 1; i >= 0; --i)
        pdf.replace(edits.at(i).at, edits.at(i).removed, edits.at(i).inserted);

    // The cross-reference table has moved too, so it is found again in the edited bytes; each
    // offset keeps its ten digits.
    forEachObjectEntry(pdf, [&](int, int entry) {
        const qint64 offset = moved(pdf.mid(entry, 10).toLongLong());
        pdf.replace(entry, 10, QByteArray::number(offset).rightJustified(10, '0'));
    });
    // startxref may gain digits, which is harmless since no offset points past it.
    const int startxref = pdf.lastIndexOf("startxref\n");
    if (startxref >= 0) {
        const int at = startxref + 10;
        int end = at;
        while (end < pdf.size() && pdf.at(end) >= '0' && pdf.at(end) <= '9')
            ++end;
        pdf.replace(at, end - at, QByteArray::number(moved(pdf.mid(at, end - at).toLongLong())));
    }
}

// Edits that give each supplementary glyph of a face its entry in the font's
// ToUnicode map. Glyphs are numbered in the order first drawn, so the ones
// without an entry, in order, are the document's supplementary glyphs, in
// order, leaving out those Qt already mapped (a face that draws a character
// above U+FFFF with the glyph of one below). A face where the two lists do not
// pair up is left alone.
void mapSupplementaryGlyphs(const QByteArray &pdf, const QHash<int, int> &offsets, int fontObject,
                            const SupplementaryGlyphs &face, QVector<Edit> &edits)
{
    const QPair<int, int> font = findObject(pdf, offsets, fontObject);
    const QByteArray dictionary = pdf.mid(font.first, font.second - font.first);
    const QPair<int, int> cidFont =
        findObject(pdf, offsets, reference(dictionary, "/DescendantFonts"));
    const QPair<int, int> cmap = findObject(pdf, offsets, reference(dictionary, "/ToUnicode"));
    if (cidFont.first < 0 || cmap.first < 0)
        return;
    const int count =
        glyphCount(pdf, offsets, pdf.mid(cidFont.first, cidFont.second - cidFont.first));
    // The /Length key must lie before "stream\n" so that it belongs to this object's dictionary.
    const int streamStart = pdf.indexOf("stream\n", cmap.first);
    const int endcmap = pdf.indexOf("endcmap", cmap.first);
    const int length = pdf.indexOf("/Length ", cmap.first);
    if (count <= 0 || streamStart < 0 || endcmap < 0 || endcmap > cmap.second || length < 0 ||
        length > streamStart)
        return;

    QSet<int> mapped;
    QString characters;
    readTextMap(pdf.mid(streamStart, endcmap - streamStart), mapped, characters);
    // The characters Qt already mapped, run through the document's face, give the original glyph
    // IDs that already have entries; those supplementary glyphs are left out of missing.
    const QVector<quint32> mappedGlyphs = face.font.glyphIndexesForString(characters);
    QVector<int> unmapped;
    // Glyph 0 is skipped; the remaining unmapped subset glyphs are taken in numbering order.
    for (int g = 1; g < count; ++g)
        if (!mapped.contains(g))
            unmapped.append(g);
    QVector<char32_t> missing;
    for (int i = 0; i < face.glyphs.size(); ++i)
        if (!mappedGlyphs.contains(face.glyphs.at(i)))
            missing.append(face.characters.at(i));
    if (unmapped.isEmpty() || unmapped.size() != missing.size())
        return;

    QByteArray entries;
    // The blocks hold at most 100 entries each: 250 entries become blocks of 100, 100 and 50.
    for (int i = 0; i < unmapped.size(); i += 100) {
        const int n = qMin(100, unmapped.size() - i);
        entries += QByteArray::number(n) + " beginbfchar\n";
        for (int k = i; k < i + n; ++k)
            entries += '<' +
                       QByteArray::number(unmapped.at(k), 16).toUpper().rightJustified(4, '0') +
                       "> <" + utf16Hex(missing.at(k)) + ">\n";
        entries += "endbfchar\n";
    }
    // Skips "/Length " (eight bytes). The stream is uncompressed, so its length grows by exactly
    // the inserted bytes: 900 with 120 bytes of entries becomes 1020.
    const int digits = length + 8;
    int digitsEnd = digits;
    while (digitsEnd < streamStart && pdf.at(digitsEnd) >= '0' && pdf.at(digitsEnd) <= '9')
        ++digitsEnd;
    const int oldLength = pdf.mid(digits, digitsEnd - digits).toInt();
    edits.append({digits, digitsEnd - digits, QByteArray::number(oldLength + entries.size())});
    // The entries go just before endcmap, after Qt's own blocks.
    edits.append({endcmap, 0, entries});
}

} // namespace

QList<SupplementaryGlyphs> supplementaryGlyphs(const QTextDocument &document)
{
    QList<SupplementaryGlyphs> faces;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QString text = block.text();
        const QTextLayout *layout = block.layout();
        // The layout must already exist; a block without one, or a position with no valid line, is
        // skipped.
        for (int i = 0; layout && i + 1 < text.size(); ++i) {
            if (!text.at(i).isHighSurrogate() || !text.at(i + 1).isLowSurrogate())
                continue;
            const char32_t c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            const QTextLine line = layout->lineForTextPosition(i);
            if (line.isValid()) {
                for (const QGlyphRun &run : line.glyphRuns(i, 2)) {
                    const QByteArray name = postscriptName(run.rawFont());
                    // Faces are merged by PostScript name, which is also how repairTextMaps finds
                    // the PDF font.
                    auto face = std::find_if(faces.begin(), faces.end(), [&](const auto &f) {
                        return f.postscriptName == name;
                    });
                    if (face == faces.end())
                        face = faces.insert(faces.end(), {name, run.rawFont(), {}, {}});
                    for (const quint32 glyph : run.glyphIndexes()) {
                        // Glyph 0 is dropped. A glyph seen again keeps the character it was first
                        // seen with, so glyphs and characters stay paired index by index.
                        if (glyph != 0 && !face->glyphs.contains(glyph)) {
                            face->glyphs.append(glyph);
                            face->characters.append(c);
                        }
                    }
                }
            }
            // Steps over the low surrogate; an unpaired surrogate took the continue above and is
            // not skipped.
            ++i;
        }
    }
    return faces;
}

void repairTextMaps(QByteArray &pdf, const QList<SupplementaryGlyphs> &supplementary)
{
    // This pass keeps every byte in place, so the offsets read below are still valid.
    repairLowestCodePoints(pdf);
    if (supplementary.isEmpty())
        return;

    // Type 0 font objects by the name of their face; a name given twice is
    // ambiguous and left alone.
    const QHash<int, int> offsets = objectOffsets(pdf);
    QHash<QByteArray, int> fonts;
    // Matches Qt's exact dictionary layout; the +3 skips "<<" and the separator after it.
    const QByteArray type0 = "/Type /Font\n/Subtype /Type0\n/BaseFont /";
    for (auto object = offsets.cbegin(); object != offsets.cend(); ++object) {
        const int dictionary = pdf.indexOf("<<", object.value());
        if (dictionary < 0 || pdf.mid(dictionary + 3, type0.size()) != type0)
            continue;
        const int nameStart = dictionary + 3 + type0.size();
        const int nameEnd = pdf.indexOf('\n', nameStart);
        const QByteArray name = pdf.mid(nameStart, nameEnd - nameStart).trimmed();
        // A duplicate name stores 0, which the object > 0 check below skips, like a missing name.
        fonts.insert(name, fonts.contains(name) ? 0 : object.key());
    }
    QVector<Edit> edits;
    for (const SupplementaryGlyphs &face : supplementary) {
        const int object = fonts.value(face.postscriptName);
        if (object > 0)
            mapSupplementaryGlyphs(pdf, offsets, object, face, edits);
    }
    // All faces' edits are applied together, so the offsets are shifted only once.
    applyEdits(pdf, edits);
}
