/*
 * Keeps the station's settings file in step with a fixed table of known keys, each with a group,
 * name, type, default and allowed range. StationConfig::of() hands out one store per absolute
 * path. Every read calls refresh(), which reparses the file through IniText only when its stamp,
 * or just after a change its bytes, differs from the last load; missing, invalid or unusable input
 * reads as each key's default. setValues() edits only the bytes of the changed values, keeping
 * comments and layout, and saves atomically. Signals are emitted after the store's lock is
 * released.
 */
#include "StationConfig.h"
#include "IniText.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QMap>
#include <QMutexLocker>
#include <QSaveFile>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

using K = StationKey;
using T = SettingKey;

// A settings file is a few kilobytes; anything this large is not one, and is not rewritten.
constexpr qint64 kMaxFileSize = 1 << 20;

// Each row's position must equal its StationKey's value, because key() looks rows up by int(key)
// and the entry vector is indexed the same way. Rows of one group must stay together:
// factoryText() writes a new header at each change of group and takes the group comment from that
// group's first row. For Text, the maximum is a length limit with 0 meaning none; for Integer and
// Number, minimum and maximum form an inclusive range. Credential rows take their factory value
// from the caller.
const QVector<SettingKey> &keyTable()
{
    // key, group, name, type, default, minimum, maximum, comment, group comment, credential
    static const QVector<SettingKey> table{
        {K::LoginAccount, "login", "account", T::Text, "", 0, 0, nullptr,
         "Orvik Station settings. The program (or the run command) copies this file into the "
         "working\ndirectory when none is there. Change the password hash with\n"
         "  python3 scripts/hash-password.py\n"
         "This account becomes the first administrator of station.db on the first start; from\n"
         "then on accounts are managed in the station (Settings, Accounts) and it is not read.",
         true},
        {K::LoginPasswordHash, "login", "passwordHash", T::Text, "", 0, 0, nullptr, nullptr, true},
        {K::LoginRemember, "login", "remember", T::Switch, "true", 0, 0,
         "false: \"Remember password\" is not offered and no login is remembered."},

        {K::TcpAllowedPeers, "tcp", "allowedPeers", T::List, "127.0.0.1, ::1", 0, 0},
        {K::TcpAutostart, "tcp", "autostart", T::Switch, "false", 0, 0,
         "true: the command server starts with the station, on this port."},
        {K::TcpPort, "tcp", "port", T::Integer, "8888", 1, 65535},
        {K::TcpMaxClients, "tcp", "maxClients", T::Integer, "32", 1, 100000,
         "Clients served at once; a client silent for idleTimeout seconds is closed."},
        // Fractions of a second are accepted, so short time-outs can be tried out.
        {K::TcpIdleTimeout, "tcp", "idleTimeout", T::Number, "300", 0.01, 86400},

        {K::DicomStationAeTitle, "dicom", "stationAeTitle", T::Text, "ORVIK_ES", 0, 16,
         "This station's AE title, and the picture archive (C-STORE) and modality\n"
         "worklist (C-FIND) it talks to. Ask the PACS administrator for these values.\n"
         "An empty host means none: reports are not sent, the worklist is not asked."},
        {K::DicomArchiveHost, "dicom", "archiveHost", T::Text, "", 0, 253},
        {K::DicomArchivePort, "dicom", "archivePort", T::Integer, "104", 1, 65535},
        {K::DicomArchiveAeTitle, "dicom", "archiveAeTitle", T::Text, "PACS", 0, 16},
        {K::DicomWorklistHost, "dicom", "worklistHost", T::Text, "", 0, 253},
        {K::DicomWorklistPort, "dicom", "worklistPort", T::Integer, "104", 1, 65535},
        {K::DicomWorklistAeTitle, "dicom", "worklistAeTitle", T::Text, "WORKLIST", 0, 16},
        // Institution Name is a DICOM LO: 64 characters at most.
        {K::DicomInstitution, "dicom", "institution", T::Text, "", 0, 64},
        // Station Name is a DICOM SH: 16 characters at most.
        {K::DicomStationName, "dicom", "stationName", T::Text, "", 0, 16,
         "The station's name in the objects it makes; empty uses the AE title."},
        // Room is left for the suffixes the station appends under a 64-character UID.
        {K::DicomUidRoot, "dicom", "uidRoot", T::Text, "", 0, 30,
         "The clinic's registered UID root; empty uses DCMTK's."},
        {K::DicomStorageCommitment, "dicom", "storageCommitment", T::Switch, "false", 0, 0,
         "true: a sent object leaves the outbox only once the archive commits to keeping\n"
         "it. The archive sends its report to this station on commitmentPort (on the\n"
         "address commitmentAddress, empty: every interface); the archive must know the\n"
         "station by its AE title, this host and that port. A request unanswered for\n"
         "commitmentTimeout seconds is asked again. Off for archives without it."},
        {K::DicomCommitmentAddress, "dicom", "commitmentAddress", T::Text, "", 0, 253},
        {K::DicomCommitmentPort, "dicom", "commitmentPort", T::Integer, "11113", 1, 65535},
        {K::DicomCommitmentTimeout, "dicom", "commitmentTimeout", T::Integer, "600", 10, 86400},
        {K::DicomMppsHost, "dicom", "mppsHost", T::Text, "", 0, 253,
         "Where the station reports each examination's start and end (Modality\n"
         "Performed Procedure Step); an empty host reports nothing."},
        {K::DicomMppsPort, "dicom", "mppsPort", T::Integer, "104", 1, 65535},
        {K::DicomMppsAeTitle, "dicom", "mppsAeTitle", T::Text, "MPPS", 0, 16},
        {K::DicomTls, "dicom", "tls", T::Switch, "false", 0, 0,
         "true: every association the station opens (archive, commitment request,\n"
         "worklist, echo, MPPS) runs over TLS; the archive's commitment reports still\n"
         "come in plain. The files are PEM: this station's certificate and its private\n"
         "key (readable by the station's user only), and the certificates it trusts (the\n"
         "archive's CA, several may be in one file). An archive whose certificate they do\n"
         "not vouch for is refused."},
        {K::DicomTlsCertificate, "dicom", "tlsCertificate", T::Text, "", 0, 0},
        {K::DicomTlsPrivateKey, "dicom", "tlsPrivateKey", T::Text, "", 0, 0},
        {K::DicomTlsTrustedCertificates, "dicom", "tlsTrustedCertificates", T::Text, "", 0, 0},
        {K::DicomSendVideos, "dicom", "sendVideos", T::Switch, "false", 0, 0,
         "true: an examination's recordings also go to the archive, as H.264 video in the\n"
         "examination's study, once its report is sent."},

        {K::KeysPhoto, "keys", "photo", T::Keys, "F5", 0, 0, nullptr,
         "Keys of the main window, active whichever of its controls has the focus (a\n"
         "USB foot pedal that types one of them takes a photo). Several keys for one\n"
         "action are separated by commas; an empty entry turns the action's keys off.\n"
         "Esc always leaves full screen. Defaults:"},
        {K::KeysRecord, "keys", "record", T::Keys, "F6", 0, 0},
        {K::KeysFreeze, "keys", "freeze", T::Keys, "F7", 0, 0},
        {K::KeysZoomIn, "keys", "zoomIn", T::Keys, "+, =", 0, 0},
        {K::KeysZoomOut, "keys", "zoomOut", T::Keys, "-", 0, 0},
        {K::KeysZoomFit, "keys", "zoomFit", T::Keys, "0", 0, 0},
        {K::KeysFullScreen, "keys", "fullScreen", T::Keys, "F11", 0, 0},

        {K::SecurityLockMinutes, "security", "lockMinutes", T::Integer, "10", 0, 1440, nullptr,
         "Minutes without a key or a click after which the station locks (a recording\n"
         "and the command server go on); 0 never locks."},

        {K::AuditSyslogHost, "audit", "syslogHost", T::Text, "", 0, 253, nullptr,
         "Every row of the audit trail is also sent to this syslog server (RFC 5424;\n"
         "protocol udp or tcp). An empty host sends nothing."},
        {K::AuditSyslogPort, "audit", "syslogPort", T::Integer, "514", 1, 65535},
        {K::AuditSyslogProtocol, "audit", "syslogProtocol", T::Text, "udp", 0, 3},

        {K::CameraMode, "camera", "mode", T::Text, "", 0, 0, nullptr,
         "A camera runs at the largest frame size it delivers at 25 fps or more,\n"
         "Motion-JPEG preferred at equal size. To fix size, rate or format of a camera,\n"
         "name it as listed and give any part of WxH@FPS/FORMAT; \"*\" names every\n"
         "camera, entries are separated by \";\". Example:\n"
         "mode=USB Endoscope:1920x1080@30/MJPG; *:@60"},
    };
    return table;
}

