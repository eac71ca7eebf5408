// Card swipes with the schedule check and swipe records, remote stations (login with
// hashed passwords and GBK texts, relays), and the voice-talk signals.

#include "LinkFixture.h"
#include "admin/Passwords.h"

#include <QSignalSpy>

using namespace torvel;
using namespace torvel::test;

namespace {
const QString kA = QStringLiteral("127.0.1.31");
const QString kB = QStringLiteral("127.0.1.32");
const QString kStation = QStringLiteral("127.0.3.1");
const QByteArray kOn = QByteArray("QMTRDZML") + hex("7f00011f9797");
const QByteArray kOff = QByteArray("QMTRDZML") + hex("7f00011f9090");
const QByteArray kTalk = QByteArray("QMTRDZML") + hex("7f0001209292");

QByteArray swipe(const char* digits) { return hex("3c0b") + QByteArray(digits); }

// A talk service with a module for every classroom, recording what the link asks of it.
struct RecordingTalk : TalkService {
    bool talking = false;
    QStringList calls;
    int FindTalkSlot(const QString& ip) override
    {
        calls << "find " + ip;
        return 1;
    }
    bool StartTalk(int) override
    {
        calls << "start";
        talking = true;
        return true;
    }
    void StopTalk() override
    {
        calls << "stop";
        talking = false;
    }
    bool isTalking() const override { return talking; }
};

QByteArray voiceRequest(const QString& ip)
{
    QByteArray d("QMTRDZFH");
    const quint32 a = QHostAddress(ip).toIPv4Address();
    for (int s = 24; s >= 0; s -= 8)
        d += char(a >> s);
    d += char(0);
    d += char(5);
    d += char(0x93);
    d += char(0x93);
    d.resize(27, '\0');
    d[26] = 1;
    return d;
}
} // namespace

class TestStations : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { passwords::useMinimalCostForTests(); }
    void swipeAtAnyKnownClassroom_data();
    void swipeAtAnyKnownClassroom();
    void scheduleCheck_data();
    void scheduleCheck();
    void login_data();
    void login();
    void loginIsReadAsFortyBytes();
    void loginCheckDoesNotHoldUpDatagrams();
    void twentyFirstStationGetsNoSlot();
    void relay();
    void speakSignalsActOncePerChange();
    void talkAcceptedAndRequested();
    void voiceRequestInFeedbackReport();
};

void TestStations::swipeAtAnyKnownClassroom_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<QByteArrayList>("controllerGets");
    QTest::addColumn<QString>("holder");
    QTest::addColumn<QString>("recorded");   // shuaka kahao, empty: no record
    QTest::newRow("registered, not selected") << kA << swipe("0000012345") << false << QByteArrayList{kOn}
                                              << "王老师" << "0000012345";
    QTest::newRow("registered, selected") << kA << swipe("0000012345") << true << QByteArrayList{kOn} << "王老师"
                                          << "0000012345";
    QTest::newRow("unregistered: no power, still recorded") << kA << swipe("0000099999") << false << QByteArrayList{}
                                                            << "" << "0000099999";
    QTest::newRow("short swipe") << kA << swipe("00001") << false << QByteArrayList{} << "" << "00001";
    QTest::newRow("unknown controller") << QStringLiteral("127.0.1.99") << swipe("0000012345") << false
                                        << QByteArrayList{} << "" << "";
}

void TestStations::swipeAtAnyKnownClassroom()
{
    QFETCH(QString, sender);
    QFETCH(QByteArray, data);
    QFETCH(bool, selected);
    QFETCH(QByteArrayList, controllerGets);
    QFETCH(QString, holder);
    QFETCH(QString, recorded);
    LinkFixture f;
    Peer controller(sender, appSettings().controllerPort);
    f.db.addClassroom("A", kA);
    f.db.exec("insert into ka_tab (kahao, name) values ('0000012345', '李老师'), ('0000012345', '王老师')");
    f.host.ctlIp = selected ? sender : kB;
    f.link->setClock([] { return QDateTime(QDate(2024, 3, 6), QTime(10, 0, 5)); });
    f.link->dispatchDatagram(data, sender, 1550);
    QCOMPARE(LinkFixture::receivedUntilMarker(*f.link, controller, sender), controllerGets);
    QCOMPARE(f.db.value("select ifnull(socket_no, '') from KONGZHI"), holder);
    QCOMPARE(f.db.value("select kahao from shuaka"), recorded);
    if (!recorded.isEmpty())
        QCOMPARE(f.db.value("select opentime || '|' || room from shuaka"), "2024-03-06 10:00:05|" + sender);
    QCOMPARE(f.host.dataRefreshes, selected ? 1 : 0);
}

