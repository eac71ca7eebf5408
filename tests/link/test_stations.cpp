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

// A swipe is the header bytes 3c 0b followed by the card number as ASCII digits.
QByteArray swipe(const char* digits) { return hex("3c0b") + QByteArray(digits); }

// voiceRequest builds the magic, then the sender's IPv4 address most significant byte first, then
// 00 05 93 93. The result is zero-padded to 27 bytes and the last byte is set to 1; 8 + 4 + 4 = 16
// bytes, so eleven bytes of padding follow.
QByteArray voiceRequest(const QString& ip)
{
    QByteArray d("QMTRDZFH");
    // An unparsable ip would give 0, and all four address bytes would then be zero.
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
    // Hashing at the lowest cost keeps the many hash and verify calls in these tests fast.
    void initTestCase() { passwords::useMinimalCostForTests(); }
    void swipeAtAnyKnownClassroom_data();
    void swipeAtAnyKnownClassroom();
    void swipeIsHeldAgainstTheSchedule();
    void login_data();
    void login();
    void loginIsReadAsFortyBytes();
    void loginCheckDoesNotHoldUpDatagrams();
    void twentyFirstStationGetsNoSlot();
    void failedLoginsBackOff();
    void relay();
    void speakSignalsActOncePerChange();
    void talkAcceptedAndRequested();
    void voiceRequestInFeedbackReport();
    void talkIsKeptFromOtherClassrooms();
};

void TestStations::swipeAtAnyKnownClassroom_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<QByteArrayList>("controllerGets");
    QTest::addColumn<QString>("holder");
    QTest::addColumn<QString>("recorded");   // shuaka kahao, empty: no record
    // The card number is inserted twice under two names, and the holder stored for the classroom
    // is the second one, 王老师.
    QTest::newRow("registered, not selected") << kA << swipe("0000012345") << false << QByteArrayList{kOn}
                                              << "王老师" << "0000012345";
    QTest::newRow("registered, selected") << kA << swipe("0000012345") << true << QByteArrayList{kOn} << "王老师"
                                          << "0000012345";
    // An unregistered card powers nothing and leaves no holder, but the swipe is still recorded.
    QTest::newRow("unregistered: no power, still recorded") << kA << swipe("0000099999") << false << QByteArrayList{}
                                                            << "" << "0000099999";
    // A five-digit swipe is recorded as sent and powers nothing.
    QTest::newRow("short swipe") << kA << swipe("00001") << false << QByteArrayList{} << "" << "00001";
    // A sender that is not a classroom row gets nothing, and its swipe is not recorded.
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
    // selected decides whether the window shows the swiping classroom or kB.
    f.host.ctlIp = selected ? sender : kB;
    // With the clock fixed, the recorded opentime can be compared exactly.
    f.link->setClock([] { return QDateTime(QDate(2024, 3, 6), QTime(10, 0, 5)); });
    f.link->dispatchDatagram(data, sender, 1550);
    QCOMPARE(LinkFixture::receivedUntilMarker(*f.link, controller, sender), controllerGets);
    QCOMPARE(f.db.value("select ifnull(socket_no, '') from KONGZHI"), holder);
    QCOMPARE(f.db.value("select kahao from shuaka"), recorded);
    if (!recorded.isEmpty())
        QCOMPARE(f.db.value("select opentime || '|' || room from shuaka"), "2024-03-06 10:00:05|" + sender);
    // The host's data is refreshed only when the swipe comes from the classroom the window shows.
    QCOMPARE(f.host.dataRefreshes, selected ? 1 : 0);
}

void TestStations::swipeIsHeldAgainstTheSchedule()
{
    // The schedule is on and no period is near: a registered card's power-on is taken back
    // at once; an unregistered card switches nothing.
    LinkFixture f;
    Peer controller(kA, appSettings().controllerPort);
    f.db.addClassroom("A", kA);
    f.db.exec("insert into ka_tab (kahao, name) values ('0000012345', '王老师')");
    // Turning the schedule on with an on-time of 8:00 and swiping at 21:00 puts the swipe outside
    // any period.
    f.db.exec("update kebiao set start = '1'");
    f.db.exec("update shijianbiao set on_hour = '8', on_min = '0'");
    f.link->setClock([] { return QDateTime(QDate(2024, 3, 6), QTime(21, 0)); });
    f.link->dispatchDatagram(swipe("0000012345"), kA, 1550);
    // Both swipes are recorded, even though the second switches nothing.
    QCOMPARE(LinkFixture::receivedUntilMarker(*f.link, controller, kA), (QByteArrayList{kOn, kOff}));
    f.link->dispatchDatagram(swipe("0000099999"), kA, 1550);
    QCOMPARE(LinkFixture::receivedUntilMarker(*f.link, controller, kA), QByteArrayList{});
    QCOMPARE(f.db.count("shuaka"), 2);
}

