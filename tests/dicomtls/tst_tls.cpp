// DICOM over TLS against a real Orthanc, with certificates made by openssl for the test.
#include "DicomAssociation.h"
#include "Outbox.h"
#include "OutboxSender.h"
#include "ReportExporter.h"
#include "Worklist.h"

#include "DicomTestSupport.h"
#include "OrthancServer.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using namespace dicomtest;

// Registers DicomTls with Qt's meta-type system, which addColumn and QFETCH need for a column of
// that type in echo_data and echo.
Q_DECLARE_METATYPE(DicomTls)

class TlsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void echo_data();
    void echo();
    void storesOnlyToTrustedArchive();
    void worklistOverTls();
    void commitmentOverTls();
    void cancelEndsHandshake();

private:
    // Certificates, keys, requests and serial files all live in m_dir, which exists as long as the
    // test object, so servers started in initTestCase can keep reading them.
    QString file(const QString &name) const { return m_dir.filePath(name); }
    bool openssl(const QStringList &arguments);
    // A key and a certificate signed by `ca` (a self-signed one when empty).
    bool makeCertificate(const QString &name, const QString &ca);
    // The station's certificate and key made in initTestCase, trusting only the given file, so
    // rows can vary the trust alone.
    DicomTls stationTls(const QString &trusted) const
    {
        return {true, file("station.pem"), file("station.key"), trusted};
    }

    QTemporaryDir m_dir;
    std::unique_ptr<OrthancServer> m_archive;  // certificate from the clinic's CA
    std::unique_ptr<OrthancServer> m_impostor; // certificate from a CA nobody trusts
    std::unique_ptr<OrthancServer> m_plain;    // no TLS at all
};

bool TlsTest::openssl(const QStringList &arguments)
{
    QProcess process;
    // Merged channels, so a failure's log shows stdout and stderr together.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    // Waits up to 60 s; a timeout and a nonzero exit code both count as failure, and the command
    // and its output go to the warning log.
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        qWarning().noquote() << "openssl" << arguments.join(' ') << process.readAll();
        return false;
    }
    return true;
}

bool TlsTest::makeCertificate(const QString &name, const QString &ca)
{
    const QString key = file(name + ".key");
    const QString pem = file(name + ".pem");
    const QString subject = QStringLiteral("/CN=%1").arg(name);
    // Empty ca: one self-signed certificate valid for 2 days, with an unencrypted RSA 2048 key
    // (-nodes), so servers and station load it without a passphrase.
    if (ca.isEmpty())
        return openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                        subject, "-keyout", key, "-out", pem});
    // Otherwise a request is made first and then signed with ca's files; && skips signing if the
    // request failed. -CAcreateserial leaves the CA's serial file, such as clinic-ca.srl, which
    // echo_data uses as a file that is not a certificate.
    const QString request = file(name + ".csr");
    return openssl({"req", "-newkey", "rsa:2048", "-nodes", "-subj", subject, "-keyout", key,
                    "-out", request}) &&
           openssl({"x509", "-req", "-days", "2", "-in", request, "-CA", file(ca + ".pem"),
                    "-CAkey", file(ca + ".key"), "-CAcreateserial", "-out", pem});
}

