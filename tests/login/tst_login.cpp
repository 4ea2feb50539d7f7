/*
 * These tests drive the login page, main window, station lock, accounts page and audit trail the
 * way an operator does: filling fields, clicking buttons and reading the reminder label. init()
 * gives each test a fresh work folder holding station.ini with the account and its PBKDF2 hash,
 * plus an empty password.txt, which means nothing is remembered. addNurse() writes accounts
 * straight into station.db, and trailCsv() exports the audit trail so tests can look for row
 * fragments such as ",failed login,nurse,". A global message handler is installed around selected
 * steps so the log can be searched for the password or its hash. cleanup() resets the permission
 * role, because it is global.
 */
#include "AccountsWindow.h"
#include "CaptureStrip.h"
#include "LoginWidget.h"
#include "MainWindow.h"
#include "PasswordHash.h"
#include "Permissions.h"
#include "RecordsReader.h"
#include "Startup.h"
#include "StationController.h"
#include "StationDatabase.h"
#include "StationLock.h"
#include "TestSupport.h"
#include "Translation.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTextStream>
#include <QToolButton>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtTest>

#include <memory>

namespace {

// The settings file's account, which becomes the first administrator, followed by an operator
// account used by addNurse().
const QString account = QStringLiteral("kvzt418205");
const QString password = QStringLiteral("907364");
const QString nurse = QStringLiteral("nurse");
const QString nursePassword = QStringLiteral("n-4471");

// A free function plus a global list, because qInstallMessageHandler takes a plain function
// pointer. Each test clears the list before installing the handler.
QStringList capturedLog;
void captureMessages(QtMsgType, const QMessageLogContext &, const QString &msg)
{
    capturedLog << msg;
}

// Truncates any earlier content. A failed QVERIFY here returns only from this helper, not from the
// calling test.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A missing file reads as empty, so "never written" and "written empty" compare the same.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestLogin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loginButtonNeedsAccountAndPassword();
    void rememberedLoginLogsInWithOneClick();
    void otherRememberedPairPrefillsNothing();
    void wrongCredentialsFail_data();
    void wrongCredentialsFail();
    void typingReplacesTheRememberedPlaceholder();
    void successfulLoginRemembersAccountAndHash();
    void missingSettingsRefusesEveryLogin();
    void rememberingIsAChoice();
    void idleStationLocksUntilThePassword();
    void getAccountShowsHint();
    void enterDoesNotLogIn();
    void startupCreatesLineFilesAndFolders();
    void startupLanguage_data();
    void startupLanguage();

    void databaseAccountsReplaceTheSettingsFile();
    void disabledAccountIsRefused();
    void loginDelaySaysHowLong();
    void operatorIsRefusedWithAReason();
    void administratorManagesAccounts();
    void anotherAccountTakesOverOnTheLockScreen();
    void brokenTrailToldToAdministratorsOnly();
    void failedLoginsReachSyslog();

private:
    void writeSettings();
    // The settings file's account as the first administrator, and an operator.
    void addNurse(bool active = true);
    std::unique_ptr<MainWindow> logIn(LoginWidget *login, const QString &name,
                                      const QString &typed);
    QString trailCsv();
    std::unique_ptr<LoginWidget> makeLogin();
    static QLineEdit *edit(QWidget *w, const char *name) { return w->findChild<QLineEdit *>(name); }
    static QPushButton *button(QWidget *w, const char *name)
    {
        return w->findChild<QPushButton *>(name);
    }
    static QString remind(QWidget *w) { return w->findChild<QLabel *>("label_remind")->text(); }

    // Recreated in init() and released in cleanup(), so every test starts from its own folder.
    std::unique_ptr<testsupport::ScopedWorkDir> m_dir;
    QString m_hash;
    QString m_nurseHash;
};

void TestLogin::initTestCase()
{
    // One hash for the whole run: each PBKDF2 derivation takes a moment.
    m_hash = PasswordHash::create(password);
    m_nurseHash = PasswordHash::create(nursePassword);
    // A single inline pattern camera serves every test that opens the main window.
    qputenv("ORVIK_CAMERAS", "Scope=pattern:160x120@15");
}

void TestLogin::init()
{
    m_dir = std::make_unique<testsupport::ScopedWorkDir>();
    writeSettings();
    // An empty password.txt means nothing is remembered.
    writeFile(QStringLiteral("password.txt"), QByteArray());
}

void TestLogin::cleanup()
{
    m_dir.reset();
    // The current role is process-wide, and a test logging in as the operator would otherwise
    // leave it at Operator.
    Permissions::setCurrentRole(Role::Administrator);
}

void TestLogin::addNurse(bool active)
{
    // The settings account is made first administrator, as the first start would make it, and then
    // the operator is added. Passing active = false also disables the operator.
    records::StationDatabase db(m_dir->storageDir());
    QVERIFY(db.open());
    db.addFirstAdministrator(account, m_hash);
    QCOMPARE(db.addAccount(nurse, Role::Operator, m_nurseHash), records::AccountChange::Done);
    if (!active)
        QCOMPARE(db.setAccountActive(nurse, false), records::AccountChange::Done);
}

