/*
 * Locks the main window behind a cover widget when a single-shot idle timer runs out, and lifts it
 * when a password passes the stored hash or an installed account check. One event filter, on the
 * application and on the main window, does two jobs: while unlocked, each key, click or wheel
 * restarts the idle countdown; while locked, it swallows input aimed outside the cover. Only
 * lock() and unlockAs() change m_locked, and each emits lockedChanged.
 */
#include "StationLock.h"

#include "PasswordHash.h"

#include <QApplication>
#include <QDebug>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

StationLock::StationLock(QWidget *mainWindow, const QString &account, const QString &passwordHash,
                         int idleMs)
    : QObject(mainWindow), m_main(mainWindow), m_account(account), m_passwordHash(passwordHash),
      m_idle(new QTimer(this))
{
    m_idle->setSingleShot(true);
    m_idle->setInterval(idleMs);
    connect(m_idle, &QTimer::timeout, this, &StationLock::lock);
    // With idleMs 0 the timer never starts, here or later, since every restart checks the interval
    // first.
    if (idleMs > 0)
        m_idle->start();
    // On the application the filter sees input to every widget.
    qApp->installEventFilter(this);
    m_main->installEventFilter(this);
}

void StationLock::buildScreen()
{
    // Built on the first lock only, as a child of the main window, so it lies over its contents
    // and goes with it.
    m_screen = new QWidget(m_main);
    m_screen->setObjectName(QStringLiteral("lockScreen"));
    m_screen->setAttribute(Qt::WA_StyledBackground, true);
    m_screen->setStyleSheet(
        QStringLiteral("QWidget#lockScreen { background-color: rgb(10, 12, 20); }"
                       " QLabel { color: white; } QLabel#lockMessage { color: orange; }"));
    auto *layout = new QVBoxLayout(m_screen);
    layout->addStretch();
    m_title = new QLabel(m_screen);
    m_title->setObjectName(QStringLiteral("lockTitle"));
    m_title->setAlignment(Qt::AlignCenter);
    m_accountField = new QLineEdit(m_screen);
    m_accountField->setObjectName(QStringLiteral("lockAccount"));
    m_accountField->setMaximumWidth(360);
    // Without an account check only the logged-in user can unlock, so the field is hidden.
    m_accountField->setVisible(bool(m_check));
    m_password = new QLineEdit(m_screen);
    m_password->setObjectName(QStringLiteral("lockPassword"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setMaximumWidth(360);
    auto *unlockButton = new QPushButton(m_screen);
    unlockButton->setObjectName(QStringLiteral("unlockButton"));
    unlockButton->setMaximumWidth(360);
    m_message = new QLabel(m_screen);
    m_message->setObjectName(QStringLiteral("lockMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_title);
    layout->addWidget(m_accountField, 0, Qt::AlignHCenter);
    layout->addWidget(m_password, 0, Qt::AlignHCenter);
    layout->addWidget(unlockButton, 0, Qt::AlignHCenter);
    layout->addWidget(m_message);
    layout->addStretch();
    // An empty account field means the current user; unlockAs falls back to it.
    const auto tryUnlock = [this] { unlockAs(m_accountField->text(), m_password->text()); };
    connect(m_password, &QLineEdit::returnPressed, this, tryUnlock);
    connect(unlockButton, &QPushButton::clicked, this, tryUnlock);
    retranslate();
}

void StationLock::setAccountCheck(AccountCheck check)
{
    m_check = std::move(check);
    if (m_accountField)
        m_accountField->setVisible(bool(m_check));
}

void StationLock::retranslate()
{
    m_title->setText(m_check
                         ? tr("工作站已锁定 (%1)\n请输入密码解锁，或以其他账户登录").arg(m_account)
                         : tr("工作站已锁定 (%1)\n请输入密码解锁").arg(m_account));
    m_accountField->setPlaceholderText(tr("账户"));
    m_screen->findChild<QPushButton *>(QStringLiteral("unlockButton"))->setText(tr("解锁"));
    // A refusal from the check was worded by it, in the language of the moment.
    if (!m_message->text().isEmpty() && m_lastRefusal.isEmpty())
        m_message->setText(tr("密码错误"));
}

void StationLock::lock()
{
    // A second lock would find the tool windows already hidden, empty m_hidden and never show them
    // again.
    if (m_locked)
        return;
    if (!m_screen)
        buildScreen();
    m_locked = true;
    m_idle->stop();
    // The tool windows hold patients' data too; they come back on unlock.
    m_hidden.clear();
    // Only visible top-level windows whose parent chain reaches the main window are put away.
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window == m_main || !window->isVisible())
            continue;
        for (QObject *o = window->parent(); o; o = o->parent()) {
            if (o == m_main) {
                m_hidden << window;
                window->hide();
                break;
            }
        }
    }
    m_message->clear();
    m_lastRefusal.clear();
    // Prefilled with the current user, so typing only the password unlocks as before.
    m_accountField->setText(m_account);
    m_password->clear();
    m_screen->setGeometry(m_main->rect());
    m_screen->show();
    m_screen->raise();
    m_main->activateWindow();
    m_password->setFocus();
    qDebug() << "[StationLock] 工作站已锁定";
    emit lockedChanged(true);
}

bool StationLock::unlock(const QString &password)
{
    return unlockAs(m_account, password);
}

bool StationLock::unlockAs(const QString &account, const QString &password)
{
    if (!m_locked)
        return true;
    // Example: locked as alice, an empty field with alice's password unlocks as alice; bob with a
    // password the check accepts makes bob the user.
    const QString who = account.isEmpty() ? m_account : account;
    Verdict verdict;
    // Without a check any account but the logged-in one is refused.
    if (m_check)
        verdict = m_check(who, password);
    else
        verdict.ok = who == m_account && PasswordHash::verify(password, m_passwordHash);
    if (!verdict.ok) {
        // Lets retranslate() reword only the built-in message and leave a refusal worded by the
        // check.
        m_lastRefusal = verdict.refusal;
        m_message->setText(verdict.refusal.isEmpty() ? tr("密码错误") : verdict.refusal);
        m_password->clear();
        qWarning() << "[StationLock] 解锁失败";
        emit unlockFailed();
        return false;
    }
    // userChanged goes out before lockedChanged(false), so listeners learn the new user before the
    // unlock.
    if (who != m_account) {
        const QString previous = m_account;
        m_account = who;
        retranslate();
        qDebug() << "[StationLock] 更换用户";
        emit userChanged(previous, who);
    }
    m_locked = false;
    m_screen->hide();
    // QPointer skips tool windows deleted while locked.
    for (const QPointer<QWidget> &window : qAsConst(m_hidden)) {
        if (window)
            window->show();
    }
    m_hidden.clear();
    if (m_idle->interval() > 0)
        m_idle->start();
    qDebug() << "[StationLock] 工作站已解锁";
    emit lockedChanged(false);
    return true;
}

bool StationLock::insideScreen(QObject *object) const
{
    for (QObject *o = object; o; o = o->parent()) {
        if (o == m_screen)
            return true;
    }
    return false;
}

bool StationLock::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_main && event->type() == QEvent::Resize && m_screen)
        m_screen->setGeometry(m_main->rect());
    if (watched == m_screen && event->type() == QEvent::LanguageChange)
        retranslate();

    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
        // Unlocked input restarts the countdown: with 300000 ms the lock comes five minutes after
        // the last key, click or wheel.
        if (!m_locked) {
            if (m_idle->interval() > 0)
                m_idle->start();
            return false;
        }
        // Locked: only the lock screen takes input.
        return !insideScreen(watched);
    case QEvent::ShortcutOverride:
        // Accepted, the key is no shortcut: the capture keys stay quiet while locked.
        if (m_locked) {
            // Accepted, the override turns the key into a plain key press; outside the screen that
            // press is then swallowed too.
            event->accept();
            return !insideScreen(watched);
        }
        return false;
    case QEvent::LanguageChange:
        if (m_screen && watched == qApp)
            retranslate();
        return false;
    default:
        return false;
    }
}
