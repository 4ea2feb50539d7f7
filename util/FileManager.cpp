/*
 * Builds the command that shows a path in the platform's file manager or opens it, and runs it
 * through a launcher that can be replaced. `windowsLaunch` and `linuxLaunch` only build the
 * command, so either can be built on any platform. `launchFor` and `openLaunch` pick the one
 * matching the build.
 */
#include "FileManager.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace {

bool startDetached(const QString &program, const QStringList &arguments)
{
    return QProcess::startDetached(program, arguments);
}

FileManager::Launcher &launcher()
{
    // A function-local static that starts as `QProcess::startDetached`; `setLauncher` swaps it.
    static FileManager::Launcher current = startDetached;
    return current;
}

} // namespace

FileManagerLaunch FileManager::windowsLaunch(const QString &path, bool isFolder)
{
    // Explicit replacement: QDir::toNativeSeparators only converts when built for Windows.
    QString native = path;
    native.replace(QLatin1Char('/'), QLatin1Char('\\'));

    FileManagerLaunch launch{QStringLiteral("explorer"), {}};
    // For a file, "/select," makes explorer open its folder with the file selected: "C:/cap/a.jpg"
    // gives `explorer /select, C:\cap\a.jpg`.
    if (!isFolder)
        launch.arguments << QStringLiteral("/select,");
    launch.arguments << native;
    return launch;
}

FileManagerLaunch FileManager::linuxLaunch(const QString &path, bool isFolder)
{
    // Absolute paths keep a name starting with '-' from being read as an option and do
    // not depend on the opener's working directory.
    const QFileInfo info(path);
    // A file is shown by opening its absolute parent folder; a folder is opened itself.
    const QString folder = isFolder ? info.absoluteFilePath() : info.absolutePath();
    return {QStringLiteral("xdg-open"), {QDir::cleanPath(folder)}};
}

FileManagerLaunch FileManager::launchFor(const QString &path)
{
    // A path that does not exist is not a folder, so it is handled as a file.
    const bool isFolder = QFileInfo(path).isDir();
#ifdef Q_OS_WIN
    return windowsLaunch(path, isFolder);
#else
    return linuxLaunch(path, isFolder);
#endif
}

bool FileManager::reveal(const QString &path)
{
    const FileManagerLaunch launch = launchFor(path);
    // The result says only whether the process started, not whether the file manager then
    // succeeded.
    const bool started = launcher()(launch.program, launch.arguments);
    if (!started)
        qWarning() << "[FileUtils] 无法启动文件管理器：" << launch.program;
    return started;
}

FileManagerLaunch FileManager::openLaunch(const QString &path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
#ifdef Q_OS_WIN
    QString native = absolute;
    native.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return {QStringLiteral("explorer"), {native}};
#else
    return {QStringLiteral("xdg-open"), {absolute}};
#endif
}

bool FileManager::open(const QString &path)
{
    const FileManagerLaunch launch = openLaunch(path);
    const bool started = launcher()(launch.program, launch.arguments);
    if (!started)
        qWarning() << "[FileUtils] 无法打开文件：" << launch.program << path;
    return started;
}

FileManager::Launcher FileManager::setLauncher(Launcher replacement)
{
    Launcher previous = launcher();
    // A null replacement restores the default. The previous launcher is returned so the caller can
    // put it back.
    launcher() = replacement ? std::move(replacement) : Launcher(startDetached);
    return previous;
}