// The value of `raw` as `key` types it; `ok` false when it is unusable (then the default).
QVariant parseValue(const SettingKey &key, const QByteArray &raw, bool *ok, bool quiet)
{
    *ok = true;
    // Logs unless quiet, marks the value unusable and returns the key's default, so a bad line
    // reads as if it were absent.
    const auto invalid = [&](const QString &shown) {
        if (!quiet)
            qWarning() << "[StationSettings] 设置值无效，使用默认值:" << key.path()
                       << shown.left(40) << "->" << QString::fromUtf8(key.defaultValue);
        *ok = false;
        return key.defaultParsed();
    };
    switch (key.type) {
    case T::Text: {
        const QString text = IniText::unescapeText(raw).trimmed();
        // An empty value reads as the default only when the default has text. `archiveAeTitle=`
        // reads as "PACS", while an empty archiveHost stays empty, which the table's comments use
        // to mean none.
        if (text.isEmpty())
            return *key.defaultValue ? key.defaultParsed() : QVariant(text);
        // A text longer than the maximum is refused, not cut: a 17-character stationName reads as
        // its default.
        if (key.maximum > 0 && text.size() > key.maximum)
            return invalid(text);
        return text;
    }
    case T::Integer: {
        const QString text = IniText::unescapeText(raw).trimmed();
        bool number = false;
        // toInt refuses text such as "8888x". A port of 70000 is above 65535 and reads as 8888.
        const int value = text.toInt(&number);
        if (!number || value < key.minimum || value > key.maximum)
            return invalid(text);
        return value;
    }
    case T::Number: {
        const QString text = IniText::unescapeText(raw).trimmed();
        bool number = false;
        const double value = text.toDouble(&number);
        // Written so that "nan" is out of range too.
        if (!number || !(value >= key.minimum && value <= key.maximum))
            return invalid(text);
        return value;
    }
    case T::Switch: {
        // QVariant would read "no" or "off" as true; only plain yes-words switch it on.
        const QString text = IniText::unescapeText(raw).trimmed().toLower();
        // Compared after lowering, so "TRUE" and "On" switch on and an empty value is off.
        // Anything else, such as "maybe", is invalid and reads as the default.
        static const QStringList on{"true", "yes", "on", "1"};
        static const QStringList off{"false", "no", "off", "0", ""};
        if (on.contains(text))
            return true;
        if (off.contains(text))
            return false;
        return invalid(text);
    }
    case T::List:
    case T::Keys: {
        QStringList entries;
        // Blank entries are skipped, so an empty value gives an empty list; for Keys that turns
        // the action's keys off.
        for (const QString &entry : IniText::unescape(raw, true)) {
            const QString text = entry.trimmed();
            if (text.isEmpty())
                continue;
            if (key.type == T::Keys) {
                const QKeySequence sequence(text, QKeySequence::PortableText);
                // A key text that does not parse drops only that entry, with a warning. The other
                // entries stay, and the value still counts as valid.
                if (sequence.isEmpty() || sequence[0] == Qt::Key_unknown) {
                    if (!quiet)
                        qWarning() << "[StationSettings] 无法识别的按键:" << key.path() << text;
                    continue;
                }
            }
            entries << text;
        }
        return entries;
    }
    }
    // Reached only for a type outside the enumeration.
    return key.defaultParsed();
}

