// The login and account dialogs driven headless: what the operator sees and what ends up
// in user_tab, and the operator role hiding the administration buttons of the main window.

#include "admin/LoginDlg.h"
#include "admin/Passwords.h"
#include "admin/Session.h"
#include "admin/UserAccounts.h"
#include "admin/UserManageDlg.h"
#include "app/MainConsoleDlg.h"
#include "ui/MessageBox.h"
#include "support/TestDatabase.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

using namespace torvel;

class TestAccountDialogs : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the first test, so every hash that seed stores and every password a login
    // checks uses the cost this call selects.
    void initTestCase() { passwords::useMinimalCostForTests(); }
    void login_data();
    void login();
    void emptyAccountNeverOpensTheDatabase();
    void loginOpensTheMainDatabase();
    void unreachableDatabaseKeepsTheLoginOpen();
    void deleteUser_data();
    void deleteUser();
    void changePasswordNeedsASelection();
    void addUserThroughTheListRefreshesIt();
    void operatorRoleHidesAdministration_data();
    void operatorRoleHidesAdministration();
};

namespace {
// Four accounts, all stored as hashes: two with the 管理员 role text, one with 操作员 and one with 访客.
// The login rows expect 999 for tr, 555 for op and 0 for odd, although odd's password is right.
void seed(test::TestDatabase& t)
{
    for (auto [id, role, pw] : {std::tuple{"tr", "管理员", "trpw"}, {"pzw", "管理员", "p"}, {"op", "操作员", "oppw"},
                                {"odd", "访客", "oddpw"}})
        QVERIFY(t.exec("insert into user_tab (id, quanxian, password) values (?, ?, ?)",
                       {QString::fromUtf8(id), QString::fromUtf8(role), passwords::hash(QString::fromUtf8(pw))}));
}

// Searches column 0 row by row and returns the first match, or -1 when no row carries the id.
int rowOf(QTableWidget* list, const QString& id)
{
    for (int r = 0; r < list->rowCount(); ++r)
        if (list->item(r, 0)->text() == id)
            return r;
    return -1;
}

// Gives the first column in display order. deleteUser compares it with lists sorted by id (odd,
// op, pzw, tr), so the order the dialog lists accounts in is part of what is checked.
QStringList ids(QTableWidget* list)
{
    QStringList out;
    for (int r = 0; r < list->rowCount(); ++r)
        out << list->item(r, 0)->text();
    return out;
}
} // namespace

void TestAccountDialogs::login_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("message");
    QTest::newRow("administrator") << "tr" << "trpw" << 999 << "";
    QTest::newRow("operator") << "op" << "oppw" << 555 << "";
    QTest::newRow("wrong password") << "tr" << "nope" << 0 << "用户信息错误";
    // The 访客 text is stored and its password matches, yet the role is 0 and the message is the
    // same one a wrong password gets.
    QTest::newRow("role text grants nothing") << "odd" << "oddpw" << 0 << "用户信息错误";
    // An empty account gets its own message, whatever the password.
    QTest::newRow("empty account") << "" << "trpw" << 0 << "帐号为空";
}

void TestAccountDialogs::login()
{
    QFETCH(QString, account);
    QFETCH(QString, password);
    QFETCH(int, role);
    QFETCH(QString, message);
    test::TestDatabase t;
    seed(t);
    CLoginDlg dlg;
    dlg.accountEdit()->setText(account);
    dlg.passwordEdit()->setText(password);
    // OnLogin is called directly rather than through a button, so the outcome is read without
    // running the dialog.
    dlg.OnLogin();
    QCOMPARE(dlg.role(), role);
    // The global UserRole() must agree with the dialog, including 0 after any refusal.
    QCOMPARE(UserRole(), role);
    QCOMPARE(dlg.result(), int(QDialog::Accepted));   // closes whatever the outcome
    // A success shows no message box, and each refusal shows exactly one.
    QCOMPARE(MessageBox::history(), message.isEmpty() ? QStringList() : QStringList{message});
}

