// Reception through the console's real socket while the operator has not answered, and
// what senders that are no classroom's controller may do: simulated controllers
// (127.0.1.x) and stations (127.0.3.x) on loopback, the link as the console runs it.

#include "LinkFixture.h"
#include "SimConsoleCampus.h"
#include "SimCampus.h"
#include "admin/Passwords.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

using namespace torvel;
using namespace torvel::test;

namespace {
// Controllers 127.0.1.1 … n, the first `registered` of them classrooms "R1" … (10 generation);
// `stations` remote stations from 127.0.3.1.
struct Campus {
    LinkFixture f;
    std::unique_ptr<sim::SimCampus> campus;

    Campus(int n, int registered, int stations = 0)
    {
        sim::CampusConfig c = test::consoleCampusConfig(n);
        c.stations = stations;
        campus = std::make_unique<sim::SimCampus>(c);
        started = campus->start();
        for (int i = 0; i < registered; ++i)
            f.db.addClassroom(QStringLiteral("R%1").arg(i + 1), ip(i + 1));
    }
    bool started = false;
    static QString ip(int number) { return QStringLiteral("127.0.1.%1").arg(number); }
    sim::SimController* controller(int number) { return campus->controller(number); }
    QString kz(const QString& column, int number)
    {
        return f.db.value("select ifnull(" + column + ", '') from KONGZHI where ctl_ip = ?", {ip(number)});
    }
    // Waits until a known controller's report has been handled: everything sent to the
    // console before it has been handled too (one socket, handled in order).
    bool settle(int knownNumber)
    {
        sim::SimController* c = controller(knownNumber);
        c->state().light2 = !c->state().light2;
        c->sendReport();
        const QString want = c->state().light2 ? "1" : "2";
        QElapsedTimer t;
        t.start();
        while (kz("dengguang2", knownNumber) != want && t.elapsed() < 5000)
            QTest::qWait(5);
        return kz("dengguang2", knownNumber) == want;
    }
};

QMessageBox* openBox()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* m = qobject_cast<QMessageBox*>(w); m && m->isVisible())
            return m;
    return nullptr;
}

const QByteArray kPowerOn = QByteArray::fromHex("9797");
const QByteArray kPowerOff = QByteArray::fromHex("9090");
// The code pair of a command datagram the controller received.
QList<QByteArray> commands(sim::SimController* c)
{
    QList<QByteArray> out;
    for (const QByteArray& d : c->received())
        if (d.startsWith("QMTRDZML"))
            out << d.mid(12, 2);
    return out;
}
} // namespace

class TestReception : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { passwords::useMinimalCostForTests(); }
    void cleanup()
    {
        MessageBox::setAutoAnswer(true);
        while (QMessageBox* box = openBox())
            box->button(QMessageBox::Ok)->click();
    }
    void receptionGoesOnWhileAlarmWarningIsOpen();
    void outsidersRaiseNoAlarmAndStartNoTalk();
    void onlyRegisteredCardsAreHeldAgainstTheSchedule_data();
    void onlyRegisteredCardsAreHeldAgainstTheSchedule();
    void failingStationsDoNotLockOutTheRealOne();
    void burstsAreHandledWholeAndInOrder();
    void tapsGetLongDatagramsWhole_data();
    void tapsGetLongDatagramsWhole();
    void aRepeatedAlarmStateIsWrittenOnce();
};

