#pragma once

#include <QByteArray>
#include <QList>
#include <QRawFont>
#include <QVector>

class QTextDocument;

// The glyphs one font face drew for characters beyond U+FFFF (emoji, rare
// ideographs), each glyph once, in the order the document first shows it.
struct SupplementaryGlyphs
{
    QByteArray postscriptName;
    QRawFont font;
    QVector<quint32> glyphs;
    // The character each glyph stands for.
    QVector<char32_t> characters;
};

// Of a laid-out document, for every face that draws such characters.
QList<SupplementaryGlyphs> supplementaryGlyphs(const QTextDocument &document);

// Repairs the ToUnicode maps of a PDF that Qt wrote, so that text copied or
// extracted from it reads as it was typed:
// - Qt maps each embedded glyph back to the lowest code point the font gives
//   it. Noto CJK draws many radicals with the glyph of an ordinary ideograph
//   (U+2F47 and U+65E5 share one), and fonts give the tab and the other blank
//   control codes the space's glyph; those entries are rewritten to the
//   ideographs and to the space.
// - Qt looks for code points only below U+10000, so glyphs drawn for the
//   characters above (mostly set in a fallback font) get no entry at all and
//   vanish from the text, breaking the line they are in for some readers. The
//   document's supplementary glyphs (drawn in that order, so numbered in it)
//   supply the missing entries.
void repairTextMaps(QByteArray &pdf, const QList<SupplementaryGlyphs> &supplementary = {});
