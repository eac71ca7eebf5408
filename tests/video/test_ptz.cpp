// Camera control: the frames of every protocol byte for byte, what a release sends, the
// datagram around them, the simulator's reading of them, and the saved camera settings.

#include "SimCampus.h"
#include "support/TestDatabase.h"
#include "video/PtzPanel.h"
#include "video/Recording.h"

#include <QtTest>

using namespace torvel;
using namespace torvel::video;
using torvel::sim::Generation;
using torvel::sim::SimController;

// QTest::addColumn and QFETCH need these enum types registered as metatypes. PresetOp is not
// registered here, so the preset rows carry it as an int and cast it back.
Q_DECLARE_METATYPE(torvel::video::PtzProtocol)
Q_DECLARE_METATYPE(torvel::video::PtzAction)

namespace {
// The compiler joins adjacent string literals before fromHex sees them, so where a row splits its
// hex text has no effect. For example, "A0000004140" "0AF1F" gives the eight bytes A0 00 00 04 14
// 00 AF 1F.
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }
// The simulator reports Hik as "HIK"; for every other protocol its name must equal
// ptzProtocolName.
QString name(PtzProtocol p) { return p == PtzProtocol::Hik ? QString("HIK") : ptzProtocolName(p); }
} // namespace

class TestPtz : public QObject {
    Q_OBJECT
private slots:
    void pressFrames_data();
    void pressFrames();
    void presetFrames_data();
    void presetFrames();
    void releaseFrames_data();
    void releaseFrames();
    void datagramAroundTheFrame();
    void ranges();
    void panelNeedsAClassroomAndStopsLater();
    void settingsSavedAndRestored();
    void wallPanes_data();
    void wallPanes();
};

// Each press row gives address, tilt speed, pan speed and the full expected frame. In PELCO-D the
// last byte is the sum of bytes two to six modulo 256: for "D up", 01+00+08+00+20 = 29. In "D
// right h64 turbo", pan 64 goes out as FF, so 01+02+FF = 0x102 and only 02 remains. The axis that
// is not moving is sent as 00, as "D left" shows with its tilt 3.
void TestPtz::pressFrames_data()
{
    QTest::addColumn<PtzProtocol>("protocol");
    QTest::addColumn<PtzAction>("action");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("tilt");
    QTest::addColumn<int>("pan");
    QTest::addColumn<QByteArray>("bytes");
    using P = PtzProtocol;
    using A = PtzAction;
    QTest::newRow("D up a1 v32") << P::PelcoD << A::Up << 1 << 32 << 0 << hex("FF0100080020" "29");
    QTest::newRow("D down") << P::PelcoD << A::Down << 2 << 5 << 9 << hex("FF0200100005" "17");
    QTest::newRow("D left h10") << P::PelcoD << A::Left << 0 << 3 << 10 << hex("FF0000040A00" "0E");
    QTest::newRow("D right h64 turbo") << P::PelcoD << A::Right << 1 << 0 << 64 << hex("FF010002FF00" "02");
    QTest::newRow("D zoom near") << P::PelcoD << A::ZoomNear << 1 << 9 << 9 << hex("FF0100200000" "21");
    QTest::newRow("D zoom far") << P::PelcoD << A::ZoomFar << 1 << 9 << 9 << hex("FF0100400000" "41");
    QTest::newRow("D focus near") << P::PelcoD << A::FocusNear << 1 << 0 << 0 << hex("FF0101000000" "02");
    QTest::newRow("D focus far") << P::PelcoD << A::FocusFar << 1 << 0 << 0 << hex("FF0100800000" "81");
    QTest::newRow("D iris open") << P::PelcoD << A::IrisOpen << 1 << 0 << 0 << hex("FF0102000000" "03");
    QTest::newRow("D iris close") << P::PelcoD << A::IrisClose << 2 << 0 << 0 << hex("FF0204000000" "06");
    // PELCO-P: XOR of all seven bytes before, A0 and AF included.
    QTest::newRow("P up a1 v32") << P::PelcoP << A::Up << 1 << 32 << 0 << hex("A00100080020AF" "26");
    // Tilt 64 is above the PELCO-P limit of 63 and goes out as 3F. The checksum works out as A0^AF
    // = 0F, then ^01 = 0E, ^08 = 06, ^3F = 39.
    QTest::newRow("P up v64 capped to 3F") << P::PelcoP << A::Up << 1 << 64 << 0 << hex("A0010008003FAF" "39");
    QTest::newRow("P left follows pan h20") << P::PelcoP << A::Left << 0 << 0 << 20 << hex("A0000004140" "0AF1F");
    QTest::newRow("P right h63") << P::PelcoP << A::Right << 0 << 0 << 63 << hex("A00000023F00AF" "32");
    QTest::newRow("P focus near") << P::PelcoP << A::FocusNear << 1 << 0 << 0 << hex("A00102000000AF" "0C");
    QTest::newRow("P iris close") << P::PelcoP << A::IrisClose << 1 << 0 << 0 << hex("A00108000000AF" "06");
    // SONY: 0x80 + the address shown (entry index + 1), speeds + 1.
    QTest::newRow("S left entry 1") << P::Sony << A::Left << 0 << 7 << 5 << hex("810106010608" "0103FF");
    QTest::newRow("S up") << P::Sony << A::Up << 2 << 0 << 13 << hex("8301060" "10E010301FF");
    QTest::newRow("S zoom near") << P::Sony << A::ZoomNear << 2 << 0 << 0 << hex("830104070" "2FF");
    QTest::newRow("S focus far") << P::Sony << A::FocusFar << 0 << 0 << 0 << hex("810104080" "2FF");
    QTest::newRow("S iris close") << P::Sony << A::IrisClose << 6 << 0 << 0 << hex("8701040B0" "3FF");
    // 海康: sum of the seven bytes before.
    QTest::newRow("H up a1 v32") << P::Hik << A::Up << 1 << 32 << 0 << hex("B50106200000" "00DC");
    QTest::newRow("H right h63") << P::Hik << A::Right << 0 << 0 << 63 << hex("B50008003F00" "00FC");
    QTest::newRow("H zoom near a255") << P::Hik << A::ZoomNear << 255 << 0 << 0 << hex("B5FF13000000" "00C7");
}

