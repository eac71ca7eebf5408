// The controller addressing tool: its datagrams byte by byte, the reply parser, and the
// whole flow against simulated controllers on loopback while the console supervises the
// other classrooms through the same socket.

#include "LinkFixture.h"
#include "SimConsoleCampus.h"
#include "SimAddressing.h"
#include "SimCampus.h"
#include "data/Ipv4.h"
#include "setup/ControllerSetup.h"
#include "setup/ControllerSetupDlg.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>

using namespace torvel;
using namespace torvel::test;
using namespace torvel::setup;

namespace {
quint32 ip(const char* text) { return *parseIpv4(QString::fromLatin1(text)); }

QByteArray replyBytes(const QByteArray& magic, quint8 code1, int size = 38)
{
    QByteArray d = magic + hex("7F000109") + char(0) + char(code1);
    d += hex("7F000001 7F000132 FFFFFF00 7F000001 000000000000 AA A0");
    d.resize(size, '\0');
    return d;
}

// Three 10-generation classrooms on loopback, registered, and the link listening.
struct Campus {
    LinkFixture f;
    std::unique_ptr<sim::SimCampus> campus;
    bool started = false;
    Campus()
    {
        sim::CampusConfig c = test::consoleCampusConfig(3);
        campus = std::make_unique<sim::SimCampus>(c);
        started = campus->start() && f.opened;
        for (int i = 1; i <= 3; ++i)
            f.db.addClassroom(QStringLiteral("R%1").arg(i), QStringLiteral("127.0.1.%1").arg(i));
        MessageBox::clearHistory();
    }
    sim::SimAddressing* addressing(int n) { return sim::SimAddressing::of(campus->controller(n)); }
    QString linked() { return f.db.value("select count(*) from KONGZHI where lianjie = '90'"); }
    void unlinkAll() { f.db.exec("update KONGZHI set lianjie = '0'"); }
    static SetupRequest request(const QString& target, const QString& next)
    {
        SetupRequest r;
        r.target = target;
        r.server = QStringLiteral("127.0.0.1");
        r.controller = next;
        r.netmask = QStringLiteral("255.255.255.0");
        r.gateway = QStringLiteral("127.0.0.1");
        return r;
    }
};
} // namespace

class TestAddressing : public QObject {
    Q_OBJECT
private slots:
    void datagrams_data();
    void datagrams();
    void replies_data();
    void replies();
    void macFields_data();
    void macFields();
    void readsSettingsWhileConsoleSupervises();
    void changeMovesControllerAndClassroom();
    void silentControllerGivesUpWithFailure();
    void wrongAddressFails();
    void replyFromAnotherSenderIsNotTaken();
    void foreignReplyIsReported();
    void refusedBeforeSending();
    void dialogFlowOnLoopback();
};

void TestAddressing::datagrams_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("query for 192.168.0.27") << buildQuery(ip("192.168.0.27")) << QByteArray("QMTRDZSZ") + hex("C0A8001B 0505");
    SetupFields f;   // the dialog's defaults, target .50, no box ticked
    f.target = ip("192.168.0.50");
    f.server = ip("192.168.0.168");
    f.controller = ip("192.168.0.27");
    f.netmask = ip("255.255.255.0");
    f.gateway = ip("192.168.0.2");
    QTest::newRow("change with the defaults")
        << buildChange(f)
        << QByteArray("QMTRDZSZ") + hex("C0A80032 0003 C0A800A8 C0A8001B FFFFFF00 C0A80002 000000000000 A0 A0");
    f.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0xFF};
    f.pcAutoOn = true;
    QTest::newRow("MAC bytes in field order, PC auto-on")
        << buildChange(f)
        << QByteArray("QMTRDZSZ") + hex("C0A80032 0003 C0A800A8 C0A8001B FFFFFF00 C0A80002 001A2B3C4DFF AA A0");
}

void TestAddressing::datagrams()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QByteArray, expected);
    QCOMPARE(datagram.toHex(' '), expected.toHex(' '));
}

