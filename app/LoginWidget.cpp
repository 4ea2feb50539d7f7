#include "LoginWidget.h"

#include "AuditForwarder.h"
#include "ButtonImage.h"
#include "ui_LoginWidget.h"

#include "FileUtils.h"
#include "ImageUtils.h"
#include "MainWindow.h"
#include "PasswordHash.h"
#include "Permissions.h"
#include "ScreenPlacement.h"
#include "StationDatabase.h"
#include "StationDialogs.h"
#include "StationLock.h"
#include "StationSettings.h"
#include "StoragePaths.h"
#include "Theme.h"

#include <QDebug>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QStyleOption>

namespace {

// What a remembered login shows in the (masked) password field.
const QString placeholderText = QStringLiteral("********");

const char *const kNotConfigured =
    QT_TRANSLATE_NOOP("LoginWidget", "未找到有效的登录配置 station.ini，无法登录");

// "logout" in the trail when the user closes the main window (its close button,
// the shutdown button, or the end of the session by a signal).
class LogoutRecorder : public QObject
{
public:
    LogoutRecorder(QWidget *window, records::StationDatabase *database)
        : QObject(window), m_database(database)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Close && m_database && !m_done) {
            m_done = true;
            m_database->audit(QStringLiteral("logout"), m_database->auditUser());
        }
        return false;
    }

private:
    QPointer<records::StationDatabase> m_database;
    bool m_done = false;
};

// A changed trail is told to administrators; everyone's log has it.
void reportBrokenTrail(records::StationDatabase *database, QWidget *window, Role role)
{
    const records::AuditCheck check = database->verifyAudit();
    if (check.ok)
        return;
    qCritical() << "[LoginWidget] 审计记录已被更改，第一处:" << check.firstBadId;
    if (role != Role::Administrator)
        return;
    StationDialogs::warning(
        window, LoginWidget::tr("审计记录"),
        LoginWidget::tr("审计记录已被更改或删除（第 %1 条起）。请检查。").arg(check.firstBadId));
}

} // namespace

QString LoginWidget::refusalText(const records::LoginCheck &check)
{
    switch (check.outcome) {
    case records::LoginCheck::Accepted:
        return QString();
    case records::LoginCheck::Disabled:
        return tr("该账户已停用，请联系管理员");
    case records::LoginCheck::Waiting:
        return tr("登录失败次数过多，请在 %1 秒后再试").arg(check.waitSeconds);
    case records::LoginCheck::Refused:
        break;
    }
    if (check.waitSeconds > 0)
        return tr("登录失败，请在 %1 秒后再试").arg(check.waitSeconds);
    return tr("登录失败，请重新输入.....");
}

LoginWidget::LoginWidget(QWidget *parent) : QWidget(parent), ui(new Ui_LoginWidget)
{
    ui->setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint);
    // Lets the style sheet draw the rounded border of a frameless window.
    setAttribute(Qt::WA_StyledBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    ScreenPlacement::centre(this);

    ButtonImage::fitLabel(ui->ProfileLbl, QStringLiteral(":/imgs/logo5.png"));

    StationSettings settings;
    settingsAccount = settings.account();
    settingsHash = settings.passwordHash();
    const bool settingsConfigured =
        !settingsAccount.isEmpty() && PasswordHash::isWellFormed(settingsHash);

    // The accounts live in station.db. The first time, the settings file's account
    // becomes their first administrator; from then on the file's account is not read.
    database = std::make_unique<records::StationDatabase>(StoragePaths::root());
    if (database->open()) {
        const SyslogSettings syslog = settings.syslog();
        forwarder = new records::AuditForwarder(this);
        forwarder->setTarget(
            {syslog.host, quint16(syslog.port),
             syslog.tcp ? records::SyslogTarget::Tcp : records::SyslogTarget::Udp});
        connect(database.get(), &records::StationDatabase::auditAppended, forwarder,
                &records::AuditForwarder::forward);
        if (settingsConfigured && database->addFirstAdministrator(settingsAccount, settingsHash))
            qDebug() << "[LoginWidget] station.ini 的账户成为第一个管理员";
        configured = !database->accounts().isEmpty();
        const records::AuditCheck trail = database->verifyAudit();
        if (!trail.ok)
            qCritical() << "[LoginWidget] 审计记录已被更改，第一处:" << trail.firstBadId;
    } else {
        qWarning().noquote() << "[LoginWidget] 无法打开数据库，使用 station.ini 的账户:"
                             << database->lastError();
        database.reset();
        configured = settingsConfigured;
    }
    if (!configured) {
        qWarning() << "[LoginWidget] 登录配置缺失或无效:" << settings.path();
        showRemind(kNotConfigured);
    }

    // Line 2 holds the password hash; it is never logged.
    const QString rememberedAccount = FileUtils::readLineFromFile(StoragePaths::passwordFile(), 1);
    const QString rememberedHash = FileUtils::readLineFromFile(StoragePaths::passwordFile(), 2);
    qDebug() << rememberedAccount;
    // Offered again only while the account is active and its password unchanged.
    QString currentHash;
    if (database) {
        const std::optional<records::Account> remembered = database->account(rememberedAccount);
        if (remembered && remembered->active)
            currentHash = database->passwordHashOf(rememberedAccount);
    } else if (rememberedAccount == settingsAccount) {
        currentHash = settingsHash;
    }

    rememberAllowed = settings.rememberLogin();
    if (!rememberAllowed) {
        // Turned off by the administrator: nothing remembered is used or kept.
        ui->isReadedRdBtn->hide();
        forgetLogin();
    } else if (configured && !rememberedAccount.isEmpty() &&
               PasswordHash::isWellFormed(currentHash) && rememberedHash == currentHash) {
        ui->noEdit->setText(rememberedAccount);
        ui->pwdEdit->setText(placeholderText);
        rememberedPlaceholder = true;
        ui->isReadedRdBtn->setChecked(true);
        rememberChosen = true;
    }
    updateLoginButton();

    connect(ui->pwdEdit, &QLineEdit::textEdited, this, &LoginWidget::onPasswordEdited);
    connect(ui->noEdit, &QLineEdit::textChanged, this, &LoginWidget::updateLoginButton);
    connect(ui->pwdEdit, &QLineEdit::textChanged, this, &LoginWidget::updateLoginButton);
}

