// Dispatch by kind, the connection mark, both report formats into KONGZHI, the alarm
// state machine with its box, sound and beep, the link watchdog and projector minutes.

#include "LinkFixture.h"


#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QFile>
#include <QTimer>

using namespace torvel;
using namespace torvel::test;

namespace {
// Two controller addresses on loopback. Most tests register kA as classroom "A"; kB is either a
// second classroom "B" or, where it has no row, a sender that is no classroom's controller.
const QString kA = QStringLiteral("127.0.1.21");
const QString kB = QStringLiteral("127.0.1.22");

// A 09 report is the two bytes 0x11 0x22 followed by one ASCII character per field. The eighth
// character is the alarm, as the rows below show: "K2111111" ends in '1' (projector) and
// "L2111113" ends in '3' (both).
QByteArray make09(const char* fields) { return hex("1122") + QByteArray(fields); }

// A full 10 report from ip with the given fields from byte 13 on (power .. light2), alarm last.
QByteArray make10(const QString& ip, std::initializer_list<int> fields, int alarm)
{
    // The magic plus four address bytes plus one zero byte must end at byte 12, so the fields
    // begin at byte 13 as the header test expects. magic[7] is the magic's last byte, and byte 12
    // is the zero.
    QByteArray d(link::kMagicFeedback);
    // The address is written high octet first. It must equal the sender's address, or the report
    // is refused (see the "other address" row).
    const quint32 a = QHostAddress(ip).toIPv4Address();
    d += char(a >> 24);
    d += char(a >> 16);
    d += char(a >> 8);
    d += char(a);
    d += char(0);
    for (int v : fields)
        d += char(v);
    // This pads with zeros so the alarm always lands at byte 26. With ten fields (bytes 13 to 22),
    // bytes 23 to 25 are zero and the datagram is 27 bytes long.
    d.resize(26, '\0');
    d += char(alarm);
    return d;
}

using Columns = QMap<QString, QString>;

// The two ways a datagram reaches the handlers: straight to the dispatcher, or as the socket
// hands it over (where a plain report is handled on the classroom's live row).
void deliver(LinkFixture& f, bool socketWay, const QByteArray& data, const QString& sender)
{
    // The socket path takes the sender as a numeric IPv4 address, while the dispatcher takes it as
    // text. Both use port 1550.
    if (socketWay)
        f.link->handleDatagram(data, QHostAddress(sender).toIPv4Address(), 1550);
    else
        f.link->dispatchDatagram(data, sender, 1550);
}
} // namespace

// Each _data slot supplies rows to the slot of the same name, which reads them with QFETCH.
class TestReports : public QObject {
    Q_OBJECT
private slots:
    void typeCodes_data();
    void typeCodes();
    void connectionMarkOnlyForKnownSenders();
    void report09_data();
    void report09();
    void report10_data();
    void report10();
    void report10HeaderMustMatch_data();
    void report10HeaderMustMatch();
    void alarmStates_data();
    void alarmStates();
    void alarmBoxIsNotStacked();
    void acknowledge();
    void alarmsReachTheLogAndTheOpenList();
    void commandPendingUntilHeard();
    void powerOffAtLecternClosesThePc_data();
    void powerOffAtLecternClosesThePc();
    void selectedClassroomPanel();
    void watchdogAgesEveryClassroomAndQueriesEachInItsForm();
    void projectorMinutes();
    void alarmBeepTones();
};

void TestReports::typeCodes_data()
{
    // The code is the first two bytes as signed decimal numbers run together, with a missing byte
    // counted as 0. 'S' and 'P' give 83 and 80, so "8380". 0xb1 is -79, so b128 gives "-7940". A
    // single 0x11 gives "17" then "0".
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("code");
    QTest::newRow("speak") << QByteArray("SPEAK\x93") << "8380";
    QTest::newRow("swipe") << hex("3c0b") << "6011";
    QTest::newRow("09 report") << hex("1122") << "1734";
    QTest::newRow("10 report") << QByteArray("QMTRDZFH") << "8177";
    QTest::newRow("relay") << QByteArray("zf1") << "122102";
    QTest::newRow("login") << QByteArray("co") << "99111";
    QTest::newRow("as") << QByteArray("as") << "97115";
    QTest::newRow("query pair is negative") << hex("b128") << "-7940";
    QTest::newRow("empty") << QByteArray() << "00";
    QTest::newRow("one byte") << hex("11") << "170";
}

