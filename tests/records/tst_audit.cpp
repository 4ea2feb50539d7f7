/*
 * Tests for the append-only audit trail. They check that each writer change leaves a row and that
 * the hash chain verifies for the writer and for a separate reader. They also check that triggers
 * block updates and deletes, that tampering done past the triggers is found with the first bad id,
 * and that the built program exports the trail to CSV with the expected exit status. expectedHash
 * recomputes the chain form independently and parseCsv reads the exported file back. writeTrail
 * fills a trail through StationDatabase and closes it, so raw connections, the reader functions or
 * the program can then inspect or alter the file.
 */
#include "RecordsTestSupport.h"

#include "RecordsReader.h"
#include "StationDatabase.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace records;
using namespace recordstest;

namespace {

// The chain's canonical form written out independently of the library, so a change
// to it (which would make every older trail look broken) fails here.
QString expectedHash(const QString &previous, const QStringList &fields)
{
    // The text starts with the previous row's hash, empty for the first row, and a newline. Each
    // field then adds its UTF-8 byte length, a colon, the field and a newline; for example "kvz"
    // adds "3:kvz\n". The length prefix makes text moved from one field to the next change the
    // hash.
    QByteArray text = previous.toUtf8() + '\n';
    for (const QString &field : fields)
        text += QByteArray::number(field.toUtf8().size()) + ':' + field.toUtf8() + '\n';
    return sha256(text);
}

// RFC 4180 records, quoted fields with commas, quotes and line breaks included.
QList<QStringList> parseCsv(const QByteArray &bytes)
{
    // Fields are split on commas, and a record ends at CRLF outside quotes. Inside quotes a
    // doubled quote stands for one quote, and commas and bare newlines are kept as text.
    QList<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false;
    const QString text = QString::fromUtf8(bytes);
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"'))
                field += text.at(++i);
            else if (c == QLatin1Char('"'))
                quoted = false;
            else
                field += c;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            record << field;
            field.clear();
        } else if (c == QLatin1Char('\r') && i + 1 < text.size() &&
                   text.at(i + 1) == QLatin1Char('\n')) {
            record << field;
            records << record;
            record.clear();
            field.clear();
            ++i;
        } else {
            field += c;
        }
    }
    // Adds a last record that has no closing CRLF; after a trailing CRLF both are empty and
    // nothing is added.
    if (!field.isEmpty() || !record.isEmpty())
        records << (record << field);
    return records;
}

} // namespace

class AuditTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_root = m_dir->path() + QStringLiteral("/Orvik_windows");
    }

    // Every change of the writer leaves its row, in order, under the user then
    // logged in, and the chain holds for the writer and for a reader beside it.
    void changesLeaveAnIntactChain()
    {
        StationDatabase db(m_root);
        QVERIFY2(db.open(), qPrintable(db.lastError()));
        // An empty trail verifies as intact with zero rows.
        QCOMPARE(db.verifyAudit().rows, 0);
        QVERIFY(db.verifyAudit().ok);

        db.setAuditUser(QStringLiteral("kvz"));
        QVERIFY(db.audit(QStringLiteral("login"), QStringLiteral("account kvz")));
        Examination exam;
        exam.patient.patientId = QStringLiteral("P-1");
        exam.patient.name = QStringLiteral("LI^NA");
        const qint64 examId = db.startExamination(exam);
        QVERIFY(examId > 0);
        const QString photo =
            writeFile(m_root, QStringLiteral("Image/20261213/101010.bmp"), content(1));
        // Capture paths are files in the storage root, so the capture is written to disk first.
        const qint64 captureId = db.addCapture({photo});
        QVERIFY(captureId > 0);
        // The repeated add also leaves no audit row.
        QCOMPARE(db.addCapture({photo}), captureId); // indexed again: no new row
        // Assigning to 0 is audited as "unassigned".
        QVERIFY(db.assignCapture(captureId, 0));
        QVERIFY(db.deleteCapture(captureId));
        QVERIFY(db.addReport(examId, m_root + QStringLiteral("/report/r.pdf")));
        QVERIFY(db.endExamination(examId));
        // Ending an already ended examination is refused and writes nothing, so the eight rows
        // below are the whole trail.
        QVERIFY(!db.endExamination(examId)); // refused: no row
        // A value with every character CSV must quote.
        const QString detail = QStringLiteral("old \"a, b\"\nnew c");
        QVERIFY(
            db.audit(QStringLiteral("setting changed"), QStringLiteral("camera/exposure"), detail));

        const AuditCheck writerCheck = db.verifyAudit();
        QVERIFY(writerCheck.ok);
        QCOMPARE(writerCheck.rows, 8);
        // The free function reads the file while the writer still holds it open.
        const AuditCheck readerCheck = verifyAudit(m_root);
        QVERIFY2(readerCheck.ok, qPrintable(readerCheck.error));
        QCOMPARE(readerCheck.rows, 8);

        const QString csvPath = m_dir->path() + QStringLiteral("/audit.csv");
        const AuditCheck exported = exportAuditCsv(m_root, csvPath);
        QVERIFY2(exported.ok, qPrintable(exported.error));
        QFile csv(csvPath);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QByteArray bytes = csv.readAll();
        QVERIFY(bytes.startsWith("id,time,user,event,object,detail,hash\r\n"));
        const QList<QStringList> rows = parseCsv(bytes);
        // 9 = the header plus the eight audit rows.
        QCOMPARE(rows.size(), 9);
        const QList<QStringList> expected = {
            {QStringLiteral("login"), QStringLiteral("account kvz"), QString()},
            {QStringLiteral("examination started"), QStringLiteral("examination 1"),
             QStringLiteral("patient ID P-1")},
            {QStringLiteral("capture added"), QStringLiteral("capture 1"),
             QStringLiteral("Image/20261213/101010.bmp")},
            {QStringLiteral("capture assigned"), QStringLiteral("capture 1"),
             QStringLiteral("unassigned")},
            {QStringLiteral("capture deleted"), QStringLiteral("capture 1"),
             QStringLiteral("Image/20261213/101010.bmp")},
            {QStringLiteral("report added"), QStringLiteral("examination 1"),
             QStringLiteral("report/r.pdf")},
            {QStringLiteral("examination ended"), QStringLiteral("examination 1"), QString()},
            {QStringLiteral("setting changed"), QStringLiteral("camera/exposure"), detail},
        };
        // Each row's hash must match the canonical form over its first six columns, chained from
        // the hash of the row before.
        QString previous;
        for (int i = 1; i < rows.size(); ++i) {
            const QStringList &row = rows.at(i);
            QCOMPARE(row.size(), 7);
            QCOMPARE(row.at(0), QString::number(i));
            QVERIFY2(QDateTime::fromString(row.at(1), Qt::ISODateWithMs).isValid(),
                     qPrintable(row.at(1)));
            QCOMPARE(row.at(2), QStringLiteral("kvz"));
            QCOMPARE(row.mid(3, 3), expected.at(i - 1));
            QCOMPARE(row.at(6), expectedHash(previous, row.mid(0, 6)));
            previous = row.at(6);
        }
    }

    void triggersRefuseUpdateAndDelete()
    {
        // Three rows, then a raw connection tries to change them with the triggers still in place.
        writeTrail(3);
        RawConnection raw(StationDatabase::databasePath(m_root));
        for (const QString &statement : {QStringLiteral("UPDATE audit SET user = 'x' WHERE id = 2"),
                                         QStringLiteral("DELETE FROM audit WHERE id = 3"),
                                         QStringLiteral("DELETE FROM audit")}) {
            const QString error = raw.exec({statement});
            // The trigger's message must name append-only, and both the row count and row 2's user
            // stay as written.
            QVERIFY2(error.contains(QLatin1String("append-only")), qPrintable(statement + error));
        }
        QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM audit")).toInt(), 3);
        QCOMPARE(raw.value(QStringLiteral("SELECT user FROM audit WHERE id = 2")).toString(),
                 QStringLiteral("kvz"));
        QVERIFY(verifyAudit(m_root).ok);
    }

    // Past the triggers (dropped through a connection of its own), a change or a
    // removal is still found, and the first row changed or missing is named.
    void tamperingIsFound_data()
    {
        QTest::addColumn<QStringList>("statements");
        QTest::addColumn<qint64>("firstBad");
        QTest::addColumn<qint64>("rowsLeft");
        // Each case is a statement list, the first id verification must report, and the rows that
        // remain.
        QTest::newRow("detail changed")
            << QStringList{QStringLiteral("UPDATE audit SET detail = 'x' WHERE id = 3")} << 3ll
            << 5ll;
        QTest::newRow("user changed")
            << QStringList{QStringLiteral("UPDATE audit SET user = 'admin' WHERE id = 1")} << 1ll
            << 5ll;
        // Fields moved across their border: the same text run together.
        QTest::newRow("text moved between fields")
            << QStringList{QStringLiteral("UPDATE audit SET object = 'account', detail = ' kvz"
                                          "' || detail WHERE id = 2")}
            << 2ll << 5ll;
        // The changed row's own hash made to fit: the row after it tells.
        QTest::newRow("row rehashed")
            << QStringList{QStringLiteral("UPDATE audit SET detail = 'x' WHERE id = 3"),
                           QStringLiteral("UPDATE audit SET hash = '%1' WHERE id = 3")}
            << 4ll << 5ll;
        QTest::newRow("first removed")
            << QStringList{QStringLiteral("DELETE FROM audit WHERE id = 1")} << 1ll << 4ll;
        QTest::newRow("middle removed")
            << QStringList{QStringLiteral("DELETE FROM audit WHERE id = 3")} << 3ll << 4ll;
        // Removing the tail is caught as well, naming id 4 with three rows left.
        QTest::newRow("last two removed")
            << QStringList{QStringLiteral("DELETE FROM audit WHERE id >= 4")} << 4ll << 3ll;
    }
    void tamperingIsFound()
    {
        QFETCH(QStringList, statements);
        QFETCH(qint64, firstBad);
        QFETCH(qint64, rowsLeft);
        writeTrail(5);
        {
            // Both triggers are dropped first; the connection closes at the end of the scope,
            // before the checks.
            RawConnection raw(StationDatabase::databasePath(m_root));
            QCOMPARE(raw.exec({QStringLiteral("DROP TRIGGER audit_no_update"),
                               QStringLiteral("DROP TRIGGER audit_no_delete")}),
                     QString());
            // The first statement is the tampering itself. A second one, if present, is the rehash
            // template with a %1 placeholder for the new hash.
            QCOMPARE(raw.exec({statements.takeFirst()}), QString());
            if (!statements.isEmpty()) {
                // The rehash follows the documented form over the changed fields.
                QSqlQuery row(raw.db());
                // Reads row 3 after the change, together with row 2's hash as its previous.
                QVERIFY(row.exec(QStringLiteral("SELECT id, time, user, event, object, detail,"
                                                " (SELECT hash FROM audit WHERE id = 2)"
                                                " FROM audit WHERE id = 3")) &&
                        row.next());
                QStringList fields;
                for (int i = 0; i < 6; ++i)
                    fields << row.value(i).toString();
                const QString hash = expectedHash(row.value(6).toString(), fields);
                // Ends the read on this connection before the update runs on it.
                row.finish();
                QCOMPARE(raw.exec({statements.first().arg(hash)}), QString());
            }
        }
        const AuditCheck check = verifyAudit(m_root);
        // An empty error means the check itself ran, and ok false means it found the chain broken.
        QVERIFY2(check.error.isEmpty(), qPrintable(check.error));
        QVERIFY(!check.ok);
        QCOMPARE(check.firstBadId, firstBad);
        QCOMPARE(check.rows, rowsLeft);

        // The writer sees the same, and a row appended later does not mend the chain.
        StationDatabase db(m_root);
        QVERIFY(db.open());
        QVERIFY(db.audit(QStringLiteral("logout"), QStringLiteral("account kvz")));
        const AuditCheck again = db.verifyAudit();
        QVERIFY(!again.ok);
        QCOMPARE(again.firstBadId, firstBad);
    }

    // The built program: the CSV and the exit status for an intact trail, a broken
    // one, no database and a file it cannot write.
    void programExportsTheTrail()
    {
        // The program gets its own working folder; the CSV goes to a separate out folder.
        const QString workDir = m_dir->path() + QStringLiteral("/station");
        QVERIFY(QDir().mkpath(workDir));
        const QString csvPath = m_dir->path() + QStringLiteral("/out/audit.csv");
        QVERIFY(QDir().mkpath(QFileInfo(csvPath).absolutePath()));
        // Returns the exit code: −1 if the program runs past 20 s, −2 if it does not exit
        // normally.
        auto run = [&](const QString &target) {
            QProcess program;
            program.setProcessChannelMode(QProcess::ForwardedOutputChannel);
            program.start(
                QStringLiteral(ORVIK_BINARY_DIR "/app/orvik-station"),
                {QStringLiteral("--workdir"), workDir, QStringLiteral("--audit-export"), target});
            if (!program.waitForFinished(20000))
                return -1;
            return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -2;
        };

        // With no database, the exit code is 1 and no file is created.
        QCOMPARE(run(csvPath), 1); // no database yet
        QVERIFY(!QFileInfo::exists(csvPath));

        writeTrail(4);
        {
            // The station keeps the file open meanwhile.
            StationDatabase running(m_root);
            QVERIFY(running.open());
            // The export succeeds with 0 while another writer holds the database open.
            QCOMPARE(run(csvPath), 0);
        }
        QFile csv(csvPath);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        QList<QStringList> rows = parseCsv(csv.readAll());
        csv.close();
        QCOMPARE(rows.size(), 5);
        QCOMPARE(rows.first().join(QLatin1Char(',')),
                 QStringLiteral("id,time,user,event,object,detail,hash"));
        // The fourth data row is setting 4, with the line break in its detail read back intact.
        QCOMPARE(rows.at(4).mid(2, 4),
                 (QStringList{QStringLiteral("kvz"), QStringLiteral("setting changed"),
                              QStringLiteral("setting 4"), QStringLiteral("old 3\nnew 4")}));

        // A target it cannot create gives 1.
        QCOMPARE(run(m_dir->path() + QStringLiteral("/no/such/folder/audit.csv")), 1);

        {
            RawConnection raw(StationDatabase::databasePath(m_root));
            // Only the delete trigger is dropped, since only a deletion follows.
            QCOMPARE(raw.exec({QStringLiteral("DROP TRIGGER audit_no_delete"),
                               QStringLiteral("DELETE FROM audit WHERE id = 2")}),
                     QString());
        }
        // A broken chain gives 3, but the file is still written.
        QCOMPARE(run(csvPath), 3);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        rows = parseCsv(csv.readAll());
        QCOMPARE(rows.size(), 4); // still written, with what is left
        // Row 2 is missing, so the second data row has id 3.
        QCOMPARE(rows.at(2).first(), QStringLiteral("3"));
    }

private:
    // `count` rows written through the writer, which is closed again.
    void writeTrail(int count)
    {
        // Each row is "setting N" with detail "old N−1\nnew N", all under user kvz.
        StationDatabase db(m_root);
        QVERIFY2(db.open(), qPrintable(db.lastError()));
        db.setAuditUser(QStringLiteral("kvz"));
        for (int i = 1; i <= count; ++i)
            QVERIFY(db.audit(QStringLiteral("setting changed"), QStringLiteral("setting %1").arg(i),
                             QStringLiteral("old %1\nnew %2").arg(i - 1).arg(i)));
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_root;
};

std::unique_ptr<QObject> makeAuditTest()
{
    // Factory called by the records test main.
    return std::make_unique<AuditTest>();
}

#include "tst_audit.moc"
