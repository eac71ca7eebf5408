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
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>

using namespace torvel;
using namespace torvel::test;
using namespace torvel::setup;

namespace {
// Parses dotted text with the product's own parser and dereferences the result directly, so it is
// only given literal addresses that parse.
quint32 ip(const char* text) { return *parseIpv4(QString::fromLatin1(text)); }

QByteArray replyBytes(const QByteArray& magic, quint8 code1, int size = 38)
{
    QByteArray d = magic + hex("7F000109") + char(0) + char(code1);
    d += hex("7F000001 7F000132 FFFFFF00 7F000001 000000000000 AA A0");
    // Sizes below 38 cut the tail off and sizes above it pad with zero bytes: 37 drops the
    // projector flag, 60 adds 22 zeros.
    d.resize(size, '\0');
    return d;
}

// Three 10-generation classrooms on loopback, registered, and the link listening.
struct Campus {
    // Declared before campus, so the link and database exist before the simulated controllers
    // start and are destroyed after them.
    LinkFixture f;
    std::unique_ptr<sim::SimCampus> campus;
    bool started = false;
    Campus()
    {
        sim::CampusConfig c = test::consoleCampusConfig(3);
        campus = std::make_unique<sim::SimCampus>(c);
        // Both the simulated controllers and the console's link socket must be up; every test
        // checks this first.
        started = campus->start() && f.opened;
        // Registers R1 to R3 at the addresses the simulated controllers use, so their status
        // reports match classroom rows.
        for (int i = 1; i <= 3; ++i)
            f.db.addClassroom(QStringLiteral("R%1").arg(i), QStringLiteral("127.0.1.%1").arg(i));
        // Tests compare the whole message history, so each one starts from an empty history.
        MessageBox::clearHistory();
    }
    sim::SimAddressing* addressing(int n) { return sim::SimAddressing::of(campus->controller(n)); }
    // Counts classrooms whose link column holds '90', the value the tests wait for once a
    // controller has reported; the count comes back as text.
    QString linked() { return f.db.value("select count(*) from KONGZHI where lianjie = '90'"); }
    // Puts every link column back to '0', so a later count of 3 proves each classroom answered
    // again.
    void unlinkAll() { f.db.exec("update KONGZHI set lianjie = '0'"); }
    // Moves controller 1 to 127.0.1.50 and waits for the follow-up's end; its outcome.
    std::optional<ControllerSetup::Outcome> moveFirst(ControllerSetup& setup, ControllerKind kind = ControllerKind::T730)
    {
        // The spy exists before the change starts, so an outcome emitted at any point is caught.
        QSignalSpy outcome(&setup, &ControllerSetup::changeOutcome);
        SetupRequest r = request("127.0.1.1", "127.0.1.50");
        r.kind = kind;
        // Gives up early when the change is refused or the simulated controller never moves;
        // qWaitFor stops after its default timeout.
        if (!setup.Change(r) || !QTest::qWaitFor([&] { return campus->controller(1)->address() == "127.0.1.50"; }))
            return std::nullopt;
        // One poll tick sends the follow-up query to the new address, and its answer decides the
        // outcome.
        setup.OnPollTick();
        if (!outcome.wait(3000))
            return std::nullopt;
        // First argument of the first emission; an empty optional never equals an Outcome, so
        // callers fail cleanly on a timeout.
        return outcome.first().first().value<ControllerSetup::Outcome>();
    }
    static SetupRequest request(const QString& target, const QString& next)
    {
        // Server and gateway are loopback and the netmask a /24, so the 127.0.1.x addresses share
        // one subnet; MAC fields and kind keep the struct's defaults.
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
    void addressFields_data();
    void addressFields();
    void silentTargetNothingRead();
    void generationCarriedOver_data();
    void generationCarriedOver();
    void cardsFollowTheClassroom();
    void unsavedRecordsAreNotSuccess();
    void strayReplyIsNoStatusReport();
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
    // Change layout: magic, target, code 00 03, server, controller, netmask, gateway, six MAC
    // bytes, then one flag byte each for PC and projector auto-on, with A0 for an unticked box.
    QTest::newRow("change with the defaults")
        << buildChange(f)
        << QByteArray("QMTRDZSZ") + hex("C0A80032 0003 C0A800A8 C0A8001B FFFFFF00 C0A80002 000000000000 A0 A0");
    // Each MAC field lands in its own byte in field order, and ticking PC auto-on turns only the
    // first flag byte into AA.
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
    // Compared as spaced hex so that a mismatch shows which byte differs.
    QCOMPARE(datagram.toHex(' '), expected.toHex(' '));
}

void TestAddressing::replies_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<int>("kind");
    QTest::newRow("reply") << replyBytes("QMTRDZFH", 3) << int(ReplyKind::Reply);
    // Bytes past 38 are ignored, so the 60-byte row still parses as a reply.
    QTest::newRow("longer reply") << replyBytes("QMTRDZFH", 3, 60) << int(ReplyKind::Reply);
    // One byte short of the 38 a reply needs is not a reply.
    QTest::newRow("37 bytes") << replyBytes("QMTRDZFH", 3, 37) << int(ReplyKind::NotAReply);
    // With the right magic but code 00 05 instead of 00 03, the datagram is neither a reply nor
    // foreign.
    QTest::newRow("code bytes 00 05, right magic") << replyBytes("QMTRDZFH", 5) << int(ReplyKind::NotAReply);
    // Only another magic counts as foreign, which the tool reports instead of ignoring.
    QTest::newRow("other magic") << replyBytes("QMTRDZXX", 3) << int(ReplyKind::Foreign);
    // A 27-byte datagram has the size of a status report and is not taken as a reply.
    QTest::newRow("status report (27 bytes)") << replyBytes("QMTRDZFH", 3, 27) << int(ReplyKind::NotAReply);
    QTest::newRow("empty") << QByteArray() << int(ReplyKind::NotAReply);
}

void TestAddressing::replies()
{
    QFETCH(QByteArray, datagram);
    QFETCH(int, kind);
    SetupReply r;
    // Compared as int because the column holds the enum's integer value.
    QCOMPARE(int(parseReply(datagram, &r)), kind);
    // Every Reply row is built by replyBytes, so all of them share these field values.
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
    // Exactly two hex digits are accepted, in either case; one digit, none, three, a non-hex digit
    // or a sign each give no value.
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
    // An empty optional maps to -1, which no valid byte can equal.
    QCOMPARE(b ? int(*b) : -1, value);
}

void TestAddressing::readsSettingsWhileConsoleSupervises()
{
    Campus c;
    QVERIFY(c.started);
    sim::SimAddressing* a = c.addressing(1);
    // Settings that differ from the dialog's defaults, so the reply proves they were read from the
    // controller.
    a->netmask = ip("255.255.0.0");
    a->gateway = ip("127.0.0.254");
    a->pcAutoOn = true;
    a->projectorAutoOn = false;
    ControllerSetup setup(*c.f.link);
    QSignalSpy read(&setup, &ControllerSetup::settingsRead);
    QSignalSpy autoOn(&setup, &ControllerSetup::autoOnRead);
    // The addressing query and the status queries from CheckControllerLinks go out through the
    // same console socket.
    QVERIFY(setup.Query(QStringLiteral("127.0.1.1")));
    c.f.link->CheckControllerLinks();
    QVERIFY(read.wait(3000));
    // settingsRead carries the parsed reply, while autoOnRead carries the two flags as separate
    // arguments, PC first.
    const auto r = read.first().first().value<SetupReply>();
    QCOMPARE(addressText(r.controller), QStringLiteral("127.0.1.1"));
    QCOMPARE(addressText(r.netmask), QStringLiteral("255.255.0.0"));
    QCOMPARE(addressText(r.gateway), QStringLiteral("127.0.0.254"));
    QCOMPARE(autoOn.first().at(0).toBool(), true);
    QCOMPARE(autoOn.first().at(1).toBool(), false);
    // The status reports went to the console's dispatcher as usual.
    QTRY_COMPARE(c.linked(), QString("3"));
    // Exactly one datagram was tapped by the tool, while all three status reports still linked
    // their classrooms.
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
    // The simulated controller moves as soon as it takes the change, before any record is touched.
    QTRY_COMPARE(c.campus->controller(1)->address(), QStringLiteral("127.0.1.50"));
    // Nothing is recorded before the controller confirms.
    QCOMPARE(c.f.db.value("select count(*) from ZKKIND where IPADDR = '127.0.1.50'"), QString("0"));
    // polling() stays true while the tool waits to confirm the new address.
    QVERIFY(setup.polling());
    // The tick sends the verification query; its answer has not arrived yet, so verification is
    // pending.
    setup.OnPollTick();
    QVERIFY(setup.verificationPending());
    QVERIFY(finished.wait(3000));
    QCOMPARE(finished.first().first().toBool(), true);
    QCOMPARE(MessageBox::history(), QStringList{"发送成功"});
    QVERIFY(!setup.polling());
    QCOMPARE(c.f.db.value("select ZKKIND from ZKKIND where IPADDR = '127.0.1.50'"), kVersion10);
    QCOMPARE(c.f.db.value("select count(*) from ZKKIND where IPADDR like '127.0.1.1%'"), QString("0"));
    // The classroom keeps its name R1 and takes the new controller address.
    QCOMPARE(c.f.db.value("select name from KONGZHI where ctl_ip = '127.0.1.50'"), QString("R1"));
    QCOMPARE(c.f.db.value("select count(*) from KONGZHI where ctl_ip = '127.0.1.1'"), QString("0"));
    // The console supervises the classroom at its new address.
    c.unlinkAll();
    // With every link reset, the count only returns to 3 if R1 is reached at 127.0.1.50.
    c.f.link->CheckControllerLinks();
    QTRY_COMPARE(c.linked(), QString("3"));
}

void TestAddressing::silentControllerGivesUpWithFailure()
{
    Campus c;
    QVERIFY(c.started);
    // Controller 2 answers nothing, so no poll can confirm the move.
    c.addressing(2)->setMode(sim::SimAddressing::Mode::Silent);
    ControllerSetup setup(*c.f.link);
    QSignalSpy finished(&setup, &ControllerSetup::changeFinished);
    QVERIFY(setup.Change(Campus::request("127.0.1.2", "127.0.1.60")));
    // Each tick counts one poll; kMaxPolls ticks all pass without a verdict.
    for (int i = 0; i < ControllerSetup::kMaxPolls; ++i)
        setup.OnPollTick();
    QCOMPARE(finished.size(), 0);
    QCOMPARE(setup.polls(), ControllerSetup::kMaxPolls);
    // Tick kMaxPolls + 1 is the one that gives up and emits changeFinished(false).
    setup.OnPollTick();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toBool(), false);
    // It says which failure: nothing answered at the new address.
    QCOMPARE(MessageBox::history().size(), 1);
    QVERIFY(MessageBox::lastText().startsWith("发送失败"));
    QVERIFY2(MessageBox::lastText().contains("127.0.1.60没有应答"), qPrintable(MessageBox::lastText()));
    QCOMPARE(c.f.db.value("select ZKKIND from ZKKIND where IPADDR = '127.0.1.2'"), kVersion10);
    QCOMPARE(c.f.db.value("select count(*) from ZKKIND where IPADDR = '127.0.1.60'"), QString("0"));
    QCOMPARE(c.f.db.value("select name from KONGZHI where ctl_ip = '127.0.1.2'"), QString("R2"));
}

