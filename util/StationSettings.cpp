#include "StationSettings.h"
#include "StoragePaths.h"

#include <QFileInfo>

QString StationSettings::defaultPath()
{
    return StoragePaths::settingsFile();
}

StationSettings::StationSettings(const QString &path)
    : m_path(QFileInfo(path).absoluteFilePath()), m_settings(m_path, QSettings::IniFormat)
{
}

QString StationSettings::path() const
{
    return m_path;
}

bool StationSettings::isUsable() const
{
    const QFileInfo info(m_path);
    return info.isFile() && info.isReadable() && m_settings.status() == QSettings::NoError;
}

QString StationSettings::account() const
{
    return isUsable() ? m_settings.value(QStringLiteral("login/account")).toString() : QString();
}

QString StationSettings::passwordHash() const
{
    return isUsable() ? m_settings.value(QStringLiteral("login/passwordHash")).toString()
                      : QString();
}

QStringList StationSettings::allowedPeers() const
{
    const QString key = QStringLiteral("tcp/allowedPeers");
    if (!isUsable() || !m_settings.contains(key))
        return {QStringLiteral("127.0.0.1"), QStringLiteral("::1")};

    // An explicitly empty key allows nobody: the operator said so.
    QStringList peers;
    for (const QString &entry : m_settings.value(key).toStringList()) {
        const QString trimmed = entry.trimmed();
        if (!trimmed.isEmpty())
            peers << trimmed;
    }
    return peers;
}
