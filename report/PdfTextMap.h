#pragma once

#include <QByteArray>

// Qt's PDF engine maps each embedded glyph back to the lowest code point the
// font gives it. Noto CJK draws many radicals with the glyph of an ordinary
// ideograph (U+2F47 and U+65E5 share one), and fonts give the tab and the other
// blank control codes the space's glyph, so text copied or extracted from the
// PDF would read radicals and tabs. This rewrites those entries of the
// ToUnicode maps to the ideographs and to the space, in place and at equal
// length, so the file stays valid.
void repairTextMaps(QByteArray &pdf);