void TestReception::receptionGoesOnWhileAlarmWarningIsOpen()
{
    Campus c(3, 3, 1);
    QVERIFY(c.started);
    c.f.db.exec("insert into ka_tab (kahao, name) values ('0000004711', '张老师')");
    c.f.db.exec("insert into user_tab (id, quanxian, password) values ('值班员', '操作员', ?)", {passwords::hash("口令")});
    MessageBox::setAutoAnswer(false);

    c.controller(1)->state().doorOpen = true;
    c.controller(1)->sendReport();
    QTRY_VERIFY(c.f.link->alarmBoxOpen());
    QCOMPARE(MessageBox::openCount(), 1);
    QCOMPARE(c.kz("Yichang", 1), QString("2"));

    // Nobody answers. Other classrooms' reports are still stored ...
    c.controller(2)->state().power = true;
    c.controller(2)->state().curtain = true;
    c.controller(2)->sendReport();
    QTRY_COMPARE(c.kz("kaiji", 2), QString("1"));
    QCOMPARE(c.kz("chuanglian", 2), QString("1"));
    QCOMPARE(c.kz("lianjie", 2), QString("90"));
    // ... a registered card still powers its classroom on ...
    c.controller(3)->swipe(4711);
    QTRY_COMPARE(commands(c.controller(3)), QList<QByteArray>{kPowerOn});
    QTRY_COMPARE(c.kz("kaiji", 3), QString("1"));   // the simulated controller reports its power-on
    QCOMPARE(c.kz("socket_no", 3), QString("张老师"));
    // ... and a station still logs in.
    sim::SimStation* station = c.campus->station(1);
    station->login(QStringLiteral("值班员"), QStringLiteral("口令"));
    QTRY_COMPARE(station->replies(), QList<QByteArray>{link::kLoginAccepted});

    // The door reported again opens no second warning; the first is still waiting.
    c.controller(1)->sendReport();
    QVERIFY(c.settle(2));
    QCOMPARE(MessageBox::openCount(), 1);
    QMessageBox* box = openBox();
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("R1教室门被异常打开!"));
    box->button(QMessageBox::Ok)->click();
    QTRY_VERIFY(!c.f.link->alarmBoxOpen());
}

void TestReception::outsidersRaiseNoAlarmAndStartNoTalk()
{
    // Controller 1 is a classroom's; 2 is a host that is no classroom's controller.
    Campus c(2, 1);
    QVERIFY(c.started);
    RecordingTalk talk;
    c.f.link->setTalkService(&talk);
    sim::SimController* outsider = c.controller(2);
    outsider->state().doorOpen = true;
    outsider->state().projectorLost = true;
    outsider->sendReport();
    outsider->sendToConsole(QByteArray::fromHex("1122") + "K211111" + "3");   // 09 report, both alarms
    outsider->speak(147);
    outsider->speak(146);
    outsider->voiceRequest();
    QVERIFY(c.settle(1));
    QCOMPARE(MessageBox::history(), QStringList{});
    QCOMPARE(c.f.host.soundStarts, 0);
    QVERIFY(c.f.host.runningTimers.isEmpty());
    QCOMPARE(talk.calls, QStringList{});
    QVERIFY(!c.f.link->alarmBoxOpen());
    QCOMPARE(c.f.host.ctlIp, QString());   // its talk request selected nothing

    // The classroom's own controller still raises its alarm and may ask for a talk.
    c.controller(1)->state().doorOpen = true;
    c.controller(1)->sendReport();
    QTRY_COMPARE(MessageBox::history(), QStringList{"R1教室门被异常打开!"});
    QCOMPARE(c.f.host.soundStarts, 1);
    c.controller(1)->speak(147);
    QTRY_COMPARE(talk.calls, (QStringList{"find " + Campus::ip(1), "start"}));
}

void TestReception::onlyRegisteredCardsAreHeldAgainstTheSchedule_data()
{
    QTest::addColumn<quint32>("card");
    QTest::addColumn<QList<QByteArray>>("commands");
    // The schedule is on and no period is near: a registered card's power-on is taken back;
    // a foreign card switches nothing, on or off.
    QTest::newRow("registered") << quint32(4711) << QList<QByteArray>{kPowerOn, kPowerOff};
    QTest::newRow("unregistered") << quint32(999) << QList<QByteArray>{};
}

