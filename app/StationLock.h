#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QLabel;
class QLineEdit;
class QTimer;
class QWidget;

// Locks the station after a time without a key or a click: a lock screen covers
// the main window, its tool windows are put away, and no key reaches the station
// until the logged-in user's password is typed. What runs goes on: a recording,
// the live picture, the command server. With an account check, another account
// may log in on the lock screen instead: a change of user, and nothing else
// changes (the open examination stays as it was).
class StationLock : public QObject
{
    Q_OBJECT

public:
    // `idleMs` 0 never locks by itself.
    StationLock(QWidget *mainWindow, const QString &account, const QString &passwordHash,
                int idleMs);

    // Whether `account` may unlock with `password`, and if not, why (shown as it is).
    struct Verdict
    {
        bool ok = false;
        QString refusal;
    };
    using AccountCheck = std::function<Verdict(const QString &account, const QString &password)>;
    // Replaces the one password hash: the lock screen asks for an account too.
    void setAccountCheck(AccountCheck check);

    bool isLocked() const { return m_locked; }
    QString user() const { return m_account; }

public slots:
    void lock();
    // True and unlocked when `password` is the user's.
    bool unlock(const QString &password);
    // The same for `account`; another account than the user's changes the user.
    bool unlockAs(const QString &account, const QString &password);

signals:
    void lockedChanged(bool locked);
    void unlockFailed();
    // Emitted before the unlock it comes with.
    void userChanged(const QString &previous, const QString &current);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildScreen();
    void retranslate();
    bool insideScreen(QObject *object) const;

    QWidget *m_main;
    QString m_account;
    QString m_passwordHash;
    QTimer *m_idle;
    bool m_locked = false;
    QWidget *m_screen = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_message = nullptr;
    QLineEdit *m_accountField = nullptr;
    QLineEdit *m_password = nullptr;
    AccountCheck m_check;
    QString m_lastRefusal;
    QList<QPointer<QWidget>> m_hidden;
};
