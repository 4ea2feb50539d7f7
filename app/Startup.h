#pragma once

class QApplication;

// The steps the entry function runs around the application object, kept
// here so tests can run them in-process.
namespace Startup {

// Must run before the application object exists.
void selectMediaBackend();

// The message-box style, the window icon, the two line files and the two
// storage folders.
// Everything the station creates from now on (folders, photos, videos, reports,
// the database, settings it writes) is for its own user only: patients' data.
void keepFilesPrivate();
void prepareApplication(QApplication &app);

// Installs the English translation when line 1 of "./language.txt" is
// exactly "1" and returns true; otherwise keeps the Chinese texts, with Qt's
// own texts in Chinese too, and returns false.
bool applyRememberedLanguage();

// Finishes recordings that a crash or a kill left without an index, below
// the video folder. Runs before any window, so no recording is under way.
void repairUnfinishedRecordings();

// SIGTERM, SIGINT and SIGHUP end the program as closing its windows does, so
// a recording is finalised. The handler lives as long as the application.
void endOnTerminationSignals(QApplication &app);

// The program's exit status, once the application object is gone. When a
// thread had to be given up on (a camera stuck in its driver, a connect still
// under way), the process ends here at once: static destructors would pull
// the libraries out from under that thread.
int leave(int status);

} // namespace Startup
