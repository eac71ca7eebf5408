// The management-service backend against the stand-in module over real HTTP on loopback.

#include "VideoFixture.h"
#include "video/SoapXml.h"

#include <QTcpServer>
#include <QtTest>
#include <optional>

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
    void faultyAnswersEndTheCall_data();
    void faultyAnswersEndTheCall();
    void streamSourceKeepsCredentialsOut();
    void streamFitsThePane_data();
    void streamFitsThePane();
    void replyReading_data();
    void replyReading();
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
    const test::LoginOutcome out = test::login(env.sdk, "127.0.2.30", dev.port(), dev.user, "80613");
    const int h = out.handle;
    const DeviceInfo& info = out.info;
    QVERIFY2(h >= 0, qPrintable(QString::number(out.error)));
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
    const int h2 = test::login(env.sdk, "127.0.2.30", dev.port(), dev.user, "80613").handle;
    QVERIFY(h2 >= 0 && h2 != h);
    QVERIFY(env.sdk.Logout(h));
    NetworkParams p;
    QCOMPARE(test::getParams(env.sdk, h, &p), int(kErrBadHandle));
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
    const test::LoginOutcome out = test::login(env.sdk, "127.0.2.31", dev.port(), user, password);
    QCOMPARE(out.handle, -1);
    QCOMPARE(out.error, error);
    QCOMPARE(loginFailureText(out.error), text);
    QVERIFY(dev.actions.isEmpty());
    if (mode == "longuser")
        QCOMPARE(dev.connections, 0);
    QVERIFY(t.elapsed() < 5000);   // a silent module costs the timeout, not more
}

void TestOnvifSdk::networkParamsAndReaddress()
{
    test::VideoEnv env;
    FakeOnvifDevice dev("127.0.2.32");
    const int h = test::login(env.sdk, "127.0.2.32", dev.port()).handle;
    QVERIFY(h >= 0);
    NetworkParams p;
    QCOMPARE(test::getParams(env.sdk, h, &p), 0);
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
    const quint16 oldPort = dev.port();
    QTcpServer probe;   // a free port for the module's new HTTP port
    QVERIFY(probe.listen(QHostAddress("127.0.2.33")));
    p.httpPort = probe.serverPort();
    probe.close();
    QCOMPARE(test::setParams(env.sdk, h, p), 0);
    // The port goes last: a module that takes it at once still got every other setting.
    QCOMPARE(dev.actions.mid(dev.actions.size() - 3),
             QStringList({"SetNetworkInterfaces", "SetNetworkDefaultGateway", "SetNetworkProtocols"}));
    QCOMPARE(test::reboot(env.sdk, h), 0);
    QTRY_COMPARE(dev.reboots, 1);
    QCOMPARE(dev.address(), QString("127.0.2.33"));
    QCOMPARE(int(dev.port()), p.httpPort);

    // The old address and port are gone; the new ones answer with what was written.
    QCOMPARE(test::login(env.sdk, "127.0.2.32", oldPort).handle, -1);
    QCOMPARE(test::login(env.sdk, "127.0.2.33", oldPort).handle, -1);
    const int h2 = test::login(env.sdk, "127.0.2.33", p.httpPort).handle;
    QVERIFY(h2 >= 0);
    NetworkParams q;
    QCOMPARE(test::getParams(env.sdk, h2, &q), 0);
    QCOMPARE(q.ip, QString("127.0.2.33"));
    QCOMPARE(q.mask, QString("255.255.0.0"));
    QCOMPARE(q.gateway, QString("127.0.2.1"));
    QCOMPARE(q.commandPort, 8554);
    QCOMPARE(q.httpPort, p.httpPort);
}

void TestOnvifSdk::badNetworkValuesRefusedBeforeSending()
{
    test::VideoEnv env;
    FakeOnvifDevice dev("127.0.2.34");
    const int h = test::login(env.sdk, "127.0.2.34", dev.port()).handle;
    QVERIFY(h >= 0);
    NetworkParams p;
    QCOMPARE(test::getParams(env.sdk, h, &p), 0);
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
        QCOMPARE(test::setParams(env.sdk, h, bad), int(kErrParameter));
    }
    QCOMPARE(dev.actions, before);
}

void TestOnvifSdk::unsupportedCallsSay23()
{
    test::VideoEnv env;
    FakeOnvifDevice dev("127.0.2.35");
    const int h = test::login(env.sdk, "127.0.2.35", dev.port()).handle;
    QVERIFY(h >= 0);
    std::optional<int> err;
    env.sdk.GetIpChannelConfig(h, nullptr, [&](int e, const IpChannelConfig&) { err = e; });
    QVERIFY(!err.has_value());   // never answered inside the call
    QVERIFY(test::spinUntil([&] { return err.has_value(); }));
    QCOMPARE(*err, int(kErrNotSupported));
    QVERIFY(!env.sdk.ZoomIn(h, 0, 10, 10, 200, 200, 4));
    QCOMPARE(env.sdk.LastError(), int(kErrNotSupported));
}

