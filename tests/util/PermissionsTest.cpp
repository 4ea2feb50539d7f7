/*
 * Checks the permission table row by row: each action is refused to the operator and allowed to
 * the administrator. Both the direct allows query and the query through the process-wide current
 * role are checked. roles_data compares its own action list against Permissions::allActions() by
 * size. Refusal texts are checked untranslated and again with the English translation installed.
 * Role names are checked for an exact round trip through text.
 */
#include "Permissions.h"
#include "Translation.h"

#include <QTest>

// Registering the enums lets them be stored in QTest data columns and read back with QFETCH.
Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(Role)

// Who may do what: every action of the table for both roles, so a row added or
// changed without thought shows here.
class PermissionsTest : public QObject
{
    Q_OBJECT

private slots:
    void roles_data()
    {
        QTest::addColumn<Action>("action");
        QTest::addColumn<Role>("role");
        QTest::addColumn<bool>("allowed");
        const struct
        {
            const char *name;
            Action action;
        } actions[] = {
            {"format storage", Action::FormatStorage},
            {"PACS settings", Action::ChangePacsSettings},
            {"TCP settings", Action::ChangeTcpSettings},
            {"camera settings", Action::ChangeCameraSettings},
            {"key settings", Action::ChangeKeySettings},
            {"manage accounts", Action::ManageAccounts},
            {"delete reported examination", Action::DeleteReportedExamination},
        };
        for (const auto &entry : actions) {
            QTest::addRow("%s, operator", entry.name) << entry.action << Role::Operator << false;
            QTest::addRow("%s, administrator", entry.name)
                << entry.action << Role::Administrator << true;
        }
        // A failing QCOMPARE in a _data function fails the test as a whole, so an action missing
        // from the local list stops every row.
        QCOMPARE(Permissions::allActions().size(), int(std::size(actions)));
    }

    void roles()
    {
        QFETCH(Action, action);
        QFETCH(Role, role);
        QFETCH(bool, allowed);
        QCOMPARE(Permissions::allows(role, action), allowed);
        // The current role is process-wide state, so it is saved here and set back after the
        // check.
        const Role before = Permissions::currentRole();
        Permissions::setCurrentRole(role);
        QCOMPARE(Permissions::currentMay(action), allowed);
        Permissions::setCurrentRole(before);
        // Every refusal names what was refused, in both languages.
        const QString chinese = Permissions::refusal(action);
        // The length check demands more text than the fixed reference sentence, so a refusal
        // lacking the action's wording fails.
        QVERIFY2(chinese.startsWith(QStringLiteral("只有管理员可以")) &&
                     chinese.size() > QStringLiteral("只有管理员可以。当前登录的是操作员。").size(),
                 qPrintable(chinese));
        // The English translator is installed only around this call, so the other checks run
        // without it.
        Translation::installEnglish();
        const QString english = Permissions::refusal(action);
        Translation::removeEnglish();
        // A leftover %1 would mean the action was not substituted into the translated template.
        QVERIFY2(english.startsWith(QStringLiteral("Only an administrator may ")) &&
                     !english.contains(QStringLiteral("%1")),
                 qPrintable(english));
        QVERIFY(english.size() > 40);
    }

    // Stored as text: only the exact word makes an administrator.
    void roleTexts()
    {
        // Each role must survive a round trip through its text. Variants in case, spelling or
        // trailing space, and the empty string, all read as Operator.
        for (Role role : {Role::Operator, Role::Administrator})
            QCOMPARE(Permissions::roleFromText(Permissions::roleText(role)), role);
        for (const char *text : {"Administrator", "admin", "", "administrator "})
            QCOMPARE(Permissions::roleFromText(QLatin1String(text)), Role::Operator);
    }
};

// Runs every slot of this class; the result is non-zero when any test fails.
int runPermissionsTests(int argc, char **argv)
{
    PermissionsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "PermissionsTest.moc"