void TestStations::login_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("storedBecomesHash");
    // The account name is encoded as GBK, as a station sends it.
    const QByteArray id = link::encodeGbk("管理员");
    QTest::newRow("GBK account and password") << passwords::hash("密码1") << link::buildLogin(id, link::encodeGbk("密码1"))
                                              << link::kLoginAccepted << true;
    QTest::newRow("wrong password") << passwords::hash("密码1") << link::buildLogin(id, "x") << link::kLoginRefused << true;
    QTest::newRow("unknown account") << passwords::hash("a") << link::buildLogin("nobody", "a") << link::kLoginRefused
                                     << true;
    // A stored password that is not a hash is compared as plain text. On a match the login is
    // accepted and the stored value is replaced by a hash; on a mismatch it stays plain.
    QTest::newRow("old plain password is accepted and hashed") << "abc" << link::buildLogin(id, "abc")
                                                               << link::kLoginAccepted << true;
    QTest::newRow("plain password refused stays") << "abc" << link::buildLogin(id, "abd") << link::kLoginRefused << false;
    // The stored hash is of "ab", so "a@b" is read as "ab": at signs after the first are dropped.
    QTest::newRow("further at signs dropped") << passwords::hash("ab") << link::buildLogin(id, "a@b")
                                              << link::kLoginAccepted << true;
    // With no at sign, the password is empty and the login is refused. The stored value is already
    // a hash, so storedBecomesHash is true.
    QTest::newRow("no at sign: empty password") << passwords::hash("pw") << QByteArray("co") + id << link::kLoginRefused << true;
}

void TestStations::login()
{
    QFETCH(QString, stored);
    QFETCH(QByteArray, datagram);
    QFETCH(QByteArray, reply);
    QFETCH(bool, storedBecomesHash);
    LinkFixture f;
    // The stored column holds either a hash or, for the plain-text rows, the raw password.
    f.db.exec("insert into user_tab (id, quanxian, password) values ('管理员', '管理员', ?)", {stored});
    // Port 0 lets the station peer take a free port, which the slot must then record.
    Peer station(kStation, 0);
    station.sendToConsole(datagram);
    const QNetworkDatagram d = station.next();
    QCOMPARE(d.data(), reply);
    // The reply comes from the controller port, which shows the console answers through the
    // controller socket.
    QCOMPARE(d.senderPort(), int(appSettings().controllerPort));
    // Only a successful login takes a slot.
    const StationSlot& slot = f.link->stations()[0];
    const bool accepted = reply == link::kLoginAccepted;
    QCOMPARE(slot.address, accepted ? kStation : QString());
    QCOMPARE(slot.port, accepted ? QString::number(station.port()) : QString());
    QCOMPARE(slot.user, accepted ? QString("管理员") : QString());
    // isHash tells whether the stored password is now in hashed form, which distinguishes the
    // plain-text rows.
    QCOMPARE(passwords::isHash(f.db.value("select password from user_tab")), storedBecomesHash);
}

void TestStations::loginIsReadAsFortyBytes()
{
    LinkFixture f;
    // The 32-character password plus the trailing X fills the datagram past forty bytes. Only
    // forty are read, so the X falls off and the stored hash of 32 p's matches.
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
    // The first login starts a password check that finishes asynchronously.
    f.link->dispatchDatagram(link::buildLogin("admin", "pw"), kStation, 4000);
    f.link->dispatchDatagram(link::buildLogin("admin", "pw"), kStation, 4000);   // same station: dropped
    // The repeated login from the same station adds no second pending check.
    QCOMPARE(f.link->pendingLogins(), 1);
    f.link->dispatchDatagram(hex("1122") + "F2111110", kA, 1550);   // handled while the check runs
    // kaiji is already 1 here, before the login answer arrives, so the status datagram was applied
    // while the check was still pending.
    QCOMPARE(f.db.value("select kaiji from KONGZHI"), QString("1"));
    QVERIFY(answered.wait(5000));
    // The signal's second argument is whether the login was accepted.
    QCOMPARE(answered.first().value(1).toBool(), true);
    QCOMPARE(f.link->pendingLogins(), 0);
    QCOMPARE(f.link->stations()[0].user, QString("admin"));
}

