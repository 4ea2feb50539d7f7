#include "LoginWidget.h"

#include "ButtonImage.h"
#include "ui_LoginWidget.h"

#include "FileUtils.h"
#include "ImageUtils.h"
#include "MainWindow.h"
#include "PasswordHash.h"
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
#include <QStyle>
#include <QStyleOption>

namespace {

// What a remembered login shows in the (masked) password field.
const QString placeholderText = QStringLiteral("********");

const char *const kNotConfigured =
    QT_TRANSLATE_NOOP("LoginWidget", "未找到有效的登录配置 station.ini，无法登录");

} // namespace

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
    account = settings.account();
    passwordHash = settings.passwordHash();
    configured = !account.isEmpty() && PasswordHash::isWellFormed(passwordHash);
    if (!configured) {
        qWarning() << "[LoginWidget] 登录配置缺失或无效:" << settings.path();
        showRemind(kNotConfigured);
    }

    // Line 2 holds the password hash; it is never logged.
    const QString rememberedAccount = FileUtils::readLineFromFile(StoragePaths::passwordFile(), 1);
    const QString rememberedHash = FileUtils::readLineFromFile(StoragePaths::passwordFile(), 2);
    qDebug() << rememberedAccount;

    rememberAllowed = settings.rememberLogin();
    if (!rememberAllowed) {
        // Turned off by the administrator: nothing remembered is used or kept.
        ui->isReadedRdBtn->hide();
        forgetLogin();
    } else if (configured && rememberedAccount == account && rememberedHash == passwordHash) {
        ui->noEdit->setText(account);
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

bool LoginWidget::credentialsMatch()
{
    if (ui->noEdit->text() != account)
        return false;
    if (rememberedPlaceholder)
        return FileUtils::readLineFromFile(StoragePaths::passwordFile(), 2) == passwordHash;
    return PasswordHash::verify(ui->pwdEdit->text(), passwordHash);
}

void LoginWidget::on_loginBtn_clicked()
{
    if (!configured) {
        showRemind(kNotConfigured);
        return;
    }
    if (!credentialsMatch()) {
        showRemind(QT_TR_NOOP("登录失败，请重新输入....."));
        return;
    }

    showRemind(QT_TR_NOOP("登录成功，正在跳转....."));
    if (rememberAllowed && ui->isReadedRdBtn->isChecked()) {
        FileUtils::writeContentToLine(StoragePaths::passwordFile(), 1, account);
        FileUtils::writeContentToLine(StoragePaths::passwordFile(), 2, passwordHash);
    } else {
        forgetLogin();
    }

    mainWindow = new MainWindow(nullptr);
    const QRect screen = ScreenPlacement::screen();
    mainWindow->move(screen.x() + (screen.width() - mainWindow->width()) / 2, screen.y());

    Theme::applyDark(mainWindow);
    auto *lock =
        new StationLock(mainWindow, account, passwordHash, StationSettings().lockMinutes() * 60000);
    recordLogin(mainWindow, lock);

    mainWindow->show();
    close();
    // Keys (a foot pedal among them) reach the main window at once, without a
    // click first, also where no window manager hands the focus over.
    mainWindow->raise();
    mainWindow->activateWindow();
}

// Who works at the station from now on, in its audit trail; a trail found
// changed is said at once.
void LoginWidget::recordLogin(MainWindow *window, StationLock *lock)
{
    records::StationDatabase *database = window->stationDatabase();
    if (!database || !database->isOpen())
        return;
    database->setAuditUser(account);
    database->audit(QStringLiteral("login"), account);
    connect(lock, &StationLock::lockedChanged, database, [database](bool locked) {
        database->audit(locked ? QStringLiteral("lock") : QStringLiteral("unlock"),
                        database->auditUser());
    });
    connect(lock, &StationLock::unlockFailed, database, [database] {
        database->audit(QStringLiteral("failed unlock"), database->auditUser());
    });
    const records::AuditCheck check = database->verifyAudit();
    if (!check.ok) {
        qCritical() << "[LoginWidget] 审计记录已被更改，第一处:" << check.firstBadId;
        StationDialogs::warning(
            window, tr("审计记录"),
            tr("审计记录已被更改或删除（第 %1 条起）。请通知管理员。").arg(check.firstBadId));
    }
}

void LoginWidget::on_moreBtn_clicked()
{
    showRemind(QT_TR_NOOP("请联系厂商。。。"));
}