void TestAddressing::replies_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<int>("kind");
    QTest::newRow("reply") << replyBytes("QMTRDZFH", 3) << int(ReplyKind::Reply);
    QTest::newRow("longer reply") << replyBytes("QMTRDZFH", 3, 60) << int(ReplyKind::Reply);
    QTest::newRow("37 bytes") << replyBytes("QMTRDZFH", 3, 37) << int(ReplyKind::NotAReply);
    QTest::newRow("code bytes 00 05, right magic") << replyBytes("QMTRDZFH", 5) << int(ReplyKind::NotAReply);
    QTest::newRow("other magic") << replyBytes("QMTRDZXX", 3) << int(ReplyKind::Foreign);
    QTest::newRow("status report (27 bytes)") << replyBytes("QMTRDZFH", 3, 27) << int(ReplyKind::NotAReply);
    QTest::newRow("empty") << QByteArray() << int(ReplyKind::NotAReply);
}

void TestAddressing::replies()
{
    QFETCH(QByteArray, datagram);
    QFETCH(int, kind);
    SetupReply r;
    QCOMPARE(int(parseReply(datagram, &r)), kind);
    if (kind == int(ReplyKind::Reply)) {
        QCOMPARE(addressText(r.target), QStringLiteral("127.0.1.9"));
        QCOMPARE(addressText(r.controller), QStringLiteral("127.0.1.50"));
        QCOMPARE(addressText(r.netmask), QStringLiteral("255.255.255.0"));
        QCOMPARE(addressText(r.gateway), QStringLiteral("127.0.0.1"));
        QVERIFY(r.pcAutoOn);              // byte 36
        QVERIFY(!r.projectorAutoOn);      // byte 37
    }
}

void TestAddressing::macFields_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("00") << "00" << 0;
    QTest::newRow("lower case") << "af" << 0xAF;
    QTest::newRow("upper case") << "AF" << 0xAF;
    QTest::newRow("one digit") << "A" << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("not hex") << "0G" << -1;
    QTest::newRow("three digits") << "0AB" << -1;
    QTest::newRow("sign") << "+1" << -1;
}

void TestAddressing::macFields()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    const auto b = parseMacField(text);
    QCOMPARE(b ? int(*b) : -1, value);
}

void TestAddressing::readsSettingsWhileConsoleSupervises()
{
    Campus c;
    QVERIFY(c.started);
    sim::SimAddressing* a = c.addressing(1);
    a->netmask = ip("255.255.0.0");
    a->gateway = ip("127.0.0.254");
    a->pcAutoOn = true;
    a->projectorAutoOn = false;
    ControllerSetup setup(*c.f.link);
    QSignalSpy read(&setup, &ControllerSetup::settingsRead);
    QSignalSpy autoOn(&setup, &ControllerSetup::autoOnRead);
    QVERIFY(setup.Query(QStringLiteral("127.0.1.1")));
    c.f.link->CheckControllerLinks();
    QVERIFY(read.wait(3000));
    const auto r = read.first().first().value<SetupReply>();
    QCOMPARE(addressText(r.controller), QStringLiteral("127.0.1.1"));
    QCOMPARE(addressText(r.netmask), QStringLiteral("255.255.0.0"));
    QCOMPARE(addressText(r.gateway), QStringLiteral("127.0.0.254"));
    QCOMPARE(autoOn.first().at(0).toBool(), true);
    QCOMPARE(autoOn.first().at(1).toBool(), false);
    // The status reports went to the console's dispatcher as usual.
    QTRY_COMPARE(c.linked(), QString("3"));
    QCOMPARE(c.f.link->tappedCount(), quint64(1));
}

void TestAddressing::changeMovesControllerAndClassroom()
{
    Campus c;
    QVERIFY(c.started);
    c.f.db.exec("update ZKKIND set IPADDR = '127.0.1.1 ' where IPADDR = '127.0.1.1'");   // as an old tool wrote it
    ControllerSetup setup(*c.f.link);
    QSignalSpy finished(&setup, &ControllerSetup::changeFinished);
    QVERIFY(setup.Change(Campus::request("127.0.1.1", "127.0.1.50")));
    QTRY_COMPARE(c.campus->controller(1)->address(), QStringLiteral("127.0.1.50"));
    // Nothing is recorded before the controller confirms.
    QCOMPARE(c.f.db.value("select count(*) from ZKKIND where IPADDR = '127.0.1.50'"), QString("0"));
    QVERIFY(setup.polling());
    setup.OnPollTick();
    QVERIFY(setup.verificationPending());
    QVERIFY(finished.wait(3000));
    QCOMPARE(finished.first().first().toBool(), true);
    QCOMPARE(MessageBox::history(), QStringList{"发送成功"});
    QVERIFY(!setup.polling());
    QCOMPARE(c.f.db.value("select ZKKIND from ZKKIND where IPADDR = '127.0.1.50'"), kVersion10);
    QCOMPARE(c.f.db.value("select count(*) from ZKKIND where IPADDR like '127.0.1.1%'"), QString("0"));
    QCOMPARE(c.f.db.value("select name from KONGZHI where ctl_ip = '127.0.1.50'"), QString("R1"));
    QCOMPARE(c.f.db.value("select count(*) from KONGZHI where ctl_ip = '127.0.1.1'"), QString("0"));
    // The console supervises the classroom at its new address.
    c.unlinkAll();
    c.f.link->CheckControllerLinks();
    QTRY_COMPARE(c.linked(), QString("3"));
}

