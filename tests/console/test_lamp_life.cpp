// Projector lamp life: the lamp-due rule, the marked projector cell, the one log record per
// lamp that becomes due, and the menu entry listing every due classroom.
#include "ui/MessageBox.h"
#include "console/ClassroomConsole.h"
#include "console/LampLife.h"
#include "console/LifetimeDlg.h"
#include "data/OperationLog.h"
#include "support/TestDatabase.h"

#include <QBrush>
#include <QLineEdit>
#include <QMenu>
#include <QTreeWidget>
#include <QtTest>

using namespace torvel;
using namespace torvel::console;

namespace {

KongzhiRecord record(const QString& used, const QString& lifetime)
{
    KongzhiRecord r;
    r.v.fill(QStringLiteral("2"));
    r.v[kz::lianjie] = "90";
    r.v[kz::name] = "101";
    r.v[kz::ctl_ip] = "127.0.1.1";
    r.v[kz::kaiji] = "1";
    r.v[kz::Yichang] = "0";
    r.v[kz::shijian] = used;
    r.v[kz::shouming] = lifetime;
    return r;
}

struct Fixture {
    test::TestDatabase db;
    std::unique_ptr<ClassroomConsole> console;

    Fixture()
    {
        AppSettings s = appSettings();
        s.controllerPort = test::freeUdpPort();
        s.agentPort = test::freeUdpPort();
        setAppSettings(s);
        db.exec("delete from Table_Log");
        db.addClassroom("101", "127.0.1.1");
        db.addClassroom("102", "127.0.1.2");
        db.addClassroom("201", "127.0.1.3", "10版本", "二号楼");
        // 101 is due (used = lifetime, 100 hours), 102 is one minute short, 201 has no lifetime.
        db.exec("update KONGZHI set lianjie='90', kaiji='1', tou='1', shouming='6000', shijian='6000' "
                "where ctl_ip='127.0.1.1'");
        db.exec("update KONGZHI set shouming='6000', shijian='5999' where ctl_ip='127.0.1.2'");
        db.exec("update KONGZHI set shouming='0', shijian='90000' where ctl_ip='127.0.1.3'");
        console = std::make_unique<ClassroomConsole>();
        console->link().open();
        console->start(false);
    }
    QStringList systemLog() const
    {
        QStringList out;
        // Lamp records go into the system category column.
        Cursor c = Database::main().OpenQuery(
            "select mingcheng, caozuo, mubiao from Table_Log where caozuo like '%灯泡%' and xitong = caozuo");
        for (; !c.IsEnd(); c.MoveNext())
            out << c.GetText(0) + "|" + c.GetText(1) + "|" + c.GetText(2);
        return out;
    }
    QVariant projectorCell(const QString& ip, int role) const
    {
        auto* m = console->model();
        return m->data(m->index(m->rowOf(ip), kProjectorColumn), role);
    }
};

const QString kDueLog = "系统|101的投影机灯泡已到使用寿命（已使用100小时，寿命100小时）|127.0.1.1";

} // namespace

class TestLampLife : public QObject {
    Q_OBJECT
private slots:
    void init() { MessageBox::clearHistory(); }
    void rule_data();
    void rule();
    void consoleMarksLogsOnceAndLists();
    void newLifetimeOrClearedTimeEndsTheMark();
};

void TestLampLife::rule_data()
{
    QTest::addColumn<QString>("used");
    QTest::addColumn<QString>("lifetime");
    QTest::addColumn<bool>("due");
    QTest::newRow("below") << "5999" << "6000" << false;
    QTest::newRow("at") << "6000" << "6000" << true;
    QTest::newRow("above") << "6001" << "6000" << true;
    QTest::newRow("lifetime 0 never warns") << "90000" << "0" << false;
    QTest::newRow("lifetime empty reads as 0") << "90000" << "" << false;
    QTest::newRow("after clearing") << "0" << "6000" << false;
    QTest::newRow("lifetime of one minute") << "1" << "1" << true;
}

void TestLampLife::rule()
{
    QFETCH(QString, used);
    QFETCH(QString, lifetime);
    QFETCH(bool, due);
    const KongzhiRecord r = record(used, lifetime);
    QCOMPARE(lampDue(r), due);

    // The list marks the projector cell with a tooltip, and nothing else.
    ClassroomListModel model;
    model.setRecords({r});
    const QModelIndex cell = model.index(0, kProjectorColumn);
    QCOMPARE(model.data(cell, Qt::BackgroundRole).isValid(), due);
    const QString tip = model.data(cell, Qt::ToolTipRole).toString();
    QCOMPARE(tip.isEmpty(), !due);
    if (due)
        QVERIFY2(tip.contains(QStringLiteral("已使用 %1 小时 / 寿命 %2 小时").arg(used.toInt() / 60).arg(lifetime.toInt() / 60)),
                 qPrintable(tip));
    for (int c = 0; c < kListColumns; ++c)
        if (c != kProjectorColumn)
            QVERIFY(!model.data(model.index(0, c), Qt::ToolTipRole).isValid());

    // A lamp that stops being due loses its mark on the next refresh of the same row.
    model.setRecords({record("0", lifetime)});
    QVERIFY(!model.data(cell, Qt::ToolTipRole).isValid());
    QVERIFY(!model.data(cell, Qt::BackgroundRole).isValid());
}

