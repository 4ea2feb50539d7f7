/*
 * Tests StationSettings and its StationConfig by writing raw INI bytes to station.ini inside a
 * fresh testsupport::ScopedWorkDir, building a settings object and comparing its getters with
 * data-driven rows. The rows cover defaults for missing or malformed values, range checks that log
 * a warning and fall back, the factory file matching the key table, and saves that rewrite only
 * changed lines while keeping comments and foreign groups. They also cover values read back
 * through QSettings and the changed and valueChanged signals. Every test starts from its own
 * directory, so no file or loaded state from another test is seen.
 */
#include "StationSettings.h"
#include "TestSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Creates or truncates path and writes content. An open failure is silent, so the later read or
// comparison in the test is what reports it.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

// Returns an empty array when the file cannot be opened, so a missing file reads the same as an
// empty one.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Qt Test runs each private slot as a test. When a slot X has an X_data partner, the data slot
// runs first and each newRow becomes a separate run of X.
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
    void outOfRangeFallsBack_data();
    void outOfRangeFallsBack();
    void factoryFileFollowsTable();
    void saveEditsOnlyChangedLines_data();
    void saveEditsOnlyChangedLines();
    void savedTextReadsBackEverywhere_data();
    void savedTextReadsBackEverywhere();
    void changeSignal();
    void savedValuesTellOldAndNew();
    void foreignFileIsNotRewritten_data();
    void foreignFileIsNotRewritten();
};

