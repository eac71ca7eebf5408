// The card-reader exchanges without widgets: reading a reader into the working list and
// the database, the administrator card, user cards in chunks with their pauses and
// acknowledgements, clearing, timeouts, and the import of card lists with its conflict
// choices. Replies are handed to the session as the console's tap would; timers are
// driven by calling their steps.

#include "cards/CardReaderSession.h"
#include "support/TestDatabase.h"

#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

using namespace torvel;
using namespace torvel::cards;
using namespace torvel::test;

namespace {
// Turns hex text such as "06CC" into raw bytes, so reader replies and expected commands can be
// written compactly.
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }
// The current classroom's reader address; only replies from this address are taken while R1 is the
// current classroom.
const QString kRoom = QStringLiteral("127.0.1.1");
// A second classroom, used for foreign replies and for assignments that must survive work on R1.
const QString kOther = QStringLiteral("127.0.1.2");

// Builds a listing reply as the reader would send it: a fixed header, one count byte, each card as
// four bytes with the most significant first, then a trailer with one byte that differs on the
// last packet. For example, card 258 becomes 00 00 01 02. The count is a single char, so a list of
// more than 255 cards would wrap.
QByteArray listPacket(const QList<quint32>& cards, bool last)
{
    QByteArray p = hex("06CC");
    p += char(cards.size());
    // The comma operator appends all four bytes of the card in a single statement.
    for (quint32 c : cards)
        p += char(c >> 24), p += char(c >> 16), p += char(c >> 8), p += char(c);
    return p + hex(last ? "000000FF03" : "0000000003");
}

// One recorded outgoing datagram, with its target address and the milliseconds since the fixture
// clock started. Tests use these records to check order, destination and the pauses between
// chunks.
struct Sent {
    QByteArray bytes;
    QString ip;
    qint64 atMs;
};

// The setting for each test: a test database with classrooms R1 and R2, and a session whose send
// callback records into sent instead of using the network. The fixture also keeps every finished
// signal as a message with its outcome, in two parallel lists.
struct Fixture {
    TestDatabase db;
    QList<Sent> sent;
    QElapsedTimer clock;
    // This is declared after sent and clock, so both exist before the session can call back. The
    // clock is started in the constructor body, before any send happens.
    CardReaderSession session{[this](const QByteArray& b, const QString& ip) { sent.append({b, ip, clock.elapsed()}); }};
    QStringList messages;
    QList<bool> outcomes;

    Fixture()
    {
        clock.start();
        db.addClassroom("R1", kRoom);
        db.addClassroom("R2", kOther);
        // Makes R1 current, so kRoom is the address whose replies offer() accepts.
        session.setCurrentClassroom({"R1", kRoom});
        // The first signal argument is ignored. The text and the flag are appended in step, so
        // messages[i] pairs with outcomes[i].
        QObject::connect(&session, &CardReaderSession::finished, [this](auto, bool ok, const QString& text) {
            messages << text;
            outcomes << ok;
        });
    }
    // Appends rows with consecutive card numbers formatted by cardText and empty teacher fields.
    // Rows are ticked unless stated otherwise.
    void addCards(int first, int count, bool ticked = true)
    {
        for (int i = 0; i < count; ++i)
            session.list().append({cardText(quint32(first + i)), QString(), QString(), ticked});
    }
    // Returns the single value of a query as text, so counts are compared as strings such as "23".
    QString kz(const QString& sql, const QVariantList& v = {}) { return db.value(sql, v); }
};
} // namespace

class TestCardReader : public QObject {
    Q_OBJECT
private slots:
    void readingTwentyThreeCards();
    void cardAlreadyListedIsOnlyTicked();
    void readWithoutAnswerEndsAfterTwelveTicks();
    void readEndsOnEmptyOrNotResponding_data();
    void readEndsOnEmptyOrNotResponding();
    void repliesFromAnotherControllerChangeNothing();
    void adminCardNeedsExactlyOneTick_data();
    void adminCardNeedsExactlyOneTick();
    void adminCardAcknowledgedOrTimesOut();
    void userCardsGoInChunksAfterPauses_data();
    void userCardsGoInChunksAfterPauses();
    void writeSucceedsOnlyWhenEveryChunkIsAcknowledged();
    void lateOrRepeatedAcknowledgementsCountOnce();
    void deleteRemovesExactlyTheCardsSent();
    void severalClassroomsNameTheSilentOnes();
    void invalidCardsAreRefused();
    void clearRemovesAssignmentsEvenWithoutAnswer();
    void importConflictChoices_data();
    void importConflictChoices();
    void importAsksForARegisteredCardWithoutClassroom();
    void importStopsAtARefusedBatchAndNamesIt_data();
    void importStopsAtARefusedBatchAndNamesIt();
};

