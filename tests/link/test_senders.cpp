// The four senders and their repeat guard, byte for byte, through a real socket to a
// controller peer on loopback.

#include "LinkFixture.h"
#include "data/Ipv4.h"

using namespace torvel;
using namespace torvel::test;

namespace {
const QString kIp = QStringLiteral("127.0.1.10");
QByteArray cmd(const char* magic, const char* tail) { return QByteArray(magic) + hex("7f00010a") + hex(tail); }
} // namespace

// Each slot drives one sender of a fresh LinkFixture and compares, byte for byte, what a peer
// bound on loopback at the controller port receives.
class TestSenders : public QObject {
    Q_OBJECT
private slots:
    void rules_data();
    void rules();
    void commandSentStaysSetAndQueriesNeverSetIt();
    void unparsableAddressFillsDatagramAndSendsNothing();
    void agentCommandGoesToModuleAgentPort();
    void closedSocketSendsNothing();
    void queryStatusUsesTheControllersOwnGeneration_data();
    void queryStatusUsesTheControllersOwnGeneration();
    void rotatingQueryLooksVersionUp();

};

void TestSenders::rules_data()
{
    // guardSet says whether a query has been sent before the tested call, so the repeat guard is
    // already set when the call runs.
    QTest::addColumn<bool>("guardSet");
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("sender");   // 10 or 9
    QTest::addColumn<int>("c1");
    QTest::addColumn<int>("c2");
    // expected lists the datagrams the controller peer must receive, in order; an empty list means
    // the call sent nothing.
    QTest::addColumn<QByteArrayList>("expected");
    // commandSent is what the link must report after the tested call: whether that call counted as
    // a command.
    QTest::addColumn<bool>("commandSent");

    const QString v10 = kVersion10, v09 = kVersion09;
    // An unguarded 10-generation command is sent as the ML form with both codes as the tail, and
    // it marks a command as sent.
    QTest::newRow("10 command, first send") << false << v10 << 10 << 0x41 << 0x41
                                            << QByteArrayList{cmd("QMTRDZML", "4141")} << true;
    QTest::newRow("10 command, repeated: nothing") << true << v10 << 10 << 0x41 << 0x41 << QByteArrayList{} << false;
    // The query pair B1 28 on the 10 sender comes out in the CX form with the tail a0a0, whatever
    // the selected version, and never marks a command.
    QTest::newRow("10 query, first send: query form, first code dropped")
        << false << v09 << 10 << 0xB1 << 0x28 << QByteArrayList{cmd("QMTRDZCX", "a0a0")} << false;
    // With the guard set, a query's form follows the selected version: 10 gives the CX form, 09
    // gives the raw two bytes, and no version sends nothing.
    QTest::newRow("10 query, repeated, selected 10") << true << v10 << 10 << 0xB1 << 0x28
                                                     << QByteArrayList{cmd("QMTRDZCX", "a0a0")} << false;
    QTest::newRow("10 query, repeated, selected 09: two bytes") << true << v09 << 10 << 0xB1 << 0x28
                                                                << QByteArrayList{hex("b128")} << false;
    QTest::newRow("10 query, repeated, no version: nothing") << true << QString() << 10 << 0xB1 << 0x28
                                                             << QByteArrayList{} << false;
    // The pairs 97 97 and 90 90 still go out with the guard set, under either selected version.
    QTest::newRow("10 power on, repeated") << true << v10 << 10 << 0x97 << 0x97
                                           << QByteArrayList{cmd("QMTRDZML", "9797")} << false;
    QTest::newRow("10 power off, repeated") << true << v09 << 10 << 0x90 << 0x90
                                            << QByteArrayList{cmd("QMTRDZML", "9090")} << false;
    // Only the F8 F8 pair takes the HT form with its fixed five-byte tail. F8 followed by any
    // other code is an ordinary ML command.
    QTest::newRow("10 extended, first send") << false << v10 << 10 << 0xF8 << 0xF8
                                             << QByteArrayList{cmd("QMTRDZHT", "eae80201ed")} << true;
    QTest::newRow("10 extended, repeated: nothing") << true << v10 << 10 << 0xF8 << 0xF8 << QByteArrayList{} << false;
    QTest::newRow("10 first code F8 alone is a command") << false << v10 << 10 << 0xF8 << 0x11
                                                         << QByteArrayList{cmd("QMTRDZML", "f811")} << true;
    // The 09 sender puts just the two codes on the wire, with no magic or address.
    QTest::newRow("09 command, first send") << false << v09 << 9 << 0xB1 << 0x11 << QByteArrayList{hex("b111")} << true;
    QTest::newRow("09 command, repeated: nothing") << true << v09 << 9 << 0xB1 << 0x11 << QByteArrayList{} << false;
    // On the 09 sender only B1 1F and B1 1E pass the guard; B1 97 is held back (see the last row).
    QTest::newRow("09 power on, repeated") << true << v09 << 9 << 0xB1 << 0x1F << QByteArrayList{hex("b11f")} << false;
    QTest::newRow("09 power off, repeated") << true << v09 << 9 << 0xB1 << 0x1E << QByteArrayList{hex("b11e")} << false;
    // A guarded 09 query goes out as raw bytes even when no version is selected.
    QTest::newRow("09 query, repeated, whatever the version") << true << QString() << 9 << 0xB1 << 0x28
                                                              << QByteArrayList{hex("b128")} << false;
    QTest::newRow("09 query, first send") << false << v10 << 9 << 0xB1 << 0x28 << QByteArrayList{hex("b128")} << false;
    // A zero second code drops that byte, and a zero first code leaves the datagram empty; both
    // still count as a command.
    QTest::newRow("09 second code 0: first code alone") << false << v09 << 9 << 0xB1 << 0x00
                                                        << QByteArrayList{hex("b1")} << true;
    QTest::newRow("09 first code 0: empty datagram") << false << v09 << 9 << 0x00 << 0x11
                                                     << QByteArrayList{QByteArray()} << true;
    QTest::newRow("09 repeated 0x97 is not repeatable") << true << v09 << 9 << 0xB1 << 0x97 << QByteArrayList{} << false;
}