// A missing file is not usable, but a file without a tcp section is. A missing allowedPeers key
// gives the loopback pair, while an empty one gives an empty list rather than the default.
void StationSettingsTest::readsFile_data()
{
    QTest::addColumn<bool>("writeFile");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("hash");
    QTest::addColumn<QStringList>("peers");

    // The peers expected when no allowedPeers key is present.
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
    // QFETCH declares a local bool named writeFile that hides the namespace helper, which is why
    // this test opens the file with QFile directly.
    if (writeFile) {
        QFile file(QStringLiteral("station.ini"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // A default-constructed object is expected to resolve station.ini against the current
    // directory, giving the absolute path checked below.
    const StationSettings settings;
    QCOMPARE(settings.path(), dir.workDir() + QStringLiteral("/station.ini"));
    // QTEST compares the value with the named column of the current row, and both must have the
    // same type.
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

    // With only a tcp header, every value takes its default: port 8888, 32 clients and an idle
    // timeout of 300000 ms.
    QTest::newRow("defaults") << QByteArray("[tcp]\n") << false << 8888 << 32 << 300000;
    // idleTimeout is given in seconds and may be fractional: 0.25 s becomes 250 ms.
    QTest::newRow("all set") << QByteArray("[tcp]\nautostart=true\nport=9100\nmaxClients=4\n"
                                           "idleTimeout=0.25\n")
                             << true << 9100 << 4 << 250;
    // Port 70000 is above 65535, zero clients and a negative timeout are rejected, so each falls
    // back to its default, and "no" reads as false.
    QTest::newRow("out of range") << QByteArray("[tcp]\nautostart=no\nport=70000\nmaxClients=0\n"
                                                "idleTimeout=-5\n")
                                  << false << 8888 << 32 << 300000;
    // "Yes" is expected to read as true. Values that are not plain numbers fall back, including an
    // empty value and a number followed by a unit.
    QTest::newRow("not numbers") << QByteArray("[tcp]\nautostart=Yes\nport=http\nmaxClients=\n"
                                               "idleTimeout=5 minutes\n")
                                 << true << 8888 << 32 << 300000;
    // Exponent notation is not accepted for the port, and "nan" is not accepted as a timeout, so
    // both give defaults.
    QTest::newRow("nan and exponent")
        << QByteArray("[tcp]\nport=9e3\nidleTimeout=nan\n") << false << 8888 << 32 << 300000;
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
    // tcpPort returns a quint16, as changeSignal shows, so it is cast to int to match the column
    // type that QTEST needs.
    QTEST(int(settings.tcpPort()), "port");
    QTEST(settings.tcpMaxClients(), "maxClients");
    QTEST(settings.tcpIdleTimeoutMs(), "idleMs");
}

void StationSettingsTest::captureKeys_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("photo");
    QTest::addColumn<QStringList>("zoomIn");
    // Without a keys section the defaults hold: F5 for photo, and both "+" and "=" for zoom in.
    QTest::newRow("no keys section")
        << QByteArray("[login]\naccount=a\n") << QStringList{"F5"} << QStringList{"+", "="};
    QTest::newRow("two pedal keys") << QByteArray("[keys]\nphoto=Space, F9\n")
                                    << QStringList{"Space", "F9"} << QStringList{"+", "="};
    // "Pedal" is not a key name, so it is dropped and logged while Ctrl+P is kept. A zoomIn value
    // replaces both defaults rather than adding to them.
    QTest::newRow("unknown key dropped") << QByteArray("[keys]\nphoto=Pedal, Ctrl+P\nzoomIn=PgUp\n")
                                         << QStringList{"Ctrl+P"} << QStringList{"PgUp"};
    // An empty value turns the binding off, unlike a missing key, which keeps the default.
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

    // Only the row naming Pedal logs. The expected warning must be registered before the
    // constructor runs, and Qt Test fails the run if it never appears.
    if (content.contains("Pedal"))
        QTest::ignoreMessage(QtWarningMsg,
                             "[StationSettings] 无法识别的按键: \"keys/photo\" \"Pedal\"");
    const CaptureKeys keys = StationSettings().captureKeys();
    // Comparing PortableText strings keeps the check independent of platform key names.
    const auto names = [](const QList<QKeySequence> &sequences) {
        QStringList list;
        for (const QKeySequence &sequence : sequences)
            list << sequence.toString(QKeySequence::PortableText);
        return list;
    };
    QTEST(names(keys.photo), "photo");
    QTEST(names(keys.zoomIn), "zoomIn");
    // No row configures fullScreen, so it always keeps its F11 default here.
    QCOMPARE(names(keys.fullScreen), QStringList{"F11"});
}

void StationSettingsTest::outOfRangeFallsBack_data()
{
    QTest::addColumn<QByteArray>("line"); // in [dicom]
    // The StationKey is stored as an int column and turned back into the enum with
    // StationKey(key).
    QTest::addColumn<int>("key");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("logged");

    const auto row = [](const char *name, const char *line, StationKey key, const QVariant &value,
                        bool logged) {
        QTest::newRow(name) << QByteArray(line) << int(key) << value << logged;
    };
    // Ports from 1 to 65535 are taken. Zero, 65536 and "104a" fall back to 104 and log the key's
    // path.
    row("port at the bottom", "archivePort=1", StationKey::DicomArchivePort, 1, false);
    row("port at the top", "archivePort=65535", StationKey::DicomArchivePort, 65535, false);
    row("port zero", "archivePort=0", StationKey::DicomArchivePort, 104, true);
    row("port too high", "worklistPort=65536", StationKey::DicomWorklistPort, 104, true);
    row("port not a number", "worklistPort=104a", StationKey::DicomWorklistPort, 104, true);
    // An AE title of 16 characters is kept, while 17 characters fall back to "PACS" with a
    // warning.
    row("ae of 16", "archiveAeTitle=ABCDEFGHIJKLMNOP", StationKey::DicomArchiveAeTitle,
        "ABCDEFGHIJKLMNOP", false);
    row("ae of 17", "archiveAeTitle=ABCDEFGHIJKLMNOPQ", StationKey::DicomArchiveAeTitle, "PACS",
        true);
    // An empty stationAeTitle gives the default without any warning, unlike the rejected values
    // around it.
    row("empty ae", "stationAeTitle=", StationKey::DicomStationAeTitle, "ORVIK_ES", false);
    // 65 characters exceed the institution limit, so it falls back to its empty default.
    row("institution too long", QByteArray(QByteArray("institution=") + QByteArray(65, 'x')),
        StationKey::DicomInstitution, "", true);
    // A quoted value containing a comma reads as one string, not as a list.
    row("quoted institution with a comma", "institution=\"Clinic, Ward 2\"",
        StationKey::DicomInstitution, "Clinic, Ward 2", false);
    row("chinese institution", "institution=第一人民医院", StationKey::DicomInstitution,
        QStringLiteral("第一人民医院"), false);
    // Text after " ;" is an inline comment, and the space before it is dropped from the value.
    row("inline comment", "archiveHost=pacs.local ; the old one", StationKey::DicomArchiveHost,
        "pacs.local", false);
}

void StationSettingsTest::outOfRangeFallsBack()
{
    QFETCH(QByteArray, line);
    QFETCH(int, key);
    QFETCH(QVariant, value);
    QFETCH(bool, logged);
    testsupport::ScopedWorkDir dir;
    // Each row's file is a dicom group holding just that one line.
    writeFile(QStringLiteral("station.ini"), "[dicom]\n" + line + '\n');

    // entry.path(), for example "dicom/archivePort", is what the expected warning must name.
    const SettingKey &entry = StationConfig::key(StationKey(key));
    if (logged)
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(QStringLiteral("设置值无效，使用默认值: \"%1\"").arg(entry.path())));
    // The stored value is compared as a QVariant, so the default of 104 must come back as the same
    // int as the row's value.
    QCOMPARE(StationSettings().config()->value(StationKey(key)), value);
}

// The factory file is what the table writes, and reads back as the table's defaults; the
// credentials are values of the file only, never compiled in.
void StationSettingsTest::factoryFileFollowsTable()
{
    // The factory file is the one kept under config/ in the source tree.
    const QString factory = QStringLiteral(ORVIK_SOURCE_DIR "/config/station.ini");
    StationConfig *config = StationConfig::of(factory);
    QVERIFY(config->isUsable());
    QHash<StationKey, QByteArray> credentials;
    for (const SettingKey &key : StationConfig::table()) {
        // Pointer identity shows that key() returns this exact table entry. If two entries shared
        // a key, one of them would fail here.
        QVERIFY2(&StationConfig::key(key.key) == &key, qPrintable(key.path()));
        const QVariant fallback = key.defaultParsed();
        QVERIFY2(fallback.isValid(), qPrintable(key.path()));
        // Credential entries must have an empty compiled-in default and a non-empty value in the
        // factory file. These values are collected so factoryText can regenerate the file.
        if (key.credential) {
            QVERIFY2(fallback.toString().isEmpty(), qPrintable(key.path()));
            QVERIFY2(!config->value(key.key).toString().isEmpty(), qPrintable(key.path()));
            credentials.insert(key.key, config->value(key.key).toString().toUtf8());
        } else {
            QCOMPARE(config->value(key.key), fallback);
        }
    }
    // Regenerating the file from the table plus the credentials must reproduce the file exactly.
    // Comparing as QString makes a mismatch readable.
    QCOMPARE(QString::fromUtf8(readFile(factory)),
             QString::fromUtf8(StationConfig::factoryText(credentials)));

    const StationSettings shipped(factory);
    QCOMPARE(shipped.captureKeys().zoomIn, StationSettings::defaultCaptureKeys().zoomIn);
    QCOMPARE(shipped.dicom(), DicomSettings());
}

void StationSettingsTest::saveEditsOnlyChangedLines_data()
{
    // After a save, only the changed values are replaced in place. In "archiveHost = old.local ;
    // ..." the spacing and inline comment stay, and the new key is added after the group's last
    // key, before the blank line.
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");

    // The page saves: archive host and port changed, institution new, the rest as it was.
    QTest::newRow("comments, unknown keys and groups")
        << QByteArray("; Hand-written header\n"
                      "[login]\naccount=op\n\n"
                      "[dicom]\n"
                      "; the archive\n"
                      "archiveHost = old.local ; moved in May\n"
                      "archivePort=104\n"
                      "legacyOption=keep me\n"
                      "stationAeTitle=ORVIK_ES\n"
                      "\n"
                      "; the vendor's own group\n"
                      "[vendor]\n"
                      "serial=\"A, B\"\n")
        << QByteArray("; Hand-written header\n"
                      "[login]\naccount=op\n\n"
                      "[dicom]\n"
                      "; the archive\n"
                      "archiveHost = pacs.local ; moved in May\n"
                      "archivePort=11112\n"
                      "legacyOption=keep me\n"
                      "stationAeTitle=ORVIK_ES\n"
                      "institution=\"第一医院, 内镜室\"\n"
                      "\n"
                      "; the vendor's own group\n"
                      "[vendor]\n"
                      "serial=\"A, B\"\n");
    // CRLF line ends are kept for changed and added lines, and a final line end is added to the
    // last line.
    QTest::newRow("windows line ends, no final newline")
        << QByteArray("[dicom]\r\narchiveHost=old.local\r\narchivePort=104")
        << QByteArray("[dicom]\r\narchiveHost=pacs.local\r\narchivePort=11112\r\n"
                      "institution=\"第一医院, 内镜室\"\r\n");
    // A missing group is appended after a blank line at the end of the file.
    QTest::newRow("no dicom group")
        << QByteArray("[login]\naccount=op\n")
        << QByteArray("[login]\naccount=op\n\n[dicom]\narchiveHost=pacs.local\n"
                      "archivePort=11112\ninstitution=\"第一医院, 内镜室\"\n");
    // With no file, the save creates one holding only the dicom group with the changed values.
    QTest::newRow("no file") << QByteArray()
                             << QByteArray("[dicom]\narchiveHost=pacs.local\narchivePort=11112\n"
                                           "institution=\"第一医院, 内镜室\"\n");
    // When a key appears twice, only the last occurrence is edited, and the first is left as it
    // was.
    QTest::newRow("key given twice: the last one counts")
        << QByteArray("[dicom]\narchiveHost=first\narchiveHost=old.local\n")
        << QByteArray("[dicom]\narchiveHost=first\narchiveHost=pacs.local\n"
                      "archivePort=11112\ninstitution=\"第一医院, 内镜室\"\n");
}

void StationSettingsTest::saveEditsOnlyChangedLines()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    testsupport::ScopedWorkDir dir;
    // An empty "before" writes no file, which covers the no-file row.
    if (!before.isEmpty())
        writeFile(QStringLiteral("station.ini"), before);

    StationSettings settings;
    DicomSettings dicom = settings.dicom();
    dicom.archiveHost = QStringLiteral("pacs.local");
    dicom.archivePort = 11112;
    dicom.institution = QStringLiteral("第一医院, 内镜室");
    // setDicom returns true once the file holds the new values.
    QVERIFY(settings.setDicom(dicom));
    QCOMPARE(QString::fromUtf8(readFile(QStringLiteral("station.ini"))), QString::fromUtf8(after));
    // The object must report the values just saved without needing to be rebuilt.
    QCOMPARE(settings.dicom(), dicom);

    // Qt's own reader, as any other tool reading the file, sees the same values.
    QSettings qt(QStringLiteral("station.ini"), QSettings::IniFormat);
    // setIniCodec("UTF-8") makes Qt 5's QSettings decode the Chinese institution the way it was
    // written.
    qt.setIniCodec("UTF-8");
    // NoError shows the edited file still parses as INI for QSettings.
    QCOMPARE(qt.status(), QSettings::NoError);
    QCOMPARE(qt.value(QStringLiteral("dicom/archiveHost")).toString(), dicom.archiveHost);
    QCOMPARE(qt.value(QStringLiteral("dicom/archivePort")).toInt(), dicom.archivePort);
    QCOMPARE(qt.value(QStringLiteral("dicom/institution")).toString(), dicom.institution);
}

