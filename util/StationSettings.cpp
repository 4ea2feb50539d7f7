#include "StationSettings.h"
#include "StoragePaths.h"

#include <QDebug>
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

bool StationSettings::tcpAutostart() const
{
    // QVariant would read "no" or "off" as true; only plain yes-words switch it on.
    if (!isUsable())
        return false;
    const QString value =
        m_settings.value(QStringLiteral("tcp/autostart")).toString().trimmed().toLower();
    return value == QLatin1String("true") || value == QLatin1String("yes") ||
           value == QLatin1String("on") || value == QLatin1String("1");
}

quint16 StationSettings::tcpPort() const
{
    return static_cast<quint16>(number("tcp/port", 1, 65535, 8888));
}

int StationSettings::tcpMaxClients() const
{
    return static_cast<int>(number("tcp/maxClients", 1, 100000, 32));
}

int StationSettings::tcpIdleTimeoutMs() const
{
    // Fractions of a second are accepted, so short time-outs can be tried out.
    return static_cast<int>(number("tcp/idleTimeout", 0.01, 86400, 300) * 1000);
}

double StationSettings::number(const char *key, double minimum, double maximum,
                               double fallback) const
{
    const QString name = QString::fromLatin1(key);
    if (!isUsable() || !m_settings.contains(name))
        return fallback;
    bool ok = false;
    const double value = m_settings.value(name).toString().trimmed().toDouble(&ok);
    if (!ok || value < minimum || value > maximum) {
        qWarning() << "[StationSettings] 设置值无效，使用默认值:" << name
                   << m_settings.value(name).toString().left(40) << "->" << fallback;
        return fallback;
    }
    return value;
}