void TestAccountDialogs::emptyAccountNeverOpensTheDatabase()
{
    test::TestDatabase t;
    // The main database is swapped for one that is never opened. After the empty-account refusal
    // it must still be closed, so that check happens before any connection.
    Database unopened(QStringLiteral("never-opened"));
    Database::setMain(&unopened);
    CLoginDlg dlg;
    dlg.passwordEdit()->setText("trpw");
    dlg.OnLogin();
    QVERIFY(!unopened.isOpen());
    QCOMPARE(MessageBox::history(), QStringList{"帐号为空"});
    // The fixture's database goes back as the main one, because `unopened` is destroyed when this
    // function returns.
    Database::setMain(&t.db());
}

void TestAccountDialogs::loginOpensTheMainDatabase()
{
    test::TestDatabase t;
    seed(t);
    Database fresh(QStringLiteral("login-main"));
    // This main database starts unopened, and only a successful login is expected to leave it
    // open.
    Database::setMain(&fresh);
    CLoginDlg dlg;
    dlg.accountEdit()->setText("tr");
    dlg.passwordEdit()->setText("trpw");
    dlg.OnLogin();
    QVERIFY(fresh.isOpen());
    QCOMPARE(dlg.role(), 999);
    // Restores the fixture's database before `fresh` goes out of scope.
    Database::setMain(&t.db());
}

void TestAccountDialogs::unreachableDatabaseKeepsTheLoginOpen()
{
    test::TestDatabase t;
    AppSettings s = appSettings();
    // Points the database path into a folder that does not exist, so opening the main database for
    // the login cannot succeed.
    s.db.sqlitePath = t.dir() + "/no/such/folder/torvel.db";
    setAppSettings(s);
    Database fresh(QStringLiteral("login-broken"));
    Database::setMain(&fresh);
    CLoginDlg dlg;
    // Shown so that isVisible afterwards tells whether the failed login closed the dialog.
    dlg.show();
    dlg.accountEdit()->setText("tr");
    dlg.passwordEdit()->setText("trpw");
    dlg.OnLogin();
    QCOMPARE(dlg.role(), 0);
    QVERIFY(dlg.isVisible());   // the operator may try again or quit
    // One message explains the failure. Only its presence and non-empty text are fixed here, not
    // its wording.
    QCOMPARE(MessageBox::history().size(), 1);
    QVERIFY(!MessageBox::lastText().isEmpty());
    // Leaving through the quit button rejects the dialog and keeps the global role at 0.
    dlg.findChild<QPushButton*>("quit")->click();
    QCOMPARE(dlg.result(), int(QDialog::Rejected));
    QCOMPARE(UserRole(), 0);
    Database::setMain(&t.db());
}

void TestAccountDialogs::deleteUser_data()
{
    QTest::addColumn<QString>("select");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("remaining");
    // tr and pzw are refused by name with a message and nothing is removed. op goes without any
    // confirmation message, and with no selection nothing happens at all.
    QTest::newRow("tr") << "tr" << "系统帐户不允许删除" << QStringList{"odd", "op", "pzw", "tr"};
    QTest::newRow("pzw") << "pzw" << "系统帐户不允许删除" << QStringList{"odd", "op", "pzw", "tr"};
    QTest::newRow("operator, no question") << "op" << "" << QStringList{"odd", "pzw", "tr"};
    QTest::newRow("nothing selected") << "" << "" << QStringList{"odd", "op", "pzw", "tr"};
}

void TestAccountDialogs::deleteUser()
{
    QFETCH(QString, select);
    QFETCH(QString, message);
    QFETCH(QStringList, remaining);
    test::TestDatabase t;
    seed(t);
    CUserManageDlg dlg;
    // The list comes out in id order, although seed inserts tr, pzw, op, odd.
    QCOMPARE(ids(dlg.list()), (QStringList{"odd", "op", "pzw", "tr"}));
    if (!select.isEmpty())
        dlg.list()->selectRow(rowOf(dlg.list(), select));
    dlg.findChild<QPushButton*>("delete")->click();
    QCOMPARE(MessageBox::history(), message.isEmpty() ? QStringList() : QStringList{message});
    QCOMPARE(ids(dlg.list()), remaining);
    // The row count of user_tab checks the database itself, not only the refreshed list.
    QCOMPARE(t.count("user_tab"), remaining.size());
}

