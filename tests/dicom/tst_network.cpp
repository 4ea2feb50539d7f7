/*
 * Tests the DICOM network code against a real Orthanc archive started for each test, and against
 * local peers that listen silently, answer garbage or record MPPS messages. Covered are echo
 * outcomes and their messages, cancellation, delivery of exported reports through an Outbox and
 * OutboxSender, outages and restarts, storage commitment kept as files, and performed procedure
 * steps. Each test makes its own OrthancServer, temporary folder and Outbox. Senders get a peer
 * with setArchive or setPeer and are driven with sendNow. A restart is a new sender built on the
 * same folder after the old one is destroyed. Results are read from status counters, the outbox's
 * folders, the archive's REST API and its log.
 */
#include "DicomAssociation.h"
#include "DicomObjects.h"
#include "DicomUid.h"
#include "MppsSender.h"
#include "Outbox.h"
#include "OutboxSender.h"
#include "ReportExporter.h"
#include "Worklist.h"

#include "DicomTestSupport.h"
#include "OrthancServer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using namespace dicomtest;

// QTest runs these private slots in declaration order after initTestCase, so
// waitingIsKnownWhileTheArchiveHangs runs before the commitment tests although it is defined last.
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
    void waitingIsKnownWhileTheArchiveHangs();
    void commitmentStatesOnDisk();
    void commitmentConfirmsOrRefuses();
    void commitmentAskedAgainAfterRestart();
    void performedStepsReachPeerInOrder();

private:
    // Loopback, the server's DICOM port and its per-instance AE title. An association that reaches
    // another server on a reused port is then refused by that server's called-AE check.
    DicomPeer archivePeer(const OrthancServer &server) const
    {
        return {QStringLiteral("127.0.0.1"), server.dicomPort(), server.aeTitle()};
    }
    // Orthanc's instance ids of the archive's single study. The list is empty when the archive
    // holds zero or several studies, so a size check also proves there is one study.
    QStringList instancesOfOnlyStudy(OrthancServer &server);
    // A report with one picture for `patientId`, put into the outbox; its SOP instance UIDs.
    QStringList queueReport(Outbox &outbox, const QString &patientId, int seed)
    {
        ReportData data;
        data.patientName = QStringLiteral("Test^Patient");
        data.caseNo = patientId;
        data.images << testPicture(40, 30, seed);
        ExamSession session;
        // Default settings and no extra photos. With one picture this writes two files, the
        // picture and the PDF, which is why callers count two per report.
        const ReportExporter::Result r = ReportExporter::exportReport(
            data, "%PDF-1.4 commitment\n", {}, session, DicomSettings(), outbox);
        QStringList sops;
        // SOP UIDs come back in the order of the written files, unsorted; callers sort when they
        // compare.
        for (const QString &file : r.files)
            sops << sopInstanceUid(file);
        return sops;
    }
    // Sorted so that comparisons do not depend on the order of files on disk.
    static QStringList sopsOf(const QStringList &files)
    {
        QStringList sops;
        for (const QString &file : files)
            sops << sopInstanceUid(file);
        sops.sort();
        return sops;
    }
};

void NetworkTest::initTestCase()
{
    // A skip in initTestCase skips every test of this class; a missing worklist plugin is a
    // failure instead, because the generated config loads it.
    if (OrthancServer::binary().isEmpty())
        QSKIP("Orthanc is not installed (Debian package \"orthanc\"): the DICOM tests need it");
    QVERIFY2(!OrthancServer::worklistPlugin().isEmpty(), "Orthanc's worklist plugin is missing");
}