void TestAddressing::silentControllerGivesUpWithFailure()
{
    Campus c;
    QVERIFY(c.started);
    c.addressing(2)->setMode(sim::SimAddressing::Mode::Silent);
    ControllerSetup setup(*c.f.link);
    QSignalSpy finished(&setup, &ControllerSetup::changeFinished);
    QVERIFY(setup.Change(Campus::request("127.0.1.2", "127.0.1.60")));
    for (int i = 0; i < ControllerSetup::kMaxPolls; ++i)
        setup.OnPollTick();
    QCOMPARE(finished.size(), 0);
    QCOMPARE(setup.polls(), ControllerSetup::kMaxPolls);
    setup.OnPollTick();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toBool(), false);
    QCOMPARE(MessageBox::history(), QStringList{"发送失败"});
    QCOMPARE(c.f.db.value("select ZKKIND from ZKKIND where IPADDR = '127.0.1.2'"), kVersion10);
    QCOMPARE(c.f.db.value("select count(*) from ZKKIND where IPADDR = '127.0.1.60'"), QString("0"));
    QCOMPARE(c.f.db.value("select name from KONGZHI where ctl_ip = '127.0.1.2'"), QString("R2"));
}

void TestAddressing::wrongAddressFails()
{
    Campus c;
    QVERIFY(c.started);
    c.addressing(3)->setMode(sim::SimAddressing::Mode::WrongAddress);
    ControllerSetup setup(*c.f.link);
    QSignalSpy finished(&setup, &ControllerSetup::changeFinished);
    QVERIFY(setup.Change(Campus::request("127.0.1.3", "127.0.1.70")));
    QTRY_COMPARE(c.campus->controller(3)->address(), QStringLiteral("127.0.1.70"));
    setup.OnPollTick();
    QVERIFY(finished.wait(3000));
    QCOMPARE(finished.first().first().toBool(), false);
    QCOMPARE(MessageBox::history(), QStringList{"发送失败"});
    QVERIFY(!setup.polling());
    QCOMPARE(c.f.db.value("select count(*) from ZKKIND where IPADDR = '127.0.1.70'"), QString("0"));
}

void TestAddressing::replyFromAnotherSenderIsNotTaken()
{
    Campus c;
    QVERIFY(c.started);
    c.addressing(1)->setMode(sim::SimAddressing::Mode::WrongSender);
    ControllerSetup setup(*c.f.link);
    QSignalSpy read(&setup, &ControllerSetup::settingsRead);
    const quint64 before = c.f.link->dispatchedCount();
    QVERIFY(setup.Query(QStringLiteral("127.0.1.1")));
    QTRY_VERIFY(c.f.link->dispatchedCount() > before);   // it reached the dispatcher instead
    QCOMPARE(read.size(), 0);
    QCOMPARE(c.f.link->tappedCount(), quint64(0));
    // A poll answered from the wrong sender does not end the follow-up either.
    QVERIFY(setup.Change(Campus::request("127.0.1.1", "127.0.1.80")));
    QTRY_COMPARE(c.campus->controller(1)->address(), QStringLiteral("127.0.1.80"));
    const quint64 mid = c.f.link->dispatchedCount();
    setup.OnPollTick();
    QTRY_VERIFY(c.f.link->dispatchedCount() > mid);
    QVERIFY(setup.polling());
    QVERIFY(MessageBox::history().isEmpty());
}