void TestPtz::pressFrames()
{
    QFETCH(PtzProtocol, protocol);
    QFETCH(PtzAction, action);
    QFETCH(int, address);
    QFETCH(int, tilt);
    QFETCH(int, pan);
    QFETCH(QByteArray, bytes);
    // ptzCommand takes tilt before pan, the same order as the columns.
    const QByteArray got = ptzCommand(protocol, action, address, tilt, pan);
    // Comparing space-separated hex makes a mismatch print as readable byte lists.
    QCOMPARE(got.toHex(' '), bytes.toHex(' '));
    // The simulator reads it as a camera on the bus would.
    const auto f = SimController::checkCameraBytes(got);
    QCOMPARE(f.protocol, name(protocol));
    QVERIFY(f.checksumOk);
}

// The preset column is the list index. PELCO-D, PELCO-P and Hik send index + 1 (9 becomes 0A, 254
// becomes FF), while Sony sends the index itself. Worked example: "P set entry 255" gives A0^AF =
// 0F, then ^03 = 0C, ^FF = F3.
void TestPtz::presetFrames_data()
{
    QTest::addColumn<PtzProtocol>("protocol");
    QTest::addColumn<int>("op");
    QTest::addColumn<int>("preset");
    QTest::addColumn<QByteArray>("bytes");
    using P = PtzProtocol;
    QTest::newRow("D call entry 1") << P::PelcoD << int(PresetOp::Call) << 0 << hex("FF0000070001" "08");
    QTest::newRow("D delete entry 10") << P::PelcoD << int(PresetOp::Delete) << 9 << hex("FF000005000A" "0F");
    QTest::newRow("P call entry 5") << P::PelcoP << int(PresetOp::Call) << 4 << hex("A0000007000" "5AF0D");
    QTest::newRow("P set entry 255") << P::PelcoP << int(PresetOp::Set) << 254 << hex("A0000003" "00FFAFF3");
    QTest::newRow("S set 3") << P::Sony << int(PresetOp::Set) << 3 << hex("8101043F01" "03FF");
    QTest::newRow("S delete 0") << P::Sony << int(PresetOp::Delete) << 0 << hex("8101043F00" "00FF");
    QTest::newRow("H call entry 1") << P::Hik << int(PresetOp::Call) << 0 << hex("B50017010000" "00CD");
    QTest::newRow("H set entry 2") << P::Hik << int(PresetOp::Set) << 1 << hex("B50015020000" "00CC");
}

void TestPtz::presetFrames()
{
    QFETCH(PtzProtocol, protocol);
    QFETCH(int, op);
    QFETCH(int, preset);
    QFETCH(QByteArray, bytes);
    // The address is 0 for every row, so PELCO and Hik frames carry 00 and Sony frames 81.
    const QByteArray got = ptzPreset(protocol, PresetOp(op), 0, preset);
    QCOMPARE(got.toHex(' '), bytes.toHex(' '));
    QVERIFY(SimController::checkCameraBytes(got).checksumOk);
}