// Shows the page and clicks the button, as an operator would. The result is null when no main
// window was made, so !logIn(...) asserts a refusal.
std::unique_ptr<MainWindow> TestLogin::logIn(LoginWidget *login, const QString &name,
                                             const QString &typed)
{
    edit(login, "noEdit")->setText(name);
    edit(login, "pwdEdit")->setText(typed);
    login->show();
    button(login, "loginBtn")->click();
    return std::unique_ptr<MainWindow>(login->createdMainWindow());
}

QString TestLogin::trailCsv()
{
    // Exports the trail to audit.csv in the current folder and returns it as text for substring
    // checks.
    const QString csv = QDir::current().filePath(QStringLiteral("audit.csv"));
    records::exportAuditCsv(m_dir->storageDir(), csv);
    return QString::fromUtf8(readFile(csv));
}

void TestLogin::writeSettings()
{
    // The settings file holds only the hash, never the plain password.
    writeFile(
        QStringLiteral("station.ini"),
        QStringLiteral("[login]\naccount=%1\npasswordHash=%2\n").arg(account, m_hash).toUtf8());
}

std::unique_ptr<LoginWidget> TestLogin::makeLogin()
{
    return std::make_unique<LoginWidget>(nullptr);
}

// The button asks for an account and a password, whether or not the login is
// to be remembered.
void TestLogin::loginButtonNeedsAccountAndPassword()
{
    auto login = makeLogin();
    QVERIFY(edit(login.get(), "noEdit")->text().isEmpty());
    QVERIFY(edit(login.get(), "pwdEdit")->text().isEmpty());
    QCOMPARE(edit(login.get(), "pwdEdit")->echoMode(), QLineEdit::Password);
    auto *toggle = login->findChild<QRadioButton *>("isReadedRdBtn");
    QVERIFY(!toggle->isChecked());
    QVERIFY(!button(login.get(), "loginBtn")->isEnabled());

    edit(login.get(), "noEdit")->setText(account);
    QVERIFY(!button(login.get(), "loginBtn")->isEnabled());
    edit(login.get(), "pwdEdit")->setText(password);
    QVERIFY(button(login.get(), "loginBtn")->isEnabled());
    QVERIFY(!toggle->isChecked());
    // The button is enabled only once both fields are filled, and then it takes this blue style.
    QCOMPARE(button(login.get(), "loginBtn")->styleSheet(),
             QStringLiteral("background-color: rgb(0, 141, 235);"));

    // Not ticked: logged in, nothing remembered.
    login->show();
    button(login.get(), "loginBtn")->click();
    std::unique_ptr<MainWindow> main(login->createdMainWindow());
    QVERIFY(main);
    // Remember was not ticked, so password.txt stays empty apart from whitespace.
    QCOMPARE(readFile(QStringLiteral("password.txt")).trimmed(), QByteArray());
}

void TestLogin::rememberedLoginLogsInWithOneClick()
{
    // The remembered pair is the account and the same hash the settings hold, which is what makes
    // it count.
    writeFile(QStringLiteral("password.txt"), (account + "\n" + m_hash).toUtf8());
    capturedLog.clear();
    // The handler is installed only while the page is built, so any log line mentioning the hash
    // or the password during loading is caught.
    QtMessageHandler previous = qInstallMessageHandler(captureMessages);
    auto login = makeLogin();
    qInstallMessageHandler(previous);

    QCOMPARE(edit(login.get(), "noEdit")->text(), account);
    // The password field is filled with something other than empty, while the hash itself stays
    // out of logs.
    QVERIFY(!edit(login.get(), "pwdEdit")->text().isEmpty());
    QVERIFY(login->findChild<QRadioButton *>("isReadedRdBtn")->isChecked());
    QVERIFY(button(login.get(), "loginBtn")->isEnabled());
    for (const QString &line : qAsConst(capturedLog))
        QVERIFY2(!line.contains(m_hash) && !line.contains(password), qPrintable(line));

    login->show();
    button(login.get(), "loginBtn")->click();
    std::unique_ptr<MainWindow> main(login->createdMainWindow());
    QVERIFY(main);
    QVERIFY(main->isVisible());
    QVERIFY(!login->isVisible());
    // 24 px comes from the window's style sheet and must reach child buttons that were already
    // polished.
    QVERIFY(main->styleSheet().contains(QStringLiteral("font-size: 24px")));
    // The theme reaches the children that were polished while the window was built.
    QCOMPARE(main->findChild<QPushButton *>("pushButton_2")->font().pixelSize(), 24);
}

void TestLogin::otherRememberedPairPrefillsNothing()
{
    // The second line here is the plain password rather than the hash, so it does not match the
    // settings and nothing is filled in.
    writeFile(QStringLiteral("password.txt"), (account + "\n" + password).toUtf8());
    auto login = makeLogin();
    QVERIFY(edit(login.get(), "noEdit")->text().isEmpty());
    QVERIFY(edit(login.get(), "pwdEdit")->text().isEmpty());
    QVERIFY(!button(login.get(), "loginBtn")->isEnabled());
}

void TestLogin::wrongCredentialsFail_data()
{
    QTest::addColumn<QString>("typedAccount");
    QTest::addColumn<QString>("typedPassword");
    QTest::newRow("wrong password") << account << QStringLiteral("907365");
    QTest::newRow("trailing blank") << account + " " << password;
    QTest::newRow("upper case account") << account.toUpper() << password;
    QTest::newRow("hash as password") << account << m_hash;
}