void NetworkTest::echo_data()
{
    // Each row names the kind of peer echo() sets up, the calling AE title, and the expected
    // DicomError kind as an int so that QCOMPARE can compare it with error.kind.
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("callingAe");
    QTest::addColumn<int>("expected");

    QTest::newRow("archive answers") << "archive"
                                     << "ORVIK_ES" << int(DicomError::None);
    QTest::newRow("wrong called AE title") << "wrong-ae"
                                           << "ORVIK_ES" << int(DicomError::CalledAeUnknown);
    QTest::newRow("calling AE title not ASCII")
        << "archive" << QStringLiteral("内镜室") << int(DicomError::BadSettings);
    // "closed" starts nothing. The archive's constructor still holds the DICOM port bound without
    // listening, so the connection is refused.
    QTest::newRow("nobody listening") << "closed"
                                      << "ORVIK_ES" << int(DicomError::ConnectFailed);
    // "silent" is answered only by the 3-second limit passed to echo below.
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

    // Built for every row, so each row has a fresh port and AE title even when the archive never
    // starts.
    OrthancServer archive;
    DicomPeer target = archivePeer(archive);
    QTcpServer silent;
    std::unique_ptr<GarblingPeer> garbling;
    // Only these two rows start Orthanc. For "wrong-ae" the called AE no longer matches, and
    // DicomCheckCalledAet in the server's config makes Orthanc reject the association.
    if (peer == QLatin1String("archive") || peer == QLatin1String("wrong-ae")) {
        QVERIFY(archive.start());
        if (peer == QLatin1String("wrong-ae"))
            target.aeTitle = QStringLiteral("NOT_THE_ARCHIVE");
    } else if (peer == QLatin1String("silent")) {
        // Listening, so the connection is made, but nobody ever reads or answers.
        archive.releasePort();
        QVERIFY(silent.listen(QHostAddress::LocalHost, quint16(target.port)));
    } else if (peer == QLatin1String("garbage")) {
        // The held socket must be closed first, or the garbling peer could not bind the port.
        archive.releasePort();
        garbling = std::make_unique<GarblingPeer>(target.port);
        QVERIFY(garbling->isListening());
    }

    // The third argument is the time limit in seconds, the same unit as the 60 s limit in
    // cancelEndsExchangeInFlight.
    const DicomError error = DicomAssociation::echo(target, callingAe, 3);
    QCOMPARE(int(error.kind), expected);
    // Every failure says something a person can act on: which peer, and what
    // to check, never the protocol's own words (those go to the log).
    const QString text = error.text();
    // The text is empty exactly when there is no error, so a successful echo has nothing to show.
    QCOMPARE(text.isEmpty(), expected == DicomError::None);
    if (expected == DicomError::ConnectFailed || expected == DicomError::Timeout ||
        expected == DicomError::Protocol) {
        // Network failures must name the peer's address and contain the fixed port wording, so the
        // user knows what to check.
        QVERIFY2(text.contains(target.address()) && text.contains(QStringLiteral("端口")),
                 qPrintable(text));
    }
    // A protocol failure must also point at the AE name and the certificate settings, the two
    // settings that can cause it.
    if (expected == DicomError::Protocol)
        QVERIFY2(text.contains(QStringLiteral("AE 名称")) && text.contains(QStringLiteral("证书")),
                 qPrintable(text));
    // Each of these protocol terms must stay out of the shown text.
    for (const char *jargon : {"PDU", "DUL", "Error:", "ASC"})
        QVERIFY2(!text.contains(QLatin1String(jargon)), qPrintable(text));
}

// The station's end cancels an exchange the peer never answers: the wait ends
// at once instead of at the time limit, and a cancelled token connects no more.
void NetworkTest::cancelEndsExchangeInFlight()
{
    QTcpServer silent;
    // Port 0 lets the system pick a free port, read back with serverPort().
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    int connections = 0;
    // Accepted sockets are children of the server and are never read, so the association request
    // stays unanswered.
    connect(&silent, &QTcpServer::newConnection, this, [&] {
        while (silent.nextPendingConnection())
            ++connections;
    });
    const DicomPeer peer{QStringLiteral("127.0.0.1"), silent.serverPort(), QStringLiteral("PACS")};
    DicomCancel cancel;
    DicomError error;
    // The echo runs on its own thread so this thread can cancel it. error is written there and
    // read here only after wait() has returned.
    QThread *exchange = QThread::create(
        [&] { error = DicomAssociation::echo(peer, QStringLiteral("ORVIK_ES"), 60, &cancel); });
    exchange->start();
    // The newConnection handler runs in this thread's event loop, which QTRY keeps spinning.
    QTRY_COMPARE_WITH_TIMEOUT(connections, 1, 5000);
    QTest::qWait(200); // the association request is out, its answer awaited
    QVERIFY(!exchange->isFinished());

    cancel.cancel();
    const bool ended = exchange->wait(3000); // far below the 60 s limit
    // If cancellation failed, the thread is still waited for in full, because its lambda refers to
    // locals of this function and the thread is deleted next.
    if (!ended)
        exchange->wait();
    delete exchange;
    QVERIFY(ended);
    QCOMPARE(int(error.kind), int(DicomError::Cancelled));
    QVERIFY2(error.text().contains(QStringLiteral("已取消")), qPrintable(error.text()));

    // The same token stays cancelled. A second echo must fail without connecting, and after 200 ms
    // the connection count must still be 1.
    error = DicomAssociation::echo(peer, QStringLiteral("ORVIK_ES"), 60, &cancel);
    QVERIFY(error.isError());
    QTest::qWait(200);
    QCOMPARE(connections, 1);
}

