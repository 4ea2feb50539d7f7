/*
 * Builds and claims file paths for captured pictures and recordings, shows paths in the file
 * manager, and reads or replaces single lines of small text files. Capture paths go through
 * generateCapturePath, which makes the day folder and then asks uniqueFilePath for a free name.
 * The photo and video variants therefore differ only in extension and in whether the time comes
 * from the caller or the clock. The line helpers count lines from 1 and read each file whole.
 */
#include "FileUtils.h"

#include "FileManager.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTextStream>

bool FileUtils::ensureDirectoryExists(const QString &dirPath)
{
    // mkpath also makes every missing parent folder and reports success when the folder already
    // exists, so calling this again for an existing day folder is harmless.
    const bool ok = QDir().mkpath(dirPath);
    if (ok)
        qDebug() << "[FileUtils] 目录创建成功：" << dirPath;
    else
        qDebug() << "[FileUtils] 目录创建失败：" << dirPath;
    return ok;
}

QString FileUtils::generatePhotoPath(const QString &baseDir)
{
    // The clock is read once and passed on, so the folder name and the file name come from the
    // same instant.
    return generatePhotoPath(baseDir, QDateTime::currentDateTime());
}

QString FileUtils::generateVideoPath(const QString &baseDir)
{
    return generateVideoPath(baseDir, QDateTime::currentDateTime());
}

QString FileUtils::generatePhotoPath(const QString &baseDir, const QDateTime &now)
{
    return generateCapturePath(baseDir, now, QStringLiteral(".bmp"));
}

QString FileUtils::generateVideoPath(const QString &baseDir, const QDateTime &now)
{
    return generateCapturePath(baseDir, now, QStringLiteral(".avi"));
}

QString FileUtils::generateCapturePath(const QString &baseDir, const QDateTime &now,
                                       const QString &extension)
{
    // The day folder comes from the date of `now` and the file name from its time: a capture at
    // 09:05:03 is named "090503" plus the extension. Two captures in the same second are told
    // apart by uniqueFilePath.
    const QString dayDir = baseDir + QLatin1Char('/') + now.toString(QStringLiteral("yyyyMMdd"));
    ensureDirectoryExists(dayDir);
    return uniqueFilePath(dayDir + QLatin1Char('/') + now.toString(QStringLiteral("hhmmss")) +
                          extension);
}

QString FileUtils::uniqueFilePath(const QString &path)
{
    if (!QFileInfo::exists(path))
        return path;

    // The suffix goes before the last dot of the file name, never into a folder name.
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    int dot = path.lastIndexOf(QLatin1Char('.'));
    // A dot at or before the first character of the file name counts as no extension, and so does
    // a dot that is only in a folder name. "dir/.hidden" becomes "dir/.hidden_1" and "a.b/photo"
    // becomes "a.b/photo_1".
    if (dot <= slash + 1)
        dot = path.size();
    const QString stem = path.left(dot);
    const QString extension = path.mid(dot);

    // Counts up from 1 until a name is free: with "123456.bmp" and "123456_1.bmp" taken, the
    // result is "123456_2.bmp". Each try only checks the disk, and nothing is created here.
    for (int n = 1;; ++n) {
        const QString candidate = stem + QLatin1Char('_') + QString::number(n) + extension;
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

bool FileUtils::openInExplorer(const QString &path)
{
    return FileManager::reveal(path);
}

QString FileUtils::readLineFromFile(const QString &filePath, int lineNumber)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qDebug() << "[FileUtils] 无法打开文件：" << filePath;
        return QString();
    }

    QTextStream in(&file);
    int current = 0;
    // Lines are counted as they are read. A lineNumber of 0 or below never matches and, like a
    // line past the end, gives an empty string, the same as an empty line.
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (++current == lineNumber)
            return line;
    }
    qDebug() << "[FileUtils] 未找到指定行号：" << lineNumber;
    return QString();
}

void FileUtils::ensureFileExists(const QString &filePath)
{
    if (QFileInfo::exists(filePath))
        return;

    QFile file(filePath);
    // Opening for writing creates the file empty, and the QFile closes it when it goes out of
    // scope. Failure is only logged, since nothing is returned.
    if (file.open(QIODevice::WriteOnly | QIODevice::Text))
        qDebug() << "[FileUtils] 文件已创建：" << filePath;
    else
        qDebug() << "[FileUtils] 无法创建文件：" << filePath;
}

bool FileUtils::writeContentToLine(const QString &filePath, int lineNumber, const QString &content)
{
    if (lineNumber < 1) {
        qWarning() << "[FileUtils] 行号无效：" << lineNumber;
        return false;
    }

    QFile file(filePath);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Text)) {
        qWarning() << "[FileUtils] 无法打开文件：" << file.errorString();
        return false;
    }

    // The reading stream lives in its own block, so it is finished with the file before the same
    // file is written through a second stream.
    QStringList lines;
    {
        QTextStream in(&file);
        while (!in.atEnd())
            lines << in.readLine();
    }
    while (lines.size() < lineNumber)
        lines << QString();
    lines[lineNumber - 1] = content;

    // Rewinds and truncates before writing, so a shorter result leaves none of the old bytes
    // behind.
    file.seek(0);
    file.resize(0);
    QTextStream out(&file);
    out << lines.join(QLatin1Char('\n'));
    out.flush();
    // Both the stream status and the file flush are checked, so an error while writing, such as a
    // full disk, returns false.
    if (out.status() != QTextStream::Ok || !file.flush()) {
        qWarning() << "[FileUtils] 写入失败：" << file.errorString();
        return false;
    }
    file.close();
    return true;
}
