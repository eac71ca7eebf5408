// Account rules without windows: login roles, adding, deleting, changing passwords,
// hashing of stored passwords and hostile input reaching statements only as values.

#include "admin/Passwords.h"
#include "admin/UserAccounts.h"
#include "support/TestDatabase.h"

#include <QtTest>

using namespace torvel;

// Each test builds its own test::TestDatabase and drives UserAccounts on it directly, with no
// dialogs in between.
class TestAccounts : public QObject {
    Q_OBJECT
private slots:
    // One setting for the whole run, so the hashes seed stores and the ones login checks use the
    // same cost.
    void initTestCase() { passwords::useMinimalCostForTests(); }
    void login_data();
    void login();
    void plainStoredPasswordIsReplacedByItsHash();
    void add_data();
    void add();
    void deleteProtectsSystemAccounts_data();
    void deleteProtectsSystemAccounts();
    void changePassword_data();
    void changePassword();
};

namespace {
// Stores the password column exactly as given, so a caller chooses between a hash and the plain
// value an older database would hold.
void insertAccount(test::TestDatabase& t, const QString& id, const QString& role, const QString& stored)
{
    QVERIFY(t.exec("insert into user_tab (id, quanxian, password) values (?, ?, ?)", {id, role, stored}));
}

// A small set of accounts shared by the tables below; the hostile ones must behave like any other.
void seed(test::TestDatabase& t)
{
    insertAccount(t, "tr", "管理员", passwords::hash("trpw"));
    insertAccount(t, "op", "操作员", passwords::hash("oppw"));
    insertAccount(t, "odd", "访客", passwords::hash("oddpw"));
    // The name and password consist of quote and comment characters. The login row for them
    // expects 999, which only holds if both reach the statement as values.
    insertAccount(t, "x' or '1'='1", "管理员", passwords::hash("q';--"));
    // A non-ASCII name and a password ending in a full-width semicolon and dashes.
    insertAccount(t, "教师甲", "操作员", passwords::hash("密码；--"));
    // Two rows with one name: the last in id order decides; here both carry the same id,
    // so the later insert comes last.
    insertAccount(t, "dup", "管理员", passwords::hash("dpw"));
    // Both dup rows share one password, so the 555 expected for dup can only come from this second
    // row's role text.
    insertAccount(t, "dup", "操作员", passwords::hash("dpw"));
}
} // namespace

void TestAccounts::login_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("role");
    QTest::newRow("administrator") << "tr" << "trpw" << 999;
    QTest::newRow("operator") << "op" << "oppw" << 555;
    QTest::newRow("wrong password") << "tr" << "oppw" << 0;
    // Name and password are compared case by case: TR and TRPW both fail.
    QTest::newRow("name is case-sensitive") << "TR" << "trpw" << 0;
    QTest::newRow("password is case-sensitive") << "tr" << "TRPW" << 0;
    // A correct password with role text that maps to nothing still yields 0.
    QTest::newRow("unknown role text") << "odd" << "oddpw" << 0;
    QTest::newRow("unknown account") << "nobody" << "trpw" << 0;
    QTest::newRow("quote injection in name") << "x' or '1'='1" << "q';--" << 999;
    // The injection text used as a password fails like any other wrong one.
    QTest::newRow("injection as password") << "tr" << "' or '1'='1" << 0;
    QTest::newRow("GBK text") << "教师甲" << "密码；--" << 555;
    QTest::newRow("duplicate name: last row wins") << "dup" << "dpw" << 555;
}

void TestAccounts::login()
{
    QFETCH(QString, account);
    QFETCH(QString, password);
    QFETCH(int, role);
    test::TestDatabase t;
    seed(t);
    // login returns the role number, and 0 for every kind of refusal.
    QCOMPARE(UserAccounts(t.db()).login(account, password), role);
    // Seven rows after every login: no login adds or removes an account.
    QCOMPARE(t.count("user_tab"), 7);
}

