#pragma once

#include "StationConfig.h"

#include <QKeySequence>
#include <QList>
#include <QString>
#include <QStringList>

// The "[dicom]" group: who the station is on the network and where its archive
// (C-STORE) and modality worklist (C-FIND) live. An empty host means there is none:
// reports are then not sent, or the worklist not asked.
struct DicomSettings
{
    // The defaults of the settings table.
    DicomSettings();

    QString stationAeTitle;
    QString archiveHost;
    int archivePort;
    QString archiveAeTitle;
    QString worklistHost;
    int worklistPort;
    QString worklistAeTitle;
    QString institution;
    // The objects' Station Name; empty means the AE title.
    QString stationName;
    // Every UID the station makes starts with this root; empty means DCMTK's own.
    QString uidRoot;
    // Storage commitment: off, objects leave the outbox once stored.
    bool storageCommitment;
    QString commitmentAddress; // where the archive's reports are taken; empty: everywhere
    int commitmentPort;
    int commitmentTimeout; // seconds before an unanswered request is asked again
    // The performed procedure step peer; an empty host means none.
    QString mppsHost;
    int mppsPort;
    QString mppsAeTitle;
    // TLS on every association: this station's certificate and key, and the
    // certificates it trusts (PEM files).
    bool tls;
    QString tlsCertificate;
    QString tlsPrivateKey;
    QString tlsTrustedCertificates;
    // The examination's recordings go to the archive too, as H.264 video.
    bool sendVideos;

    bool operator==(const DicomSettings &other) const;
    bool operator!=(const DicomSettings &other) const { return !(*this == other); }
};

// The keys of the main window's hands-free actions ([keys] in station.ini).
// Each action may have several keys; an empty list turns the action's keys off.
struct CaptureKeys
{
    QList<QKeySequence> photo;
    QList<QKeySequence> record;
    QList<QKeySequence> freeze;
    QList<QKeySequence> zoomIn;
    QList<QKeySequence> zoomOut;
    QList<QKeySequence> zoomFit;
    QList<QKeySequence> fullScreen;
};

// The "[audit]" group: the syslog server that receives the audit trail (no host: none).
struct SyslogSettings
{
    QString host;
    int port = 514;
    bool tcp = false; // "syslogProtocol=tcp"; anything but "tcp" and "udp" is logged, udp used
};

// The station's settings file "station.ini" (INI format): the login account and
// password hash, the TCP command server's peers, port, start-up and limits, the
// DICOM peers and the capture keys, as typed values. A cheap view over the file's
// StationConfig: the keys, their defaults and ranges are in its table. Missing or
// unusable keys fall back to the defaults; only the DICOM group is ever written.
class StationSettings
{
public:
    static QString defaultPath();

    explicit StationSettings(const QString &path = defaultPath());

    QString path() const;
    // The loaded file, whose changed() signal tells when a value changes.
    StationConfig *config() const;

    // True when the file exists, can be read and parses as INI.
    bool isUsable() const;

    QString account() const;
    QString passwordHash() const;

    // Addresses as written in the file, blanks trimmed and empty entries dropped.
    // Defaults to the loopback addresses when the file or the key is missing.
    QStringList allowedPeers() const;

    bool rememberLogin() const;   // "login/remember", default true
    int lockMinutes() const;      // "security/lockMinutes", default 10, 0: never
    QString cameraMode() const;   // "camera/mode", default empty (see CameraMode::fixedFor)
    bool tcpAutostart() const;    // "tcp/autostart", default false
    quint16 tcpPort() const;      // "tcp/port", default 8888
    int tcpMaxClients() const;    // "tcp/maxClients", default 32
    int tcpIdleTimeoutMs() const; // "tcp/idleTimeout" in seconds, default 300
    DicomSettings dicom() const;
    SyslogSettings syslog() const;
    // Writes the "[dicom]" keys that changed, leaving the rest of the file as it is.
    bool setDicom(const DicomSettings &dicom);

    // Defaults: photo F5, record F6, freeze F7, zoom in "+" and "=", zoom out
    // "-", fit "0", full screen F11 (Esc always leaves full screen). A key that
    // does not parse is left out and logged; an action whose entry is missing
    // keeps its default.
    CaptureKeys captureKeys() const;
    static CaptureKeys defaultCaptureKeys();

private:
    StationConfig *m_config;
};