void TestAddressing::wrongAddressFails()
{
    Campus c;
    QVERIFY(c.started);
    // Controller 3 moves, but its answer to the follow-up names another address than the one
    // requested.
    c.addressing(3)->setMode(sim::SimAddressing::Mode::WrongAddress);
    ControllerSetup setup(*c.f.link);
    QSignalSpy finished(&setup, &ControllerSetup::changeFinished);
    QVERIFY(setup.Change(Campus::request("127.0.1.3", "127.0.1.70")));
    QTRY_COMPARE(c.campus->controller(3)->address(), QStringLiteral("127.0.1.70"));
    // Made after the move and before the tick, which is what emits the outcome.
    QSignalSpy outcome(&setup, &ControllerSetup::changeOutcome);
    setup.OnPollTick();
    QVERIFY(finished.wait(3000));
    QCOMPARE(finished.first().first().toBool(), false);
    QCOMPARE(outcome.first().first().value<ControllerSetup::Outcome>(), ControllerSetup::Outcome::OtherAddress);
    // Another text than for a silent controller: it names the address that answered.
    QCOMPARE(MessageBox::history().size(), 1);
    QVERIFY2(MessageBox::lastText().startsWith("发送失败：中控应答的地址是"), qPrintable(MessageBox::lastText()));
    // An answer naming another address ends polling at once, unlike silence.
    QVERIFY(!setup.polling());
    QCOMPARE(c.f.db.value("select count(*) from ZKKIND where IPADDR = '127.0.1.70'"), QString("0"));
}