void StationSettingsTest::savedTextReadsBackEverywhere_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("comma") << "Ward 2, East";
    QTest::newRow("semicolon") << "A; B";
    QTest::newRow("equals") << "a=b";
    QTest::newRow("quotes and backslash") << "say \"hi\" \\o/";
    QTest::newRow("starts with @") << "@home";
    // The escape is split into two literals so that "1" is not read as part of the \x01 hex
    // escape.
    QTest::newRow("control characters") << "tab\there\x01"
                                           "1";
    QTest::newRow("hash first") << "#1 clinic";
    QTest::newRow("chinese") << QStringLiteral("内镜中心");
    // These characters lie outside the 16-bit range, so they are stored as surrogate pairs in
    // QString.
    QTest::newRow("beyond 16 bits") << QStringLiteral("Clinic 𠀀𝄞");
}

// Any text the page may save comes back as typed, through this store and through QSettings.
void StationSettingsTest::savedTextReadsBackEverywhere()
{
    QFETCH(QString, text);
    testsupport::ScopedWorkDir dir;
    StationSettings settings;
    DicomSettings dicom;
    dicom.institution = text;
    QVERIFY(settings.setDicom(dicom));

    // Copying to another path makes the value come from a fresh parse of the bytes on disk, rather
    // than from the copy already loaded for station.ini.
    writeFile(QStringLiteral("copy.ini"), readFile(QStringLiteral("station.ini")));
    QCOMPARE(StationSettings(QStringLiteral("copy.ini")).dicom().institution, text);
    QSettings qt(QStringLiteral("station.ini"), QSettings::IniFormat);
    qt.setIniCodec("UTF-8");
    QCOMPARE(qt.value(QStringLiteral("dicom/institution")).toString(), text);
}

