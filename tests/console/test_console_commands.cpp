// The main console's contents driven as the operator drives them: rows clicked, buttons
// pressed, timers ticked by hand; simulated controllers and PC agents on loopback
// record what reaches them.
#include "ui/MessageBox.h"
#include "console/ClassroomConsole.h"
#include "console/DeviceCommands.h"
#include "console/LifetimeDlg.h"
#include "data/ConsoleLease.h"
#include "data/OperationLog.h"
#include "support/TestDatabase.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QTableView>
#include <QTreeWidget>
#include <QUdpSocket>
#include <QMenu>
#include <QTimer>
#include <QtTest>

using namespace torvel;
using namespace torvel::console;

namespace {

// A controller or PC agent on a loopback address.
class Peer {
public:
    // Binds a UDP socket to the given loopback address at the port the console sends to. Each
    // classroom's controller or module then has a socket of its own. ok() is false if the bind
    // failed.
    Peer(const QString& address, quint16 port) { m_ok = m_socket.bind(QHostAddress(address), port); }
    bool ok() const { return m_ok; }
    // Waits in 20 ms steps until a datagram is queued or timeoutMs has passed. Returns one
    // datagram, or an empty array on timeout; callers read empty as "nothing came".
    QByteArray next(int timeoutMs = 2000)
    {
        QElapsedTimer t;
        t.start();
        while (!m_socket.hasPendingDatagrams() && t.elapsed() < timeoutMs)
            m_socket.waitForReadyRead(20);
        return m_socket.hasPendingDatagrams() ? m_socket.receiveDatagram().data() : QByteArray();
    }
    // Drops everything already queued, such as the status query sent when a classroom is clicked,
    // so the next reads see only what the test causes.
    void drain()
    {
        while (m_socket.hasPendingDatagrams())
            m_socket.receiveDatagram();
    }

private:
    QUdpSocket m_socket;
    bool m_ok = false;
};

QByteArray hex(const char* h) { return QByteArray::fromHex(h); }
// A frame in the 10 form: the QMTRDZML prefix, then the given octets, then the code byte twice.
QByteArray cmd10(const char* octets, quint8 code)
{
    return QByteArray("QMTRDZML") + hex(octets) + char(code) + char(code);
}
// The status queries, which the tests skip when collecting commands: the QMTRDZCX-prefixed form
// and the two bytes b128. timerTicks shows the rotating timer sending each kind.
bool isQuery(const QByteArray& d)
{
    return d.startsWith("QMTRDZCX") || d == hex("b128");
}

struct Fixture {
    test::TestDatabase db;
    std::unique_ptr<ClassroomConsole> console;
    quint16 port = 0, agentPort = 0;

    Fixture()
    {
        AppSettings s = appSettings();
        s.bindAddress = QStringLiteral("127.0.0.1");
        s.controllerPort = port = test::freeUdpPort();
        s.agentPort = agentPort = test::freeUdpPort();
        setAppSettings(s);
        // Table_Log is emptied so that logTexts() shows only what this test causes.
        db.exec("delete from Table_Log");
        db.addClassroom("101", "127.0.1.1", "10版本", "一号楼", "127.0.2.1");
        db.addClassroom("102", "127.0.1.2", "09版本", "一号楼", "");
        db.addClassroom("201", "127.0.1.3", "10版本", "二号楼", "127.0.2.3");
        // Every classroom starts with lianjie '90' and kaiji '1'. scheduleAutomation shows that
        // lianjie other than '90' stops schedule commands. powerOnSendsAgentTextAndLogs shows that
        // kaiji '0' puts the classroom button in its other picture.
        db.exec("update KONGZHI set lianjie='90', kaiji='1', tou='2', yinmu='2', chuanglian='2', dengguang1='2', "
                "dengguang2='2', tai='2', luxiang='2'");
        console = std::make_unique<ClassroomConsole>();
        console->resize(1200, 700);
        // The link is opened before start(false), so the console can send from its first tick.
        console->link().open();
        console->start(false);
    }
    // What a controller receives until a marker the console sends last, status queries left out.
    QList<QByteArray> received(Peer& peer, const QString& ip, bool withQueries = false)
    {
        // The console's own link sends MARK last. Reading stops at the marker, so all earlier
        // datagrams are collected without waiting for a timeout; an empty read also ends the loop.
        console->link().SendRaw("MARK", ip);
        QList<QByteArray> out;
        for (QByteArray d = peer.next(); !d.isEmpty() && d != "MARK"; d = peer.next())
            if (withQueries || !isQuery(d))
                out << d;
        return out;
    }
    // Clicks a classroom by its controller address and not by row number, since adding or removing
    // classrooms moves rows.
    void click(const QString& ip) { console->OnListClick(console->model()->rowOf(ip)); }
    QStringList logTexts() const
    {
        QStringList out;
        Cursor c = Database::main().OpenQuery("select caozuo, zhongkong, taishiji, touyingyi from Table_Log");
        for (; !c.IsEnd(); c.MoveNext())
            out << c.GetText(0) + "|" + c.GetText(1) + c.GetText(2) + c.GetText(3);
        return out;
    }
};

} // namespace

class TestConsoleCommands : public QObject {
    Q_OBJECT
private slots:
    // Runs before every slot, so no box from an earlier slot is counted.
    void init() { MessageBox::clearHistory(); }
    void fixedCommandCodes_data();
    void fixedCommandCodes();
    void buttonClickReachesController();
    void selectionFollowsTheClassroom();
    void classroomButtonPowerOffIsDelayedNotBlocking();
    void heldBackPowerOffGoesOutBeforeALaterOne_data();
    void heldBackPowerOffGoesOutBeforeALaterOne();
    void heldBackPowerOffGoesOutWhenTheConsoleCloses();
    void commandsUseTheClassroomsCurrentValues();
    void classroomsSharingAControllerAreToldApart();
    void panelSpeaksTheSelectedGeneration_data();
    void panelSpeaksTheSelectedGeneration();
    void keyboardAndEmptyListSpace();
    void alarmTextsFitAndStayVisibleWhenSelected();
    void powerOnSendsAgentTextAndLogs();
    void allOffSkipsClassroomsWithoutVersion();
    void noSelectionRefuses();
    void timerTicks();
    void projectorIndicator();
    void scheduleAutomation_data();
    void scheduleAutomation();
    void scheduleSwitch();
    void scheduleMinuteRunByAnotherConsole();
    void standbyCommandsNothing();
    void listMenuLifetimeAndAlarm();
    void listMenuModuleEntries();
    void lifetimeValidation_data();
    void lifetimeValidation();
    void groupTreeFilters();
};

