#pragma once

#include <QMetaType>
#include <QString>

// How one recording ended, reported once for every recording that started.
struct RecordingResult
{
    enum class Reason
    {
        Stopped,     // ended by the operator, a command or closing the camera
        CameraLost,  // the camera stopped delivering or was unplugged
        WriteFailed, // the file could not be written any further (disk full, folder gone)
    };

    QString path;
    Reason reason = Reason::Stopped;
    QString error; // why, for the log; empty when stopped normally
    qint64 framesCaptured = 0;
    qint64 framesWritten = 0;
    qint64 framesRepeated = 0;
    qint64 framesDropped = 0;   // captured but not in the file
    qint64 framesQueueFull = 0; // of those dropped: the encoders' queue was full
    qint64 framesDamaged = 0;   // camera JPEGs cut short, not written (the frame before repeats)
    double seconds = 0.0;       // the span the file plays

    bool succeeded() const { return reason != Reason::WriteFailed; }
};

Q_DECLARE_METATYPE(RecordingResult)
