#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include "MainWindow.h"

class StationLock;
class Ui_LoginWidget;

// The first window: checks the account and password against the settings
// file, remembers a successful login in "./password.txt" and opens the
// main window.
class LoginWidget : public QWidget
{
    Q_OBJECT

public:
    explicit LoginWidget(QWidget *parent = nullptr);
    ~LoginWidget() override;

    MainWindow *createdMainWindow() const { return mainWindow; }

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
    void recordLogin(MainWindow *window, StationLock *lock);
    void onPasswordEdited(const QString &text);
    bool credentialsMatch();
    // Shows a notice under the fields and keeps it for the next language switch.
    void showRemind(const char *sourceText);

    QString account;
    QString passwordHash;
    bool configured = false;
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