void TestStations::scheduleCheck_data()
{
    QTest::addColumn<bool>("scheduleOn");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QStringList>("periods");   // "number hh:mm" rows to set
    QTest::addColumn<QString>("listedIn");      // schedule table naming the classroom
    QTest::addColumn<bool>("poweredOff");
    const QDateTime wed10(QDate(2024, 3, 6), QTime(10, 0));
    QTest::newRow("schedule off") << false << wed10 << QStringList{} << "" << false;
    QTest::newRow("59 minutes, class listed") << true << wed10 << QStringList{"4 10:59"} << "kebiao_304" << false;
    QTest::newRow("59 minutes before, class listed") << true << wed10 << QStringList{"4 9:01"} << "kebiao_304" << false;
    QTest::newRow("59 minutes, other period listed") << true << wed10 << QStringList{"4 10:59"} << "kebiao_305" << true;
    QTest::newRow("60 minutes") << true << wed10 << QStringList{"4 11:00"} << "kebiao_304" << true;
    QTest::newRow("tie: earlier row decides") << true << wed10 << QStringList{"2 9:30", "3 10:30"} << "kebiao_302" << false;
    QTest::newRow("tie: later row ignored") << true << wed10 << QStringList{"2 9:30", "3 10:30"} << "kebiao_303" << true;
    QTest::newRow("Sunday is day 7") << true << QDateTime(QDate(2024, 3, 10), QTime(8, 0)) << QStringList{"1 8:10"}
                                     << "kebiao_701" << false;
}

void TestStations::scheduleCheck()
{
    QFETCH(bool, scheduleOn);
    QFETCH(QDateTime, now);
    QFETCH(QStringList, periods);
    QFETCH(QString, listedIn);
    QFETCH(bool, poweredOff);
    LinkFixture f;
    Peer controller(kA, appSettings().controllerPort);
    f.db.addClassroom("A101", kA);
    f.db.exec("update shijianbiao set on_hour = '23', on_min = '59'");   // far from any test time
    f.db.exec("update kebiao set start = ?", {scheduleOn ? "1" : "0"});
    for (const QString& p : periods) {
        const QStringList parts = p.split(' ');
        f.db.exec("update shijianbiao set on_hour = ?, on_min = ? where number = ?",
                  {parts[1].section(':', 0, 0), parts[1].section(':', 1, 1), parts[0]});
    }
    if (!listedIn.isEmpty())
        f.db.exec("insert into " + listedIn + " (name) values ('A101')");
    f.link->setClock([now] { return now; });
    f.link->CheckSwipeAgainstSchedule(kA);
    QCOMPARE(LinkFixture::receivedUntilMarker(*f.link, controller, kA),
             poweredOff ? QByteArrayList{kOff} : QByteArrayList{});
}

void TestStations::login_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("storedBecomesHash");
    const QByteArray id = link::encodeGbk("管理员");
    QTest::newRow("GBK account and password") << passwords::hash("密码1") << link::buildLogin(id, link::encodeGbk("密码1"))
                                              << link::kLoginAccepted << true;
    QTest::newRow("wrong password") << passwords::hash("密码1") << link::buildLogin(id, "x") << link::kLoginRefused << true;
    QTest::newRow("unknown account") << passwords::hash("a") << link::buildLogin("nobody", "a") << link::kLoginRefused
                                     << true;
    QTest::newRow("old plain password is accepted and hashed") << "abc" << link::buildLogin(id, "abc")
                                                               << link::kLoginAccepted << true;
    QTest::newRow("plain password refused stays") << "abc" << link::buildLogin(id, "abd") << link::kLoginRefused << false;
    QTest::newRow("further at signs dropped") << passwords::hash("ab") << link::buildLogin(id, "a@b")
                                              << link::kLoginAccepted << true;
    QTest::newRow("no at sign: empty password") << passwords::hash("pw") << QByteArray("co") + id << link::kLoginRefused << true;
}