void TestReports::typeCodes()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, code);
    QCOMPARE(link::typeCode(data), code);
}

void TestReports::connectionMarkOnlyForKnownSenders()
{
    LinkFixture f;
    f.db.addClassroom("A", kA);
    // Both marks are seeded so that the datagram from kA can be seen resetting them, to lianjie 90
    // and jiankong 0.
    f.db.exec("update KONGZHI set lianjie='0', jiankong='55'");
    // The unknown sender is still recorded as the last sender, but no KONGZHI row is touched and
    // none is added (the count stays 1).
    f.link->dispatchDatagram(QByteArray(), kB, 1550);   // unknown: dispatched, nothing marked
    QCOMPARE(f.db.value("select lianjie from KONGZHI"), QString("0"));
    QCOMPARE(f.link->lastSender(), kB);
    f.link->dispatchDatagram(QByteArray(), kA, 1550);   // empty datagram still marks
    QCOMPARE(f.db.value("select lianjie || '/' || jiankong from KONGZHI"), QString("90/0"));
    QCOMPARE(f.db.count("KONGZHI"), 1);
}

void TestReports::report09_data()
{
    QTest::addColumn<QString>("selectedVersion");
    QTest::addColumn<QString>("initialYinmu");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<Columns>("expected");
    QTest::addColumn<int>("boxes");

    // This is what "K2111111" leaves in A's row. jiankong 0 comes from the connection mark that
    // any datagram from a known sender sets.
    const Columns full{{"kaiji", "1"}, {"video", "1"}, {"yinmu", "2"}, {"chuanglian", "1"}, {"dengguang1", "1"},
                       {"dengguang2", "1"}, {"tou", "1"}, {"Yichang", "1"}, {"note", "2"}, {"tai", "2"},
                       {"jiankong", "0"}};
    QTest::newRow("DVD, screen up, all on, projector alarm") << kVersion09 << "0" << make09("K2111111") << full << 1;
    // Alarms are read by the report's own generation, whatever is selected.
    QTest::newRow("same with 10 selected") << kVersion10 << "0" << make09("K2111111") << full << 1;
    QTest::newRow("power off, lectern closed")
        << kVersion09 << "1" << make09("Z00000000")
        << Columns{{"kaiji", "0"}, {"tou", "2"}, {"yinmu", "0"}, {"chuanglian", "2"}, {"dengguang1", "2"},
                   {"video", "0"}, {"Yichang", "0"}}
        << 0;
    // "E" carries only the first field. note changes to "1", while kaiji and tou keep their
    // defaults of "0" and yinmu keeps its initial "1".
    QTest::newRow("short report changes only what it carries")
        << kVersion09 << "1" << make09("E") << Columns{{"note", "1"}, {"kaiji", "0"}, {"yinmu", "1"}, {"tou", "0"}}
        << 0;
    QTest::newRow("stopped screen keeps its stored direction")
        << kVersion09 << "1" << make09("x0") << Columns{{"yinmu", "1"}} << 0;
    QTest::newRow("door and projector") << kVersion09 << "0" << make09("L2111113")
                                        << Columns{{"Yichang", "3"}, {"luyin", "1"}, {"tou", "1"}} << 1;
}

