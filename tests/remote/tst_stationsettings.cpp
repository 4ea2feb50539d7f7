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

int runStationSettingsTests(int argc, char **argv)
{
    StationSettingsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_stationsettings.moc"
