#include "DicomAssociation.h"
#include "DicomObjects.h"
#include "DicomUid.h"
#include "Outbox.h"
#include "OutboxSender.h"
#include "ReportExporter.h"
#include "Worklist.h"

#include "DicomTestSupport.h"
#include "OrthancServer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using namespace dicomtest;

class NetworkTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void echo_data();
    void echo();
    void cancelEndsExchangeInFlight();
    void savedExaminationArrivesAsOneStudy();
    void outboxSurvivesOutageAndRestart();

private:
    DicomPeer archivePeer(const OrthancServer &server) const
    {
        return {QStringLiteral("127.0.0.1"), server.dicomPort(), server.aeTitle()};
    }
    QStringList instancesOfOnlyStudy(OrthancServer &server);
};

void NetworkTest::initTestCase()
{
    if (OrthancServer::binary().isEmpty())
        QSKIP("Orthanc is not installed (Debian package \"orthanc\"): the DICOM tests need it");
    QVERIFY2(!OrthancServer::worklistPlugin().isEmpty(), "Orthanc's worklist plugin is missing");
}

void NetworkTest::echo_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("callingAe");
    QTest::addColumn<int>("expected");

    QTest::newRow("archive answers") << "archive"
                                     << "ORVIK_ES" << int(DicomError::None);
    QTest::newRow("wrong called AE title") << "wrong-ae"
                                           << "ORVIK_ES" << int(DicomError::CalledAeUnknown);
    QTest::newRow("calling AE title not ASCII")
        << "archive" << QStringLiteral("内镜室") << int(DicomError::BadSettings);
    QTest::newRow("nobody listening") << "closed"
                                      << "ORVIK_ES" << int(DicomError::ConnectFailed);
    QTest::newRow("peer never answers") << "silent"
                                        << "ORVIK_ES" << int(DicomError::Timeout);
    QTest::newRow("peer answers garbage") << "garbage"
                                          << "ORVIK_ES" << int(DicomError::Protocol);
}

void NetworkTest::echo()
{
    QFETCH(QString, peer);
    QFETCH(QString, callingAe);
    QFETCH(int, expected);

    OrthancServer archive;
    DicomPeer target = archivePeer(archive);
    QTcpServer silent;
    std::unique_ptr<GarblingPeer> garbling;
    if (peer == QLatin1String("archive") || peer == QLatin1String("wrong-ae")) {
        QVERIFY(archive.start());
        if (peer == QLatin1String("wrong-ae"))
            target.aeTitle = QStringLiteral("NOT_THE_ARCHIVE");
    } else if (peer == QLatin1String("silent")) {
        // Listening, so the connection is made, but nobody ever reads or answers.
        archive.releasePort();
        QVERIFY(silent.listen(QHostAddress::LocalHost, quint16(target.port)));
    } else if (peer == QLatin1String("garbage")) {
        archive.releasePort();
        garbling = std::make_unique<GarblingPeer>(target.port);
        QVERIFY(garbling->isListening());
    }

    const DicomError error = DicomAssociation::echo(target, callingAe, 3);
    QCOMPARE(int(error.kind), expected);
    // Every failure says something a person can act on.
    QCOMPARE(error.text().isEmpty(), expected == DicomError::None);
}

// The station's end cancels an exchange the peer never answers: the wait ends
// at once instead of at the time limit, and a cancelled token connects no more.
void NetworkTest::cancelEndsExchangeInFlight()
{
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    int connections = 0;
    connect(&silent, &QTcpServer::newConnection, this, [&] {
        while (silent.nextPendingConnection())
            ++connections;
    });
    const DicomPeer peer{QStringLiteral("127.0.0.1"), silent.serverPort(), QStringLiteral("PACS")};
    DicomCancel cancel;
    DicomError error;
    QThread *exchange = QThread::create(
        [&] { error = DicomAssociation::echo(peer, QStringLiteral("ORVIK_ES"), 60, &cancel); });
    exchange->start();
    QTRY_COMPARE_WITH_TIMEOUT(connections, 1, 5000);
    QTest::qWait(200); // the association request is out, its answer awaited
    QVERIFY(!exchange->isFinished());

    cancel.cancel();
    const bool ended = exchange->wait(3000); // far below the 60 s limit
    if (!ended)
        exchange->wait();
    delete exchange;
    QVERIFY(ended);
    QCOMPARE(int(error.kind), int(DicomError::Protocol));
    QVERIFY2(error.text().contains(QStringLiteral("已取消")), qPrintable(error.text()));

    error = DicomAssociation::echo(peer, QStringLiteral("ORVIK_ES"), 60, &cancel);
    QVERIFY(error.isError());
    QTest::qWait(200);
    QCOMPARE(connections, 1);
}

