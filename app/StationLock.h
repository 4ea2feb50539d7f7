#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QLabel;
class QLineEdit;
class QTimer;
class QWidget;

// Locks the station after a time without a key or a click: a lock screen covers
// the main window, its tool windows are put away, and no key reaches the station
// until the logged-in user's password is typed. What runs goes on: a recording,
// the live picture, the command server.
class StationLock : public QObject
{
    Q_OBJECT

public:
    // `idleMs` 0 never locks by itself.
    StationLock(QWidget *mainWindow, const QString &account, const QString &passwordHash,
                int idleMs);

    bool isLocked() const { return m_locked; }

public slots:
    void lock();
    // True and unlocked when `password` is the user's.
    bool unlock(const QString &password);

signals:
    void lockedChanged(bool locked);
    void unlockFailed();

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
    QLineEdit *m_password = nullptr;
    QList<QPointer<QWidget>> m_hidden;
};