void TestStations::login()
{
    QFETCH(QString, stored);
    QFETCH(QByteArray, datagram);
    QFETCH(QByteArray, reply);
    QFETCH(bool, storedBecomesHash);
    LinkFixture f;
    f.db.exec("insert into user_tab (id, quanxian, password) values ('管理员', '管理员', ?)", {stored});
    Peer station(kStation, 0);
    station.sendToConsole(datagram);
    const QNetworkDatagram d = station.next();
    QCOMPARE(d.data(), reply);
    QCOMPARE(d.senderPort(), int(appSettings().controllerPort));
    const StationSlot& slot = f.link->stations()[0];
    QCOMPARE(slot.address, kStation);
    QCOMPARE(slot.port, QString::number(station.port()));
    QCOMPARE(slot.user, reply == link::kLoginAccepted ? QString("管理员") : QString());
    QCOMPARE(passwords::isHash(f.db.value("select password from user_tab")), storedBecomesHash);
}

void TestStations::loginIsReadAsFortyBytes()
{
    LinkFixture f;
    const QByteArray password(32, 'p');
    f.db.exec("insert into user_tab (id, quanxian, password) values ('admin', '管理员', ?)",
              {passwords::hash(QString::fromLatin1(password))});
    Peer station(kStation, 0);
    station.sendToConsole(link::buildLogin("admin", password + "X"));   // 41 bytes
    QCOMPARE(station.nextData(), link::kLoginAccepted);
}

void TestStations::loginCheckDoesNotHoldUpDatagrams()
{
    LinkFixture f;
    f.db.addClassroom("A", kA, kVersion09);
    f.db.exec("insert into user_tab (id, quanxian, password) values ('admin', '管理员', ?)", {passwords::hash("pw")});
    QSignalSpy answered(f.link.get(), &ControllerLink::loginAnswered);
    f.link->dispatchDatagram(link::buildLogin("admin", "pw"), kStation, 4000);
    f.link->dispatchDatagram(link::buildLogin("admin", "pw"), kStation, 4000);   // same station: dropped
    QCOMPARE(f.link->pendingLogins(), 1);
    f.link->dispatchDatagram(hex("1122") + "F2111110", kA, 1550);   // handled while the check runs
    QCOMPARE(f.db.value("select kaiji from KONGZHI"), QString("1"));
    QVERIFY(answered.wait(5000));
    QCOMPARE(answered.first().value(1).toBool(), true);
    QCOMPARE(f.link->pendingLogins(), 0);
    QCOMPARE(f.link->stations()[0].user, QString("admin"));
}

void TestStations::twentyFirstStationGetsNoSlot()
{
    LinkFixture f;
    for (int i = 1; i <= 20; ++i)
        f.link->dispatchDatagram("co", QStringLiteral("127.0.3.%1").arg(i), 5000);   // takes a slot, no reply
    f.link->dispatchDatagram("co", QStringLiteral("127.0.3.5"), 5001);   // same station, same slot
    f.link->dispatchDatagram(link::buildLogin("a", "b"), QStringLiteral("127.0.3.21"), 5000);
    QCOMPARE(f.link->pendingLogins(), 0);
    QCOMPARE(f.link->stations()[4].port, QString("5001"));
    for (const StationSlot& s : f.link->stations())
        QVERIFY(s.address != QLatin1String("127.0.3.21"));
}

void TestStations::relay()
{
    LinkFixture f;
    Peer target(kA, appSettings().controllerPort);
    f.db.addClassroom("A", kA);
    f.db.exec("update KONGZHI set Yichang = '1'");
    f.db.exec("insert into user_tab (id, quanxian, password) values ('op', '操作员', ?)", {passwords::hash("pw")});
    f.link->dispatchDatagram(link::buildRelay(kA, 0x97, 0x97), kStation, 4000);   // not logged in: ignored
    QCOMPARE(LinkFixture::receivedUntilMarker(*f.link, target, kA), QByteArrayList{});

    QSignalSpy answered(f.link.get(), &ControllerLink::loginAnswered);
    f.link->dispatchDatagram(link::buildLogin("op", "pw"), kStation, 4000);
    QVERIFY(answered.wait(5000));
    f.link->clearRepeatGuard();
    f.link->dispatchDatagram(link::buildRelay(kA, 0x88, 0x88), kStation, 4000);
    f.link->dispatchDatagram(link::buildRelay(kA, 0x41, 0x41), kStation, 4000);   // guard set: not sent
    f.link->dispatchDatagram(link::buildRelay(kA, 0x90, 0x90), kStation, 4000);   // repeatable
    QCOMPARE(LinkFixture::receivedUntilMarker(*f.link, target, kA),
             (QByteArrayList{QByteArray("QMTRDZML") + hex("7f00011f8888"), QByteArray("QMTRDZML") + hex("7f00011f9090")}));
    QCOMPARE(f.db.value("select Yichang from KONGZHI"), QString("4"));
    QCOMPARE(f.host.soundStops, 1);
}

