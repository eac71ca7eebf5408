#pragma once
// Operator accounts in user_tab, without any window: the login, adding, deleting and
// changing passwords. The dialogs are thin shells over this class and show the texts
// the results stand for.
//
// Passwords are kept as argon2id hashes. A stored value that is not a hash comes from an
// older installation; it is compared as it stands once and replaced by its hash when the
// login with it succeeds.

#include "admin/Session.h"
#include "data/Database.h"

#include <QList>
#include <QString>

namespace torvel {

struct Account {
    QString id;
    QString role;       // quanxian: "管理员" or "操作员" (anything else grants nothing)
    QString password;   // stored value (hash)
};

class UserAccounts {
public:
    explicit UserAccounts(Database& db = Database::main()) : m_db(db) {}

    // The role a role text grants: 999, 555 or 0.
    static int roleFromText(const QString& quanxian);
    static bool isSystemAccount(const QString& id);   // "tr" and "pzw", exact

    // Every account ordered by id; ok=false when the read failed (already reported).
    QList<Account> list(bool* ok = nullptr);

    // The role of the last account (in id order) whose name and password match; 0 when none.
    int login(const QString& account, const QString& password);

    enum class AddResult { Added, EmptyAccount, Exists, NoRole, Mismatch, Failed };
    // messages receives every refusal text to show, in order (an existing name with an empty
    // role gives both texts).
    AddResult add(const QString& account, const QString& role, const QString& password, const QString& confirm,
                  QStringList* messages = nullptr);

    enum class DeleteResult { Deleted, SystemAccount, Failed };
    DeleteResult remove(const QString& account);

    enum class ChangeResult { Changed, WrongOldPassword, Mismatch, Failed };
    ChangeResult changePassword(const QString& account, const QString& oldPassword, const QString& newPassword,
                                const QString& confirm);

    // Message texts the dialogs show for the results above ("" for none).
    static QString text(AddResult r);
    static QString text(DeleteResult r);
    static QString text(ChangeResult r);

private:
    Database& m_db;
};

} // namespace torvel
