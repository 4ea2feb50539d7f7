#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVector>

// Every key of station.ini, in the order of the factory file.
enum class StationKey
{
    LoginAccount,
    LoginPasswordHash,
    LoginRemember,
    TcpAllowedPeers,
    TcpAutostart,
    TcpPort,
    TcpMaxClients,
    TcpIdleTimeout,
    DicomStationAeTitle,
    DicomArchiveHost,
    DicomArchivePort,
    DicomArchiveAeTitle,
    DicomWorklistHost,
    DicomWorklistPort,
    DicomWorklistAeTitle,
    DicomInstitution,
    DicomStationName,
    DicomUidRoot,
    DicomStorageCommitment,
    DicomCommitmentAddress,
    DicomCommitmentPort,
    DicomCommitmentTimeout,
    DicomMppsHost,
    DicomMppsPort,
    DicomMppsAeTitle,
    DicomTls,
    DicomTlsCertificate,
    DicomTlsPrivateKey,
    DicomTlsTrustedCertificates,
    DicomSendVideos,
    KeysPhoto,
    KeysRecord,
    KeysFreeze,
    KeysZoomIn,
    KeysZoomOut,
    KeysZoomFit,
    KeysFullScreen,
    SecurityLockMinutes,
    AuditSyslogHost,
    AuditSyslogPort,
    AuditSyslogProtocol,
    CameraMode,
};

inline uint qHash(StationKey key, uint seed = 0)
{
    return ::qHash(int(key), seed);
}

// One key of station.ini: where it is, what it holds, what a missing or unusable
// value falls back to, and the comment the factory file carries above it.
struct SettingKey
{
    enum Type
    {
        Text,    // QString, trimmed; empty means the default; `maximum` characters at most (0: any)
        Integer, // int within [minimum, maximum]
        Number,  // double within [minimum, maximum]
        Switch,  // bool; only "true", "yes", "on" and "1" switch it on
        List,    // QStringList of comma-separated entries, blanks trimmed, empty ones dropped
        Keys, // QStringList of key sequences in portable text; one that does not parse is dropped
    };

    StationKey key;
    const char *group;
    const char *name;
    Type type;
    const char *defaultValue; // as written in the file
    double minimum;
    double maximum;
    const char *comment = nullptr;      // lines above the key in the factory file
    const char *groupComment = nullptr; // lines above the group, on its first key
    // The login: the factory file holds a value of its own, the code none (an empty default).
    bool credential = false;

    QString path() const; // "group/name"
    QVariant defaultParsed() const;
    // A password, a password hash or key material: its value is never shown or logged.
    bool secret() const;
};

// The loaded contents of one settings file, shared by the whole process: the file is
// parsed on first use and again only when it changed on disk (a hand edit), never on
// every read. Saving rewrites only the lines of the keys whose value changed, so
// comments, blank lines, order and keys this program does not know stay as they are.
class StationConfig : public QObject
{
    Q_OBJECT

public:
    // The store of `path`, made absolute; lives as long as the process.
    static StationConfig *of(const QString &path);

    static const QVector<SettingKey> &table();
    static const SettingKey &key(StationKey key);
    // The factory station.ini: every key of the table with its comments and default, the
    // credentials as given (they are the file's, never compiled in).
    static QByteArray factoryText(const QHash<StationKey, QByteArray> &credentials);
    // A value as the file writes it, so that reading it back gives `value`.
    static QByteArray escaped(const SettingKey &key, const QVariant &value);

    QString path() const;
    // True when the file exists, can be read and parses as INI.
    bool isUsable();
    // The key's value as the type of its table entry says; the default when it is missing,
    // unusable or the file is not usable.
    QVariant value(StationKey key);
    QHash<StationKey, QVariant> values(const QVector<StationKey> &keys);

    // Writes the values whose effective value differs from the file's, each on its own line
    // (the key's line where there is one), atomically. False when a value is out of its
    // range or the file could not be read or written; the file is then as it was.
    bool setValues(const QHash<StationKey, QVariant> &values);

signals:
    // A value of `group` changed, through setValues() or in the file.
    void changed(const QString &group);
    // setValues() changed the key at `path` ("group/name") from `oldValue` to `newValue`,
    // both as the file writes them; a secret key's values read "(hidden)". One signal per
    // key, after the file was written; a change made in the file by hand is not told here.
    void valueChanged(const QString &path, const QString &oldValue, const QString &newValue);

private:
    explicit StationConfig(const QString &path);

    struct Entry
    {
        bool present = false;
        bool valid = false;
        QVariant value;
    };
    struct Stamp
    {
        bool exists = false;
        qint64 size = -1;
        qint64 modified = 0;
        qint64 changed = 0;
        qint64 modifiedMs = 0; // the same time in milliseconds since the epoch
        quint64 inode = 0;
        bool operator==(const Stamp &o) const
        {
            return exists == o.exists && size == o.size && modified == o.modified &&
                   changed == o.changed && inode == o.inode;
        }
    };

    Stamp stamp() const;
    // Loads the file when it changed since the last look; returns the groups that changed.
    QStringList refreshLocked();
    void refresh();
    void parse(const QByteArray &content, bool readable);
    void addChangedGroups(const QVector<Entry> &before, QStringList *groups) const;
    struct Change
    {
        QString path;
        QString oldValue;
        QString newValue;
    };
    bool writeLocked(const QHash<StationKey, QVariant> &values, QStringList *groups,
                     QList<Change> *changes);
    // The file's text with `values` written in; `ok` false when a value is out of range.
    QByteArray edited(const QHash<StationKey, QVariant> &values, bool *ok) const;

    const QString m_path;
    QMutex m_mutex;
    bool m_loaded = false;
    Stamp m_stamp;
    qint64 m_readAtMs = 0;
    QByteArray m_content;
    bool m_readable = false;
    bool m_usable = false;
    QVector<Entry> m_entries;
};
