// The frames of the projector code writer byte by byte, the read-back check, the ASCII
// conversion and the test console's line settings.

#include "projector/CodeFrames.h"
#include "projector/SerialTerminal.h"

#include <QtTest>

using namespace torvel::projector;

namespace {
// QByteArray::fromHex skips characters that are not hex digits, so the spaces that group the
// expected frames below do not change their bytes.
QByteArray hex(const char* t) { return QByteArray::fromHex(t); }

// VIDEO 1122, VGA 0A1B, POWER ON 3344, POWER OFF 5566 at 9600 / 无.
CodeSet sampleSet(const QString& parity = QStringLiteral("无"), const QString& vga = QStringLiteral("0A1B"))
{
    // Only parity and the VGA code vary between tests. The result is dereferenced because every
    // combination passed here is one makeCodeSet accepts.
    return *makeCodeSet(QStringLiteral("9600"), parity, QStringLiteral("1122"), vga, QStringLiteral("3344"),
                        QStringLiteral("5566"));
}

// Builds the reply a controller would give for s. It holds the baud code, then four 35-byte
// blocks, each with a command number, the code length plus one and the code bytes. Everything else
// stays zero up to kReadBackSize, which is 280 given the Incomplete case at 279.
QByteArray readBackOf(const CodeSet& s)
{
    QByteArray r(kReadBackSize, '\0');
    r[0] = char(s.baud.code);
    for (int k = 1; k <= 4; ++k) {
        // Blocks start at offsets 1, 36, 71 and 106, so the last block ends at offset 140.
        const int at = 1 + 35 * (k - 1);
        r[at] = char(k);
        // The length byte is the code length plus one, for example 3 for the two-byte code 0A1B.
        r[at + 1] = char(s.codes[size_t(k - 1)].size() + 1);
        for (int i = 0; i < s.codes[size_t(k - 1)].size(); ++i)
            r[at + 2 + i] = s.codes[size_t(k - 1)][i];
    }
    return r;
}
} // namespace

class TestCodeFrames : public QObject {
    Q_OBJECT
private slots:
    void frames_data();
    void frames();
    void baudCodes_data();
    void baudCodes();
    void hexConversion_data();
    void hexConversion();
    void codeSetRefusals_data();
    void codeSetRefusals();
    void readBack_data();
    void readBack();
    void asciiToHex_data();
    void asciiToHex();
    void lineSettings_data();
    void lineSettings();
    void receiveAndSendLines();
};

void TestCodeFrames::frames_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("expected");
    const CodeSet s = sampleSet();
    // A raw frame is the QMTRDZSZ header, the command number twice, the baud code F4, the number
    // again, the length plus one, the code and a parity byte. For VGA that is 8 + 8 = 16 bytes.
    QTest::newRow("raw VGA 0A 1B: 16 bytes") << rawCommandFrame(kCmdVga, s)
                                             << QByteArray("QMTRDZSZ") + hex("0202F402030A1B00");
    QTest::newRow("raw VIDEO") << rawCommandFrame(kCmdVideo, s) << QByteArray("QMTRDZSZ") + hex("0101F4010311 2200");
    // The raw parity byte is 00 for 无, 02 for 偶 and 03 for 奇. Text frames use 01 for 奇 instead.
    QTest::newRow("raw parity odd is 03") << rawCommandFrame(kCmdPowerOff, sampleSet(QStringLiteral("奇")))
                                          << QByteArray("QMTRDZSZ") + hex("0404F404035566 03");
    QTest::newRow("raw parity even is 02") << rawCommandFrame(kCmdPowerOn, sampleSet(QStringLiteral("偶")))
                                           << QByteArray("QMTRDZSZ") + hex("0303F403033344 02");
    // A text frame drops the header and the repeated number: baud code, number, length plus one,
    // code, parity.
    QTest::newRow("text VGA at 9600/无") << textFrame(kCmdVga, s) << hex("F402030A1B00");
    QTest::newRow("text parity odd is 01") << textFrame(kCmdVga, sampleSet(QStringLiteral("奇"))) << hex("F402030A1B01");
    // A lowercase code yields the same bytes, so the code is parsed as hex and not copied as text.
    QTest::newRow("text lowercase code") << textFrame(kCmdVga, sampleSet(QStringLiteral("无"), QStringLiteral("0a1b")))
                                         << hex("F402030A1B00");
    QTest::newRow("closing") << closingFrame() << QByteArray("QMTRDZSZ") + hex("050500");
    QTest::newRow("read-back request") << readBackRequest() << QByteArray("QMTRDZCX");
    QTest::newRow("cable test") << cableTestFrame() << QByteArray("QMTRDZLJ");
}

void TestCodeFrames::frames()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, expected);
    // Comparing space-separated hex text makes a failure message show the bytes that differ.
    QCOMPARE(frame.toHex(' '), expected.toHex(' '));
}

