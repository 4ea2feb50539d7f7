#pragma once

#include <QString>

// Where the station keeps its files, relative to the working directory: the
// line files and settings beside the program's working directory, captures,
// reports and the outbox in the "Orvik_windows" folder next to it. Everything
// that reads or writes these places asks here.
class StoragePaths
{
public:
    static QString root();      // "../Orvik_windows"
    static QString imageDir();  // photos: imageDir()/yyyyMMdd/hhmmss.bmp
    static QString videoDir();  // recordings: videoDir()/yyyyMMdd/hhmmss.avi
    static QString reportDir(); // reports
    static QString outboxDir(); // objects waiting to be sent to the archive

    static QString passwordFile(); // "./password.txt"
    static QString languageFile(); // "./language.txt"
    static QString settingsFile(); // "station.ini"

    // "camera-controls.ini": the camera controls remembered per camera identity
    static QString cameraControlsFile();
};
