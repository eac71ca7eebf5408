// The console's link against simulated controllers, agents and stations, all through real
// sockets on loopback.

#include "LinkFixture.h"
#include "SimCampus.h"
#include "admin/Passwords.h"

#include <QSignalSpy>

using namespace torvel;
using namespace torvel::test;

namespace {
// A campus of n controllers from 127.0.1.1, registered in the test database, mixed
// generations (odd-numbered 10, even 09).
struct Campus {
    // Declared first, so the link and database are built before the campus and destroyed after it.
    LinkFixture f;
    std::unique_ptr<sim::SimCampus> campus;
    // Collects the simulated campus's log lines through the callback given at construction.
    QStringList log;

    explicit Campus(int n, bool agents = false, int stations = 0)
    {
        sim::CampusConfig c;
        c.controllers = n;
        c.port = appSettings().controllerPort;
        // The simulated controllers send to the console on the same port number they listen on.
        c.consolePort = appSettings().controllerPort;
        c.agents = agents;
        c.agentPort = appSettings().agentPort;
        c.stations = stations;
        // The logging lambda captures this, which holds because the SimCampus is owned by this
        // Campus and dies with it.
        campus = std::make_unique<sim::SimCampus>(c, [this](const QString& l) { log << l; });
        started = campus->start();
        for (int i = 0; i < n; ++i)
            f.db.addClassroom(QStringLiteral("R%1").arg(i + 1), sim::nthAddress(c.firstAddress, i),
                              i % 2 == 0 ? kVersion10 : kVersion09, QStringLiteral("G"),
                              agents ? QStringLiteral("127.0.2.%1").arg(i + 1) : QString());
    }
    // Set from start() in the constructor body; tests check it before anything else.
    bool started = false;
    QString kz(const QString& column, int number)
    {
        // The column name is pasted into the SQL in brackets, while the address is bound; number
        // counts from 1, so nthAddress gets number - 1.
        return f.db.value("select [" + column + "] from KONGZHI where ctl_ip = ?",
                          {sim::nthAddress("127.0.1.1", number - 1)});
    }
};
} // namespace

class TestCampus : public QObject {
    Q_OBJECT
private slots:
    // Runs once before any test, ahead of the station test that hashes a password.
    void initTestCase() { passwords::useMinimalCostForTests(); }
    void fiftyMixedClassroomsReachKongzhi();
    void commandIsAppliedAndReported();
    void swipeOfRegisteredCardPowersClassroomOn();
    void lecternAlarmRaisesWarning();
    void silentControllerIsUnlinkedAndHeardAgain();
    void stationLogsInAndRelays();
    void agentReceivesText();
    void scriptErrors();
};

void TestCampus::fiftyMixedClassroomsReachKongzhi()
{
    Campus c(50);
    QVERIFY(c.started);
    for (int i = 1; i <= 50; ++i) {
        sim::DeviceState& s = c.campus->controller(i)->state();
        // Power is on unless i is a multiple of 3: 50 minus 16 gives the 34 rows with kaiji 1.
        s.power = i % 3 != 0;
        // Projector is on only when powered and i is even: 25 even numbers minus the 8 multiples
        // of 6 gives 17.
        s.projector = s.power && i % 2 == 0;
        // Every controller reports source 8, and all 50 rows end up with video 1.
        s.source = 8;
    }
    c.f.host.version = kVersion09;   // the selection must not decide the form of other classrooms' queries
    c.f.link->CheckControllerLinks();
    // Fifty classrooms take longer, so the wait is raised to 10 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(c.f.db.value("select count(*) from KONGZHI where lianjie = '90'"), QString("50"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(c.f.db.value("select count(*) from KONGZHI where kaiji = '1'"), QString("34"), 10000);
    QCOMPARE(c.f.db.value("select count(*) from KONGZHI where tou = '1'"), QString("17"));
    // The source is stored whatever the power state, as the report carries it.
    QCOMPARE(c.f.db.value("select count(*) from KONGZHI where video = '1'"), QString("50"));
    // Controller 3 is a multiple of 3, so it stays off.
    QCOMPARE(c.kz("kaiji", 3), QString("0"));
}

void TestCampus::commandIsAppliedAndReported()
{
    Campus c(2);
    QVERIFY(c.started);
    c.f.link->clearRepeatGuard();
    // The first pair, one command per generation in its own form, must end with kaiji 1 in both
    // rows.
    c.f.link->SendCommand10("127.0.1.1", 0x97, 0x97);
    c.f.link->clearRepeatGuard();
    c.f.link->SendCommand09("127.0.1.2", 0xB1, 0x1F);
    QTRY_COMPARE(c.kz("kaiji", 1), QString("1"));
    QTRY_COMPARE(c.kz("kaiji", 2), QString("1"));
    c.f.link->clearRepeatGuard();
    // The second pair must end with tou 1 in both rows.
    c.f.link->SendCommand10("127.0.1.1", 0x41, 0x41);
    c.f.link->clearRepeatGuard();
    c.f.link->SendCommand09("127.0.1.2", 0xB1, 0x11);
    QTRY_COMPARE(c.kz("tou", 1), QString("1"));
    QTRY_COMPARE(c.kz("tou", 2), QString("1"));
}

