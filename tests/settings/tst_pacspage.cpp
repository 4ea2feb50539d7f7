/*
 * Tests the PACS settings page and DicomService against a copy of the shipped station.ini, with no
 * network traffic. init builds a fresh service and has it place its page inside a parent widget.
 * Each test edits the page's widgets by object name and clicks save. It then checks the file byte
 * for byte and the peers the service reports. cleanup tears everything down, so every test starts
 * from the factory file.
 */
#include "DicomAssociation.h"
#include "DicomService.h"
#include "PacsSettingsDialog.h"
#include "StationSettings.h"
#include "TestSupport.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

namespace {

// Returns an empty array when the file cannot be opened, so a missing file shows up as a content
// mismatch.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The PACS page and the DICOM service over a real station.ini, without a network.
class PacsPageTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void saveKeepsTheRestOfTheFile();
    void pageFollowsValuesSavedElsewhere();
    void tlsAndVideoSettingsReachTheService();

private:
    // Looks up a page widget by object name through all its descendants; an unknown name yields
    // nullptr.
    template <typename W> W *field(const char *name) const
    {
        return m_page->findChild<W *>(QLatin1String(name));
    }

    std::unique_ptr<testsupport::ScopedWorkDir> m_work;
    std::unique_ptr<DicomService> m_service;
    std::unique_ptr<QWidget> m_parent;
    PacsSettingsDialog *m_page = nullptr;
};

void PacsPageTest::init()
{
    m_work = std::make_unique<testsupport::ScopedWorkDir>();
    QVERIFY(QFile::copy(QStringLiteral(ORVIK_SOURCE_DIR "/config/station.ini"),
                        QStringLiteral("station.ini")));
    // QFile::copy keeps the source's permissions, so the copy is made owner-writable for the save
    // to succeed.
    QVERIFY(
        QFile::setPermissions(QStringLiteral("station.ini"), QFile::ReadOwner | QFile::WriteOwner));
    // The second argument is the outbox folder inside the scoped work directory.
    m_service = std::make_unique<DicomService>(QStringLiteral("station.ini"),
                                               m_work->storageDir() + QStringLiteral("/outbox"));
    m_parent = std::make_unique<QWidget>();
    m_service->showSettingsPage(m_parent.get());
    // The page is found among the parent's children, because showSettingsPage is given only the
    // parent.
    m_page = m_parent->findChild<PacsSettingsDialog *>();
    QVERIFY(m_page);
}

void PacsPageTest::cleanup()
{
    // Teardown runs in the reverse of init: widgets go first, then the service, and the work
    // directory last.
    m_parent.reset();
    m_service.reset();
    m_work.reset();
}

void PacsPageTest::saveKeepsTheRestOfTheFile()
{
    const QByteArray factory = readFile(QStringLiteral("station.ini"));
    auto *outbox = field<QLabel>("outboxLabel");
    QCOMPARE(outbox->text(), QStringLiteral("PACS: 未设置存档，报告不发送"));

    // The boxes take only what the file takes back.
    field<QSpinBox>("archivePortSpin")->setValue(0);
    // Port 0 is clamped to the spin box minimum of 1, and the 17-letter title is cut to its first
    // 16 characters.
    QCOMPARE(field<QSpinBox>("archivePortSpin")->value(), 1);
    field<QLineEdit>("archiveAeEdit")->setText(QStringLiteral("ABCDEFGHIJKLMNOPQ"));
    QCOMPARE(field<QLineEdit>("archiveAeEdit")->text(), QStringLiteral("ABCDEFGHIJKLMNOP"));

    field<QLineEdit>("archiveHostEdit")->setText(QStringLiteral("127.0.0.1"));
    field<QSpinBox>("archivePortSpin")->setValue(11112);
    field<QLineEdit>("archiveAeEdit")->setText(QStringLiteral("PACS"));
    field<QPushButton>("saveButton")->click();
    QCOMPARE(field<QLabel>("resultLabel")->text(), QStringLiteral("设置已保存"));

    // Only the host and port lines may differ from the factory file; every other line, comment and
    // key order must survive the save.
    QByteArray expected = factory;
    expected.replace("archiveHost=\n", "archiveHost=127.0.0.1\n")
        .replace("archivePort=104\n", "archivePort=11112\n");
    QCOMPARE(QString::fromUtf8(readFile(QStringLiteral("station.ini"))),
             QString::fromUtf8(expected));
    // The service follows the saved values at once.
    QCOMPARE(m_service->archive().address(), QStringLiteral("127.0.0.1:11112"));
    // With an archive configured, the outbox caption no longer shows the not-configured message.
    QCOMPARE(outbox->text(), QStringLiteral("PACS: 没有待发送的对象"));
}

