#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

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

    void refresh();
    // The account chosen in the list (empty: none).
    QString selectedAccount() const;
    void selectAccount(const QString &name);

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void retranslate();
    void addAccount();
    void toggleActive();
    void changeRole();
    void resetPassword();
    // The new password, when the two fields agree and are not empty; else a notice.
    QString typedPasswordHash();
    bool mayManage();
    void showResult(int change, const QString &done);
    void showMessage(const QString &text, bool ok);

    records::StationDatabase *m_database;
    QTableWidget *m_table;
    QLineEdit *m_name;
    QComboBox *m_role;
    QLineEdit *m_password;
    QLineEdit *m_repeat;
    QPushButton *m_add;
    QPushButton *m_active;
    QPushButton *m_roleButton;
    QPushButton *m_reset;
    QPushButton *m_close;
    QLabel *m_nameLabel;
    QLabel *m_roleLabel;
    QLabel *m_passwordLabel;
    QLabel *m_repeatLabel;
    QLabel *m_message;
};