void TestLogin::wrongCredentialsFail()
{
    QFETCH(QString, typedAccount);
    QFETCH(QString, typedPassword);
    auto login = makeLogin();
    edit(login.get(), "noEdit")->setText(typedAccount);
    edit(login.get(), "pwdEdit")->setText(typedPassword);
    login->findChild<QRadioButton *>("isReadedRdBtn")->click();
    button(login.get(), "loginBtn")->click();

    // The account field keeps what was typed. Remember was ticked, yet nothing is written after a
    // failure.
    QCOMPARE(remind(login.get()), QStringLiteral("登录失败，请重新输入....."));
    QVERIFY(!login->createdMainWindow());
    QCOMPARE(edit(login.get(), "noEdit")->text(), typedAccount);
    QVERIFY(readFile(QStringLiteral("password.txt")).isEmpty());
}

void TestLogin::typingReplacesTheRememberedPlaceholder()
{
    writeFile(QStringLiteral("password.txt"), (account + "\n" + m_hash).toUtf8());
    auto login = makeLogin();
    // The cursor goes to the end of the remembered placeholder. Typing "1" there replaces the
    // placeholder instead of appending to it.
    QLineEdit *pwd = edit(login.get(), "pwdEdit");
    pwd->setFocus();
    pwd->end(false);
    QTest::keyClicks(pwd, QStringLiteral("1"));
    QCOMPARE(pwd->text(), QStringLiteral("1"));
    button(login.get(), "loginBtn")->click();
    QCOMPARE(remind(login.get()), QStringLiteral("登录失败，请重新输入....."));

    // The placeholder no longer counts once the remembered hash changed.
    auto second = makeLogin();
    writeFile(QStringLiteral("password.txt"), (account + "\nsomething else").toUtf8());
    button(second.get(), "loginBtn")->click();
    QCOMPARE(remind(second.get()), QStringLiteral("登录失败，请重新输入....."));
}

void TestLogin::successfulLoginRemembersAccountAndHash()
{
    // Only the first two lines are replaced; the third must survive.
    writeFile(QStringLiteral("password.txt"), "old\nold\nthird line\n");
    capturedLog.clear();
    QtMessageHandler previous = qInstallMessageHandler(captureMessages);
    auto login = makeLogin();
    edit(login.get(), "noEdit")->setText(account);
    edit(login.get(), "pwdEdit")->setText(password);
    login->findChild<QRadioButton *>("isReadedRdBtn")->click();
    button(login.get(), "loginBtn")->click();
    qInstallMessageHandler(previous);

    std::unique_ptr<MainWindow> main(login->createdMainWindow());
    QVERIFY(main);
    QCOMPARE(remind(login.get()), QStringLiteral("登录成功，正在跳转....."));
    const QStringList lines =
        QString::fromUtf8(readFile(QStringLiteral("password.txt"))).split('\n');
    QCOMPARE(lines.value(0), account);
    QCOMPARE(lines.value(1), m_hash);
    QCOMPARE(lines.value(2), QStringLiteral("third line"));
    // Neither the file nor any log line may contain the plain password.
    QVERIFY(!readFile(QStringLiteral("password.txt")).contains(password.toUtf8()));
    for (const QString &line : qAsConst(capturedLog))
        QVERIFY2(!line.contains(m_hash) && !line.contains(password), qPrintable(line));
}

void TestLogin::missingSettingsRefusesEveryLogin()
{
    // Without station.ini even a valid remembered pair is not filled in, and the reminder names
    // the missing file.
    QFile::remove(QStringLiteral("station.ini"));
    writeFile(QStringLiteral("password.txt"), (account + "\n" + m_hash).toUtf8());
    auto login = makeLogin();
    QVERIFY(edit(login.get(), "noEdit")->text().isEmpty());
    QVERIFY(remind(login.get()).contains(QStringLiteral("station.ini")));

    edit(login.get(), "noEdit")->setText(account);
    edit(login.get(), "pwdEdit")->setText(password);
    login->findChild<QRadioButton *>("isReadedRdBtn")->click();
    button(login.get(), "loginBtn")->click();
    QVERIFY(!login->createdMainWindow());
    QVERIFY(remind(login.get()).contains(QStringLiteral("station.ini")));

    // A settings file with an account but no passwordHash refuses as well.
    writeFile(QStringLiteral("station.ini"), "[login]\naccount=kvzt418205\n");
    auto noHash = makeLogin();
    edit(noHash.get(), "noEdit")->setText(account);
    edit(noHash.get(), "pwdEdit")->setText(password);
    noHash->findChild<QRadioButton *>("isReadedRdBtn")->click();
    button(noHash.get(), "loginBtn")->click();
    QVERIFY(!noHash->createdMainWindow());
}