void TestCardReader::readingTwentyThreeCards()
{
    Fixture f;
    // Card 1005 is already registered with a teacher and assigned to R1 with MState '0'. The read
    // must update that row rather than add a second one.
    f.db.exec("insert into ka_tab (kahao, name) values ('0000001005', '张老师')");
    f.db.exec("insert into ka_manage (cardid, RoomName, RoomIP, memo, MState) values ('0000001005', 'R1', ?, '3', '0')", {kRoom});
    QVERIFY(f.session.readCards());
    QCOMPARE(f.sent.size(), 1);
    // The read request is a text prefix followed by fixed bytes, and it goes to the current
    // classroom only.
    QCOMPARE(f.sent[0].bytes, QByteArray("SETCARD") + hex("03060903"));
    QCOMPARE(f.sent[0].ip, kRoom);
    QList<quint32> cards;
    for (int i = 0; i < 23; ++i)
        cards << quint32(1000 + i);
    // Twenty-three cards arrive as 10, 10 and 3. Only the third packet carries the last-packet
    // trailer.
    QVERIFY(f.session.offer(listPacket(cards.mid(0, 10), false), kRoom));
    QVERIFY(f.session.offer(listPacket(cards.mid(10, 10), false), kRoom));
    f.session.onReadTick();   // a tick between packets keeps counting
    QVERIFY(f.messages.isEmpty());
    QVERIFY(f.session.offer(listPacket(cards.mid(20), true), kRoom));
    // The read finishes on the tick after the last packet. Messages, the list and the database are
    // only checked after that tick.
    f.session.onReadTick();
    QCOMPARE(f.messages, QStringList{"成功获取23张卡!"});
    QCOMPARE(f.session.operation(), CardReaderSession::Operation::None);
    QCOMPARE(f.session.list().size(), 23);
    QCOMPARE(f.session.list().tickedRows().size(), 23);
    // Row 5 holds card 1000+5 = 1005, which takes its teacher from the existing ka_tab row.
    QCOMPARE(f.session.list().rows()[5].teacher, QString("张老师"));
    // There are 22 new registrations plus the existing card 1005, which is not duplicated.
    QCOMPARE(f.db.count("ka_tab"), 23);
    QCOMPARE(f.kz("select count(*) from ka_manage where RoomIP=?", {kRoom}), QString("23"));
    // The existing assignment is switched from '0' to '1', and the next line shows it was not
    // copied.
    QCOMPARE(f.kz("select MState from ka_manage where cardid='0000001005'"), QString("1"));
    QCOMPARE(f.kz("select count(*) from ka_manage where cardid='0000001005'"), QString("1"));
    // A newly read card, 1022, is assigned with the same memo value as the pre-existing row.
    QCOMPARE(f.kz("select memo from ka_manage where cardid='0000001022'"), QString("3"));
}

void TestCardReader::cardAlreadyListedIsOnlyTicked()
{
    Fixture f;
    // Card 258 is already listed but unticked. Reading it again ticks that row instead of
    // appending a second one, so two cards give two rows.
    f.addCards(258, 1, false);
    f.session.readCards();
    f.session.offer(listPacket({258, 259}, true), kRoom);
    QCOMPARE(f.session.list().size(), 2);
    QVERIFY(f.session.list().rows()[0].ticked);
    f.session.onReadTick();
    // The count in the message includes the card that was already listed.
    QCOMPARE(f.messages, QStringList{"成功获取2张卡!"});
}

void TestCardReader::readWithoutAnswerEndsAfterTwelveTicks()
{
    Fixture f;
    // The third argument of progressChanged is read as the visibility of the progress indicator.
    QSignalSpy progress(&f.session, &CardReaderSession::progressChanged);
    f.session.readCards();
    QList<int> positions;
    // The loop is capped at 20 ticks, so a session that never ends cannot hang the test.
    for (int i = 0; i < 20 && f.session.busy(); ++i) {
        f.session.onReadTick();
        positions << f.session.progressValue();
    }
    QCOMPARE(positions.size(), 12);
    // With no reply, the tenth and eleventh ticks show 90 and 99, and the twelfth ends the read
    // with the cannot-connect message.
    QCOMPARE(positions.mid(9, 2), (QList<int>{90, 99}));
    QCOMPARE(f.messages, QStringList{"无法连接到读卡器！"});
    QCOMPARE(progress.last().at(2).toBool(), false);   // hidden at the end
}

