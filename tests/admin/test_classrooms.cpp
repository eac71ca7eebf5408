// Classroom and group administration driven through its dialogs, headless, with the
// database checked after each flow.

#include "admin/AddGroupDlg.h"
#include "admin/ClassroomDlg.h"
#include "admin/ClassroomManageDlg.h"
#include "admin/ModuleRegistration.h"
#include "ui/MessageBox.h"
#include "support/TestDatabase.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTreeWidget>
#include <QtTest>

using namespace torvel;

namespace {

// One filling of the classroom dialog. The name and the controller and module addresses are typed
// as given, and t410 picks the t410 radio button, with false meaning t730.
struct Entry {
    QString name;
    QString ctlIp;
    QString moduleIp;
    QString group;          // chosen in the drop-down; a text that is no entry is typed in
    bool t410 = false;
};

// Looks a control up by object name. A missing one stops the whole run with qFatal instead of
// letting a null pointer be used.
template <class T>
T* child(QWidget* w, const char* name)
{
    T* c = w->findChild<T*>(QLatin1String(name));
    if (!c)
        qFatal("no control %s", name);
    return c;
}

// Fills the classroom dialog and presses "确定"; true when the dialog closed accepted.
bool confirmWith(QDialog& d, const Entry& e)
{
    child<QLineEdit>(&d, "name")->setText(e.name);
    child<QLineEdit>(&d, "ctlIp")->setText(e.ctlIp);
    child<QLineEdit>(&d, "moduleIp")->setText(e.moduleIp);
    auto* group = child<QComboBox>(&d, "group");
    // findText decides how the group is set. An existing entry is selected by index and anything
    // else is typed in, which is how a group that is no entry gets tested.
    const int i = group->findText(e.group);
    if (i >= 0)
        group->setCurrentIndex(i);
    else
        group->setEditText(e.group);
    child<QRadioButton>(&d, e.t410 ? "t410" : "t730")->setChecked(true);
    child<QPushButton>(&d, "confirm")->click();
    // A refused input leaves the dialog open, so its result is not Accepted.
    return d.result() == QDialog::Accepted;
}

// Reads one list column for every row. The tests read group names in column 0, classroom names in
// column 1 and controller addresses in column 2.
QStringList listColumn(const CClassroomManageDlg& m, int column)
{
    QStringList out;
    for (int r = 0; r < m.list()->rowCount(); ++r)
        out << m.list()->item(r, column)->text();
    return out;
}

// Returns the first item anywhere in the tree with exactly this text, or null if there is none.
QTreeWidgetItem* node(const CClassroomManageDlg& m, const QString& text)
{
    const auto found = m.tree()->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

// A real click on a list row or a tree node of the shown dialog.
void click(QAbstractItemView* view, const QModelIndex& index)
{
    // An invalid index aims two pixels inside the viewport's bottom-right corner. The tests make
    // that a spot beside every row or node by keeping the view short.
    const QPoint at = index.isValid() ? view->visualRect(index).center() : QPoint(view->viewport()->width() - 2,
                                                                                     view->viewport()->height() - 2);
    // A real mouse click goes through the view, so selection handling runs as it does for an
    // operator.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
}

// Installs a registrar for its lifetime that records each address it is asked about and returns
// answer. The destructor installs an empty function, because the lambda captures this spy and must
// not outlive it.
struct RegistrarSpy {
    QStringList calls;
    ModuleRegistrationResult answer;
    RegistrarSpy()
    {
        setModuleRegistrar([this](const QString& ip) {
            calls << ip;
            return answer;
        });
    }
    ~RegistrarSpy() { setModuleRegistrar({}); }
};

} // namespace

class TestClassrooms : public QObject {
    Q_OBJECT
private slots:
    void addClassroomWritesRowAndGeneration_data();
    void addClassroomWritesRowAndGeneration();
    void refusedInputWritesNothing_data();
    void refusedInputWritesNothing();
    void moduleRegistration();
    void modifyActsOnSelectedRowOfSharedName();
    void deleteActsOnSelectedRowOfSharedIp();
    void modifyKeepsProjectorTimesAndFailsWhole();
    void handOverLeavesOneRow_data();
    void handOverLeavesOneRow();
    void movingOffASharedControllerKeepsItsGeneration();
    void rowActionsNeedAValidRow_data();
    void rowActionsNeedAValidRow();
    void readdAfterDeleteLeavesOneGeneration();
    void treeAndListFilter();
    void addGroupRules();
    void deleteGroup();
};

void TestClassrooms::addClassroomWritesRowAndGeneration_data()
{
    QTest::addColumn<bool>("t410");
    QTest::addColumn<QString>("typedIp");
    QTest::addColumn<QString>("storedIp");
    QTest::addColumn<QString>("version");
    QTest::newRow("T730 dotted") << false << "127.0.1.20" << "127.0.1.20" << "10版本";
    QTest::newRow("T410 short form stored dotted") << true << "127.1.20" << "127.1.0.20" << "09版本";
}

void TestClassrooms::addClassroomWritesRowAndGeneration()
{
    QFETCH(bool, t410);
    QFETCH(QString, typedIp);
    QFETCH(QString, storedIp);
    QFETCH(QString, version);
    test::TestDatabase t;
    t.exec("insert into zuming (name) values ('二号楼')");
    t.exec("insert into zuming (name) values ('一号楼')");
    // GaiName holds one leftover row, so the manager can be seen to empty it when opened.
    t.exec("insert into GaiName (name) values ('old')");

    CClassroomManageDlg m;
    QCOMPARE(t.count("GaiName"), 0);   // emptied on opening
    bool sawAddMode = false;
    QStringList groupsOffered;
    bool sawDefaultT730 = false;
    // The runner stands in for running the dialog. It receives the dialog, records its initial
    // state, confirms it, and its return value stands for the dialog's result.
    m.setDialogRunner([&](QDialog& d) {
        auto& c = static_cast<CClassroomDlg&>(d);
        sawAddMode = !c.isModify();
        auto* box = child<QComboBox>(&d, "group");
        for (int i = 0; i < box->count(); ++i)
            groupsOffered << box->itemText(i);
        // A fresh add dialog starts with T730 checked and an empty controller address.
        sawDefaultT730 = child<QRadioButton>(&d, "t730")->isChecked() && child<QLineEdit>(&d, "ctlIp")->text().isEmpty();
        return confirmWith(d, {"101", typedIp, "", "一号楼", t410}) ? 1 : 0;
    });
    m.OnAddClassroom();
    QVERIFY(sawAddMode);
    QVERIFY(sawDefaultT730);
    QCOMPARE(groupsOffered.size(), 2);
    // Compared as sets, so the order of groups in the box is not fixed by this test.
    QCOMPARE(QSet<QString>(groupsOffered.begin(), groupsOffered.end()), (QSet<QString>{"一号楼", "二号楼"}));
    QVERIFY(MessageBox::history().isEmpty());

    QCOMPARE(t.count("KONGZHI"), 1);
    QCOMPARE(t.value("select ctl_ip from KONGZHI where name = '101'"), storedIp);
    QCOMPARE(t.value("select Tree from KONGZHI"), QString("一号楼"));
    QCOMPARE(t.value("select computer_ip from KONGZHI"), QString());
    const QString stateColumns = "lianjie||kaiji||tou||video||[note]||tai||chuanglian||dengguang1||dengguang2||"
                                 "luxiang||luyin||meiti||moni||shuzi||yinmu||shouming||shijian";
    // The 17 state columns are joined with ||, so all of them starting at '0' gives a string of 17
    // zeros.
    QCOMPARE(t.value("select " + stateColumns + " from KONGZHI"), QString(17, '0'));
    // Exactly one ZKKIND row, keyed by the dotted address that was stored, not the one typed.
    QCOMPARE(t.value("select ZKKIND from ZKKIND where IPADDR = ?", {storedIp}), version);
    QCOMPARE(t.count("ZKKIND"), 1);

    // Shown at once in the list and under its group in the tree.
    QCOMPARE(listColumn(m, 2), QStringList{storedIp});
    QTreeWidgetItem* room = node(m, "101");
    QVERIFY(room && room->parent() && room->parent()->text(0) == "一号楼");

    // Opening it again shows the stored generation.
    ClassroomStore().handOverName("101");
    CClassroomDlg again;
    QVERIFY(again.isModify());
    QCOMPARE(child<QRadioButton>(&again, "t410")->isChecked(), t410);
    QCOMPARE(child<QComboBox>(&again, "group")->currentText(), QString("一号楼"));
}

void TestClassrooms::refusedInputWritesNothing_data()
{
    QTest::addColumn<QString>("ctlIp");
    QTest::addColumn<QString>("moduleIp");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("message");
    const QString badIp = "输入的IP地址不正确，请修改!";
    QTest::newRow("no group chosen") << "127.0.1.30" << "" << "" << "群组不能为空";
    // A group typed in that is not among the entries counts as no group at all.
    QTest::newRow("typed group that is no entry") << "127.0.1.30" << "" << "三号楼" << "群组不能为空";
    QTest::newRow("empty controller IP") << "" << "" << "一号楼" << "中控地址不能为空";
    QTest::newRow("octet 256") << "10.0.0.256" << "" << "一号楼" << badIp;
    // The all-255 address is refused with the same message as malformed ones.
    QTest::newRow("broadcast") << "255.255.255.255" << "" << "一号楼" << badIp;
    QTest::newRow("five parts") << "1.2.3.4.5" << "" << "一号楼" << badIp;
    QTest::newRow("bad module IP") << "127.0.1.30" << "127.0.2.x" << "一号楼" << badIp;
    QTest::newRow("IP of another classroom") << "127.0.1.9" << "" << "一号楼" << "新添加的IP已存在，请修改！";
    QTest::newRow("same IP in short form") << "127.0.265" << "" << "一号楼" << "新添加的IP已存在，请修改！";
}

void TestClassrooms::refusedInputWritesNothing()
{
    QFETCH(QString, ctlIp);
    QFETCH(QString, moduleIp);
    QFETCH(QString, group);
    QFETCH(QString, message);
    test::TestDatabase t;
    RegistrarSpy registrar;
    t.exec("insert into zuming (name) values ('一号楼')");
    t.addClassroom("100", "127.0.1.9");
    // Puts the dialog in add mode, where the uniqueness of addresses is checked.
    ClassroomStore().handOverForAdd();

    CClassroomDlg d;
    QVERIFY(!confirmWith(d, {"101", ctlIp, moduleIp, group}));
    QCOMPARE(MessageBox::history(), QStringList{message});
    QCOMPARE(t.count("KONGZHI"), 1);
    QCOMPARE(t.count("ZKKIND"), 1);
    // Not even the bad module address reaches the registrar, so every refusal here comes before
    // registration.
    QVERIFY(registrar.calls.isEmpty());
}

void TestClassrooms::moduleRegistration()
{
    test::TestDatabase t;
    RegistrarSpy registrar;
    t.exec("insert into zuming (name) values ('一号楼')");
    ClassroomStore().handOverForAdd();

    // A refused login shows the registration's own text and writes nothing.
    registrar.answer = {false, "用户名密码错误!"};
    CClassroomDlg refused;
    QVERIFY(!confirmWith(refused, {"101", "127.0.1.40", "127.2.41", "一号楼"}));
    // The registrar is asked with the expanded address: 127.2.41 becomes 127.2.0.41.
    QCOMPARE(registrar.calls, QStringList{"127.2.0.41"});
    QCOMPARE(MessageBox::history(), QStringList{"用户名密码错误!"});
    QCOMPARE(t.count("KONGZHI"), 0);

    // A successful one lets the classroom in with its module address.
    registrar.answer = {true, {}};
    // The same dialog stays open after the refusal and is confirmed again, now with a successful
    // answer.
    QVERIFY(confirmWith(refused, {"101", "127.0.1.40", "127.0.2.41", "一号楼"}));
    QCOMPARE(t.value("select computer_ip from KONGZHI where ctl_ip = '127.0.1.40'"), QString("127.0.2.41"));

    // No module address: no registration at all.
    registrar.calls.clear();
    CClassroomDlg withoutModule;
    // With an empty module address the classroom is added without asking the registrar.
    QVERIFY(confirmWith(withoutModule, {"102", "127.0.1.42", "", "一号楼"}));
    QVERIFY(registrar.calls.isEmpty());
    QCOMPARE(t.count("KONGZHI"), 2);
}

void TestClassrooms::modifyActsOnSelectedRowOfSharedName()
{
    test::TestDatabase t;
    t.exec("insert into zuming (name) values ('一号楼')");
    t.exec("insert into zuming (name) values ('二号楼')");
    // Two classrooms share the name 101 but differ in address, group, generation and module. Both
    // get kaiji '1' so that a reset is visible afterwards.
    t.addClassroom("101", "127.0.1.1", "09版本", "一号楼", "127.0.2.1");
    t.addClassroom("101", "127.0.1.2", "10版本", "二号楼", "127.0.2.2");
    t.exec("update KONGZHI set kaiji = '1'");

    CClassroomManageDlg m;
    m.show();
    QCOMPARE(listColumn(m, 2), (QStringList{"127.0.1.1", "127.0.1.2"}));
    // Clicks column 1 of the first row; selectedRow then reports 0.
    click(m.list(), m.list()->model()->index(0, 1));
    QCOMPARE(m.selectedRow(), 0);

    QString loadedIp, loadedModule;
    bool loadedT410 = false;
    m.setDialogRunner([&](QDialog& d) {
        loadedIp = child<QLineEdit>(&d, "ctlIp")->text();
        loadedModule = child<QLineEdit>(&d, "moduleIp")->text();
        loadedT410 = child<QRadioButton>(&d, "t410")->isChecked();
        // Keeps its IP (no uniqueness check on modify), moves to the other group, new generation.
        return confirmWith(d, {"101", "127.0.1.1", "", "二号楼", false}) ? 1 : 0;
    });
    m.OnModifyClassroom();
    QCOMPARE(loadedIp, QString("127.0.1.1"));
    QCOMPARE(loadedModule, QString("127.0.2.1"));
    // The dialog loads the selected row, its 09版本 generation showing as t410 checked.
    QVERIFY(loadedT410);
    QVERIFY(MessageBox::history().isEmpty());
    // After the modify no row is selected, so another action needs a new click.
    QCOMPARE(m.selectedRow(), ClassroomStore::kNoRow);

    // The other "101" is untouched, state and all; the modified one starts again from 0.
    QCOMPARE(t.count("KONGZHI"), 2);
    QCOMPARE(t.value("select kaiji from KONGZHI where ctl_ip = '127.0.1.2'"), QString("1"));
    QCOMPARE(t.value("select computer_ip from KONGZHI where ctl_ip = '127.0.1.2'"), QString("127.0.2.2"));
    // The modified row is written anew: kaiji is back to '0' and the group is the new one.
    QCOMPARE(t.value("select kaiji from KONGZHI where ctl_ip = '127.0.1.1'"), QString("0"));
    QCOMPARE(t.value("select Tree from KONGZHI where ctl_ip = '127.0.1.1'"), QString("二号楼"));
    QCOMPARE(t.value("select count(*) from ZKKIND where IPADDR = '127.0.1.1'"), QString("1"));
    // Confirmed with t730, so the generation becomes 10版本 while the address keeps a single ZKKIND
    // row.
    QCOMPARE(t.value("select ZKKIND from ZKKIND where IPADDR = '127.0.1.1'"), QString("10版本"));
    QCOMPARE(t.value("select ZKKIND from ZKKIND where IPADDR = '127.0.1.2'"), QString("10版本"));
    // The modified name is what stays in the handover table afterwards.
    QCOMPARE(ClassroomStore().readHandover().value(), QString("101"));
}

void TestClassrooms::modifyKeepsProjectorTimesAndFailsWhole()
{
    test::TestDatabase t;
    t.exec("insert into zuming (name) values ('一号楼')");
    t.addClassroom("101", "127.0.1.1", "09版本", "一号楼", "");
    // Non-default values in shouming and shijian, so a rewrite that dropped them would show.
    t.exec("update KONGZHI set shouming='6000', shijian='125'");
    CClassroomManageDlg m;
    m.selectRow(0);
    QString newName = "101甲";
    m.setDialogRunner([&](QDialog& d) { return confirmWith(d, {newName, "127.0.1.1", "", "一号楼", false}) ? 1 : 0; });
    m.OnModifyClassroom();
    // The rename rewrites the row, yet shouming and shijian carry over.
    QCOMPARE(t.value("select name || '|' || shouming || '|' || shijian from KONGZHI"), QString("101甲|6000|125"));

    // The new row cannot be written: the old one stays, with its generation.
    t.exec("create trigger refuse before insert on KONGZHI when new.name = '坏' begin select raise(abort, 'refused'); end");
    // With the insert refused, nothing of this second modify remains: one row with the earlier
    // name and values, and the 10版本 generation from the first modify.
    newName = "坏";
    m.selectRow(0);
    m.OnModifyClassroom();
    QCOMPARE(t.count("KONGZHI"), 1);
    QCOMPARE(t.value("select name || '|' || shouming || '|' || shijian from KONGZHI"), QString("101甲|6000|125"));
    QCOMPARE(t.value("select ZKKIND from ZKKIND where IPADDR = '127.0.1.1'"), QString("10版本"));
    QCOMPARE(t.count("ZKKIND"), 1);
}

void TestClassrooms::handOverLeavesOneRow_data()
{
    test::addEveryTargetRow();
}

void TestClassrooms::handOverLeavesOneRow()
{
    QFETCH(test::Target, target);
    QString why;
    // A database target that cannot be reached skips this row with the reason given.
    if (!test::TestDatabase::available(target, &why))
        QSKIP(qPrintable(why));
    test::TestDatabase t(target);
    QVERIFY2(t.ok(), qPrintable(t.error()));
    ClassroomStore store(t.db());
    // Modify one, add, modify others: the reader always gets the one just written.
    for (const QString& name : {QString("101"), QString(), QString("教室B"), QString("教室C"), QString()}) {
        QVERIFY(name.isEmpty() ? store.handOverForAdd() : store.handOverName(name));
        QCOMPARE(t.count("GaiName"), 1);
        QCOMPARE(store.readHandover().value(), name.isNull() ? QString("") : name);
    }
}

void TestClassrooms::deleteActsOnSelectedRowOfSharedIp()
{
    test::TestDatabase t;
    // 101 and 102 share a controller address, so deleting must remove only the clicked row and not
    // every row with that address.
    t.addClassroom("101", "127.0.1.5");
    t.addClassroom("102", "127.0.1.5");
    t.addClassroom("103", "127.0.1.6");
    CClassroomManageDlg m;
    m.show();
    // Looks up 102's position rather than assuming the list order.
    const int row = listColumn(m, 1).indexOf("102");
    click(m.list(), m.list()->model()->index(row, 0));
    m.OnDeleteClassroom();
    QVERIFY(MessageBox::history().isEmpty());
    QCOMPARE(t.value("select name from KONGZHI where ctl_ip = '127.0.1.5'"), QString("101"));
    QCOMPARE(t.count("KONGZHI"), 2);
    QCOMPARE(t.count("ZKKIND"), 3);   // generations stay
    QCOMPARE(listColumn(m, 1), (QStringList{"101", "103"}));
    QCOMPARE(m.selectedRow(), ClassroomStore::kNoRow);
    // The deleted room is gone from the tree as well as the list, and no row stays selected.
    QVERIFY(!node(m, "102"));
}

void TestClassrooms::movingOffASharedControllerKeepsItsGeneration()
{
    test::TestDatabase t;
    t.exec("insert into zuming (name) values ('一号楼')");
    t.addClassroom("101", "127.0.1.5", "09版本");
    t.addClassroom("102", "127.0.1.5", "09版本");
    t.exec("delete from ZKKIND where rowid > (select min(rowid) from ZKKIND)");
    CClassroomManageDlg m;
    m.selectRow(listColumn(m, 1).indexOf("102"));
    // 102 moves to a new address with t410 checked.
    m.setDialogRunner([&](QDialog& d) { return confirmWith(d, {"102", "127.0.1.8", "", "一号楼", true}) ? 1 : 0; });
    m.OnModifyClassroom();
    QCOMPARE(t.value("select name from KONGZHI where ctl_ip = '127.0.1.5'"), QString("101"));
    QCOMPARE(t.value("select ZKKIND from ZKKIND where IPADDR = '127.0.1.5'"), QString("09版本"));
    QCOMPARE(t.value("select ZKKIND from ZKKIND where IPADDR = '127.0.1.8'"), QString("09版本"));
    // The shared address keeps its generation for 101 and the new address gets its own: two rows
    // in all.
    QCOMPARE(t.count("ZKKIND"), 2);
}

void TestClassrooms::rowActionsNeedAValidRow_data()
{
    QTest::addColumn<int>("row");   // -2: no click at all, -1: click beside every row
    QTest::addColumn<bool>("modify");
    QTest::newRow("delete before any click") << -2 << false;
    QTest::newRow("modify before any click") << -2 << true;
    QTest::newRow("delete after click beside the rows") << -1 << false;
    // Row 256 is the 257th of 260. selectedRow reports it, yet both actions answer as if nothing
    // were selected and open no dialog.
    QTest::newRow("delete on the 257th row") << 256 << false;
    QTest::newRow("modify on the 257th row") << 256 << true;
}

void TestClassrooms::rowActionsNeedAValidRow()
{
    QFETCH(int, row);
    QFETCH(bool, modify);
    test::TestDatabase t;
    // The 260 inserts are committed together.
    t.db().beginTransaction();
    for (int i = 0; i < 260; ++i)
        t.addClassroom(QString("R%1").arg(i, 3, 10, QChar('0')), QString("127.0.%1.%2").arg(10 + i / 200).arg(i % 200 + 1));
    t.db().commit();
    CClassroomManageDlg m;
    m.show();
    bool opened = false;
    m.setDialogRunner([&](QDialog&) { opened = true; return 0; });
    if (row == -1) {
        m.list()->setRowCount(3);   // leave room beside the rows for the click
        click(m.list(), {});
    } else if (row >= 0) {
        // Scrolls so that a row near the end is on screen for the real click.
        m.list()->scrollToBottom();
        click(m.list(), m.list()->model()->index(row, 0));
        QCOMPARE(m.selectedRow(), row);
    }
    modify ? m.OnModifyClassroom() : m.OnDeleteClassroom();
    QCOMPARE(MessageBox::history(), QStringList{"未选择目标教室"});
    QVERIFY(!opened);
    // No refused action removes any of the 260 rows.
    QCOMPARE(t.count("KONGZHI"), 260);
}

void TestClassrooms::readdAfterDeleteLeavesOneGeneration()
{
    test::TestDatabase t;
    t.exec("insert into zuming (name) values ('一号楼')");
    t.addClassroom("101", "127.0.1.7", "09版本");
    CClassroomManageDlg m;
    m.selectRow(0);
    // Deleting the classroom leaves its generation row in ZKKIND.
    m.OnDeleteClassroom();
    QCOMPARE(t.count("KONGZHI"), 0);
    QCOMPARE(t.count("ZKKIND"), 1);

    m.setDialogRunner([&](QDialog& d) { return confirmWith(d, {"101", "127.0.1.7", "", "一号楼", false}) ? 1 : 0; });
    m.OnAddClassroom();
    // Adding the same address again replaces that row rather than adding a second, and the new one
    // follows the t730 choice.
    QCOMPARE(t.count("ZKKIND"), 1);
    QCOMPARE(t.value("select ZKKIND from ZKKIND where IPADDR = '127.0.1.7'"), QString("10版本"));
}

void TestClassrooms::treeAndListFilter()
{
    test::TestDatabase t;
    t.exec("insert into zuming (name) values ('空组')");
    t.addClassroom("201", "127.0.1.21", "10版本", "二号楼");   // its group has no zuming row
    t.addClassroom("101", "127.0.1.11", "10版本", "一号楼");
    t.addClassroom("102", "127.0.1.12", "10版本", "一号楼");
    CClassroomManageDlg m;
    m.show();

    QTreeWidgetItem* root = m.tree()->topLevelItem(0);
    QCOMPARE(root->text(0), QString("全部多媒体教室"));
    QStringList groups;
    for (int i = 0; i < root->childCount(); ++i)
        groups << root->child(i)->text(0);
    // Groups come from zuming and from the classrooms' own group text, listed here as 一号楼, 二号楼,
    // 空组.
    QCOMPARE(groups, (QStringList{"一号楼", "二号楼", "空组"}));
    QCOMPARE(root->child(0)->childCount(), 2);
    // A group with no classrooms still shows, with no children.
    QCOMPARE(root->child(2)->childCount(), 0);
    QCOMPARE(listColumn(m, 1), (QStringList{"101", "102", "201"}));

    // Clicking a group limits the list to its rooms, and clicking a room shows only that room's
    // row.
    click(m.tree(), m.tree()->indexFromItem(node(m, "一号楼")));
    QCOMPARE(listColumn(m, 1), (QStringList{"101", "102"}));
    click(m.tree(), m.tree()->indexFromItem(node(m, "201")));
    QCOMPARE(listColumn(m, 0), QStringList{"二号楼"});
    // Clicking the root shows all three rooms again.
    click(m.tree(), m.tree()->indexFromItem(root));
    QCOMPARE(m.list()->rowCount(), 3);
}

void TestClassrooms::addGroupRules()
{
    test::TestDatabase t;
    t.exec("insert into zuming (name) values ('一号楼')");

    CAddGroupDlg d;
    auto* name = child<QLineEdit>(&d, "groupName");
    auto* add = child<QPushButton>(&d, "add");
    // Two refused clicks, first with an empty name and then with an existing one. Each shows its
    // message and leaves the dialog unaccepted.
    add->click();
    name->setText("一号楼");
    add->click();
    QCOMPARE(MessageBox::history(), (QStringList{"群组不能为空", "组名已存在!"}));
    QCOMPARE(d.result(), int(QDialog::Rejected));
    QCOMPARE(t.count("zuming"), 1);

    // The name holds at most 50 GBK bytes: 25 Chinese characters.
    name->clear();
    // Thirty key presses of one Chinese character: the five beyond the limit are dropped and 25
    // remain.
    for (int i = 0; i < 30; ++i) {
        QKeyEvent typed(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(0x697C)));
        QApplication::sendEvent(name, &typed);
    }
    QCOMPARE(name->text().size(), 25);
    add->click();
    QCOMPARE(d.result(), int(QDialog::Accepted));
    QCOMPARE(t.value("select name from zuming where name <> '一号楼'"), QString(25, QChar(0x697C)));