void TestConsoleCommands::fixedCommandCodes_data()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("control");
    QTest::addColumn<QByteArray>("expected");
    // Each row gives a controller address, a 1-based channel, a control and the exact bytes
    // expected. The 09 desktop command ignores the channel. Unlock on a 09 classroom still goes
    // out in the 10 form.
    QTest::newRow("09 desktop") << "127.0.1.2" << 1 << int(ctl::Desktop) << hex("b116");
    QTest::newRow("09 desktop, channel 2 no effect") << "127.0.1.2" << 2 << int(ctl::Desktop) << hex("b116");
    QTest::newRow("10 desktop ch2") << "127.0.1.1" << 2 << int(ctl::Desktop) << cmd10("7f000101", 0x21);
    QTest::newRow("10 curtain open ch2") << "127.0.1.1" << 2 << int(ctl::CurtainOpen) << cmd10("7f000101", 0x86);
    QTest::newRow("10 rewind") << "127.0.1.1" << 1 << int(ctl::Rewind) << cmd10("7f000101", 0x58);
    QTest::newRow("09 rewind") << "127.0.1.2" << 1 << int(ctl::Rewind) << hex("b137");
    QTest::newRow("10 projector VGA ch2") << "127.0.1.1" << 2 << int(ctl::ProjectorVga) << cmd10("7f000101", 0x47);
    QTest::newRow("09 unlock still 10 form") << "127.0.1.2" << 1 << int(ctl::Unlock) << cmd10("7f000102", 0x9A);
    // The projector and screen toggles send the code that matches the picture the button shows;
    // both are tested from the Fixture's starting state.
    QTest::newRow("10 projector toggle off picture") << "127.0.1.1" << 1 << int(ctl::Projector)
                                                      << cmd10("7f000101", 0x41);
    QTest::newRow("10 screen toggle up picture") << "127.0.1.1" << 1 << int(ctl::Screen) << cmd10("7f000101", 0x83);
}

void TestConsoleCommands::fixedCommandCodes()
{
    QFETCH(QString, ip);
    QFETCH(int, channel);
    QFETCH(int, control);
    QFETCH(QByteArray, expected);
    Fixture f;
    Peer ctl(ip, f.port);
    QVERIFY(ctl.ok());
    // The selector is zero-based, so channel 1 is index 0.
    f.console->channelSelector()->setCurrentIndex(channel - 1);
    f.click(ip);
    // The status query sent by the click is dropped, so only the control's bytes are compared.
    ctl.drain();
    f.console->OnControl(control);
    QCOMPARE(f.received(ctl, ip), QList<QByteArray>{expected});
    // A second click goes out in full again.
    f.console->OnControl(control);
    QCOMPARE(f.received(ctl, ip), QList<QByteArray>{expected});
}