void TestCardReader::readEndsOnEmptyOrNotResponding_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("ticks");
    QTest::addColumn<QString>("message");
    // The "empty" reply ends the read on the next tick. The "not responding" reply ends it on
    // arrival, so zero ticks are needed.
    QTest::newRow("empty") << hex("06AA333303") << 1 << "读卡器中没有设置卡号！";
    QTest::newRow("not responding") << hex("06AA303003") << 0 << "读卡器无响应，请等待10秒之后再重试!";
}

void TestCardReader::readEndsOnEmptyOrNotResponding()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, ticks);
    QFETCH(QString, message);
    Fixture f;
    f.session.readCards();
    QVERIFY(f.session.offer(reply, kRoom));
    for (int i = 0; i < ticks; ++i)
        f.session.onReadTick();
    QCOMPARE(f.messages, QStringList{message});
    QVERIFY(!f.session.busy());
    // Neither status reply adds anything to the list.
    QCOMPARE(f.session.list().size(), 0);
}

void TestCardReader::repliesFromAnotherControllerChangeNothing()
{
    Fixture f;
    f.session.readCards();
    // Every kind of reply from the other classroom's address is refused: a listing, a status, and
    // a datagram shaped like a desk reader frame.
    QVERIFY(!f.session.offer(listPacket({1, 2, 3}, true), kOther));
    QVERIFY(!f.session.offer(hex("06AA303003"), kOther));
    QVERIFY(!f.session.offer(hex("3C0B") + "0000000001", kOther));
    // Nor is a datagram that is no reader reply taken from the current classroom.
    QVERIFY(!f.session.offer(QByteArray("QMTRDZFH") + hex("7F000101"), kRoom));
    QCOMPARE(f.session.list().size(), 0);
    QCOMPARE(f.db.count("ka_tab"), 0);
    // Nothing refused ended the read, so the session is still busy.
    QVERIFY(f.session.busy());
    // A broken listing from the current classroom is taken and dropped.
    QVERIFY(f.session.offer(hex("06CC0A00000001"), kRoom));
    // The count byte says ten cards, yet only four card bytes follow. The packet is consumed but
    // adds nothing to the total.
    QCOMPARE(f.session.readTotal(), 0);
}

void TestCardReader::adminCardNeedsExactlyOneTick_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("ticked");
    // None of these cases has exactly one ticked row, so each must be refused.
    QTest::newRow("empty list") << 0 << 0;
    QTest::newRow("two ticked") << 3 << 2;
    QTest::newRow("none ticked") << 3 << 0;
}

void TestCardReader::adminCardNeedsExactlyOneTick()
{
    QFETCH(int, rows);
    QFETCH(int, ticked);
    Fixture f;
    f.addCards(1, rows, false);
    for (int i = 0; i < ticked; ++i)
        f.session.list().setTicked(i, true);
    // The refusal happens before any datagram is sent.
    QVERIFY(!f.session.setAdminCard());
    QCOMPARE(f.messages, QStringList{"管理卡有且只能设置一张，请修改！"});
    QVERIFY(f.sent.isEmpty());
}

void TestCardReader::adminCardAcknowledgedOrTimesOut()
{
    // The same exchange is run once with an acknowledgement and once without.
    for (bool answer : {true, false}) {
        Fixture f;
        CardReaderSession::Timing t;
        // A zero ack timeout makes the first onAckTick give the verdict.
        t.ackTimeout = 0;
        f.session.setTiming(t);
        f.addCards(258, 1);
        QVERIFY(f.session.setAdminCard());
        QCOMPARE(f.sent.size(), 1);
        // Card 258 appears in the command as 00 00 01 02, most significant byte first.
        QCOMPARE(f.sent[0].bytes, QByteArray("SETCARD") + hex("080607000001020303"));
        if (answer)
            QVERIFY(f.session.offer(hex("0655303003"), kRoom));
        f.session.onAckTick();
        QCOMPARE(f.messages, QStringList{answer ? "设置管理卡成功！" : "设置管理卡出错！请等待30秒后再执行此任务！"});
        QCOMPARE(f.outcomes, QList<bool>{answer});
        // Setting the administrator card writes no assignment, whether it succeeds or fails.
        QCOMPARE(f.db.count("ka_manage"), 0);
    }
}

void TestCardReader::userCardsGoInChunksAfterPauses_data()
{
    QTest::addColumn<bool>("remove");
    QTest::addColumn<int>("pauseMs");
    // These are the real pauses in milliseconds. Divided by 20 they match setPause 100 and
    // deletePause 25 below.
    QTest::newRow("set") << false << 2000;
    QTest::newRow("delete") << true << 500;
}

