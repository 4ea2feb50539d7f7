#include "Startup.h"

#include "FileUtils.h"
#include "StoragePaths.h"
#include "TerminationSignals.h"
#include "Translation.h"
#include "VideoRecorder.h"

#include <QApplication>
#include <QIcon>

namespace Startup {

void selectMediaBackend()
{
#ifdef Q_OS_WIN
    // Camera enumeration through DirectShow lists the same devices, in the
    // same order, as OpenCV opens by index.
    qputenv("QT_MEDIA_BACKEND", "directshow");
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

} // namespace Startup
