#pragma once

#include "DicomError.h"
#include "DicomObjects.h"
#include "ExamInfo.h"

#include <QString>
#include <QStringList>

#include <atomic>

// A recording (Motion-JPEG AVI) as a Video Endoscopic Image: transcoded with
// libavcodec's libx264 to H.264 High Profile and encapsulated in DICOM.
// The frames keep their timing (an empty AVI chunk repeats the frame before);
// a picture larger than 1920x1080 is scaled down to fit, and a rate above 60
// frames per second is thinned, since the H.264 transfer syntaxes end there.
class VideoObject
{
public:
    // What the encoder makes of a recording of this size and rate.
    struct Plan
    {
        int width = 0;  // even, at most 1920
        int height = 0; // even, at most 1080
        double rate = 0;
        int step = 1;   // every step-th frame of the recording is kept
        int level = 41; // H.264 level times ten
        const char *transferSyntax = nullptr;
    };
    static Plan plan(int width, int height, double rate);

    struct Result
    {
        DicomError error;
        Plan plan;
        int frames = 0;
    };

    // Blocking and slow: run it on a background thread. Checks `stop` before every
    // frame and leaves nothing behind when it is set (the error then says so).
    static Result write(const QString &avi, const ExamInfo &exam,
                        const DicomObjects::Instance &instance, const QString &path,
                        const std::atomic_bool *stop = nullptr);

    static const char *storageClass();
    // The syntaxes plan() picks from, for the association's presentation contexts.
    static QStringList transferSyntaxes();
    // Whether Debian's libavcodec here has its libx264 encoder.
    static bool encoderAvailable();
};
