// The schedule editor driven through its controls, with the schedule tables checked after
// each flow.

#include "ui/MessageBox.h"
#include "schedule/PeriodTimesDlg.h"
#include "schedule/ScheduleDlg.h"
#include "support/TestDatabase.h"

#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

using namespace torvel;

namespace {

QTreeWidgetItem* node(const CScheduleDlg& d, const QString& text)
{
    // The search is exact and recursive and returns the first hit, or nullptr when no node has
    // that caption.
    const auto found = d.tree()->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

// A real click on a node of the shown dialog (nullptr: beside every node).
void clickNode(CScheduleDlg& d, QTreeWidgetItem* item)
{
    QTreeWidget* tree = d.tree();
    // The point beside every node is the viewport's bottom-right corner, which is blank only when
    // the tree leaves room there.
    const QPoint at = item ? tree->visualItemRect(item).center()
                           : QPoint(tree->viewport()->width() - 2, tree->viewport()->height() - 2);
    // A mouse click on the viewport goes through the tree's own click handling, which setting the
    // current item directly skips.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
}

// The tables (day × 100 + period) whose cell shows "已有课".
QList<int> shownClasses(const CScheduleDlg& d)
{
    // Keys follow the table naming, so 305 is day 3, period 5, the same key tableName takes.
    QList<int> out;
    for (int day = 1; day <= 7; ++day)
        for (int p = 1; p <= 12; ++p)
            if (d.cell(day, p)->text() == "已有课")
                out << day * 100 + p;
    return out;
}

QStringList captions(const CScheduleDlg& d)
{
    QStringList out;
    for (int day = 1; day <= 7; ++day)
        for (int p = 1; p <= 12; ++p)
            out << d.cell(day, p)->text();
    // Only distinct captions are kept: {""} means every cell is blank, and {"  "} means a
    // classroom with no classes is selected.
    out.removeDuplicates();
    return out;
}

int rowsInSchedule(test::TestDatabase& t)
{
    // Sums the rows across all 84 day-period tables.
    int n = 0;
    for (int day = 1; day <= 7; ++day)
        for (int p = 1; p <= 12; ++p)
            n += t.count(ScheduleStore::tableName(day * 100 + p));
    return n;
}

struct Campus {
    test::TestDatabase t;
    Campus()
    {
        // One group in zuming holds 101 and 102, while 201 names a group that zuming lacks.
        t.exec("insert into zuming (name) values ('一号楼')");
        t.addClassroom("101", "127.0.1.1", "10版本", "一号楼");
        t.addClassroom("102", "127.0.1.2", "10版本", "一号楼");
        t.addClassroom("201", "127.0.1.3", "10版本", "二号楼");   // group only in KONGZHI
    }
};

} // namespace

class TestSchedule : public QObject {
    Q_OBJECT
private slots:
    void cellButtonsToggleTheirTable_data();
    void cellButtonsToggleTheirTable();
    void gridShowsSelectedClassroom();
    void clickWithoutClassroomChangesNothing_data();
    void clickWithoutClassroomChangesNothing();
    void clearEmptiesEveryTableAndKeepsSwitch();
    void switchCaptions_data();
    void switchCaptions();
    void periodTimesButtonOpensThePeriodDialog();
};

void TestSchedule::cellButtonsToggleTheirTable_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("table");
    // Each cell button's object id maps to one day-period table, and the ids are pinned as the
    // dialog has them.
    QTest::newRow("Monday 1st") << "1025" << 101;
    QTest::newRow("Monday 4th") << "1027" << 104;
    QTest::newRow("Thursday 5th") << "1056" << 405;
    QTest::newRow("Friday 2nd") << "1117" << 502;
    QTest::newRow("Tuesday 11th") << "1078" << 211;
    QTest::newRow("Sunday 12th") << "1109" << 712;
}

void TestSchedule::cellButtonsToggleTheirTable()
{
    QFETCH(QString, id);
    QFETCH(int, table);
    Campus c;
    CScheduleDlg d;
    d.show();
    // A classroom must be selected first, since clicks without one write nothing.
    clickNode(d, node(d, "102"));
    auto* cell = d.findChild<QPushButton*>(id);
    QVERIFY(cell);

    cell->click();
    // The first click inserts the selected classroom's name into that cell's table and nowhere
    // else.
    QCOMPARE(c.t.value("select name from " + ScheduleStore::tableName(table)), QString("102"));
    QCOMPARE(rowsInSchedule(c.t), 1);
    QCOMPARE(cell->text(), QString("已有课"));
    QCOMPARE(shownClasses(d), QList<int>{table});

    cell->click();
    // A second click deletes the row and restores the two-space caption.
    QCOMPARE(rowsInSchedule(c.t), 0);
    QCOMPARE(cell->text(), QString("  "));
}

void TestSchedule::gridShowsSelectedClassroom()
{
    Campus c;
    // 101 has classes in tables 101 and 305, and 102 in 305 and 712, so 305 is shared.
    c.t.exec("insert into kebiao_101 (name) values ('101')");
    c.t.exec("insert into kebiao_305 (name) values ('101')");
    c.t.exec("insert into kebiao_305 (name) values ('102')");
    c.t.exec("insert into kebiao_712 (name) values ('102')");
    CScheduleDlg d;
    d.show();

    QCOMPARE(captions(d), QStringList{""});   // opens on the root, blank
    QTreeWidgetItem* root = d.tree()->topLevelItem(0);
    QCOMPARE(root->text(0), QString("全部多媒体教室"));
    QCOMPARE(root->childCount(), 2);          // groups without classrooms are not shown

    clickNode(d, node(d, "101"));
    QCOMPARE(shownClasses(d), (QList<int>{101, 305}));
    const QStringList shown = captions(d);
    QCOMPARE(QSet<QString>(shown.begin(), shown.end()), (QSet<QString>{"已有课", "  "}));
    clickNode(d, node(d, "102"));
    QCOMPARE(shownClasses(d), (QList<int>{305, 712}));
    // Selecting a group rather than a classroom blanks the grid again.
    clickNode(d, node(d, "一号楼"));
    QCOMPARE(captions(d), QStringList{""});
    d.tree()->setFocus();
    d.tree()->setCurrentItem(node(d, "102"));   // reached by keyboard: the grid follows
    QCOMPARE(shownClasses(d), (QList<int>{305, 712}));
    clickNode(d, node(d, "201"));
    // 201 has no classes, so every cell shows two spaces.
    QCOMPARE(shownClasses(d), QList<int>{});
    QCOMPARE(captions(d), QStringList{"  "});
}