// The toggle turns remembering on and off; the administrator can take it away.
void TestLogin::rememberingIsAChoice()
{
    {
        auto login = makeLogin();
        auto *toggle = login->findChild<QRadioButton *>("isReadedRdBtn");
        // Clicking the checked radio button unchecks it, unlike a normal radio button. After three
        // clicks it is checked again.
        toggle->click();
        QVERIFY(toggle->isChecked());
        toggle->click();
        QVERIFY(!toggle->isChecked());
        toggle->click();
        edit(login.get(), "noEdit")->setText(account);
        edit(login.get(), "pwdEdit")->setText(password);
        login->show();
        button(login.get(), "loginBtn")->click();
        std::unique_ptr<MainWindow> main(login->createdMainWindow());
        QVERIFY(main);
        // The file is exactly the account, a newline and the hash, with no trailing newline.
        QCOMPARE(readFile(QStringLiteral("password.txt")), (account + "\n" + m_hash).toUtf8());
    }

    // With remember=false the toggle is hidden and the earlier remembered pair is erased.
    writeFile(QStringLiteral("station.ini"),
              QStringLiteral("[login]\naccount=%1\npasswordHash=%2\nremember=false\n")
                  .arg(account, m_hash)
                  .toUtf8());
    auto login = makeLogin();
    // Nothing offered, nothing pre-filled, and what was remembered is gone.
    QVERIFY(login->findChild<QRadioButton *>("isReadedRdBtn")->isHidden());
    QVERIFY(edit(login.get(), "pwdEdit")->text().isEmpty());
    QCOMPARE(readFile(QStringLiteral("password.txt")).trimmed(), QByteArray());
}

void TestLogin::getAccountShowsHint()
{
    auto login = makeLogin();
    // The extra button only shows a hint in the reminder label; it does not log in.
    button(login.get(), "moreBtn")->click();
    QCOMPARE(remind(login.get()), QStringLiteral("请联系厂商。。。"));
    QVERIFY(!login->createdMainWindow());
}

void TestLogin::enterDoesNotLogIn()
{
    auto login = makeLogin();
    login->show();
    edit(login.get(), "noEdit")->setText(account);
    edit(login.get(), "pwdEdit")->setText(password);
    login->findChild<QRadioButton *>("isReadedRdBtn")->click();
    // Return and Enter in either field neither log in nor set a reminder. Only the button submits.
    QTest::keyClick(edit(login.get(), "pwdEdit"), Qt::Key_Return);
    QTest::keyClick(edit(login.get(), "noEdit"), Qt::Key_Enter);
    QVERIFY(!login->createdMainWindow());
    QVERIFY(remind(login.get()).isEmpty());

    button(login.get(), "loginBtn")->click();
    std::unique_ptr<MainWindow> main(login->createdMainWindow());
    QVERIFY(main);
}

void TestLogin::startupCreatesLineFilesAndFolders()
{
    QFile::remove(QStringLiteral("password.txt"));
    // Startup recreates the deleted password.txt, creates an empty language.txt, and creates the
    // Image and Video folders under storage, but no report folder. It also sets an orange
    // message-box style and a window icon.
    Startup::prepareApplication(*qApp);

    QVERIFY(QFileInfo(QStringLiteral("password.txt")).isFile());
    QVERIFY(QFileInfo(QStringLiteral("language.txt")).isFile());
    QCOMPARE(QFileInfo(QStringLiteral("language.txt")).size(), 0);
    QVERIFY(QFileInfo(m_dir->storageDir() + "/Image").isDir());
    QVERIFY(QFileInfo(m_dir->storageDir() + "/Video").isDir());
    QVERIFY(!QFileInfo::exists(m_dir->storageDir() + "/report"));
    QCOMPARE(qApp->styleSheet(), QStringLiteral("QMessageBox QLabel { color: orange; } "
                                                "QMessageBox QPushButton { color: orange; }"));
    QVERIFY(!qApp->windowIcon().isNull());
    // An empty language.txt keeps Chinese.
    QVERIFY(!Startup::applyRememberedLanguage());
}

void TestLogin::startupLanguage_data()
{
    // English is chosen only when the first line, without its line end, is exactly "1". So
    // "1\r\n0" counts, while "1 " and "0\n1" do not.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("english");
    QTest::newRow("1") << QByteArray("1") << true;
    QTest::newRow("1 with windows line end") << QByteArray("1\r\n0") << true;
    QTest::newRow("1 with trailing blank") << QByteArray("1 ") << false;
    QTest::newRow("1 on line 2 only") << QByteArray("0\n1") << false;
    QTest::newRow("0") << QByteArray("0") << false;
}

void TestLogin::startupLanguage()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, english);
    writeFile(QStringLiteral("language.txt"), content);
    Startup::prepareApplication(*qApp);
    QCOMPARE(Startup::applyRememberedLanguage(), english);

    auto login = makeLogin();
    QCOMPARE(button(login.get(), "loginBtn")->text(),
             english ? QStringLiteral("Login") : QStringLiteral("登录"));
    QCOMPARE(edit(login.get(), "noEdit")->placeholderText(),
             english ? QStringLiteral("Please enter account") : QStringLiteral("请输入账号"));
    // Chinese is restored for the next row.
    Translation::removeEnglish();
}

