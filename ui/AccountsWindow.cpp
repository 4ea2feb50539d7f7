#include "AccountsWindow.h"

#include "PasswordHash.h"
#include "Permissions.h"
#include "StationDatabase.h"
#include "StationDialogs.h"
#include "ToolWindow.h"

#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

AccountsWindow::AccountsWindow(records::StationDatabase *database, QWidget *parent)
    : QWidget(parent), m_database(database)
{
    setObjectName(QStringLiteral("AccountsWindow"));
    setWindowFlags(Qt::Window);
    ToolWindow::equip(this);

    m_table = new QTableWidget(0, 3, this);
    m_table->setObjectName(QStringLiteral("accountTable"));
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);

    const auto makeEdit = [this](const char *name, bool secret) {
        auto *edit = new QLineEdit(this);
        edit->setObjectName(QLatin1String(name));
        if (secret)
            edit->setEchoMode(QLineEdit::Password);
        return edit;
    };
    m_name = makeEdit("nameEdit", false);
    m_password = makeEdit("passwordEdit", true);
    m_repeat = makeEdit("repeatEdit", true);
    m_role = new QComboBox(this);
    m_role->setObjectName(QStringLiteral("roleBox"));
    m_role->addItem(QString(), int(Role::Operator));
    m_role->addItem(QString(), int(Role::Administrator));

    const auto makeButton = [this](const char *name) {
        auto *button = new QPushButton(this);
        button->setObjectName(QLatin1String(name));
        return button;
    };
    m_add = makeButton("addButton");
    m_active = makeButton("activeButton");
    m_roleButton = makeButton("roleButton");
    m_reset = makeButton("resetButton");
    m_close = makeButton("closeButton");

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("accountMessage"));
    m_message->setWordWrap(true);

    auto *form = new QFormLayout;
    m_nameLabel = new QLabel(this);
    m_roleLabel = new QLabel(this);
    m_passwordLabel = new QLabel(this);
    m_repeatLabel = new QLabel(this);
    form->addRow(m_nameLabel, m_name);
    form->addRow(m_roleLabel, m_role);
    form->addRow(m_passwordLabel, m_password);
    form->addRow(m_repeatLabel, m_repeat);

    auto *buttons = new QHBoxLayout;
    for (QPushButton *button : {m_add, m_active, m_roleButton, m_reset})
        buttons->addWidget(button);
    buttons->addStretch();
    buttons->addWidget(m_close);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_table, 1);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->addWidget(m_message);

    connect(m_add, &QPushButton::clicked, this, &AccountsWindow::addAccount);
    connect(m_active, &QPushButton::clicked, this, &AccountsWindow::toggleActive);
    connect(m_roleButton, &QPushButton::clicked, this, &AccountsWindow::changeRole);
    connect(m_reset, &QPushButton::clicked, this, &AccountsWindow::resetPassword);
    connect(m_close, &QPushButton::clicked, this, &QWidget::close);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, [this] {
        const std::optional<records::Account> a =
            m_database ? m_database->account(selectedAccount()) : std::nullopt;
        m_active->setText(a && !a->active ? tr("启用") : tr("停用"));
        if (a)
            m_role->setCurrentIndex(m_role->findData(int(a->role)));
    });

    retranslate();
    resize(640, 480);
    refresh();
}

void AccountsWindow::retranslate()
{
    setWindowTitle(tr("账户"));
    m_table->setHorizontalHeaderLabels({tr("账户"), tr("角色"), tr("状态")});
    m_nameLabel->setText(tr("账户"));
    m_roleLabel->setText(tr("角色"));
    m_passwordLabel->setText(tr("密码"));
    m_repeatLabel->setText(tr("再次输入密码"));
    m_role->setItemText(0, Permissions::roleName(Role::Operator));
    m_role->setItemText(1, Permissions::roleName(Role::Administrator));
    m_add->setText(tr("添加账户"));
    m_roleButton->setText(tr("更改角色"));
    m_reset->setText(tr("重置密码"));
    m_close->setText(tr("关闭"));
    const std::optional<records::Account> a =
        m_database ? m_database->account(selectedAccount()) : std::nullopt;
    m_active->setText(a && !a->active ? tr("启用") : tr("停用"));
    refresh();
}

void AccountsWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

void AccountsWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refresh();
}