void TestReports::report09()
{
    QFETCH(QString, selectedVersion);
    QFETCH(QString, initialYinmu);
    QFETCH(QByteArray, data);
    QFETCH(Columns, expected);
    QFETCH(int, boxes);
    // Every row runs once through each path, with a fresh fixture and a cleared box history, so
    // the box count belongs to that pass alone.
    for (bool socketWay : {false, true}) {
        MessageBox::clearHistory();
        LinkFixture f;
        f.db.addClassroom("A", kA, kVersion09);
        // Starting from Yichang "0" makes any alarm character a new alarm, which opens a box.
        f.db.exec("update KONGZHI set yinmu = ?, Yichang = '0'", {initialYinmu});
        f.host.version = selectedVersion;
        f.host.screenDirection = "2";   // the panel shows another classroom's screen up
        deliver(f, socketWay, data, kA);
        for (auto it = expected.begin(); it != expected.end(); ++it)
            QCOMPARE(f.db.value("select [" + it.key() + "] from KONGZHI where ctl_ip = ?", {kA}), it.value());
        QCOMPARE(MessageBox::history().size(), boxes);
        if (boxes && expected.value("Yichang") == "1")
            QCOMPARE(MessageBox::lastText(), QString("A投影仪被异常断开!"));
    }
}

void TestReports::report10_data()
{
    // In make10's field order, bytes 13 to 22 are: power, source 1, source 2, projector 1,
    // projector 2, screen 1, screen 2, curtain, light 1, light 2. The alarm is byte 26, where 1
    // means cleared and 0 means projector.
    QTest::addColumn<int>("channel");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<Columns>("expected");

    // power, src1, src2, proj1, proj2, screen1, screen2, curtain, light1, light2; alarm
    QTest::newRow("channel 1") << 1 << make10(kA, {1, 8, 1, 1, 0, 1, 0, 0, 1, 0}, 1)
                               << Columns{{"kaiji", "1"}, {"video", "1"}, {"note", "2"}, {"tou", "1"}, {"yinmu", "1"},
                                          {"chuanglian", "2"}, {"dengguang1", "1"}, {"dengguang2", "2"},
                                          {"Yichang", "0"}};
    // Channel 2 reads bytes 15, 17 and 19 instead, so in this row the projector reads 0 and tou
    // becomes "2".
    QTest::newRow("channel 2 ignores bytes 14, 16, 18")
        << 2 << make10(kA, {1, 8, 1, 1, 0, 1, 0, 1, 1, 1}, 1)
        << Columns{{"video", "2"}, {"note", "1"}, {"tou", "2"}, {"yinmu", "2"}, {"chuanglian", "1"}};
    QTest::newRow("power off") << 1 << make10(kA, {0, 4, 4, 0, 0, 2, 2, 0, 0, 0}, 1)
                               << Columns{{"kaiji", "0"}, {"tai", "0"}, {"tou", "2"}, {"yinmu", "0"}};
    QTest::newRow("stopped screen keeps its direction")
        << 1 << make10(kA, {9, 4, 4, 9, 9, 2, 2, 9, 9, 9}, 9) << Columns{{"yinmu", "1"}, {"kaiji", "1"}, {"tou", "1"}};
    QTest::newRow("source without a column") << 1 << make10(kA, {1, 3, 3, 1, 1, 1, 1, 1, 1, 1}, 1)
                                             << Columns{{"tai", "2"}, {"meiti", "2"}, {"video", "2"}};
    QTest::newRow("projector alarm") << 1 << make10(kA, {1, 0, 0, 1, 1, 1, 1, 1, 1, 1}, 0)
                                     << Columns{{"Yichang", "1"}, {"tai", "1"}};
    // left(17) keeps bytes 13 to 16 only: power, both sources and projector 1. There is no alarm
    // byte, so Yichang keeps its seeded "0".
    QTest::newRow("short report: missing fields not reported")
        << 1 << make10(kA, {1, 0, 0, 1}, 0).left(17) << Columns{{"kaiji", "1"}, {"tou", "1"}, {"Yichang", "0"}};
}