    // Through the manager: the new group shows in the tree at once.
    CClassroomManageDlg m;
    // The runner returns the add-group dialog's own result, so the manager sees it accepted and
    // refreshes the tree.
    m.setDialogRunner([&](QDialog& g) {
        child<QLineEdit>(&g, "groupName")->setText("三号楼");
        child<QPushButton>(&g, "add")->click();
        return g.result();
    });
    m.OnAddGroup();
    QVERIFY(node(m, "三号楼"));
}

void TestClassrooms::deleteGroup()
{
    test::TestDatabase t;
    t.exec("insert into zuming (name) values ('一号楼')");
    t.addClassroom("101", "127.0.1.11", "10版本", "一号楼");
    t.addClassroom("102", "127.0.1.12", "10版本", "一号楼");
    t.addClassroom("201", "127.0.1.21", "10版本", "二号楼");
    CClassroomManageDlg m;
    m.show();

    m.OnDeleteGroup();                              // the root is selected after filling
    click(m.tree(), m.tree()->indexFromItem(node(m, "101")));
    m.OnDeleteGroup();                              // a classroom is no group
    // Collapsing first keeps the bottom-right click clear of every node.
    m.tree()->collapseAll();
    click(m.tree(), {});                            // beside every node
    m.OnDeleteGroup();
    // Three refusals, one for each attempt above: the root, a classroom, and a click on empty
    // space.
    QCOMPARE(MessageBox::history(), QStringList(3, "请选择需要删除的组"));
    QCOMPARE(t.count("KONGZHI"), 3);

    m.tree()->expandAll();
    click(m.tree(), m.tree()->indexFromItem(node(m, "一号楼")));
    // Deleting 一号楼 removes its zuming row and both of its classrooms. ZKKIND stays at 3 rows, and
    // 201 remains because its group has no zuming row.
    m.OnDeleteGroup();
    QCOMPARE(t.count("KONGZHI"), 1);
    QCOMPARE(t.count("zuming"), 0);
    QCOMPARE(t.count("ZKKIND"), 3);
    QCOMPARE(listColumn(m, 1), QStringList{"201"});
    QVERIFY(!node(m, "一号楼") && !node(m, "101"));
}

QTEST_MAIN(TestClassrooms)
#include "test_classrooms.moc"