void TestConsoleCommands::buttonClickReachesController()
{
    Fixture f;
    Peer ctl("127.0.1.1", f.port);
    f.console->show();
    QTableView* list = f.console->listView();
    // A real click in column 1 of row 0, which is classroom 101.
    const QRect cell = list->visualRect(f.console->model()->index(0, 1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(f.console->selectedRow(), 0);
    QCOMPARE(f.console->selectedProtocolVersion(), QString("10版本"));
    ctl.drain();
    auto* desktop = qobject_cast<QAbstractButton*>(f.console->panel()->control(ctl::Desktop));
    QVERIFY(desktop->isVisible());
    QTest::mouseClick(desktop, Qt::LeftButton);
    // On the default channel the desktop command is 0x11; on channel 2, fixedCommandCodes expects
    // 0x21.
    QCOMPARE(f.received(ctl, "127.0.1.1"), QList<QByteArray>{cmd10("7f000101", 0x11)});
    // The same sentence is written to caozuo and to the joined columns.
    QVERIFY(f.logTexts().contains("向101发送使用台式机命令|向101发送使用台式机命令"));
}

void TestConsoleCommands::selectionFollowsTheClassroom()
{
    Fixture f;
    Peer c3("127.0.1.3", f.port);
    f.click("127.0.1.3");
    QCOMPARE(f.console->selectedRow(), 2);
    // A classroom listed before it moves it down a row; commands still go to 201.
    f.db.addClassroom("100", "127.0.1.0", "10版本", "一号楼", "");
    f.console->RefreshClassroomList();
    QCOMPARE(f.console->selectedRow(), 3);
    // The view's selection moves with the classroom to row 3, not only the console's own row
    // number.
    QVERIFY(f.console->listView()->selectionModel()->isRowSelected(3, {}));
    c3.drain();
    f.console->OnControl(ctl::Light1On);
    QCOMPARE(f.received(c3, "127.0.1.3"), QList<QByteArray>{cmd10("7f000103", 0x71)});
    // Its row leaves the list: nothing is selected and commands are refused.
    f.db.exec("delete from KONGZHI where ctl_ip='127.0.1.3'");
    f.console->RefreshClassroomList();
    QCOMPARE(f.console->selectedRow(), kNoSelection);
    QVERIFY(!f.console->panel()->isShown(ctl::Classroom));
    f.console->OnControl(ctl::Light1On);
    // With the row gone, the command is refused with the no-target message, and nothing reaches
    // 201's controller.
    QCOMPARE(MessageBox::lastText(), QString("未选择目标机或目标机未连接"));
    QVERIFY(f.received(c3, "127.0.1.3").isEmpty());
}

void TestConsoleCommands::classroomButtonPowerOffIsDelayedNotBlocking()
{
    Fixture f;
    Peer ctl("127.0.1.1", f.port);
    Peer agent("127.0.2.1", f.agentPort);
    f.click("127.0.1.1");
    // kaiji '1' shows State1 on the classroom button, so pressing it powers off.
    QCOMPARE(f.console->panel()->pictureButton(ctl::Classroom)->picture(), Picture::State1);
    ctl.drain();
    QElapsedTimer t;
    t.start();
    f.console->OnControl(ctl::Classroom);
    QVERIFY(t.elapsed() < 500);   // the window is not held up
    // The first power-off frame goes out at once, with no reminder yet.
    QCOMPARE(f.received(ctl, "127.0.1.1"), QList<QByteArray>{cmd10("7f000101", 0x90)});
    QVERIFY(MessageBox::history().isEmpty());
    f.console->OnSecondPowerOff();   // the timer's second
    // The second tick sends the same code again. Only then do the agent text and the reminder to
    // close the drawer follow.
    QCOMPARE(f.received(ctl, "127.0.1.1"), QList<QByteArray>{cmd10("7f000101", 0x90)});
    QCOMPARE(agent.next(), QByteArray("rudok order close computer"));
    QCOMPARE(MessageBox::history(), QStringList{"请确认讲台抽屉已关闭!"});
    // The power-off is logged under the classroom's name.
    QVERIFY(f.logTexts().contains("向101发送关机命令|向101发送关机命令"));
}

void TestConsoleCommands::heldBackPowerOffGoesOutBeforeALaterOne_data()
{
    QTest::addColumn<QString>("later");
    QTest::addColumn<QByteArray>("laterCode");
    QTest::addColumn<int>("reminders");
    // Each row gives the later action, the code it sends and how many drawer reminders are
    // expected in all. "off" adds a reminder of its own on top of the held-back one's.
    QTest::newRow("开") << "on" << cmd10("7f000101", 0x97) << 1;
    QTest::newRow("关") << "off" << cmd10("7f000101", 0x90) << 2;
    QTest::newRow("全开") << "all on" << cmd10("7f000101", 0x97) << 1;
    QTest::newRow("全关") << "all off" << cmd10("7f000101", 0x90) << 1;
    // The schedule, a card swipe and a remote station all reach the controller through the link.
    QTest::newRow("power-on through the link") << "link on" << cmd10("7f000101", 0x97) << 1;
}

void TestConsoleCommands::heldBackPowerOffGoesOutBeforeALaterOne()
{
    QFETCH(QString, later);
    QFETCH(QByteArray, laterCode);
    QFETCH(int, reminders);
    Fixture f;
    Peer ctl("127.0.1.1", f.port);
    Peer agent("127.0.2.1", f.agentPort);
    f.click("127.0.1.1");
    ctl.drain();
    f.console->OnControl(ctl::Classroom);   // shows "on": 0x90 now, the second one held back
    QVERIFY(f.console->secondPowerOffPending());
    if (later == "on")
        f.console->OnControl(ctl::ClassroomOn);
    else if (later == "off")
        f.console->OnControl(ctl::ClassroomOff);
    else if (later == "all on" || later == "all off")
        MessageBox::setNextAnswer(QMessageBox::Yes), f.console->OnAllOnOff(later == "all on");
    else
        f.console->link().SendCommand10("127.0.1.1", 0x97, 0x97);
    const QByteArray off = cmd10("7f000101", 0x90);
    // Whatever the later action, the held-back second power-off goes out before it: off, off, then
    // the later code.
    QCOMPARE(f.received(ctl, "127.0.1.1"), (QList<QByteArray>{off, off, laterCode}));
    QVERIFY(!f.console->secondPowerOffPending());
    QCOMPARE(agent.next(), QByteArray("rudok order close computer"));   // the held-back one's, first
    QCOMPARE(MessageBox::history().count("请确认讲台抽屉已关闭!"), reminders);
    // The timer's second finds nothing left to send.
    f.console->OnSecondPowerOff();
    QVERIFY(f.received(ctl, "127.0.1.1").isEmpty());
}

void TestConsoleCommands::heldBackPowerOffGoesOutWhenTheConsoleCloses()
{
    Fixture f;
    Peer ctl("127.0.1.1", f.port);
    Peer agent("127.0.2.1", f.agentPort);
    f.click("127.0.1.1");
    ctl.drain();
    f.console->OnControl(ctl::Classroom);
    QCOMPARE(ctl.next(), cmd10("7f000101", 0x90));
    // Destroying the console must still send the held-back frame and the agent text.
    f.console.reset();
    QByteArray d = ctl.next();
    // Status queries may arrive before the frame and are skipped.
    while (isQuery(d))
        d = ctl.next();
    QCOMPARE(d, cmd10("7f000101", 0x90));
    QCOMPARE(agent.next(), QByteArray("rudok order close computer"));
}

void TestConsoleCommands::commandsUseTheClassroomsCurrentValues()
{
    Fixture f;
    Peer agent("127.0.2.9", f.agentPort);
    f.click("127.0.1.1");
    // Renamed and given another module in the administration dialogs (a new row).
    f.db.exec("delete from KONGZHI where ctl_ip='127.0.1.1'");
    f.db.addClassroom("101甲", "127.0.1.1", "10版本", "一号楼", "127.0.2.9");
    f.db.exec("update KONGZHI set lianjie='90', kaiji='1' where ctl_ip='127.0.1.1'");
    f.console->RefreshClassroomList();
    // The selection survives the refresh on row 0, and the next command uses the row's new name
    // and module address.
    QCOMPARE(f.console->selectedRow(), 0);
    f.console->OnControl(ctl::ClassroomOn);
    QCOMPARE(agent.next(), QByteArray("rudok order open computer"));
    QVERIFY(f.logTexts().contains("向101甲发送开机命令|向101甲发送开机命令"));
    QCOMPARE(f.console->selectedName(), QString("101甲"));
    QCOMPARE(f.console->selectedModuleIp(), QString("127.0.2.9"));
}

void TestConsoleCommands::classroomsSharingAControllerAreToldApart()
{
    Fixture f;
    f.db.addClassroom("101乙", "127.0.1.1", "10版本", "一号楼", "127.0.2.5");
    f.db.exec("update KONGZHI set lianjie='90', kaiji='1'");
    f.console->RefreshClassroomList();
    Peer first("127.0.2.1", f.agentPort), second("127.0.2.5", f.agentPort);
    int row = -1;
    // Finds 101乙's row by the name in column 1.
    for (int r = 0; r < f.console->rowCount(); ++r)
        if (f.console->model()->cellText(r, 1) == "101乙")
            row = r;
    QCOMPARE(f.console->model()->cellText(row - 1, 1), QString("101"));   // the same controller, just before
    f.console->OnListClick(row);
    QCOMPARE(f.console->selectedRow(), row);
    QCOMPARE(f.console->selectedName(), QString("101乙"));
    QVERIFY(f.console->listView()->selectionModel()->isRowSelected(row, {}));
    f.console->OnTimerTick(kTimerLinks);   // refreshes keep it
    QCOMPARE(f.console->selectedRow(), row);
    f.console->OnControl(ctl::ClassroomOn);
    QCOMPARE(second.next(), QByteArray("rudok order open computer"));
    // The other module gets nothing within 200 ms, so the command went to 101乙's module alone.
    QVERIFY(first.next(200).isEmpty());
    QVERIFY(f.logTexts().contains("向101乙发送开机命令|向101乙发送开机命令"));
}

void TestConsoleCommands::panelSpeaksTheSelectedGeneration_data()
{
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QByteArray>("desktop");
    // Rows in list order: 101 (10), 102 (09), 201 (10).
    QTest::newRow("right-click on another classroom") << "127.0.1.2" << "right-click 101" << "127.0.1.1"
                                                      << cmd10("7f000101", 0x11);
    QTest::newRow("全关 ends on another generation") << "127.0.1.2" << "all off" << "127.0.1.2" << hex("b116");
    QTest::newRow("全开 ends on another generation") << "127.0.1.2" << "all on" << "127.0.1.2" << hex("b116");
    QTest::newRow("generation changed in administration") << "127.0.1.1" << "to 09" << "127.0.1.1" << hex("b116");
}

void TestConsoleCommands::panelSpeaksTheSelectedGeneration()
{
    QFETCH(QString, selected);
    QFETCH(QString, action);
    QFETCH(QString, target);
    QFETCH(QByteArray, desktop);
    Fixture f;
    Peer ctl(target, f.port);
    f.click(selected);
    if (action == "right-click 101") {
        // The right-click selects row 0 (101). The returned menu is the caller's to delete, and it
        // is deleted without being shown.
        delete f.console->OnListRightClick(0);
    } else if (action == "to 09") {
        // Changing 101's ZKKIND to 09版本 and refreshing makes the panel send the 09 form for it.
        f.db.exec("update ZKKIND set ZKKIND='09版本' where IPADDR='127.0.1.1'");
        f.console->RefreshClassroomList();
    } else {
        MessageBox::setNextAnswer(QMessageBox::Yes);
        f.console->OnAllOnOff(action == "all on");
    }
    // The queries and commands of the action itself are dropped first.
    ctl.drain();
    f.console->OnControl(ctl::Desktop);
    QCOMPARE(f.received(ctl, target), QList<QByteArray>{desktop});
}

void TestConsoleCommands::keyboardAndEmptyListSpace()
{
    Fixture f;
    Peer c2("127.0.1.2", f.port);
    f.console->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.console.get()));
    QTableView* list = f.console->listView();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(f.console->model()->index(0, 1)).center());
    QCOMPARE(f.console->selectedRow(), 0);
    c2.drain();

    // The arrow key selects as a click does: the panel, the generation, the status query.
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(f.console->selectedRow(), 1);
    QCOMPARE(f.console->selectedName(), QString("102"));
    QCOMPARE(f.console->selectedProtocolVersion(), QString("09版本"));
    QVERIFY(f.console->panel()->isShown(ctl::Classroom));
    // The arrow key also sends a status query to 102, as a click does.
    QVERIFY(isQuery(c2.next()));
    f.console->OnControl(ctl::Desktop);
    // 102 is a 09 classroom, so the desktop command goes out in the 09 form.
    QCOMPARE(f.received(c2, "127.0.1.2"), QList<QByteArray>{hex("b116")});

    // A click beside every row: nothing selected, no panel.
    const QPoint empty(list->viewport()->width() / 2, list->viewport()->height() - 4);
    QVERIFY(!list->indexAt(empty).isValid());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, empty);
    QCOMPARE(f.console->selectedRow(), kNoSelection);
    QVERIFY(!f.console->panel()->isShown(ctl::Classroom));
    QVERIFY(!list->selectionModel()->hasSelection());

    // A right-click there: the menu without a selection; the all-classroom entries work,
    // the ones on one classroom are off.
    f.click("127.0.1.2");
    QStringList enabled, disabled;
    // The menu runs while the signal is handled, so a timer started beforehand finds the popup
    // every 10 ms, records which entries are enabled and closes it.
    QTimer closer;
    connect(&closer, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction* a : menu->actions())
            (a->isEnabled() ? enabled : disabled) << a->text();
        menu->close();
        closer.stop();
    });
    closer.start(10);
    emit list->customContextMenuRequested(empty);
    QCOMPARE(f.console->selectedRow(), kNoSelection);
    QVERIFY(enabled.contains("设置全部投影仪使用寿命") && enabled.contains("清空全部投影仪使用时间"));
    QVERIFY(disabled.contains("设置投影仪使用寿命") && disabled.contains("清空投影仪使用时间"));
    f.db.exec("update KONGZHI set shijian='125'");
    f.console->OnListMenuCommand(menu::ClearTimeUsed);   // no classroom: nothing
    // All three rows still hold 125.
    QCOMPARE(f.db.value("select count(*) from KONGZHI where shijian='125'"), QString("3"));
    MessageBox::setNextAnswer(QMessageBox::Yes);
    // The all-classroom clear, confirmed with Yes, sets shijian to 0 on all three rows.
    f.console->OnListMenuCommand(menu::ClearAllTimeUsed);
    QCOMPARE(f.db.value("select count(*) from KONGZHI where shijian='0'"), QString("3"));
}

