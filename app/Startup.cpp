#include "Startup.h"

#include "BackgroundWork.h"
#include "FileUtils.h"
#include "StoragePaths.h"
#include "TerminationSignals.h"
#include "Translation.h"
#include "VideoRecorder.h"

#include <QApplication>
#include <QDebug>
#include <QFile>
#include <QIcon>

#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace Startup {

void selectMediaBackend()
{
#ifdef Q_OS_WIN
    // Camera enumeration through DirectShow lists the same devices, in the
    // same order, as OpenCV opens by index.
    qputenv("QT_MEDIA_BACKEND", "directshow");
#endif
}

void keepFilesPrivate()
{
#ifdef Q_OS_UNIX
    ::umask(S_IRWXG | S_IRWXO);
#endif
}

void prepareApplication(QApplication &app)
{
    app.setStyleSheet(QStringLiteral(
        "QMessageBox QLabel { color: orange; } QMessageBox QPushButton { color: orange; }"));
    app.setWindowIcon(QIcon(QStringLiteral(":/logo2.ico")));

    FileUtils::ensureFileExists(StoragePaths::passwordFile());
    FileUtils::ensureFileExists(StoragePaths::languageFile());
    FileUtils::ensureDirectoryExists(StoragePaths::imageDir());
    FileUtils::ensureDirectoryExists(StoragePaths::videoDir());
    // A storage folder an earlier version made readable for everyone is closed
    // at its root, so nothing below it can be reached by other users.
    const QFileDevice::Permissions ownerOnly =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    QFile::setPermissions(StoragePaths::root(), ownerOnly);
}

bool applyRememberedLanguage()
{
    if (FileUtils::readLineFromFile(StoragePaths::languageFile(), 1) != QLatin1String("1")) {
        Translation::useChinese();
        return false;
    }
    Translation::installEnglish();
    return true;
}

void repairUnfinishedRecordings()
{
    VideoRecorder::repairUnfinished(StoragePaths::videoDir());
}

void endOnTerminationSignals(QApplication &app)
{
    auto *signals_ = new TerminationSignals(&app);
    QObject::connect(signals_, &TerminationSignals::terminationRequested, &app, [] {
        QApplication::closeAllWindows();
        QCoreApplication::quit();
    });
}

int leave(int status)
{
    const int abandoned = BackgroundWork::abandonedCount();
    if (abandoned == 0)
        return status;
    qWarning() << "[Startup] 有线程未能结束，直接退出:" << abandoned;
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

} // namespace Startup
