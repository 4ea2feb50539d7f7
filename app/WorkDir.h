#pragma once

#include <QString>
#include <QStringList>

// Where the station works. Its files are relative to the working directory
// (StoragePaths), so choosing the directory chooses where everything lands:
// "--workdir DIR" keeps a folder of the caller's choice, otherwise the per-user
// "$XDG_DATA_HOME/orvik-station/station" (photos then land beside it, in
// ".../orvik-station/Orvik_windows"), never next to the program.
namespace WorkDir {

// DIR of "--workdir DIR" or "--workdir=DIR" (made absolute), else the per-user folder.
QString choose(const QStringList &arguments);

// The shared files installed with the program: "../share/orvik-station" beside
// the folder of the executable, so an unpacked package finds them wherever it is.
QString sharedDir();

// Creates `dir`, copies `factorySettings` into it as station.ini when it has none,
// and makes it the working directory. Returns why not, or an empty text.
QString enter(const QString &dir, const QString &factorySettings);

// choose() and enter() for the running program; a failure is logged and shown.
bool enterForProgram(const QStringList &arguments);

} // namespace WorkDir