void TestReports::report10()
{
    QFETCH(int, channel);
    QFETCH(QByteArray, data);
    QFETCH(Columns, expected);
    for (bool socketWay : {false, true}) {
        LinkFixture f;
        f.db.addClassroom("A", kA);
        // These seeded values let a row show what a report leaves alone. For example, the
        // stopped-screen row keeps yinmu "1".
        f.db.exec("update KONGZHI set kaiji='1', tou='1', yinmu='1', Yichang='0'");
        f.host.channel = channel;
        f.host.version = kVersion09;   // the 10 report's alarm is read all the same
        // Making A the selected classroom is why each delivery updates the panel exactly once.
        f.host.ctlIp = kA;
        deliver(f, socketWay, data, kA);
        for (auto it = expected.begin(); it != expected.end(); ++it)
            QCOMPARE(f.db.value("select [" + it.key() + "] from KONGZHI where ctl_ip = ?", {kA}), it.value());
        // Channel n's source is byte 13 + n (byte 14 for channel 1). The panel is checked only
        // when that byte is present; the 17-byte row still has byte 14 = 0.
        if (data.size() > 14 + channel - 1)
            QCOMPARE(f.host.panelSources, QList<int>{int(uint8_t(data[13 + channel]))});
        QCOMPARE(f.host.panelUpdates, 1);   // the selected classroom's panel
        QCOMPARE(f.link->lastSender(), kA);
    }
}

void TestReports::report10HeaderMustMatch_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("other address") << make10(kB, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 0);
    QByteArray nonzero = make10(kA, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 0);
    // Byte 12, between the address and the first field, must be zero.
    nonzero[12] = 1;
    QTest::newRow("byte 12 not zero") << nonzero;
    // Twelve bytes hold only the magic and the address, with no zero byte and no fields.
    QTest::newRow("12 bytes") << make10(kA, {}, 0).left(12);
    QByteArray magic = make10(kA, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 0);
    magic[7] = 'X';
    QTest::newRow("magic") << magic;
}

void TestReports::report10HeaderMustMatch()
{
    QFETCH(QByteArray, data);
    for (bool socketWay : {false, true}) {
        LinkFixture f;
        f.db.addClassroom("A", kA);
        deliver(f, socketWay, data, kA);
        // A refused report writes nothing. kaiji, tou and note stay "0" and Yichang stays null,
        // which concatenates to "000".
        QCOMPARE(f.db.value("select kaiji || tou || [note] || ifnull(Yichang, '') from KONGZHI"), QString("000"));
        // The sender is a known classroom, so the connection mark is still set even though the
        // report itself is refused.
        QCOMPARE(f.db.value("select lianjie from KONGZHI"), QString("90"));
    }
}

void TestReports::alarmStates_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("generation");   // 9 or 10
    QTest::addColumn<int>("byte");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("box");
    QTest::addColumn<bool>("beeping");
    QTest::addColumn<int>("soundStarts");

    // These are the three box texts, each prefixed with the classroom name "A".
    const QString proj = "A投影仪被异常断开!", door = "A教室门被异常打开!", both = "A教室门被异常打开同时投影被异常断开!";
    // Yichang codes as these rows use them: 0 none, 1 projector, 2 door, 3 both, and 4, 5, 6 the
    // same three once acknowledged. A repeated or already-acknowledged alarm opens no box. Only
    // the projector alarm starts the beep timer, but every new alarm starts the sound.
    QTest::newRow("09 projector from none") << "0" << 9 << int('1') << "1" << proj << true << 1;
    QTest::newRow("10 projector from empty") << "" << 10 << 0 << "1" << proj << true << 1;
    QTest::newRow("projector again") << "1" << 9 << int('1') << "1" << "" << false << 0;
    QTest::newRow("projector acknowledged stays") << "4" << 10 << 0 << "4" << "" << false << 0;
    // A projector-only report after both were acknowledged narrows 6 to 4, the acknowledged
    // projector code, with no new warning.
    QTest::newRow("projector after both acknowledged") << "6" << 9 << int('1') << "4" << "" << false << 0;
    QTest::newRow("projector over door") << "2" << 9 << int('1') << "1" << proj << true << 1;
    QTest::newRow("door") << "0" << 10 << 0x32 << "2" << door << false << 1;
    QTest::newRow("door acknowledged stays") << "5" << 9 << int('2') << "5" << "" << false << 0;
    QTest::newRow("door after both acknowledged") << "6" << 10 << 0x32 << "5" << "" << false << 0;
    QTest::newRow("both") << "4" << 9 << int('3') << "3" << both << false << 1;
    QTest::newRow("both acknowledged stays") << "6" << 10 << 0x33 << "6" << "" << false << 0;
    QTest::newRow("09 cleared") << "4" << 9 << int('0') << "0" << "" << false << 0;
    QTest::newRow("10 cleared") << "3" << 10 << 1 << "0" << "" << false << 0;
    // The 10 generation reads alarms as raw bytes, so the ASCII '1' that means projector in a 09
    // report leaves the state at "0".
    QTest::newRow("10 byte '1' means nothing") << "0" << 10 << int('1') << "0" << "" << false << 0;
    QTest::newRow("09 byte 1 means nothing") << "0" << 9 << 1 << "0" << "" << false << 0;
}