void TestAccounts::plainStoredPasswordIsReplacedByItsHash()
{
    test::TestDatabase t;
    // Both rows hold the plain value "old", as an older database would.
    insertAccount(t, "pzw", "管理员", "old");
    insertAccount(t, "guest", "访客", "old");
    UserAccounts accounts(t.db());
    // A wrong password leaves the plain value untouched.
    QCOMPARE(accounts.login("pzw", "wrong"), 0);
    QCOMPARE(t.value("select password from user_tab where id = ?", {"pzw"}), QString("old"));
    // The first correct login succeeds and also swaps the plain value for a hash that verifies
    // against the same password.
    QCOMPARE(accounts.login("pzw", "old"), 999);
    const QString stored = t.value("select password from user_tab where id = ?", {"pzw"});
    QVERIFY(passwords::isHash(stored));
    QVERIFY(passwords::verify(stored, "old"));
    // A second login, now against the hash, still gives 999.
    QCOMPARE(accounts.login("pzw", "old"), 999);
    // A refused login (role text grants nothing) does not rewrite the stored value.
    QCOMPARE(accounts.login("guest", "old"), 0);
    QCOMPARE(t.value("select password from user_tab where id = ?", {"guest"}), QString("old"));
}

void TestAccounts::add_data()
{
    QTest::addColumn<int>("existingRows");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("inserted");
    QTest::newRow("added") << 3 << "new" << "操作员" << "p" << "p" << QStringList() << true;
    // Role text outside the known ones is still stored. The later login check then expects
    // whatever roleFromText gives for it.
    QTest::newRow("any role text is stored") << 0 << "new" << "值班" << "p" << "p" << QStringList() << true;
    // An empty password is accepted and stored as a hash like any other.
    QTest::newRow("empty password") << 0 << "new" << "管理员" << "" << "" << QStringList() << true;
    // The hostile name is inserted as one ordinary row and leaves the others in place.
    QTest::newRow("hostile name") << 2 << "a');delete from user_tab;--" << "管理员" << "p" << "p" << QStringList() << true;
    // An empty account yields only its own message, even though the role is empty and the
    // passwords differ. Checking stops at this rule.
    QTest::newRow("empty account") << 3 << "" << "" << "p" << "q" << QStringList{"帐号为空"} << false;
    QTest::newRow("exists") << 3 << "user1" << "管理员" << "p" << "p" << QStringList{"帐号已存在"} << false;
    // An existing name with no role collects both messages, so these two checks both run before
    // add gives up.
    QTest::newRow("exists, no role") << 3 << "user1" << "" << "p" << "p"
                                     << QStringList{"帐号已存在", "未设置帐号权限"} << false;
    // No role is refused whatever the table size, 0 rows here and 40 below.
    QTest::newRow("no role, no rows") << 0 << "new" << "" << "p" << "p" << QStringList{"未设置帐号权限"} << false;
    QTest::newRow("no role, many rows") << 40 << "new" << "" << "p" << "p" << QStringList{"未设置帐号权限"} << false;
    // The confirmation differs only in case and is refused.
    QTest::newRow("mismatch") << 3 << "new" << "管理员" << "p" << "P" << QStringList{"密码设置不一致"} << false;
}

void TestAccounts::add()
{
    QFETCH(int, existingRows);
    QFETCH(QString, account);
    QFETCH(QString, role);
    QFETCH(QString, password);
    QFETCH(QString, confirm);
    QFETCH(QStringList, messages);
    QFETCH(bool, inserted);
    test::TestDatabase t;
    // Existing rows are named user0, user1 and so on. The "exists" rows reach user1 only because
    // they start with 3 rows.
    for (int i = 0; i < existingRows; ++i)
        insertAccount(t, QString("user%1").arg(i), "操作员", "x");
    // add appends every message it would show to this list, in order.
    QStringList shown;
    const auto r = UserAccounts(t.db()).add(account, role, password, confirm, &shown);
    QCOMPARE(shown, messages);
    QCOMPARE(r == UserAccounts::AddResult::Added, inserted);
    // The table grows by exactly one row on success and stays the same otherwise.
    QCOMPARE(t.count("user_tab"), existingRows + (inserted ? 1 : 0));
    if (inserted) {
        const QString stored = t.value("select password from user_tab where id = ?", {account});
        QVERIFY(passwords::isHash(stored));
        QCOMPARE(t.value("select quanxian from user_tab where id = ?", {account}), role);
        // The stored role text maps back through roleFromText, so a successful add always logs in
        // with the role that text yields.
        QCOMPARE(UserAccounts(t.db()).login(account, password), UserAccounts::roleFromText(role));
    }
}

