// Card numbers, the SETCARD command forms byte by byte, and the reader replies, including
// short and hostile packets.

#include "cards/CardProtocol.h"

#include <QtTest>

using namespace torvel::cards;

namespace {
// Checks the card reader's wire format without any network or window: the ten-digit card text and
// its parsing, the exact bytes that buildCommand produces for each command, the splitting of long
// card lists by chunkCards, and how parseReply classifies replies, including cut and malformed
// packets. Each data-driven test pairs a _data table of inputs and expected results with a slot
// that runs one row through the code under test. The helpers here only build test inputs: hex
// turns readable hex into raw bytes, and setcard puts the seven-byte ASCII prefix in front of such
// a tail.
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }
// Expected commands are written as hex after the prefix, so byte 7 of a built command is the first
// byte of the tail.
QByteArray setcard(const char* tail) { return QByteArray("SETCARD") + hex(tail); }
// Returns count consecutive values starting at first, e.g. (1000, 25) gives 1000 to 1024.
QList<quint32> cardsFrom(int first, int count)
{
    QList<quint32> out;
    for (int i = 0; i < count; ++i)
        out << quint32(first + i);
    return out;
}
} // namespace

// Only free functions are tested, so no Qt application object is needed (see the main macro at the
// end).
class TestCardProtocol : public QObject {
    Q_OBJECT
private slots:
    void cardTexts_data();
    void cardTexts();
    void commandForms_data();
    void commandForms();
    void wrongCountsBuildNothing();
    void twentyFiveCardsTravelInThreeDatagrams();
    void replies_data();
    void replies();
    void listingPacketsAreReadWithinTheirLength();
};

// For invalid rows the value column is 0 and is never compared.
void TestCardProtocol::cardTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<quint32>("value");
    QTest::newRow("258") << "0000000258" << true << 258u;
    QTest::newRow("max") << "4294967295" << true << 4294967295u;
    QTest::newRow("zero") << "0000000000" << true << 0u;
    // One above the largest quint32 must be refused, not wrapped round to zero.
    QTest::newRow("one above max is not wrapped") << "4294967296" << false << 0u;
    QTest::newRow("far above") << "9999999999" << false << 0u;
    QTest::newRow("nine digits") << "000000258" << false << 0u;
    QTest::newRow("eleven digits") << "00000002580" << false << 0u;
    QTest::newRow("letter") << "00000002a8" << false << 0u;
    QTest::newRow("sign") << "+000000258" << false << 0u;
    QTest::newRow("blank") << "000000025 " << false << 0u;
    QTest::newRow("full-width digit") << QString::fromUtf8("000000025８") << false << 0u;
    QTest::newRow("empty") << "" << false << 0u;
}

void TestCardProtocol::cardTexts()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(quint32, value);
    // A valid row must also round-trip: cardText of the parsed value gives back the same ten
    // characters, leading zeros included.
    const auto card = parseCardText(text);
    QCOMPARE(card.has_value(), valid);
    if (valid) {
        QCOMPARE(*card, value);
        QCOMPARE(cardText(*card), text);
    }
}

void TestCardProtocol::commandForms_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QList<quint32>>("cards");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("read") << int(CardCommand::Read) << QList<quint32>{} << setcard("03060903");
    QTest::newRow("delete all") << int(CardCommand::DeleteAll) << QList<quint32>{} << setcard("03060803");
    QTest::newRow("admin 258") << int(CardCommand::SetAdmin) << QList<quint32>{258} << setcard("0806070000010203" "03");
    QTest::newRow("admin max") << int(CardCommand::SetAdmin) << QList<quint32>{4294967295u}
                               << setcard("080607FFFFFFFF0003");
    QTest::newRow("set one 258") << int(CardCommand::SetUsers) << QList<quint32>{258}
                                 << setcard("0906050100000102" "03" "03");
    QTest::newRow("delete one 258") << int(CardCommand::DeleteUsers) << QList<quint32>{258}
                                    << setcard("0906060100000102" "03" "03");
    // 0x01020304 ^ 0x0A0B0C0D: X = 01^02^03^04^0A^0B^0C^0D = 04 ^ 00 = 04.
    QTest::newRow("set two") << int(CardCommand::SetUsers) << QList<quint32>{0x01020304u, 0x0A0B0C0Du}
                             << setcard("0D0605020102030" "40A0B0C0D" "04" "03");
}

void TestCardProtocol::commandForms()
{
    QFETCH(int, code);
    QFETCH(QList<quint32>, cards);
    QFETCH(QByteArray, expected);
    const QByteArray d = buildCommand(CardCommand(code), cards);
    // Comparing the space-separated hex makes a failure show which byte differs.
    QCOMPARE(d.toHex(' '), expected.toHex(' '));
    // Byte 7 holds the length of what follows it: the read command is 11 bytes and its byte 7 is
    // 0x03, which is 11 - 8.
    QCOMPARE(int(uint8_t(d[7])), d.size() - 8);
}

void TestCardProtocol::wrongCountsBuildNothing()
{
    // SetUsers takes one to ten cards, so both an empty list and eleven cards give an empty array;
    // SetAdmin and Read also refuse two cards.
    QVERIFY(buildCommand(CardCommand::SetUsers, {}).isEmpty());
    const QList<quint32> eleven = cardsFrom(1, 11);
    QVERIFY(buildCommand(CardCommand::SetUsers, eleven).isEmpty());
    const QList<quint32> two{1, 2};
    QVERIFY(buildCommand(CardCommand::SetAdmin, two).isEmpty());
    QVERIFY(buildCommand(CardCommand::Read, two).isEmpty());
}