void TestAddressing::replyFromAnotherSenderIsNotTaken()
{
    Campus c;
    QVERIFY(c.started);
    // Controller 1's replies leave from another source address than the one asked.
    c.addressing(1)->setMode(sim::SimAddressing::Mode::WrongSender);
    ControllerSetup setup(*c.f.link);
    QSignalSpy read(&setup, &ControllerSetup::settingsRead);
    // Read before sending, so any increase comes from that reply.
    const quint64 before = c.f.link->dispatchedCount();
    QVERIFY(setup.Query(QStringLiteral("127.0.1.1")));
    QTRY_VERIFY(c.f.link->dispatchedCount() > before);   // it reached the dispatcher instead
    QCOMPARE(read.size(), 0);
    // Nothing was tapped, so the tool took nothing from that sender.
    QCOMPARE(c.f.link->tappedCount(), quint64(0));
    // A poll answered from the wrong sender does not end the follow-up either.
    QVERIFY(setup.Change(Campus::request("127.0.1.1", "127.0.1.80")));
    QTRY_COMPARE(c.campus->controller(1)->address(), QStringLiteral("127.0.1.80"));
    const quint64 mid = c.f.link->dispatchedCount();
    // The follow-up's answer also goes to the dispatcher, and polling goes on without any message.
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
    // Right length and code but wrong magic, from the queried address: reported as foreign.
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
    // A single field that fails parseMacField is enough to refuse the change.
    badMac.mac[3] = QStringLiteral("0G");
    QVERIFY(!setup.Change(badMac));
    SetupRequest shortMac = Campus::request("127.0.1.9", "127.0.1.51");
    // One digit is refused just like a non-hex one.
    shortMac.mac[5] = QStringLiteral("A");
    QVERIFY(!setup.Change(shortMac));
    // Three parts and a trailing dot make an incomplete address.
    SetupRequest badAddress = Campus::request("127.0.1.9", "127.0.1.");
    QVERIFY(!setup.Change(badAddress));
    // One message per refusal, in call order.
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
    // Opened for R2's controller; OnInitDialog fills in the defaults and sends the opening query.
    CControllerSetupDlg dlg(*c.f.link, QStringLiteral("127.0.1.2"));
    QVERIFY(dlg.OnInitDialog());
    QCOMPARE(dlg.serverEdit()->text(), QStringLiteral("192.168.0.168"));
    QVERIFY(dlg.t730Button()->isChecked());
    QVERIFY(dlg.macRow()->isHidden());
    // The reply to the opening query fills the fields, each box from its own byte.
    QTRY_COMPARE(dlg.controllerEdit()->text(), QStringLiteral("127.0.1.2"));
    QVERIFY(dlg.pcAutoOnBox()->isChecked());
    QVERIFY(!dlg.projectorAutoOnBox()->isChecked());
    // Choosing T410 shows the MAC row, whose first field is fixed at 00 and read-only.
    dlg.t410Button()->setChecked(true);
    QVERIFY(!dlg.macRow()->isHidden());
    QVERIFY(dlg.macEdit(0)->isReadOnly());
    QCOMPARE(dlg.macEdit(0)->text(), QStringLiteral("00"));
    dlg.serverEdit()->setText(QStringLiteral("127.0.0.1"));
    dlg.gatewayEdit()->setText(QStringLiteral("127.0.0.1"));
    dlg.controllerEdit()->setText(QStringLiteral("127.0.1.52"));
    // Lower-case hex is accepted and reaches the controller as 0x2F.
    dlg.macEdit(5)->setText(QStringLiteral("2f"));
    dlg.projectorAutoOnBox()->setChecked(true);
    // Sends the change with the edited fields, all of which the simulated controller takes.
    dlg.OnChange();
    QTRY_COMPARE(c.campus->controller(2)->address(), QStringLiteral("127.0.1.52"));
    QCOMPARE(int(c.addressing(2)->mac[5]), 0x2F);
    QVERIFY(c.addressing(2)->projectorAutoOn);
    QVERIFY(c.addressing(2)->pcAutoOn);   // as the reply ticked it
    QSignalSpy finished(&dlg.setup(), &ControllerSetup::changeFinished);
    // The dialog's own ControllerSetup needs one tick to verify the move.
    dlg.setup().OnPollTick();
    QVERIFY(finished.wait(3000));
    QCOMPARE(MessageBox::lastText(), QStringLiteral("发送成功"));
    // The label now says the fields hold settings read from the controller.
    QVERIFY(dlg.readState()->text().contains("读取的当前设置"));
    // The controller's recorded generation goes with it, whatever model was chosen.
    QCOMPARE(c.f.db.value("select ZKKIND from ZKKIND where IPADDR = '127.0.1.52'"), kVersion10);
}

