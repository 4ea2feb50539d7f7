#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>

// The station's settings file "station.ini" (INI format): the login account and
// password hash and the peers allowed to drive the TCP command server. Missing
// keys fall back to safe defaults; nothing is written here.
class StationSettings
{
public:
    static QString defaultPath();

    explicit StationSettings(const QString &path = defaultPath());

    QString path() const;

    // True when the file exists, can be read and parses as INI.
    bool isUsable() const;

    QString account() const;
    QString passwordHash() const;

    // Addresses as written in the file, blanks trimmed and empty entries dropped.
    // Defaults to the loopback addresses when the file or the key is missing.
    QStringList allowedPeers() const;

private:
    QString m_path;
    QSettings m_settings;
};
