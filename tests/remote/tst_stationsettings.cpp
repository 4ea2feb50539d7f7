// TestSupport.h uses QAbstractButton without including it.
#include <QAbstractButton>

#include "StationSettings.h"
#include "TestSupport.h"

#include <QFile>
#include <QtTest>

// Data-driven checks that StationSettings reads station.ini: the login and peer list, the TCP
// service values with their fallbacks, and the capture keys.
class StationSettingsTest : public QObject
{
    Q_OBJECT

private slots:
    void readsFile_data();
    void readsFile();
    void tcpService_data();
    void tcpService();
    void captureKeys_data();
    void captureKeys();
    void shippedFileHoldsTheDefaults();
};

void StationSettingsTest::readsFile_data()
{
    QTest::addColumn<bool>("writeFile");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("hash");
    QTest::addColumn<QStringList>("peers");

    // Loopback addresses are what a missing file or a missing [tcp] section yields.
    const QStringList loopback{"127.0.0.1", "::1"};
    // Without a file the settings are not usable and every value falls back.
    QTest::newRow("no file") << false << QByteArray() << false << QString() << QString()
                             << loopback;
    // Peers are split on commas and trimmed, and the empty entry after the trailing comma is
    // dropped; the password hash is kept exactly as written.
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
    // An empty allowedPeers means no peers at all, not the loopback default.
    QTest::newRow("explicitly empty") << true << QByteArray("[tcp]\nallowedPeers=\n") << true
                                      << QString() << QString() << QStringList();
}

void StationSettingsTest::readsFile()
{
    QFETCH(bool, writeFile);
    QFETCH(QByteArray, content);
    // ScopedWorkDir provides an empty working directory, so the relative station.ini written here
    // is the one StationSettings finds at the path checked below.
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

    // With only the section header, the values are port 8888, 32 clients and an idle timeout of
    // 300000 ms, which is five minutes.
    QTest::newRow("defaults") << QByteArray("[tcp]\n") << false << 8888 << 32 << 300000;
    // idleTimeout is given in seconds and may be fractional: 0.25 s gives 250 ms.
    QTest::newRow("all set") << QByteArray("[tcp]\nautostart=true\nport=9100\nmaxClients=4\n"
                                           "idleTimeout=0.25\n")
                             << true << 9100 << 4 << 250;
    // Each out-of-range value falls back on its own: a port above 65535, zero clients and a
    // negative timeout all give the defaults.
    QTest::newRow("out of range") << QByteArray("[tcp]\nautostart=no\nport=70000\nmaxClients=0\n"
                                                "idleTimeout=-5\n")
                                  << false << 8888 << 32 << 300000;
    // Text that is not a number also falls back, while autostart accepts Yes as true, just as no
    // above reads as false.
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
    // tcpPort is converted to int to match the int data column.
    QTEST(int(settings.tcpPort()), "port");
    QTEST(settings.tcpMaxClients(), "maxClients");
    QTEST(settings.tcpIdleTimeoutMs(), "idleMs");
}

void StationSettingsTest::captureKeys_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("photo");
    QTest::addColumn<QStringList>("zoomIn");
    // Without a [keys] section, F5 takes a photo and both + and = zoom in.
    QTest::newRow("no keys section")
        << QByteArray("[login]\naccount=a\n") << QStringList{"F5"} << QStringList{"+", "="};
    QTest::newRow("two pedal keys") << QByteArray("[keys]\nphoto=Space, F9\n")
                                    << QStringList{"Space", "F9"} << QStringList{"+", "="};
    // An unknown key name is dropped with a warning, and the other names in the same list are
    // kept.
    QTest::newRow("unknown key dropped") << QByteArray("[keys]\nphoto=Pedal, Ctrl+P\nzoomIn=PgUp\n")
                                         << QStringList{"Ctrl+P"} << QStringList{"PgUp"};
    // An empty value turns the action off instead of restoring the default.
    QTest::newRow("turned off") << QByteArray("[keys]\nphoto=\nzoomIn=\n") << QStringList{}
                                << QStringList{};
}

void StationSettingsTest::captureKeys()
{
    QFETCH(QByteArray, content);
    testsupport::ScopedWorkDir dir;
    QFile file(QStringLiteral("station.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();

    // The expected warning is registered only for the row that produces it, and before the call
    // that logs it, because an ignored message that never appears fails the test.
    if (content.contains("Pedal"))
        QTest::ignoreMessage(QtWarningMsg,
                             "[StationSettings] 无法识别的按键: \"keys/photo\" \"Pedal\"");
    const CaptureKeys keys = StationSettings().captureKeys();
    // PortableText gives the same key names on every platform and locale, matching the texts in
    // the data rows.
    const auto names = [](const QList<QKeySequence> &sequences) {
        QStringList list;
        for (const QKeySequence &sequence : sequences)
            list << sequence.toString(QKeySequence::PortableText);
        return list;
    };
    QTEST(names(keys.photo), "photo");
    QTEST(names(keys.zoomIn), "zoomIn");
    // No row sets fullScreen, so it keeps its default, F11.
    QCOMPARE(names(keys.fullScreen), QStringList{"F11"});
}

// The comments of the shipped file document the defaults: they must be the defaults.
void StationSettingsTest::shippedFileHoldsTheDefaults()
{
    // Reads the config file from the source tree, whose path is built in at compile time.
    const CaptureKeys shipped =
        StationSettings(QStringLiteral(ORVIK_SOURCE_DIR "/config/station.ini")).captureKeys();
    const CaptureKeys defaults = StationSettings::defaultCaptureKeys();
    QCOMPARE(shipped.photo, defaults.photo);
    QCOMPARE(shipped.record, defaults.record);
    QCOMPARE(shipped.freeze, defaults.freeze);
    QCOMPARE(shipped.zoomIn, defaults.zoomIn);
    QCOMPARE(shipped.zoomOut, defaults.zoomOut);
    QCOMPARE(shipped.zoomFit, defaults.zoomFit);
    QCOMPARE(shipped.fullScreen, defaults.fullScreen);
}

// Runs every test function of this class and returns QTest's result.
int runStationSettingsTests(int argc, char **argv)
{
    StationSettingsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_stationsettings.moc"