void TestCodeFrames::baudCodes_data()
{
    QTest::addColumn<QString>("baud");
    QTest::addColumn<int>("code");
    // The codes for 4800 to 38400 and for 115200 equal 256 - 115200/baud, for example 256 - 12 =
    // 244 = 0xF4 at 9600. At 2400 and 57600 that rule would give 0xD0 and 0xFE, which differ from
    // the listed 0xCF and 0xD0.
    QTest::newRow("2400 stands outside the rule") << "2400" << 0xCF;
    QTest::newRow("4800") << "4800" << 0xE8;
    QTest::newRow("9600") << "9600" << 0xF4;
    QTest::newRow("19200") << "19200" << 0xFA;
    QTest::newRow("38400") << "38400" << 0xFD;
    QTest::newRow("57600 stands outside the rule") << "57600" << 0xD0;
    QTest::newRow("115200") << "115200" << 0xFF;
    // The test maps an empty result to -1, which no byte code can equal.
    QTest::newRow("unknown") << "1200" << -1;
}

void TestCodeFrames::baudCodes()
{
    QFETCH(QString, baud);
    QFETCH(int, code);
    const auto b = baudCodeFor(baud);
    QCOMPARE(b ? int(b->code) : -1, code);
}

void TestCodeFrames::hexConversion_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    // Spaces between pairs are skipped. The first other non-hex character ends the conversion, and
    // a lone trailing digit is discarded.
    QTest::newRow("pairs") << "F4020A" << hex("F4020A");
    QTest::newRow("either case") << "aBcD" << hex("ABCD");
    QTest::newRow("spaces between pairs") << "F4 02  0A" << hex("F4020A");
    QTest::newRow("stops at a non-digit") << "F40G12" << hex("F4");
    QTest::newRow("lone last digit dropped") << "F40" << hex("F4");
    QTest::newRow("empty") << "" << QByteArray();
}

void TestCodeFrames::hexConversion()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(hexTextToBytes(text), bytes);
}

void TestCodeFrames::codeSetRefusals_data()
{
    QTest::addColumn<QString>("baud");
    QTest::addColumn<QString>("parity");
    QTest::addColumn<QString>("vga");
    QTest::addColumn<bool>("ok");
    QTest::newRow("good") << "9600" << "无" << "0A1B" << true;
    // 66 digits make 33 bytes, the most accepted. The next row's 68 digits make 34 bytes and are
    // refused.
    QTest::newRow("33 bytes fit") << "9600" << "无" << QString(66, QLatin1Char('A')) << true;
    QTest::newRow("34 bytes do not") << "9600" << "无" << QString(68, QLatin1Char('A')) << false;
    QTest::newRow("odd length") << "9600" << "无" << "0A1" << false;
    QTest::newRow("not hexadecimal") << "9600" << "无" << "0G" << false;
    QTest::newRow("empty code") << "9600" << "无" << "" << false;
    QTest::newRow("unknown baud") << "1200" << "无" << "0A1B" << false;
    QTest::newRow("unknown parity") << "9600" << "N" << "0A1B" << false;
}

void TestCodeFrames::codeSetRefusals()
{
    QFETCH(QString, baud);
    QFETCH(QString, parity);
    QFETCH(QString, vga);
    QFETCH(bool, ok);
    QString reason;
    // Only the VGA code varies here, and the other three codes are valid one-byte codes. reason
    // must be filled exactly when no set is returned.
    const auto s = makeCodeSet(baud, parity, QStringLiteral("11"), vga, QStringLiteral("22"), QStringLiteral("33"), &reason);
    QCOMPARE(bool(s), ok);
    QCOMPARE(reason.isEmpty(), ok);
}

void TestCodeFrames::readBack_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("result");
    const CodeSet s = sampleSet();
    // Each following case changes one byte of the good reply in block 2, which holds VGA 0A1B.
    // Offset 1 + 35 is its number, +1 its length and +3 its second code byte, 1B.
    const QByteArray good = readBackOf(s);
    QTest::newRow("verified") << good << int(ReadBack::Verified);
    // Bytes past the read-back size are not examined.
    QTest::newRow("longer reply, rest not examined") << good + QByteArray(20, 'x') << int(ReadBack::Verified);
    QTest::newRow("279 bytes are never compared") << good.left(279) << int(ReadBack::Incomplete);
    QByteArray baud = good;
    baud[0] = char(0xE8);
    QTest::newRow("first byte not the baud code") << baud << int(ReadBack::Different);
    QByteArray code = good;
    code[1 + 35 + 3] = char(0x1C);
    QTest::newRow("one code byte differs") << code << int(ReadBack::Different);
    QByteArray number = good;
    number[1 + 35] = char(7);
    QTest::newRow("block with another number") << number << int(ReadBack::Different);
    QByteArray empty = good;
    empty[1 + 35 + 1] = char(1);
    QTest::newRow("block with an empty code") << empty << int(ReadBack::Different);
    QByteArray shorter = good;
    // Block 3 holds the two-byte code 3344, whose length byte should be 3.
    shorter[1 + 35 * 2 + 1] = char(2);
    QTest::newRow("count one short") << shorter << int(ReadBack::Different);
    // Length alone decides Incomplete: 279 bytes give Incomplete whatever they hold, while a
    // full-length all-zero reply is Different.
    QTest::newRow("all zero") << QByteArray(280, '\0') << int(ReadBack::Different);
}