void TestReception::onlyRegisteredCardsAreHeldAgainstTheSchedule()
{
    QFETCH(quint32, card);
    QFETCH(QList<QByteArray>, commands);
    Campus c(1, 1);
    QVERIFY(c.started);
    c.f.db.exec("insert into ka_tab (kahao, name) values ('0000004711', '张老师')");
    c.f.db.exec("update kebiao set start = '1'");
    c.f.db.exec("update shijianbiao set on_hour = '8', on_min = '0'");
    c.f.link->setClock([] { return QDateTime(QDate(2024, 3, 6), QTime(21, 30, 0)); });
    c.controller(1)->swipe(card);
    QTRY_COMPARE(c.f.db.count("shuaka"), 1);   // every swipe is recorded
    QCOMPARE(c.f.db.value("select kahao || '|' || opentime || '|' || room from shuaka"),
             QString::number(card).rightJustified(10, '0') + "|2024-03-06 21:30:00|" + Campus::ip(1));
    QVERIFY(c.settle(1));
    QCOMPARE(::commands(c.controller(1)), commands);
}

void TestReception::failingStationsDoNotLockOutTheRealOne()
{
    constexpr int kOutsiders = 22;
    Campus c(1, 1, kOutsiders + 1);
    QVERIFY(c.started);
    c.f.db.exec("insert into user_tab (id, quanxian, password) values ('值班员', '操作员', ?)", {passwords::hash("口令")});
    qint64 now = 1'000'000;
    c.f.link->stationService().setClock([&now] { return now; });

    // Twenty-two outsiders: wrong passwords and unknown accounts, all refused (or dropped,
    // beyond the checks that may wait); none takes a slot.
    for (int i = 1; i <= kOutsiders; ++i)
        c.campus->station(i)->login(i % 2 ? QStringLiteral("值班员") : QStringLiteral("guest%1").arg(i),
                                    QStringLiteral("猜测"));
    QTRY_COMPARE(c.campus->station(1)->replies().size(), 1);
    QTRY_COMPARE(c.f.link->pendingLogins(), 0);
    int refused = 0;
    for (int i = 1; i <= kOutsiders; ++i) {
        const auto& r = c.campus->station(i)->replies();
        QVERIFY(r.isEmpty() || r == QList<QByteArray>{link::kLoginRefused});
        refused += r.size();
        const QString account = i % 2 ? QStringLiteral("值班员") : QStringLiteral("guest%1").arg(i);
        QVERIFY(c.f.link->stationService().backoffRemaining(account, c.campus->station(i)->address()) > 0 || r.isEmpty());
    }
    QVERIFY(refused >= StationService::kMaxPendingLogins);
    for (const StationSlot& s : c.f.link->stations())
        QVERIFY(!s.inUse);
    // A refused station trying again at once is not answered (back-off); relays stay ignored.
    c.campus->station(1)->login(QStringLiteral("值班员"), QStringLiteral("口令"));
    c.campus->station(1)->relay(Campus::ip(1), 0x97, 0x97);

    // The real station logs in and relays.
    sim::SimStation* real = c.campus->station(kOutsiders + 1);
    real->login(QStringLiteral("值班员"), QStringLiteral("口令"));
    QTRY_COMPARE(real->replies(), QList<QByteArray>{link::kLoginAccepted});
    QCOMPARE(c.campus->station(1)->replies().size(), 1);
    QVERIFY(commands(c.controller(1)).isEmpty());
    real->relay(Campus::ip(1), 0x97, 0x97);
    QTRY_COMPARE(commands(c.controller(1)), QList<QByteArray>{kPowerOn});
    QTRY_COMPARE(c.kz("kaiji", 1), QString("1"));
    QCOMPARE(c.f.link->stations()[0].address, real->address());

    // Once its back-off has passed, a refused station is answered again.
    now += StationService::backoffAfter(1);
    c.campus->station(1)->login(QStringLiteral("值班员"), QStringLiteral("口令"));
    QTRY_COMPARE(c.campus->station(1)->replies().size(), 2);
    QCOMPARE(c.campus->station(1)->replies().last(), link::kLoginAccepted);
}