void TestAddressing::foreignReplyIsReported()
{
    Campus c;
    QVERIFY(c.started);
    Peer odd(QStringLiteral("127.0.1.9"), appSettings().controllerPort);
    QVERIFY(odd.ok());
    ControllerSetup setup(*c.f.link);
    QVERIFY(setup.Query(QStringLiteral("127.0.1.9")));
    QCOMPARE(odd.nextData(), QByteArray("QMTRDZSZ") + hex("7F000109 0505"));
    odd.sendToConsole(replyBytes("QMTRDZXX", 3));
    QTRY_COMPARE(MessageBox::history(), QStringList{"具体IP接受异常"});
    // The same from a sender nobody asked is not the tool's.
    Peer other(QStringLiteral("127.0.1.10"), appSettings().controllerPort);
    const quint64 before = c.f.link->dispatchedCount();
    other.sendToConsole(replyBytes("QMTRDZXX", 3));
    QTRY_VERIFY(c.f.link->dispatchedCount() > before);
    QCOMPARE(MessageBox::history().size(), 1);
}

void TestAddressing::refusedBeforeSending()
{
    Campus c;
    QVERIFY(c.started);
    Peer target(QStringLiteral("127.0.1.9"), appSettings().controllerPort);
    ControllerSetup setup(*c.f.link);
    QVERIFY(!setup.Query(QStringLiteral("0.0.0.0")));
    SetupRequest zero = Campus::request("0.0.0.0", "127.0.1.51");
    QVERIFY(!setup.Change(zero));
    SetupRequest badMac = Campus::request("127.0.1.9", "127.0.1.51");
    badMac.mac[3] = QStringLiteral("0G");
    QVERIFY(!setup.Change(badMac));
    SetupRequest shortMac = Campus::request("127.0.1.9", "127.0.1.51");
    shortMac.mac[5] = QStringLiteral("A");
    QVERIFY(!setup.Change(shortMac));
    SetupRequest badAddress = Campus::request("127.0.1.9", "127.0.1.");
    QVERIFY(!setup.Change(badAddress));
    QCOMPARE(MessageBox::history(), (QStringList{"目标IP不能为空！", "目标IP不能为空！", "请填写物理地址！",
                                                 "请填写物理地址！", "请填写完整的IP地址信息！"}));
    QVERIFY(!setup.polling());
    QVERIFY(LinkFixture::receivedUntilMarker(*c.f.link, target, QStringLiteral("127.0.1.9")).isEmpty());
}

void TestAddressing::dialogFlowOnLoopback()
{
    Campus c;
    QVERIFY(c.started);
    c.addressing(2)->pcAutoOn = true;
    c.addressing(2)->projectorAutoOn = false;
    CControllerSetupDlg dlg(*c.f.link, QStringLiteral("127.0.1.2"));
    QVERIFY(dlg.OnInitDialog());
    QCOMPARE(dlg.serverEdit()->text(), QStringLiteral("192.168.0.168"));
    QVERIFY(dlg.t730Button()->isChecked());
    QVERIFY(dlg.macRow()->isHidden());
    // The reply to the opening query fills the fields, each box from its own byte.
    QTRY_COMPARE(dlg.controllerEdit()->text(), QStringLiteral("127.0.1.2"));
    QVERIFY(dlg.pcAutoOnBox()->isChecked());
    QVERIFY(!dlg.projectorAutoOnBox()->isChecked());
    dlg.t410Button()->setChecked(true);
    QVERIFY(!dlg.macRow()->isHidden());
    QVERIFY(dlg.macEdit(0)->isReadOnly());
    QCOMPARE(dlg.macEdit(0)->text(), QStringLiteral("00"));
    dlg.serverEdit()->setText(QStringLiteral("127.0.0.1"));
    dlg.gatewayEdit()->setText(QStringLiteral("127.0.0.1"));
    dlg.controllerEdit()->setText(QStringLiteral("127.0.1.52"));
    dlg.macEdit(5)->setText(QStringLiteral("2f"));
    dlg.projectorAutoOnBox()->setChecked(true);
    dlg.OnChange();
    QTRY_COMPARE(c.campus->controller(2)->address(), QStringLiteral("127.0.1.52"));
    QCOMPARE(int(c.addressing(2)->mac[5]), 0x2F);
    QVERIFY(c.addressing(2)->projectorAutoOn);
    QVERIFY(c.addressing(2)->pcAutoOn);   // as the reply ticked it
    QSignalSpy finished(&dlg.setup(), &ControllerSetup::changeFinished);
    dlg.setup().OnPollTick();
    QVERIFY(finished.wait(3000));
    QCOMPARE(MessageBox::lastText(), QStringLiteral("发送成功"));
    // A T410 is of the 09 generation.
    QCOMPARE(c.f.db.value("select ZKKIND from ZKKIND where IPADDR = '127.0.1.52'"), kVersion09);
}

QTEST_MAIN(TestAddressing)
#include "test_addressing.moc"