// Locked after a time without input: a screen over the main window, its tool
// windows away, no capture key; what the station does on its own goes on.
void TestLogin::idleStationLocksUntilThePassword()
{
    qputenv("ORVIK_CAMERAS", "Scope=pattern:160x120@15");
    auto login = makeLogin();
    edit(login.get(), "noEdit")->setText(account);
    edit(login.get(), "pwdEdit")->setText(password);
    login->show();
    button(login.get(), "loginBtn")->click();
    std::unique_ptr<MainWindow> main(login->createdMainWindow());
    QVERIFY(main);
    auto *lock = main->findChild<StationLock *>();
    QVERIFY(lock);
    StationController *station = main->controller();
    QTRY_VERIFY_WITH_TIMEOUT(!main->findChild<QLabel *>("fps_label")->text().isEmpty(), 10000);

    // A short idle time stands in for the configured minutes.
    StationLock shortLock(main.get(), account, m_hash, 300);
    main->findChild<QPushButton *>("set")->click();
    QWidget *settings = main->findChild<QWidget *>("SettingsDialog");
    QVERIFY(settings && settings->isVisible());
    // Opening settings produces no input afterwards, so the station goes idle and the short lock
    // engages, hiding the settings window.
    QTRY_VERIFY_WITH_TIMEOUT(shortLock.isLocked(), 5000);
    QWidget *screen = nullptr;
    for (QWidget *w : main->findChildren<QWidget *>("lockScreen"))
        if (w->isVisible())
            screen = w;
    QVERIFY(screen);
    // The lock screen covers the whole main window.
    QCOMPARE(screen->geometry(), main->rect());
    QVERIFY(!settings->isVisible());

    QSignalSpy photos(station, &StationController::photoSaved);
    QApplication::setActiveWindow(main.get());
    // F5 is the capture key. Waiting 200 ms gives any capture time to signal, and none may arrive.
    QTest::keyClick(main.get(), Qt::Key_F5);
    QTest::qWait(200);
    QCOMPARE(photos.count(), 0);
    // Commands that do not come from the keyboard still work (the command server).
    QVERIFY(!station->takePhoto().isEmpty());

    QVERIFY(!shortLock.unlock(QStringLiteral("wrong")));
    QVERIFY(shortLock.isLocked());
    auto *field = screen->findChild<QLineEdit *>("lockPassword");
    field->setText(password);
    // Return in the password field unlocks the station and brings back the settings window that
    // the lock hid.
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(!shortLock.isLocked());
    QVERIFY(!screen->isVisible());
    QVERIFY(settings->isVisible());

    // Who logged in, and each lock, failed unlock and unlock of the station's own
    // lock, in the audit trail.
    lock->lock();
    QVERIFY(!lock->unlock(QStringLiteral("wrong")));
    QVERIFY(lock->unlock(password));
    const QString csv = QDir::current().filePath(QStringLiteral("audit.csv"));
    QVERIFY(records::exportAuditCsv(QStringLiteral("../Orvik_windows"), csv).ok);
    const QString trail = QString::fromUtf8(readFile(csv));
    // Every row fragment must appear as ",account,event,", with the account acting.
    for (const char *event : {",login,", ",lock,", ",failed unlock,", ",unlock,"})
        QVERIFY2(trail.contains(QStringLiteral(",%1%2").arg(account, QLatin1String(event))),
                 qPrintable(trail));
    qunsetenv("ORVIK_CAMERAS");
}

// The first start makes the settings file's account the first administrator; from
// then on the accounts are station.db's and the file's account is not read.
void TestLogin::databaseAccountsReplaceTheSettingsFile()
{
    {
        auto login = makeLogin();
        std::unique_ptr<MainWindow> main = logIn(login.get(), account, password);
        QVERIFY(main);
        // The label shows the account followed by the administrator role.
        QCOMPARE(main->findChild<QLabel *>("userLabel")->text(),
                 QStringLiteral("%1 (管理员)").arg(account));
        QCOMPARE(Permissions::currentRole(), Role::Administrator);
    }
    // The file now names another account that has the operator's hash. It is refused because
    // station.db already holds the accounts, and the trail records "no such account".
    writeFile(
        QStringLiteral("station.ini"),
        QStringLiteral("[login]\naccount=other\npasswordHash=%1\n").arg(m_nurseHash).toUtf8());
    auto login = makeLogin();
    QVERIFY(!logIn(login.get(), QStringLiteral("other"), nursePassword));
    QCOMPARE(remind(login.get()), QStringLiteral("登录失败，请重新输入....."));
    QVERIFY(logIn(login.get(), account, password));
    const QString trail = trailCsv();
    QVERIFY2(trail.contains(QStringLiteral(",account added,%1,").arg(account)), qPrintable(trail));
    QVERIFY2(trail.contains(QStringLiteral(",failed login,other,no such account")),
             qPrintable(trail));
}

void TestLogin::disabledAccountIsRefused()
{
    // The operator exists but is disabled, so the reminder names the disabled account instead of
    // the generic failure.
    addNurse(false);
    auto login = makeLogin();
    QVERIFY(!logIn(login.get(), nurse, nursePassword));
    QCOMPARE(remind(login.get()), QStringLiteral("该账户已停用，请联系管理员"));
    // Remembered or typed, the same account.
    writeFile(QStringLiteral("password.txt"), (nurse + "\n" + m_nurseHash).toUtf8());
    auto remembered = makeLogin();
    // A remembered pair for a disabled account is not filled in either.
    QVERIFY(edit(remembered.get(), "noEdit")->text().isEmpty());
}

