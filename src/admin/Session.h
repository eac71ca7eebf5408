#pragma once
// Who is logged in for this run. The login sets it once; nothing changes it later.

#include <QString>

namespace torvel {

// UserRole values.
inline constexpr int kRoleNone = 0;
inline constexpr int kRoleAdministrator = 999;
inline constexpr int kRoleOperator = 555;

int UserRole();
QString UserAccount();
// The name the operation log gives to what the operator does: the account, or "操作员"
// before anyone has logged in.
QString ActingUser();
void setLoggedInUser(int role, const QString& account);

} // namespace torvel