QStringList NetworkTest::instancesOfOnlyStudy(OrthancServer &server)
{
    const QJsonArray studies = server.json(QStringLiteral("/studies")).array();
    if (studies.size() != 1)
        return {};
    QStringList ids;
    for (const QJsonValue &v :
         server.json(QStringLiteral("/studies/%1/instances").arg(studies[0].toString())).array())
        ids << v.toObject().value(QStringLiteral("ID")).toString();
    return ids;
}

void NetworkTest::savedExaminationArrivesAsOneStudy()
{
    OrthancServer archive;
    QVERIFY(archive.start());
    QTemporaryDir folder;

    ReportData data;
    data.patientName = QStringLiteral("张伟");
    data.gender = QStringLiteral("男");
    data.age = QStringLiteral("45岁");
    data.caseNo = QStringLiteral("ZW-0042");
    data.dept = QStringLiteral("消化内科");
    data.doctor = QStringLiteral("王医生");
    data.examDate = QStringLiteral("2026-03-04");
    data.images << testPicture(321, 241, 1) << testPicture(200, 150, 2);
    const QByteArray pdf = QByteArray("%PDF-1.4\n") + QByteArray(1001, 'x') + "\n%%EOF\n";

    DicomSettings settings;
    settings.institution = QStringLiteral("第一人民医院");
    // Typed by hand, no worklist: the study gets a new UID under the station's root.
    settings.uidRoot = QStringLiteral("1.2.826.0.1.3680043.2.1125.9");
    ExamSession session;

    // Photos of the examination asked for too: one is already in the report, one is
    // new, one was taken before the examination began.
    const QString photos = folder.filePath(QStringLiteral("Image"));
    const QString today = photos + QDate::currentDate().toString(QStringLiteral("/yyyyMMdd/"));
    QVERIFY(QDir().mkpath(today));
    const QImage otherPhoto = testPicture(120, 90, 5);
    QVERIFY(data.images[0].save(today + QStringLiteral("090000.bmp")));
    QVERIFY(otherPhoto.save(today + QStringLiteral("090100.bmp")));
    QVERIFY(testPicture(50, 50, 6).save(today + QStringLiteral("070000.bmp")));
    const QDateTime began = QDateTime::currentDateTime().addSecs(-3600);
    QFile before(today + QStringLiteral("070000.bmp"));
    QVERIFY(before.open(QIODevice::ReadWrite));
    QVERIFY(before.setFileTime(began.addSecs(-3600), QFileDevice::FileModificationTime));
    before.close();
    const QStringList extra = ReportExporter::photosSince(photos, began);
    QCOMPARE(extra.size(), 2);

    Outbox outbox(folder.filePath(QStringLiteral("outbox")));
    const ReportExporter::Result written =
        ReportExporter::exportReport(data, pdf, extra, session, settings, outbox);
    QVERIFY2(!written.error.isError(), qPrintable(written.error.text()));
    QCOMPARE(written.files.size(), 4);
    QVERIFY(session.studyUid.startsWith(settings.uidRoot + '.'));
    QVERIFY(DicomUid::isValid(session.studyUid));

    OutboxSender sender(outbox.folder());
    sender.setArchive(archivePeer(archive), QStringLiteral("ORVIK_ES"));
    sender.sendNow();
    QTRY_COMPARE_WITH_TIMEOUT(sender.status().delivered, 4, 60000);
    QCOMPARE(outbox.count(), 0);

    const QList<QImage> sentPictures = data.images + QList<QImage>{otherPhoto};
    const QStringList instances = instancesOfOnlyStudy(archive);
    QCOMPARE(instances.size(), 4);
    int pictures = 0;
    for (const QString &id : instances) {
        const QJsonObject tags =
            archive.json(QStringLiteral("/instances/%1/simplified-tags").arg(id)).object();
        const auto tag = [&tags](const char *name) {
            return tags.value(QLatin1String(name)).toString();
        };
        QCOMPARE(tag("PatientName"), data.patientName);
        QCOMPARE(tag("PatientID"), data.caseNo);
        QCOMPARE(tag("PatientSex"), QStringLiteral("M"));
        QCOMPARE(tag("PatientAge"), QStringLiteral("045Y"));
        QCOMPARE(tag("StudyInstanceUID"), session.studyUid);
        QVERIFY(tag("AccessionNumber").isEmpty());
        QVERIFY(tag("SOPInstanceUID").startsWith(settings.uidRoot + '.'));
        QCOMPARE(tag("StudyDate"), QStringLiteral("20260304"));
        QVERIFY(!tag("StudyTime").isEmpty());
        QCOMPARE(tag("PerformingPhysicianName"), data.doctor);
        QCOMPARE(tag("InstitutionalDepartmentName"), data.dept);
        QCOMPARE(tag("InstitutionName"), settings.institution);
        QCOMPARE(tag("SpecificCharacterSet"), QStringLiteral("ISO_IR 192"));

        if (tag("SOPClassUID") == QLatin1String(DicomObjects::endoscopicImageClass())) {
            QCOMPARE(tag("Modality"), QStringLiteral("ES"));
            QCOMPARE(tag("PhotometricInterpretation"), QStringLiteral("RGB"));
            const int number = tag("InstanceNumber").toInt();
            QVERIFY(number >= 1 && number <= 3);
            const QByteArray raw =
                archive.get(QStringLiteral("/instances/%1/frames/0/raw").arg(id));
            QCOMPARE(raw, packedRgb(sentPictures[number - 1]));
            ++pictures;
        } else {
            QCOMPARE(tag("SOPClassUID"), QString::fromLatin1(DicomObjects::encapsulatedPdfClass()));
            QCOMPARE(tag("MIMETypeOfEncapsulatedDocument"), QStringLiteral("application/pdf"));
            const QByteArray stored =
                archive.get(QStringLiteral("/instances/%1/content/0042-0011").arg(id));
            // Padded to an even length with one zero byte.
            QCOMPARE(stored.left(pdf.size()), pdf);
            QVERIFY(stored.size() - pdf.size() <= 1);
        }
    }
    QCOMPARE(pictures, 3);
}