// `value` in the form parseValue() gives, or an invalid QVariant when it is out of range.
QVariant normalized(const SettingKey &key, const QVariant &value)
{
    bool ok = false;
    // Round trip through the file form: the value is written as escaped() writes it and read back
    // quietly, so what setValues() compares and stores is what a later read gives. The Text " PACS
    // " becomes "PACS", a Switch given 1 becomes true, and a port of 0 becomes an invalid
    // QVariant.
    const QVariant parsed = parseValue(key, StationConfig::escaped(key, value), &ok, true);
    return ok ? parsed : QVariant();
}

} // namespace

QString SettingKey::path() const
{
    // For example "tcp/port"; used in warnings and as the path valueChanged reports.
    return QLatin1String(group) + QLatin1Char('/') + QLatin1String(name);
}

bool SettingKey::secret() const
{
    // Decided from the name alone, ignoring case. In the table this marks passwordHash and
    // tlsPrivateKey, whose values are shown as "(hidden)" in change reports.
    const QString lower = QString::fromLatin1(name).toLower();
    return lower.contains(QLatin1String("password")) || lower.contains(QLatin1String("secret")) ||
           lower.contains(QLatin1String("privatekey"));
}

QVariant SettingKey::defaultParsed() const
{
    bool ok = false;
    // The default text is parsed quietly on every call, so a default always has the same form as a
    // value read from the file.
    return parseValue(*this, defaultValue, &ok, true);
}

