// StationDatabase's accounts: the table of who may log in, their roles, and the
// login delay after repeated failures.

#include "StationDatabase.h"

#include "PasswordHash.h"
#include "RecordSql.h"

#include <QSqlError>
#include <QSqlQuery>

namespace records {

using sql::WriteTransaction;

namespace {

// Also caps how much of an unknown typed name goes into the audit trail.
constexpr int maxNameLength = 64;
// Upper bound in seconds on any login delay.
constexpr int maxDelaySeconds = 300;

// The column order matches the indices read in accountFrom, with password_hash at index 7 read
// separately by checkAccount.
const QString accountColumns =
    QStringLiteral("SELECT id, name, role, active, created, failures, wait_until, password_hash"
                   " FROM accounts");

// Leaves the password hash out of Account; an empty wait_until becomes an invalid QDateTime, which
// callers test with isValid().
Account accountFrom(const QSqlQuery &query)
{
    Account a;
    a.id = query.value(0).toLongLong();
    a.name = query.value(1).toString();
    a.role = Permissions::roleFromText(query.value(2).toString());
    a.active = query.value(3).toBool();
    a.created = sql::timeFromText(query.value(4).toString());
    a.failures = query.value(5).toInt();
    a.waitUntil = sql::timeFromText(query.value(6).toString());
    return a;
}

// A name is kept exactly as typed; blanks around it or control characters would
// make two names look the same.
bool usableName(const QString &name)
{
    // For example " bob" is refused because trimming changes it, and so is any name longer than 64
    // characters.
    if (name.isEmpty() || name.size() > maxNameLength || name.trimmed() != name)
        return false;
    for (const QChar c : name) {
        // Refuses control characters and invisible format characters, which would make two names
        // look the same.
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return false;
    }
    return true;
}

} // namespace

// With k = failures - failuresBeforeDelay, the delay is 5 << k seconds: 5, 10, 20, 40, 80, 160,
// then 320 capped to 300; k is capped at 10 so the shift stays small.
int StationDatabase::loginDelaySeconds(int failures)
{
    if (failures < failuresBeforeDelay)
        return 0;
    const int doublings = qMin(failures - failuresBeforeDelay, 10);
    return qMin(5 << doublings, maxDelaySeconds);
}

// Returns an empty list both when closed and when the query fails; only the failure is passed to
// fail().
QList<Account> StationDatabase::accounts()
{
    QList<Account> result;
    if (!m_open)
        return result;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (!query.exec(accountColumns + QStringLiteral(" ORDER BY id"))) {
        fail(query.lastError().text());
        return result;
    }
    while (query.next())
        result << accountFrom(query);
    return result;
}

// A missing name and a failed query both give nullopt.
std::optional<Account> StationDatabase::account(const QString &name)
{
    if (!m_open)
        return std::nullopt;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(accountColumns + QStringLiteral(" WHERE name = ?"));
    query.addBindValue(name);
    if (!query.exec() || !query.next())
        return std::nullopt;
    return accountFrom(query);
}

// An empty string means no such account or a failed query.
QString StationDatabase::passwordHashOf(const QString &name)
{
    if (!m_open)
        return QString();
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("SELECT password_hash FROM accounts WHERE name = ?"));
    query.addBindValue(name);
    if (!query.exec() || !query.next())
        return QString();
    return query.value(0).toString();
}

// Succeeds only while the accounts table is empty; the count and the insert run in one write
// transaction.
bool StationDatabase::addFirstAdministrator(const QString &name, const QString &passwordHash)
{
    if (!m_open || !usableName(name) || !PasswordHash::isWellFormed(passwordHash))
        return false;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    WriteTransaction transaction(db, settleAudit());
    if (!transaction.begun())
        return fail(transaction.error());
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT count(*) FROM accounts")) || !query.next())
        return fail(query.lastError().text());
    // Existing accounts make this a plain false, with nothing passed to fail().
    if (query.value(0).toInt() > 0)
        return false;
    query.prepare(QStringLiteral("INSERT INTO accounts (name, role, password_hash, created)"
                                 " VALUES (?, 'administrator', ?, ?)"));
    query.addBindValue(name);
    query.addBindValue(passwordHash);
    query.addBindValue(sql::toText(QDateTime::currentDateTime()));
    if (!query.exec())
        return fail(query.lastError().text());
    // The audit entry is written in the same transaction, so the account and its record are
    // committed together.
    return record(QStringLiteral("account added"), name,
                  QStringLiteral("administrator, first, from station.ini")) &&
           (transaction.commit() || fail(transaction.error()));
}