// Five failures in a row: the page says how long the next attempt waits, the right
// password is not taken in that time, not even after a restart; then it is.
void TestLogin::loginDelaySaysHowLong()
{
    addNurse();
    const QDateTime t0(QDate(2026, 12, 13), QTime(9, 0));
    {
        auto login = makeLogin();
        // A fixed clock makes the wait exact. Failures 1 to 4 give the plain reminder, and the
        // fifth announces a 5 s wait.
        login->setClock([t0] { return t0; });
        for (int i = 1; i <= 4; ++i) {
            QVERIFY(!logIn(login.get(), nurse, QStringLiteral("guess")));
            QCOMPARE(remind(login.get()), QStringLiteral("登录失败，请重新输入....."));
        }
        QVERIFY(!logIn(login.get(), nurse, QStringLiteral("guess")));
        QCOMPARE(remind(login.get()), QStringLiteral("登录失败，请在 5 秒后再试"));
        // Inside the wait even the right password is refused, with the "too many attempts"
        // wording.
        QVERIFY(!logIn(login.get(), nurse, nursePassword));
        QCOMPARE(remind(login.get()), QStringLiteral("登录失败次数过多，请在 5 秒后再试"));
    }
    // A new page stands in for a restart. At t0+4 one second is left and the wait still holds. At
    // t0+5 the login is accepted, so the wait counts from t0.
    auto login = makeLogin();
    login->setClock([t0] { return t0.addSecs(4); });
    QVERIFY(!logIn(login.get(), nurse, nursePassword));
    QCOMPARE(remind(login.get()), QStringLiteral("登录失败次数过多，请在 1 秒后再试"));
    login->setClock([t0] { return t0.addSecs(5); });
    QVERIFY(logIn(login.get(), nurse, nursePassword));
    QCOMPARE(Permissions::currentRole(), Role::Operator);
    const QString trail = trailCsv();
    // Seven attempts were refused, but only five rows match. Attempts turned away by the wait add
    // no ",failed login,nurse," row.
    QCOMPARE(trail.count(QStringLiteral(",failed login,nurse,")), 5);
    QVERIFY2(trail.contains(QStringLiteral("5 in a row; next attempt waits 5 s")),
             qPrintable(trail));
}

// An operator asking for an administrator's action is told why, and nothing happens.
void TestLogin::operatorIsRefusedWithAReason()
{
    addNurse();
    auto login = makeLogin();
    std::unique_ptr<MainWindow> main = logIn(login.get(), nurse, nursePassword);
    QVERIFY(main);
    QCOMPARE(main->findChild<QLabel *>("userLabel")->text(), QStringLiteral("nurse (操作员)"));
    // A file with a bitmap header stands in for a photo under the Image folder, so a refused
    // format can be seen to leave it in place.
    const QString photo = m_dir->storageDir() + QStringLiteral("/Image/20261213/090000.bmp");
    QDir().mkpath(QFileInfo(photo).absolutePath());
    writeFile(photo, "BM");

    main->findChild<QPushButton *>("set")->click();
    QWidget *settings = main->findChild<QWidget *>("SettingsDialog");
    QVERIFY(settings);
    const struct
    {
        const char *button;
        Action action;
    } refused[] = {{"formative_pushButton", Action::FormatStorage},
                   {"accounts_pushButton", Action::ManageAccounts},
                   {"pacs_pushButton", Action::ChangePacsSettings}};
    for (const auto &entry : refused) {
        QString text;
        // Each box is answered with Ok and its text is captured. The text must equal the action's
        // refusal, which names administrators.
        testsupport::answerNextMessageBox(QMessageBox::Ok, &text);
        settings->findChild<QPushButton *>(entry.button)->click();
        QCOMPARE(text, Permissions::refusal(entry.action));
        QVERIFY(text.startsWith(QStringLiteral("只有管理员可以")));
    }
    // Formatting was refused, so the photo is still there, and no accounts window was created.
    QVERIFY(QFileInfo::exists(photo));
    QVERIFY(!main->findChild<AccountsWindow *>());

    // A capture of a reported examination stays.
    records::StationDatabase *db = main->stationDatabase();
    records::Examination exam;
    exam.patient.patientId = QStringLiteral("P-3");
    const qint64 examId = main->controller()->startExamination(exam);
    QVERIFY(examId > 0);
    const qint64 captureId = db->addCapture({photo});
    QVERIFY(captureId > 0);
    // The examination gets a report, which makes its capture part of a reported examination.
    QVERIFY(db->addReport(examId, m_dir->storageDir() + QStringLiteral("/report/r.pdf")));
    auto *strip = main->findChild<CaptureStrip *>("captureStrip");
    strip->refresh();
    QToolButton *remove = nullptr;
    // The tile for this capture is found by its captureId property, and its delete button is
    // taken.
    for (QWidget *tile : strip->findChildren<QWidget *>("captureTile")) {
        if (tile->property("captureId").toLongLong() == captureId)
            remove = tile->findChild<QToolButton *>("deleteButton");
    }
    QVERIFY(remove);
    QString text;
    testsupport::answerNextMessageBox(QMessageBox::Ok, &text);
    remove->click();
    QCOMPARE(text, Permissions::refusal(Action::DeleteReportedExamination));
    // After the refusal the capture is not marked deleted, the file remains, and no modal is left
    // open.
    QVERIFY(!db->capture(captureId)->deleted);
    QVERIFY(QFileInfo::exists(photo));
    QVERIFY(!QApplication::activeModalWidget());
}