void TestStations::twentyFirstStationGetsNoSlot()
{
    LinkFixture f;
    // now is the station service's clock in milliseconds, moved forward by hand.
    qint64 now = 1'000'000;
    f.link->stationService().setClock([&now] { return now; });
    f.db.exec("insert into user_tab (id, quanxian, password) values ('a', '操作员', ?)", {passwords::hash("b")});
    QSignalSpy answered(f.link.get(), &ControllerLink::loginAnswered);
    auto login = [&](int station, quint16 port) {
        f.link->dispatchDatagram(link::buildLogin("a", "b"), QStringLiteral("127.0.3.%1").arg(station), port);
    };
    f.link->dispatchDatagram("co", QStringLiteral("127.0.3.99"), 5000);   // no account: takes nothing, no reply
    // Station i takes slot i-1, and the clock moves one second per login, so slot 0 holds the
    // oldest last use.
    for (int i = 1; i <= 20; ++i) {
        login(i, 5000);
        now += 1000;
        // QTRY_COMPARE polls, since each answer comes only after the asynchronous check.
        QTRY_COMPARE(answered.size(), i);
    }
    login(5, 5001);   // same station, same slot
    QTRY_COMPARE(answered.size(), 21);
    // Station 5 keeps slot 4 and only its port is updated.
    QCOMPARE(f.link->stations()[4].port, QString("5001"));
    login(21, 5000);   // every slot in use: no check, no reply
    QCOMPARE(f.link->pendingLogins(), 0);
    for (const StationSlot& s : f.link->stations())
        QVERIFY(s.address != QLatin1String("127.0.3.21"));

    // A slot unused for the setting's time (24 h) goes to a new station: the one used longest ago.
    now += 24LL * 3600 * 1000 - 20 * 1000 + 1000;   // station 1 idle 24 h; station 2 not yet
    f.link->dispatchDatagram(link::buildRelay("127.0.1.1", 0x41, 0x41), QStringLiteral("127.0.3.3"), 5000);
    login(21, 5000);
    QTRY_COMPARE(answered.size(), 22);
    // Slot 0 held station 1, the one used longest ago, so station 21 takes it.
    QCOMPARE(f.link->stations()[0].address, QString("127.0.3.21"));
    // Exactly 24 h idle is not enough: station 22 gets no slot and no check starts.
    login(22, 5000);   // station 2 was used a second later: not idle long enough
    QCOMPARE(f.link->pendingLogins(), 0);
    // One more second puts station 2 past 24 h, so slot 1 is handed to station 22.
    now += 1000;
    login(22, 5000);
    QTRY_COMPARE(answered.size(), 23);
    QCOMPARE(f.link->stations()[1].address, QString("127.0.3.22"));
}

void TestStations::failedLoginsBackOff()
{
    LinkFixture f;
    qint64 now = 1'000'000;
    f.link->stationService().setClock([&now] { return now; });
    f.db.exec("insert into user_tab (id, quanxian, password) values ('a', '操作员', ?)", {passwords::hash("b")});
    f.db.exec("insert into user_tab (id, quanxian, password) values ('c', '操作员', ?)", {passwords::hash("d")});
    QSignalSpy answered(f.link.get(), &ControllerLink::loginAnswered);
    int expected = 0;
    auto login = [&](const char* account, const char* password, const QString& from) {
        f.link->dispatchDatagram(link::buildLogin(account, password), from, 5000);
    };
    // Each pass fails once, checks the full wait, then tries the right password 1 ms too early,
    // and finally moves the clock to the exact end of the wait.
    for (int failures = 1; failures <= 8; ++failures) {
        login("a", "x", kStation);
        ++expected;
        QTRY_COMPARE(answered.size(), expected);
        QCOMPARE(answered.last().value(1).toBool(), false);
        const qint64 wait = StationService::backoffAfter(failures);
        // Straight after a failure, the remaining wait equals backoffAfter for the current failure
        // count.
        QCOMPARE(f.link->stationService().backoffRemaining("a", kStation), wait);
        now += wait - 1;
        login("a", "b", kStation);   // too early: dropped
        QCOMPARE(f.link->pendingLogins(), 0);
        if (failures == 3) {
            // Another account's valid login from the same station does not clear a's count.
            login("c", "d", kStation);
            ++expected;
            QTRY_COMPARE(answered.size(), expected);
            QCOMPARE(answered.last().value(1).toBool(), true);
            // 1 ms is still left: the other account's success neither shortened a's wait nor reset
            // a's count.
            QCOMPARE(f.link->stationService().backoffRemaining("a", kStation), 1);
        }
        now += 1;
    }
    // After eight failures the wait is 60000 ms.
    QCOMPARE(StationService::backoffAfter(8), 60000);
    // Other stations are not held up by one station's failures.
    login("a", "b", QStringLiteral("127.0.3.2"));
    QTRY_COMPARE(answered.size(), expected + 1);
    ++expected;
    QCOMPARE(answered.last().value(1).toBool(), true);
    // A success clears the count.
    login("a", "b", kStation);
    QTRY_COMPARE(answered.size(), expected + 1);
    QCOMPARE(answered.last().value(1).toBool(), true);
    QCOMPARE(f.link->stationService().backoffRemaining("a", kStation), 0);
}

