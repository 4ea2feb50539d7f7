#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// What it takes to show a path in the platform's file manager.
struct FileManagerLaunch
{
    QString program;
    QStringList arguments;
};

// The one place that knows which file manager the platform has. Both platforms'
// argument rules are plain functions, so either can be checked anywhere.
class FileManager
{
public:
    // Starts a program detached; returns whether it started.
    using Launcher = std::function<bool(const QString &program, const QStringList &arguments)>;

    // Windows Explorer: a folder is opened, anything else is shown selected in its folder.
    static FileManagerLaunch windowsLaunch(const QString &path, bool isFolder);
    // The desktop's opener has no "select" mode: a file is shown by opening its folder.
    static FileManagerLaunch linuxLaunch(const QString &path, bool isFolder);
    // The launch for this platform, deciding file or folder from the disk.
    static FileManagerLaunch launchFor(const QString &path);

    // Shows `path` in the file manager; false if the program could not be started.
    static bool reveal(const QString &path);

    // Opens a file with the desktop's program for its type (a video in the player,
    // a PDF in the reader).
    static FileManagerLaunch openLaunch(const QString &path);
    // Opens `path` with that program; false if the opener could not be started.
    static bool open(const QString &path);

    // Replaces how programs are started (tests record the launch instead of starting a
    // file manager). An empty launcher restores QProcess::startDetached. Returns the
    // previous launcher.
    static Launcher setLauncher(Launcher launcher);
};
