#pragma once

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "MainWindow.h"
#include "RecordTypes.h"

class StationLock;
class Ui_LoginWidget;

namespace records {
class AuditForwarder;
class StationDatabase;
} // namespace records

// The first window: checks the account and password against the accounts in
// station.db (the settings file's account becomes the first administrator of a
// database without accounts), remembers a successful login in "./password.txt"
// and opens the main window.
class LoginWidget : public QWidget
{
    Q_OBJECT

public:
    explicit LoginWidget(QWidget *parent = nullptr);
    ~LoginWidget() override;

    MainWindow *createdMainWindow() const { return mainWindow; }
    // The time the login delay is measured by; tests move it on instead of waiting.
    void setClock(std::function<QDateTime()> clock) { now = std::move(clock); }

    // Why a login or unlock was refused, in the current language.
    static QString refusalText(const records::LoginCheck &check);

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private slots:
    void on_isReadedRdBtn_clicked();
    void on_CloseTBtn_clicked();
    void on_loginBtn_clicked();
    void on_moreBtn_clicked();

private:
    void setLoginButtonActive(bool active);
    void updateLoginButton();
    void forgetLogin();
    void recordLogin(MainWindow *window, StationLock *lock, Role role);
    void onPasswordEdited(const QString &text);
    // The account's role when the login is accepted; otherwise the refusal is shown.
    std::optional<Role> checkCredentials();
    // Shows a notice under the fields and keeps it for the next language switch.
    void showRemind(const char *sourceText);
    void showRemindText(const QString &text);

    // The settings file's account: used only when station.db cannot be opened.
    QString settingsAccount;
    QString settingsHash;
    bool configured = false;
    // Open while the login page is up; closed before the main window opens its own.
    std::unique_ptr<records::StationDatabase> database;
    // Sends the rows of the login page (failed logins, the first administrator) to
    // syslog; the main window has its own for what follows.
    records::AuditForwarder *forwarder = nullptr;
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
    QString loggedIn;
    // True while the password field holds the masked stand-in of a
    // remembered login rather than anything typed.
    bool rememberedPlaceholder = false;
    bool rememberAllowed = true;
    bool rememberChosen = false;
    // Owned from its creation on, so it and what it owns are destroyed at exit.
    QPointer<MainWindow> mainWindow;
    const char *remind = nullptr;
    Ui_LoginWidget *ui;
};