// Every release uses address 1, tilt 5 and pan 9. A movement release sends one stop frame in the
// chosen protocol, and Sony's keeps the speeds (pan 9 as 0A, tilt 5 as 06). Zoom and focus
// releases send a stop in all four protocols whatever the chosen one; iris sends three, with no
// Sony frame.
void TestPtz::releaseFrames_data()
{
    QTest::addColumn<PtzProtocol>("protocol");
    QTest::addColumn<PtzAction>("action");
    QTest::addColumn<QList<QByteArray>>("frames");
    using P = PtzProtocol;
    using A = PtzAction;
    QTest::newRow("D move") << P::PelcoD << A::Up << QList<QByteArray>{hex("FF010000000001")};
    QTest::newRow("P move") << P::PelcoP << A::Left << QList<QByteArray>{hex("A001000000" "00AF0E")};
    QTest::newRow("S move keeps speeds") << P::Sony << A::Right << QList<QByteArray>{hex("82010601" "0A0603" "03FF")};
    QTest::newRow("H move") << P::Hik << A::Down << QList<QByteArray>{hex("B50114000000" "00CA")};
    const QList<QByteArray> zoom{hex("FF010000000001"), hex("A00100000000AF0E"), hex("820104070" "0FF"),
                                 hex("B5011400000000CA")};
    QTest::newRow("zoom: four, whatever protocol") << P::Hik << A::ZoomFar << zoom;
    const QList<QByteArray> focus{hex("FF010000000001"), hex("A00100000000AF0E"), hex("820104080" "0FF"),
                                  hex("B5011400000000CA")};
    QTest::newRow("focus: four") << P::PelcoD << A::FocusNear << focus;
    const QList<QByteArray> iris{hex("FF010000000001"), hex("A00100000000AF0E"), hex("B5011400000000CA")};
    QTest::newRow("iris: three") << P::Sony << A::IrisOpen << iris;
}

void TestPtz::releaseFrames()
{
    QFETCH(PtzProtocol, protocol);
    QFETCH(PtzAction, action);
    QFETCH(QList<QByteArray>, frames);
    const QList<QByteArray> got = ptzRelease(protocol, action, 1, 5, 9);
    // Comparing the lists also checks how many frames there are and their order.
    QCOMPARE(got, frames);
    for (const QByteArray& f : got)
        QVERIFY(SimController::checkCameraBytes(f).checksumOk);
}

void TestPtz::datagramAroundTheFrame()
{
    const QByteArray d = ptzDatagram("127.0.1.9", ptzCommand(PtzProtocol::PelcoD, PtzAction::Up, 1, 32, 0));
    QCOMPARE(d.size(), 20);
    QCOMPARE(d.toHex(' '), (QByteArray("QMTRDZYT") + hex("7F000109" "07" "FF01000800" "2029")).toHex(' '));
    // An address that does not parse gives an empty datagram.
    QVERIFY(ptzDatagram("not an address", hex("FF")).isEmpty());
    // The simulated controller takes it and logs a good frame.
    QStringList log;
    SimController sim("127.0.1.9", Generation::V10, 1550, QHostAddress("127.0.0.1"), 1550,
                      [&](const QString& l) { log << l; });
    QVERIFY(sim.handle(d));
    QCOMPARE(sim.cameraFrames().size(), 1);
    QVERIFY(sim.cameraFrames()[0].checksumOk);
    QVERIFY(log.last().contains("PELCO-D") && log.last().endsWith("ok"));
    // A frame with the Part-style PELCO-P sum (A0 and AF left out) is one a camera drops.
    QVERIFY(sim.handle(ptzDatagram("127.0.1.9", hex("A00300000000AF03"))));
    QVERIFY(!sim.cameraFrames()[1].checksumOk);
    // Another controller's datagram is not taken.
    QVERIFY(!sim.handle(ptzDatagram("127.0.1.8", hex("FF010000000001"))));
}

void TestPtz::ranges()
{
    // PELCO-D lists 32 addresses starting at "0". It allows pan up to 64, one more than tilt, and
    // 64 is the value sent as FF in the turbo row. Sony lists addresses from "1" and presets from
    // "0", matching the offsets in its frames.
    const PtzRanges d = ptzRanges(PtzProtocol::PelcoD);
    QCOMPARE(d.addresses.first(), QString("0"));
    QCOMPARE(d.addresses.size(), 32);
    QCOMPARE(d.presets.size(), 255);
    QCOMPARE(d.tiltMax, 63);
    QCOMPARE(d.panMax, 64);
    const PtzRanges s = ptzRanges(PtzProtocol::Sony);
    QCOMPARE(s.addresses, QStringList({"1", "2", "3", "4", "5", "6", "7"}));
    QCOMPARE(s.presets, QStringList({"0", "1", "2", "3", "4", "5"}));
    QCOMPARE(s.tiltMax, 17);
    QCOMPARE(s.panMax, 13);
    QCOMPARE(ptzRanges(PtzProtocol::Hik).addresses.size(), 256);
    QCOMPARE(ptzRanges(PtzProtocol::PelcoP).panMax, 63);
}

