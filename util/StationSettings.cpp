/*
 * Turns the station's StationConfig values into typed results: the scalar getters read one key
 * each, while dicom(), syslog() and captureKeys() fetch their keys in one values() call and
 * convert them field by field. The DICOM group is described once, by kDicomKeys and
 * forEachDicomField, and that pairing drives the defaults in DicomSettings(), the reads in dicom()
 * and the writes in setDicom(). A new DICOM key therefore belongs in the list, the field walk and
 * operator== alike. Capture keys go through the kActions table of member pointers, which serves
 * both the defaults and the file's values.
 */
#include "StationSettings.h"
#include "StoragePaths.h"

#include <QDebug>

namespace {

using K = StationKey;

// The keys dicom() asks for and DicomSettings() takes defaults for; a key walked by
// forEachDicomField but missing here is absent from the hash, so Assign gives its field an empty
// string, 0 or false.
const QVector<StationKey> kDicomKeys{
    K::DicomStationAeTitle,  K::DicomArchiveHost,       K::DicomArchivePort,
    K::DicomArchiveAeTitle,  K::DicomWorklistHost,      K::DicomWorklistPort,
    K::DicomWorklistAeTitle, K::DicomInstitution,       K::DicomStationName,
    K::DicomUidRoot,         K::DicomStorageCommitment, K::DicomCommitmentAddress,
    K::DicomCommitmentPort,  K::DicomCommitmentTimeout, K::DicomMppsHost,
    K::DicomMppsPort,        K::DicomMppsAeTitle,       K::DicomTls,
    K::DicomTlsCertificate,  K::DicomTlsPrivateKey,     K::DicomTlsTrustedCertificates,
    K::DicomSendVideos,
};

// Each DicomSettings field and the key that holds it.
template <typename D, typename F> void forEachDicomField(D &d, F f)
{
    // D may be const: setDicom passes a const DicomSettings with a generic lambda, so the same
    // walk serves both reading into fields and writing them out.
    f(K::DicomStationAeTitle, d.stationAeTitle);
    f(K::DicomArchiveHost, d.archiveHost);
    f(K::DicomArchivePort, d.archivePort);
    f(K::DicomArchiveAeTitle, d.archiveAeTitle);
    f(K::DicomWorklistHost, d.worklistHost);
    f(K::DicomWorklistPort, d.worklistPort);
    f(K::DicomWorklistAeTitle, d.worklistAeTitle);
    f(K::DicomInstitution, d.institution);
    f(K::DicomStationName, d.stationName);
    f(K::DicomUidRoot, d.uidRoot);
    f(K::DicomStorageCommitment, d.storageCommitment);
    f(K::DicomCommitmentAddress, d.commitmentAddress);
    f(K::DicomCommitmentPort, d.commitmentPort);
    f(K::DicomCommitmentTimeout, d.commitmentTimeout);
    f(K::DicomMppsHost, d.mppsHost);
    f(K::DicomMppsPort, d.mppsPort);
    f(K::DicomMppsAeTitle, d.mppsAeTitle);
    f(K::DicomTls, d.tls);
    f(K::DicomTlsCertificate, d.tlsCertificate);
    f(K::DicomTlsPrivateKey, d.tlsPrivateKey);
    f(K::DicomTlsTrustedCertificates, d.tlsTrustedCertificates);
    f(K::DicomSendVideos, d.sendVideos);
}

// The overload is chosen by the field's type, QString, int or bool, which covers every field the
// walk visits; a field of another type would not compile.
struct Assign
{
    // A borrowed hash; each Assign is a temporary that lives only for the one walk it is made for.
    const QHash<StationKey, QVariant> &values;
    void operator()(StationKey key, QString &field) const { field = values.value(key).toString(); }
    void operator()(StationKey key, int &field) const { field = values.value(key).toInt(); }
    void operator()(StationKey key, bool &field) const { field = values.value(key).toBool(); }
};

// Each text is read in PortableText form, the locale-independent notation such as "F5" or
// "Ctrl+S", and the order of the texts is kept; an empty list gives an empty result.
QList<QKeySequence> sequences(const QStringList &texts)
{
    QList<QKeySequence> list;
    for (const QString &text : texts)
        list << QKeySequence(text, QKeySequence::PortableText);
    return list;
}

// Pairs each key with the CaptureKeys member it fills, through a pointer to member, so
// defaultCaptureKeys() and captureKeys() walk the same seven actions; a member left out of this
// table stays an empty list.
const struct
{
    StationKey key;
    QList<QKeySequence> CaptureKeys::*field;
} kActions[] = {
    {K::KeysPhoto, &CaptureKeys::photo},           {K::KeysRecord, &CaptureKeys::record},
    {K::KeysFreeze, &CaptureKeys::freeze},         {K::KeysZoomIn, &CaptureKeys::zoomIn},
    {K::KeysZoomOut, &CaptureKeys::zoomOut},       {K::KeysZoomFit, &CaptureKeys::zoomFit},
    {K::KeysFullScreen, &CaptureKeys::fullScreen},
};

} // namespace

// Gathers each DICOM key's parsed default from the settings table, then assigns them through the
// same walk dicom() uses, so the initial field values follow the table.
DicomSettings::DicomSettings()
{
    QHash<StationKey, QVariant> defaults;
    for (const StationKey key : kDicomKeys)
        defaults.insert(key, StationConfig::key(key).defaultParsed());
    forEachDicomField(*this, Assign{defaults});
}

