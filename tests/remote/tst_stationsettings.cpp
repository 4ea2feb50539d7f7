// TestSupport.h uses QAbstractButton without including it.
#include <QAbstractButton>

#include "StationSettings.h"
#include "TestSupport.h"

#include <QFile>
#include <QtTest>

class StationSettingsTest : public QObject
{
    Q_OBJECT

private slots:
    void readsFile_data();
    void readsFile();
    void tcpService_data();
    void tcpService();
};

void StationSettingsTest::readsFile_data()
{
    QTest::addColumn<bool>("writeFile");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("hash");
    QTest::addColumn<QStringList>("peers");

    const QStringList loopback{"127.0.0.1", "::1"};
    QTest::newRow("no file") << false << QByteArray() << false << QString() << QString()
                             << loopback;
    QTest::newRow("full file")
        << true
        << QByteArray(
               "[login]\naccount=operator\npasswordHash=pbkdf2-sha256$120000$c2FsdA==$aGFzaA="
               "=\n[tcp]\nallowedPeers=10.1.2.3,  ::1 ,\n")
        << true << "operator"
        << "pbkdf2-sha256$120000$c2FsdA==$aGFzaA==" << QStringList{"10.1.2.3", "::1"};
    QTest::newRow("no tcp section") << true << QByteArray("[login]\naccount=operator\n") << true
                                    << "operator" << QString() << loopback;
    QTest::newRow("single peer") << true << QByteArray("[tcp]\nallowedPeers=::1\n") << true
                                 << QString() << QString() << QStringList{"::1"};
    QTest::newRow("explicitly empty") << true << QByteArray("[tcp]\nallowedPeers=\n") << true
                                      << QString() << QString() << QStringList();
}

void StationSettingsTest::readsFile()
{
    QFETCH(bool, writeFile);
    QFETCH(QByteArray, content);
    testsupport::ScopedWorkDir dir;
    if (writeFile) {
        QFile file(QStringLiteral("station.ini"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    const StationSettings settings;
    QCOMPARE(settings.path(), dir.workDir() + QStringLiteral("/station.ini"));
    QTEST(settings.isUsable(), "usable");
    QTEST(settings.account(), "account");
    QTEST(settings.passwordHash(), "hash");
    QTEST(settings.allowedPeers(), "peers");
}

void StationSettingsTest::tcpService_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("autostart");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("maxClients");
    QTest::addColumn<int>("idleMs");

    QTest::newRow("defaults") << QByteArray("[tcp]\n") << false << 8888 << 32 << 300000;
    QTest::newRow("all set") << QByteArray("[tcp]\nautostart=true\nport=9100\nmaxClients=4\n"
                                           "idleTimeout=0.25\n")
                             << true << 9100 << 4 << 250;
    QTest::newRow("out of range") << QByteArray("[tcp]\nautostart=no\nport=70000\nmaxClients=0\n"
                                                "idleTimeout=-5\n")
                                  << false << 8888 << 32 << 300000;
    QTest::newRow("not numbers") << QByteArray("[tcp]\nautostart=Yes\nport=http\nmaxClients=\n"
                                               "idleTimeout=5 minutes\n")
                                 << true << 8888 << 32 << 300000;
}

void StationSettingsTest::tcpService()
{
    QFETCH(QByteArray, content);
    testsupport::ScopedWorkDir dir;
    QFile file(QStringLiteral("station.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();

    const StationSettings settings;
    QTEST(settings.tcpAutostart(), "autostart");
    QTEST(int(settings.tcpPort()), "port");
    QTEST(settings.tcpMaxClients(), "maxClients");
    QTEST(settings.tcpIdleTimeoutMs(), "idleMs");
}

int runStationSettingsTests(int argc, char **argv)
{
    StationSettingsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_stationsettings.moc"