AccountChange StationDatabase::addAccount(const QString &name, Role role,
                                          const QString &passwordHash)
{
    // The comma operator calls fail() and then returns Failed.
    if (!m_open)
        return fail(QStringLiteral("database not open")), AccountChange::Failed;
    if (!usableName(name) || !PasswordHash::isWellFormed(passwordHash))
        return AccountChange::InvalidInput;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    WriteTransaction transaction(db, settleAudit());
    if (!transaction.begun())
        return fail(transaction.error()), AccountChange::Failed;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT 1 FROM accounts WHERE name = ?"));
    query.addBindValue(name);
    if (!query.exec())
        return fail(query.lastError().text()), AccountChange::Failed;
    // Any existing row with this exact name, active or not, blocks the insert.
    if (query.next())
        return AccountChange::NameTaken;
    query.prepare(QStringLiteral(
        "INSERT INTO accounts (name, role, password_hash, created) VALUES (?, ?, ?, ?)"));
    query.addBindValue(name);
    query.addBindValue(Permissions::roleText(role));
    query.addBindValue(passwordHash);
    query.addBindValue(sql::toText(QDateTime::currentDateTime()));
    if (!query.exec())
        return fail(query.lastError().text()), AccountChange::Failed;
    if (!record(QStringLiteral("account added"), name, Permissions::roleText(role)) ||
        !transaction.commit())
        return fail(transaction.error()), AccountChange::Failed;
    return AccountChange::Done;
}

// Shared write path: the lookup, the check, the update and the audit record share one transaction.
// update is an SQL fragment and binds fill its placeholders in order, with the account id bound
// last; for example "role = ?" gives "UPDATE accounts SET role = ? WHERE id = ?".
AccountChange
StationDatabase::changeAccount(const QString &name, const QString &event, const QString &detail,
                               const std::function<AccountChange(const Account &)> &check,
                               const QString &update, const QVariantList &binds)
{
    if (!m_open)
        return fail(QStringLiteral("database not open")), AccountChange::Failed;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    WriteTransaction transaction(db, settleAudit());
    if (!transaction.begun())
        return fail(transaction.error()), AccountChange::Failed;
    // The lookup uses the same connection, so it reads inside the open transaction.
    const std::optional<Account> found = account(name);
    if (!found)
        return AccountChange::NoSuchAccount;
    // Any result other than Done ends the call with no update and no audit record.
    const AccountChange allowed = check(*found);
    if (allowed != AccountChange::Done)
        return allowed;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("UPDATE accounts SET ") + update +
                  QStringLiteral(" WHERE id = ?"));
    for (const QVariant &value : binds)
        query.addBindValue(value);
    query.addBindValue(found->id);
    if (!query.exec())
        return fail(query.lastError().text()), AccountChange::Failed;
    if (!record(event, name, detail) || !transaction.commit())
        return fail(transaction.error()), AccountChange::Failed;
    return AccountChange::Done;
}

AccountChange StationDatabase::setAccountActive(const QString &name, bool active)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // An unchanged state passes the check, so the update still runs and an audit entry is written.
    const auto check = [&](const Account &a) {
        if (a.active == active)
            return AccountChange::Done;
        // The count includes this account, which is active here, so a result of 1 means it is the
        // only active administrator.
        if (!active && a.role == Role::Administrator) {
            QSqlQuery query(db);
            if (!query.exec(QStringLiteral("SELECT count(*) FROM accounts"
                                           " WHERE role = 'administrator' AND active = 1")) ||
                !query.next())
                return AccountChange::Failed;
            if (query.value(0).toInt() <= 1)
                return AccountChange::LastAdministrator;
        }
        return AccountChange::Done;
    };
    // Enabling again also lifts a login delay: the administrator vouches for it.
    return changeAccount(
        name, active ? QStringLiteral("account enabled") : QStringLiteral("account disabled"),
        QString(), check,
        active ? QStringLiteral("active = 1, failures = 0, wait_until = NULL")
               : QStringLiteral("active = 0"),
        {});
}

// Demoting an administrator is refused only when it is active and the last active one; an inactive
// administrator can always be demoted.
AccountChange StationDatabase::setAccountRole(const QString &name, Role role)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    const auto check = [&](const Account &a) {
        if (a.role == Role::Administrator && role != Role::Administrator && a.active) {
            QSqlQuery query(db);
            if (!query.exec(QStringLiteral("SELECT count(*) FROM accounts"
                                           " WHERE role = 'administrator' AND active = 1")) ||
                !query.next())
                return AccountChange::Failed;
            if (query.value(0).toInt() <= 1)
                return AccountChange::LastAdministrator;
        }
        return AccountChange::Done;
    };
    // The detail reads as "old -> new" from the role before the change, or stays empty when no
    // account has that name.
    const std::optional<Account> before = account(name);
    const QString detail = before ? Permissions::roleText(before->role) + QStringLiteral(" -> ") +
                                        Permissions::roleText(role)
                                  : QString();
    return changeAccount(name, QStringLiteral("account role changed"), detail, check,
                         QStringLiteral("role = ?"), {Permissions::roleText(role)});
}