void TlsTest::initTestCase()
{
    // QSKIP in initTestCase skips the whole test case, so without Orthanc no test runs.
    if (OrthancServer::binary().isEmpty())
        QSKIP("Orthanc is not installed (Debian package \"orthanc\"): the DICOM tests need it");
    // The two CAs come first because the other three certificates are signed by them; the
    // impostor's CA is one the station never trusts.
    QVERIFY(makeCertificate("clinic-ca", {}));
    QVERIFY(makeCertificate("other-ca", {}));
    QVERIFY(makeCertificate("archive", "clinic-ca"));
    QVERIFY(makeCertificate("impostor", "other-ca"));
    QVERIFY(makeCertificate("station", "clinic-ca"));
    // The station's key as it should be kept: for its user only.
    QVERIFY(QFile::setPermissions(file("station.key"), QFile::ReadOwner | QFile::WriteOwner));
    // An identical key that others may read, for the echo row that expects success with a chmod
    // 600 warning.
    QVERIFY(QFile::copy(file("station.key"), file("station-open.key")));
    QVERIFY(QFile::setPermissions(file("station-open.key"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));

    // Archive and impostor get the same clinic-ca file, so the only difference the station sees is
    // the CA behind each server's own certificate.
    m_archive = std::make_unique<OrthancServer>();
    m_archive->setTls(file("archive.pem"), file("archive.key"), file("clinic-ca.pem"), true);
    QVERIFY(m_archive->start());
    m_impostor = std::make_unique<OrthancServer>();
    m_impostor->setTls(file("impostor.pem"), file("impostor.key"), file("clinic-ca.pem"), true);
    QVERIFY(m_impostor->start());
    // Started without setTls: a plain DICOM listener for rows where a TLS connection must fail.
    m_plain = std::make_unique<OrthancServer>();
    QVERIFY(m_plain->start());
}

void TlsTest::echo_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<DicomTls>("tls");
    // expected holds a DicomError kind as int; named must appear in the error text, and an empty
    // named always passes because every string contains the empty string.
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("named");   // what the message points the operator to
    QTest::addColumn<QString>("warning"); // what the log says besides

    const DicomTls good = stationTls(file("clinic-ca.pem"));
    QTest::newRow("trusted both ways") << "archive" << good << int(DicomError::None) << ""
                                       << "";
    // TLS without certificate or key on the station's side; the message must point to the station
    // certificate.
    DicomTls anonymous = good;
    anonymous.certificate.clear();
    anonymous.privateKey.clear();
    QTest::newRow("station without certificate")
        << "archive" << anonymous << int(DicomError::Certificate) << "本机证书"
        << "TLS .* failed";
    QTest::newRow("archive's CA not trusted") << "impostor" << good << int(DicomError::Certificate)
                                              << file("clinic-ca.pem") << "TLS .* failed";
    QTest::newRow("archive without TLS")
        << "plain" << good << int(DicomError::Certificate) << "DICOM TLS"
        << "TLS .* failed";
    // silent is not a server member; echo swaps in a listener that never answers, and the error
    // must be a timeout.
    QTest::newRow("peer never answers") << "silent" << good << int(DicomError::Timeout) << ""
                                        << "";
    QTest::newRow("wrong CA file trusted")
        << "archive" << stationTls(file("other-ca.pem")) << int(DicomError::Certificate)
        << file("other-ca.pem") << "TLS .* failed";
    QTest::newRow("trusted file missing")
        << "archive" << stationTls(file("missing.pem")) << int(DicomError::Certificate)
        << file("missing.pem") << "TLS .* failed";
    // A valid key that does not belong to station.pem; the error must name that key file.
    DicomTls mismatched = good;
    mismatched.privateKey = file("archive.key");
    QTest::newRow("key of another certificate")
        << "archive" << mismatched << int(DicomError::Certificate) << file("archive.key")
        << "TLS .* failed";
    // Same key with wider permissions: the echo still succeeds, but a warning mentioning chmod 600
    // must be logged.
    DicomTls openKey = good;
    openKey.privateKey = file("station-open.key");
    QTest::newRow("key readable by others") << "archive" << openKey << int(DicomError::None) << ""
                                            << "chmod 600";
    // Key given without certificate: the error must name the tlsCertificate setting.
    DicomTls keyOnly = good;
    keyOnly.certificate.clear();
    QTest::newRow("key without certificate")
        << "archive" << keyOnly << int(DicomError::Certificate) << "tlsCertificate"
        << "TLS .* failed";
    // The serial file openssl left beside clinic-ca.pem exists but holds no certificate.
    DicomTls notPem = good;
    notPem.trustedCertificates = file("clinic-ca.srl");
    QTest::newRow("trusted file not a certificate")
        << "archive" << notPem << int(DicomError::Certificate) << file("clinic-ca.srl")
        << "TLS .* failed";
}

void TlsTest::echo()
{
    QFETCH(QString, peer);
    QFETCH(DicomTls, tls);
    QFETCH(int, expected);
    QFETCH(QString, named);
    QFETCH(QString, warning);

    // Any peer other than archive or impostor uses the plain server, which for silent only lends
    // its AE title, since its port is replaced below.
    OrthancServer *server = peer == QLatin1String("archive")    ? m_archive.get()
                            : peer == QLatin1String("impostor") ? m_impostor.get()
                                                                : m_plain.get();
    DicomPeer target(QStringLiteral("127.0.0.1"), server->dicomPort(), server->aeTitle(), tls);
    // Takes the connection and never says a word, not even its side of the handshake.
    QTcpServer silent;
    if (peer == QLatin1String("silent")) {
        // Port 0 lets the system pick a free port; connections are accepted in the background, but
        // the test never reads or writes on them.
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        target.port = silent.serverPort();
    }
    QElapsedTimer timer;
    timer.start();
    // Set before the call, because QTest only ignores messages announced in advance and fails if
    // an announced one never appears.
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    // 3 is the exchange's limit in seconds, like the 60 s limit in cancelEndsHandshake; the 20 s
    // bound below makes a hung handshake fail the row instead of blocking it.
    const DicomError error = DicomAssociation::echo(target, QStringLiteral("ORVIK_ES"), 3);
    QCOMPARE(int(error.kind), expected);
    QVERIFY2(error.text().contains(named), qPrintable(error.text()));
    QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
}