const QVector<SettingKey> &StationConfig::table()
{
    return keyTable();
}

const SettingKey &StationConfig::key(StationKey key)
{
    // Indexes the table directly; the assert catches a row that is out of step with the
    // enumeration.
    const SettingKey &entry = keyTable().at(int(key));
    Q_ASSERT(entry.key == key);
    return entry;
}

QByteArray StationConfig::factoryText(const QHash<StationKey, QByteArray> &credentials)
{
    // Turns each line of a comment into a "; " line: "a\nb" becomes "; a\n; b\n".
    const auto comment = [](const char *text) {
        QByteArray lines;
        for (const QByteArray &line : QByteArray(text).split('\n'))
            lines += "; " + line + '\n';
        return lines;
    };
    QByteArray text;
    const char *group = nullptr;
    for (const SettingKey &key : keyTable()) {
        // A header is written at each change of group. Every header but the first gets a blank
        // line before it, with the group comment, if any, above it.
        if (!group || qstrcmp(group, key.group) != 0) {
            if (group)
                text += '\n';
            if (key.groupComment)
                text += comment(key.groupComment);
            text += QByteArray("[") + key.group + "]\n";
            group = key.group;
        }
        if (key.comment)
            text += comment(key.comment);
        const QByteArray value =
            key.credential ? credentials.value(key.key) : QByteArray(key.defaultValue);
        text += QByteArray(key.name) + '=' + value + '\n';
    }
    return text;
}

// Writes a value in the form parseValue() reads back: a Switch as "true" or "false", and a Number
// in QByteArray::number's default format. List entries are escaped one by one and joined with ",
// ", so {"F5", "+"} becomes "F5, +" and an entry holding a comma is quoted.
QByteArray StationConfig::escaped(const SettingKey &key, const QVariant &value)
{
    switch (key.type) {
    case T::Text:
        return IniText::escape(value.toString());
    case T::Integer:
        return QByteArray::number(value.toInt());
    case T::Number:
        return QByteArray::number(value.toDouble());
    case T::Switch:
        return value.toBool() ? "true" : "false";
    case T::List:
    case T::Keys: {
        QByteArrayList entries;
        for (const QString &entry : value.toStringList())
            entries << IniText::escape(entry);
        return entries.join(", ");
    }
    }
    return QByteArray();
}

StationConfig *StationConfig::of(const QString &path)
{
    static QMutex mutex;
    static QHash<QString, StationConfig *> stores;
    // The path is made absolute and cleaned first, so "cfg.ini" and "x/../cfg.ini" from the same
    // working directory share one store.
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QMutexLocker locker(&mutex);
    StationConfig *&store = stores[absolute];
    // Each store is created once and kept in the map; none is deleted here, so a returned pointer
    // can be held.
    if (!store)
        store = new StationConfig(absolute);
    return store;
}

StationConfig::StationConfig(const QString &path) : m_path(path) {}

QString StationConfig::path() const
{
    return m_path;
}

bool StationConfig::isUsable()
{
    // Refreshes first, so the answer reflects the file as it is now. It is false for a missing,
    // unreadable or oversized file, or for one with a Bad line.
    refresh();
    QMutexLocker locker(&m_mutex);
    return m_usable;
}