// Address fields as people type them: only four decimal parts reach the controller, and
// settings that would make it unreachable are refused before anything is sent.
void TestAddressing::addressFields_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("sent");      // the new controller address sent; empty: refused
    QTest::addColumn<QString>("message");   // the start of the refusal
    // Leading zeros do not make a part octal: 027 is 27.
    QTest::newRow("leading zero is decimal, not octal") << "controller" << "127.0.1.027" << "127.0.1.27" << "";
    // Spaces around the address are trimmed.
    QTest::newRow("padded with spaces") << "controller" << " 127.0.1.51 " << "127.0.1.51" << "";
    QTest::newRow("two parts") << "controller" << "127.1" << "" << "请填写完整的IP地址信息！";
    // A 0x part is refused, and the message quotes the text as typed.
    QTest::newRow("hexadecimal part") << "controller" << "0x7f.0.1.5" << "" << "中控IP“0x7f.0.1.5”不是有效的IP地址";
    QTest::newRow("part above 255") << "controller" << "127.0.1.256" << "" << "中控IP“127.0.1.256”不是有效";
    // Four digits are refused even though 0051 would be 51.
    QTest::newRow("four digits") << "controller" << "127.0.1.0051" << "" << "中控IP“127.0.1.0051”不是有效";
    // The next rows list addresses a controller cannot take: unspecified, broadcast, the /24's
    // broadcast and network addresses, and multicast.
    QTest::newRow("new address 0.0.0.0") << "controller" << "0.0.0.0" << "" << "中控IP0.0.0.0不能用作";
    QTest::newRow("new address broadcast") << "controller" << "255.255.255.255" << "" << "中控IP255.255.255.255不能用作";
    QTest::newRow("subnet broadcast") << "controller" << "127.0.1.255" << "" << "中控IP127.0.1.255不能用作";
    QTest::newRow("subnet address") << "controller" << "127.0.1.0" << "" << "中控IP127.0.1.0不能用作";
    QTest::newRow("multicast") << "controller" << "224.0.0.1" << "" << "中控IP224.0.0.1不能用作";
    // Mask bits must be contiguous, and an all-zero mask is refused as well.
    QTest::newRow("non-contiguous mask") << "netmask" << "255.0.255.0" << "" << "子网掩码255.0.255.0无效";
    QTest::newRow("mask 0.0.0.0") << "netmask" << "0.0.0.0" << "" << "子网掩码0.0.0.0无效";
    QTest::newRow("mask /16") << "netmask" << "255.255.0.0" << "127.0.1.51" << "";
    QTest::newRow("server 0.0.0.0") << "server" << "0.0.0.0" << "" << "服务器IP0.0.0.0不能用作";
    // Other fields get the same decimal reading, and the sent controller address stays 127.0.1.51.
    QTest::newRow("server octal") << "server" << "127.0.0.01" << "127.0.1.51" << "";
    QTest::newRow("no gateway") << "gateway" << "0.0.0.0" << "127.0.1.51" << "";
    QTest::newRow("gateway broadcast") << "gateway" << "255.255.255.255" << "" << "网关IP255.255.255.255不能用作";
    QTest::newRow("target in octal form") << "target" << "127.0.1.011" << "127.0.1.51" << "";
    // Three parts are refused as incomplete.
    QTest::newRow("target shortened") << "target" << "127.0.265" << "" << "请填写完整的IP地址信息！";
}

