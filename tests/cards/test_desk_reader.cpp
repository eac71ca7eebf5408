// The desk card reader: whole frames only, however the bytes are split or mixed with
// noise, first in the frame parser, then over a real serial line (a pty pair).

#include "PtyPair.h"
#include "cards/DeskCardReader.h"

#include <QSignalSpy>
#include <QtTest>

using namespace torvel::cards;
using namespace torvel::test;

namespace {
// A frame is the two lead bytes 3C 0B followed by ten ASCII digits, 12 bytes in all.
QByteArray frame(const char* digits) { return QByteArray("\x3C\x0B", 2) + digits; }
} // namespace

class TestDeskReader : public QObject {
    Q_OBJECT
private slots:
    void frames_data();
    void frames();
    void everySplitOfTwoFrames();
    void overASerialLine();
    void portThatCannotBeOpened();
};

void TestDeskReader::frames_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QStringList>("cards");
    QTest::newRow("one frame") << QList<QByteArray>{frame("0007283950")} << QStringList{"0007283950"};
    QTest::newRow("ten then two bytes") << QList<QByteArray>{frame("0007283950").left(10), frame("0007283950").mid(10)}
                                        << QStringList{"0007283950"};
    // The noise includes a lone 3C, which must not start a frame that swallows the real one.
    QTest::newRow("noise before") << QList<QByteArray>{QByteArray("\xFF\x00\x3C", 3) + frame("0000000258")}
                                  << QStringList{"0000000258"};
    QTest::newRow("lead split over two reads") << QList<QByteArray>{QByteArray("xx\x3C", 3), QByteArray("\x0B") + "0000000258"}
                                               << QStringList{"0000000258"};
    // The broken frame has only four digits. The parser picks up again at the next lead and yields
    // only the whole frame.
    QTest::newRow("broken frame, then a whole one")
        << QList<QByteArray>{QByteArray("\x3C\x0B", 2) + "0001", frame("4294967295")} << QStringList{"4294967295"};
    QTest::newRow("two in one read") << QList<QByteArray>{frame("0000000001") + frame("0000000002")}
                                     << QStringList{"0000000001", "0000000002"};
    QTest::newRow("not starting 3C 0B") << QList<QByteArray>{QByteArray("\x0B\x3C", 2) + "0007283950"} << QStringList{};
    // Nine digits make only 11 bytes, so no card is reported.
    QTest::newRow("short frame") << QList<QByteArray>{frame("000728395")} << QStringList{};
}

void TestDeskReader::frames()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QStringList, cards);
    DeskFrameParser p;
    QStringList got;
    for (const QByteArray& piece : pieces)
        got += p.feed(piece);
    QCOMPARE(got, cards);
    // After every case, fewer bytes than a full frame remain buffered.
    QVERIFY(p.buffered() < DeskFrameParser::kFrameLength);
}

void TestDeskReader::everySplitOfTwoFrames()
{
    // A stray 3C comes before the first frame, and text noise sits between the two frames.
    const QByteArray stream = QByteArray("\x3C\x3C\x0B", 3) + frame("0000000001") + "noise" + frame("0000000002");
    for (int a = 0; a <= stream.size(); ++a) {
        // Stepping b by 3 keeps the run short, while every first cut a is still covered.
        for (int b = a; b <= stream.size(); b += 3) {
            DeskFrameParser p;
            QStringList got = p.feed(stream.left(a));
            got += p.feed(stream.mid(a, b - a));
            got += p.feed(stream.mid(b));
            QCOMPARE(got, (QStringList{"0000000001", "0000000002"}));
        }
    }
}

void TestDeskReader::overASerialLine()
{
    // The pty pair gives the reader a real serial line to open and read.
    PtyPair pty;
    QVERIFY(pty.ok());
    DeskCardReader reader;
    QString error;
    QVERIFY2(reader.open(pty.consolePort(), &error), qPrintable(error));
    QSignalSpy swiped(&reader, &DeskCardReader::cardSwiped);
    // Noise plus the first seven bytes of a frame must not emit a card within 50 ms.
    pty.write(QByteArray("\x01\x02", 2) + frame("0007283950").left(7));
    QTest::qWait(50);
    QCOMPARE(swiped.size(), 0);
    // The rest of the frame is followed by the first bytes of a short frame. That fragment must
    // not hide the whole frame that comes next.
    pty.write(frame("0007283950").mid(7) + frame("12345").left(7));
    QTRY_COMPARE(swiped.size(), 1);
    QCOMPARE(swiped[0][0].toString(), QString("0007283950"));
    pty.write(frame("0000000258"));
    QTRY_COMPARE(swiped.size(), 2);
    QCOMPARE(swiped[1][0].toString(), QString("0000000258"));
    // Opening again closes the port first and starts afresh.
    QVERIFY(reader.open(pty.consolePort()));
    pty.write(frame("0000000001"));
    QTRY_COMPARE(swiped.size(), 3);
}

void TestDeskReader::portThatCannotBeOpened()
{
    DeskCardReader reader;
    QString error;
    // A missing device fails with error text, and the reader stays closed.
    QVERIFY(!reader.open("/nonexistent/ttyX", &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!reader.isOpen());
}

QTEST_GUILESS_MAIN(TestDeskReader)
#include "test_desk_reader.moc"
