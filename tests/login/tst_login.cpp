#include "LoginWidget.h"
#include "MainWindow.h"
#include "PasswordHash.h"
#include "RecordsReader.h"
#include "Startup.h"
#include "StationController.h"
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
#include <QTextStream>
#include <QtTest>

#include <memory>

namespace {

const QString account = QStringLiteral("kvzt418205");
const QString password = QStringLiteral("907364");

QStringList capturedLog;
void captureMessages(QtMsgType, const QMessageLogContext &, const QString &msg)
{
    capturedLog << msg;
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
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

private:
    void writeSettings();
    std::unique_ptr<LoginWidget> makeLogin();
    static QLineEdit *edit(QWidget *w, const char *name) { return w->findChild<QLineEdit *>(name); }
    static QPushButton *button(QWidget *w, const char *name)
    {
        return w->findChild<QPushButton *>(name);
    }
    static QString remind(QWidget *w) { return w->findChild<QLabel *>("label_remind")->text(); }

    std::unique_ptr<testsupport::ScopedWorkDir> m_dir;
    QString m_hash;
};

void TestLogin::initTestCase()
{
    // One hash for the whole run: each PBKDF2 derivation takes a moment.
    m_hash = PasswordHash::create(password);
    qputenv("ORVIK_CAMERAS", "Scope=pattern:160x120@15");
}

void TestLogin::init()
{
    m_dir = std::make_unique<testsupport::ScopedWorkDir>();
    writeSettings();
    writeFile(QStringLiteral("password.txt"), QByteArray());
}

void TestLogin::cleanup()
{
    m_dir.reset();
}

void TestLogin::writeSettings()
{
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
    QCOMPARE(button(login.get(), "loginBtn")->styleSheet(),
             QStringLiteral("background-color: rgb(0, 141, 235);"));

    // Not ticked: logged in, nothing remembered.
    login->show();
    button(login.get(), "loginBtn")->click();
    std::unique_ptr<MainWindow> main(login->createdMainWindow());
    QVERIFY(main);
    QCOMPARE(readFile(QStringLiteral("password.txt")).trimmed(), QByteArray());
}

void TestLogin::rememberedLoginLogsInWithOneClick()
{
    writeFile(QStringLiteral("password.txt"), (account + "\n" + m_hash).toUtf8());
    capturedLog.clear();
    QtMessageHandler previous = qInstallMessageHandler(captureMessages);
    auto login = makeLogin();
    qInstallMessageHandler(previous);

    QCOMPARE(edit(login.get(), "noEdit")->text(), account);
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
    QVERIFY(main->styleSheet().contains(QStringLiteral("font-size: 24px")));
    // The theme reaches the children that were polished while the window was built.
    QCOMPARE(main->findChild<QPushButton *>("pushButton_2")->font().pixelSize(), 24);
}

void TestLogin::otherRememberedPairPrefillsNothing()
{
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

    QCOMPARE(remind(login.get()), QStringLiteral("登录失败，请重新输入....."));
    QVERIFY(!login->createdMainWindow());
    QCOMPARE(edit(login.get(), "noEdit")->text(), typedAccount);
    QVERIFY(readFile(QStringLiteral("password.txt")).isEmpty());
}

void TestLogin::typingReplacesTheRememberedPlaceholder()
{
    writeFile(QStringLiteral("password.txt"), (account + "\n" + m_hash).toUtf8());
    auto login = makeLogin();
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
    QVERIFY(!readFile(QStringLiteral("password.txt")).contains(password.toUtf8()));
    for (const QString &line : qAsConst(capturedLog))
        QVERIFY2(!line.contains(m_hash) && !line.contains(password), qPrintable(line));
}

void TestLogin::missingSettingsRefusesEveryLogin()
{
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
        QCOMPARE(readFile(QStringLiteral("password.txt")), (account + "\n" + m_hash).toUtf8());
    }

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
    QVERIFY(!Startup::applyRememberedLanguage());
}

void TestLogin::startupLanguage_data()
{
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
    QTRY_VERIFY_WITH_TIMEOUT(shortLock.isLocked(), 5000);
    QWidget *screen = nullptr;
    for (QWidget *w : main->findChildren<QWidget *>("lockScreen"))
        if (w->isVisible())
            screen = w;
    QVERIFY(screen);
    QCOMPARE(screen->geometry(), main->rect());
    QVERIFY(!settings->isVisible());

    QSignalSpy photos(station, &StationController::photoSaved);
    QApplication::setActiveWindow(main.get());
    QTest::keyClick(main.get(), Qt::Key_F5);
    QTest::qWait(200);
    QCOMPARE(photos.count(), 0);
    // Commands that do not come from the keyboard still work (the command server).
    QVERIFY(!station->takePhoto().isEmpty());

    QVERIFY(!shortLock.unlock(QStringLiteral("wrong")));
    QVERIFY(shortLock.isLocked());
    auto *field = screen->findChild<QLineEdit *>("lockPassword");
    field->setText(password);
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
    for (const char *event : {",login,", ",lock,", ",failed unlock,", ",unlock,"})
        QVERIFY2(trail.contains(QStringLiteral(",%1%2").arg(account, QLatin1String(event))),
                 qPrintable(trail));
    qunsetenv("ORVIK_CAMERAS");
}

QTEST_MAIN(TestLogin)
#include "tst_login.moc"