QVariant StationConfig::value(StationKey key)
{
    return values({key}).value(key);
}

QHash<StationKey, QVariant> StationConfig::values(const QVector<StationKey> &keys)
{
    // refresh() takes and releases the lock itself and emits its signals outside it; the entries
    // are then read under a second lock.
    refresh();
    QMutexLocker locker(&m_mutex);
    QHash<StationKey, QVariant> result;
    for (const StationKey key : keys)
        result.insert(key, m_entries.at(int(key)).value);
    return result;
}

StationConfig::Stamp StationConfig::stamp() const
{
    // A default Stamp means no file; a failed stat or a missing file returns it unchanged.
    Stamp s;
#ifdef Q_OS_UNIX
    // Nanoseconds and the inode: two saves within a millisecond, or a file replaced by
    // rename, must still read as a change.
    struct stat info;
    if (::stat(QFile::encodeName(m_path).constData(), &info) != 0)
        return s;
    s.exists = true;
    s.size = info.st_size;
    // Seconds and nanoseconds are combined into one count: tv_sec 2 and tv_nsec 5 give 2000000005.
    s.modified = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    s.changed = qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    s.inode = info.st_ino;
    // The millisecond form, used by refreshLocked() to judge whether the file has settled.
    s.modifiedMs = s.modified / 1000000;
#else
    // On other platforms times have millisecond resolution and there is no inode, so modified and
    // modifiedMs are the same.
    const QFileInfo info(m_path);
    if (!info.exists())
        return s;
    s.exists = true;
    s.size = info.size();
    s.modified = info.lastModified().toMSecsSinceEpoch();
    s.changed = info.metadataChangeTime().toMSecsSinceEpoch();
    s.modifiedMs = s.modified;
#endif
    return s;
}

void StationConfig::refresh()
{
    // Changed groups are gathered under the lock and emitted after it is released, so a connected
    // slot that reads the store again does not run while the lock is held.
    QStringList groups;
    {
        QMutexLocker locker(&m_mutex);
        groups = refreshLocked();
    }
    for (const QString &group : groups)
        emit changed(group);
}

QStringList StationConfig::refreshLocked()
{
    const Stamp now = stamp();
    // File times advance in clock ticks of several milliseconds: a file read within a
    // second of its last change may change again with the same stamp, so until then
    // its text is compared as well.
    const bool settled = m_stamp.modifiedMs < m_readAtMs - 1000;
    // The fast path: already loaded, the stamp unchanged and the file settled, so nothing is read
    // beyond the stat.
    if (m_loaded && now == m_stamp && settled)
        return {};
    const QVector<Entry> before = m_entries;
    const bool wasLoaded = m_loaded;

    QFile file(m_path);
    bool readable = false;
    QByteArray content;
    // The size is checked from the stamp before opening, and one byte more than the limit is read.
    // A file that grew past 1 MiB after the stat is therefore also taken as unreadable.
    if (now.exists && now.size <= kMaxFileSize && file.open(QIODevice::ReadOnly)) {
        content = file.read(kMaxFileSize + 1);
        readable = content.size() <= kMaxFileSize && file.error() == QFile::NoError;
    }
    if (now.exists && !readable)
        qWarning() << "[StationSettings] 设置文件无法读取:" << m_path;
    // Updated on every read, even one that finds nothing new.
    m_readAtMs = QDateTime::currentMSecsSinceEpoch();
    // Same stamp, same readability and same bytes: nothing is reparsed and no signal is sent.
    if (m_loaded && now == m_stamp && readable == m_readable && content == m_content)
        return {};
    m_stamp = now;
    m_loaded = true;
    m_readable = readable;
    // An unreadable file's bytes are dropped. Since its stamp still shows the file exists,
    // writeLocked() then refuses to write.
    m_content = readable ? content : QByteArray();
    parse(m_content, readable);

    QStringList groups;
    // The first load reports no changed groups, since there was nothing before it.
    if (wasLoaded)
        addChangedGroups(before, &groups);
    return groups;
}

