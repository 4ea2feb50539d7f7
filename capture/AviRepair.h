// Finishing AVI files whose writer never wrote the index: after a crash, a
// kill, or a write that failed part way. The frames present stay, a
// truncated last chunk goes, and the header and index are rebuilt in place.
#pragma once

#include <QString>

namespace AviRepair {

enum class State
{
    NotAvi,     // not a RIFF AVI file: left alone
    Finished,   // header and index written by its writer
    Unfinished, // frames without header counts or index
};

State inspect(const QString &path);

struct Outcome
{
    bool repaired = false;
    qint64 chunks = 0;       // video chunks now indexed, empty ones included
    qint64 frames = 0;       // of which hold a picture
    qint64 droppedBytes = 0; // a truncated tail cut off
    QString error;
};

// Rebuilds the index and header counts of an unfinished AVI in place. The
// file only grows by the index (16 bytes a chunk), so this works on a full
// disk too: when even that does not fit, the last frames make room. A file
// past 1 GiB (OpenDML parts) is instead copied anew beside itself and then
// replaces itself, which needs room for the copy.
Outcome finishInPlace(const QString &path);

} // namespace AviRepair