void TestReports::alarmStates()
{
    QFETCH(QString, before);
    QFETCH(int, generation);
    QFETCH(int, byte);
    QFETCH(QString, after);
    QFETCH(QString, box);
    QFETCH(bool, beeping);
    QFETCH(int, soundStarts);
    LinkFixture f;
    f.db.addClassroom("A", kA);
    f.db.exec("update KONGZHI set Yichang = ?", {before});
    // The raw alarm byte goes straight to EvaluateAlarm, bypassing the report parsers. Only the
    // generation argument decides how the byte is read.
    f.link->EvaluateAlarm(uint8_t(byte), kA, generation == 10 ? link::Generation::V10 : link::Generation::V09);
    QCOMPARE(f.db.value("select Yichang from KONGZHI"), after);
    QCOMPARE(MessageBox::history(), box.isEmpty() ? QStringList{} : QStringList{box});
    QCOMPARE(f.host.runningTimers.contains(kTimerAlarmBeep), beeping);
    QCOMPARE(f.host.soundStarts, soundStarts);
    QCOMPARE(f.host.soundStops, 0);   // only an acknowledgement stops the sound
}

// Every alarm raised and cleared is a record of its own in the operation log, and the list
// of open alarms holds each standing one with its classroom, group, cause and time.
void TestReports::alarmsReachTheLogAndTheOpenList()
{
    LinkFixture f;
    f.db.addClassroom("A", kA);
    f.db.addClassroom("B", kB);
    // The Tree column supplies each alarm's group: 一号楼 for A and 二号楼 for B.
    f.db.exec("update KONGZHI set Tree = case when ctl_ip = ? then '一号楼' else '二号楼' end", {kA});
    QDateTime clock(QDate(2026, 3, 9), QTime(8, 0));
    f.link->setClock([&] { return clock; });
    const OpenAlarms& open = f.link->openAlarms();
    QSignalSpy changed(&open, &OpenAlarms::changed);
    auto alarmLog = [&]() -> QStringList {
        QStringList texts;
        // These are log rows of category 报警. The zhongkong column must repeat caozuo in every row,
        // and each row reduces to "text@target".
        Cursor c = f.db.db().OpenQuery("select caozuo, mubiao, zhongkong from Table_Log where mingcheng = '报警'");
        for (; c.ok() && !c.IsEnd(); c.MoveNext()) {
            if (c.GetText(2) != c.GetText(0))
                return {"category column differs"};
            texts << c.GetText(0) + "@" + c.GetText(1);
        }
        // Sorting makes the comparison independent of the order in which the log stores rows.
        texts.sort();
        return texts;
    };

    f.link->EvaluateAlarm(0x32, kA, link::Generation::V10);   // door
    clock = clock.addSecs(60);
    f.link->EvaluateAlarm(0x33, kB, link::Generation::V10);   // both
    // A repeated identical state adds neither a second open alarm nor a second log record, so the
    // count stays 2.
    f.link->EvaluateAlarm(0x33, kB, link::Generation::V10);   // reported again: nothing new
    QCOMPARE(open.count(), 2);
    QCOMPARE(open.alarms()[0].name, QString("A"));
    QCOMPARE(open.alarms()[0].group, QString("一号楼"));
    QCOMPARE(open.alarms()[0].cause(), QString("教室门被异常打开"));
    QCOMPARE(open.alarms()[0].since, QDateTime(QDate(2026, 3, 9), QTime(8, 0)));
    QCOMPARE(open.alarms()[1].cause(), QString("教室门被异常打开同时投影被异常断开"));
    QCOMPARE(open.groups(), (QSet<QString>{"一号楼", "二号楼"}));
    QCOMPARE(alarmLog(), (QStringList{"A教室门被异常打开!@" + kA, "B教室门被异常打开同时投影被异常断开!@" + kB}));

    // Acknowledged: still standing, marked so, at its time.
    f.link->AcknowledgeAlarm(kA);
    QVERIFY(open.find(kA)->acknowledged());
    QCOMPARE(open.unacknowledgedCount(), 1);
    QCOMPARE(open.alarms()[0].since, QDateTime(QDate(2026, 3, 9), QTime(8, 0)));

    // The controller reports it cleared: off the list, into the log; a second clear is silent.
    f.link->EvaluateAlarm(0x01, kA, link::Generation::V10);
    f.link->EvaluateAlarm(0x01, kA, link::Generation::V10);
    QCOMPARE(open.count(), 1);
    QCOMPARE(open.groups(), QSet<QString>{"二号楼"});
    // Two raised alarms plus one clearance make three records. The repeated raise and the repeated
    // clear add none.
    QCOMPARE(alarmLog().size(), 3);
    QVERIFY(alarmLog().contains("A的报警已消除@" + kA));
    // At least four changes are expected: A raised, B raised, A acknowledged, A cleared.
    QVERIFY(changed.count() >= 4);

    // Made again from the live state (as at start-up), the known time is kept.
    OpenAlarms fresh;
    // The new list is rebuilt only from the live state's alarmed rooms, yet B keeps its 08:01
    // time. So the time is held in the live state, not only in the first list.
    fresh.reset(f.link->state().alarmedRooms());
    QCOMPARE(fresh.count(), 1);
    QCOMPARE(fresh.alarms()[0].controllerIp, kB);
    QCOMPARE(fresh.alarms()[0].since, QDateTime(QDate(2026, 3, 9), QTime(8, 1)));
}