void TestStations::relay()
{
    LinkFixture f;
    Peer target(kA, appSettings().controllerPort);
    f.db.addClassroom("A", kA);
    // Yichang starts at 1; the relay leaves it at 4.
    f.db.exec("update KONGZHI set Yichang = '1'");
    f.db.exec("insert into user_tab (id, quanxian, password) values ('op', '操作员', ?)", {passwords::hash("pw")});
    // A relay from a station with no slot is ignored.
    f.link->dispatchDatagram(link::buildRelay(kA, 0x97, 0x97), kStation, 4000);   // not logged in: ignored
    QCOMPARE(LinkFixture::receivedUntilMarker(*f.link, target, kA), QByteArrayList{});

    QSignalSpy answered(f.link.get(), &ControllerLink::loginAnswered);
    f.link->dispatchDatagram(link::buildLogin("op", "pw"), kStation, 4000);
    QVERIFY(answered.wait(5000));
    // Clearing the guard lets the first relayed command through; that command sets the guard
    // again.
    f.link->clearRepeatGuard();
    f.link->dispatchDatagram(link::buildRelay(kA, 0x88, 0x88), kStation, 4000);
    f.link->dispatchDatagram(link::buildRelay(kA, 0x41, 0x41), kStation, 4000);   // guard set: not sent
    f.link->dispatchDatagram(link::buildRelay(kA, 0x90, 0x90), kStation, 4000);   // repeatable
    // Both relayed commands carry kA's address bytes 7f 00 01 1f.
    QCOMPARE(LinkFixture::receivedUntilMarker(*f.link, target, kA),
             (QByteArrayList{QByteArray("QMTRDZML") + hex("7f00011f8888"), QByteArray("QMTRDZML") + hex("7f00011f9090")}));
    QCOMPARE(f.db.value("select Yichang from KONGZHI"), QString("4"));
    // The relay stops the sound once.
    QCOMPARE(f.host.soundStops, 1);
}

void TestStations::speakSignalsActOncePerChange()
{
    LinkFixture f;
    f.db.addClassroom("A", kA);
    const QString noModule = kA + kNoModuleMessage;
    // 147 and 148 are the codes 0x93 and 0x94. The repeated 147 is dropped because the state is
    // unchanged, and 99 shows no message.
    for (int code : {147, 147, 148, 147, 99})
        f.link->dispatchDatagram(QByteArray("SPEAK") + char(code), kA, 1550);
    QCOMPARE(MessageBox::history(), (QStringList{noModule, "对方已关闭语音对讲", noModule}));
    QCOMPARE(f.link->speakState(), 3);
    // Only one call is hidden across the whole sequence.
    QCOMPARE(f.host.callHidden, 1);
}

