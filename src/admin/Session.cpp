/*
 * Keeps the logged-in role and account in two file-wide variables; kRoleNone clears the account,
 * so ActingUser then answers "操作员".
 */
#include "admin/Session.h"

namespace torvel {

namespace {
int g_role = kRoleNone;
QString g_account;
} // namespace

int UserRole() { return g_role; }
QString UserAccount() { return g_account; }
QString ActingUser() { return g_account.isEmpty() ? QStringLiteral("操作员") : g_account; }

void setLoggedInUser(int role, const QString& account)
{
    g_role = role;
    g_account = role == kRoleNone ? QString() : account;
}

} // namespace torvel
