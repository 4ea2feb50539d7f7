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
    // Hand-edited files are UTF-8: a Chinese institution name must read back as typed.
    m_settings.setIniCodec("UTF-8");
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

DicomSettings StationSettings::dicom() const
{
    DicomSettings d;
    if (!isUsable())
        return d;
    const auto text = [this](const char *key, const QString &fallback) {
        const QString value =
            m_settings.value(QLatin1String("dicom/") + QLatin1String(key)).toString().trimmed();
        return value.isEmpty() ? fallback : value;
    };
    const auto port = [this](const char *key, int fallback) {
        bool ok = false;
        const int value = m_settings.value(QLatin1String("dicom/") + QLatin1String(key)).toInt(&ok);
        return ok && value > 0 && value <= 65535 ? value : fallback;
    };
    d.stationAeTitle = text("stationAeTitle", d.stationAeTitle);
    d.archiveHost = text("archiveHost", d.archiveHost);
    d.archivePort = port("archivePort", d.archivePort);
    d.archiveAeTitle = text("archiveAeTitle", d.archiveAeTitle);
    d.worklistHost = text("worklistHost", d.worklistHost);
    d.worklistPort = port("worklistPort", d.worklistPort);
    d.worklistAeTitle = text("worklistAeTitle", d.worklistAeTitle);
    d.institution = text("institution", d.institution);
    d.uidRoot = text("uidRoot", d.uidRoot);
    return d;
}

bool StationSettings::setDicom(const DicomSettings &d)
{
    m_settings.beginGroup(QStringLiteral("dicom"));
    m_settings.setValue(QStringLiteral("stationAeTitle"), d.stationAeTitle);
    m_settings.setValue(QStringLiteral("archiveHost"), d.archiveHost);
    m_settings.setValue(QStringLiteral("archivePort"), d.archivePort);
    m_settings.setValue(QStringLiteral("archiveAeTitle"), d.archiveAeTitle);
    m_settings.setValue(QStringLiteral("worklistHost"), d.worklistHost);
    m_settings.setValue(QStringLiteral("worklistPort"), d.worklistPort);
    m_settings.setValue(QStringLiteral("worklistAeTitle"), d.worklistAeTitle);
    m_settings.setValue(QStringLiteral("institution"), d.institution);
    m_settings.setValue(QStringLiteral("uidRoot"), d.uidRoot);
    m_settings.endGroup();
    m_settings.sync();
    return m_settings.status() == QSettings::NoError;
}

namespace {

QList<QKeySequence> keys(std::initializer_list<const char *> texts)
{
    QList<QKeySequence> list;
    for (const char *text : texts)
        list << QKeySequence(QString::fromLatin1(text), QKeySequence::PortableText);
    return list;
}

} // namespace

CaptureKeys StationSettings::defaultCaptureKeys()
{
    return {keys({"F5"}), keys({"F6"}), keys({"F7"}), keys({"+", "="}),
            keys({"-"}),  keys({"0"}),  keys({"F11"})};
}

CaptureKeys StationSettings::captureKeys() const
{
    CaptureKeys result = defaultCaptureKeys();
    if (!isUsable())
        return result;
    const struct
    {
        const char *name;
        QList<QKeySequence> CaptureKeys::*field;
    } actions[] = {
        {"photo", &CaptureKeys::photo},           {"record", &CaptureKeys::record},
        {"freeze", &CaptureKeys::freeze},         {"zoomIn", &CaptureKeys::zoomIn},
        {"zoomOut", &CaptureKeys::zoomOut},       {"zoomFit", &CaptureKeys::zoomFit},
        {"fullScreen", &CaptureKeys::fullScreen},
    };
    for (const auto &action : actions) {
        const QString key = QStringLiteral("keys/") + QLatin1String(action.name);
        if (!m_settings.contains(key))
            continue;
        QList<QKeySequence> parsed;
        // "a, b" arrives as a list; a lone "," would be an empty list.
        for (const QString &entry : m_settings.value(key).toStringList()) {
            const QString text = entry.trimmed();
            if (text.isEmpty())
                continue;
            const QKeySequence sequence(text, QKeySequence::PortableText);
            if (sequence.isEmpty() || sequence[0] == Qt::Key_unknown) {
                qWarning() << "[StationSettings] 无法识别的按键:" << key << text;
                continue;
            }
            parsed << sequence;
        }
        result.*action.field = parsed;
    }
    return result;
}