void TestConsoleCommands::alarmTextsFitAndStayVisibleWhenSelected()
{
    Fixture f;
    // Yichang '3' puts alarm texts in columns 4 and 5 of 101's row.
    f.db.exec("update KONGZHI set Yichang='3' where ctl_ip='127.0.1.1'");
    f.console->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.console.get()));
    f.click("127.0.1.1");
    QTableView* list = f.console->listView();
    QCOMPARE(f.console->model()->cellText(0, 5), QString("断开报警"));
    QFont bold = list->font();
    bold.setBold(true);
    for (int column : {4, 5}) {
        const QString text = f.console->model()->cellText(0, column);
        // Each alarm column must be wider than its bold text plus an icon, and also wider than the
        // text with 已解除 appended plus 24 px, the form shown once the alarm is cleared.
        const int needed = QFontMetrics(bold).horizontalAdvance(text) + list->iconSize().width();
        QVERIFY2(list->columnWidth(column) > needed, qPrintable(text));
        QVERIFY(list->columnWidth(column) > QFontMetrics(bold).horizontalAdvance(text + "已解除") + 24);
    }
    // The selected row keeps the alarm colour in its alarm cells: a red-dominated cell
    // background, not the selection colour.
    QVERIFY(list->selectionModel()->isRowSelected(0, {}));
    // The pixel is read 3 px inside the cell's top-right corner, away from the text, so only the
    // background colour is sampled.
    const QImage shot = list->viewport()->grab().toImage();
    const QRect cell = list->visualRect(f.console->model()->index(0, 5));
    const QColor bg = shot.pixelColor(cell.right() - 3, cell.top() + 3);
    QVERIFY2(bg.red() > 150 && bg.green() < 80 && bg.blue() < 80, qPrintable(bg.name()));
    // Column 8 has no alarm, so it shows the active Highlight colour of the selection.
    const QRect plain = list->visualRect(f.console->model()->index(0, 8));
    QCOMPARE(shot.pixelColor(plain.right() - 3, plain.top() + 3),
             list->palette().color(QPalette::Active, QPalette::Highlight));
}