void StationSettingsTest::changeSignal()
{
    testsupport::ScopedWorkDir dir;
    writeFile(QStringLiteral("station.ini"),
              "; kept\n[tcp]\nport=9100\n[dicom]\narchivePort=104\n");
    StationSettings settings;
    // changed carries the name of the group whose values differ.
    QSignalSpy spy(settings.config(), &StationConfig::changed);
    QCOMPARE(settings.tcpPort(), quint16(9100));

    // Saving what the file holds writes nothing and says nothing.
    const QByteArray unchanged = readFile(QStringLiteral("station.ini"));
    // Saving the current values still returns true, but writes nothing and emits nothing.
    QVERIFY(settings.setDicom(settings.dicom()));
    QCOMPARE(readFile(QStringLiteral("station.ini")), unchanged);
    QCOMPARE(spy.size(), 0);
    // Nor does a value the file would not take back.
    DicomSettings outOfRange = settings.dicom();
    outOfRange.archiveHost = QStringLiteral("pacs.local");
    // Port 0 is out of range. The whole save is refused, and the valid archiveHost change is not
    // written either.
    outOfRange.worklistPort = 0;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("dicom/worklistPort")));
    QVERIFY(!settings.setDicom(outOfRange));
    QCOMPARE(readFile(QStringLiteral("station.ini")), unchanged);
    QCOMPARE(spy.size(), 0);

    DicomSettings dicom = settings.dicom();
    dicom.archiveHost = QStringLiteral("pacs.local");
    // One save that changes one group emits exactly one changed signal, named "dicom".
    QVERIFY(settings.setDicom(dicom));
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.takeFirst().at(0).toString(), QStringLiteral("dicom"));
    // Every view of the file shares the one loaded copy.
    QCOMPARE(StationSettings(dir.workDir() + QStringLiteral("/station.ini")).dicom().archiveHost,
             dicom.archiveHost);

    // A hand edit is picked up on the next read, without a restart.
    writeFile(QStringLiteral("station.ini"),
              "; kept\n[tcp]\nport=9200\n[dicom]\narchiveHost=pacs.local\n");
    // The next getter rereads the edited file. Only "tcp" is signalled because the dicom values
    // are unchanged: the host is the same, and the removed archivePort defaults to 104, as the
    // fallback rows show.
    QCOMPARE(settings.tcpPort(), quint16(9200));
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.takeFirst().at(0).toString(), QStringLiteral("tcp"));

    // A removed file means the defaults.
    QVERIFY(QFile::remove(QStringLiteral("station.ini")));
    QCOMPARE(settings.dicom().archiveHost, QString());
    QCOMPARE(settings.tcpPort(), quint16(8888));
    // Removing the file resets the tcp port from 9200 to 8888 and the host from pacs.local to
    // empty, giving one signal per group: two in total after the earlier takeFirst calls.
    QCOMPARE(spy.size(), 2);
}

