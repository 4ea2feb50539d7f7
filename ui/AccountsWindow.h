#pragma once

#include <QWidget>

#include <functional>

class Ui_AccountsWindow;

namespace records {
class StationDatabase;
}

// The administrators' accounts page: the accounts with their role and state, a
// new account (name, role, password twice), and for the chosen one: disable or
// enable, change the role, reset the password. Hashes are never shown. Each
// change is audited by the database; the last active administrator stays one.
class AccountsWindow : public QWidget
{
    Q_OBJECT

public:
    AccountsWindow(records::StationDatabase *database, QWidget *parent);
    ~AccountsWindow() override;

    void refresh();
    // The account chosen in the list (empty: none).
    QString selectedAccount() const;
    void selectAccount(const QString &name);
    // The area the window must leave uncovered (the main window's buttons).
    void setKeepClear(std::function<QRect()> area);

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void retranslate();
    void place();
    void showActiveAction();
    void addAccount();
    void toggleActive();
    void changeRole();
    void resetPassword();
    // The new password, when the two fields agree and are not empty; else a notice.
    QString typedPasswordHash();
    bool mayManage();
    void showResult(int change, const QString &done);
    void showMessage(const QString &text, bool ok);

    Ui_AccountsWindow *ui;
    records::StationDatabase *m_database;
    std::function<QRect()> m_keepClear;
    bool m_placed = false;
};