void TestConsoleCommands::powerOnSendsAgentTextAndLogs()
{
    Fixture f;
    Peer ctl("127.0.1.2", f.port);
    // kaiji '0' shows State2, so pressing the classroom button powers on.
    f.db.exec("update KONGZHI set kaiji='0' where ctl_ip='127.0.1.2'");
    f.click("127.0.1.2");
    QCOMPARE(f.console->panel()->pictureButton(ctl::Classroom)->picture(), Picture::State2);
    ctl.drain();
    f.console->OnControl(ctl::Classroom);   // shows "off": powers on
    // A 09 power-on is a single frame, with no held-back second one.
    QCOMPARE(f.received(ctl, "127.0.1.2"), QList<QByteArray>{hex("b11f")});
    // 09 power-off from "关": once, then the reminder.
    f.console->OnControl(ctl::ClassroomOff);
    QCOMPARE(f.received(ctl, "127.0.1.2"), QList<QByteArray>{hex("b11e")});
    QCOMPARE(MessageBox::lastText(), QString("请确认讲台抽屉已关闭!"));
    // Both the power-on and the power-off are logged under 102.
    QCOMPARE(f.logTexts().filter("102").size(), 2);
}

void TestConsoleCommands::allOffSkipsClassroomsWithoutVersion()
{
    Fixture f;
    Peer c1("127.0.1.1", f.port), c2("127.0.1.2", f.port), c3("127.0.1.3", f.port);
    Peer a1("127.0.2.1", f.agentPort);
    // Without its ZKKIND row, 102 has no version, so all-off skips it.
    f.db.exec("delete from ZKKIND where IPADDR='127.0.1.2'");
    c1.drain(), c2.drain(), c3.drain();
    MessageBox::setNextAnswer(QMessageBox::Yes);
    f.console->OnAllOnOff(false);
    QCOMPARE(f.received(c1, "127.0.1.1"), QList<QByteArray>{cmd10("7f000101", 0x90)});
    QVERIFY(f.received(c2, "127.0.1.2").isEmpty());
    QCOMPARE(f.received(c3, "127.0.1.3"), QList<QByteArray>{cmd10("7f000103", 0x90)});
    QCOMPARE(a1.next(), QByteArray("rudok order close computer"));
    // The final message names the skipped 102 and not 101.
    QVERIFY(MessageBox::lastText().contains("102"));
    QVERIFY(!MessageBox::lastText().contains("101"));

    // Filtered to one group, "全开" reaches only that group.
    MessageBox::clearHistory();
    // 102's version is put back before the group part of the test.
    f.db.exec("insert into ZKKIND (IPADDR, ZKKIND) values ('127.0.1.2', '09版本')");
    // MatchRecursive finds the 二号楼 node below the root; clicking it filters the list to 201.
    f.console->OnTreeClick(f.console->groupTree()->findItems("二号楼", Qt::MatchRecursive).value(0));
    c1.drain(), c3.drain();
    MessageBox::setNextAnswer(QMessageBox::Yes);
    f.console->OnAllOnOff(true);
    QVERIFY(f.received(c1, "127.0.1.1").isEmpty());
    QCOMPARE(f.received(c3, "127.0.1.3"), QList<QByteArray>{cmd10("7f000103", 0x97)});
    // The confirmation names the group and the number of classrooms it holds.
    QCOMPARE(MessageBox::history(), QStringList{"全开：二号楼（1 间教室）？"});
}

void TestConsoleCommands::noSelectionRefuses()
{
    Fixture f;
    Peer c1("127.0.1.1", f.port);
    c1.drain();
    // Each command gives exactly one box with the no-target message, and nothing is sent.
    for (int id : {int(ctl::Desktop), int(ctl::ClassroomOn), int(ctl::ClassroomOff), int(ctl::Unlock)}) {
        MessageBox::clearHistory();
        f.console->OnControl(id);
        QCOMPARE(MessageBox::history(), QStringList{"未选择目标机或目标机未连接"});
    }
    QVERIFY(f.received(c1, "127.0.1.1").isEmpty());
    // A classroom without a version: told once per click, commands then send nothing.
    f.db.exec("delete from ZKKIND where IPADDR='127.0.1.1'");
    f.click("127.0.1.1");
    QCOMPARE(MessageBox::lastText(), QString("该中控还未设置中控版本请去教室管理中修改！"));
    c1.drain();
    // After the warning the classroom stays without a version, and the desktop command sends
    // nothing.
    f.console->OnControl(ctl::Desktop);
    QVERIFY(f.received(c1, "127.0.1.1").isEmpty());
}

