/*
 * Holds the table of administrator-only actions and the role of whoever is logged in, and answers
 * from them whether an action is allowed and why not. An administrator may do anything; an
 * operator may do an action only if its row allows it, and no row in the table does. The current
 * role is one variable in this file, starting as administrator, and currentMay() checks against
 * it.
 */
#include "Permissions.h"

#include <QCoreApplication>

namespace {

struct Rule
{
    Action action;
    bool operatorMay;
    // What only an administrator may do, as the refusal says it.
    const char *what;
};

// The one table of the station's permissions; an administrator may do everything.
const Rule rules[] = {
    {Action::FormatStorage, false, QT_TRANSLATE_NOOP("Permissions", "格式化存储")},
    {Action::ChangePacsSettings, false, QT_TRANSLATE_NOOP("Permissions", "更改 PACS 设置")},
    {Action::ChangeTcpSettings, false, QT_TRANSLATE_NOOP("Permissions", "更改 TCP 设置")},
    {Action::ChangeCameraSettings, false, QT_TRANSLATE_NOOP("Permissions", "更改摄像头设置")},
    {Action::ChangeKeySettings, false, QT_TRANSLATE_NOOP("Permissions", "更改按键设置")},
    {Action::ManageAccounts, false, QT_TRANSLATE_NOOP("Permissions", "管理账户")},
    {Action::DeleteReportedExamination, false,
     QT_TRANSLATE_NOOP("Permissions", "删除已报告检查的内容")},
};

// A linear search. An action with no row gives null, which allows() treats as refused for an
// operator and refusal() turns into an empty %1.
const Rule *ruleOf(Action action)
{
    for (const Rule &rule : rules) {
        if (rule.action == action)
            return &rule;
    }
    return nullptr;
}

Role current = Role::Administrator;

} // namespace

namespace Permissions {

QList<Action> allActions()
{
    QList<Action> actions;
    for (const Rule &rule : rules)
        actions << rule.action;
    return actions;
}

bool allows(Role role, Action action)
{
    if (role == Role::Administrator)
        return true;
    const Rule *rule = ruleOf(action);
    return rule && rule->operatorMay;
}

QString roleText(Role role)
{
    return role == Role::Administrator ? QStringLiteral("administrator")
                                       : QStringLiteral("operator");
}

Role roleFromText(const QString &text)
{
    // Only the exact lowercase text "administrator" grants that role; "Administrator" or an empty
    // string reads as operator.
    return text == QLatin1String("administrator") ? Role::Administrator : Role::Operator;
}

QString roleName(Role role)
{
    return role == Role::Administrator ? QCoreApplication::translate("Permissions", "管理员")
                                       : QCoreApplication::translate("Permissions", "操作员");
}

QString refusal(Action action)
{
    const Rule *rule = ruleOf(action);
    // The row's text was only marked with QT_TRANSLATE_NOOP, so it is translated here under the
    // same "Permissions" context.
    const QString what = rule ? QCoreApplication::translate("Permissions", rule->what) : QString();
    return QCoreApplication::translate("Permissions", "只有管理员可以%1。当前登录的是操作员。")
        .arg(what);
}

Role currentRole()
{
    return current;
}

void setCurrentRole(Role role)
{
    current = role;
}

bool currentMay(Action action)
{
    return allows(current, action);
}

} // namespace Permissions