QStringList NetworkTest::instancesOfOnlyStudy(OrthancServer &server)
{
    // Each entry of /studies is an Orthanc study id; its /instances list holds objects with an
    // "ID" field.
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
    // 9 + 1001 + 7 = 1017 bytes, an odd length, so the stored document gains one pad byte (checked
    // below).
    const QByteArray pdf = QByteArray("%PDF-1.4\n") + QByteArray(1001, 'x') + "\n%%EOF\n";

    DicomSettings settings;
    settings.institution = QStringLiteral("第一人民医院");
    // Typed by hand, no worklist: the study gets a new UID under the station's root.
    settings.uidRoot = QStringLiteral("1.2.826.0.1.3680043.2.1125.9");
    ExamSession session;

    // Photos of the examination asked for too: one is already in the report, one is
    // new, one was taken before the examination began.
    const QString photos = folder.filePath(QStringLiteral("Image"));
    // Photos sit under Image/<yyyyMMdd>/<HHmmss>.bmp, the layout photosSince reads.
    const QString today = photos + QDate::currentDate().toString(QStringLiteral("/yyyyMMdd/"));
    QVERIFY(QDir().mkpath(today));
    const QImage otherPhoto = testPicture(120, 90, 5);
    // Same picture as data.images[0], so exportReport must not send it a second time.
    QVERIFY(data.images[0].save(today + QStringLiteral("090000.bmp")));
    QVERIFY(otherPhoto.save(today + QStringLiteral("090100.bmp")));
    QVERIFY(testPicture(50, 50, 6).save(today + QStringLiteral("070000.bmp")));
    const QDateTime began = QDateTime::currentDateTime().addSecs(-3600);
    QFile before(today + QStringLiteral("070000.bmp"));
    QVERIFY(before.open(QIODevice::ReadWrite));
    // Its modification time is set one hour before `began`, so photosSince leaves it out.
    QVERIFY(before.setFileTime(began.addSecs(-3600), QFileDevice::FileModificationTime));
    before.close();
    // Two photos qualify: the duplicate and otherPhoto.
    const QStringList extra = ReportExporter::photosSince(photos, began);
    QCOMPARE(extra.size(), 2);

    Outbox outbox(folder.filePath(QStringLiteral("outbox")));
    const ReportExporter::Result written =
        ReportExporter::exportReport(data, pdf, extra, session, settings, outbox);
    QVERIFY2(!written.error.isError(), qPrintable(written.error.text()));
    // Four files: the two report pictures, otherPhoto (the duplicate photo was dropped) and the
    // PDF.
    QCOMPARE(written.files.size(), 4);
    QVERIFY(session.studyUid.startsWith(settings.uidRoot + '.'));
    QVERIFY(DicomUid::isValid(session.studyUid));

    OutboxSender sender(outbox.folder());
    sender.setArchive(archivePeer(archive), QStringLiteral("ORVIK_ES"));
    sender.sendNow();
    // Without storage commitment a delivered object leaves the outbox, so delivered reaches 4 and
    // the outbox reaches 0.
    QTRY_COMPARE_WITH_TIMEOUT(sender.status().delivered, 4, 60000);
    QCOMPARE(outbox.count(), 0);

    // InstanceNumber is 1-based over this list, so instance 3 must carry otherPhoto's pixels.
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
        // Mapped from the report's gender value; PatientAge "45岁" becomes the DICOM age string
        // "045Y".
        QCOMPARE(tag("PatientSex"), QStringLiteral("M"));
        QCOMPARE(tag("PatientAge"), QStringLiteral("045Y"));
        QCOMPARE(tag("StudyInstanceUID"), session.studyUid);
        // Empty because the examination was typed by hand, not taken from a worklist.
        QVERIFY(tag("AccessionNumber").isEmpty());
        QVERIFY(tag("SOPInstanceUID").startsWith(settings.uidRoot + '.'));
        QCOMPARE(tag("StudyDate"), QStringLiteral("20260304"));
        QVERIFY(!tag("StudyTime").isEmpty());
        QCOMPARE(tag("InstitutionalDepartmentName"), data.dept);
        QCOMPARE(tag("InstitutionName"), settings.institution);
        // ISO_IR 192 is DICOM's name for UTF-8, which the Chinese names and text need.
        QCOMPARE(tag("SpecificCharacterSet"), QStringLiteral("ISO_IR 192"));

        if (tag("SOPClassUID") == QLatin1String(DicomObjects::endoscopicImageClass())) {
            QCOMPARE(tag("Modality"), QStringLiteral("ES"));
            QCOMPARE(tag("PerformingPhysicianName"), data.doctor);
            QCOMPARE(tag("PhotometricInterpretation"), QStringLiteral("RGB"));
            const int number = tag("InstanceNumber").toInt();
            QVERIFY(number >= 1 && number <= 3);
            const QByteArray raw =
                archive.get(QStringLiteral("/instances/%1/frames/0/raw").arg(id));
            // The raw first frame must equal the picture's packed RGB bytes, so no pixel was
            // changed on the way.
            QCOMPARE(raw, packedRgb(sentPictures[number - 1]));
            ++pictures;
        } else {
            QCOMPARE(tag("SOPClassUID"), QString::fromLatin1(DicomObjects::encapsulatedPdfClass()));
            QCOMPARE(tag("MIMETypeOfEncapsulatedDocument"), QStringLiteral("application/pdf"));
            // Tag 0042,0011 is the Encapsulated Document element that holds the PDF bytes.
            const QByteArray stored =
                archive.get(QStringLiteral("/instances/%1/content/0042-0011").arg(id));
            // Padded to an even length with one zero byte.
            QCOMPARE(stored.left(pdf.size()), pdf);
            // The stored copy is at most one byte longer than the sent PDF.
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
    // One examination session for both saves, so the second save lands in the same study; the
    // lambda returns the number of files written.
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
    // Queued connections deliver the signals in this thread while QTRY or qWait spins the event
    // loop. A failed QCOMPARE inside a handler only leaves that handler, but QTest still records
    // the failure.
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
        // Short retry delays, so several retries fall inside the 1500 ms wait below.
        sender.setRetryDelays(100, 400);
        // One picture plus the first PDF.
        QCOMPARE(save("%PDF-1.4 first\n"), 2);
        sender.sendNow();
        QTRY_COMPARE_WITH_TIMEOUT(sender.status().delivered, 2, 60000);
        QTRY_COMPARE(sent, sops);
        QVERIFY(failed.isEmpty());

        // The archive goes away; a second save of the same examination waits.
        archive.stop();
        data.images << testPicture(64, 48, 4);
        // The earlier picture was already delivered and is not queued again.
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

    // Same DICOM port, AE title and database folder, since they belong to the OrthancServer
    // object; the HTTP port is new.
    QVERIFY(archive.start());
    OutboxSender restarted(outbox.folder());
    listen(&restarted);
    // The new sender counts the waiting objects from the folder before it knows any archive.
    QCOMPARE(restarted.status().waiting, 2);
    restarted.setArchive(archivePeer(archive), QStringLiteral("ORVIK_ES"));
    restarted.sendNow();
    QTRY_COMPARE_WITH_TIMEOUT(restarted.status().waiting, 0, 60000);
    QCOMPARE(restarted.status().delivered, 2);
    QVERIFY(!restarted.status().lastError.isError());

    QCOMPARE(sops.size(), 4);
    QTRY_COMPARE(sent, sops);
    // Still the one failure from the outage; the restarted sender reported none.
    QCOMPARE(failed.size(), 1);
    for (const QString &sop : sops)
        QCOMPARE(archive.timesReceived(sop), 1);
    QCOMPARE(instancesOfOnlyStudy(archive).size(), 4);
    // Without storage commitment nothing waits for a report.
    QVERIFY(outbox.stored().isEmpty());
    QVERIFY(outbox.transactions().isEmpty());
    QCOMPARE(restarted.status().awaitingCommitment, 0);
}

// The states of a commitment are files: reports settle objects by SOP instance across
// requests, ignore what they do not know, and a damaged request file names nothing.
void NetworkTest::commitmentStatesOnDisk()
{
    QTemporaryDir folder;
    Outbox outbox(folder.filePath(QStringLiteral("outbox")));
    // Two reports, four objects, all pending.
    QStringList queued = queueReport(outbox, QStringLiteral("P-1"), 1) +
                         queueReport(outbox, QStringLiteral("P-2"), 2);
    queued.sort();
    QStringList stored;
    // markStored moves each pending file to the stored state and returns its new path, which
    // empties the pending count.
    for (const QString &file : outbox.pending())
        stored << outbox.markStored(file);
    QCOMPARE(outbox.count(), 0);
    QCOMPARE(outbox.stored(), stored);
    // Items of the stored files in file order; `sops` keeps that order so items and SOPs line up
    // by index.
    const QList<Outbox::Item> items = Outbox::items(stored);
    QStringList sops; // in the order of the files
    for (const Outbox::Item &item : items)
        sops << item.sopInstance;
    const auto sorted = [](QStringList list) {
        list.sort();
        return list;
    };
    QCOMPARE(sorted(sops), queued);
    QCOMPARE(sopsOf(stored), queued);
    const QDateTime asked = QDateTime::currentDateTimeUtc();
    // Two requests of two items each, with the same time of asking.
    QVERIFY(outbox.saveTransaction({QStringLiteral("1.2.3"), asked, items.mid(0, 2)}));
    QVERIFY(outbox.saveTransaction({QStringLiteral("1.2.4"), asked, items.mid(2, 2)}));
    // A request UID that looks like a path is not saved.
    QVERIFY(!outbox.saveTransaction({QStringLiteral("../x"), asked, items}));
    // A .txn file that cannot be parsed is skipped, so only the two saved requests are listed.
    QFile damaged(folder.filePath(QStringLiteral("outbox/9.9.txn")));
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    damaged.write("\x01\x02 not a request\n\tobject\n");
    damaged.close();
    QCOMPARE(outbox.transactions().size(), 2);

    // One from each request, plus one the station never asked for.
    Outbox::ReportResult result =
        outbox.applyReport({sops[0], QStringLiteral("1.2.999")}, {sops[2]});
    QCOMPARE(result.committed, 1);
    QCOMPARE(result.refused, 1);
    QCOMPARE(sopsOf(outbox.stored()), sorted({sops[1], sops[3]}));
    QCOMPARE(sopsOf(outbox.refused()), QStringList{sops[2]});
    // Each request keeps one open item, and its time of asking survives the file at millisecond
    // precision.
    const QList<Outbox::Transaction> open = outbox.transactions();
    QCOMPARE(open.size(), 2);
    for (const Outbox::Transaction &t : open) {
        QCOMPARE(t.items.size(), 1);
        QCOMPARE(t.asked.toMSecsSinceEpoch(), asked.toMSecsSinceEpoch());
    }

    // Committing the remaining two closes both requests, and their files go away.
    result = outbox.applyReport({sops[1], sops[3]}, {});
    QCOMPARE(result.committed, 2);
    QVERIFY(outbox.stored().isEmpty());
    QVERIFY(outbox.transactions().isEmpty());
    // The same report once more changes nothing.
    result = outbox.applyReport({sops[1], sops[3]}, {sops[2]});
    QCOMPARE(result.committed + result.refused, 0);
    QCOMPARE(outbox.refused().size(), 1);
}

// The archive's report decides: what it keeps leaves the outbox, what it refused (deleted
// by its script right after storing) stays, marked, and is not sent again.
void NetworkTest::commitmentConfirmsOrRefuses()
{
    // Port for the station's commitment listener, where the archive sends its report.
    const int listenPort = OrthancServer::freePort();
    // Held until the station listens: tests of other checkouts pick ports of the same range.
    const int hold = OrthancServer::holdPort(listenPort);
    QVERIFY(hold >= 0);
    OrthancServer archive;
    // Writes the station into the archive's DicomModalities with storage commitment allowed, so
    // the report is sent to listenPort.
    archive.addStation(QStringLiteral("ORVIK_ES"), listenPort);
    QVERIFY(archive.start());
    QTemporaryDir folder;
    Outbox outbox(folder.filePath(QStringLiteral("outbox")));
    const QStringList kept = queueReport(outbox, QStringLiteral("KEEP-1"), 1);
    // The archive's Lua script deletes "REFUSE" objects right after storing them, so its report
    // marks them as failed.
    QStringList refused = queueReport(outbox, QStringLiteral("REFUSE"), 2);
    // Two reports of two files each.
    QCOMPARE(outbox.count(), 4);

    OutboxSender sender(outbox.folder());
    sender.setTimeout(5);
    ::close(hold);
    // The last argument is the request's time-out in seconds; commitmentAskedAgainAfterRestart
    // sets it to 1 to force a new request.
    sender.setCommitment(true, QStringLiteral("127.0.0.1"), listenPort, 60);
    QVERIFY2(sender.listenerError().isEmpty(), qPrintable(sender.listenerError()));
    sender.setArchive(archivePeer(archive), QStringLiteral("ORVIK_ES"));
    sender.sendNow();
    // The archive's log tail is printed on failure, since the report travels through it.
    QTRY_VERIFY2_WITH_TIMEOUT(sender.status().committed + sender.status().refused == 4,
                              qPrintable(archive.log().right(1500)), 60000);

    const OutboxSender::Status status = sender.status();
    QCOMPARE(status.committed, 2);
    QCOMPARE(status.refused, 2);
    QCOMPARE(status.awaitingCommitment, 0);
    QCOMPARE(status.waiting, 0);
    QCOMPARE(outbox.count(), 0);
    QVERIFY(outbox.stored().isEmpty());
    QVERIFY(outbox.transactions().isEmpty());
    refused.sort();
    QCOMPARE(sopsOf(outbox.refused()), refused);
    // Every object was received exactly once, including the refused ones.
    for (const QString &sop : kept + refused)
        QCOMPARE(archive.timesReceived(sop), 1);

    // Refused objects are shown, not sent round again.
    sender.sendNow();
    QTest::qWait(1000);
    for (const QString &sop : refused)
        QCOMPARE(archive.timesReceived(sop), 1);
    QCOMPARE(outbox.refused().size(), 2);
}

// A report that never comes leaves the objects stored but waiting; the request is on file,
// and the next run asks again. The listener meanwhile shrugs off peers that are not the
// archive.
void NetworkTest::commitmentAskedAgainAfterRestart()
{
    const int listenPort = OrthancServer::freePort();
    // freePort advances through the range on each call, so this differs from listenPort. It is not
    // held, and nothing listens on it.
    const int wrongPort = OrthancServer::freePort();
    // Nobody listens where the archive reports until the restart (and no other test takes it).
    const int hold = OrthancServer::holdPort(listenPort);
    QVERIFY(hold >= 0);
    OrthancServer archive;
    archive.addStation(QStringLiteral("ORVIK_ES"), listenPort);
    QVERIFY(archive.start());
    QTemporaryDir folder;
    Outbox outbox(folder.filePath(QStringLiteral("outbox")));
    QStringList sops = queueReport(outbox, QStringLiteral("P-77"), 3);
    sops.sort();

    {
        // Listening where the archive does not report: its report finds nobody.
        OutboxSender sender(outbox.folder());
        sender.setTimeout(5);
        // Request time-out of 1 s, so an unanswered request is replaced quickly.
        sender.setCommitment(true, QStringLiteral("127.0.0.1"), wrongPort, 1);
        sender.setArchive(archivePeer(archive), QStringLiteral("ORVIK_ES"));
        sender.sendNow();
        // Both objects are stored and await a report that cannot arrive.
        QTRY_COMPARE_WITH_TIMEOUT(sender.status().awaitingCommitment, 2, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(outbox.transactions().size(), 1, 10000);
        // Unanswered past its time-out, the request is replaced by a new one.
        const QString firstRequest = outbox.transactions().first().uid;
        QTRY_VERIFY_WITH_TIMEOUT(outbox.transactions().size() == 1 &&
                                     outbox.transactions().first().uid != firstRequest,
                                 15000);
        // A 60 s time-out stops further replacements, so the state below stays stable.
        sender.setCommitment(true, QStringLiteral("127.0.0.1"), wrongPort, 60);
        QTest::qWait(1500);
        QCOMPARE(sender.status().committed, 0);
        // waiting is 0: asking again re-sends only the commitment request, never the objects.
        QCOMPARE(sender.status().waiting, 0);
        QCOMPARE(sopsOf(outbox.stored()), sops);
        QCOMPARE(outbox.transactions().size(), 1);
        QCOMPARE(outbox.transactions().first().items.size(), 2);
    }

    OutboxSender restarted(outbox.folder());
    // The awaiting count is rebuilt from the files alone.
    QCOMPARE(restarted.status().awaitingCommitment, 2);
    restarted.setTimeout(3);
    ::close(hold);
    restarted.setCommitment(true, QStringLiteral("127.0.0.1"), listenPort, 60);
    QVERIFY2(restarted.listenerError().isEmpty(), qPrintable(restarted.listenerError()));

    // Bytes that are not DICOM, a connection dropped at once, an association for a
    // service the listener does not offer.
    for (const QByteArray &junk : {QByteArray("GET / HTTP/1.0\r\n\r\n"), QByteArray()}) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(listenPort));
        QVERIFY(socket.waitForConnected(3000));
        socket.write(junk);
        socket.waitForBytesWritten(1000);
        if (!junk.isEmpty())
            QVERIFY(socket.waitForDisconnected(5000));
    }
    // An association from an unknown AE that proposes image storage must be rejected; an echo from
    // the same AE is still answered.
    DicomAssociation stranger({QStringLiteral("127.0.0.1"), listenPort, QStringLiteral("ORVIK_ES")},
                              QStringLiteral("STRANGER"), 3);
    stranger.propose(DicomObjects::endoscopicImageClass());
    QCOMPARE(int(stranger.open().kind), int(DicomError::Rejected));
    QCOMPARE(int(DicomAssociation::echo(
                     {QStringLiteral("127.0.0.1"), listenPort, QStringLiteral("ORVIK_ES")},
                     QStringLiteral("STRANGER"), 3)
                     .kind),
             int(DicomError::None));

    restarted.setArchive(archivePeer(archive), QStringLiteral("ORVIK_ES"));
    restarted.sendNow();
    // The archive's repeated report now reaches the listener and settles both objects.
    QTRY_VERIFY2_WITH_TIMEOUT(restarted.status().committed == 2,
                              qPrintable(archive.log().right(1500)), 60000);
    QCOMPARE(restarted.status().awaitingCommitment, 0);
    QVERIFY(outbox.stored().isEmpty());
    QVERIFY(outbox.transactions().isEmpty());
    // Stored once; only the commitment was asked again.
    for (const QString &sop : sops)
        QCOMPARE(archive.timesReceived(sop), 1);
}