void TestConsoleCommands::timerTicks()
{
    Fixture f;
    Peer c1("127.0.1.1", f.port), c2("127.0.1.2", f.port), c3("127.0.1.3", f.port);
    c1.drain(), c2.drain(), c3.drain();
    // Nothing selected: timer 1 sends nothing.
    f.console->OnTimerTick(kTimerSelectedQuery);
    QVERIFY(f.received(c1, "127.0.1.1", true).isEmpty());

    // The rotation: position past the end restarts at row 0 with both senders.
    QCOMPARE(f.console->rotatingPosition(), 0);
    f.console->OnTimerTick(kTimerRotating);   // row 0 (10版本)
    // Row 0 is a 10 classroom, so it gets the QMTRDZCX-prefixed query.
    QCOMPARE(f.received(c1, "127.0.1.1", true), QList<QByteArray>{QByteArray("QMTRDZCX") + hex("7f000101a0a0")});
    f.console->OnTimerTick(kTimerRotating);   // row 1 (09版本)
    // Row 1 is a 09 classroom, so it gets b128.
    QCOMPARE(f.received(c2, "127.0.1.2", true), QList<QByteArray>{hex("b128")});
    f.console->OnTimerTick(kTimerRotating);   // row 2
    f.console->OnTimerTick(kTimerRotating);   // just past the last row: nothing
    // Four ticks: rows 0, 1 and 2, then one past the end, which sends nothing.
    QCOMPARE(f.console->rotatingPosition(), 4);
    QCOMPARE(f.received(c3, "127.0.1.3", true).size(), 1);
    f.console->OnTimerTick(kTimerRotating);   // restart: row 0 by both senders
    // On restart, both senders query row 0, so 101 gets two datagrams and the position moves to 1.
    QCOMPARE(f.received(c1, "127.0.1.1", true).size(), 2);
    QCOMPARE(f.console->rotatingPosition(), 1);

    // Link supervision redraws the list from the database.
    f.db.exec("update KONGZHI set lianjie='0' where ctl_ip='127.0.1.3'");
    f.console->OnTimerTick(kTimerLinks);
    // The links tick reads lianjie '0' from the database for 201 and shows 未连通 in column 4.
    QCOMPARE(f.console->model()->cellText(2, 4), QString("未连通"));
    f.console->OnTimerTick(kTimerIdle);   // nothing, no crash
}

void TestConsoleCommands::projectorIndicator()
{
    Fixture f;
    f.click("127.0.1.1");
    QLabel* l = f.console->indicatorLabel();
    // A projector command starts the indicator timer and shows the label.
    f.console->OnControl(ctl::ProjectorOn);
    QVERIFY(f.console->isTimerActive(kTimerIndicator));
    QVERIFY(!l->isHidden());
    for (int i = 0; i < 50; ++i)
        f.console->OnTimerTick(kTimerIndicator);
    // After 50 ticks the label carries three stars.
    QCOMPARE(l->text(), QString("正在向投影机发码***"));
    f.console->OnControl(ctl::ProjectorOff);   // starts over
    QCOMPARE(f.console->indicatorCounter(), 1);
    // Counting from the restart, the label is still shown after 98 ticks. The 99th hides it,
    // resets the text and stops the timer.
    for (int i = 0; i < 98; ++i)
        f.console->OnTimerTick(kTimerIndicator);
    QVERIFY(!l->isHidden());
    f.console->OnTimerTick(kTimerIndicator);
    QVERIFY(l->isHidden());
    QCOMPARE(l->text(), QString("正在向投影机发码"));
    QVERIFY(!f.console->isTimerActive(kTimerIndicator));
}

void TestConsoleCommands::scheduleAutomation_data()
{
    QTest::addColumn<QString>("onMinute");
    QTest::addColumn<QString>("lianjie");
    QTest::addColumn<bool>("sent");
    // Each row gives on_min, lianjie, and whether the power-on is sent. on_min '0' matches 08:00,
    // '00' never does, and lianjie '1' sends nothing.
    QTest::newRow("08:00 matches 8/0") << "0" << "90" << true;
    QTest::newRow("stored 00 never matches") << "00" << "90" << false;
    QTest::newRow("not heard from") << "0" << "1" << false;
}

void TestConsoleCommands::scheduleAutomation()
{
    QFETCH(QString, onMinute);
    QFETCH(QString, lianjie);
    QFETCH(bool, sent);
    Fixture f;
    Peer c1("127.0.1.1", f.port), c2("127.0.1.2", f.port);
    f.db.exec("update shijianbiao set on_hour='8', on_min=?, off_hour='9', off_min='40' where number='3'", {onMinute});
    // Classrooms 101 and 102 are both listed in kebiao_303.
    f.db.exec("insert into kebiao_303 (name) values ('101')");
    f.db.exec("insert into kebiao_303 (name) values ('102')");
    f.db.exec("update KONGZHI set lianjie=?", {lianjie});
    QDateTime at(QDate(2024, 5, 8), QTime(8, 0, 30));   // a Wednesday
    // The lambda returns at by reference, so assigning at later moves the console's clock.
    f.console->setClock([&] { return at; });
    c1.drain(), c2.drain();
    f.console->RunScheduleAutomation();
    f.console->RunScheduleAutomation();   // the same minute: sent again
    using L = QList<QByteArray>;
    // When sent, each classroom gets the power-on twice, one for each run, in its own generation's
    // form.
    const L on10 = sent ? L{cmd10("7f000101", 0x97), cmd10("7f000101", 0x97)} : L{};
    const L on09 = sent ? L{hex("b11f"), hex("b11f")} : L{};
    QCOMPARE(f.received(c1, "127.0.1.1"), on10);
    QCOMPARE(f.received(c2, "127.0.1.2"), on09);
    QCOMPARE(f.logTexts().filter("定时课表").size(), sent ? 2 : 0);   // logged once per classroom
    // Period end, Wednesday 9:40: power off.
    at = QDateTime(QDate(2024, 5, 8), QTime(9, 40));
    f.console->RunScheduleAutomation();
    // The 9:40 power-off depends only on lianjie, so the "00" row still gets it.
    const L off10 = lianjie == "90" ? L{cmd10("7f000101", 0x90)} : L{};
    QCOMPARE(f.received(c1, "127.0.1.1"), off10);
}