void TestLampLife::consoleMarksLogsOnceAndLists()
{
    Fixture f;
    QVERIFY(f.projectorCell("127.0.1.1", Qt::ToolTipRole).toString().contains("已使用 100 小时 / 寿命 100 小时"));
    for (const char* ip : {"127.0.1.2", "127.0.1.3"})
        QVERIFY(!f.projectorCell(ip, Qt::ToolTipRole).isValid());
    QCOMPARE(f.systemLog(), QStringList{kDueLog});

    // Refreshes and further minutes add no record while the lamp stays due.
    f.console->RefreshClassroomList();
    f.db.exec("update KONGZHI set shijian='6100' where ctl_ip='127.0.1.1'");
    f.console->OnTimerTick(kTimerLinks);
    QCOMPARE(f.systemLog(), QStringList{kDueLog});

    // 102 reaches its lifetime while it is filtered out of the list: still recorded, once.
    const auto group = f.console->groupTree()->findItems("二号楼", Qt::MatchRecursive);
    QCOMPARE(group.size(), 1);
    f.console->OnTreeClick(group.first());
    QCOMPARE(f.console->rowCount(), 1);
    f.db.exec("update KONGZHI set shijian='6000' where ctl_ip='127.0.1.2'");
    f.console->RefreshClassroomList();
    QCOMPARE(f.systemLog().size(), 2);
    QVERIFY(f.systemLog().last().startsWith("系统|102的投影机灯泡已到使用寿命"));

    // The menu entry lists every due classroom, and only those.
    std::unique_ptr<QMenu> menu(f.console->OnListRightClick(f.console->model()->rowOf("127.0.1.3")));
    QStringList texts;
    for (QAction* a : menu->actions())
        texts << a->text();
    QVERIFY(texts.contains("投影机灯泡到期的教室"));
    f.console->OnListMenuCommand(menu::ListLampDue);
    const QString list = MessageBox::lastText();
    QVERIFY2(list.contains("101（127.0.1.1）：已使用 101 小时 / 寿命 100 小时") && list.contains("102（127.0.1.2）")
                 && !list.contains("201"),
             qPrintable(list));
    QCOMPARE(lampDueListText({}), QString("没有投影机灯泡到期的教室。"));
}

void TestLampLife::newLifetimeOrClearedTimeEndsTheMark()
{
    Fixture f;
    QCOMPARE(f.systemLog().size(), 1);
    // A new, longer lifetime ends 101's mark.
    delete f.console->OnListRightClick(f.console->model()->rowOf("127.0.1.1"));
    CLifetimeDlg::setRunner([](CLifetimeDlg& dlg) {
        dlg.hoursEdit()->setText("200");
        dlg.minutesEdit()->setText("0");
        dlg.OnConfirm();
        return dlg.result();
    });
    f.console->OnListMenuCommand(menu::SetLifetime);
    CLifetimeDlg::setRunner({});
    QVERIFY(!f.projectorCell("127.0.1.1", Qt::ToolTipRole).isValid());
    QVERIFY(lampDueClassrooms(f.console->link().state()).isEmpty());

    // Reaching the new lifetime is a new event; clearing the used time ends it again.
    f.db.exec("update KONGZHI set shijian='12000' where ctl_ip='127.0.1.1'");
    f.console->RefreshClassroomList();
    QVERIFY(f.projectorCell("127.0.1.1", Qt::BackgroundRole).isValid());
    QCOMPARE(f.systemLog().size(), 2);
    MessageBox::setNextAnswer(QMessageBox::Yes);   // a clearing is asked first
    f.console->OnListMenuCommand(menu::ClearTimeUsed);
    QVERIFY(!f.projectorCell("127.0.1.1", Qt::BackgroundRole).isValid());
    QCOMPARE(f.db.value("select shijian from KONGZHI where ctl_ip='127.0.1.1'"), QString("0"));
    f.console->RefreshClassroomList();
    QCOMPARE(f.systemLog().size(), 2);
}

QTEST_MAIN(TestLampLife)
#include "test_lamp_life.moc"