// What the audit trail records of a save: each key that changed, once, with the
// value before and after, and never a secret's value.
void StationSettingsTest::savedValuesTellOldAndNew()
{
    testsupport::ScopedWorkDir dir;
    writeFile(QStringLiteral("station.ini"),
              "[login]\naccount=admin\npasswordHash=pbkdf2$old\n[dicom]\narchivePort=104\n"
              "[audit]\nsyslogHost=siem.local\nsyslogProtocol=TCP\n");
    StationSettings settings;
    QCOMPARE(settings.syslog().host, QStringLiteral("siem.local"));
    // No syslogPort is given, so the port is expected to be 514, and syslogProtocol=TCP sets tcp.
    QCOMPARE(settings.syslog().port, 514);
    QVERIFY(settings.syslog().tcp);
    // valueChanged carries the key's path, the old value as text and the new value as text.
    QSignalSpy spy(settings.config(), &StationConfig::valueChanged);

    DicomSettings dicom = settings.dicom();
    dicom.archiveHost = QStringLiteral("pacs.local");
    dicom.archivePort = 11112;
    QVERIFY(settings.setDicom(dicom));
    QCOMPARE(spy.size(), 2);
    // The old host is "" because the file had no archiveHost line.
    QCOMPARE(spy.at(0), (QVariantList{"dicom/archiveHost", "", "pacs.local"}));
    QCOMPARE(spy.at(1), (QVariantList{"dicom/archivePort", "104", "11112"}));
    spy.clear();

    // Saving the same again, or editing by hand, tells nothing.
    QVERIFY(settings.setDicom(dicom));
    writeFile(QStringLiteral("station.ini"),
              readFile(QStringLiteral("station.ini")).replace("siem.local", "other.local"));
    QCOMPARE(settings.syslog().host, QStringLiteral("other.local"));
    QCOMPARE(spy.size(), 0);

    QVERIFY(settings.config()->setValues(
        {{StationKey::LoginPasswordHash, "pbkdf2$new"}, {StationKey::LoginAccount, "chief"}}));
    QCOMPARE(spy.size(), 2);
    QCOMPARE(spy.at(0), (QVariantList{"login/account", "admin", "chief"}));
    // For a secret key, both the old and the new value are reported only as "(hidden)".
    QCOMPARE(spy.at(1), (QVariantList{"login/passwordHash", "(hidden)", "(hidden)"}));
    QVERIFY(StationConfig::key(StationKey::LoginPasswordHash).secret());
    QVERIFY(!StationConfig::key(StationKey::KeysPhoto).secret());
}

