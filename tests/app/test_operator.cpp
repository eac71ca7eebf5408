// The main window as a new operator meets it on a simulated campus (controllers, PC agents
// on loopback): what the screen draws never commands a PC, whatever reaches a group or the
// campus or clears data is asked first and "否" changes nothing, and every classroom
// answers right after the start.

#include "SimCampus.h"
#include "admin/Passwords.h"
#include "admin/Session.h"
#include "app/LogList.h"
#include "app/MainConsoleDlg.h"
#include "console/ClassroomConsole.h"
#include "console/LifetimeDlg.h"
#include "schedule/ScheduleDlg.h"
#include "support/TestDatabase.h"
#include "ui/MessageBox.h"

#include <QAbstractButton>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTreeWidget>
#include <QtTest>

using namespace torvel;

namespace {

// The demo campus in small: 101 and 102 in 一号楼 (10 and 09 generation), 201 in 二号楼,
// each with its PC agent; logged in as "tr", the window open and listening.
struct Campus {
    test::TestDatabase t;
    std::unique_ptr<sim::SimCampus> campus;
    std::unique_ptr<CMainConsoleDlg> dlg;
    console::ClassroomConsole* c = nullptr;

    Campus()
    {
        passwords::useMinimalCostForTests();
        t.exec("insert into user_tab (id, quanxian, password) values ('tr', '管理员', ?)", {passwords::hash("trpw")});
        AppSettings s = appSettings();
        s.bindAddress = QStringLiteral("127.0.0.1");
        s.controllerPort = test::freeUdpPort();
        s.agentPort = test::freeUdpPort();
        setAppSettings(s);
        QFile login(t.dir() + "/login");
        login.open(QIODevice::WriteOnly);
        login.write("tr\ntrpw\n");
        login.close();
        qputenv("TORVEL_TEST_LOGIN_FILE", login.fileName().toUtf8());

        sim::CampusConfig cfg;
        cfg.controllers = 3;
        cfg.port = cfg.consolePort = s.controllerPort;
        cfg.agents = true;
        cfg.agentPort = s.agentPort;
        campus = std::make_unique<sim::SimCampus>(cfg);
        t.addClassroom("101", "127.0.1.1", kVersion10, "一号楼", "127.0.2.1");
        t.addClassroom("102", "127.0.1.2", kVersion09, "一号楼", "127.0.2.2");
        t.addClassroom("201", "127.0.1.3", kVersion10, "二号楼", "127.0.2.3");
        t.exec("update KONGZHI set shijian = '125', shouming = '6000'");
        t.exec("insert into kebiao_101 (name) values ('101')");
        started = campus->start();
        dlg = std::make_unique<CMainConsoleDlg>();
        opened = dlg->OnInitDialog();
        c = dlg->console();
        dlg->resize(1280, 720);
        dlg->show();
    }
    ~Campus()
    {
        dlg.reset();
        qunsetenv("TORVEL_TEST_LOGIN_FILE");
        CLifetimeDlg::setRunner({});
    }
    bool started = false, opened = false;

    int rowOf(const QString& ip) const { return c->model()->rowOf(ip); }
    // Commands (no status queries) each controller received, and the texts of every agent.
    QString sent() const
    {
        QStringList out;
        for (sim::SimController* ctl : campus->controllers()) {
            int commands = 0;
            for (const QByteArray& d : ctl->received())
                if (!d.startsWith("QMTRDZCX") && d != QByteArray::fromHex("b128"))
                    ++commands;
            out << QString::number(commands);
        }
        for (sim::SimAgent* a : campus->agents())
            out << a->texts().join('+');
        return out.join(' ');
    }
    // What the guarded actions change in the database.
    QString stored()
    {
        return t.value("select group_concat(shijian || '/' || shouming, ' ') from KONGZHI") + " | "
            + t.value("select count(*) from kebiao_101") + " | " + t.value("select count(*) from Table_Log");
    }
    QString lastRecord()
    {
        return t.value("select mingcheng || '|' || caozuo || '|' || mubiao from Table_Log where rowid = "
                       "(select max(rowid) from Table_Log)");
    }
};

} // namespace