void TestAccountDialogs::changePasswordNeedsASelection()
{
    test::TestDatabase t;
    seed(t);
    CUserManageDlg dlg;
    // With no row selected only the selection message appears and no dialog opens.
    dlg.OnChangePassword();
    QCOMPARE(MessageBox::history(), QStringList{"请选择需要操作的帐号"});

    // With a row selected the dialog edits that account.
    MessageBox::clearHistory();
    dlg.list()->selectRow(rowOf(dlg.list(), "op"));
    // The change-password dialog is modal, so filling it is queued with a zero-delay timer. The
    // timer fires inside the modal loop that OnChangePassword starts, finds the dialog as the
    // active modal widget and confirms it there.
    QTimer::singleShot(0, [] {
        auto* cp = qobject_cast<CChangePasswordDlg*>(QApplication::activeModalWidget());
        QVERIFY(cp);
        // The old password is op's seeded one, matching the row selected above.
        cp->oldEdit()->setText("oppw");
        cp->newEdit()->setText("neu");
        cp->confirmEdit()->setText("neu");
        cp->OnConfirm();
    });
    dlg.OnChangePassword();
    QCOMPARE(MessageBox::history(), QStringList());
    // The change leaves no message, and op then logs in with the new password and keeps role 555.
    QCOMPARE(UserAccounts(t.db()).login("op", "neu"), 555);
}

void TestAccountDialogs::addUserThroughTheListRefreshesIt()
{
    test::TestDatabase t;
    seed(t);
    CUserManageDlg dlg;
    QTimer::singleShot(0, [] {
        auto* add = qobject_cast<CAddUserDlg*>(QApplication::activeModalWidget());
        QVERIFY(add);
        // The role box offers exactly two entries, and the role is given below as edit text rather
        // than by index.
        QCOMPARE(add->roleBox()->count(), 2);
        add->accountEdit()->setText("新用户");
        add->roleBox()->setEditText("操作员");
        add->passwordEdit()->setText("pw");
        add->confirmEdit()->setText("pw");
        add->OnConfirm();
    });
    dlg.findChild<QPushButton*>("add")->click();
    // Five rows right after the add show the list was reloaded from user_tab without reopening the
    // manager.
    QCOMPARE(ids(dlg.list()).size(), 5);
    QVERIFY(ids(dlg.list()).contains("新用户"));
    // The new account logs in as 555, the role its 操作员 text yields.
    QCOMPARE(UserAccounts(t.db()).login("新用户", "pw"), 555);
}

void TestAccountDialogs::operatorRoleHidesAdministration_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<bool>("hidden");
    QTest::newRow("operator") << 555 << true;
    QTest::newRow("administrator") << 999 << false;
}

void TestAccountDialogs::operatorRoleHidesAdministration()
{
    QFETCH(int, role);
    QFETCH(bool, hidden);
    test::TestDatabase t;
    CMainConsoleDlg main;
    // Buttons with these object names are added to the main window. applyRoleRestrictions must
    // hide each one for role 555 and none for 999, while the button named "other" is never hidden.
    const QStringList admin = {"1016", "1017", "1018", "1024", "1028", "1025"};
    for (const QString& id : admin)
        (new QPushButton(id, &main))->setObjectName(id);
    auto* other = new QPushButton("other", &main);
    // Before the window is shown every child reports isHidden, so show() is what lets the
    // unrestricted buttons read false.
    main.show();
    setLoggedInUser(role, "someone");
    main.applyRoleRestrictions();
    for (const QString& id : admin)
        QCOMPARE(main.findChild<QPushButton*>(id)->isHidden(), hidden);
    QVERIFY(!other->isHidden());
    // Logs out again so later tests start with role 0.
    setLoggedInUser(0, QString());
}

QTEST_MAIN(TestAccountDialogs)
#include "test_account_dialogs.moc"