// Compares every field one by one; a field added to DicomSettings but not here makes two settings
// that differ only in it compare equal.
bool DicomSettings::operator==(const DicomSettings &o) const
{
    return stationAeTitle == o.stationAeTitle && archiveHost == o.archiveHost &&
           archivePort == o.archivePort && archiveAeTitle == o.archiveAeTitle &&
           worklistHost == o.worklistHost && worklistPort == o.worklistPort &&
           worklistAeTitle == o.worklistAeTitle && institution == o.institution &&
           stationName == o.stationName && uidRoot == o.uidRoot &&
           storageCommitment == o.storageCommitment && commitmentAddress == o.commitmentAddress &&
           commitmentPort == o.commitmentPort && commitmentTimeout == o.commitmentTimeout &&
           mppsHost == o.mppsHost && mppsPort == o.mppsPort && mppsAeTitle == o.mppsAeTitle &&
           tls == o.tls && tlsCertificate == o.tlsCertificate && tlsPrivateKey == o.tlsPrivateKey &&
           tlsTrustedCertificates == o.tlsTrustedCertificates && sendVideos == o.sendVideos;
}

QString StationSettings::defaultPath()
{
    return StoragePaths::settingsFile();
}

// The settings keep only the pointer StationConfig::of returns and have no destructor that frees
// it, so copies share the same loaded file.
StationSettings::StationSettings(const QString &path) : m_config(StationConfig::of(path)) {}

QString StationSettings::path() const
{
    return m_config->path();
}

StationConfig *StationSettings::config() const
{
    return m_config;
}

bool StationSettings::isUsable() const
{
    return m_config->isUsable();
}

QString StationSettings::account() const
{
    return m_config->value(K::LoginAccount).toString();
}

QString StationSettings::passwordHash() const
{
    return m_config->value(K::LoginPasswordHash).toString();
}

QStringList StationSettings::allowedPeers() const
{
    // An explicitly empty key allows nobody: the operator said so.
    return m_config->value(K::TcpAllowedPeers).toStringList();
}

int StationSettings::lockMinutes() const
{
    return m_config->value(K::SecurityLockMinutes).toInt();
}

QString StationSettings::cameraMode() const
{
    return m_config->value(StationKey::CameraMode).toString();
}

bool StationSettings::rememberLogin() const
{
    return m_config->value(K::LoginRemember).toBool();
}

bool StationSettings::tcpAutostart() const
{
    return m_config->value(K::TcpAutostart).toBool();
}

// Narrowed by a plain cast, so the key's range in the config table is what keeps it within 0 to
// 65535; 70000, for example, would become 4464.
quint16 StationSettings::tcpPort() const
{
    return static_cast<quint16>(m_config->value(K::TcpPort).toInt());
}

int StationSettings::tcpMaxClients() const
{
    return m_config->value(K::TcpMaxClients).toInt();
}

int StationSettings::tcpIdleTimeoutMs() const
{
    // The file gives seconds, possibly fractional: 2.5 becomes 2500 ms and the default 300 becomes
    // 300000; anything below a millisecond is cut off.
    return static_cast<int>(m_config->value(K::TcpIdleTimeout).toDouble() * 1000);
}

DicomSettings StationSettings::dicom() const
{
    DicomSettings d;
    // Every field of d is overwritten here, so the constructor's defaults survive for no key; a
    // key values() leaves out of the hash reads as empty, 0 or false.
    forEachDicomField(d, Assign{m_config->values(kDicomKeys)});
    return d;
}

SyslogSettings StationSettings::syslog() const
{
    const QHash<StationKey, QVariant> values =
        m_config->values({K::AuditSyslogHost, K::AuditSyslogPort, K::AuditSyslogProtocol});
    SyslogSettings s;
    s.host = values.value(K::AuditSyslogHost).toString();
    s.port = values.value(K::AuditSyslogPort).toInt();
    // Compared in lower case: "TCP" selects tcp, "Udp" stays udp, and any other word, an empty one
    // included, is warned about and sent over udp.
    const QString protocol = values.value(K::AuditSyslogProtocol).toString().toLower();
    s.tcp = protocol == QLatin1String("tcp");
    if (!s.tcp && protocol != QLatin1String("udp"))
        qWarning() << "[StationSettings] 未知的 syslog 协议，使用 udp:" << protocol;
    return s;
}

bool StationSettings::setDicom(const DicomSettings &dicom)
{
    QHash<StationKey, QVariant> values;
    // Each field is inserted as a QVariant holding a QString, int or bool; the result of setValues
    // is passed on unchanged.
    forEachDicomField(dicom,
                      [&values](StationKey key, const auto &field) { values.insert(key, field); });
    return m_config->setValues(values);
}

CaptureKeys StationSettings::defaultCaptureKeys()
{
    CaptureKeys keys;
    // Each action's default is the table's parsed default read as a string list, so an action with
    // two default texts gets two sequences.
    for (const auto &action : kActions)
        keys.*action.field =
            sequences(StationConfig::key(action.key).defaultParsed().toStringList());
    return keys;
}

CaptureKeys StationSettings::captureKeys() const
{
    // The seven keys are collected first so the file is asked once; a key absent from the hash
    // gives an empty list, which turns that action's keys off.
    QVector<StationKey> keys;
    for (const auto &action : kActions)
        keys << action.key;
    const QHash<StationKey, QVariant> values = m_config->values(keys);
    CaptureKeys result;
    for (const auto &action : kActions)
        result.*action.field = sequences(values.value(action.key).toStringList());
    return result;
}