void TestOnvifSdk::faultyAnswersEndTheCall_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("error");
    QTest::newRow("trickling byte by byte") << int(FakeOnvifDevice::ReplyMode::Trickle) << int(kErrTimeout);
    QTest::newRow("2 MiB answer") << int(FakeOnvifDevice::ReplyMode::Oversize) << int(kErrDevice);
    QTest::newRow("5000 levels deep") << int(FakeOnvifDevice::ReplyMode::Deep) << int(kErrDevice);
}

// A module that answers slowly, hugely or absurdly ends the call by its deadline with a
// failure, and the console's event loop keeps running all the while.
void TestOnvifSdk::faultyAnswersEndTheCall()
{
    QFETCH(int, mode);
    QFETCH(int, error);
    test::VideoEnv env;
    FakeOnvifDevice dev("127.0.2.36");
    dev.replyMode = FakeOnvifDevice::ReplyMode(mode);
    dev.trickleIntervalMs = 20;   // the answer would take many seconds
    QElapsedTimer t;
    t.start();
    int ticks = 0;
    QTimer tick;
    connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(20);
    std::optional<int> err;
    env.sdk.Login("127.0.2.36", dev.port(), "admin", "80613", nullptr, [&](int h, int e, const DeviceInfo&) {
        QCOMPARE(h, -1);
        err = e;
    });
    QCOMPARE(env.sdk.pendingCalls(), 1);
    QVERIFY(test::spinUntil([&] { return err.has_value(); }));
    QCOMPARE(*err, error);
    QCOMPARE(env.sdk.pendingCalls(), 0);
    QVERIFY(t.elapsed() < 3000);   // the deadline is 400 ms
    if (mode == int(FakeOnvifDevice::ReplyMode::Trickle)) {
        QVERIFY2(t.elapsed() >= 380, qPrintable(QString::number(t.elapsed())));
        QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));   // the loop ran meanwhile
    }
}

void TestOnvifSdk::streamSourceKeepsCredentialsOut()
{
    test::VideoEnv env;
    FakeOnvifDevice dev("127.0.2.37");
    dev.rtspPort = 8554;
    const int h = test::login(env.sdk, "127.0.2.37", dev.port(), "admin", "80613").handle;
    QVERIFY(h >= 0);
    auto source = [&](int channel) {
        std::optional<std::pair<int, StreamSource>> out;
        env.sdk.GetStreamSource(h, channel, nullptr, [&](int e, const StreamSource& s) { out = {e, s}; });
        test::spinUntil([&] { return out.has_value(); });
        return out.value_or(std::pair<int, StreamSource>{-1, {}});
    };
    auto [e, s] = source(2);
    QCOMPARE(e, 0);
    QCOMPARE(s.uri, QString("rtsp://127.0.2.37:8554/ch2"));
    QCOMPARE(s.user, QString("admin"));
    QCOMPARE(s.password, QString("80613"));
    // A module naming another host, with an account inside the address: the stream is
    // fetched from the module itself and the address shown carries no account.
    dev.streamUriPattern = "rtsp://root:secret@192.0.2.9:8554/live/%1";
    std::tie(e, s) = source(1);
    QCOMPARE(e, 0);
    QCOMPARE(s.uri, QString("rtsp://127.0.2.37:8554/live/1"));
    QCOMPARE(source(4).first, int(kErrChannel));   // four sources: 0..3
    QCOMPARE(source(-1).first, int(kErrChannel));
}