LoginWidget::~LoginWidget()
{
    delete mainWindow;
    delete ui;
}

void LoginWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The layout settles the logo's room only now; fit the picture to it.
    ButtonImage::fitLabel(ui->ProfileLbl, QStringLiteral(":/imgs/logo5.png"));
}

void LoginWidget::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    ui->retranslateUi(this);
    if (remind)
        ui->label_remind->setText(tr(remind));
}

void LoginWidget::showRemind(const char *sourceText)
{
    remind = sourceText;
    ui->label_remind->setText(tr(sourceText));
}

void LoginWidget::showRemindText(const QString &text)
{
    remind = nullptr;
    ui->label_remind->setText(text);
}

void LoginWidget::paintEvent(QPaintEvent *)
{
    // A plain QWidget draws its style-sheet background only when asked to.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

void LoginWidget::setLoginButtonActive(bool active)
{
    if (active) {
        ui->loginBtn->setStyleSheet(QStringLiteral("background-color: rgb(0, 141, 235);"));
        ui->loginBtn->setEnabled(true);
        ui->loginBtn->setCursor(Qt::PointingHandCursor);
    } else {
        ui->loginBtn->setStyleSheet(QStringLiteral("background-color: rgb(164, 214, 255);"));
        ui->loginBtn->setEnabled(false);
        ui->loginBtn->setCursor(Qt::ArrowCursor);
    }
}

void LoginWidget::onPasswordEdited(const QString &text)
{
    if (!rememberedPlaceholder)
        return;
    // The first edit replaces the stand-in: keep only what was typed after it.
    rememberedPlaceholder = false;
    ui->pwdEdit->setText(text.startsWith(placeholderText) ? text.mid(placeholderText.size())
                                                          : QString());
}

// A lone radio button cannot be unchecked by a click; as a toggle it turns
// remembering on and off.
void LoginWidget::on_isReadedRdBtn_clicked()
{
    rememberChosen = !rememberChosen;
    ui->isReadedRdBtn->setChecked(rememberChosen);
}

// The button asks for an account and a password, nothing else: remembering is a
// choice of its own.
void LoginWidget::updateLoginButton()
{
    setLoginButtonActive(!ui->noEdit->text().isEmpty() && !ui->pwdEdit->text().isEmpty());
}

void LoginWidget::forgetLogin()
{
    FileUtils::writeContentToLine(StoragePaths::passwordFile(), 1, QString());
    FileUtils::writeContentToLine(StoragePaths::passwordFile(), 2, QString());
}

void LoginWidget::on_CloseTBtn_clicked()
{
    close();
}

std::optional<Role> LoginWidget::checkCredentials()
{
    const QString name = ui->noEdit->text();
    const QString rememberedHash =
        rememberedPlaceholder ? FileUtils::readLineFromFile(StoragePaths::passwordFile(), 2)
                              : QString();
    if (!database) {
        const bool match =
            name == settingsAccount &&
            (rememberedPlaceholder ? rememberedHash == settingsHash
                                   : PasswordHash::verify(ui->pwdEdit->text(), settingsHash));
        if (!match) {
            showRemind(QT_TR_NOOP("登录失败，请重新输入....."));
            return std::nullopt;
        }
        return Role::Administrator;
    }
    const records::LoginCheck check =
        rememberedPlaceholder ? database->checkRememberedLogin(name, rememberedHash, now())
                              : database->checkLogin(name, ui->pwdEdit->text(), now());
    if (check.outcome == records::LoginCheck::Accepted)
        return check.account.role;
    if (check.outcome == records::LoginCheck::Refused && check.waitSeconds == 0)
        showRemind(QT_TR_NOOP("登录失败，请重新输入....."));
    else
        showRemindText(refusalText(check));
    return std::nullopt;
}

void LoginWidget::on_loginBtn_clicked()
{
    if (!configured) {
        showRemind(kNotConfigured);
        return;
    }
    const std::optional<Role> role = checkCredentials();
    if (!role)
        return;
    loggedIn = ui->noEdit->text();

    // Also what the lock screen checks should the main window's database not open.
    const QString loggedInHash = database ? database->passwordHashOf(loggedIn) : settingsHash;

    showRemind(QT_TR_NOOP("登录成功，正在跳转....."));
    if (rememberAllowed && ui->isReadedRdBtn->isChecked()) {
        FileUtils::writeContentToLine(StoragePaths::passwordFile(), 1, loggedIn);
        FileUtils::writeContentToLine(StoragePaths::passwordFile(), 2, loggedInHash);
    } else {
        forgetLogin();
    }
    // The main window opens the database for itself.
    database.reset();
    Permissions::setCurrentRole(*role);

    mainWindow = new MainWindow(nullptr);
    const QRect screen = ScreenPlacement::screen();
    mainWindow->move(screen.x() + (screen.width() - mainWindow->width()) / 2, screen.y());

    Theme::applyDark(mainWindow);
    auto *lock = new StationLock(mainWindow, loggedIn, loggedInHash,
                                 StationSettings().lockMinutes() * 60000);
    recordLogin(mainWindow, lock, *role);

    mainWindow->show();
    close();
    // Keys (a foot pedal among them) reach the main window at once, without a
    // click first, also where no window manager hands the focus over.
    mainWindow->raise();
    mainWindow->activateWindow();
}

// Who works at the station from now on, in its audit trail and the main window;
// a trail found changed is told to an administrator.
void LoginWidget::recordLogin(MainWindow *window, StationLock *lock, Role role)
{
    window->showUser(loggedIn, role);
    records::StationDatabase *database = window->stationDatabase();
    if (!database || !database->isOpen())
        return;
    database->setAuditUser(loggedIn);
    database->audit(QStringLiteral("login"), loggedIn);
    new LogoutRecorder(window, database);

    // The lock screen checks the accounts too: the same delay after failures, and
    // another account may take over there.
    auto clock = now;
    lock->setAccountCheck([database, clock](const QString &name, const QString &password) {
        const records::LoginCheck check =
            database->checkLogin(name, password, clock(), QStringLiteral("failed unlock"));
        StationLock::Verdict verdict;
        verdict.ok = check.outcome == records::LoginCheck::Accepted;
        if (!verdict.ok && (check.outcome != records::LoginCheck::Refused || check.waitSeconds))
            verdict.refusal = refusalText(check);
        return verdict;
    });
    connect(lock, &StationLock::userChanged, database,
            [database, window](const QString &previous, const QString &current) {
                const std::optional<records::Account> account = database->account(current);
                const Role role = account ? account->role : Role::Operator;
                Permissions::setCurrentRole(role);
                database->setAuditUser(current);
                database->audit(QStringLiteral("change of user"), current,
                                previous + QStringLiteral(" -> ") + current);
                window->showUser(current, role);
                reportBrokenTrail(database, window, role);
            });
    connect(lock, &StationLock::lockedChanged, database, [database](bool locked) {
        database->audit(locked ? QStringLiteral("lock") : QStringLiteral("unlock"),
                        database->auditUser());
    });
    reportBrokenTrail(database, window, role);
}

void LoginWidget::on_moreBtn_clicked()
{
    showRemind(QT_TR_NOOP("请联系厂商。。。"));
}
