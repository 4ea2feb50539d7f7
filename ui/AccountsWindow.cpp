/*
 * A tool window that lists the station's accounts and lets an administrator add accounts, switch
 * them on or off, change their role and reset passwords. Each action checks the database and
 * permission first, calls the database, turns the AccountChange result into a coloured message and
 * refreshes the table while keeping the selection by account name. The selected row sets the role
 * box and the active button's text. The window is placed once on first show, and again on a
 * language change or a new keep-clear area.
 */
#include "AccountsWindow.h"
#include "ui_AccountsWindow.h"

#include "PasswordHash.h"
#include "Permissions.h"
#include "ScreenPlacement.h"
#include "StationDatabase.h"
#include "StationDialogs.h"
#include "ToolWindow.h"

#include <QEvent>
#include <QHeaderView>

AccountsWindow::AccountsWindow(records::StationDatabase *database, QWidget *parent)
    : QWidget(parent), ui(new Ui_AccountsWindow), m_database(database)
{
    ui->setupUi(this);
    // Shown as its own top-level window even when it has a parent.
    setWindowFlags(Qt::Window);
    // A tool window with the theme's text size, like the other settings pages: the
    // compact text of the examination windows would replace the form's style sheet.
    ToolWindow::makeTool(this);
    // Texts are left empty here and filled by retranslate, so they follow language changes; the
    // role is kept as item data for findData and currentData.
    ui->roleBox->addItem(QString(), int(Role::Operator));
    ui->roleBox->addItem(QString(), int(Role::Administrator));

    connect(ui->addButton, &QPushButton::clicked, this, &AccountsWindow::addAccount);
    connect(ui->activeButton, &QPushButton::clicked, this, &AccountsWindow::toggleActive);
    connect(ui->roleButton, &QPushButton::clicked, this, &AccountsWindow::changeRole);
    connect(ui->resetButton, &QPushButton::clicked, this, &AccountsWindow::resetPassword);
    connect(ui->closeButton, &QPushButton::clicked, this, &QWidget::close);
    // On each selection change the active button's text is updated and the role box shows the
    // selected account's role; with no account found, the box is left as it was.
    connect(ui->accountTable, &QTableWidget::itemSelectionChanged, this, [this] {
        showActiveAction();
        const std::optional<records::Account> a =
            m_database ? m_database->account(selectedAccount()) : std::nullopt;
        if (a)
            ui->roleBox->setCurrentIndex(ui->roleBox->findData(int(a->role)));
    });

    ui->accountTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);

    retranslate();
}

AccountsWindow::~AccountsWindow()
{
    // The form object is created in the constructor and deleted here.
    delete ui;
}

// The texts the form does not hold; the form's own come from retranslateUi.
void AccountsWindow::retranslate()
{
    ui->roleBox->setItemText(0, Permissions::roleName(Role::Operator));
    ui->roleBox->setItemText(1, Permissions::roleName(Role::Administrator));
    showActiveAction();
    refresh();
}

// The one button whose text follows the chosen account.
void AccountsWindow::showActiveAction()
{
    const std::optional<records::Account> a =
        m_database ? m_database->account(selectedAccount()) : std::nullopt;
    // Shows the enable text only for a selected account that is inactive; with no selection or an
    // active account, the disable text.
    ui->activeButton->setText(a && !a->active ? tr("启用") : tr("停用"));
}

void AccountsWindow::setKeepClear(std::function<QRect()> area)
{
    // Already placed, so the window is moved at once, as the new area may now overlap it.
    m_keepClear = std::move(area);
    if (m_placed)
        place();
}

// Centred on the screen, unless that covers the main window's buttons: then
// beside them on their left (as far as the screen allows), as the picture
// panel, when open too, keeps the screen's other edge. Sized when shown or retranslated, as the
// theme's text and the language decide how wide the form must be.
void AccountsWindow::place()
{
    // 40% of the screen's width and 70% of its height, but never smaller than the form needs.
    resize(ScreenPlacement::shareOfScreen(this, QSizeF(0.4, 0.7)).expandedTo(minimumSizeHint()));
    ScreenPlacement::centre(this);
    const QRect screen = ScreenPlacement::screen();
    const QRect clear = m_keepClear ? m_keepClear() : QRect();
    const QRect frame = frameGeometry();
    // A small gap, so the two do not read as one.
    const int left = clear.left() - screen.width() / 100 - frame.width();
    // Moved only when the centred window overlaps the area; y is kept and x never goes past the
    // screen's left edge.
    if (clear.isValid() && frame.intersects(clear))
        move(qMax(screen.left(), left), y());
}

void AccountsWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        ui->retranslateUi(this);
        retranslate();
        // Re-placed only after the first show, since before that showEvent places it.
        if (m_placed)
            place();
    }
}

void AccountsWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Placed once only, so later shows leave the window where it was.
    if (!m_placed) {
        place();
        m_placed = true;
    }
    // Refreshed on every show, as accounts may have changed while the window was hidden.
    refresh();
}

void AccountsWindow::refresh()
{
    // The selection is remembered by name, because refilling rebuilds every row and an account's
    // row can move.
    const QString selected = selectedAccount();
    const QList<records::Account> accounts =
        m_database ? m_database->accounts() : QList<records::Account>();
    // setRowCount drops rows beyond the new count, and setItem replaces the items in the rows that
    // remain.
    ui->accountTable->setRowCount(accounts.size());
    for (int row = 0; row < accounts.size(); ++row) {
        const records::Account &a = accounts.at(row);
        const QStringList cells = {a.name, Permissions::roleName(a.role),
                                   a.active ? tr("启用", "state") : tr("已停用")};
        for (int column = 0; column < cells.size(); ++column)
            ui->accountTable->setItem(row, column, new QTableWidgetItem(cells.at(column)));
    }
    // A name that is no longer listed clears the selection.
    selectAccount(selected);
}

QString AccountsWindow::selectedAccount() const
{
    const QList<QTableWidgetItem *> items = ui->accountTable->selectedItems();
    if (items.isEmpty())
        return QString();
    // Any selected cell gives the row, and the name is read from column 0.
    const QTableWidgetItem *name = ui->accountTable->item(items.first()->row(), 0);
    return name ? name->text() : QString();
}

void AccountsWindow::selectAccount(const QString &name)
{
    for (int row = 0; row < ui->accountTable->rowCount(); ++row) {
        if (ui->accountTable->item(row, 0)->text() == name) {
            ui->accountTable->selectRow(row);
            return;
        }
    }
    ui->accountTable->clearSelection();
}

void AccountsWindow::showMessage(const QString &text, bool ok)
{
    // Green for success, orange for errors.
    ui->accountMessage->setStyleSheet(ok ? QStringLiteral("color: lightgreen;")
                                         : QStringLiteral("color: orange;"));
    ui->accountMessage->setText(text);
}

// Asked again at every change: after a change of user on the lock screen this
// window may come back in front of an operator.
bool AccountsWindow::mayManage()
{
    // An open database is needed first, and the permission check then decides.
    if (m_database && m_database->isOpen())
        return StationDialogs::permitted(this, Action::ManageAccounts);
    showMessage(tr("数据库不可用"), false);
    return false;
}

QString AccountsWindow::typedPasswordHash()
{
    const QString password = ui->passwordEdit->text();
    if (password.isEmpty()) {
        showMessage(tr("请输入密码"), false);
        return QString();
    }
    if (password != ui->repeatEdit->text()) {
        showMessage(tr("两次输入的密码不一致"), false);
        return QString();
    }
    return PasswordHash::create(password);
}

void AccountsWindow::showResult(int change, const QString &done)
{
    // The int is turned back into an AccountChange, each outcome gets its own message, and refresh
    // runs after each one so the table matches the database.
    switch (records::AccountChange(change)) {
    case records::AccountChange::Done:
        // Password fields are cleared only on success, so a failed attempt can be corrected and
        // tried again.
        ui->passwordEdit->clear();
        ui->repeatEdit->clear();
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
    // The name is passed as typed; judging whether it is valid is left to the database, which
    // answers InvalidInput.
    const QString name = ui->nameEdit->text();
    const QString hash = typedPasswordHash();
    if (hash.isEmpty())
        return;
    const auto change =
        m_database->addAccount(name, Role(ui->roleBox->currentData().toInt()), hash);
    // The name field is cleared before showResult refreshes; afterwards the new account is
    // selected, since refresh restored the old selection.
    if (change == records::AccountChange::Done)
        ui->nameEdit->clear();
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
    // The target state is the opposite of the current one; a missing account gives NoSuchAccount
    // without any call to the database.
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
    const Role role = Role(ui->roleBox->currentData().toInt());
    showResult(int(m_database->setAccountRole(name, role)),
               tr("账户 %1 现在是%2").arg(name, Permissions::roleName(role)));
}

void AccountsWindow::resetPassword()
{
    if (!mayManage())
        return;
    const QString name = selectedAccount();
    // Checked before the passwords are read, so a missing selection is reported first and the
    // typed password is kept.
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