// A command marks its classroom pending in the live feed until its controller is heard again
// (the web page's pending mark); a status query does not.
void TestReports::commandPendingUntilHeard()
{
    LinkFixture f;
    f.db.addClassroom("A", kA, kVersion09);
    QVERIFY(f.link->state().current());
    auto pending = [&] {
        // The feed is published before each read, so the snapshot reflects the send just made.
        f.link->state().publishNow();
        return f.link->feed().snapshot()->find(kA)->commandSentMs;
    };
    // The guard is cleared before each send, so each SendCommand09 call starts without state left
    // by the previous one.
    f.link->clearRepeatGuard();
    f.link->SendCommand09(kA, link::code::k09First, link::code::kStatusQuery);
    QCOMPARE(pending(), qint64(0));
    f.link->clearRepeatGuard();
    f.link->SendCommand09(kA, link::code::k09First, link::code::kPowerOn09);
    QVERIFY(pending() > 0);
    // Any report from A clears its pending mark, here a 09 report with no alarm.
    f.link->dispatchDatagram(make09("x0000110"), kA, 1550);
    QCOMPARE(pending(), qint64(0));
}

void TestReports::alarmBoxIsNotStacked()
{
    LinkFixture f;
    f.db.addClassroom("A", kA, kVersion09);
    f.db.addClassroom("B", kB, kVersion09);
    // With auto-answer off, the warning stays open, so the second alarm meets an open box.
    MessageBox::setAutoAnswer(false);
    // The warning does not wait for the operator: the dispatcher returns with it open.
    f.link->dispatchDatagram(make09("x0000001"), kA, 1550);
    QCOMPARE(MessageBox::openCount(), 1);
    QVERIFY(f.link->alarmBoxOpen());
    // A second alarm while the first box is open is stored and sounds, but opens no box.
    f.link->dispatchDatagram(make09("x0000002"), kB, 1550);
    QCOMPARE(MessageBox::openCount(), 1);
    QCOMPARE(f.db.value("select Yichang from KONGZHI where ctl_ip = ?", {kB}), QString("2"));
    // Both alarms start the sound, even though only one box is open.
    QCOMPARE(f.host.soundStarts, 2);
    QMessageBox* box = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* m = qobject_cast<QMessageBox*>(w); m && m->isVisible())
            box = m;
    QVERIFY(box);
    // The open box is the first alarm's, classroom A. The second never replaced it.
    QVERIFY(box->text().contains(QStringLiteral("A")));
    box->button(QMessageBox::Ok)->click();
    MessageBox::setAutoAnswer(true);
    QTRY_COMPARE(MessageBox::openCount(), 0);
    QVERIFY(!f.link->alarmBoxOpen());
}

