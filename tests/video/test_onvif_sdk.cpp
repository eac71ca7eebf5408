// The management-service backend against the stand-in module over real HTTP on loopback.

#include "VideoFixture.h"
#include "video/SoapXml.h"

#include <QtTest>

using namespace torvel;
using namespace torvel::video;
using torvel::test::FakeOnvifDevice;

class TestOnvifSdk : public QObject {
    Q_OBJECT
private slots:
    void passwordDigest_data();
    void passwordDigest();
    void loginReadsDeviceFacts();
    void loginFailures_data();
    void loginFailures();
    void networkParamsAndReaddress();
    void badNetworkValuesRefusedBeforeSending();
    void unsupportedCallsSay23();
};

void TestOnvifSdk::passwordDigest_data()
{
    QTest::addColumn<QByteArray>("nonce");
    QTest::addColumn<QString>("created");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("digest");
    // The worked example of the device-management programmer's guide.
    QTest::newRow("guide example") << QByteArray::fromBase64("LKqI6G/AikKCQrN0zqZFlg==") << "2010-09-16T07:50:45Z"
                                   << "userpassword" << QByteArray("tuOSpGlFlIXsozq4HFNeeGeFLEI=");
    QByteArray n;
    for (int i = 0; i < 16; ++i)
        n.append(char(i));
    QTest::newRow("binary nonce") << n << "2024-05-01T08:00:00.000Z" << "80613" << QByteArray("cSLmsCS4bEKGSI934SlCihrp8gw=");
}

void TestOnvifSdk::passwordDigest()
{
    QFETCH(QByteArray, nonce);
    QFETCH(QString, created);
    QFETCH(QString, password);
    QFETCH(QByteArray, digest);
    QCOMPARE(video::passwordDigest(nonce, created, password), digest);
    // The envelope carries that digest, the nonce and the time.
    XmlNode root;
    QVERIFY(parseXml(soapEnvelope("admin", password, "<tds:GetDeviceInformation/>", nonce, created), &root));
    const XmlNode* token = root.findDeep("UsernameToken");
    QVERIFY(token);
    QCOMPARE(token->textAt({"Password"}).toLatin1(), digest);
    QCOMPARE(QByteArray::fromBase64(token->textAt({"Nonce"}).toLatin1()), nonce);
}

void TestOnvifSdk::loginReadsDeviceFacts()
{
    test::VideoEnv env;
    FakeOnvifDevice dev("127.0.2.30");
    QVERIFY(dev.listening());
    // Markup characters in the account must reach the module as text.
    dev.user = "op<&\">'x";
    dev.serialNumber = "SN-42";
    DeviceInfo info;
    const int h = env.sdk.Login("127.0.2.30", dev.port(), dev.user, "80613", &info);
    QVERIFY2(h >= 0, qPrintable(QString::number(env.sdk.LastError())));
    QCOMPARE(info.serialNumber, QString("SN-42"));
    QCOMPARE(info.deviceType, 3);
    QCOMPARE(info.channelCount, 4);   // four sources, two profiles each
    QCOMPARE(info.startChannel, 1);
    QCOMPARE(info.alarmInCount, 2);
    QCOMPARE(info.alarmOutCount, 1);
    QCOMPARE(info.audioChannelCount, 1);
    QCOMPARE(dev.rejected, 0);   // every request had a fresh nonce and a good digest
    QCOMPARE(dev.actions, QStringList({"GetDeviceInformation", "GetCapabilities", "GetProfiles"}));
    // A second login is a second handle.
    const int h2 = env.sdk.Login("127.0.2.30", dev.port(), dev.user, "80613", nullptr);
    QVERIFY(h2 >= 0 && h2 != h);
    QVERIFY(env.sdk.Logout(h));
    NetworkParams p;
    QVERIFY(!env.sdk.GetNetworkParams(h, &p));
    QCOMPARE(env.sdk.LastError(), int(kErrBadHandle));
}

void TestOnvifSdk::loginFailures_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text");
    const QString busy = "由于网络原因或DVR忙, 注册失败!";
    QTest::newRow("wrong password") << "password" << int(kErrPassword) << "用户名密码错误!";
    QTest::newRow("silent module") << "silent" << int(kErrTimeout) << busy;
    QTest::newRow("switched off") << "off" << int(kErrNetwork) << busy;
    QTest::newRow("17-character user") << "longuser" << int(kErrParameter) << busy;
}