void TestCardProtocol::twentyFiveCardsTravelInThreeDatagrams()
{
    const QList<quint32> cards = cardsFrom(1000, 25);
    const auto chunks = chunkCards(cards);
    // 25 cards give chunks of 10, 10 and 5, matching the counts checked below.
    QCOMPARE(chunks.size(), 3);
    QList<int> sizes, counts;
    QList<quint32> again;
    for (const auto& c : chunks) {
        const QByteArray d = buildCommand(CardCommand::SetUsers, c);
        sizes << int(d.size());
        // Byte 10 is the card count; in the "set one 258" form bytes 7 to 10 are 09 06 05 01.
        counts << uint8_t(d[10]);
        again += c;
        // The second-to-last byte of each datagram must equal cardChecksum of that chunk alone.
        QCOMPARE(uint8_t(d[d.size() - 2]), cardChecksum(c));
    }
    // Each card adds four bytes: 33 bytes for 5 cards leaves 13 fixed bytes, and 13 + 4 * 10 = 53.
    QCOMPARE(sizes, (QList<int>{53, 53, 33}));
    QCOMPARE(counts, (QList<int>{10, 10, 5}));
    // Joining the chunks again must give every card once, in the original order.
    QCOMPARE(again, cards);
}

void TestCardProtocol::replies_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QList<quint32>>("cards");
    QTest::addColumn<bool>("last");
    QTest::addColumn<QString>("swipe");
    using K = ReplyKind;
    // Rows that are not a listing expect no cards, lastPacket false and an empty swipe text.
    const QList<quint32> none;
    QTest::newRow("ack") << hex("0655303003") << int(K::Ack) << none << false << "";
    QTest::newRow("not responding") << hex("06AA303003") << int(K::NotResponding) << none << false << "";
    QTest::newRow("recognised") << hex("06AA313103") << int(K::Recognised) << none << false << "";
    QTest::newRow("empty") << hex("06AA333303") << int(K::Empty) << none << false << "";
    // A packet one byte short is classified as None, not Malformed.
    QTest::newRow("ack cut short") << hex("06553030") << int(K::None) << none << false << "";
    QTest::newRow("status report") << QByteArray("QMTRDZFH\x7f\0\0\x01", 12) << int(K::None) << none << false << "";
    QTest::newRow("one card, last") << hex("06CC01" "00000102" "000000FF03") << int(K::CardList)
                                    << QList<quint32>{258} << true << "";
    QTest::newRow("two cards, more follow") << hex("06CC02" "FFFFFFFF" "00000001" "0000000003") << int(K::CardList)
                                            << QList<quint32>{4294967295u, 1} << false << "";
    QTest::newRow("no cards, last") << hex("06CC00" "000000FF03") << int(K::CardList) << none << true << "";
    // A count larger than the cards actually present makes the packet Malformed, and no cards are
    // returned.
    QTest::newRow("count beyond length") << hex("06CC0A" "00000102" "000000FF03") << int(K::Malformed) << none
                                         << false << "";
    QTest::newRow("count 255, short") << hex("06CCFF" "0000000000") << int(K::Malformed) << none << false << "";
    QTest::newRow("cards without trailer") << hex("06CC01" "00000102" "FF03") << int(K::Malformed) << none << false
                                           << "";
    QTest::newRow("header only") << hex("06CC") << int(K::Malformed) << none << false << "";
    QTest::newRow("swipe") << (hex("3C0B") + "0007283950") << int(K::Swipe) << none << false << "0007283950";
    // The swipe text must be exactly ten digits; nine digits or a letter make the packet
    // Malformed.
    QTest::newRow("swipe short") << (hex("3C0B") + "000728395") << int(K::Malformed) << none << false << "";
    QTest::newRow("swipe with a letter") << (hex("3C0B") + "00072839x0") << int(K::Malformed) << none << false << "";
    QTest::newRow("nothing") << QByteArray() << int(K::None) << none << false << "";
}

void TestCardProtocol::replies()
{
    QFETCH(QByteArray, data);
    QFETCH(int, kind);
    QFETCH(QList<quint32>, cards);
    QFETCH(bool, last);
    QFETCH(QString, swipe);
    // Every field of the reply is compared, so a Malformed or None reply must also leave cards
    // empty.
    const CardReply r = parseReply(data);
    QCOMPARE(int(r.kind), kind);
    QCOMPARE(r.cards, cards);
    QCOMPARE(r.lastPacket, last);
    QCOMPARE(r.swipe, swipe);
}

void TestCardProtocol::listingPacketsAreReadWithinTheirLength()
{
    // Every prefix of a valid packet is refused or read whole; never a card past the end.
    const QByteArray full = hex("06CC03" "00000001" "00000002" "00000003" "000000FF03");
    // Every length from 0 up to one byte short of the full packet is tried.
    for (int n = 0; n < full.size(); ++n) {
        const QByteArray cut(full.constData(), n);   // a deep copy: no bytes past n
        const CardReply r = parseReply(cut);
        QVERIFY2(r.cards.isEmpty(), qPrintable(QString::number(n)));
    }
    // Only the full packet is read whole, giving all three cards.
    QCOMPARE(parseReply(full).cards.size(), 3);
}

QTEST_APPLESS_MAIN(TestCardProtocol)
#include "test_card_protocol.moc"