void AccountsWindow::refresh()
{
    const QString selected = selectedAccount();
    const QList<records::Account> accounts =
        m_database ? m_database->accounts() : QList<records::Account>();
    m_table->setRowCount(accounts.size());
    for (int row = 0; row < accounts.size(); ++row) {
        const records::Account &a = accounts.at(row);
        const QStringList cells = {a.name, Permissions::roleName(a.role),
                                   a.active ? tr("启用") : tr("已停用")};
        for (int column = 0; column < cells.size(); ++column)
            m_table->setItem(row, column, new QTableWidgetItem(cells.at(column)));
    }
    selectAccount(selected);
}

QString AccountsWindow::selectedAccount() const
{
    const QList<QTableWidgetItem *> items = m_table->selectedItems();
    if (items.isEmpty())
        return QString();
    const QTableWidgetItem *name = m_table->item(items.first()->row(), 0);
    return name ? name->text() : QString();
}

void AccountsWindow::selectAccount(const QString &name)
{
    for (int row = 0; row < m_table->rowCount(); ++row) {
        if (m_table->item(row, 0)->text() == name) {
            m_table->selectRow(row);
            return;
        }
    }
    m_table->clearSelection();
}

void AccountsWindow::showMessage(const QString &text, bool ok)
{
    m_message->setStyleSheet(ok ? QStringLiteral("color: lightgreen;")
                                : QStringLiteral("color: orange;"));
    m_message->setText(text);
}

// Asked again at every change: after a change of user on the lock screen this
// window may come back in front of an operator.
bool AccountsWindow::mayManage()
{
    if (m_database && m_database->isOpen())
        return StationDialogs::permitted(this, Action::ManageAccounts);
    showMessage(tr("数据库不可用"), false);
    return false;
}

QString AccountsWindow::typedPasswordHash()
{
    const QString password = m_password->text();
    if (password.isEmpty()) {
        showMessage(tr("请输入密码"), false);
        return QString();
    }
    if (password != m_repeat->text()) {
        showMessage(tr("两次输入的密码不一致"), false);
        return QString();
    }
    return PasswordHash::create(password);
}

void AccountsWindow::showResult(int change, const QString &done)
{
    switch (records::AccountChange(change)) {
    case records::AccountChange::Done:
        m_password->clear();
        m_repeat->clear();
        showMessage(done, true);
        break;
    case records::AccountChange::NoSuchAccount:
        showMessage(tr("请先在列表中选择一个账户"), false);
        break;
    case records::AccountChange::NameTaken:
        showMessage(tr("该账户名已存在"), false);
        break;
    case records::AccountChange::InvalidInput:
        showMessage(tr("账户名无效：不能为空，首尾不能有空格，最多 64 个字符"), false);
        break;
    case records::AccountChange::LastAdministrator:
        showMessage(tr("不能停用最后一个管理员，也不能把他改为操作员"), false);
        break;
    case records::AccountChange::Failed:
        showMessage(tr("保存失败: %1").arg(m_database->lastError()), false);
        break;
    }
    refresh();
}

void AccountsWindow::addAccount()
{
    if (!mayManage())
        return;
    const QString name = m_name->text();
    const QString hash = typedPasswordHash();
    if (hash.isEmpty())
        return;
    const auto change = m_database->addAccount(name, Role(m_role->currentData().toInt()), hash);
    if (change == records::AccountChange::Done)
        m_name->clear();
    showResult(int(change), tr("已添加账户 %1").arg(name));
    if (change == records::AccountChange::Done)
        selectAccount(name);
}

void AccountsWindow::toggleActive()
{
    if (!mayManage())
        return;
    const QString name = selectedAccount();
    const std::optional<records::Account> a = m_database->account(name);
    const bool active = a && !a->active;
    showResult(
        int(a ? m_database->setAccountActive(name, active) : records::AccountChange::NoSuchAccount),
        active ? tr("已启用账户 %1").arg(name) : tr("已停用账户 %1").arg(name));
}

void AccountsWindow::changeRole()
{
    if (!mayManage())
        return;
    const QString name = selectedAccount();
    const Role role = Role(m_role->currentData().toInt());
    showResult(int(m_database->setAccountRole(name, role)),
               tr("账户 %1 现在是%2").arg(name, Permissions::roleName(role)));
}

void AccountsWindow::resetPassword()
{
    if (!mayManage())
        return;
    const QString name = selectedAccount();
    if (name.isEmpty()) {
        showResult(int(records::AccountChange::NoSuchAccount), QString());
        return;
    }
    const QString hash = typedPasswordHash();
    if (hash.isEmpty())
        return;
    showResult(int(m_database->setAccountPassword(name, hash)),
               tr("已重置账户 %1 的密码").arg(name));
}