// The accept and end codes go to the classroom of the talk, whichever classroom the window
// shows; accepting a second talk ends the first one first.
void TestStations::talkAcceptedAndRequested()
{
    LinkFixture f;
    f.db.addClassroom("A", kA);
    // RecordingTalk logs each call to the talk service as a string, in order.
    RecordingTalk talk;
    f.link->setTalkService(&talk);
    Peer a(kA, appSettings().controllerPort);
    Peer selected(kB, appSettings().controllerPort);
    f.host.ctlIp = kB;   // the window shows another classroom
    const QByteArray acceptA = QByteArray("QMTRDZML") + hex("7f00011f9292");
    const QByteArray endA = QByteArray("QMTRDZML") + hex("7f00011f9494");
    MessageBox::setNextAnswer(QMessageBox::Cancel);
    f.link->dispatchDatagram(QByteArray("SPEAK\x93"), kA, 1550);   // asked, cancelled: nothing sent
    // A cancelled question only looks the classroom up: no talk starts and nothing is sent.
    QCOMPARE(talk.calls, QStringList{"find " + kA});
    // The question names the classroom and its group; the request and the answer are logged.
    QCOMPARE(MessageBox::lastText(), QString("A（一号楼）请求视频语音对话，是否接收？"));
    // Both the request and the operator's refusal are logged, naming the classroom and its
    // address.
    QCOMPARE(f.db.value("select group_concat(mingcheng || '|' || caozuo || '|' || mubiao, ';') from Table_Log"),
             "A|请求视频语音对话|" + kA + ";操作员|拒绝A的视频语音对话请求|" + kA);
    MessageBox::setNextAnswer(QMessageBox::Ok);
    f.link->dispatchDatagram(QByteArray("SPEAK\x94"), kA, 1550);   // no talk: the selected classroom hears the end
    f.link->dispatchDatagram(QByteArray("SPEAK\x93"), kA, 1550);   // asked, accepted
    QCOMPARE(f.link->talkControllerIp(), kA);
    f.link->dispatchDatagram(QByteArray("SPEAK\x92"), kA, 1550);   // accepted by the classroom: a new talk
    // The order is: the cancelled find; stop for 0x94; find and start for the accepted 0x93; then
    // find, stop and start when the classroom accepts, since the running talk ends first.
    QCOMPARE(talk.calls, (QStringList{"find " + kA, "stop", "find " + kA, "start", "find " + kA, "stop", "start"}));
    QCOMPARE(MessageBox::lastText(), QString("对方已经接收请求！"));
    f.link->StopTalk();   // "停止对讲"
    QCOMPARE(f.link->speakState(), 4);
    QCOMPARE(f.link->talkControllerIp(), QString());
    // A receives the accept code twice and the end code twice. The end sent on 0x94 with no talk
    // went to the selected classroom, kB.
    QCOMPARE(LinkFixture::receivedUntilMarker(*f.link, a, kA), (QByteArrayList{acceptA, endA, acceptA, endA}));
    f.link->CallSelectedClassroom();   // "呼叫"
    // kB receives that earlier end code first, then the call code 91 91.
    QCOMPARE(LinkFixture::receivedUntilMarker(*f.link, selected, kB),
             (QByteArrayList{QByteArray("QMTRDZML") + hex("7f0001209494"), QByteArray("QMTRDZML") + hex("7f0001209191")}));
}

void TestStations::voiceRequestInFeedbackReport()
{
    LinkFixture f;
    RecordingTalk talk;
    f.link->setTalkService(&talk);
    Peer b(kB, appSettings().controllerPort);
    f.db.addClassroom("A", kA);
    f.db.addClassroom("B", kB);
    // kaiji is set to 1 beforehand so it can be checked that a voice request leaves it unchanged.
    f.db.exec("update KONGZHI set kaiji = '1'");
    f.host.ctlIp = kA;
    MessageBox::setNextAnswer(QMessageBox::Ok);
    f.link->dispatchDatagram(voiceRequest(kB), kB, 1550);
    QCOMPARE(f.host.ctlIp, kB);   // the request selects its classroom
    QCOMPARE(f.db.value("select kaiji from KONGZHI where ctl_ip = ?", {kB}), QString("1"));   // no power information
    QCOMPARE(talk.calls, (QStringList{"find " + kB, "start"}));
    QCOMPARE(f.link->talkPeer(), kB);
    // While a talk runs, further requests are not treated as new calls.
    QVERIFY(!f.link->talkRequestsAllowed());
    // The peer asks again while talking: the third request ends the talk.
    f.link->dispatchDatagram(voiceRequest(kB), kB, 1550);
    f.link->dispatchDatagram(voiceRequest(kB), kB, 1550);
    QVERIFY(talk.talking);
    // The third request in a row ends the talk.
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
    // kB receives an accept for each talk that started and an end for the talk that was closed.
    QCOMPARE(LinkFixture::receivedUntilMarker(*f.link, b, kB), (QByteArrayList{kTalk, QByteArray("QMTRDZML") + hex("7f0001209494"), kTalk}));

    // Another classroom asks during the talk and the operator takes it: the first talk ends
    // (148 to B) before A is answered (146 to A) and its talk opens; the peer stays B.
    Peer a(kA, appSettings().controllerPort);
    talk.calls.clear();
    MessageBox::setNextAnswer(QMessageBox::Ok);
    f.link->dispatchDatagram(voiceRequest(kA), kA, 1550);
    // Taking A's request stops the talk with B before A's talk starts.
    QCOMPARE(talk.calls, (QStringList{"find " + kA, "stop", "start"}));
    QCOMPARE(f.link->talkPeer(), kB);
    QCOMPARE(f.link->talkControllerIp(), kA);
    QCOMPARE(LinkFixture::receivedUntilMarker(*f.link, b, kB), (QByteArrayList{QByteArray("QMTRDZML") + hex("7f0001209494")}));
    QCOMPARE(LinkFixture::receivedUntilMarker(*f.link, a, kA), (QByteArrayList{QByteArray("QMTRDZML") + hex("7f00011f9292")}));
}