class TestOperator : public QObject {
    Q_OBJECT
private slots:
    void powerOnTellsThePcToOpenOnly();
    void guardedActions_data();
    void guardedActions();
    void everyClassroomShowsRightAfterTheStart();
};

// Powering a classroom on: its PC hears "open computer" and nothing else, though the list
// and the panel show the classroom off (and then unreachable, then on) meanwhile. The PC
// is told to close by the power-off commands only.
void TestOperator::powerOnTellsThePcToOpenOnly()
{
    Campus k;
    QVERIFY(k.started && k.opened);
    sim::SimAgent* pc = k.campus->agents().at(0);
    QTableView* list = k.c->listView();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(k.c->model()->index(k.rowOf("127.0.1.1"), 2)).center());
    QTRY_COMPARE(k.c->model()->cellText(k.rowOf("127.0.1.1"), 4), QString("教室关"));
    for (int i = 0; i < 3; ++i)
        k.c->OnTimerTick(console::kTimerLinks);   // refreshes while it shows off
    QCOMPARE(pc->texts(), QStringList());

    auto* on = qobject_cast<QAbstractButton*>(k.c->panel()->control(console::ctl::ClassroomOn));
    QVERIFY(on && on->isVisible());
    QTest::mouseClick(on, Qt::LeftButton);
    QTRY_COMPARE(pc->texts(), QStringList{"rudok order open computer"});
    QTRY_VERIFY(k.campus->controller(1)->state().power);
    // The list catches up with the report; redrawing sends nothing more.
    for (int i = 0; i < 3; ++i) {
        k.c->OnTimerTick(console::kTimerLinks);
        QTest::qWait(20);
    }
    QCOMPARE(k.c->model()->cellText(k.rowOf("127.0.1.1"), 4), QString("教室开"));

    // Its controller falls silent: shown unreachable and redrawn, still nothing to the PC.
    k.campus->controller(1)->setSilent(true);
    for (int i = 0; i < 120 && k.c->model()->cellText(k.rowOf("127.0.1.1"), 4) != "未连通"; ++i)
        k.c->OnTimerTick(console::kTimerLinks);
    QCOMPARE(k.c->model()->cellText(k.rowOf("127.0.1.1"), 4), QString("未连通"));
    QCOMPARE(k.c->panelHintText(), QString("101未连通"));
    QTest::qWait(50);
    QCOMPARE(pc->texts(), QStringList{"rudok order open computer"});

    // "关" is a power-off command: it does tell the PC.
    k.campus->controller(1)->setSilent(false);
    k.c->OnControl(console::ctl::ClassroomOff);
    QTRY_COMPARE(pc->texts(), (QStringList{"rudok order open computer", "rudok order close computer"}));
}

void TestOperator::guardedActions_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("record");   // the log record of "是": who | what | target
    QTest::newRow("全关 on a group") << "all off 一号楼" << "全关：一号楼（2 间教室）？"
                                     << "tr|发送全关命令：一号楼（2 间教室）|一号楼";
    QTest::newRow("全开 on the campus") << "all on" << "全开：全部多媒体教室（3 间教室）？"
                                        << "tr|发送全开命令：全部多媒体教室（3 间教室）|全部多媒体教室";
    QTest::newRow("清空全部投影仪使用时间") << "menu 1224" << "清空全部 3 间教室的投影仪使用时间？"
                                          << "tr|清空全部 3 间教室的投影仪使用时间|全部";
    QTest::newRow("清空投影仪使用时间") << "menu 1223" << "清空101的投影仪使用时间？"
                                      << "tr|清空101的投影仪使用时间|127.0.1.1";
    QTest::newRow("设置全部投影仪使用寿命") << "menu 1222" << "设置全部 3 间教室的投影仪使用寿命为3000小时0分钟？"
                                          << "tr|设置全部 3 间教室的投影仪使用寿命为3000小时0分钟|全部";
    QTest::newRow("清空课表") << "schedule" << "清空全部 1 间教室的课表？" << "tr|清空全部 1 间教室的课表|课表";
    QTest::newRow("删除日志") << "delete log" << "删除全部日志？删除前的日志会先保存到日志文件中。" << "";
}