void TestSchedule::clickWithoutClassroomChangesNothing_data()
{
    QTest::addColumn<QString>("selected");   // "": beside every node
    QTest::newRow("root") << "全部多媒体教室";
    QTest::newRow("group in zuming") << "一号楼";
    QTest::newRow("group only in KONGZHI") << "二号楼";
    QTest::newRow("no node") << "";
}

void TestSchedule::clickWithoutClassroomChangesNothing()
{
    QFETCH(QString, selected);
    Campus c;
    c.t.exec("insert into kebiao_101 (name) values ('101')");
    CScheduleDlg d;
    d.show();
    if (selected.isEmpty())
        d.tree()->collapseAll();
    clickNode(d, selected.isEmpty() ? nullptr : node(d, selected));
    d.cell(1, 1)->click();
    d.cell(3, 7)->click();
    // Only the row inserted above remains, and the grid stays blank.
    QCOMPARE(rowsInSchedule(c.t), 1);
    QCOMPARE(captions(d), QStringList{""});
}

void TestSchedule::clearEmptiesEveryTableAndKeepsSwitch()
{
    Campus c;
    // The switch is turned on first, so the test can show that clearing leaves it alone.
    c.t.exec("update kebiao set start = '1'");
    for (const char* table : {"kebiao_101", "kebiao_407", "kebiao_712"})
        c.t.exec(QString("insert into %1 (name) values ('101')").arg(table));
    // 201's class adds a second classroom, so the confirmation counts two distinct names across
    // all tables.
    c.t.exec("insert into kebiao_612 (name) values ('201')");
    CScheduleDlg d;
    d.show();
    clickNode(d, node(d, "101"));
    QCOMPARE(shownClasses(d).size(), 3);
    // The next box is answered Yes, so the clear goes ahead.
    MessageBox::setNextAnswer(QMessageBox::Yes);
    d.findChild<QPushButton*>("clear")->click();
    QCOMPARE(MessageBox::history(), QStringList{"清空全部 2 间教室的课表？"});
    QCOMPARE(rowsInSchedule(c.t), 0);
    QCOMPARE(captions(d), QStringList{"  "});
    QCOMPARE(c.t.value("select *from kebiao"), QString("1"));
    // An empty schedule is not asked about again.
    d.findChild<QPushButton*>("clear")->click();
    QCOMPARE(MessageBox::lastText(), QString("课表中没有课，无需清空"));
}

void TestSchedule::switchCaptions_data()
{
    QTest::addColumn<QString>("stored");   // "none": no row in kebiao
    QTest::addColumn<QString>("opening");
    QTest::addColumn<QString>("afterClick");
    QTest::addColumn<QString>("written");
    const QString off = "课表功能未启用", on = "课表功能已启用";
    // Only a stored 1 reads as on. Any other value, or a missing row, reads as off, and the first
    // click writes the opposite.
    QTest::newRow("on") << "1" << on << off << "0";
    QTest::newRow("off") << "0" << off << on << "1";
    QTest::newRow("other value") << "x" << off << on << "1";
    QTest::newRow("no row") << "none" << off << on << "1";
}

void TestSchedule::switchCaptions()
{
    QFETCH(QString, stored);
    QFETCH(QString, opening);
    QFETCH(QString, afterClick);
    QFETCH(QString, written);
    test::TestDatabase t;
    if (stored == "none")
        t.exec("delete from kebiao");
    else
        t.exec("update kebiao set start = ?", {stored});
    CScheduleDlg d;
    QCOMPARE(d.switchButton()->text(), opening);
    d.switchButton()->click();
    QCOMPARE(d.switchButton()->text(), afterClick);
    QCOMPARE(t.value("select *from kebiao"), written);
    // The click writes into a single row and inserts it when kebiao was empty.
    QCOMPARE(t.count("kebiao"), 1);
    // switchChanged compares against the opening state: one click makes it true, and a second
    // click back makes it false.
    QVERIFY(d.switchChanged());
    QCOMPARE(ScheduleStore().isSwitchedOn(), std::optional<bool>(written == "1"));

    d.switchButton()->click();
    QCOMPARE(d.switchButton()->text(), opening);
    QVERIFY(!d.switchChanged());
    QCOMPARE(t.count("kebiao"), 1);
}

void TestSchedule::periodTimesButtonOpensThePeriodDialog()
{
    test::TestDatabase t;
    CScheduleDlg d;
    QString opened;
    // The runner replaces showing the dialog and returns 0 at once. It records the title only for
    // the period dialog.
    d.setDialogRunner([&](QDialog& dlg) {
        if (qobject_cast<CPeriodTimesDlg*>(&dlg))
            opened = dlg.windowTitle();
        return 0;
    });
    d.findChild<QPushButton*>("periodTimes")->click();
    QCOMPARE(opened, QString("设置上课时间"));
}

QTEST_MAIN(TestSchedule)
#include "test_schedule.moc"
