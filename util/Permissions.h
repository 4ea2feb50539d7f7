#pragma once

#include <QList>
#include <QString>

// Who may do what at the station. An operator does everything an examination
// needs; the actions here change the station itself or remove what was
// reported, and are an administrator's. Every refusal in the program asks
// this table and says why with refusal().
enum class Role
{
    Operator,
    Administrator
};

enum class Action
{
    FormatStorage,
    ChangePacsSettings,
    ChangeTcpSettings,
    ChangeCameraSettings,
    ChangeKeySettings,
    ManageAccounts,
    DeleteReportedExamination,
};

namespace Permissions {

QList<Action> allActions();
bool allows(Role role, Action action);

// "operator" / "administrator", as station.db stores them; an unknown text is
// an operator, so a damaged row never grants more.
QString roleText(Role role);
Role roleFromText(const QString &text);
// The role's name in the current language.
QString roleName(Role role);

// Why `action` was refused, in the current language ("Only an administrator may ...").
QString refusal(Action action);

// The role of whoever is logged in; GUI thread only. Windows made without a login
// (tests, tools) act for an administrator: the program sets the role at every login
// and change of user, before any window that asks.
Role currentRole();
void setCurrentRole(Role role);
bool currentMay(Action action);

} // namespace Permissions