void TestCardReader::userCardsGoInChunksAfterPauses()
{
    QFETCH(bool, remove);
    QFETCH(int, pauseMs);
    Fixture f;
    CardReaderSession::Timing t;   // real pauses are scaled down by 20 to keep the test short
    t.setPause = 100;
    t.deletePause = 25;
    t.writeTick = 10;
    f.session.setTiming(t);
    // For example, 2000 / 20 = 100 for set and 500 / 20 = 25 for delete. This is the minimum gap
    // expected before each chunk.
    const int scaled = pauseMs / 20;
    f.addCards(5000, 25);
    // This row is unticked, so the write covers 25 cards and not 26.
    f.session.list().append({cardText(9), QString(), QString(), false});   // not ticked: not sent
    const qint64 start = f.clock.elapsed();
    QVERIFY(f.session.writeUserCards(remove));
    // The progress maximum counts the ticked cards, not chunks or rows.
    QCOMPARE(f.session.progressMax(), 25);
    QVERIFY(f.sent.isEmpty());   // the first chunk waits for its pause too
    // QTRY_COMPARE runs the event loop, so the real timers send the three chunks.
    QTRY_COMPARE(f.sent.size(), 3);
    QList<int> sizes;
    for (int i = 0; i < 3; ++i) {
        sizes << int(f.sent[i].bytes.size());
        // Byte 9 of each chunk is the one that differs between setting and deleting.
        QCOMPARE(uint8_t(f.sent[i].bytes[9]), remove ? 0x06 : 0x05);
        // The first gap is measured from the call itself and later gaps from the previous chunk.
        // Two milliseconds of slack allow for timer granularity.
        const qint64 since = f.sent[i].atMs - (i == 0 ? start : f.sent[i - 1].atMs);
        QVERIFY2(since >= scaled - 2, qPrintable(QString::number(since)));
    }
    // The 25 cards go out as 10, 10 and 5. The sizes show 13 fixed bytes plus 4 per card: 13+40 =
    // 53 and 13+20 = 33.
    QCOMPARE(sizes, (QList<int>{53, 53, 33}));
    QCOMPARE(f.session.progressValue(), 25);
    for (int i = 0; i < 3; ++i)
        f.session.offer(hex("0655303003"), kRoom);
    QTRY_COMPARE(f.messages, QStringList{remove ? "删除用户卡成功！" : "设置用户卡成功！"});
    // A deletion also takes the ticked rows off the list.
    QCOMPARE(f.session.list().size(), remove ? 1 : 26);
}

void TestCardReader::writeSucceedsOnlyWhenEveryChunkIsAcknowledged()
{
    Fixture f;
    CardReaderSession::Timing t;
    // A long wait means onAckTick gives a verdict only once every chunk is acknowledged.
    t.ackTimeout = 60000;
    f.session.setTiming(t);
    f.addCards(1, 15);
    // Fifteen cards make two chunks, 10 and 5. sendNextChunk is called directly instead of waiting
    // for the timer.
    f.session.writeUserCards(false);
    f.session.sendNextChunk();
    f.session.sendNextChunk();
    QCOMPARE(f.sent.size(), 2);
    f.session.offer(hex("0655303003"), kRoom);
    f.session.onAckTick();
    QVERIFY(f.messages.isEmpty());   // one of two acknowledged: still waiting
    f.session.offer(hex("0655303003"), kRoom);
    f.session.onAckTick();
    QCOMPARE(f.messages, QStringList{"设置用户卡成功！"});

    // Without the second acknowledgement the write ends in failure once the wait is over.
    Fixture g;
    // The same timing is reused with a zero wait, so the verdict comes as soon as everything has
    // been sent.
    t.ackTimeout = 0;
    g.session.setTiming(t);
    g.addCards(1, 15);
    g.session.writeUserCards(true);
    g.session.sendNextChunk();
    g.session.onAckTick();   // not everything sent yet: no verdict
    QVERIFY(g.messages.isEmpty());
    g.session.sendNextChunk();
    g.session.offer(hex("0655303003"), kRoom);
    g.session.onAckTick();
    // One acknowledgement out of two chunks gives a failed delete.
    QCOMPARE(g.messages, QStringList{"删除用户卡出错！请等待30秒后再执行此任务！"});
    QCOMPARE(g.outcomes, QList<bool>{false});
    // A failed delete leaves all fifteen rows in the list.
    QCOMPARE(g.session.list().size(), 15);
}

