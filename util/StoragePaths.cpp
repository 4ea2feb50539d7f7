/*
 * Builds each station path from fixed strings: the image, video, report and outbox folders all
 * hang off root(), so changing root() moves them together, while the password, language, settings
 * and camera-control files stand on their own relative to the working directory.
 */
#include "StoragePaths.h"

QString StoragePaths::root()
{
    return QStringLiteral("../Orvik_windows");
}

QString StoragePaths::imageDir()
{
    return root() + QStringLiteral("/Image");
}

QString StoragePaths::videoDir()
{
    return root() + QStringLiteral("/Video");
}

QString StoragePaths::reportDir()
{
    return root() + QStringLiteral("/report");
}

QString StoragePaths::outboxDir()
{
    return root() + QStringLiteral("/outbox");
}

QString StoragePaths::passwordFile()
{
    return QStringLiteral("./password.txt");
}

QString StoragePaths::languageFile()
{
    return QStringLiteral("./language.txt");
}

QString StoragePaths::settingsFile()
{
    return QStringLiteral("station.ini");
}

QString StoragePaths::cameraControlsFile()
{
    return QStringLiteral("camera-controls.ini");
}