void TestReception::burstsAreHandledWholeAndInOrder()
{
    // Several reads' worth at once, from a classroom and from an address that is none.
    Campus c(3, 2);
    QVERIFY(c.started);
    const quint64 received = c.f.link->receivedCount(), handled = c.f.link->handledCount();
    sim::SimController* room = c.controller(1);
    sim::SimController* stranger = c.controller(3);
    // In bursts of 140 (each more than two reads' worth, and within the smallest receive
    // buffer a kernel grants by default).
    for (int burst = 0; burst < 3; ++burst) {
        for (int i = 0; i < 120; ++i) {
            room->state().curtain = i % 2 == 0;   // the last of each burst (i = 119): closed
            room->sendReport();
            if (i % 6 == 0)
                stranger->sendReport();
        }
        QVERIFY(c.settle(1));
        QCOMPARE(c.kz("chuanglian", 1), QString("2"));   // the last report's value, not an earlier one
    }
    QCOMPARE(c.kz("lianjie", 1), QString("90"));
    QCOMPARE(c.kz("lianjie", 3), QString());        // no classroom: nothing written
    QVERIFY(c.f.link->receivedCount() - received >= 3 * 141);
    QCOMPARE(c.f.link->handledCount() - handled, c.f.link->receivedCount() - received);
    QCOMPARE(c.f.link->droppedReceived(), quint64(0));
    QCOMPARE(c.f.link->waitingToHandle(), size_t(0));
}

void TestReception::tapsGetLongDatagramsWhole_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("seen");
    QTest::newRow("just past a report") << 41 << 41;
    QTest::newRow("a card listing") << 600 << 600;
    QTest::newRow("the largest read") << 2048 << 2048;
    QTest::newRow("longer: cut") << 3000 << 2048;
}

void TestReception::tapsGetLongDatagramsWhole()
{
    QFETCH(int, size);
    QFETCH(int, seen);
    Campus c(2, 2);
    QVERIFY(c.started);
    QList<QByteArray> taken;
    QStringList senders;
    const int tap = c.f.link->addTap([&](const QByteArray& data, const QString& sender, quint16 port) {
        if (data.size() <= link::kMaxDatagram || port == 0)
            return false;
        taken << data;
        senders << sender;
        return true;
    });
    QByteArray listing(size, '\0');
    for (int i = 0; i < size; ++i)
        listing[i] = char(i * 7 + 1);
    c.controller(2)->sendToConsole(listing);
    // Reports go on to the state while the tap is there.
    QVERIFY(c.settle(1));
    QCOMPARE(taken.size(), 1);
    QCOMPARE(taken.first(), listing.left(seen));
    QCOMPARE(senders.first(), Campus::ip(2));
    c.f.link->removeTap(tap);
    QVERIFY(c.settle(1));
}

void TestReception::aRepeatedAlarmStateIsWrittenOnce()
{
    Campus c(1, 1);
    QVERIFY(c.started);
    c.f.db.exec("create table yichang_writes (v text)");
    // Every change of the stored state (the flush writes a row's columns in one statement).
    c.f.db.exec("create trigger yichang_written after update of Yichang on KONGZHI "
                "when new.Yichang is not old.Yichang begin insert into yichang_writes values (new.Yichang); end");
    auto writes = [&] { return c.f.db.value("select group_concat(v, ',') from yichang_writes"); };
    sim::SimController* room = c.controller(1);
    for (int i = 0; i < 5; ++i)
        room->sendReport();   // no alarm: cleared, report after report
    QVERIFY(c.settle(1));
    const QString first = writes();   // the first clear writes "0" where nothing was stored yet
    QVERIFY(first.isEmpty() || first == "0");
    for (int i = 0; i < 5; ++i)
        room->sendReport();
    QVERIFY(c.settle(1));
    QCOMPARE(writes(), first);
    room->state().doorOpen = true;
    room->sendReport();
    room->sendReport();
    QVERIFY(c.settle(1));
    room->state().doorOpen = false;
    room->sendReport();
    room->sendReport();
    QVERIFY(c.settle(1));
    QCOMPARE(writes(), QString(first.isEmpty() ? "2,0" : "0,2,0"));
    QCOMPARE(c.kz("Yichang", 1), QString("0"));
}

QTEST_MAIN(TestReception)
#include "test_reception.moc"