void TestAddressing::addressFields()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, sent);
    QFETCH(QString, message);
    Campus c;
    QVERIFY(c.started);
    // The controller at 127.0.1.11 (a target typed "127.0.1.011" is that, not 127.0.1.9).
    Peer target(QStringLiteral("127.0.1.11"), appSettings().controllerPort);
    QVERIFY(target.ok());
    ControllerSetup setup(*c.f.link);
    SetupRequest r = Campus::request("127.0.1.11", "127.0.1.51");
    (field == "controller" ? r.controller : field == "netmask" ? r.netmask : field == "server" ? r.server
     : field == "gateway" ? r.gateway : r.target) = text;
    // Change returns whether it sent anything, so a refusal must leave no trace.
    const bool accepted = setup.Change(r);
    QCOMPARE(accepted, !sent.isEmpty());
    if (accepted) {
        const QByteArray d = target.nextData();
        // An accepted change sends exactly kChangeSize bytes to the peer.
        QCOMPARE(d.size(), kChangeSize);
        // Reassembles the controller address big-endian from the four bytes at kOffController: 7F
        // 00 01 1B gives 127.0.1.27.
        QCOMPARE(addressText(quint32(uint8_t(d[kOffController])) << 24 | quint32(uint8_t(d[kOffController + 1])) << 16
                             | quint32(uint8_t(d[kOffController + 2])) << 8 | uint8_t(d[kOffController + 3])),
                 field == "controller" ? sent : QStringLiteral("127.0.1.51"));
        QVERIFY(MessageBox::history().isEmpty());
    } else {
        QCOMPARE(MessageBox::history().size(), 1);
        QVERIFY2(MessageBox::lastText().startsWith(message), qPrintable(MessageBox::lastText()));
        QVERIFY(!setup.polling());
        // Besides the one message, nothing may reach the peer and polling must not start.
        QVERIFY(LinkFixture::receivedUntilMarker(*c.f.link, target, QStringLiteral("127.0.1.11")).isEmpty());
    }
}