// The accounts page: add with the password twice, refuse to disable the last
// administrator, reset a password; no hash on it anywhere.
void TestLogin::administratorManagesAccounts()
{
    auto login = makeLogin();
    std::unique_ptr<MainWindow> main = logIn(login.get(), account, password);
    QVERIFY(main);
    main->findChild<QPushButton *>("set")->click();
    main->findChild<QPushButton *>("accounts_pushButton")->click();
    auto *window = main->findChild<AccountsWindow *>();
    QVERIFY(window && window->isVisible());
    const auto message = [window] { return window->findChild<QLabel *>("accountMessage")->text(); };
    auto *table = window->findChild<QTableWidget *>("accountTable");
    // Only the administrator exists at first.
    QCOMPARE(table->rowCount(), 1);

    edit(window, "nameEdit")->setText(nurse);
    edit(window, "passwordEdit")->setText(nursePassword);
    // A repeat that differs is refused with a message and nothing is added; the matching repeat
    // then adds an operator row.
    edit(window, "repeatEdit")->setText(nursePassword + "x");
    button(window, "addButton")->click();
    QCOMPARE(message(), QStringLiteral("两次输入的密码不一致"));
    edit(window, "repeatEdit")->setText(nursePassword);
    button(window, "addButton")->click();
    QCOMPARE(message(), QStringLiteral("已添加账户 nurse"));
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->item(1, 0)->text(), nurse);
    QCOMPARE(table->item(1, 1)->text(), QStringLiteral("操作员"));

    window->selectAccount(account);
    // Disabling the only administrator is refused. The operator's first click disables the
    // account, and the second enables it again before the password reset.
    button(window, "activeButton")->click();
    QCOMPARE(message(), QStringLiteral("不能停用最后一个管理员，也不能把他改为操作员"));
    window->selectAccount(nurse);
    button(window, "activeButton")->click();
    QCOMPARE(table->item(1, 2)->text(), QStringLiteral("已停用"));
    button(window, "activeButton")->click();
    edit(window, "passwordEdit")->setText(QStringLiteral("fresh"));
    edit(window, "repeatEdit")->setText(QStringLiteral("fresh"));
    button(window, "resetButton")->click();
    QCOMPARE(message(), QStringLiteral("已重置账户 nurse 的密码"));

    // No label on the page may show a stored hash, recognised by its "pbkdf2" text.
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (auto *label = qobject_cast<QLabel *>(w))
            QVERIFY(!label->text().contains(QStringLiteral("pbkdf2")));
    }
    records::StationDatabase *db = main->stationDatabase();
    // The reset password is accepted by the database itself.
    QCOMPARE(db->checkLogin(nurse, QStringLiteral("fresh"), QDateTime::currentDateTime()).outcome,
             records::LoginCheck::Accepted);
    const QString trail = trailCsv();
    // Each row starts with the acting administrator followed by the event on nurse.
    for (const char *event : {",account added,nurse,", ",account disabled,nurse,",
                              ",account enabled,nurse,", ",account password reset,nurse,"})
        QVERIFY2(trail.contains(account + QLatin1String(event)), qPrintable(trail));
}

// Another account logs in on the lock screen: the user changes, the open examination
// stays open, and the trail says who did what; closing the station logs out.
void TestLogin::anotherAccountTakesOverOnTheLockScreen()
{
    addNurse();
    auto login = makeLogin();
    std::unique_ptr<MainWindow> main = logIn(login.get(), account, password);
    QVERIFY(main);
    records::Examination exam;
    exam.patient.patientId = QStringLiteral("P-9");
    exam.patient.name = QStringLiteral("LI^NA");
    const qint64 examId = main->controller()->startExamination(exam);
    QVERIFY(examId > 0);

    auto *lock = main->findChild<StationLock *>();
    lock->lock();
    QWidget *screen = main->findChild<QWidget *>("lockScreen");
    QVERIFY(screen && screen->isVisible());
    auto *accountField = screen->findChild<QLineEdit *>("lockAccount");
    QVERIFY(accountField->isVisible());
    // The account field starts with the logged-in user, and editing it lets another account take
    // over.
    QCOMPARE(accountField->text(), account);
    accountField->setText(nurse);
    auto *field = screen->findChild<QLineEdit *>("lockPassword");
    field->setText(password); // the administrator's password is not the nurse's
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(lock->isLocked());
    QCOMPARE(screen->findChild<QLabel *>("lockMessage")->text(), QStringLiteral("密码错误"));

    // The spy starts after the failed attempt, so a count of 1 is the successful change.
    QSignalSpy changed(lock, &StationLock::userChanged);
    field->setText(nursePassword);
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(!lock->isLocked());
    QCOMPARE(changed.count(), 1);
    QCOMPARE(lock->user(), nurse);
    QCOMPARE(Permissions::currentRole(), Role::Operator);
    QCOMPARE(main->findChild<QLabel *>("userLabel")->text(), QStringLiteral("nurse (操作员)"));
    // The examination started before the change is still open, both in the database and in the
    // controller.
    const std::optional<records::Examination> open = main->stationDatabase()->openExamination();
    QVERIFY(open);
    QCOMPARE(open->id, examId);
    QCOMPARE(main->controller()->currentExamination()->id, examId);

    // Closing the main window writes the logout row checked below.
    main->close();
    const QString trail = trailCsv();
    // The failed unlock is recorded with the administrator as actor. The change of user and
    // everything after it are recorded with the nurse as actor. No row ends the examination.
    for (const QString &row :
         {QStringLiteral(",%1,failed unlock,nurse,1 in a row").arg(account),
          QStringLiteral(",nurse,change of user,nurse,%1 -> nurse").arg(account),
          QStringLiteral(",nurse,unlock,nurse,"), QStringLiteral(",nurse,logout,nurse,")})
        QVERIFY2(trail.contains(row), qPrintable(row + "\n" + trail));
    QVERIFY(!trail.contains(QStringLiteral("examination ended")));
}

