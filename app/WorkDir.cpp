/*
 * Picks the station's working directory from the command line or the per-user data folder, creates
 * it, gives it the factory settings file when it has none, and makes it current. enterForProgram
 * chains choose() and enter() and turns a returned error text into a log line and a dialog.
 */
#include "WorkDir.h"
#include "StoragePaths.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>

namespace WorkDir {

namespace {

const QString kOption = QStringLiteral("--workdir");

} // namespace

QString choose(const QStringList &arguments)
{
    // Starts at 1 to skip the program name; the first matching option wins, so "--workdir=/a
    // --workdir /b" gives "/a".
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        QString dir;
        // A trailing "--workdir" reads past the list, which yields an empty string, so an empty
        // path is returned and enter() rejects it.
        if (argument == kOption)
            dir = arguments.value(i + 1);
        else if (argument.startsWith(kOption + QLatin1Char('=')))
            dir = argument.mid(kOption.size() + 1);
        else
            continue;
        // A bare "--workdir" must not quietly fall back to another folder.
        return dir.isEmpty() ? QString() : QDir(dir).absolutePath();
    }
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/orvik-station/station");
}

QString sharedDir()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../share/orvik-station"));
}

QString enter(const QString &dir, const QString &factorySettings)
{
    if (dir.isEmpty())
        return QCoreApplication::translate("WorkDir", "未指定工作目录 (%1 DIR)").arg(kOption);
    if (!QDir().mkpath(dir))
        return QCoreApplication::translate("WorkDir", "无法创建工作目录: %1").arg(dir);

    const QString settings = QDir(dir).filePath(StoragePaths::settingsFile());
    // An existing settings file is never overwritten; a missing factory file only warns, and the
    // directory is still entered.
    if (!QFileInfo::exists(settings)) {
        if (!QFileInfo(factorySettings).isFile())
            qWarning() << "[WorkDir] 未找到出厂设置:" << factorySettings;
        else if (!QFile::copy(factorySettings, settings))
            return QCoreApplication::translate("WorkDir", "无法复制出厂设置 %1 到 %2")
                .arg(factorySettings, settings);
        else
            qDebug() << "[WorkDir] 已复制出厂设置:" << factorySettings << "->" << settings;
    }

    // The settings path is built from dir, not the current directory, so it is correct before this
    // change; every earlier failure leaves the current directory untouched.
    if (!QDir::setCurrent(dir))
        return QCoreApplication::translate("WorkDir", "无法进入工作目录: %1").arg(dir);
    qDebug() << "[WorkDir] 工作目录:" << QDir::currentPath();
    return {};
}

bool enterForProgram(const QStringList &arguments)
{
    const QString error =
        enter(choose(arguments), QDir(sharedDir()).filePath(StoragePaths::settingsFile()));
    if (error.isEmpty())
        return true;
    qCritical() << "[WorkDir] 无法准备工作目录:" << error;
    QMessageBox::critical(nullptr, QCoreApplication::translate("WorkDir", "工作目录"), error);
    return false;
}

} // namespace WorkDir