void TestSenders::rules()
{
    QFETCH(bool, guardSet);
    QFETCH(QString, version);
    QFETCH(int, sender);
    QFETCH(int, c1);
    QFETCH(int, c2);
    QFETCH(QByteArrayList, expected);
    QFETCH(bool, commandSent);

    // Each row gets its own fixture, so the guard and commandSent start cleared.
    LinkFixture f;
    QVERIFY(f.opened);
    Peer controller(kIp, appSettings().controllerPort);
    QVERIFY(controller.ok());
    // The fixture's host supplies the selected version that guarded 10-generation queries consult.
    f.host.version = version;
    // When guardSet is false, the guard is cleared, so the tested call is a first send.
    if (guardSet)
        f.link->SendCommand09(kIp, 0xB1, 0x28);   // a query sets the guard without marking a command
    // drain throws away the setup query's datagram, so only the tested call's output is compared.
    controller.drain();
    // The setup query must leave commandSent false; otherwise the row's commandSent column could
    // not be told apart from it.
    QCOMPARE(f.link->commandSent(), false);

    if (sender == 10)
        f.link->SendCommand10(kIp, uint8_t(c1), uint8_t(c2));
    else
        f.link->SendCommand09(kIp, uint8_t(c1), uint8_t(c2));
    QCOMPARE(LinkFixture::receivedUntilMarker(*f.link, controller, kIp), expected);
    QCOMPARE(f.link->commandSent(), commandSent);
    // sentOnce holds after every call, including the repeated ones that put nothing on the wire.
    QVERIFY(f.link->sentOnce());
    // The hex is built from both codes, e.g. 0xF8 and 0x11 give 63505, which is "f811".
    // rightJustified keeps four digits when the first code is below 0x10.
    if (sender == 10)   // the command datagram is prepared on every call, sent or not
        QCOMPARE(f.link->commandDatagram(), cmd("QMTRDZML", QByteArray::number(c1 * 256 + c2, 16).rightJustified(4, '0')));
}

void TestSenders::commandSentStaysSetAndQueriesNeverSetIt()
{
    LinkFixture f;
    // Queries on both senders with the guard cleared each time never set commandSent.
    for (int i = 0; i < 3; ++i) {
        f.link->clearRepeatGuard();
        f.link->SendCommand10(kIp, 0xB1, 0x28);
        f.link->SendCommand09(kIp, 0xB1, 0x28);
    }
    QVERIFY(!f.link->commandSent());
    f.link->clearRepeatGuard();
    // The 97 97 pair sets commandSent, and the queries that follow leave it set.
    f.link->SendCommand10(kIp, 0x97, 0x97);
    QVERIFY(f.link->commandSent());
    for (int i = 0; i < 3; ++i) {
        f.link->clearRepeatGuard();
        f.link->SendCommand10(kIp, 0xB1, 0x28);
    }
    QVERIFY(f.link->commandSent());
}

void TestSenders::unparsableAddressFillsDatagramAndSendsNothing()
{
    LinkFixture f;
    Peer controller(kIp, appSettings().controllerPort);
    f.link->SendCommand10(QStringLiteral("300.1.1.1"), 0x41, 0x41);
    // An address that does not parse fills the four address bytes with ff, the same bytes as the
    // limited broadcast address.
    QCOMPARE(f.link->commandDatagram(), QByteArray("QMTRDZML") + hex("ffffffff4141"));
    f.link->SendCommand10(QStringLiteral("255.255.255.255"), 0x97, 0x97);
    // Neither send reaches the peer at kIp, since their destinations are not kIp.
    QVERIFY(LinkFixture::receivedUntilMarker(*f.link, controller, kIp).isEmpty());
}

