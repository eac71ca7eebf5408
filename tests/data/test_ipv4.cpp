/*
 * Tests the IPv4 text parser and its byte form. An address may be written as one to four parts, in
 * decimal, octal or hex; any invalid text gives 0xFFFFFFFF.
 */
#include "data/Ipv4.h"

#include <QtTest>

using namespace torvel;

class TestIpv4 : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void octets();
};

void TestIpv4::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<quint32>("addr");
    QTest::newRow("dotted") << "192.168.1.10" << true << 0xC0A8010Au;
    QTest::newRow("one part") << "3232235786" << true << 0xC0A8010Au;
    // With two parts, the first fills the top 8 bits and the second the low 24. For example, 65537
    // = 0x010001 makes 0x0A010001.
    QTest::newRow("two parts 8.24") << "10.65537" << true << 0x0A010001u;
    // With three parts, the last fills the low 16 bits: 258 = 0x0102.
    QTest::newRow("three parts 8.8.16") << "172.16.258" << true << 0xAC100102u;
    QTest::newRow("octal") << "0300.0250.01.012" << true << 0xC0A8010Au;
    QTest::newRow("hex") << "0xC0.0xa8.0x1.0XA" << true << 0xC0A8010Au;
    QTest::newRow("zero") << "0" << true << 0u;
    QTest::newRow("trailing space") << "10.0.0.1 " << true << 0x0A000001u;
    QTest::newRow("octet 256") << "10.0.0.256" << false << 0u;
    // Because invalid input returns 0xFFFFFFFF, this address cannot be told apart from an error
    // and counts as invalid.
    QTest::newRow("broadcast is the error value") << "255.255.255.255" << false << 0u;
    QTest::newRow("empty") << "" << false << 0u;
    QTest::newRow("five parts") << "1.2.3.4.5" << false << 0u;
    QTest::newRow("empty part") << "1..2.3" << false << 0u;
    QTest::newRow("trailing dot") << "1.2.3." << false << 0u;
    QTest::newRow("bad octal digit") << "08.1.1.1" << false << 0u;
    QTest::newRow("trailing garbage") << "10.0.0.1x" << false << 0u;
    QTest::newRow("leading space") << " 10.0.0.1" << false << 0u;
    QTest::newRow("too big one part") << "4294967296" << false << 0u;
    // 16777216 needs 25 bits, one more than the 24 left after the first part.
    QTest::newRow("two parts overflow") << "1.16777216" << false << 0u;
    QTest::newRow("non-latin") << "１.2.3.4" << false << 0u;
    QTest::newRow("hex without digits") << "0x.1.1.1" << true << 0x00010101u;
}

void TestIpv4::parse()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(quint32, addr);
    QCOMPARE(isValidIpv4(text), valid);
    if (valid)
        QCOMPARE(inetAddr(text), addr);
    else
        QCOMPARE(inetAddr(text), 0xFFFFFFFFu);
}

void TestIpv4::octets()
{
    QCOMPARE(ipv4Octets("192.168.1.10"), QByteArray("\xC0\xA8\x01\x0A", 4));
    // Invalid text gives the error value's four 0xFF bytes.
    QCOMPARE(ipv4Octets("bogus"), QByteArray("\xFF\xFF\xFF\xFF", 4));
}

QTEST_APPLESS_MAIN(TestIpv4)
#include "test_ipv4.moc"