void TestAccounts::deleteProtectsSystemAccounts_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("remaining");
    QTest::newRow("tr") << "tr" << true << 4;
    QTest::newRow("pzw") << "pzw" << true << 4;
    // Only the exact names tr and pzw are protected. TR differs in case and is deleted like any
    // account.
    QTest::newRow("TR is ordinary") << "TR" << false << 3;
    QTest::newRow("operator") << "op" << false << 3;
    // An empty name deletes nothing and is not counted as a refusal.
    QTest::newRow("nothing selected") << "" << false << 4;
}

void TestAccounts::deleteProtectsSystemAccounts()
{
    QFETCH(QString, account);
    QFETCH(bool, refused);
    QFETCH(int, remaining);
    test::TestDatabase t;
    // All four rows share one role text, so protection can only depend on the name.
    for (const char* id : {"tr", "pzw", "TR", "op"})
        insertAccount(t, id, "管理员", "x");
    const auto r = UserAccounts(t.db()).remove(account);
    QCOMPARE(r == UserAccounts::DeleteResult::SystemAccount, refused);
    // Only the system-account refusal has a text, and every other result maps to an empty string.
    QCOMPARE(UserAccounts::text(r).isEmpty(), !refused);
    QCOMPARE(t.count("user_tab"), remaining);
}

void TestAccounts::changePassword_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("oldPw");
    QTest::addColumn<QString>("newPw");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("validAfter");
    QTest::newRow("changed") << "op" << "oppw" << "新密码" << "新密码" << "" << "新密码";
    // An empty new password is accepted, and afterwards the empty string logs op in.
    QTest::newRow("empty new password") << "op" << "oppw" << "" << "" << "" << "";
    QTest::newRow("wrong old") << "op" << "nope" << "n" << "n" << "原密码错误，禁止更新密码" << "oppw";
    // tr's password is refused for op: only the account's own old password counts.
    QTest::newRow("old of another account") << "op" << "trpw" << "n" << "n" << "原密码错误，禁止更新密码" << "oppw";
    QTest::newRow("mismatch") << "op" << "oppw" << "n" << "m" << "新密码设置不一致" << "oppw";
    // The quote and where-clause text becomes the new password as a value and changes op's row
    // alone.
    QTest::newRow("hostile new password") << "op" << "oppw" << "x' where 1=1;--" << "x' where 1=1;--" << ""
                                          << "x' where 1=1;--";
}

void TestAccounts::changePassword()
{
    QFETCH(QString, account);
    QFETCH(QString, oldPw);
    QFETCH(QString, newPw);
    QFETCH(QString, confirm);
    QFETCH(QString, message);
    QFETCH(QString, validAfter);
    test::TestDatabase t;
    insertAccount(t, "tr", "管理员", passwords::hash("trpw"));
    insertAccount(t, "op", "操作员", "oppw");   // plain value of an old database
    UserAccounts accounts(t.db());
    // On success the result's text is empty, otherwise it is the expected message.
    QCOMPARE(UserAccounts::text(accounts.changePassword(account, oldPw, newPw, confirm)), message);
    // Whether or not the change went through, validAfter is the password that must log op in as
    // 555 afterwards.
    QCOMPARE(accounts.login(account, validAfter), 555);
    QCOMPARE(accounts.login("tr", "trpw"), 999);   // other accounts untouched
}

QTEST_MAIN(TestAccounts)
#include "test_accounts.moc"
