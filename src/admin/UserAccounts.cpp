/*
 * Account operations on user_tab through one Database handle: each reads every row with list,
 * decides in memory, then runs one parameterised statement. Passwords go through the passwords
 * helpers, so a plain-text stored value matched by a successful login is rewritten as a hash. A
 * delete or a password change emits credentialsEnded with the account name. The text overloads
 * turn results into the messages the dialogs show.
 */
#include "admin/UserAccounts.h"

#include "admin/AccountEvents.h"

#include "admin/Passwords.h"

namespace torvel {

namespace {
const QString kSelectAll = QStringLiteral("select *from user_tab order by id");
}

int UserAccounts::roleFromText(const QString& quanxian)
{
    if (quanxian == QStringLiteral("管理员"))
        return kRoleAdministrator;
    if (quanxian == QStringLiteral("操作员"))
        return kRoleOperator;
    return kRoleNone;
}

bool UserAccounts::isSystemAccount(const QString& id)
{
    return id == QLatin1String("tr") || id == QLatin1String("pzw");
}

QList<Account> UserAccounts::list(bool* ok)
{
    QList<Account> out;
    // The select * is read by position: columns 0, 1 and 2 are taken as id, role and password.
    Cursor c = m_db.OpenQuery(kSelectAll);
    if (ok)
        *ok = c.ok();
    while (!c.IsEnd()) {
        out.append({c.GetText(0), c.GetText(1), c.GetText(2)});
        c.MoveNext();
    }
    c.Close();
    return out;
}

int UserAccounts::login(const QString& account, const QString& password)
{
    int role = kRoleNone;
    QStringList plainMatches;   // stored values in the clear that matched
    // A failed read gives an empty list and so role 0. Every row with this name is checked, and a
    // later matching row with a granting role replaces an earlier one: matching rows "管理员" then
    // "操作员" give 555.
    for (const Account& a : list()) {
        if (a.id != account || !passwords::verify(a.password, password))
            continue;
        const int r = roleFromText(a.role);
        if (r != kRoleNone)
            role = r;
        if (!passwords::isHash(a.password))
            plainMatches << a.password;
    }
    // Plain values are rewritten only when the login grants a role; the password = ? condition
    // limits each update to rows still holding that plain text, all given the same fresh hash.
    if (role != kRoleNone && !plainMatches.isEmpty()) {
        const QString hashed = passwords::hash(password);
        for (const QString& plain : plainMatches)
            m_db.ExecuteStatement(QStringLiteral("update user_tab set password = ? where id = ? and password = ?"),
                                  {hashed, account, plain});
    }
    return role;
}

UserAccounts::AddResult UserAccounts::add(const QString& account, const QString& role, const QString& password,
                                          const QString& confirm, QStringList* messages)
{
    QStringList dummy;
    QStringList& texts = messages ? *messages : dummy;
    auto refuse = [&texts](AddResult r) {
        texts << text(r);
        return r;
    };
    if (account.isEmpty())
        return refuse(AddResult::EmptyAccount);
    bool ok = false;
    const QList<Account> all = list(&ok);
    // No text for a failed read: it has been reported already.
    if (!ok)
        return AddResult::Failed;
    bool exists = false;
    for (const Account& a : all)
        exists = exists || a.id == account;
    // An existing name is refused before the role and password checks; it adds NoRole's text when
    // the role is empty, but never the mismatch text.
    if (exists) {
        texts << text(AddResult::Exists);
        if (role.isEmpty())
            texts << text(AddResult::NoRole);
        return AddResult::Exists;
    }
    if (role.isEmpty())
        return refuse(AddResult::NoRole);
    if (password != confirm)
        return refuse(AddResult::Mismatch);
    // The role text is stored as given; the dialog's box is editable, so a text other than the two
    // roles is stored and later grants nothing in roleFromText.
    if (!m_db.ExecuteStatement(QStringLiteral("insert into user_tab (id, quanxian, password) values (?, ?, ?)"),
                               {account, role, passwords::hash(password)}))
        return AddResult::Failed;
    return AddResult::Added;
}

UserAccounts::DeleteResult UserAccounts::remove(const QString& account)
{
    if (isSystemAccount(account))
        return DeleteResult::SystemAccount;
    if (!m_db.ExecuteStatement(QStringLiteral("delete from user_tab where id = ?"), {account}))
        return DeleteResult::Failed;
    // Reached only after the delete succeeded; a system account never reaches the statement.
    emit AccountEvents::instance().credentialsEnded(account);
    return DeleteResult::Deleted;
}

UserAccounts::ChangeResult UserAccounts::changePassword(const QString& account, const QString& oldPassword,
                                                        const QString& newPassword, const QString& confirm)
{
    bool ok = false;
    const QList<Account> all = list(&ok);
    if (!ok)
        return ChangeResult::Failed;
    bool correct = false;
    // One row with this name matching the old password is enough; the update then sets every row
    // with that name.
    for (const Account& a : all)
        if (a.id == account && passwords::verify(a.password, oldPassword))
            correct = true;
    if (!correct)
        return ChangeResult::WrongOldPassword;
    if (newPassword != confirm)
        return ChangeResult::Mismatch;
    if (!m_db.ExecuteStatement(QStringLiteral("update user_tab set password = ? where id = ?"),
                               {passwords::hash(newPassword), account}))
        return ChangeResult::Failed;
    emit AccountEvents::instance().credentialsEnded(account);
    return ChangeResult::Changed;
}

QString UserAccounts::text(AddResult r)
{
    switch (r) {
    case AddResult::EmptyAccount: return QStringLiteral("帐号为空");
    case AddResult::Exists: return QStringLiteral("帐号已存在");
    case AddResult::NoRole: return QStringLiteral("未设置帐号权限");
    case AddResult::Mismatch: return QStringLiteral("密码设置不一致");
    case AddResult::Added:
    case AddResult::Failed: break;   // a failed statement has been reported already
    }
    return QString();
}

QString UserAccounts::text(DeleteResult r)
{
    return r == DeleteResult::SystemAccount ? QStringLiteral("系统帐户不允许删除") : QString();
}

QString UserAccounts::text(ChangeResult r)
{
    switch (r) {
    case ChangeResult::WrongOldPassword: return QStringLiteral("原密码错误，禁止更新密码");
    case ChangeResult::Mismatch: return QStringLiteral("新密码设置不一致");
    case ChangeResult::Changed:
    case ChangeResult::Failed: break;
    }
    return QString();
}

} // namespace torvel