// A controller that does not answer the opening query: the tool says that nothing was read
// instead of showing the defaults as the controller's settings.
void TestAddressing::silentTargetNothingRead()
{
    Campus c;
    QVERIFY(c.started);
    // Controller 2 answers nothing, so the opening query stays unanswered.
    c.addressing(2)->setMode(sim::SimAddressing::Mode::Silent);
    CControllerSetupDlg dlg(*c.f.link, QStringLiteral("127.0.1.2"));
    QSignalSpy unanswered(&dlg.setup(), &ControllerSetup::queryUnanswered);
    QVERIFY(dlg.OnInitDialog());
    // querying() holds while the opening query waits, and the label shows it is reading.
    QVERIFY(dlg.setup().querying());
    QVERIFY(dlg.readState()->text().startsWith("正在读取"));
    dlg.setup().OnQueryTick();   // asked again
    QCOMPARE(unanswered.size(), 0);
    // The second tick gives up: queryUnanswered fires once and querying ends.
    dlg.setup().OnQueryTick();
    QCOMPARE(unanswered.size(), 1);
    QVERIFY(!dlg.setup().querying());
    // The label names the silent address instead of passing the defaults off as read settings.
    QVERIFY2(dlg.readState()->text().startsWith("未能读取：中控127.0.1.2没有应答"), qPrintable(dlg.readState()->text()));
    QCOMPARE(dlg.controllerEdit()->text(), QStringLiteral("192.168.0.27"));   // the default, labelled as one
}