void NetworkTest::outboxSurvivesOutageAndRestart()
{
    OrthancServer archive;
    QVERIFY(archive.start());
    QTemporaryDir folder;
    Outbox outbox(folder.filePath(QStringLiteral("outbox")));

    ReportData data;
    data.patientName = QStringLiteral("Li Na");
    data.caseNo = QStringLiteral("LN-7");
    data.images << testPicture(64, 48, 3);
    ExamSession session;
    DicomSettings settings;
    QStringList sops;
    const auto save = [&](const QByteArray &pdf) {
        const ReportExporter::Result r =
            ReportExporter::exportReport(data, pdf, {}, session, settings, outbox);
        for (const QString &file : r.files)
            sops << sopInstanceUid(file);
        return r.files.size();
    };

    // What the audit trail is told, in the test's thread as the station's window gets it.
    QStringList sent;
    QStringList failed;
    const auto listen = [&](OutboxSender *sender) {
        connect(
            sender, &OutboxSender::objectSent, this,
            [&](const QString &sop, const QString &study, const QString &) {
                sent << sop;
                QCOMPARE(study, session.studyUid);
            },
            Qt::QueuedConnection);
        connect(
            sender, &OutboxSender::objectFailed, this,
            [&](const QString &sop, const QString &, const QString &, const QString &error) {
                failed << sop;
                QVERIFY(!error.isEmpty());
            },
            Qt::QueuedConnection);
    };

    {
        OutboxSender sender(outbox.folder());
        listen(&sender);
        sender.setArchive(archivePeer(archive), QStringLiteral("ORVIK_ES"));
        sender.setRetryDelays(100, 400);
        QCOMPARE(save("%PDF-1.4 first\n"), 2);
        sender.sendNow();
        QTRY_COMPARE_WITH_TIMEOUT(sender.status().delivered, 2, 60000);
        QTRY_COMPARE(sent, sops);
        QVERIFY(failed.isEmpty());

        // The archive goes away; a second save of the same examination waits.
        archive.stop();
        data.images << testPicture(64, 48, 4);
        QCOMPARE(save("%PDF-1.4 second\n"), 2); // the new picture and the new report
        sender.sendNow();
        QTRY_VERIFY_WITH_TIMEOUT(sender.status().lastError.kind == DicomError::ConnectFailed,
                                 60000);
        QCOMPARE(sender.status().waiting, 2);
        // Several retries fail meanwhile; nothing leaves the outbox.
        QTest::qWait(1500);
        QCOMPARE(outbox.count(), 2);
        // The outage is told once, with no object, however often it is retried.
        QCOMPARE(failed, QStringList{QString()});
        QCOMPARE(sent.size(), 2);
    } // the station closes with objects waiting

    QVERIFY(archive.start());
    OutboxSender restarted(outbox.folder());
    listen(&restarted);
    QCOMPARE(restarted.status().waiting, 2);
    restarted.setArchive(archivePeer(archive), QStringLiteral("ORVIK_ES"));
    restarted.sendNow();
    QTRY_COMPARE_WITH_TIMEOUT(restarted.status().waiting, 0, 60000);
    QCOMPARE(restarted.status().delivered, 2);
    QVERIFY(!restarted.status().lastError.isError());

    QCOMPARE(sops.size(), 4);
    QTRY_COMPARE(sent, sops);
    QCOMPARE(failed.size(), 1);
    for (const QString &sop : sops)
        QCOMPARE(archive.timesReceived(sop), 1);
    QCOMPARE(instancesOfOnlyStudy(archive).size(), 4);
}

std::unique_ptr<QObject> makeNetworkTest()
{
    return std::make_unique<NetworkTest>();
}

#include "tst_network.moc"