void TestConsoleCommands::scheduleMinuteRunByAnotherConsole()
{
    Fixture f;
    Peer c1("127.0.1.1", f.port);
    f.db.exec("update shijianbiao set on_hour='8', on_min='0', off_hour='9', off_min='40' where number='3'");
    f.db.exec("insert into kebiao_303 (name) values ('101')");
    // The console active before this one ran Wednesday 08:00's steps, then ended.
    f.db.exec("insert into torvel_schedule_step (slot, step, console, run_at) values (1, '202405080800', 'console-a', '')");
    QDateTime at(QDate(2024, 5, 8), QTime(8, 0, 40));
    f.console->setClock([&] { return at; });
    c1.drain();
    f.console->RunScheduleAutomation();
    f.console->RunScheduleAutomation();
    // No commands for a step another console has already run. The message about it is logged once,
    // even though the test runs automation twice.
    QCOMPARE(f.received(c1, "127.0.1.1"), QList<QByteArray>{});
    QCOMPARE(f.logTexts().filter("202405080800的课表步骤已由console-a执行").size(), 1);
    // The next step is this console's, and recorded as such.
    at = QDateTime(QDate(2024, 5, 8), QTime(9, 40, 5));
    f.console->RunScheduleAutomation();
    QCOMPARE(f.received(c1, "127.0.1.1"), QList<QByteArray>{cmd10("7f000101", 0x90)});
    // The table's row now holds this console's 9:40 step.
    QCOMPARE(f.db.value("select step from torvel_schedule_step"), QString("202405080940"));
}

void TestConsoleCommands::standbyCommandsNothing()
{
    Fixture f;
    Peer c1("127.0.1.1", f.port), agent("127.0.2.1", f.agentPort);
    f.db.exec("update shijianbiao set on_hour='8', on_min='0' where number='3'");
    f.db.exec("insert into kebiao_303 (name) values ('101')");
    f.console->setClock([] { return QDateTime(QDate(2024, 5, 8), QTime(8, 0, 10)); });
    f.click("127.0.1.1");
    c1.drain();
    // The lease is lost and its database does not answer: the window says so at once, and
    // nothing waits on the database (the change goes on record once it answers).
    DbSettings pg;
    pg.engine = DbEngine::Postgres;
    ConsoleLease lease(pg, "console-a");
    ConsoleLease::setMain(&lease);
    const int before = f.logTexts().size();
    // Losing the lease shows the standby label at once and writes nothing to Table_Log, not even
    // on the next links tick.
    f.console->OnLeaseChanged(false);
    QVERIFY(!f.console->standbyLabel()->isHidden());
    QCOMPARE(f.console->standbyLabel()->text(), QString("备用控制台 (租约已失去, 数据库无应答)"));
    QCOMPARE(f.logTexts().size(), before);
    f.console->OnTimerTick(kTimerLinks);
    QCOMPARE(f.logTexts().size(), before);
    const int records = f.logTexts().size();
    // Three commands are refused here: a control, all-off and a list menu entry. The timer ticks
    // and the alarm sound below do nothing.
    f.console->OnControl(ctl::ClassroomOn);
    f.console->OnAllOnOff(false);
    f.console->OnListMenuCommand(menu::ClearAlarm);
    for (int id : {int(kTimerSelectedQuery), int(kTimerLinks), int(kTimerRotating), int(kTimerSchedule)})
        f.console->OnTimerTick(id);
    f.console->StartAlarmSound();
    QVERIFY(!f.console->alarmSoundPlaying());
    // Every refused command said so, and is on record.
    QCOMPARE(f.logTexts().mid(records).filter(ClassroomConsole::standbyText()).size(), 3);
    // The lease is removed before the takeover. Nothing, queries included, reached 101's
    // controller while on standby.
    ConsoleLease::setMain(nullptr);
    QCOMPARE(f.received(c1, "127.0.1.1", true), QList<QByteArray>{});
    agent.drain();
    // Active again (no lease), with a door alarm nobody acknowledged: it sounds here now, and
    // the commands go out.
    f.db.exec("update KONGZHI set Yichang='2' where ctl_ip='127.0.1.3'");
    f.console->OnLeaseChanged(true);
    QVERIFY(f.console->standbyLabel()->isHidden());
    QVERIFY(f.console->alarmSoundPlaying());
    // The standby went on record when the database answered again, before the takeover.
    const QStringList told = f.logTexts().mid(records);
    // Returns the index of the first new log entry that contains text, or -1 if there is none.
    const auto first = [&](const char* text) {
        const auto it = std::find_if(told.begin(), told.end(), [&](const QString& t) { return t.contains(text); });
        return it == told.end() ? -1 : int(it - told.begin());
    };
    // The standby entry must exist and come before the takeover entry.
    QVERIFY2(first("转为备用控制台") >= 0 && first("接管监控") > first("转为备用控制台"), qPrintable(told.join('\n')));
    f.console->OnControl(ctl::ClassroomOn);
    QVERIFY(f.received(c1, "127.0.1.1").contains(cmd10("7f000101", 0x97)));
}

void TestConsoleCommands::scheduleSwitch()
{
    Fixture f;
    // With kebiao's start value as the Fixture leaves it, the schedule timer is off.
    f.console->ApplyScheduleSwitch();
    QVERIFY(!f.console->isTimerActive(kTimerSchedule));
    f.db.exec("update kebiao set start='1'");
    f.console->ApplyScheduleSwitch();
    QVERIFY(f.console->isTimerActive(kTimerSchedule));
    f.db.exec("update kebiao set start='x'");
    f.console->ApplyScheduleSwitch();
    // With 'x' the timer is still active; with '0' it stops.
    QVERIFY(f.console->isTimerActive(kTimerSchedule));
    f.db.exec("update kebiao set start='0'");
    f.console->ApplyScheduleSwitch();
    QVERIFY(!f.console->isTimerActive(kTimerSchedule));
}

void TestConsoleCommands::listMenuModuleEntries()
{
    Fixture f;
    // A classroom without a module, then one whose module was never registered: no restart check.
    for (const char* ip : {"127.0.1.2", "127.0.1.1"}) {
        // unique_ptr deletes the menu the console returns.
        std::unique_ptr<QMenu> m(f.console->OnListRightClick(f.console->model()->rowOf(ip)));
        QStringList texts;
        for (QAction* a : m->actions())
            texts << a->text();
        QVERIFY(texts.contains("模块IP属性") && texts.contains("注册视频语音设备信息"));
        f.console->OnListMenuCommand(menu::ModuleNetSettings);
        QVERIFY(!f.console->isTimerActive(kTimerModuleRestart));
    }
    QCOMPARE(MessageBox::history(), QStringList({"该教室无视频语音对讲模块", "请重新注册视频语音模块！"}));
}