// The generation recorded for the old address goes to the new one; only an address without
// a record takes it from the model choice.
void TestAddressing::generationCarriedOver_data()
{
    QTest::addColumn<QString>("recorded");   // ZKKIND of the old address; empty: no row
    QTest::addColumn<bool>("t410");
    QTest::addColumn<QString>("expected");
    QTest::newRow("09, choice untouched") << kVersion09 << false << kVersion09;
    // The test body trims the value before inserting, so this row stores plain 09.
    QTest::newRow("09 with a space, T410") << kVersion09 + " " << true << kVersion09;
    QTest::newRow("10, T410 chosen") << kVersion10 << true << kVersion10;
    // Without a record the model decides: T730 gives 10 and T410 gives 09.
    QTest::newRow("no record, T730") << "" << false << kVersion10;
    QTest::newRow("no record, T410") << "" << true << kVersion09;
}

void TestAddressing::generationCarriedOver()
{
    QFETCH(QString, recorded);
    QFETCH(bool, t410);
    QFETCH(QString, expected);
    Campus c;
    QVERIFY(c.started);
    c.f.db.exec("delete from ZKKIND where IPADDR = '127.0.1.1'");
    if (!recorded.isEmpty())
        c.f.db.exec("insert into ZKKIND (IPADDR, ZKKIND) values ('127.0.1.1', ?)", {recorded.trimmed()});
    ControllerSetup setup(*c.f.link);
    // moveFirst returns Confirmed only after the follow-up verified the new address.
    QCOMPARE(c.moveFirst(setup, t410 ? ControllerKind::T410 : ControllerKind::T730), ControllerSetup::Outcome::Confirmed);
    QCOMPARE(c.f.db.value("select ZKKIND from ZKKIND where IPADDR = '127.0.1.50'"), expected);
    // Three rows either way: a record is moved, so 3 stay 3; without one, 2 rows plus the new one
    // make 3.
    QCOMPARE(c.f.db.value("select count(*) from ZKKIND"), QString("3"));
}

// Which cards open the classroom moves with its controller; the swipe history keeps the
// address the swipes came from.
void TestAddressing::cardsFollowTheClassroom()
{
    Campus c;
    QVERIFY(c.started);
    // Card 0000000258 is granted to R1 and R2, with one swipe logged at R1.
    c.f.db.exec("insert into ka_tab (kahao, name) values ('0000000258', '张三')");
    c.f.db.exec("insert into ka_manage (cardid, RoomName, RoomIP, memo, MState) values ('0000000258', 'R1', '127.0.1.1', '3', '1')");
    c.f.db.exec("insert into ka_manage (cardid, RoomName, RoomIP, memo, MState) values ('0000000258', 'R2', '127.0.1.2', '3', '1')");
    c.f.db.exec("insert into shuaka (kahao, opentime, room) values ('0000000258', '2026-12-16 08:00:00', '127.0.1.1')");
    ControllerSetup setup(*c.f.link);
    QCOMPARE(c.moveFirst(setup), ControllerSetup::Outcome::Confirmed);
    QCOMPARE(c.f.db.value("select count(*) from ka_manage where RoomIP = '127.0.1.50'"), QString("1"));
    QCOMPARE(c.f.db.value("select count(*) from ka_manage where RoomIP = '127.0.1.1'"), QString("0"));
    QCOMPARE(c.f.db.value("select count(*) from ka_manage where RoomIP = '127.0.1.2'"), QString("1"));
    // The swipe history keeps the address the swipe came from.
    QCOMPARE(c.f.db.value("select room from shuaka"), QString("127.0.1.1"));
}