void TestCampus::swipeOfRegisteredCardPowersClassroomOn()
{
    Campus c(3);
    QVERIFY(c.started);
    c.f.db.exec("insert into ka_tab (kahao, name) values ('0000054321', '赵老师')");
    // Card 54321 matches kahao 0000054321, the zero-padded form stored in ka_tab.
    QVERIFY(c.campus->execute("swipe 2 54321"));
    QTRY_VERIFY(c.campus->controller(2)->received().contains(QByteArray("QMTRDZML") + hex("7f0001029797")));
    QTRY_COMPARE(c.kz("kaiji", 2), QString("1"));
    // The cardholder's name is written to socket_no.
    QCOMPARE(c.kz("socket_no", 2), QString("赵老师"));
    // The swipe is logged with the padded card number and the classroom's address.
    QCOMPARE(c.f.db.value("select kahao || ' ' || room from shuaka"), QString("0000054321 127.0.1.2"));
}

void TestCampus::lecternAlarmRaisesWarning()
{
    Campus c(2);
    QVERIFY(c.started);
    // A door alarm sets Yichang to 2 and raises a message naming R2.
    QVERIFY(c.campus->execute("door 2"));
    QTRY_COMPARE(c.kz("Yichang", 2), QString("2"));
    QCOMPARE(MessageBox::lastText(), QString("R2教室门被异常打开!"));
    // A lost projector sets Yichang to 1 and starts the alarm beep timer.
    QVERIFY(c.campus->execute("projector-lost 1"));
    QTRY_COMPARE(c.kz("Yichang", 1), QString("1"));
    QVERIFY(c.f.host.runningTimers.contains(kTimerAlarmBeep));
    // Clearing every alarm resets both rows and stops the beep.
    QVERIFY(c.campus->execute("clear all"));
    QTRY_COMPARE(c.kz("Yichang", 1), QString("0"));
    QTRY_COMPARE(c.kz("Yichang", 2), QString("0"));
    QVERIFY(!c.f.host.runningTimers.contains(kTimerAlarmBeep));
}

void TestCampus::silentControllerIsUnlinkedAndHeardAgain()
{
    Campus c(2);
    QVERIFY(c.started);
    QVERIFY(c.campus->execute("silence 1"));
    c.f.db.exec("update KONGZHI set lianjie = '90', jiankong = '90'");
    // Both rows start linked; the check unlinks the silent controller 1 right away, while
    // controller 2 answers its query.
    c.f.link->CheckControllerLinks();
    QCOMPARE(c.kz("lianjie", 1), QString("0"));
    QTRY_COMPARE(c.kz("lianjie", 2), QString("90"));   // answered the tick's query
    QCOMPARE(c.kz("lianjie", 1), QString("0"));
    QVERIFY(c.campus->execute("resume 1"));
    // A report sent after resuming links controller 1 again, while jiankong stays at 0.
    QVERIFY(c.campus->execute("report 1"));
    QTRY_COMPARE(c.kz("lianjie", 1), QString("90"));
    QCOMPARE(c.kz("jiankong", 1), QString("0"));
}

void TestCampus::stationLogsInAndRelays()
{
    Campus c(2, false, 1);
    QVERIFY(c.started);
    c.f.db.exec("insert into user_tab (id, quanxian, password) values ('值班员', '操作员', ?)", {passwords::hash("口令")});
    // An injected clock lets the test step past the login back-off without waiting.
    qint64 now = 1'000'000;
    c.f.link->stationService().setClock([&now] { return now; });
    sim::SimStation* s = c.campus->station(1);
    QVERIFY(c.campus->execute("login 1 值班员 错误"));
    // The failed login gets its own reply.
    QTRY_COMPARE(s->replies(), QList<QByteArray>{"nIdUpXJOiP"});
    now += StationService::backoffAfter(1);   // a failed login is followed by a pause
    QVERIFY(c.campus->execute("login 1 值班员 口令"));
    // After the back-off, the right password gets a second, different reply.
    QTRY_COMPARE(s->replies().size(), 2);
    QCOMPARE(s->replies().last(), QByteArray("gTlCsRMWxY"));
    // The logged-in station relays a command that powers classroom 1 on.
    QVERIFY(c.campus->execute("relay 1 127.0.1.1 97 97"));
    QTRY_COMPARE(c.kz("kaiji", 1), QString("1"));
}

void TestCampus::agentReceivesText()
{
    Campus c(1, true);
    QVERIFY(c.started);
    c.f.link->SendAgentCommand("127.0.2.1", link::kAgentOpen);
    QTRY_COMPARE(c.campus->agents().first()->texts(), QStringList{"rudok order open computer"});
}

void TestCampus::scriptErrors()
{
    Campus c(1);
    QString error;
    // A one-controller campus has no controller 9.
    QVERIFY(!c.campus->execute("swipe 9 1", &error));
    QVERIFY(error.contains("no such controller"));
    // Unknown verbs fail as well.
    QVERIFY(!c.campus->execute("fly 1", &error));
    QVERIFY(!c.campus->execute("login 1 a b", &error));   // no stations
    // Comment lines succeed and do nothing.
    QVERIFY(c.campus->execute("# comment"));
}

// Generates a main that runs initTestCase and then each private slot of TestCampus.
QTEST_MAIN(TestCampus)
#include "test_campus.moc"