void TestStations::speakSignalsActOncePerChange()
{
    LinkFixture f;
    f.db.addClassroom("A", kA);
    const QString noModule = kA + kNoModuleMessage;
    for (int code : {147, 147, 148, 147, 99})
        f.link->dispatchDatagram(QByteArray("SPEAK") + char(code), kA, 1550);
    QCOMPARE(MessageBox::history(), (QStringList{noModule, "对方已关闭语音对讲", noModule}));
    QCOMPARE(f.link->speakState(), 3);
    QCOMPARE(f.host.callHidden, 1);
}

void TestStations::talkAcceptedAndRequested()
{
    LinkFixture f;
    RecordingTalk talk;
    f.link->setTalkService(&talk);
    Peer selected(QStringLiteral("127.0.1.32"), appSettings().controllerPort);
    f.host.ctlIp = QStringLiteral("127.0.1.32");
    MessageBox::setNextAnswer(QMessageBox::Cancel);
    f.link->dispatchDatagram(QByteArray("SPEAK\x93"), kA, 1550);   // asked, cancelled: nothing sent
    QCOMPARE(talk.calls, QStringList{"find " + kA});
    MessageBox::setNextAnswer(QMessageBox::Ok);
    f.link->dispatchDatagram(QByteArray("SPEAK\x94"), kA, 1550);
    f.link->dispatchDatagram(QByteArray("SPEAK\x93"), kA, 1550);   // asked, accepted
    f.link->dispatchDatagram(QByteArray("SPEAK\x92"), kA, 1550);   // accepted by the classroom
    QCOMPARE(talk.calls, (QStringList{"find " + kA, "stop", "find " + kA, "start", "find " + kA, "start"}));
    QCOMPARE(LinkFixture::receivedUntilMarker(*f.link, selected, f.host.ctlIp), (QByteArrayList{kTalk, kTalk}));
    QCOMPARE(MessageBox::lastText(), QString("对方已经接收请求！"));
}

void TestStations::voiceRequestInFeedbackReport()
{
    LinkFixture f;
    RecordingTalk talk;
    f.link->setTalkService(&talk);
    Peer b(kB, appSettings().controllerPort);
    f.db.addClassroom("A", kA);
    f.db.addClassroom("B", kB);
    f.db.exec("update KONGZHI set kaiji = '1'");
    f.host.ctlIp = kA;
    MessageBox::setNextAnswer(QMessageBox::Ok);
    f.link->dispatchDatagram(voiceRequest(kB), kB, 1550);
    QCOMPARE(f.host.ctlIp, kB);   // the request selects its classroom
    QCOMPARE(f.db.value("select kaiji from KONGZHI where ctl_ip = ?", {kB}), QString("1"));   // no power information
    QCOMPARE(talk.calls, (QStringList{"find " + kB, "start"}));
    QCOMPARE(f.link->talkPeer(), kB);
    QVERIFY(!f.link->talkRequestsAllowed());
    // The peer asks again while talking: the third request ends the talk.
    f.link->dispatchDatagram(voiceRequest(kB), kB, 1550);
    f.link->dispatchDatagram(voiceRequest(kB), kB, 1550);
    QVERIFY(talk.talking);
    f.link->dispatchDatagram(voiceRequest(kB), kB, 1550);
    QVERIFY(!talk.talking);
    QCOMPARE(MessageBox::lastText(), QString("对方已关闭语音对讲"));
    // Not talking and not re-allowed yet: ignored; timer 27 allows one again.
    talk.calls.clear();
    f.link->dispatchDatagram(voiceRequest(kB), kB, 1550);
    QVERIFY(talk.calls.isEmpty());
    f.link->OnTalkReallowTick();
    MessageBox::setNextAnswer(QMessageBox::Ok);
    f.link->dispatchDatagram(voiceRequest(kB), kB, 1550);
    QCOMPARE(talk.calls, (QStringList{"find " + kB, "start"}));
    QCOMPARE(LinkFixture::receivedUntilMarker(*f.link, b, kB), (QByteArrayList{
        QByteArray("QMTRDZML") + hex("7f0001209292"), QByteArray("QMTRDZML") + hex("7f0001209292")}));
}

QTEST_MAIN(TestStations)
#include "test_stations.moc"