void TestPtz::panelNeedsAClassroomAndStopsLater()
{
    QList<QByteArray> sent;
    // The sink checks that every datagram goes to the chosen controller, then records it.
    PtzPanel panel([&](const QByteArray& d, const QString& ip) {
        QCOMPARE(ip, QString("127.0.1.3"));
        sent << d;
    });
    // Until setController is called, press, release and preset all return false and the sink is
    // never called.
    QVERIFY(!panel.press(PtzAction::Up));   // no classroom chosen: nothing goes anywhere
    QVERIFY(!panel.release(PtzAction::Up));
    QVERIFY(!panel.preset(PresetOp::Call, 0));
    QVERIFY(sent.isEmpty());
    panel.setController("127.0.1.3");
    // The fields are protocol index, address index, tilt and pan, the same order savePtzSettings
    // uses. Here that is PELCO-D, address "1", tilt 32, pan 0.
    panel.setSettings({0, 1, 32, 0});
    QVERIFY(panel.press(PtzAction::Up));
    QCOMPARE(sent.size(), 1);
    // mid(13) skips the 8-byte header, the 4 address bytes and the length byte, leaving the seven
    // frame bytes.
    QCOMPARE(sent[0].mid(13), hex("FF01000800" "2029"));
    QElapsedTimer t;
    t.start();
    // The zoom release returns at once and its four stop frames follow from the event loop. So the
    // count is still 1 here, reaches 5 only while QTRY_COMPARE spins, and no earlier than 90 ms.
    QVERIFY(panel.release(PtzAction::ZoomNear));
    QCOMPARE(sent.size(), 1);   // the stops come later, the caller does not wait
    QTRY_COMPARE(sent.size(), 5);
    QVERIFY(t.elapsed() >= 90);
}

void TestPtz::settingsSavedAndRestored()
{
    test::TestDatabase db;
    // With config_q empty, the first load falls back to the defaults and the first save inserts a
    // row. The second save must update that row, so the count stays 1 and kind_q holds the
    // protocol index as text.
    db.exec("delete from config_q");
    QCOMPARE(loadPtzSettings().protocol, 0);   // no row: the defaults
    QVERIFY(savePtzSettings({2, 3, 10, 12}));   // no row: inserted
    QCOMPARE(db.count("config_q"), 1);
    const PtzSettings s = loadPtzSettings();
    QCOMPARE(s.protocol, 2);
    QCOMPARE(s.address, 3);
    QCOMPARE(s.tilt, 10);
    QCOMPARE(s.pan, 12);
    QVERIFY(savePtzSettings({1, 31, 64, 63}));
    QCOMPARE(db.count("config_q"), 1);
    QCOMPARE(db.value("select kind_q from config_q"), QString("1"));
    // Damaged values: each restored index stays inside its list.
    db.exec("update config_q set kind_q = '2', address_q = '20', speed_h = '99', speed_w = '-4'");
    const PtzSettings r = loadPtzSettings();
    QCOMPARE(r.protocol, 2);
    QCOMPARE(r.address, 0);
    QCOMPARE(r.tilt, 0);
    QCOMPARE(r.pan, 0);
    db.exec("update config_q set kind_q = '9'");
    QCOMPARE(loadPtzSettings().protocol, 0);
}

// The expected sizes match a d by d grid with d = sqrt(n), a 4-pixel gap and integer division. For
// 9 panes: (699 - 8) / 3 = 230 and (528 - 8) / 3 = 173. For 36 panes: (699 - 20) / 6 = 113 and
// (528 - 20) / 6 = 84.
void TestPtz::wallPanes_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::newRow("1") << 1 << 699 << 528;
    QTest::newRow("4") << 4 << 347 << 262;
    QTest::newRow("9") << 9 << 230 << 173;
    QTest::newRow("36") << 36 << 113 << 84;
}

void TestPtz::wallPanes()
{
    QFETCH(int, n);
    QFETCH(int, w);
    QFETCH(int, h);
    const PaneRect first = paneRect(0, n, 699, 528);
    QCOMPARE(first.w, w);
    QCOMPARE(first.h, h);
    // The last pane sits d - 1 steps of pane plus gap from the origin. For 9 panes that is 2 *
    // (230 + 4) = 468, and 468 + 230 = 698 stays within 699.
    const int d = int(std::sqrt(n));
    const PaneRect last = paneRect(n - 1, n, 699, 528);
    QCOMPARE(last.x, (d - 1) * (w + 4));
    QCOMPARE(last.y, (d - 1) * (h + 4));
    QVERIFY(last.x + last.w <= 699 && last.y + last.h <= 528);
}

QTEST_MAIN(TestPtz)
#include "test_ptz.moc"