void TestSenders::agentCommandGoesToModuleAgentPort()
{
    LinkFixture f;
    Peer agent(QStringLiteral("127.0.2.5"), appSettings().agentPort);
    QVERIFY(agent.ok());
    // An empty module address is dropped before anything is sent.
    f.link->SendAgentCommand(QString(), link::kAgentOpen);   // no module: nothing
    f.link->SendAgentCommand(QStringLiteral("127.0.2.5"), link::kAgentOpen);
    // The first datagram the agent gets therefore comes from the second call.
    const QNetworkDatagram d = agent.next();
    QCOMPARE(d.data(), QByteArray("rudok order open computer"));
    QCOMPARE(d.senderPort(), int(appSettings().controllerPort));   // from the controller socket
    // Exactly one datagram arrived, which confirms the empty-address call sent nothing.
    QVERIFY(!agent.socket().hasPendingDatagrams());
}

void TestSenders::closedSocketSendsNothing()
{
    LinkFixture f;
    Peer controller(kIp, appSettings().controllerPort);
    // Both senders are called while the socket is closed, with the guard cleared, so the guard is
    // not what holds them back.
    f.link->close();
    QVERIFY(!f.link->isOpen());
    f.link->clearRepeatGuard();
    f.link->SendCommand10(kIp, 0x97, 0x97);
    f.link->SendCommand09(kIp, 0xB1, 0x1F);
    // The link is opened again before reading. The empty result then shows the closed-socket sends
    // were dropped, not held until reopening.
    QVERIFY(f.link->open());
    QVERIFY(LinkFixture::receivedUntilMarker(*f.link, controller, kIp).isEmpty());
}

void TestSenders::queryStatusUsesTheControllersOwnGeneration_data()
{
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("own");
    QTest::addColumn<QByteArray>("expected");
    // QueryStatus takes its form from the controller's own version. A 10 controller gets the CX
    // form even when 09 is selected, and a 09 controller gets raw bytes even when 10 is selected.
    QTest::newRow("10 controller, 09 selected") << kVersion09 << kVersion10 << cmd("QMTRDZCX", "a0a0");
    QTest::newRow("09 controller, 10 selected") << kVersion10 << kVersion09 << hex("b128");
    // With no own version, the selected version decides, here 09, so the raw bytes go out.
    QTest::newRow("no version: selected rule") << kVersion09 << QString() << hex("b128");
}

void TestSenders::queryStatusUsesTheControllersOwnGeneration()
{
    QFETCH(QString, selected);
    QFETCH(QString, own);
    QFETCH(QByteArray, expected);
    LinkFixture f;
    Peer controller(kIp, appSettings().controllerPort);
    f.host.version = selected;
    f.link->SendCommand09(kIp, 0xB1, 0x28);   // guard set, as between the timers' polls
    controller.drain();
    // The guard is set at this point, so this query takes the guarded path.
    f.link->QueryStatus(kIp, own);
    QCOMPARE(LinkFixture::receivedUntilMarker(*f.link, controller, kIp), QByteArrayList{expected});
    QVERIFY(!f.link->commandSent());
}

void TestSenders::rotatingQueryLooksVersionUp()
{
    LinkFixture f;
    Peer c10(QStringLiteral("127.0.1.10"), appSettings().controllerPort);
    Peer c09(QStringLiteral("127.0.1.9"), appSettings().controllerPort);
    Peer none(QStringLiteral("127.0.1.8"), appSettings().controllerPort);
    f.db.addClassroom("A", "127.0.1.10", kVersion10);
    f.db.addClassroom("B", "127.0.1.9", kVersion09);
    f.host.version = kVersion09;
    f.link->QueryClassroomStatus("127.0.1.10");
    f.link->QueryClassroomStatus("127.0.1.9");
    f.link->QueryClassroomStatus("127.0.1.8");   // no ZKKIND row: nothing
    QCOMPARE(LinkFixture::receivedUntilMarker(*f.link, c10, "127.0.1.10"), QByteArrayList{cmd("QMTRDZCX", "a0a0")});
    QCOMPARE(LinkFixture::receivedUntilMarker(*f.link, c09, "127.0.1.9"), QByteArrayList{hex("b128")});
    QVERIFY(LinkFixture::receivedUntilMarker(*f.link, none, "127.0.1.8").isEmpty());
}

QTEST_GUILESS_MAIN(TestSenders)
#include "test_senders.moc"