// An acknowledgement stands for one datagram that went out: one that comes before
// anything was sent, or twice for the same chunk, cannot finish the write early.
void TestCardReader::lateOrRepeatedAcknowledgementsCountOnce()
{
    Fixture f;
    CardReaderSession::Timing t;
    t.ackTimeout = 60000;
    f.session.setTiming(t);
    f.addCards(1, 25);
    f.session.writeUserCards(false);
    f.session.offer(hex("0655303003"), kRoom);   // late, from an earlier exchange
    f.session.sendNextChunk();
    f.session.offer(hex("0655303003"), kRoom);
    f.session.offer(hex("0655303003"), kRoom);   // repeated
    f.session.sendNextChunk();
    f.session.offer(hex("0655303003"), kRoom);
    f.session.sendNextChunk();
    // Twenty-five cards make three chunks. Only two of the four acknowledgements above were
    // counted.
    QCOMPARE(f.sent.size(), 3);
    f.session.onAckTick();
    QVERIFY(f.messages.isEmpty());   // two of three chunks acknowledged
    f.session.offer(hex("0655303003"), kRoom);
    f.session.onAckTick();
    QCOMPARE(f.messages, QStringList{"设置用户卡成功！"});
}

// A successful delete removes the cards that were sent, whatever is ticked when it ends.
void TestCardReader::deleteRemovesExactlyTheCardsSent()
{
    // Cards 1–3 and 6 are ticked, and cards 4 and 5 are not.
    Fixture f;
    f.addCards(1, 3, true);
    f.addCards(4, 2, false);
    f.addCards(6, 1, true);
    QVERIFY(f.session.writeUserCards(true));
    // All four ticked cards fit in a single chunk, so one send and one acknowledgement finish the
    // delete.
    f.session.sendNextChunk();
    f.session.list().tickAll(true);   // meanwhile
    f.session.offer(hex("0655303003"), kRoom);
    f.session.onAckTick();
    QCOMPARE(f.messages, QStringList{"删除用户卡成功！"});
    QStringList left;
    for (const ListEntry& e : f.session.list().rows())
        left << e.card;
    // Only the unticked cards 4 and 5 remain. Cards 1, 2, 3 and 6 went out and are removed, even
    // though every row was ticked by the end.
    QCOMPARE(left, (QStringList{cardText(4), cardText(5)}));
}

void TestCardReader::severalClassroomsNameTheSilentOnes()
{
    Fixture f;
    CardReaderSession::Timing t;
    t.ackTimeout = 0;
    f.session.setTiming(t);
    f.db.addClassroom("R3", "127.0.1.3");
    f.addCards(1, 12);
    // Twelve cards make two chunks, and each chunk goes to every chosen classroom in turn before
    // the next chunk starts.
    QVERIFY(f.session.writeSeveral({{"R1", kRoom}, {"R2", kOther}, {"R3", "127.0.1.3"}}));
    f.session.sendNextChunk();
    f.session.sendNextChunk();
    QCOMPARE(f.sent.size(), 6);
    QStringList order;
    for (const Sent& s : f.sent)
        order << s.ip;
    QCOMPARE(order, (QStringList{kRoom, kOther, "127.0.1.3", kRoom, kOther, "127.0.1.3"}));
    for (int i = 0; i < 2; ++i) {
        // R1 and R3 each acknowledge both of their chunks.
        QVERIFY(f.session.offer(hex("0655303003"), kRoom));
        QVERIFY(f.session.offer(hex("0655303003"), "127.0.1.3"));
    }
    QVERIFY(f.session.offer(hex("0655303003"), kOther));   // one of two
    // An address that belongs to none of the chosen classrooms is refused.
    QVERIFY(!f.session.offer(hex("0655303003"), "127.0.1.9"));
    f.session.onAckTick();
    // A single message reports the failure, and it names only the classroom with a missing
    // acknowledgement, written as name(ip).
    QCOMPARE(f.messages.size(), 1);
    QVERIFY(f.messages[0].startsWith("设置用户卡出错！请等待30秒后再执行此任务！"));
    QVERIFY(f.messages[0].contains("R2(127.0.1.2)"));
    QVERIFY(!f.messages[0].contains("R1"));
    QVERIFY(!f.messages[0].contains("R3"));

    Fixture g;
    // An empty choice of classrooms is refused with a message and nothing is sent.
    QVERIFY(!g.session.writeSeveral({}));
    QCOMPARE(g.messages, QStringList{"请选择至少一个教室"});
}