void StationConfig::addChangedGroups(const QVector<Entry> &before, QStringList *groups) const
{
    // Each group is listed once, in table order, when the value of any of its keys differs.
    for (const SettingKey &key : keyTable()) {
        const QString group = QLatin1String(key.group);
        if (before.at(int(key.key)).value != m_entries.at(int(key.key)).value &&
            !groups->contains(group))
            *groups << group;
    }
}

void StationConfig::parse(const QByteArray &content, bool readable)
{
    const QVector<SettingKey> &table = keyTable();
    // Entries are rebuilt from scratch and indexed by int(key), matching the table order.
    m_entries = QVector<Entry>(table.size());
    const QVector<IniText::Line> lines = IniText::lines(content);
    // Any Bad line, or a file that is missing or unreadable, makes the whole file unusable. Every
    // key then reads as its default, even a key on a good line.
    m_usable = readable && std::none_of(lines.begin(), lines.end(), [](const IniText::Line &line) {
                   return line.kind == IniText::Line::Bad;
               });
    for (const SettingKey &key : table) {
        Entry &entry = m_entries[int(key.key)];
        entry.value = key.defaultParsed();
        if (!m_usable)
            continue;
        // A key given twice counts with its last line, as QSettings has it.
        const auto found =
            std::find_if(lines.rbegin(), lines.rend(), [&key](const IniText::Line &line) {
                // Names match byte for byte, case included. The group is the one lines() assigned,
                // so a key under "[General]" has group "" and matches no table row.
                return line.kind == IniText::Line::Entry && line.name == key.name &&
                       line.group == QLatin1String(key.group);
            });
        if (found == lines.rend())
            continue;
        // `present` is set even when the value is then refused, and `valid` comes from parseValue.
        // edited() uses both to decide whether to rewrite the line.
        entry.present = true;
        entry.value =
            parseValue(key, content.mid(found->valueStart, found->valueEnd - found->valueStart),
                       &entry.valid, false);
    }
}

bool StationConfig::setValues(const QHash<StationKey, QVariant> &values)
{
    QStringList groups;
    QList<Change> changes;
    bool written = false;
    {
        QMutexLocker locker(&m_mutex);
        // The file is refreshed and then written under one lock, so the edit applies to the text
        // just read, and no other call on this store comes in between.
        groups = refreshLocked();
        written = writeLocked(values, &groups, &changes);
    }
    // valueChanged for each key is emitted before changed for each group, both after the lock is
    // released.
    for (const Change &change : qAsConst(changes))
        emit valueChanged(change.path, change.oldValue, change.newValue);
    for (const QString &group : groups)
        emit changed(group);
    return written;
}

bool StationConfig::writeLocked(const QHash<StationKey, QVariant> &values, QStringList *groups,
                                QList<Change> *changes)
{
    if (m_stamp.exists && !m_readable)
        return false; // rewriting it would lose what it holds
    bool ok = false;
    // If any value is out of range, nothing at all is written.
    const QByteArray content = edited(values, &ok);
    if (!ok)
        return false;
    // A set that changes no bytes succeeds without touching the file.
    if (content == m_content)
        return true;

    // QSaveFile writes to a temporary file and renames it over the target on commit(), so a failed
    // write leaves the old file as it was.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() ||
        !file.commit()) {
        qWarning() << "[StationSettings] 设置无法写入:" << m_path << file.errorString();
        return false;
    }
    const QVector<Entry> before = m_entries;
    // The store takes the written bytes as its content, with a fresh stamp, so the next refresh
    // finds the same bytes and reports nothing new.
    m_stamp = stamp();
    m_content = content;
    parse(m_content, true);
    addChangedGroups(before, groups);
    for (const SettingKey &key : keyTable()) {
        const QVariant &was = before.at(int(key.key)).value;
        const QVariant &now = m_entries.at(int(key.key)).value;
        if (was == now)
            continue;
        // Old and new values are reported in their file form, or as "(hidden)" for secret keys, so
        // secret values never appear in valueChanged.
        const auto shown = [&key](const QVariant &value) {
            return key.secret() ? QStringLiteral("(hidden)")
                                : QString::fromUtf8(escaped(key, value));
        };
        *changes << Change{key.path(), shown(was), shown(now)};
    }
    return true;
}