void TestReports::acknowledge()
{
    LinkFixture f;
    f.db.addClassroom("A", kA);
    f.db.addClassroom("B", kB);
    // A is seeded in state 3 (both alarms) and B in state 0.
    f.db.exec("update KONGZHI set Yichang = case ctl_ip when ? then '3' else '0' end", {kA});
    // The beep timer is marked running so that its stop can be observed.
    f.host.runningTimers.insert(kTimerAlarmBeep);
    // Acknowledging a classroom with no alarm stops neither the sound nor the timer.
    f.link->AcknowledgeAlarm(kB);
    QCOMPARE(f.host.soundStops, 0);
    f.link->AcknowledgeAlarm(kA);
    QCOMPARE(f.db.value("select Yichang from KONGZHI where ctl_ip = ?", {kA}), QString("6"));
    QVERIFY(!f.host.runningTimers.contains(kTimerAlarmBeep));
    QCOMPARE(f.host.soundStops, 1);
}

void TestReports::powerOffAtLecternClosesThePc_data()
{
    QTest::addColumn<QString>("cardHolder");
    QTest::addColumn<bool>("commandBefore");
    QTest::addColumn<QString>("kaiji");
    QTest::addColumn<bool>("closes");
    QTest::newRow("card holder, no command") << "张" << false << "1" << true;
    // "张" is one character but more than one byte, so it counts as a card holder. The single ASCII
    // byte "z" does not.
    QTest::newRow("one ASCII byte is no holder") << "z" << false << "1" << false;
    QTest::newRow("console sent a command") << "张三" << true << "1" << false;
    QTest::newRow("was already off") << "张三" << false << "0" << false;
}

void TestReports::powerOffAtLecternClosesThePc()
{
    QFETCH(QString, cardHolder);
    QFETCH(bool, commandBefore);
    QFETCH(QString, kaiji);
    QFETCH(bool, closes);
    LinkFixture f;
    // This peer listens where classroom A's agent is registered, so any order sent to the PC
    // arrives here.
    Peer agent(QStringLiteral("127.0.2.21"), appSettings().agentPort);
    f.db.addClassroom("A", kA, kVersion09, "g", "127.0.2.21");
    f.db.exec("update KONGZHI set socket_no = ?, kaiji = ?", {cardHolder, kaiji});
    if (commandBefore)
        f.link->SendCommand10(QStringLiteral("127.0.1.99"), 0x11, 0x11);
    f.link->dispatchDatagram(make09("x0000000"), kA, 1550);
    // MARK goes out after the report. If the close order was sent, it is the agent's next
    // datagram; otherwise the next datagram is MARK.
    f.link->SendAgentCommand(QStringLiteral("127.0.2.21"), "MARK");
    QCOMPARE(agent.nextData(), closes ? QByteArray("rudok order close computer") : QByteArray("MARK"));
}

void TestReports::selectedClassroomPanel()
{
    LinkFixture f;
    f.db.addClassroom("A", kA);
    f.db.addClassroom("B", kB);
    f.host.ctlIp = kA;
    // B is not the selected classroom, so its report touches the panel in no way.
    f.link->dispatchDatagram(make10(kB, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1), kB, 1550);
    QCOMPARE(f.host.panelUpdates, 0);
    QCOMPARE(f.host.panelOff, 0);
    // The selected classroom's report, with power 0, updates the panel once and also turns it off
    // once.
    f.link->dispatchDatagram(make10(kA, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1), kA, 1550);
    QCOMPARE(f.host.panelUpdates, 1);
    QCOMPARE(f.host.panelOff, 1);
}