void StationSettingsTest::foreignFileIsNotRewritten_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("saved");
    // One byte over 1 << 20 is treated as not being a settings file. It logs a warning, the save
    // is refused and the bytes stay untouched.
    QTest::newRow("too large to be settings") << QByteArray((1 << 20) + 1, 'x') << false;
    // A line that is not INI makes the file unusable, but saving still keeps every line.
    QTest::newRow("line without =") << QByteArray("[dicom]\narchiveHost=old\nnot ini\n") << true;
}

void StationSettingsTest::foreignFileIsNotRewritten()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, saved);
    testsupport::ScopedWorkDir dir;
    writeFile(QStringLiteral("station.ini"), content);
    if (!saved)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("设置文件无法读取")));
    StationSettings settings;
    // Both rows are unusable and read as default DicomSettings.
    QVERIFY(!settings.isUsable());
    QCOMPARE(settings.dicom(), DicomSettings());

    DicomSettings dicom;
    dicom.archiveHost = QStringLiteral("pacs.local");
    QCOMPARE(settings.setDicom(dicom), saved);
    const QByteArray after = readFile(QStringLiteral("station.ini"));
    if (saved)
        QCOMPARE(after, QByteArray(content).replace("archiveHost=old", "archiveHost=pacs.local"));
    else
        QCOMPARE(after, content);
}

// Runs every slot of the class through QTest::qExec and returns its result, which is 0 when all
// tests pass.
int runStationSettingsTests(int argc, char **argv)
{
    StationSettingsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_stationsettings.moc"