QByteArray StationConfig::edited(const QHash<StationKey, QVariant> &values, bool *ok) const
{
    *ok = false;
    // Edits are planned as byte offsets into the current text and applied at the end, so the
    // comments, blank lines, order and spacing of untouched lines stay as they are.
    const QVector<IniText::Line> lines = IniText::lines(m_content);
    // Added lines follow the file's style: any CRLF in the file makes every added line end CRLF,
    // and an empty file gets LF.
    const QByteArray eol = m_content.contains("\r\n") ? "\r\n" : "\n";
    // True when the last line has no line end, so anything appended after it must start with one.
    const bool openEnd = !m_content.isEmpty() && !m_content.endsWith('\n');
    // Offset -> (bytes replaced, new bytes); insertions at one offset keep the table's order.
    QMap<int, QPair<int, QByteArray>> edits;
    QStringList newGroups;
    QMap<QString, QByteArray> newGroupLines;
    for (const SettingKey &key : keyTable()) {
        if (!values.contains(key.key))
            continue;
        // Each given value is first brought to its read-back form. A single out-of-range value
        // aborts the whole edit with an empty result.
        const QVariant value = normalized(key, values.value(key.key));
        if (!value.isValid()) {
            qWarning() << "[StationSettings] 设置值超出范围，未保存:" << key.path()
                       << values.value(key.key);
            return QByteArray();
        }
        // A missing key already means its default; an unusable line is rewritten.
        const Entry &entry = m_entries.at(int(key.key));
        // Skipped when the stored value already equals the new one and the line was valid or
        // absent. A line "port=abc" reads as 8888, yet setting 8888 still rewrites it to
        // "port=8888".
        if (entry.value == value && (entry.valid || !entry.present))
            continue;

        const QByteArray text = escaped(key, value);
        const QString group = QLatin1String(key.group);
        const auto lastLine = [&](auto isIt) {
            return std::find_if(lines.rbegin(), lines.rend(), [&](const IniText::Line &line) {
                return line.group == group && isIt(line);
            });
        };
        // A key given twice counts with its last line: that is the one to change.
        const auto own = lastLine([&key](const IniText::Line &line) {
            return line.kind == IniText::Line::Entry && line.name == key.name;
        });
        if (own != lines.rend()) {
            // Replaces only the value bytes, so the name, the spacing and a trailing ";" comment
            // stay: "port = 8888 ; main" set to 9000 becomes "port = 9000 ; main".
            edits[own->valueStart] = {own->valueEnd - own->valueStart, text};
            continue;
        }
        // A new key goes after the group's last key, so comments above the next group stay.
        auto last =
            lastLine([](const IniText::Line &line) { return line.kind == IniText::Line::Entry; });
        if (last == lines.rend())
            last = lastLine(
                [](const IniText::Line &line) { return line.kind == IniText::Line::Group; });
        QByteArray entryLine = QByteArray(key.name) + '=' + text + eol;
        // The group has no line at all, so the key goes into a new section appended at the end,
        // together with any other new keys of that group.
        if (last == lines.rend()) {
            if (!newGroups.contains(group))
                newGroups << group;
            newGroupLines[group] += entryLine;
            continue;
        }
        if (last->next == m_content.size() && openEnd)
            entryLine.prepend(eol);
        // Appended with += so that several new keys after the same line keep the table's order.
        edits[last->next].second += entryLine;
    }
    if (!newGroups.isEmpty()) {
        // An open last line needs a line end before the new sections, unless an insertion at the
        // end has already added one.
        QByteArray tail = openEnd && !edits.contains(m_content.size()) ? eol : QByteArray();
        for (const QString &group : newGroups) {
            // A blank line separates each new section from what comes before it, except in an
            // empty file: setting tcp/port to 9000 there gives "[tcp]\nport=9000\n".
            if (!m_content.isEmpty() || !tail.isEmpty())
                tail += eol;
            tail += '[' + group.toUtf8() + ']' + eol + newGroupLines.value(group);
        }
        edits[m_content.size()].second += tail;
    }

    QByteArray content = m_content;
    // Edits are applied from the highest offset down, so replacing bytes never shifts an offset
    // still to be used.
    for (auto it = edits.end(); it != edits.begin();) {
        --it;
        content.replace(it.key(), it.value().first, it.value().second);
    }
    *ok = true;
    return content;
}