void TestReports::watchdogAgesEveryClassroomAndQueriesEachInItsForm()
{
    LinkFixture f;
    // These peers stand in for both controllers at the controller port and catch the watchdog's
    // queries.
    Peer a(kA, appSettings().controllerPort), b(kB, appSettings().controllerPort);
    f.db.addClassroom("A", kA, kVersion10, "hidden group");
    f.db.addClassroom("B", kB, kVersion09);
    // Both rows start marked as linked. A's jiankong is seeded with 89 and B's is empty.
    f.db.exec("update KONGZHI set lianjie='90', jiankong = case ctl_ip when ? then '89' else '' end", {kA});
    f.host.version = kVersion09;
    // After one pass, A's row still shows 90. Its in-memory count reads 90 and B's reads 1.
    f.link->CheckControllerLinks();
    // The count lives in memory; KONGZHI sees the link change.
    QCOMPARE(f.db.value("select lianjie from KONGZHI where ctl_ip = ?", {kA}), QString("90"));
    QCOMPARE(f.link->state().linkCount(kA), 90);
    QCOMPARE(f.link->state().linkCount(kB), 1);
    f.link->CheckControllerLinks();
    f.link->CheckControllerLinks();
    // After the third pass, A's stored link mark has fallen to 0 while its in-memory count still
    // reads 90.
    QCOMPARE(f.db.value("select lianjie from KONGZHI where ctl_ip = ?", {kA}), QString("0"));
    QCOMPARE(f.link->state().linkCount(kA), 90);
    // A, set to the 10 generation, gets the QMTRDZCX query, while B gets the two-byte 09 query.
    // Each is asked in its own classroom's form, even though the host's selected version is 09.
    QCOMPARE(a.nextData(), QByteArray("QMTRDZCX") + hex("7f000115a0a0"));
    QCOMPARE(b.nextData(), hex("b128"));
    // Any datagram from A marks it heard again, here its own 09 query pair coming back. This
    // restores 90 and resets jiankong to 0.
    f.link->dispatchDatagram(hex("b128"), kA, 1550);   // heard again
    QCOMPARE(f.db.value("select lianjie || '/' || jiankong from KONGZHI where ctl_ip = ?", {kA}), QString("90/0"));
}

void TestReports::projectorMinutes()
{
    LinkFixture f;
    f.db.addClassroom("A", kA);
    f.db.addClassroom("B", kB);
    f.db.addClassroom("C", "127.0.1.23");
    // B's projector is off ('2'); A's and C's are on. A and B start at 5 minutes and C starts
    // empty.
    f.db.exec("update KONGZHI set tou = case ctl_ip when ? then '2' else '1' end, shijian = case ctl_ip when ? then '' else '5' end",
              {kB, "127.0.1.23"});
    // Rows are read in address order A, B, C. The first pass changes nothing, giving "5,5,".
    f.link->CountProjectorMinutes();   // first pass meeting a projector that is on: nothing
    QCOMPARE(f.db.value("select group_concat(shijian, ',') from (select shijian from KONGZHI order by ctl_ip)"),
             QString("5,5,"));
    f.link->CountProjectorMinutes();
    f.link->CountProjectorMinutes();
    // Each later pass adds one minute to every room whose projector is on, counting empty as 0.
    // Two passes turn A's 5 into 7 and C's empty into 2; B, which is off, stays at 5.
    QCOMPARE(f.db.value("select group_concat(shijian, ',') from (select shijian from KONGZHI order by ctl_ip)"),
             QString("7,5,2"));
}

void TestReports::alarmBeepTones()
{
    LinkFixture f;
    // One tick sounds two beeps, (1500, 200) then (500, 200), in that order.
    f.link->OnAlarmBeepTick();
    QCOMPARE(f.host.beeps, (QList<QPair<int, int>>{{1500, 200}, {500, 200}}));
}

QTEST_MAIN(TestReports)
#include "test_reports.moc"