void TestCardReader::invalidCardsAreRefused()
{
    Fixture f;
    // 4294967296 is 2^32, one more than the largest 32-bit card number.
    f.session.list().append({"4294967296", QString(), QString(), true});
    QVERIFY(!f.session.writeUserCards(false));
    QVERIFY(!f.session.setAdminCard());
    QCOMPARE(f.messages.size(), 2);
    // The refusal message names the bad card, and nothing is sent for either write.
    QVERIFY(f.messages[0].contains("4294967296"));
    QVERIFY(f.sent.isEmpty());
    Fixture g;
    // With no rows there is no ticked card, so the write is refused.
    QVERIFY(!g.session.writeUserCards(false));
    QCOMPARE(g.messages, QStringList{"请选择至少一张用户卡！"});
}

void TestCardReader::clearRemovesAssignmentsEvenWithoutAnswer()
{
    Fixture f;
    CardReaderSession::Timing t;
    t.ackTimeout = 0;
    f.session.setTiming(t);
    // Card 1 is assigned to both R1 and R2, so the clear can be checked to touch R1's assignments
    // only.
    f.db.exec("insert into ka_manage (cardid, RoomName, RoomIP, memo, MState) values ('0000000001', 'R1', ?, '3', '1')", {kRoom});
    f.db.exec("insert into ka_manage (cardid, RoomName, RoomIP, memo, MState) values ('0000000001', 'R2', ?, '3', '1')", {kOther});
    f.addCards(1, 3);
    QVERIFY(f.session.clearReader());
    QCOMPARE(f.sent[0].bytes, QByteArray("SETCARD") + hex("03060803"));
    // R1's assignments are deleted as soon as the clear is sent, before any reply. R2's row stays.
    QCOMPARE(f.kz("select count(*) from ka_manage where RoomIP=?", {kRoom}), QString("0"));
    QCOMPARE(f.kz("select count(*) from ka_manage where RoomIP=?", {kOther}), QString("1"));
    f.session.onAckTick();
    // Without an acknowledgement the clear reports failure, and the list keeps its three rows.
    QCOMPARE(f.messages, QStringList{"删除所有卡号出错！请等待30秒后再执行此任务！"});
    QCOMPARE(f.session.list().size(), 3);

    Fixture g;
    g.addCards(1, 3);
    g.session.clearReader();
    g.session.offer(hex("0655303003"), kRoom);
    g.session.onAckTick();
    // This fixture keeps the default timing. An acknowledgement followed by one tick reports
    // success and empties the list.
    QCOMPARE(g.messages, QStringList{"删除所有卡号成功！"});
    QCOMPARE(g.session.list().size(), 0);
}

void TestCardReader::importConflictChoices_data()
{
    QTest::addColumn<int>("firstAnswer");
    QTest::addColumn<QStringList>("names");        // teachers of cards 1 and 2 afterwards
    QTest::addColumn<int>("questions");
    QTest::addColumn<QString>("assignedHere");     // ka_manage rows of R1 afterwards
    using C = CardReaderSession::Conflict;
    // Cards 1 and 2 exist (owned by 旧一 and 旧二, assigned to R2); card 3 is new.
    QTest::newRow("yes: all") << int(C::OverwriteAll) << QStringList{"新一", "新二"} << 1 << "3";
    // Overwriting one card asks again at card 2, which gives two questions. Overwriting all asks
    // once, at card 1.
    QTest::newRow("no: this one") << int(C::OverwriteOne) << QStringList{"新一", "新二"} << 2 << "3";
    // Skipping keeps the old owners. Only card 3 ends up assigned to R1, so the list shows one
    // row.
    QTest::newRow("cancel: skip") << int(C::Skip) << QStringList{"旧一", "旧二"} << 2 << "1";
}