// When the records cannot all be saved, none is, and the operator is not told "发送成功".
void TestAddressing::unsavedRecordsAreNotSuccess()
{
    Campus c;
    QVERIFY(c.started);
    if (c.f.db.db().engine() != DbEngine::Sqlite)
        QSKIP("the failing statement is made with an SQLite trigger");
    c.f.db.exec("insert into ka_manage (cardid, RoomName, RoomIP, memo, MState) values ('0000000258', 'R1', '127.0.1.1', '3', '1')");
    // The trigger aborts every update of ka_manage, so moving R1's card grant fails while saving.
    c.f.db.exec("create trigger refuse_move before update on ka_manage begin select raise(abort, 'refused'); end");
    ControllerSetup setup(*c.f.link);
    QSignalSpy finished(&setup, &ControllerSetup::changeFinished);
    // The controller did move and answer, yet the outcome is NotRecorded.
    QCOMPARE(c.moveFirst(setup), ControllerSetup::Outcome::NotRecorded);
    QVERIFY(!finished.first().first().toBool());
    QVERIFY(!MessageBox::history().contains("发送成功"));
    QVERIFY2(MessageBox::lastText().contains("没有保存"), qPrintable(MessageBox::history().join(" | ")));
    // Every record stays as before: no row at .50, the old generation row kept, and R1's address
    // unchanged.
    QCOMPARE(c.f.db.value("select count(*) from ZKKIND where IPADDR = '127.0.1.50'"), QString("0"));
    QCOMPARE(c.f.db.value("select ZKKIND from ZKKIND where IPADDR = '127.0.1.1'"), kVersion10);
    QCOMPARE(c.f.db.value("select name from KONGZHI where ctl_ip = '127.0.1.1'"), QString("R1"));
}

// A reply of the addressing form that no tool takes (late, or with the tool closed) is not
// a status report: its address bytes do not become device states or an alarm.
void TestAddressing::strayReplyIsNoStatusReport()
{
    Campus c;
    QVERIFY(c.started);
    // Known values, so any decoding of the stray datagram would show up as a change.
    c.f.db.exec("update KONGZHI set tou = '1', kaiji = '1', Yichang = '0'");
    // Server 127.0.0.1 and gateway 0.0.0.0, as a controller set up on loopback answers.
    QByteArray d = QByteArray("QMTRDZFH") + hex("7F000101 0003 7F000001 7F000101 FFFFFF00 00000000 000000000000 A0 A0");
    // Reply-sized, so the link must not read it as a status report.
    QCOMPARE(d.size(), 38);
    c.f.link->dispatchDatagram(d, QStringLiteral("127.0.1.1"), 1550);
    QCOMPARE(c.f.db.value("select tou from KONGZHI where ctl_ip = '127.0.1.1'"), QString("1"));
    QCOMPARE(c.f.db.value("select kaiji from KONGZHI where ctl_ip = '127.0.1.1'"), QString("1"));
    QCOMPARE(c.f.db.value("select Yichang from KONGZHI where ctl_ip = '127.0.1.1'"), QString("0"));
    QVERIFY(MessageBox::history().isEmpty());
    // A 27-byte feedback report is still one.
    c.f.link->dispatchDatagram(d.left(27), QStringLiteral("127.0.1.1"), 1550);
    // tou changing from 1 to 2 shows this one was taken as a report.
    QCOMPARE(c.f.db.value("select tou from KONGZHI where ctl_ip = '127.0.1.1'"), QString("2"));
}

// Generates a main that runs each private slot of TestAddressing.
QTEST_MAIN(TestAddressing)
#include "test_addressing.moc"