// The hash format is checked before any transaction opens; the check callback always allows the
// change.
AccountChange StationDatabase::setAccountPassword(const QString &name, const QString &passwordHash)
{
    if (!PasswordHash::isWellFormed(passwordHash))
        return AccountChange::InvalidInput;
    // A new password also lifts a login delay.
    return changeAccount(name, QStringLiteral("account password reset"), QString(),
                         [](const Account &) { return AccountChange::Done; },
                         QStringLiteral("password_hash = ?, failures = 0, wait_until = NULL"),
                         {passwordHash});
}

LoginCheck StationDatabase::checkLogin(const QString &name, const QString &password,
                                       const QDateTime &now, const QString &failureEvent)
{
    return checkAccount(
        name, [&](const QString &hash) { return PasswordHash::verify(password, hash); }, now,
        failureEvent);
}

// The remembered value is compared with the stored hash as text; an empty value or a malformed
// stored hash never matches.
LoginCheck StationDatabase::checkRememberedLogin(const QString &name, const QString &passwordHash,
                                                 const QDateTime &now)
{
    return checkAccount(
        name,
        [&](const QString &hash) {
            return !passwordHash.isEmpty() && PasswordHash::isWellFormed(hash) &&
                   hash == passwordHash;
        },
        now, QStringLiteral("failed login"));
}

// The order is lookup, wait, match, disabled state, then failure counting; a login still inside
// its wait is refused before the password is tried, so it neither succeeds nor raises the count.
LoginCheck StationDatabase::checkAccount(const QString &name,
                                         const std::function<bool(const QString &)> &matches,
                                         const QDateTime &now, const QString &failureEvent)
{
    LoginCheck result;
    if (!m_open) {
        fail(QStringLiteral("database not open"));
        return result;
    }
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    WriteTransaction transaction(db, settleAudit());
    if (!transaction.begun()) {
        fail(transaction.error());
        return result;
    }
    QSqlQuery query(db);
    query.prepare(accountColumns + QStringLiteral(" WHERE name = ?"));
    query.addBindValue(name);
    if (!query.exec()) {
        fail(query.lastError().text());
        return result;
    }
    // An unknown name is audited but has no row whose count could go up.
    if (!query.next()) {
        // Nothing to count on; what was typed is kept short in the trail.
        if (record(failureEvent, name.left(maxNameLength), QStringLiteral("no such account")))
            transaction.commit();
        return result;
    }
    result.account = accountFrom(query);
    const QString hash = query.value(7).toString();
    // Releases the SELECT before this transaction writes to the same table.
    query.finish();

    if (result.account.waitUntil.isValid() && now < result.account.waitUntil) {
        result.outcome = LoginCheck::Waiting;
        // Rounds up, so 1500 ms left gives 2 s and exactly 1000 ms gives 1 s.
        result.waitSeconds = int((now.msecsTo(result.account.waitUntil) + 999) / 1000);
        return result;
    }

    if (matches(hash)) {
        // The disabled state is told only to someone with the right password; a wrong one is
        // counted like any other failure.
        if (!result.account.active) {
            result.outcome = LoginCheck::Disabled;
            if (record(failureEvent, name, QStringLiteral("account disabled")))
                transaction.commit();
            return result;
        }
        // Writes only when something is left to reset.
        if (result.account.failures > 0 || result.account.waitUntil.isValid()) {
            QSqlQuery reset(db);
            reset.prepare(
                QStringLiteral("UPDATE accounts SET failures = 0, wait_until = NULL WHERE id = ?"));
            reset.addBindValue(result.account.id);
            if (!reset.exec() || !transaction.commit()) {
                fail(reset.lastError().text());
                return result;
            }
            result.account.failures = 0;
            result.account.waitUntil = QDateTime();
        }
        result.outcome = LoginCheck::Accepted;
        return result;
    }

    // For example, with 2 failures stored this attempt makes 3, and the delay comes from
    // loginDelaySeconds(3).
    const int failures = result.account.failures + 1;
    const int delay = loginDelaySeconds(failures);
    const QDateTime waitUntil = delay > 0 ? now.addSecs(delay) : QDateTime();
    QSqlQuery count(db);
    count.prepare(QStringLiteral("UPDATE accounts SET failures = ?, wait_until = ? WHERE id = ?"));
    count.addBindValue(failures);
    // A null string QVariant stores SQL NULL, so no delay clears any earlier wait_until.
    count.addBindValue(delay > 0 ? QVariant(sql::toText(waitUntil)) : QVariant(QVariant::String));
    count.addBindValue(result.account.id);
    if (!count.exec()) {
        fail(count.lastError().text());
        return result;
    }
    const QString detail =
        delay > 0 ? QStringLiteral("%1 in a row; next attempt waits %2 s").arg(failures).arg(delay)
                  : QStringLiteral("%1 in a row").arg(failures);
    // The commit is tried only after the audit record succeeds.
    if (record(failureEvent, name, detail) && !transaction.commit())
        fail(transaction.error());
    // The returned account carries the new count and wait, and waitSeconds gives the full delay
    // just set.
    result.account.failures = failures;
    result.account.waitUntil = waitUntil;
    result.waitSeconds = delay;
    return result;
}

} // namespace records