void TestCodeFrames::readBack()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, result);
    QCOMPARE(int(checkReadBack(reply, sampleSet())), result);
    // A code stored in lowercase verifies against the controller's bytes alike.
    if (result == int(ReadBack::Verified))
        QCOMPARE(checkReadBack(reply, sampleSet(QStringLiteral("无"), QStringLiteral("0a1b"))), ReadBack::Verified);
}

void TestCodeFrames::asciiToHex_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("hex");
    QTest::addColumn<bool>("ok");
    // The output is lowercase hex with two digits per character. Space and tilde pass, while a
    // carriage return and a non-ASCII character are refused.
    QTest::newRow("ON") << "ON" << "4f4e" << true;
    QTest::newRow("PWR") << "PWR" << "505752" << true;
    QTest::newRow("space and tilde") << " ~" << "207e" << true;
    QTest::newRow("carriage return refused") << "PWR\r" << "" << false;
    QTest::newRow("non-ASCII refused") << "开" << "" << false;
}

void TestCodeFrames::asciiToHex()
{
    QFETCH(QString, text);
    QFETCH(QString, hex);
    QFETCH(bool, ok);
    const auto out = torvel::projector::asciiToHex(text);
    QCOMPARE(bool(out), ok);
    // The text is compared only on success, since out holds no value otherwise.
    if (ok)
        QCOMPARE(*out, hex);
}

void TestCodeFrames::lineSettings_data()
{
    QTest::addColumn<QList<int>>("indexes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("parity");
    // The indexes pick baud, parity, data bits and stop bits. In these rows baud index 0, 2, 5 and
    // 6 give 2400, 9600, 57600 and 115200. Parity index 1 gives M and 2 gives E. Data bits index
    // 0, 1 and 2 give 8, 7 and 6.
    QTest::newRow("opening") << QList<int>{2, 0, 0, 0} << "9600,N,8,1" << int(QSerialPort::NoParity);
    QTest::newRow("115200, stop bits 2") << QList<int>{6, 0, 0, 1} << "115200,N,8,2" << int(QSerialPort::NoParity);
    QTest::newRow("奇MASK is mark parity") << QList<int>{0, 1, 1, 0} << "2400,M,7,1" << int(QSerialPort::MarkParity);
    QTest::newRow("偶EVEN, 6 bits") << QList<int>{5, 2, 2, 0} << "57600,E,6,1" << int(QSerialPort::EvenParity);
    // Indexes outside their lists, negative ones included, fall back to the opening 9600,N,8,1.
    QTest::newRow("out of range takes defaults") << QList<int>{9, 7, -1, 5} << "9600,N,8,1" << int(QSerialPort::NoParity);
}

void TestCodeFrames::lineSettings()
{
    QFETCH(QList<int>, indexes);
    QFETCH(QString, text);
    QFETCH(int, parity);
    const LineSettings s = lineSettingsFor(indexes[0], indexes[1], indexes[2], indexes[3]);
    QCOMPARE(s.text, text);
    QCOMPARE(int(s.parity), parity);
}

void TestCodeFrames::receiveAndSendLines()
{
    // In hex mode each byte becomes two lowercase digits and a space. Otherwise each byte is shown
    // as a character plus a space, so 0D appears as a raw carriage return.
    QCOMPARE(formatReceived(hex("410D"), true), QStringLiteral("41 0d "));
    QCOMPARE(formatReceived(hex("410D"), false), QStringLiteral("A \r "));
    // In hex mode the line is read as space-separated pairs, and otherwise its text is sent as is.
    // A lone digit or a non-hex character gives an empty result.
    QCOMPARE(*parseSendLine(QStringLiteral("51 4d 54"), true), hex("514D54"));
    QCOMPARE(*parseSendLine(QStringLiteral("QMTRDZLJ"), false), QByteArray("QMTRDZLJ"));
    QVERIFY(!parseSendLine(QStringLiteral("51 4"), true));
    QVERIFY(!parseSendLine(QStringLiteral("5G"), true));
}

// Runs without a GUI application, since nothing here creates widgets.
QTEST_GUILESS_MAIN(TestCodeFrames)
#include "test_code_frames.moc"