// Steps begun while the peer is down wait in their folder across a restart and then go in
// order: the creation with the patient and the worklist's study, the end listing the
// objects made, or discontinued without any. A message the peer refuses is put aside and
// does not hold up the rest.
void NetworkTest::performedStepsReachPeerInOrder()
{
    // Not held: until MppsTestPeer listens here, nothing accepts, and the first sender's attempts
    // end in ConnectFailed.
    const int port = OrthancServer::freePort();
    const DicomPeer peer{QStringLiteral("127.0.0.1"), port, QStringLiteral("MPPS")};
    QTemporaryDir folder;
    const QString queue = folder.filePath(QStringLiteral("mpps"));
    const QString received = folder.filePath(QStringLiteral("received"));
    QVERIFY(QDir().mkpath(received));

    MppsStep step;
    step.patientName = QStringLiteral("Zhang^Wei");
    step.patientId = QStringLiteral("ZW-0042");
    step.birthDate = QDate(1980, 1, 2);
    step.sex = QStringLiteral("M");
    step.studyUid = QStringLiteral("1.2.826.0.1.3680043.2.1125.1");
    step.accessionNumber = QStringLiteral("A001");
    step.procedure = QStringLiteral("Gastroscopy");
    step.start = QDateTime(QDate(2026, 3, 4), QTime(9, 30, 15));

    QString first;
    {
        MppsSender sender(queue);
        sender.setRetryDelays(100, 400);
        sender.setTimeout(3);
        sender.setPeer(peer, QStringLiteral("ORVIK_ES"));
        // begin() returns the new step's UID and queues its creation; nothing is sent yet because
        // no peer answers.
        first = sender.begin(step, QStringLiteral("ORVIK_ES"), QString());
        QVERIFY(DicomUid::isValid(first));
        QTRY_VERIFY_WITH_TIMEOUT(sender.status().lastError.kind == DicomError::ConnectFailed,
                                 30000);
        // The creation waits in the queue folder when the sender is destroyed.
        QCOMPARE(sender.status().waiting, 1);
    } // the station closes before the peer was ever reached

    // Writes every message it receives into `received`, where peerMessages reads them back.
    MppsTestPeer peerProcess(port, received);
    QVERIFY(peerProcess.isListening());

    Outbox outbox(folder.filePath(QStringLiteral("outbox")));
    queueReport(outbox, step.patientId, 7);
    // The report's two objects become the step's output, listed in the end message.
    const QList<DicomObjectId> objects = objectIds(outbox.pending());
    QCOMPARE(objects.size(), 2);

    MppsSender sender(queue);
    QCOMPARE(sender.status().waiting, 1);
    sender.setRetryDelays(100, 400);
    sender.setTimeout(3);
    sender.setPeer(peer, QStringLiteral("ORVIK_ES"));
    QVERIFY(sender.end(first, QDateTime(QDate(2026, 3, 4), QTime(9, 50, 0)), objects));
    // A peer refusal for patient "REFUSE" is shown by the one *.refused file below; the rest are
    // still delivered.
    MppsStep refused = step;
    refused.patientId = QStringLiteral("REFUSE");
    QVERIFY(!sender.begin(refused, QStringLiteral("ORVIK_ES"), QString()).isEmpty());
    const QString second = sender.begin(step, QStringLiteral("ORVIK_ES"), QString());
    // An invalid end time and no objects give the DISCONTINUED end, with an end date filled in by
    // the sender.
    QVERIFY(sender.end(second, QDateTime(), {}));
    // Four sent: create and set for each of the two steps. The refused creation is not counted.
    QTRY_COMPARE_WITH_TIMEOUT(sender.status().sent, 4, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(sender.status().waiting, 0, 30000);
    QCOMPARE(QDir(queue).entryList({QStringLiteral("*.refused")}, QDir::Files).size(), 1);

    const QList<PeerMessage> messages = peerMessages(received);
    QCOMPARE(messages.size(), 4);
    const QStringList order{
        messages[0].kind + ' ' + messages[0].uid, messages[1].kind + ' ' + messages[1].uid,
        messages[2].kind + ' ' + messages[2].uid, messages[3].kind + ' ' + messages[3].uid};
    // Both messages of one step, in order, before the next step; the refused step is absent.
    QCOMPARE(order,
             (QStringList{"create " + first, "set " + first, "create " + second, "set " + second}));

    const PeerMessage &created = messages[0];
    QCOMPARE(created.value(DCM_PerformedProcedureStepStatus), QStringLiteral("IN PROGRESS"));
    QCOMPARE(created.value(DCM_PatientName), step.patientName);
    QCOMPARE(created.value(DCM_PatientID), step.patientId);
    QCOMPARE(created.value(DCM_PatientBirthDate), QStringLiteral("19800102"));
    QCOMPARE(created.value(DCM_PatientSex), QStringLiteral("M"));
    QCOMPARE(created.value(DCM_Modality), QStringLiteral("ES"));
    QCOMPARE(created.value(DCM_PerformedStationAETitle), QStringLiteral("ORVIK_ES"));
    QCOMPARE(created.value(DCM_PerformedProcedureStepStartDate), QStringLiteral("20260304"));
    // The step's start of 09:30:15 is sent as "093015".
    QCOMPARE(created.value(DCM_PerformedProcedureStepStartTime), QStringLiteral("093015"));
    // The worklist's study and accession number travel in the first item of the Scheduled Step
    // Attributes sequence.
    DcmItem *scheduled = nullptr;
    QVERIFY(created.data->findAndGetSequenceItem(DCM_ScheduledStepAttributesSequence, scheduled, 0)
                .good());
    QCOMPARE(created.value(DCM_StudyInstanceUID, scheduled), step.studyUid);
    QCOMPARE(created.value(DCM_AccessionNumber, scheduled), step.accessionNumber);

    const PeerMessage &completed = messages[1];
    QCOMPARE(completed.value(DCM_PerformedProcedureStepStatus), QStringLiteral("COMPLETED"));
    // The end time 09:50:00 is sent as "095000".
    QCOMPARE(completed.value(DCM_PerformedProcedureStepEndTime), QStringLiteral("095000"));
    // Every object once, pictures and documents in their own lists of their series.
    QStringList listed;
    QStringList expected;
    for (const DicomObjectId &o : objects)
        expected << o.seriesUid + ' ' + o.sopClass + ' ' + o.sopInstance;
    DcmItem *series = nullptr;
    // Items are read by index until the lookup fails one past the last series.
    for (int i = 0;
         completed.data->findAndGetSequenceItem(DCM_PerformedSeriesSequence, series, i).good();
         ++i) {
        const QString seriesUid = completed.value(DCM_SeriesInstanceUID, series);
        for (const DcmTagKey &list :
             {DCM_ReferencedImageSequence, DCM_ReferencedNonImageCompositeSOPInstanceSequence}) {
            DcmItem *reference = nullptr;
            for (int j = 0; series->findAndGetSequenceItem(list, reference, j).good(); ++j) {
                const QString sopClass = completed.value(DCM_ReferencedSOPClassUID, reference);
                // The PDF may appear only in the non-image list, and pictures only in the image
                // list.
                QCOMPARE(sopClass == QLatin1String(DicomObjects::encapsulatedPdfClass()),
                         list == DCM_ReferencedNonImageCompositeSOPInstanceSequence);
                listed << seriesUid + ' ' + sopClass + ' ' +
                              completed.value(DCM_ReferencedSOPInstanceUID, reference);
            }
        }
    }
    listed.sort();
    expected.sort();
    // Each object appears exactly once, under its own series.
    QCOMPARE(listed, expected);

    QCOMPARE(messages[3].value(DCM_PerformedProcedureStepStatus), QStringLiteral("DISCONTINUED"));
    QVERIFY(!messages[3].value(DCM_PerformedProcedureStepEndDate).isEmpty());
}

// An archive that takes the connection and never answers: what waits is
// counted at once, not when the exchange gives up.
void NetworkTest::waitingIsKnownWhileTheArchiveHangs()
{
    QTcpServer hanging;
    QVERIFY(hanging.listen(QHostAddress::LocalHost, 0));
    int connections = 0;
    connect(&hanging, &QTcpServer::newConnection, this, [&] {
        while (hanging.nextPendingConnection())
            ++connections;
    });
    QTemporaryDir folder;
    Outbox outbox(folder.filePath(QStringLiteral("outbox")));
    OutboxSender sender(outbox.folder());
    sender.setArchive({QStringLiteral("127.0.0.1"), hanging.serverPort(), QStringLiteral("PACS")},
                      QStringLiteral("ORVIK_ES"));
    // A 60 s limit keeps the exchange hanging for the whole test.
    sender.setTimeout(60);
    QSignalSpy changed(&sender, &OutboxSender::statusChanged);

    ReportData data;
    data.patientName = QStringLiteral("Li Na");
    data.images << testPicture(64, 48, 3) << testPicture(64, 48, 4);
    ExamSession session;
    // Two pictures and the PDF.
    QCOMPARE(ReportExporter::exportReport(data, "%PDF-1.4\n", {}, session, DicomSettings(), outbox)
                 .files.size(),
             3);
    sender.sendNow();
    // Counted at once, while the exchange has not yet got anywhere.
    QCOMPARE(sender.status().waiting, 3);
    QVERIFY(!changed.isEmpty());
    QTRY_COMPARE(connections, 1); // the exchange is under way and hangs

    data.images << testPicture(64, 48, 5);
    // An empty PDF writes no document, so only the new picture is added.
    QCOMPARE(ReportExporter::exportReport(data, QByteArray(), {}, session, DicomSettings(), outbox)
                 .files.size(),
             1);
    sender.sendNow();
    // A second sendNow during the hanging exchange updates the count without reporting an error.
    QCOMPARE(sender.status().waiting, 4);
    QVERIFY(!sender.status().lastError.isError());
    QCOMPARE(outbox.count(), 4);
}

std::unique_ptr<QObject> makeNetworkTest()
{
    // main() runs the returned object with QTest::qExec and adds up the failures of all test
    // objects.
    return std::make_unique<NetworkTest>();
}

#include "tst_network.moc"