void TlsTest::storesOnlyToTrustedArchive()
{
    QTemporaryDir folder;
    Outbox outbox(folder.filePath(QStringLiteral("outbox")));
    ReportData data;
    data.patientName = QStringLiteral("Li Na");
    data.caseNo = QStringLiteral("LN-8");
    data.images << testPicture(64, 48, 7);
    ExamSession session;
    const ReportExporter::Result written =
        ReportExporter::exportReport(data, "%PDF-1.4 tls\n", {}, session, DicomSettings(), outbox);
    QCOMPARE(written.files.size(), 2);
    // SOP instance UIDs are read now, while the files still exist, to look them up in both
    // archives at the end.
    QStringList sops;
    for (const QString &f : written.files)
        sops << sopInstanceUid(f);

    // Plain TCP to the TLS archive is refused; the objects stay.
    {
        // Each sender lives in its own block and is destroyed before the next one opens the same
        // outbox folder.
        OutboxSender sender(outbox.folder());
        // This peer has no TLS settings, so plain TCP meets the TLS archive.
        sender.setArchive(
            {QStringLiteral("127.0.0.1"), m_archive->dicomPort(), m_archive->aeTitle()},
            QStringLiteral("ORVIK_ES"));
        sender.sendNow();
        QTRY_VERIFY_WITH_TIMEOUT(sender.status().lastError.isError(), 60000);
        QCOMPARE(sender.status().delivered, 0);
    }
    // An archive whose certificate the station does not trust gets nothing.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("TLS .* failed")));
    {
        OutboxSender sender(outbox.folder());
        sender.setArchive({QStringLiteral("127.0.0.1"), m_impostor->dicomPort(),
                           m_impostor->aeTitle(), stationTls(file("clinic-ca.pem"))},
                          QStringLiteral("ORVIK_ES"));
        sender.sendNow();
        // The failure must be of the certificate kind, not a timeout or other error.
        QTRY_COMPARE_WITH_TIMEOUT(int(sender.status().lastError.kind), int(DicomError::Certificate),
                                  60000);
        // Both objects stay waiting after the refused handshake.
        QCOMPARE(sender.status().waiting, 2);
    }
    // After both failed senders, the outbox still holds both files.
    QCOMPARE(outbox.count(), 2);

    OutboxSender sender(outbox.folder());
    sender.setArchive({QStringLiteral("127.0.0.1"), m_archive->dicomPort(), m_archive->aeTitle(),
                       stationTls(file("clinic-ca.pem"))},
                      QStringLiteral("ORVIK_ES"));
    sender.sendNow();
    // Both objects go over TLS to the trusted archive, and the outbox ends empty.
    QTRY_COMPARE_WITH_TIMEOUT(sender.status().delivered, 2, 60000);
    QCOMPARE(outbox.count(), 0);
    for (const QString &sop : sops) {
        // Exactly once at the archive, so the earlier attempts caused no duplicate, and never at
        // the impostor.
        QCOMPARE(m_archive->timesReceived(sop), 1);
        QCOMPARE(m_impostor->timesReceived(sop), 0);
    }
}

// The worklist goes the same way: over TLS when set, and a plain query to the TLS
// archive gets nothing.
void TlsTest::worklistOverTls()
{
    // One entry scheduled today in the archive's worklist folder; its other attributes, including
    // the patient id P001 checked below, are left to writeWorklistFile.
    QVERIFY(writeWorklistFile(m_archive->worklistFolder() + QStringLiteral("/1.wl"),
                              {{"ScheduledProcedureStepStartDate",
                                QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))}}));
    DicomPeer worklist(QStringLiteral("127.0.0.1"), m_archive->dicomPort(), m_archive->aeTitle(),
                       stationTls(file("clinic-ca.pem")));
    WorklistResult result =
        WorklistQuery::query(worklist, QStringLiteral("ORVIK_ES"), QDate::currentDate(), 10);
    QVERIFY2(!result.error.isError(), qPrintable(result.error.text()));
    QCOMPARE(result.items.size(), 1);
    QCOMPARE(result.items.first().patientId, QStringLiteral("P001"));

    // The same peer without TLS settings: the plain query to the TLS archive must end in an error
    // and no items.
    worklist.tls = DicomTls();
    result = WorklistQuery::query(worklist, QStringLiteral("ORVIK_ES"), QDate::currentDate(), 10);
    QVERIFY(result.error.isError());
    QVERIFY(result.items.isEmpty());
}