// A changed trail: in the log at start, in a box only for an administrator's login.
void TestLogin::brokenTrailToldToAdministratorsOnly()
{
    addNurse();
    {
        // Past the library: a hand on the file itself.
        QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "tamper");
        raw.setDatabaseName(records::StationDatabase::databasePath(m_dir->storageDir()));
        QVERIFY(raw.open());
        QSqlQuery query(raw);
        // The trigger that blocks updates is dropped first, so that row 1 can be changed.
        QVERIFY(query.exec(QStringLiteral("DROP TRIGGER audit_no_update")));
        QVERIFY(query.exec(QStringLiteral("UPDATE audit SET detail = 'x' WHERE id = 1")));
    }
    // The connection is removed only after the scope above has destroyed the QSqlDatabase and
    // QSqlQuery that used it.
    QSqlDatabase::removeDatabase(QStringLiteral("tamper"));
    capturedLog.clear();
    QtMessageHandler previous = qInstallMessageHandler(captureMessages);
    auto login = makeLogin();
    qInstallMessageHandler(previous);
    // The changed trail is logged as soon as the login page is built, before anyone logs in.
    QVERIFY2(!capturedLog.filter(QStringLiteral("审计记录已被更改")).isEmpty(),
             qPrintable(capturedLog.join('\n')));

    // Whatever box comes up while the operator logs in is noted; the watch ends
    // before the administrator's login.
    auto boxShown = std::make_shared<bool>(false);
    auto watching = std::make_shared<bool>(true);
    testsupport::whenModalShown(
        [boxShown](QWidget *w) {
            *boxShown = true;
            w->close();
        },
        1000, [watching](QWidget *) { return *watching; });
    std::unique_ptr<MainWindow> operatorMain = logIn(login.get(), nurse, nursePassword);
    QVERIFY(operatorMain);
    // 400 ms gives a box time to appear after the operator's login; none may.
    QTest::qWait(400);
    *watching = false;
    QVERIFY(!*boxShown);
    operatorMain.reset();

    auto admin = makeLogin();
    QString text;
    // The administrator's login brings up a box, which is answered with Ok. Its text must report
    // the change starting at row 1.
    testsupport::answerNextMessageBox(QMessageBox::Ok, &text);
    std::unique_ptr<MainWindow> adminMain = logIn(admin.get(), account, password);
    QVERIFY(adminMain);
    QVERIFY2(text.startsWith(QStringLiteral("审计记录已被更改或删除（第 1 条起）")),
             qPrintable(text));
}

// Before anyone is logged in, the login page's rows go to the syslog server too.
void TestLogin::failedLoginsReachSyslog()
{
    QUdpSocket receiver;
    // Port 0 lets the system pick a free port, which is then written into the settings as the
    // syslog port.
    QVERIFY(receiver.bind(QHostAddress(QHostAddress::LocalHost), 0));
    writeFile(QStringLiteral("station.ini"),
              QStringLiteral("[login]\naccount=%1\npasswordHash=%2\n[audit]\nsyslogHost=127.0.0.1\n"
                             "syslogPort=%3\n")
                  .arg(account, m_hash)
                  .arg(receiver.localPort())
                  .toUtf8());
    auto login = makeLogin();
    QVERIFY(!logIn(login.get(), account, QStringLiteral("guess")));
    QStringList received;
    // Datagrams are drained until one holding "failed login" arrives or 5 s pass.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            while (receiver.hasPendingDatagrams())
                received << QString::fromUtf8(receiver.receiveDatagram().data());
            return !received.filter(QStringLiteral("failed login")).isEmpty();
        }(),
        5000);
    // The "account added" row from making the first administrator is also sent, although nobody
    // was logged in yet.
    QVERIFY2(!received.filter(QStringLiteral("account added")).isEmpty(),
             qPrintable(received.join('\n')));
    QVERIFY(received.filter(QStringLiteral("failed login")).first().contains(account));
}

QTEST_MAIN(TestLogin)
#include "tst_login.moc"