void TestCardReader::importConflictChoices()
{
    QFETCH(int, firstAnswer);
    QFETCH(QStringList, names);
    QFETCH(int, questions);
    QFETCH(QString, assignedHere);
    Fixture f;
    for (int i = 1; i <= 2; ++i) {
        f.db.exec("insert into ka_tab (kahao, name) values (?, ?)", {cardText(i), i == 1 ? "旧一" : "旧二"});
        f.db.exec("insert into ka_manage (cardid, RoomName, RoomIP, memo, MState) values (?, 'R2', ?, '3', '1')",
                  {cardText(i), kOther});
    }
    Sheet sheet;
    auto text = [](const QString& s) { return Cell{s, false}; };
    // The first row is the header. The flagged cell "3" still imports as 0000000003, and the empty
    // row is passed over. "0000000002xyz" is read as card 2, and 4294967296 is refused.
    sheet.rows = {{text("卡号"), text("教师")},
                  {text("0000000001"), text("新一")},
                  {Cell{"3", true}, text("新三")},
                  {Cell{}, Cell{}},
                  {text("0000000002xyz"), text("新二")},
                  {text("4294967296"), text("错卡")}};
    QStringList asked;
    const auto result = f.session.importSheet(sheet, [&](const QString& card, const QString& teacher) {
        asked << card + "/" + teacher;
        // Yes or Cancel every time; No for the first and Cancel afterwards would not cover
        // the "this one only" case, so the same answer is given each time.
        return CardReaderSession::Conflict(firstAnswer);
    });
    QVERIFY(result.ok);
    QCOMPARE(asked.size(), questions);
    // The first question is always about card 1, together with the teacher named in the sheet.
    QCOMPARE(asked.first(), QString("0000000001/新一"));
    QCOMPARE(result.refused, QStringList{"4294967296"});
    QCOMPARE(f.kz("select name from ka_tab where kahao='0000000001'"), names[0]);
    QCOMPARE(f.kz("select name from ka_tab where kahao='0000000002'"), names[1]);
    QCOMPARE(f.kz("select name from ka_tab where kahao='0000000003'"), QString("新三"));
    QCOMPARE(f.kz("select count(*) from ka_manage where RoomIP=?", {kRoom}), assignedHere);
    // Three cards are registered. The refused card is not added.
    QCOMPARE(f.db.count("ka_tab"), 3);
    // The list shows the classroom's cards afterwards.
    QCOMPARE(f.session.list().size(), assignedHere.toInt());
}

// A card in the register but assigned to no classroom, with another owner: the import
// asks as for any other conflict instead of renaming it.
void TestCardReader::importAsksForARegisteredCardWithoutClassroom()
{
    Fixture f;
    f.db.exec("insert into ka_tab (kahao, name) values ('0000000009', '旧九')");
    f.db.exec("insert into ka_tab (kahao, name) values ('0000000008', '同名')");
    Sheet sheet;
    auto text = [](const QString& s) { return Cell{s, false}; };
    // The header row names the columns, so a sheet with teacher first and card second imports the
    // same way.
    sheet.rows = {{text("教师"), text("卡号")}, {text("新九"), text("0000000009")}, {text("同名"), text("0000000008")}};
    QStringList asked;
    const auto result = f.session.importSheet(sheet, [&](const QString& card, const QString& teacher) {
        asked << card + "/" + teacher;
        return CardReaderSession::Conflict::Skip;
    });
    QVERIFY(result.ok);
    QCOMPARE(asked, QStringList{"0000000009/新九"});   // the same owner is no conflict
    // Skip leaves the registered owner of card 9 unchanged.
    QCOMPARE(f.kz("select name from ka_tab where kahao='0000000009'"), QString("旧九"));
    // Card 8 already has the same owner, so it is assigned to R1 without a question.
    QCOMPARE(f.kz("select count(*) from ka_manage where cardid='0000000008' and RoomIP=?", {kRoom}), QString("1"));
}

// The database refuses card 0000000444 (a trigger), either at its statement or only at the
// commit (a deferred constraint trigger). The batch it was written in is undone whole: the
// import stops there and names every card of that batch, and the rows after it, as not
// saved; what was committed before (here before the question) stays. No success.
void TestCardReader::importStopsAtARefusedBatchAndNamesIt_data()
{
    QTest::addColumn<Target>("target");
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<QStringList>("unsaved");
    QTest::addColumn<int>("notReached");
    // %1 is replaced by the raise action, abort or rollback. Both are checked to undo only the
    // current batch.
    const QString sqlite = "create trigger refuse_card before insert on ka_tab when new.kahao = '0000000444' "
                           "begin select raise(%1, 'card refused'); end";
    // %1 and %2 turn the plain trigger into a deferred constraint trigger, which fails only at the
    // commit.
    const QString pg = "create %1 trigger refuse_card after insert on ka_tab %2 for each row execute function refuse_card()";
    // When the refusal comes at the statement, the batch runs from card 222, where the question
    // was asked, to the refused card 444.
    const QStringList atStatement{"0000000222", "0000000333", "0000000444"};
    // When the refusal comes at the commit, card 555 was also written in the batch and undone, so
    // none is left unreached. With a refusal at the statement, 555 is the one row never reached.
    const QStringList atCommit = atStatement + QStringList{"0000000555"};
    QTest::newRow("sqlite, at the statement") << Target::Sqlite << sqlite.arg("abort") << atStatement << 1;
    QTest::newRow("sqlite, rolling back") << Target::Sqlite << sqlite.arg("rollback") << atStatement << 1;
    QTest::newRow("postgres, at the statement") << Target::Postgres << pg.arg("", "") << atStatement << 1;
    QTest::newRow("postgres, at the commit")
        << Target::Postgres << pg.arg("constraint", "deferrable initially deferred") << atCommit << 0;
    QTest::newRow("odbc-postgres, at the commit")
        << Target::OdbcPostgres << pg.arg("constraint", "deferrable initially deferred") << atCommit << 0;
}