void PacsPageTest::pageFollowsValuesSavedElsewhere()
{
    // A second StationSettings on the same file acts as another writer; the page and service must
    // pick up its change without a save click.
    StationSettings elsewhere(QStringLiteral("station.ini"));
    DicomSettings saved = elsewhere.dicom();
    saved.worklistHost = QStringLiteral("ris.local");
    QVERIFY(elsewhere.setDicom(saved));
    QCOMPARE(field<QLineEdit>("worklistHostEdit")->text(), QStringLiteral("ris.local"));
    QCOMPARE(m_service->worklist().host, QStringLiteral("ris.local"));

    // What the operator is typing is not overwritten.
    field<QLineEdit>("institutionEdit")->setText(QStringLiteral("typed"));
    // Once institutionEdit holds typed text, the page stops refreshing its fields, including the
    // worklist host, while the service still takes the new host.
    saved.worklistHost = QStringLiteral("ris2.local");
    QVERIFY(elsewhere.setDicom(saved));
    QCOMPARE(field<QLineEdit>("institutionEdit")->text(), QStringLiteral("typed"));
    QCOMPARE(field<QLineEdit>("worklistHostEdit")->text(), QStringLiteral("ris.local"));
    QCOMPARE(m_service->worklist().host, QStringLiteral("ris2.local"));
}

// TLS settings save only when usable, and every peer of the service then uses them.
void PacsPageTest::tlsAndVideoSettingsReachTheService()
{
    const QByteArray before = readFile(QStringLiteral("station.ini"));
    field<QCheckBox>("tlsCheck")->setChecked(true);
    field<QPushButton>("saveButton")->click();
    // Enabling TLS with no trusted certificates is refused with a message.
    QVERIFY(field<QLabel>("resultLabel")->text().contains(QStringLiteral("受信任的证书")));
    field<QLineEdit>("tlsTrustedEdit")->setText(QStringLiteral(" /etc/pacs/ca.pem "));
    field<QLineEdit>("tlsCertificateEdit")->setText(QStringLiteral("/etc/pacs/station.pem"));
    field<QPushButton>("saveButton")->click();
    // A certificate without a private key is refused too, and neither refusal writes the file.
    QVERIFY(field<QLabel>("resultLabel")->text().contains(QStringLiteral("同时设置")));
    QCOMPARE(readFile(QStringLiteral("station.ini")), before);

    field<QLineEdit>("tlsPrivateKeyEdit")->setText(QStringLiteral("/etc/pacs/station.key"));
    field<QCheckBox>("sendVideosCheck")->setChecked(true);
    field<QPushButton>("saveButton")->click();
    QCOMPARE(field<QLabel>("resultLabel")->text(), QStringLiteral("设置已保存"));
    QByteArray expected = before;
    // The trusted path was typed with spaces around it and is saved trimmed.
    expected.replace("tls=false\n", "tls=true\n")
        .replace("tlsCertificate=\n", "tlsCertificate=/etc/pacs/station.pem\n")
        .replace("tlsPrivateKey=\n", "tlsPrivateKey=/etc/pacs/station.key\n")
        .replace("tlsTrustedCertificates=\n", "tlsTrustedCertificates=/etc/pacs/ca.pem\n")
        .replace("sendVideos=false\n", "sendVideos=true\n");
    QCOMPARE(QString::fromUtf8(readFile(QStringLiteral("station.ini"))),
             QString::fromUtf8(expected));
    // The archive and the worklist must both carry the same TLS settings.
    for (const DicomPeer &peer : {m_service->archive(), m_service->worklist()}) {
        QVERIFY(peer.tls.enabled);
        QCOMPARE(peer.tls.trustedCertificates, QStringLiteral("/etc/pacs/ca.pem"));
        QCOMPARE(peer.tls.privateKey, QStringLiteral("/etc/pacs/station.key"));
    }
    QVERIFY(m_service->settings().sendVideos);
}

int runPacsPageTests(int argc, char **argv)
{
    PacsPageTest test;
    // qExec returns the number of failed test functions, which main adds up.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pacspage.moc"