// The commitment request goes on the TLS association of the stores; the archive's
// report comes back to the station's plain listener.
void TlsTest::commitmentOverTls()
{
    // A free port for the station's commitment listener, kept taken by holdPort while the archive,
    // configured with that port, starts.
    const int listenPort = OrthancServer::freePort();
    const int hold = OrthancServer::holdPort(listenPort);
    QVERIFY(hold >= 0);
    // A separate archive rather than m_archive, so the station's entry can be added before it
    // starts.
    OrthancServer archive;
    archive.setTls(file("archive.pem"), file("archive.key"), file("clinic-ca.pem"), true);
    archive.addStation(QStringLiteral("ORVIK_ES"), listenPort);
    QVERIFY(archive.start());

    QTemporaryDir folder;
    Outbox outbox(folder.filePath(QStringLiteral("outbox")));
    ReportData data;
    data.patientName = QStringLiteral("Wang Fang");
    data.caseNo = QStringLiteral("WF-3");
    data.images << testPicture(64, 48, 3);
    ExamSession session;
    const ReportExporter::Result written = ReportExporter::exportReport(
        data, "%PDF-1.4 commit\n", {}, session, DicomSettings(), outbox);
    QCOMPARE(written.files.size(), 2);

    OutboxSender sender(outbox.folder());
    // Exchanges of this sender are limited to 5 s.
    sender.setTimeout(5);
    ::close(hold);
    // The held descriptor was closed just before, so the listener can bind the port; listenerError
    // is empty only if it did.
    sender.setCommitment(true, QStringLiteral("127.0.0.1"), listenPort, 60);
    QVERIFY2(sender.listenerError().isEmpty(), qPrintable(sender.listenerError()));
    sender.setArchive({QStringLiteral("127.0.0.1"), archive.dicomPort(), archive.aeTitle(),
                       stationTls(file("clinic-ca.pem"))},
                      QStringLiteral("ORVIK_ES"));
    sender.sendNow();
    // Both stores must be committed by the archive's report arriving on the plain listener; on
    // failure the last 1500 characters of the archive log are shown.
    QTRY_VERIFY2_WITH_TIMEOUT(sender.status().committed == 2, qPrintable(archive.log().right(1500)),
                              60000);
    QCOMPARE(sender.status().refused, 0);
    // After commitment nothing remains: no outbox files, no stored records and no open
    // transactions.
    QCOMPARE(outbox.count(), 0);
    QVERIFY(outbox.stored().isEmpty());
    QVERIFY(outbox.transactions().isEmpty());
}

// The station's end cancels a TLS handshake the peer never answers, at once.
void TlsTest::cancelEndsHandshake()
{
    // Accepts the connection but never sends, so the station's TLS hello gets no answer.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    const DicomPeer peer(QStringLiteral("127.0.0.1"), silent.serverPort(), QStringLiteral("PACS"),
                         stationTls(file("clinic-ca.pem")));
    DicomCancel cancel;
    DicomError error;
    // The echo runs on its own thread with a 60 s limit and the cancel object; the lambda writes
    // error by reference.
    QThread *exchange = QThread::create(
        [&] { error = DicomAssociation::echo(peer, QStringLiteral("ORVIK_ES"), 60, &cancel); });
    exchange->start();
    // Waits until the connection has reached the listener.
    QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections(), 5000);
    QTest::qWait(200); // the client's hello is out, the answer awaited
    // Still running, so the cancel below lands during the handshake, not after it.
    QVERIFY(!exchange->isFinished());

    cancel.cancel();
    const bool ended = exchange->wait(3000); // far below the 60 s limit
    // A thread that has not ended is still waited for without limit, because its lambda refers to
    // cancel, error and peer on this stack and deleting a running QThread is not allowed.
    if (!ended)
        exchange->wait();
    delete exchange;
    QVERIFY(ended);
    // The kind must be Cancelled, not Timeout, and the text must carry the cancellation wording.
    QCOMPARE(int(error.kind), int(DicomError::Cancelled));
    QVERIFY2(error.text().contains(QStringLiteral("已取消")), qPrintable(error.text()));
}

int main(int argc, char **argv)
{
    // The application object is built before the test object, and argc/argv go on to qExec, so
    // command-line options such as choosing single test functions work.
    QGuiApplication app(argc, argv);
    TlsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tls.moc"