void TestOnvifSdk::loginFailures()
{
    QFETCH(QString, mode);
    QFETCH(int, error);
    QFETCH(QString, text);
    test::VideoEnv env;
    FakeOnvifDevice dev("127.0.2.31");
    QString user = "admin";
    QString password = "80613";
    if (mode == "password")
        password = "wrong";
    else if (mode == "silent")
        dev.setSilent(true);
    else if (mode == "off")
        dev.powerOff();
    else if (mode == "longuser")
        user = QString(17, 'u');
    QElapsedTimer t;
    t.start();
    QCOMPARE(env.sdk.Login("127.0.2.31", dev.port(), user, password, nullptr), -1);
    QCOMPARE(env.sdk.LastError(), error);
    QCOMPARE(loginFailureText(env.sdk.LastError()), text);
    QVERIFY(dev.actions.isEmpty());
    if (mode == "longuser")
        QCOMPARE(dev.connections, 0);
    QVERIFY(t.elapsed() < 5000);   // a silent module costs the timeout, not more
}

void TestOnvifSdk::networkParamsAndReaddress()
{
    test::VideoEnv env;
    FakeOnvifDevice dev("127.0.2.32");
    const int h = env.sdk.Login("127.0.2.32", dev.port(), "admin", "80613", nullptr);
    QVERIFY(h >= 0);
    NetworkParams p;
    QVERIFY(env.sdk.GetNetworkParams(h, &p));
    QCOMPARE(p.ip, QString("127.0.2.32"));
    QCOMPARE(p.mask, QString("255.255.255.0"));
    QCOMPARE(p.gateway, QString("127.0.2.254"));
    QCOMPARE(p.httpPort, int(dev.port()));
    QCOMPARE(p.commandPort, 554);
    QCOMPARE(p.mac, QByteArray::fromHex("0040481a2b3c"));
    QCOMPARE(p.multicastAddress, QString("239.1.1.1"));

    p.ip = "127.0.2.33";
    p.mask = "255.255.0.0";
    p.gateway = "127.0.2.1";
    p.commandPort = 8554;
    QVERIFY(env.sdk.SetNetworkParams(h, p));
    QVERIFY(env.sdk.Reboot(h));
    QTRY_COMPARE(dev.reboots, 1);
    QCOMPARE(dev.address(), QString("127.0.2.33"));

    // The old address is gone; the new one answers with what was written.
    QCOMPARE(env.sdk.Login("127.0.2.32", dev.port(), "admin", "80613", nullptr), -1);
    const int h2 = env.sdk.Login("127.0.2.33", dev.port(), "admin", "80613", nullptr);
    QVERIFY(h2 >= 0);
    NetworkParams q;
    QVERIFY(env.sdk.GetNetworkParams(h2, &q));
    QCOMPARE(q.ip, QString("127.0.2.33"));
    QCOMPARE(q.mask, QString("255.255.0.0"));
    QCOMPARE(q.gateway, QString("127.0.2.1"));
    QCOMPARE(q.commandPort, 8554);
}

void TestOnvifSdk::badNetworkValuesRefusedBeforeSending()
{
    test::VideoEnv env;
    FakeOnvifDevice dev("127.0.2.34");
    const int h = env.sdk.Login("127.0.2.34", dev.port(), "admin", "80613", nullptr);
    QVERIFY(h >= 0);
    NetworkParams p;
    QVERIFY(env.sdk.GetNetworkParams(h, &p));
    const QStringList before = dev.actions;
    for (const auto& [field, value] : QList<std::pair<QString, QString>>{
             {"mask", "255.0.255.0"}, {"mask", "0.0.0.0"}, {"ip", "1.2.3.256"}, {"port", "70000"}}) {
        NetworkParams bad = p;
        if (field == "mask")
            bad.mask = value;
        else if (field == "ip")
            bad.ip = value;
        else
            bad.httpPort = value.toInt();
        QVERIFY2(!env.sdk.SetNetworkParams(h, bad), qPrintable(value));
        QCOMPARE(env.sdk.LastError(), int(kErrParameter));
    }
    QCOMPARE(dev.actions, before);
}

void TestOnvifSdk::unsupportedCallsSay23()
{
    test::VideoEnv env;
    FakeOnvifDevice dev("127.0.2.35");
    const int h = env.sdk.Login("127.0.2.35", dev.port(), "admin", "80613", nullptr);
    QVERIFY(h >= 0);
    IpChannelConfig cfg;
    QVERIFY(!env.sdk.GetIpChannelConfig(h, &cfg));
    QCOMPARE(env.sdk.LastError(), int(kErrNotSupported));
    QCOMPARE(env.sdk.StartRealPlay(h, 1, 0, QString(), true, {}), -1);
    QCOMPARE(env.sdk.LastError(), int(kErrNotSupported));
    QCOMPARE(env.sdk.StartVoiceTalk(h, 1, {}), -1);
    QCOMPARE(env.sdk.LastError(), int(kErrNotSupported));
}

QTEST_MAIN(TestOnvifSdk)
#include "test_onvif_sdk.moc"