void TestConsoleCommands::listMenuLifetimeAndAlarm()
{
    Fixture f;
    // Installs a runner for the next lifetime dialog. It fills hours and minutes, confirms or
    // rejects, and returns the dialog's result.
    auto answerLifetime = [](const QString& hours, const QString& minutes, bool confirm) {
        CLifetimeDlg::setRunner([=](CLifetimeDlg& dlg) {
            dlg.hoursEdit()->setText(hours);
            dlg.minutesEdit()->setText(minutes);
            if (confirm)
                dlg.OnConfirm();
            else
                dlg.reject();
            return dlg.result();
        });
    };
    // The right-click selects row 0 (101) for SetLifetime.
    delete f.console->OnListRightClick(0);
    answerLifetime("100", "0", true);
    f.console->OnListMenuCommand(menu::SetLifetime);
    // 100 hours and 0 minutes are stored as 100 × 60 = 6000. The list shows 100小时.
    QCOMPARE(f.db.value("select shouming from KONGZHI where ctl_ip='127.0.1.1'"), QString("6000"));
    QCOMPARE(f.console->model()->cellText(0, 13), QString("100小时"));
    answerLifetime("5", "5", false);
    f.console->OnListMenuCommand(menu::SetLifetime);
    // The rejected dialog leaves 6000 unchanged.
    QCOMPARE(f.db.value("select shouming from KONGZHI where ctl_ip='127.0.1.1'"), QString("6000"));
    // The largest entry is stored whole.
    answerLifetime("70000000", "60", true);
    MessageBox::setNextAnswer(QMessageBox::Yes);
    f.console->OnListMenuCommand(menu::SetAllLifetimes);
    // 70000000 × 60 + 60 = 4200000060, which is above 2147483647, and it is stored in full.
    QCOMPARE(f.db.value("select shouming from KONGZHI where ctl_ip='127.0.1.3'"), QString("4200000060"));

    f.db.exec("update KONGZHI set shijian='125'");
    MessageBox::clearHistory();
    MessageBox::setNextAnswer(QMessageBox::Yes);
    f.console->OnListMenuCommand(menu::ClearAllTimeUsed);
    QCOMPARE(f.console->model()->cellText(2, 14), QString("0小时0分钟"));
    // The confirmation counts all three classrooms.
    QCOMPARE(MessageBox::history(), QStringList{"清空全部 3 间教室的投影仪使用时间？"});

    f.db.exec("update KONGZHI set Yichang='3' where ctl_ip='127.0.1.1'");
    f.console->StartWindowTimer(kTimerAlarmBeep, 2000);
    f.console->StartAlarmSound();
    f.console->OnListMenuCommand(menu::ClearAlarm);
    // Clearing the alarm sets Yichang to '6', stops the beep timer and the sound, and logs the
    // clearing under 101's name.
    QCOMPARE(f.db.value("select Yichang from KONGZHI where ctl_ip='127.0.1.1'"), QString("6"));
    QVERIFY(!f.console->isTimerActive(kTimerAlarmBeep));
    QVERIFY(!f.console->alarmSoundPlaying());
    QVERIFY(f.logTexts().contains("解除101的投影仪断开同时门异常打开警报|解除101的投影仪断开同时门异常打开警报"));
    f.console->OnTimerTick(kTimerLinks);
    QCOMPARE(f.console->model()->cellText(0, 4), QString("门开报警已解除"));
    // After the next links tick, columns 4 and 5 show the cleared forms of the alarm texts.
    QCOMPARE(f.console->model()->cellText(0, 5), QString("断开报警已解除"));
    // The runner is removed so later tests get the normal dialog.
    CLifetimeDlg::setRunner({});
}

void TestConsoleCommands::lifetimeValidation_data()
{
    QTest::addColumn<QString>("hours");
    QTest::addColumn<QString>("minutes");
    QTest::addColumn<QString>("message");
    // Minutes go up to 60 and hours up to 70000000. A non-number or an empty field gets the
    // integer prompt. The range messages include their quote marks.
    QTest::newRow("60 minutes accepted") << "1" << "60" << "";
    QTest::newRow("not a number") << "abc" << "0" << "请键入一个整数。";
    QTest::newRow("empty minutes") << "1" << "" << "请键入一个整数。";
    QTest::newRow("hours too many") << "70000001" << "0" << "“请填入一个在0和70000000之间的整数。”";
    QTest::newRow("minutes too many") << "1" << "61" << "“请填入一个在0和60之间的整数。”";
}

void TestConsoleCommands::lifetimeValidation()
{
    QFETCH(QString, hours);
    QFETCH(QString, minutes);
    QFETCH(QString, message);
    // The dialog needs only a database; no console is built.
    test::TestDatabase db;
    CLifetimeDlg dlg;
    dlg.hoursEdit()->setText(hours);
    dlg.minutesEdit()->setText(minutes);
    dlg.OnConfirm();
    QCOMPARE(MessageBox::lastText(), message);
    // The dialog is accepted exactly when no message was shown.
    QCOMPARE(dlg.result() == QDialog::Accepted, message.isEmpty());
}

void TestConsoleCommands::groupTreeFilters()
{
    Fixture f;
    QTreeWidget* tree = f.console->groupTree();
    QCOMPARE(tree->topLevelItem(0)->text(0), QString("全部多媒体教室"));
    // The root 全部多媒体教室 has the two buildings, and the first building has two classrooms.
    QCOMPARE(tree->topLevelItem(0)->childCount(), 2);
    QCOMPARE(tree->topLevelItem(0)->child(0)->childCount(), 2);
    f.click("127.0.1.1");
    // Clicking a building shows only its classrooms and clears the selection, along with the
    // panel.
    f.console->OnTreeClick(tree->topLevelItem(0)->child(0));
    QCOMPARE(f.console->rowCount(), 2);
    QCOMPARE(f.console->selectedRow(), kNoSelection);   // a tree click clears the selection
    QVERIFY(!f.console->panel()->isShown(ctl::Classroom));
    // Clicking a classroom node under the second building leaves only 201.
    f.console->OnTreeClick(tree->topLevelItem(0)->child(1)->child(0));
    QCOMPARE(f.console->rowCount(), 1);
    QCOMPARE(f.console->model()->cellText(0, 1), QString("201"));
    // Clicking the root lists all three classrooms again.
    f.console->OnTreeClick(tree->topLevelItem(0));
    QCOMPARE(f.console->rowCount(), 3);
}

QTEST_MAIN(TestConsoleCommands)
#include "test_console_commands.moc"