void TestCardReader::importStopsAtARefusedBatchAndNamesIt()
{
    QFETCH(Target, target);
    QFETCH(QString, trigger);
    QFETCH(QStringList, unsaved);
    QFETCH(int, notReached);
    QString why;
    // Backends that cannot be reached on this machine are skipped, with the reason given.
    if (!TestDatabase::available(target, &why))
        QSKIP(qPrintable(why));
    TestDatabase db(target);
    QVERIFY2(db.ok(), qPrintable(db.error()));
    db.addClassroom("R1", kRoom);
    db.addClassroom("R2", kOther);
    // Card 222 has another owner and an assignment to R2, which makes it the one question. Card
    // 111, before it, is committed before the question is asked.
    db.exec("insert into ka_tab (kahao, name) values ('0000000222', '旧主')");
    db.exec("insert into ka_manage (cardid, RoomName, RoomIP, memo, MState) values ('0000000222', 'R2', ?, '3', '1')",
            {kOther});
    QSqlQuery q(db.db().connection());
    // PostgreSQL triggers need the refusing function to exist before the trigger is created.
    if (target != Target::Sqlite)
        QVERIFY2(q.exec("create or replace function refuse_card() returns trigger as $$ begin "
                        "if new.kahao = '0000000444' then raise exception 'card refused'; end if; return new; end "
                        "$$ language plpgsql"),
                 qPrintable(q.lastError().text()));
    QVERIFY2(q.exec(trigger), qPrintable(q.lastError().text()));

    Sheet sheet;
    sheet.rows = {{Cell{"教师", false}, Cell{"卡号", false}}};
    // Rows 新1 to 新5 carry cards 111, 222, 333, 444 and 555, that is 111 × i.
    for (int i = 1; i <= 5; ++i)
        sheet.rows.append({Cell{QStringLiteral("新%1").arg(i), false}, Cell{cardText(quint32(111 * i)), false}});
    CardStore store(db.db());
    QStringList asked;
    // One batch from the question to the end, whatever the machine's speed.
    const ImportResult r = importCardSheet(store, sheet, {"R1", kRoom}, [&](const QString& card, const QString&) {
        asked << card;
        return Conflict::OverwriteOne;
    }, {}, 600000);
    QCOMPARE(asked, QStringList{"0000000222"});
    // A refused batch is neither a success nor a cancellation.
    QVERIFY(!r.ok && !r.cancelled);
    QVERIFY2(r.error.startsWith("Database error: ") && r.error.contains("card refused"), qPrintable(r.error));
    QCOMPARE(r.unsaved, unsaved);
    QCOMPARE(r.notReached, qint64(notReached));
    // Only card 111, committed before the question, counts as imported.
    QCOMPARE(r.imported, 1);
    const QString text = importResultText(r);
    // The summary has no success wording. It gives the count of unsaved cards followed by their
    // numbers joined with 、.
    QVERIFY2(!text.contains("成功") && text.contains(QStringLiteral("以下%1张卡未保存：").arg(unsaved.size()) + unsaved.join("、")),
             qPrintable(text));
    // Only what was committed before the question is there.
    QCOMPARE(db.value("select name from ka_tab where kahao = '0000000111'"), QString("新1"));
    // The overwrite of card 222 was undone with its batch, so the old owner stays.
    QCOMPARE(db.value("select name from ka_tab where kahao = '0000000222'"), QString("旧主"));
    // Only cards 111 and 222 remain in ka_tab.
    QCOMPARE(db.value("select count(*) from ka_tab"), QString("2"));
    // Only card 111 is assigned to R1.
    QCOMPARE(db.value("select count(*) from ka_manage where RoomIP = ?", {kRoom}), QString("1"));
    // The connection is usable afterwards.
    QVERIFY(!db.db().inTransaction());
    QVERIFY(db.exec("insert into ka_tab (kahao, name) values ('0000000999', 'x')"));
}

QTEST_MAIN(TestCardReader)
#include "test_card_reader.moc"