// Each action that reaches a group or the campus, or clears, asks first, naming what and
// how many classrooms: "否" sends and changes nothing, "是" does it and the log says so.
void TestOperator::guardedActions()
{
    QFETCH(QString, action);
    QFETCH(QString, question);
    QFETCH(QString, record);
    Campus k;
    QVERIFY(k.started && k.opened);
    CLifetimeDlg::setRunner([](CLifetimeDlg& d) {
        d.hoursEdit()->setText("3000");
        d.minutesEdit()->setText("0");
        d.OnConfirm();
        return d.result();
    });
    auto act = [&] {
        if (action.startsWith("all")) {
            QTreeWidget* tree = k.c->groupTree();
            const QString node = action.section(' ', 2);
            QTreeWidgetItem* item = node.isEmpty() ? tree->topLevelItem(0) : tree->findItems(node, Qt::MatchRecursive).value(0);
            k.c->OnTreeClick(item);
            k.c->systemButton(action.startsWith("all on") ? "全开" : "全关")->click();
        } else if (action.startsWith("menu")) {
            delete k.c->OnListRightClick(k.rowOf("127.0.1.1"));
            k.c->OnListMenuCommand(action.section(' ', 1).toInt());
        } else if (action == "schedule") {
            CScheduleDlg schedule(k.dlg.get());
            schedule.findChild<QPushButton*>("clear")->click();
        } else {
            k.dlg->logList()->OnDeleteLog();
        }
    };
    QTest::qWait(100);   // the opening queries answered
    const QString sentBefore = k.sent(), storedBefore = k.stored();

    MessageBox::clearHistory();
    MessageBox::setNextAnswer(QMessageBox::No);
    act();
    QCOMPARE(MessageBox::history(), QStringList{question});
    QTest::qWait(50);
    QCOMPARE(k.sent(), sentBefore);
    QCOMPARE(k.stored(), storedBefore);

    MessageBox::clearHistory();
    MessageBox::setNextAnswer(QMessageBox::Yes);
    act();
    QCOMPARE(MessageBox::history().value(0), question);
    if (record.isEmpty()) {   // the log: saved, then emptied but for the record of its deletion
        QTRY_VERIFY(MessageBox::lastText().startsWith("日志已删除"));
        QVERIFY(k.lastRecord().startsWith("tr|删除日志"));
        return;
    }
    QCOMPARE(k.lastRecord(), record);
    if (action.startsWith("all"))
        QTRY_VERIFY(k.sent() != sentBefore);
    else
        QVERIFY(k.stored() != storedBefore);
}

// Right after the start every classroom that answers shows linked, the 09 ones too, well
// before the first supervision tick; nothing is selected, and the panel's place says so.
void TestOperator::everyClassroomShowsRightAfterTheStart()
{
    Campus k;
    QVERIFY(k.started && k.opened);
    QCOMPARE(k.c->panelHintText(), QString("选择一个教室"));
    for (const char* button : {"监控", "呼叫", "停止对讲"})
        QVERIFY2(k.c->systemButton(QString::fromUtf8(button))->isHidden(), button);
    QTRY_VERIFY_WITH_TIMEOUT(k.c->model()->cellText(k.rowOf("127.0.1.2"), 4) == "教室关"
                                 && k.c->model()->cellText(k.rowOf("127.0.1.1"), 4) == "教室关",
                             1800);
    QVERIFY(k.c->isTimerActive(console::kTimerLinks));
}

QTEST_MAIN(TestOperator)
#include "test_operator.moc"