// Each pane asks for the smallest of the channel's streams that still fills it, and falls
// back to the first one; a stream other than the first comes with the first for recording.
void TestOnvifSdk::streamFitsThePane_data()
{
    QTest::addColumn<QList<QSize>>("profiles");
    QTest::addColumn<QSize>("pane");
    QTest::addColumn<QString>("path");      // of the stream shown
    QTest::addColumn<QString>("mainPath");  // of the stream recorded, when another
    const QList<QSize> mainSub{{1280, 720}, {352, 288}};
    QTest::newRow("pane of 36: sub stream") << mainSub << QSize(109, 80) << "/ch0_1" << "/ch0";
    QTest::newRow("pane of 4: sub stream") << mainSub << QSize(343, 258) << "/ch0_1" << "/ch0";
    QTest::newRow("sub stream exactly filled") << mainSub << QSize(352, 288) << "/ch0_1" << "/ch0";
    QTest::newRow("one pixel wider: main stream") << mainSub << QSize(353, 100) << "/ch0" << "";
    QTest::newRow("enlarged pane: main stream") << mainSub << QSize(695, 524) << "/ch0" << "";
    QTest::newRow("full screen no stream fills: first") << mainSub << QSize(1920, 1080) << "/ch0" << "";
    QTest::newRow("no size asked: first") << mainSub << QSize() << "/ch0" << "";
    QTest::newRow("sub stream listed first") << QList<QSize>{{352, 288}, {1280, 720}} << QSize(109, 80) << "/ch0" << "";
    QTest::newRow("sub stream listed first, large pane")
        << QList<QSize>{{352, 288}, {1280, 720}} << QSize(695, 524) << "/ch0_1" << "/ch0";
    QTest::newRow("the smallest that fills of three")
        << QList<QSize>{{1920, 1080}, {704, 576}, {352, 288}} << QSize(400, 300) << "/ch0_1" << "/ch0";
    QTest::newRow("one profile") << QList<QSize>{{1280, 720}} << QSize(109, 80) << "/ch0" << "";
    QTest::newRow("profiles without a size: first") << QList<QSize>{QSize(), QSize()} << QSize(109, 80) << "/ch0" << "";
    QTest::newRow("only the main stream sized") << QList<QSize>{{1280, 720}, QSize()} << QSize(109, 80) << "/ch0" << "";
}

void TestOnvifSdk::streamFitsThePane()
{
    QFETCH(QList<QSize>, profiles);
    QFETCH(QSize, pane);
    QFETCH(QString, path);
    QFETCH(QString, mainPath);
    test::VideoEnv env;
    FakeOnvifDevice dev("127.0.2.38");
    dev.rtspPort = 8554;
    dev.profileSizes = profiles;
    const int h = test::login(env.sdk, "127.0.2.38", dev.port()).handle;
    QVERIFY(h >= 0);
    std::optional<std::pair<int, StreamSource>> out;
    env.sdk.GetStreamSourceFor(h, 0, pane, nullptr, [&](int e, const StreamSource& s) { out = {e, s}; });
    QVERIFY(test::spinUntil([&] { return out.has_value(); }));
    const auto& [e, s] = *out;
    QCOMPARE(e, 0);
    const QString base = "rtsp://127.0.2.38:8554";
    QCOMPARE(s.uri, base + path);
    QCOMPARE(s.mainUri, mainPath.isEmpty() ? QString() : base + mainPath);
    QCOMPARE(s.recordUri(), base + "/ch0");
    QCOMPARE(s.user, QString("admin"));
    QCOMPARE(s.profileSizes.size(), profiles.size());
    // What the pane later compares its new size against gives the same answer.
    if (pane.isValid())
        QCOMPARE(chooseStreamProfile(s.profileSizes, pane), s.profile);
}

void TestOnvifSdk::replyReading_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("error");
    auto env = [](const QByteArray& inner) {
        return "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body>" + inner + "</e:Body></e:Envelope>";
    };
    auto fault = [&](const QByteArray& sub) {
        return env("<e:Fault><e:Code><e:Value>e:Sender</e:Value><e:Subcode><e:Value>" + sub
                   + "</e:Value></e:Subcode></e:Code></e:Fault>");
    };
    QTest::newRow("answer") << 200 << env("<R><A>1</A></R>") << 0;
    QTest::newRow("401 without body") << 401 << QByteArray() << int(kErrPassword);
    QTest::newRow("not authorized") << 400 << fault("ter:NotAuthorized") << int(kErrPassword);
    QTest::newRow("action not supported") << 500 << fault("ter:ActionNotSupported") << int(kErrNotSupported);
    QTest::newRow("bad argument") << 400 << fault("ter:InvalidArgVal") << int(kErrParameter);
    QTest::newRow("404 page") << 404 << QByteArray("<html>no</html>") << int(kErrNotSupported);
    QTest::newRow("empty body") << 200 << env("") << int(kErrDevice);
    QTest::newRow("not xml") << 200 << QByteArray("HTTP junk") << int(kErrDevice);
    QTest::newRow("500 without fault") << 500 << env("<R/>") << int(kErrDevice);
    QTest::newRow("doctype with entities") << 200
        << QByteArray("<!DOCTYPE e [<!ENTITY x \"xxxxxxxx\">]>") + env("<R>&x;</R>") << int(kErrDevice);
    QByteArray deep;
    for (int i = 0; i < 40; ++i)
        deep += "<a>";
    for (int i = 0; i < 40; ++i)
        deep += "</a>";
    QTest::newRow("40 levels") << 200 << env(deep) << int(kErrDevice);
}

void TestOnvifSdk::replyReading()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, error);
    XmlNode r;
    QCOMPARE(readSoapReply(status, body, &r), error);
    if (error == 0)
        QCOMPARE(r.textAt({"A"}), QString("1"));
}

QTEST_MAIN(TestOnvifSdk)
#include "test_onvif_sdk.moc"
