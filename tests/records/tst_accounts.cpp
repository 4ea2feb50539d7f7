/*
 * Tests for the station database's accounts and logins. They cover migration of an older file to
 * its first administrator, account changes and the rule that an active administrator must remain,
 * the growing wait after failed logins, unknown names, and remembered logins. Each test works in a
 * fresh temporary storage root and drives StationDatabase directly. trail() then reads the audit
 * rows through a separate raw SQLite connection, so the library's own reading is not what is
 * checked. Times are passed in explicitly where a wait is measured, so the checks do not depend on
 * the wall clock.
 */
#include "RecordsTestSupport.h"

#include "PasswordHash.h"
#include "RecordsReader.h"
#include "StationDatabase.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace records;
using namespace recordstest;

namespace {

// The trail's rows as "user|event|object|detail".
QStringList trail(const QString &root)
{
    // Reads the table directly rather than through the library; ordering by id gives the rows in
    // the order they were written.
    QStringList rows;
    RawConnection raw(StationDatabase::databasePath(root));
    QSqlQuery query(raw.db());
    query.exec(QStringLiteral("SELECT user, event, object, detail FROM audit ORDER BY id"));
    while (query.next())
        rows << QStringList{query.value(0).toString(), query.value(1).toString(),
                            query.value(2).toString(), query.value(3).toString()}
                    .join(QLatin1Char('|'));
    return rows;
}

} // namespace

class AccountsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Each derivation takes a moment: a few hashes serve the whole run.
        m_adminHash = PasswordHash::create(QStringLiteral("admin-pw"));
        m_nurseHash = PasswordHash::create(QStringLiteral("nurse-pw"));
    }

    void init()
    {
        // A new directory per test means no database or account survives from the previous test.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_root = m_dir->path() + QStringLiteral("/Orvik_windows");
    }

    // A version 3 file (an audit trail, no accounts) keeps its rows; the settings
    // file's account becomes the first administrator once, and only once.
    void version3FileGetsItsFirstAdministratorOnce()
    {
        {
            // First builds a current-layout file holding one audit row; the scope closes the
            // writer before the raw connection edits the file.
            StationDatabase db(m_root);
            QVERIFY(db.open());
            QVERIFY(db.audit(QStringLiteral("login"), QStringLiteral("kvz")));
        }
        {
            // Taken back to version 3 as that program left it.
            RawConnection raw(StationDatabase::databasePath(m_root));
            // Dropping the accounts table and setting user_version back to 3 reproduces the older
            // layout that the next open must migrate.
            const QString error = raw.exec(
                {QStringLiteral("DROP TABLE accounts"), QStringLiteral("PRAGMA user_version = 3")});
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
        StationDatabase db(m_root);
        QVERIFY2(db.open(), qPrintable(db.lastError()));
        // Reopening migrates the file, and the single audit row written earlier is still there.
        QCOMPARE(db.verifyAudit().rows, 1);
        QVERIFY(db.accounts().isEmpty());

        // A plain string that is not a hash is refused and creates no account, so the following
        // call can still succeed.
        QVERIFY(!db.addFirstAdministrator(QStringLiteral("kvz"), QStringLiteral("not a hash")));
        QVERIFY(db.addFirstAdministrator(QStringLiteral("kvz"), m_adminHash));
        // Once any account exists, a second first administrator is refused.
        QVERIFY(!db.addFirstAdministrator(QStringLiteral("other"), m_nurseHash));
        const QList<Account> accounts = db.accounts();
        QCOMPARE(accounts.size(), 1);
        QCOMPARE(accounts.first().name, QStringLiteral("kvz"));
        QCOMPARE(accounts.first().role, Role::Administrator);
        QVERIFY(accounts.first().active);
        QVERIFY(accounts.first().created.isValid());
        QCOMPARE(db.checkLogin(QStringLiteral("kvz"), QStringLiteral("admin-pw"), now()).outcome,
                 LoginCheck::Accepted);
        QVERIFY(db.verifyAudit().ok);
        // No audit user was set, so the row starts with an empty user field.
        QCOMPARE(trail(m_root).last(),
                 QStringLiteral("|account added|kvz|administrator, first, from station.ini"));
    }

    // Added, disabled, enabled, demoted, reset: each audited by name and by whom,
    // never with a hash; the last active administrator stays one.
    void administratorsManageAccounts()
    {
        StationDatabase db(m_root);
        QVERIFY(db.open());
        QVERIFY(db.addFirstAdministrator(QStringLiteral("kvz"), m_adminHash));
        db.setAuditUser(QStringLiteral("kvz"));

        // From here on, every change is audited under kvz.
        QCOMPARE(db.addAccount(QStringLiteral("nurse"), Role::Operator, m_nurseHash),
                 AccountChange::Done);
        QCOMPARE(db.addAccount(QStringLiteral("nurse"), Role::Administrator, m_adminHash),
                 AccountChange::NameTaken);
        // Kept as typed: another case is another name.
        QCOMPARE(db.addAccount(QStringLiteral("Nurse"), Role::Operator, m_nurseHash),
                 AccountChange::Done);
        // An empty name, leading or trailing spaces, a tab and a 65-character name are all
        // refused.
        for (const QString &bad : {QString(), QStringLiteral(" lead"), QStringLiteral("trail "),
                                   QStringLiteral("tab\there"), QString(65, QLatin1Char('a'))})
            QCOMPARE(db.addAccount(bad, Role::Operator, m_nurseHash), AccountChange::InvalidInput);
        // A plain-text password where a hash is expected is refused as invalid input.
        QCOMPARE(db.addAccount(QStringLiteral("plain"), Role::Operator, QStringLiteral("secret")),
                 AccountChange::InvalidInput);

        // kvz is the only active administrator, so both disabling and demoting are refused. An
        // unknown name is reported separately.
        QCOMPARE(db.setAccountActive(QStringLiteral("kvz"), false),
                 AccountChange::LastAdministrator);
        QCOMPARE(db.setAccountRole(QStringLiteral("kvz"), Role::Operator),
                 AccountChange::LastAdministrator);
        QCOMPARE(db.setAccountActive(QStringLiteral("ghost"), false), AccountChange::NoSuchAccount);

        QCOMPARE(db.setAccountActive(QStringLiteral("nurse"), false), AccountChange::Done);
        // A disabled account with the right password gets Disabled, while a wrong password still
        // gets Refused, so a disabled account does not confirm a guessed password.
        QCOMPARE(db.checkLogin(QStringLiteral("nurse"), QStringLiteral("nurse-pw"), now()).outcome,
                 LoginCheck::Disabled);
        QCOMPARE(db.checkLogin(QStringLiteral("nurse"), QStringLiteral("wrong"), now()).outcome,
                 LoginCheck::Refused);
        QCOMPARE(db.setAccountActive(QStringLiteral("nurse"), true), AccountChange::Done);
        QCOMPARE(db.checkLogin(QStringLiteral("nurse"), QStringLiteral("nurse-pw"), now()).outcome,
                 LoginCheck::Accepted);

        // A second administrator lets the first step down; a disabled one does not count.
        QCOMPARE(db.setAccountRole(QStringLiteral("nurse"), Role::Administrator),
                 AccountChange::Done);
        // With the second administrator disabled, kvz is again the last active one and cannot step
        // down; once nurse is re-enabled the demotion goes through.
        QCOMPARE(db.setAccountActive(QStringLiteral("nurse"), false), AccountChange::Done);
        QCOMPARE(db.setAccountRole(QStringLiteral("kvz"), Role::Operator),
                 AccountChange::LastAdministrator);
        QCOMPARE(db.setAccountActive(QStringLiteral("nurse"), true), AccountChange::Done);
        QCOMPARE(db.setAccountRole(QStringLiteral("kvz"), Role::Operator), AccountChange::Done);
        QCOMPARE(db.account(QStringLiteral("kvz"))->role, Role::Operator);

        const QString newHash = PasswordHash::create(QStringLiteral("new-pw"));
        // The reset applies to "Nurse" only; "nurse" keeps its own hash.
        QCOMPARE(db.setAccountPassword(QStringLiteral("Nurse"), newHash), AccountChange::Done);
        QCOMPARE(db.checkLogin(QStringLiteral("Nurse"), QStringLiteral("nurse-pw"), now()).outcome,
                 LoginCheck::Refused);
        QCOMPARE(db.checkLogin(QStringLiteral("Nurse"), QStringLiteral("new-pw"), now()).outcome,
                 LoginCheck::Accepted);

        // No audit row may hold hash text or any test password, since every password here ends in
        // -pw.
        const QStringList rows = trail(m_root);
        for (const QString &row : rows)
            QVERIFY2(!row.contains(QStringLiteral("pbkdf2")) &&
                         !row.contains(QStringLiteral("-pw")),
                     qPrintable(row));
        // Each expected row is user|event|object|detail. The failed-login row is the
        // wrong-password attempt on the disabled nurse account.
        for (const QString &expected :
             {QStringLiteral("kvz|account added|nurse|operator"),
              QStringLiteral("kvz|account disabled|nurse|"),
              QStringLiteral("kvz|account enabled|nurse|"),
              QStringLiteral("kvz|account role changed|nurse|operator -> administrator"),
              QStringLiteral("kvz|account role changed|kvz|administrator -> operator"),
              QStringLiteral("kvz|account password reset|Nurse|"),
              QStringLiteral("kvz|failed login|nurse|account disabled")})
            QVERIFY2(rows.contains(expected), qPrintable(expected + "\n" + rows.join('\n')));
        QVERIFY(db.verifyAudit().ok);
    }

    void loginDelayGrows_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("seconds");
        // Up to four failures there is no wait. From the fifth on, the wait starts at 5 s and
        // doubles: 6 → 10, 7 → 20, 10 → 160. Eleven failures would give 320 s, which is capped to
        // 300.
        QTest::newRow("none yet") << 0 << 0;
        QTest::newRow("four") << 4 << 0;
        QTest::newRow("five") << 5 << 5;
        QTest::newRow("six") << 6 << 10;
        QTest::newRow("seven") << 7 << 20;
        QTest::newRow("ten") << 10 << 160;
        QTest::newRow("capped") << 11 << 300;
        // A huge count must still give the cap rather than overflowing in the doubling.
        QTest::newRow("far beyond") << 1000000 << 300;
    }

    void loginDelayGrows()
    {
        QFETCH(int, failures);
        QFETCH(int, seconds);
        QCOMPARE(StationDatabase::loginDelaySeconds(failures), seconds);
    }

    // Five failures in a row make the next attempt wait, measured by the time given,
    // through a restart; an attempt in the wait is not even checked; a success resets.
    void failuresInARowDelayTheNextAttempt()
    {
        // A fixed start time; every later attempt is t0 plus a number of seconds, so each wait is
        // computed from the given times.
        const QDateTime t0(QDate(2026, 12, 13), QTime(9, 0));
        const QString nurse = QStringLiteral("nurse");
        {
            StationDatabase db(m_root);
            QVERIFY(db.open());
            QVERIFY(db.addFirstAdministrator(QStringLiteral("kvz"), m_adminHash));
            QCOMPARE(db.addAccount(nurse, Role::Operator, m_nurseHash), AccountChange::Done);
            // The first four failures carry no wait.
            for (int i = 1; i <= 4; ++i) {
                const LoginCheck check = db.checkLogin(nurse, QStringLiteral("bad"), t0);
                QCOMPARE(check.outcome, LoginCheck::Refused);
                QCOMPARE(check.waitSeconds, 0);
            }
            // The fifth failure sets a 5 s wait, which runs until t0+5.
            const LoginCheck fifth = db.checkLogin(nurse, QStringLiteral("bad"), t0);
            QCOMPARE(fifth.outcome, LoginCheck::Refused);
            QCOMPARE(fifth.waitSeconds, 5);
            // Another account is not held up.
            QCOMPARE(db.checkLogin(QStringLiteral("kvz"), QStringLiteral("admin-pw"), t0).outcome,
                     LoginCheck::Accepted);
        }
        // A new writer on the same file shows that the failure count and the wait survive a
        // restart.
        StationDatabase db(m_root);
        QVERIFY(db.open());
        // The right password in the wait is not taken, nor counted.
        const LoginCheck early = db.checkLogin(nurse, QStringLiteral("nurse-pw"), t0.addSecs(2));
        QCOMPARE(early.outcome, LoginCheck::Waiting);
        // At t0+2, 5 − 2 = 3 seconds remain, and the refused attempt leaves the count at 5.
        QCOMPARE(early.waitSeconds, 3);
        QCOMPARE(db.account(nurse)->failures, 5);
        // The sixth failure doubles the wait.
        const LoginCheck sixth = db.checkLogin(nurse, QStringLiteral("bad"), t0.addSecs(5));
        QCOMPARE(sixth.outcome, LoginCheck::Refused);
        QCOMPARE(sixth.waitSeconds, 10);
        // A remembered login is held to the same wait: still waiting at t0+14, accepted at t0+15.
        QCOMPARE(db.checkRememberedLogin(nurse, m_nurseHash, t0.addSecs(14)).outcome,
                 LoginCheck::Waiting);
        const LoginCheck after = db.checkRememberedLogin(nurse, m_nurseHash, t0.addSecs(15));
        QCOMPARE(after.outcome, LoginCheck::Accepted);
        // The success clears both the count and the wait, so a bad attempt at t0+16 is again "1 in
        // a row" with no wait.
        QCOMPARE(db.account(nurse)->failures, 0);
        QVERIFY(!db.account(nurse)->waitUntil.isValid());
        QCOMPARE(db.checkLogin(nurse, QStringLiteral("bad"), t0.addSecs(16)).waitSeconds, 0);

        const QStringList rows = trail(m_root);
        // Seven failed-login rows: four, the fifth, the sixth and the one at t0+16. Attempts
        // turned away while waiting leave no such row.
        QCOMPARE(rows.filter(QStringLiteral("|failed login|nurse|")).size(), 7);
        QVERIFY(rows.contains(
            QStringLiteral("|failed login|nurse|5 in a row; next attempt waits 5 s")));
        QVERIFY(rows.contains(
            QStringLiteral("|failed login|nurse|6 in a row; next attempt waits 10 s")));
        QVERIFY(rows.contains(QStringLiteral("|failed login|nurse|1 in a row")));
        QVERIFY(db.verifyAudit().ok);
    }

    // An unknown name is refused and audited like a wrong password; a remembered
    // login needs the account's hash as it is now.
    void unknownNamesAndRememberedLogins()
    {
        StationDatabase db(m_root);
        QVERIFY(db.open());
        QVERIFY(db.addFirstAdministrator(QStringLiteral("kvz"), m_adminHash));
        // Names are case-sensitive, so KVZ is an unknown account. It is refused, and audited with
        // "no such account".
        QCOMPARE(db.checkLogin(QStringLiteral("KVZ"), QStringLiteral("admin-pw"), now()).outcome,
                 LoginCheck::Refused);
        QVERIFY(trail(m_root).contains(QStringLiteral("|failed login|KVZ|no such account")));
        QCOMPARE(db.passwordHashOf(QStringLiteral("kvz")), m_adminHash);
        QVERIFY(db.passwordHashOf(QStringLiteral("nobody")).isEmpty());
        // A remembered login is accepted only with the hash stored now: an empty hash is refused,
        // and so is the old hash after a password change.
        QCOMPARE(db.checkRememberedLogin(QStringLiteral("kvz"), m_adminHash, now()).outcome,
                 LoginCheck::Accepted);
        QCOMPARE(db.checkRememberedLogin(QStringLiteral("kvz"), QString(), now()).outcome,
                 LoginCheck::Refused);
        QCOMPARE(db.setAccountPassword(QStringLiteral("kvz"), m_nurseHash), AccountChange::Done);
        QCOMPARE(db.checkRememberedLogin(QStringLiteral("kvz"), m_adminHash, now()).outcome,
                 LoginCheck::Refused);
    }

private:
    // Used wherever the delay does not matter, so the wall clock is good enough.
    static QDateTime now() { return QDateTime::currentDateTime(); }

    // Owns the temporary directory; replacing it in init() deletes the previous test's files.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_root;
    QString m_adminHash;
    QString m_nurseHash;
};

std::unique_ptr<QObject> makeAccountsTest()
{
    return std::make_unique<AccountsTest>();
}

#include "tst_accounts.moc"