// While a talk runs only its classroom ends it; a classroom that was not called cannot take
// it over; a talk that breaks off on the module's side ends as "停止对讲" would.
void TestStations::talkIsKeptFromOtherClassrooms()
{
    LinkFixture f;
    f.db.addClassroom("A", kA);
    f.db.addClassroom("B", kB);
    RecordingTalk talk;
    f.link->setTalkService(&talk);
    Peer a(kA, appSettings().controllerPort);
    Peer b(kB, appSettings().controllerPort);
    const QByteArray endA = QByteArray("QMTRDZML") + hex("7f00011f9494");
    const QByteArray acceptA = QByteArray("QMTRDZML") + hex("7f00011f9292");
    const QByteArray endB = QByteArray("QMTRDZML") + hex("7f0001209494");
    MessageBox::setNextAnswer(QMessageBox::Ok);
    // A's accepted request makes A the talk classroom, and the calls are cleared so that only
    // later ones are checked.
    f.link->dispatchDatagram(QByteArray("SPEAK\x93"), kA, 1550);   // A asks, accepted
    QCOMPARE(f.link->talkControllerIp(), kA);
    talk.calls.clear();

    f.link->dispatchDatagram(QByteArray("SPEAK\x94"), kB, 1550);   // B hangs up a talk not its own
    f.link->dispatchDatagram(QByteArray("SPEAK\x92"), kB, 1550);   // B accepts a call nobody made
    QCOMPARE(f.link->talkControllerIp(), kA);
    QVERIFY(talk.talking);
    QCOMPARE(talk.calls, QStringList{});
    // None of B's codes changed the talk, the talk service or the speak state.
    QCOMPARE(f.link->speakState(), 3);

    // Called, B's acceptance does replace the talk (148 to A first).
    f.host.ctlIp = kB;
    f.link->CallSelectedClassroom();
    f.link->dispatchDatagram(QByteArray("SPEAK\x92"), kB, 1550);
    QCOMPARE(f.link->talkControllerIp(), kB);
    // A receives the accept for its own talk, then the end code when B's talk replaces it.
    QCOMPARE(LinkFixture::receivedUntilMarker(*f.link, a, kA), (QByteArrayList{acceptA, endA}));

    // The module's stream breaks off: B hears the end code, the buttons go back, the
    // operator is told why.
    QVERIFY(talk.broken);
    talk.broken(QStringLiteral("the module ended the stream"));
    QCOMPARE(f.link->talkControllerIp(), QString());
    QVERIFY(!talk.talking);
    // talkButtons records each change of the talk buttons; the last one turns them off.
    QCOMPARE(f.host.talkButtons.last(), false);
    QCOMPARE(MessageBox::lastText(), QString("语音对讲已中断：the module ended the stream"));
    QCOMPARE(LinkFixture::receivedUntilMarker(*f.link, b, kB),
             (QByteArrayList{QByteArray("QMTRDZML") + hex("7f0001209191"), kTalk, endB}));
    QCOMPARE(f.link->speakState(), 4);
}

QTEST_MAIN(TestStations)
#include "test_stations.moc"
