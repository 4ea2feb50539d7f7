#pragma once

#include <QByteArray>

// Qt's PDF engine maps each embedded glyph back to the lowest code point the
// font gives it. Noto CJK draws many radicals with the glyph of an ordinary
// ideograph (U+2F47 and U+65E5 share one), so text copied or extracted from the
// PDF would read radicals. This rewrites those entries of the ToUnicode maps
// to the ideographs, in place and at equal length, so the file stays valid.
void mapRadicalsToIdeographs(QByteArray &pdf);
