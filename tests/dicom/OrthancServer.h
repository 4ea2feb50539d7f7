// A real Orthanc started from its binary for the test, with its ModalityWorklists
// plugin, on 127.0.0.1 and ports probed free in 19200-19299 (header only).
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDebug>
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

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

    // Binds 127.0.0.1:port without SO_REUSEADDR and without listening: while held,
    // nobody else can bind the port and connections to it are refused. -1 when taken
    // (also while the port is in TIME_WAIT, which Orthanc's HTTP server cannot bind over).
    static int holdPort(int port)
    {
        // Not inherited by the servers the tests start, which would keep the port bound.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
            return fd;
        ::close(fd);
        return -1;
    }

    // The next port of the range that can be bound right now. Ports go round the range
    // from a place that differs per process, since copies of these tests in other
    // checkouts may run at the same time.
    static int freePort()
    {
        static int last = 19200 + int(QCoreApplication::applicationPid() % 100);
        for (int tries = 0; tries < 100; ++tries) {
            last = last >= 19299 ? 19200 : last + 1;
            const int fd = holdPort(last);
            if (fd >= 0) {
                ::close(fd);
                return last;
            }
        }
        return 0;
    }

    // The AE title is unique to this server, so an association that reaches another
    // test's Orthanc on a reused port is refused instead of delivering there.
    OrthancServer()
    {
        static int count = 0;
        m_aeTitle = QStringLiteral("A%1_%2").arg(QCoreApplication::applicationPid()).arg(++count);
        m_dicomPort = freePort();
        m_hold = holdPort(m_dicomPort);
        QDir(m_dir.path()).mkpath(QStringLiteral("db"));
        QDir(m_dir.path()).mkpath(QStringLiteral("worklists"));
    }

    ~OrthancServer()
    {
        stop();
        if (m_hold >= 0)
            ::close(m_hold);
    }

    QString aeTitle() const { return m_aeTitle; }
    // Lets the test put a peer of its own on the DICOM port instead of Orthanc.
    void releasePort()
    {
        if (m_hold >= 0)
            ::close(m_hold);
        m_hold = -1;
    }
    int dicomPort() const { return m_dicomPort; }
    // DICOM over TLS only, with these PEM files; `trusted` vouches for the stations.
    void setTls(const QString &certificate, const QString &privateKey, const QString &trusted,
                bool requireStationCertificate)
    {
        m_tls = QStringLiteral(R"(
  "DicomTlsEnabled": true,
  "DicomTlsCertificate": "%1",
  "DicomTlsPrivateKey": "%2",
  "DicomTlsTrustedCertificates": "%3",
  "DicomTlsRemoteCertificateRequired": %4,)")
                    .arg(certificate, privateKey, trusted,
                         QLatin1String(requireStationCertificate ? "true" : "false"));
    }
    // The station as a modality the archive reports storage commitment to (before start()).
    void addStation(const QString &aeTitle, int port)
    {
        m_stationAe = aeTitle;
        m_stationPort = port;
    }
    QString worklistFolder() const { return m_dir.filePath(QStringLiteral("worklists")); }

    bool start()
    {
        if (m_process.state() != QProcess::NotRunning)
            return true;
        if (m_hold >= 0)
            ::close(m_hold);
        m_hold = -1;
        // The DICOM port stays (the station knows it); the REST port is the test's own
        // and is taken afresh, since the last one may still be in TIME_WAIT, and again
        // when a test of another checkout took it between the probe and Orthanc's bind.
        for (int attempt = 0; attempt < 3; ++attempt) {
            m_httpPort = freePort();
            writeConfig();
            const int logged = m_log.size();
            if (launch())
                return true;
            if (!m_log.mid(logged).contains("HTTP server is privileged or already in use"))
                break;
        }
        qWarning().noquote() << "Orthanc did not start:" << m_log.right(2000);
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
        // While stopped, the port stays ours: connections are refused, as to a server that is down.
        m_hold = holdPort(m_dicomPort);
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
    bool launch()
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::disconnect(&m_process, nullptr, nullptr, nullptr);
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
                break;
            QThread::msleep(100);
        }
        m_process.waitForFinished(1000);
        m_log += m_process.readAll();
        return false;
    }

    void writeConfig()
    {
        QFile lua(m_dir.filePath(QStringLiteral("count.lua")));
        lua.open(QIODevice::WriteOnly);
        // Objects of the patient "REFUSE" are deleted once stored, so the archive's
        // storage commitment reports them as failed.
        lua.write("function ReceivedInstanceFilter(dicom, origin, info)\n"
                  "  print('RECEIVED ' .. dicom.SOPInstanceUID)\n"
                  "  return true\n"
                  "end\n"
                  "function OnStoredInstance(instanceId, tags, metadata, origin)\n"
                  "  if tags['PatientID'] == 'REFUSE' then\n"
                  "    RestApiDelete('/instances/' .. instanceId)\n"
                  "    print('DELETED ' .. tags['SOPInstanceUID'])\n"
                  "  end\n"
                  "end\n");
        lua.close();

        const QString db = m_dir.filePath(QStringLiteral("db"));
        const QString config =
            QStringLiteral(R"({%9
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
  "LuaScripts": ["%7"],
  "DicomModalities": {%8}
})")
                .arg(db, m_aeTitle)
                .arg(m_dicomPort)
                .arg(m_httpPort)
                .arg(worklistPlugin(), worklistFolder(),
                     m_dir.filePath(QStringLiteral("count.lua")), modalities(), m_tls);
        QFile file(m_dir.filePath(QStringLiteral("orthanc.json")));
        file.open(QIODevice::WriteOnly);
        file.write(config.toUtf8());
    }

    QString modalities() const
    {
        if (m_stationAe.isEmpty())
            return QString();
        return QStringLiteral(R"("station": {"AET": "%1", "Host": "127.0.0.1", "Port": %2,)"
                              R"( "AllowStorageCommitment": true})")
            .arg(m_stationAe)
            .arg(m_stationPort);
    }

    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/dicom-orthanc-XXXXXX")};
    QString m_aeTitle;
    int m_dicomPort = 0;
    int m_hold = -1;
    int m_httpPort = 0;
    QString m_stationAe;
    int m_stationPort = 0;
    QProcess m_process;
    QByteArray m_log;
    QString m_tls;
};
