// A real Orthanc started from its binary for the test, with its ModalityWorklists
// plugin, on 127.0.0.1 and ports probed free in 19200-19299 (header only).
#pragma once

#include <QByteArray>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

class OrthancServer
{
public:
    static QString binary()
    {
        for (const char *path : {"/usr/sbin/Orthanc", "/usr/bin/Orthanc"}) {
            if (QFileInfo(QString::fromLatin1(path)).isExecutable())
                return QString::fromLatin1(path);
        }
        return QString();
    }

    static QString worklistPlugin()
    {
        for (const char *path : {"/usr/share/orthanc/plugins/libModalityWorklists.so",
                                 "/usr/lib/orthanc/libModalityWorklists.so.1.10.1"}) {
            if (QFileInfo::exists(QString::fromLatin1(path)))
                return QString::fromLatin1(path);
        }
        return QString();
    }

    // A port on 127.0.0.1 in the range that nothing listens on right now.
    static int freePort(int after = 19199)
    {
        for (int port = after + 1; port <= 19299; ++port) {
            QTcpServer probe;
            if (probe.listen(QHostAddress::LocalHost, quint16(port)))
                return port;
        }
        return 0;
    }

    explicit OrthancServer(const QString &aeTitle = QStringLiteral("ARCHIVE")) : m_aeTitle(aeTitle)
    {
        m_dicomPort = freePort();
        m_httpPort = freePort(m_dicomPort);
        QDir(m_dir.path()).mkpath(QStringLiteral("db"));
        QDir(m_dir.path()).mkpath(QStringLiteral("worklists"));
        writeConfig();
    }

    ~OrthancServer() { stop(); }

    QString aeTitle() const { return m_aeTitle; }
    int dicomPort() const { return m_dicomPort; }
    QString worklistFolder() const { return m_dir.filePath(QStringLiteral("worklists")); }

    bool start()
    {
        if (m_process.state() != QProcess::NotRunning)
            return true;
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&m_process, &QProcess::readyRead,
                         [this] { m_log += m_process.readAll(); });
        m_process.start(binary(), {m_dir.filePath(QStringLiteral("orthanc.json"))});
        if (!m_process.waitForStarted(30000))
            return false;
        // Ready once its REST API answers.
        for (int i = 0; i < 600; ++i) {
            if (!get(QStringLiteral("/system")).isEmpty())
                return true;
            if (m_process.state() == QProcess::NotRunning)
                return false;
            QThread::msleep(100);
        }
        return false;
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(30000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
        m_log += m_process.readAll();
        QObject::disconnect(&m_process, nullptr, nullptr, nullptr);
    }

    // GET on the REST API; empty when it does not answer with 200.
    QByteArray get(const QString &path, QNetworkReply::NetworkError *error = nullptr)
    {
        QNetworkAccessManager manager;
        QNetworkRequest request(
            QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_httpPort).arg(path)));
        QNetworkReply *reply = manager.get(request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
        const QByteArray body = reply->isFinished() && reply->error() == QNetworkReply::NoError
                                    ? reply->readAll()
                                    : QByteArray();
        if (error)
            *error = reply->error();
        reply->deleteLater();
        return body;
    }

    QJsonDocument json(const QString &path) { return QJsonDocument::fromJson(get(path)); }

    // How many times the archive received the instance through C-STORE, counting
    // copies it did not keep (its own log, written by the Lua hook below).
    int timesReceived(const QString &sopInstanceUid)
    {
        m_log += m_process.readAll();
        return m_log.count(QByteArray("RECEIVED ") + sopInstanceUid.toLatin1() + '\n');
    }

    QByteArray log() const { return m_log; }

private:
    void writeConfig()
    {
        QFile lua(m_dir.filePath(QStringLiteral("count.lua")));
        lua.open(QIODevice::WriteOnly);
        lua.write("function ReceivedInstanceFilter(dicom, origin, info)\n"
                  "  print('RECEIVED ' .. dicom.SOPInstanceUID)\n"
                  "  return true\n"
                  "end\n");
        lua.close();

        const QString db = m_dir.filePath(QStringLiteral("db"));
        const QString config = QStringLiteral(R"({
  "Name": "test archive",
  "StorageDirectory": "%1",
  "IndexDirectory": "%1",
  "DicomAet": "%2",
  "DicomPort": %3,
  "HttpPort": %4,
  "RemoteAccessAllowed": false,
  "AuthenticationEnabled": false,
  "DicomCheckCalledAet": true,
  "DicomAlwaysAllowEcho": true,
  "DicomAlwaysAllowStore": true,
  "DicomAlwaysAllowFind": true,
  "DicomAlwaysAllowFindWorklist": true,
  "DefaultEncoding": "Utf8",
  "HttpTimeout": 30,
  "Plugins": ["%5"],
  "Worklists": {"Enable": true, "Database": "%6"},
  "LuaScripts": ["%7"]
})")
                                   .arg(db, m_aeTitle)
                                   .arg(m_dicomPort)
                                   .arg(m_httpPort)
                                   .arg(worklistPlugin(), worklistFolder(),
                                        m_dir.filePath(QStringLiteral("count.lua")));
        QFile file(m_dir.filePath(QStringLiteral("orthanc.json")));
        file.open(QIODevice::WriteOnly);
        file.write(config.toUtf8());
    }

    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/dicom-orthanc-XXXXXX")};
    QString m_aeTitle;
    int m_dicomPort = 0;
    int m_httpPort = 0;
    QProcess m_process;
    QByteArray m_log;
};
