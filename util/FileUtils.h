#pragma once

#include <QDateTime>
#include <QString>

// Paths, folders and the small line files (password.txt, language.txt).
class FileUtils
{
public:
    static bool ensureDirectoryExists(const QString &dirPath);

    // base/yyyyMMdd/hhmmss.bmp (.avi) for the current second; creates the day folder.
    // A name already taken gets "_1", "_2", ... before the extension.
    static QString generatePhotoPath(const QString &baseDir);
    static QString generateVideoPath(const QString &baseDir);
    static QString generatePhotoPath(const QString &baseDir, const QDateTime &now);
    static QString generateVideoPath(const QString &baseDir, const QDateTime &now);

    // `path` itself if nothing exists there, else the first free "name_N.ext" beside it.
    static QString uniqueFilePath(const QString &path);

    // Shows a file selected in its folder, or opens a folder; false when no
    // file manager could be started.
    static bool openInExplorer(const QString &path);

    // Lines count from 1; a missing file or line gives an empty string.
    static QString readLineFromFile(const QString &filePath, int lineNumber);
    static void ensureFileExists(const QString &filePath);
    // Replaces line `lineNumber` (padding with empty lines); the file ends without a line end.
    static bool writeContentToLine(const QString &filePath, int lineNumber, const QString &content);

private:
    static QString generateCapturePath(const QString &baseDir, const QDateTime &now,
                                       const QString &extension);
};
