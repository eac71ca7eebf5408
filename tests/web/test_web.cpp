// The web side over loopback with real clients: HTTP access rules, the login with its brake,
// the live push of a door alarm, the request bounds, /metrics, and the alert webhooks
// against receivers that fail, answer, or never answer.

#include "WebFixture.h"
#include "console/ClassroomRender.h"
#include "data/OperationLog.h"
#include "web/HttpText.h"

#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>

using namespace torvel;
using namespace torvel::test;

class TestWeb : public QObject {
    Q_OBJECT
private slots:
    void access_data();
    void access();
    void loginIsCheckedAndBraked();
    void doorAlarmIsPushedToOpenPages();
    void livePageWantsSessionAndOrigin();
    void requestsAndConnectionsAreBounded();
    void pageThatDoesNotReadIsClosed();
    void httpsWhenCertificateAndKeyAreSet();
    void metricsExposition();
    void pageAndMetricsNeedNoDatabase();
    void lampDueInMinutesEverywhere_data();
    void lampDueInMinutesEverywhere();
    void webhookSignedAndRetried();
    void deadWebhookCostsTheLinkNothing();
    void failedWebhookIsLoggedByItsAddressOnly();
    void readersOfRequestText_data();
    void readersOfRequestText();
};

void TestWeb::access_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<int>("status");
    QTest::newRow("health without session") << "/healthz" << QByteArray() << 200;
    QTest::newRow("login page") << "/login" << QByteArray() << 200;
    QTest::newRow("page sends to login") << "/" << QByteArray() << 303;
    QTest::newRow("state needs session") << "/api/state" << QByteArray() << 401;
    QTest::newRow("script needs session") << "/app.js" << QByteArray() << 401;
    QTest::newRow("unknown needs session") << "/etc/passwd" << QByteArray() << 401;
    QTest::newRow("metrics without token") << "/metrics" << QByteArray() << 401;
    QTest::newRow("metrics wrong token") << "/metrics" << QByteArray("Bearer s3cret-tokeX") << 401;
    QTest::newRow("metrics token prefix") << "/metrics" << QByteArray("Bearer s3cret") << 401;
    QTest::newRow("metrics basic scheme") << "/metrics" << QByteArray("Basic czNjcmV0LXRva2Vu") << 401;
    QTest::newRow("metrics right token") << "/metrics" << QByteArray("Bearer s3cret-token") << 200;
    QTest::newRow("metrics scheme any case") << "/metrics" << QByteArray("bearer s3cret-token") << 200;
}

void TestWeb::access()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, authorization);
    QFETCH(int, status);
    WebFixture f;
    QVERIFY(f.started);
    QList<QPair<QByteArray, QByteArray>> headers;
    if (!authorization.isEmpty())
        headers << qMakePair(QByteArray("Authorization"), authorization);
    const Answer a = request(f.url(path), "GET", {}, headers);
    QCOMPARE(a.status, status);
    if (status == 303)
        QCOMPARE(a.header("Location"), QByteArray("/login"));
    QVERIFY(a.body.indexOf("1号楼101室") < 0 || path == "/metrics");
}

void TestWeb::loginIsCheckedAndBraked()
{
    WebFixture f;
    QVERIFY(f.started);
    qint64 now = 1000000;
    f.web->server().brake().setClock([&now] { return now; });

    Answer a = login(f, "tr", "wrong");
    QCOMPARE(a.status, 401);
    QVERIFY(sessionCookie(a).isEmpty());
    QVERIFY(QString::fromUtf8(a.body).contains("用户名或密码错误"));
    // Braked: the next attempt, even with the right password, is refused without a check.
    a = login(f, "tr", "demo");
    QCOMPARE(a.status, 429);
    QCOMPARE(a.header("Retry-After"), QByteArray("1"));
    // An unknown account counts as a failure too.
    now += 1000;
    QCOMPARE(login(f, "nobody", "demo").status, 401);
    QCOMPARE(login(f, "tr", "demo").status, 429);
    now += 2000;

    a = login(f, "tr", "demo");
    QCOMPARE(a.status, 303);
    QCOMPARE(a.header("Location"), QByteArray("/"));
    const QByteArray setCookie = a.header("Set-Cookie");
    QVERIFY(setCookie.contains("HttpOnly"));
    QVERIFY(setCookie.contains("SameSite=Strict"));
    QVERIFY(!setCookie.contains("Secure"));   // plain HTTP here
    const QByteArray cookie = sessionCookie(a);
    QVERIFY(!cookie.isEmpty());

    a = request(f.url("/"), "GET", {}, {{"Cookie", cookie}});
    QCOMPARE(a.status, 200);
    QVERIFY(QString::fromUtf8(a.body).contains("多媒体教室状态"));
    a = request(f.url("/api/state"), "HEAD", {}, {{"Cookie", cookie}});
    QCOMPARE(a.status, 200);
    QVERIFY(a.body.isEmpty());
    a = request(f.url("/api/state"), "GET", {}, {{"Cookie", cookie}});
    QCOMPARE(a.status, 200);
    QCOMPARE(QJsonDocument::fromJson(a.body)["rooms"].toArray().size(), 3);
    // A made-up session is none.
    QCOMPARE(request(f.url("/api/state"), "GET", {}, {{"Cookie", "torvel_session=00ff"}}).status, 401);
    // After logout the cookie opens nothing.
    QCOMPARE(request(f.url("/logout"), "POST", {}, {{"Cookie", cookie}}).status, 303);
    QCOMPARE(request(f.url("/api/state"), "GET", {}, {{"Cookie", cookie}}).status, 401);

    QCOMPARE(f.db.value("select count(*) from Table_Log where wangye = '网页登录失败'"), QString("2"));
    QCOMPARE(f.db.value("select mingcheng from Table_Log where wangye = '网页登录'"), QString("tr"));
    QCOMPARE(f.db.value("select count(*) from Table_Log where wangye = '网页退出'"), QString("1"));
}

void TestWeb::doorAlarmIsPushedToOpenPages()
{
    WebFixture f;
    QVERIFY(f.started);
    const QByteArray cookie = sessionCookie(login(f, "tr", "demo"));
    QVERIFY(!cookie.isEmpty());

    QWebSocket ws;
    QList<QJsonObject> messages;
    connect(&ws, &QWebSocket::textMessageReceived, &ws,
            [&messages](const QString& m) { messages << QJsonDocument::fromJson(m.toUtf8()).object(); });
    QNetworkRequest req(QUrl(QStringLiteral("ws://127.0.0.1:%1/live").arg(f.port())));
    req.setRawHeader("Cookie", cookie);
    req.setRawHeader("Origin", QStringLiteral("http://127.0.0.1:%1").arg(f.port()).toLatin1());
    ws.open(req);
    QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 1, 5000);
    QCOMPARE(messages[0]["type"].toString(), QString("snapshot"));
    QCOMPARE(messages[0]["rooms"].toArray().size(), 3);

    // A classroom's controller reports its door opened; the page hears it within two seconds.
    Peer controller(QStringLiteral("127.0.1.2"), 0);
    QVERIFY(controller.ok());
    QElapsedTimer t;
    t.start();
    controller.sendToConsole(report10(QStringLiteral("127.0.1.2"), 0x32));
    auto pushed = [&messages] {
        for (const QJsonObject& m : messages)
            for (const QJsonValue& r : m["rooms"].toArray())
                if (m["type"] == "changes" && r["ip"] == "127.0.1.2" && r["a"].toInt() == 2)
                    return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(pushed(), 2000);
    QVERIFY(t.elapsed() <= 2000);
    // Only what changed travels: the other classrooms are not in the change.
    for (const QJsonObject& m : messages)
        if (m["type"] == "changes")
            for (const QJsonValue& r : m["rooms"].toArray())
                QCOMPARE(r["ip"].toString(), QString("127.0.1.2"));
    // One log record for the alarm, naming the classroom: the link's; the alert adds none.
    QCOMPARE(f.db.value("select count(*) from Table_Log where caozuo like '%教室门被异常打开%'"), QString("1"));
    QCOMPARE(f.db.value("select mingcheng || '|' || caozuo || '|' || mubiao from Table_Log where caozuo like '%教室门%'"),
             QString("报警|1号楼102室教室门被异常打开!|127.0.1.2"));
}

void TestWeb::livePageWantsSessionAndOrigin()
{
    WebFixture f;
    QVERIFY(f.started);
    const QByteArray cookie = sessionCookie(login(f, "tr", "demo"));
    struct Case {
        QByteArray cookie, origin;
    };
    const QByteArray own = QStringLiteral("http://127.0.0.1:%1").arg(f.port()).toLatin1();
    for (const Case& c : {Case{{}, own}, Case{"torvel_session=bad", own}, Case{cookie, "http://evil.example"}}) {
        QWebSocket ws;
        int received = 0;
        connect(&ws, &QWebSocket::textMessageReceived, &ws, [&received] { ++received; });
        QNetworkRequest req(QUrl(QStringLiteral("ws://127.0.0.1:%1/live").arg(f.port())));
        if (!c.cookie.isEmpty())
            req.setRawHeader("Cookie", c.cookie);
        req.setRawHeader("Origin", c.origin);
        ws.open(req);
        QTRY_COMPARE_WITH_TIMEOUT(ws.state(), QAbstractSocket::UnconnectedState, 5000);
        QCOMPARE(received, 0);
    }
    QCOMPARE(f.web->server().liveClients(), 0);
}

void TestWeb::requestsAndConnectionsAreBounded()
{
    WebSettings s;
    s.maxConnections = 3;
    WebFixture f(s);
    QVERIFY(f.started);
    // A request larger than the limit is cut off, not read into memory.
    QTcpSocket big;
    big.connectToHost(QHostAddress::LocalHost, f.port());
    QVERIFY(big.waitForConnected(3000));
    big.write("POST /login HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n");
    big.write(QByteArray(web::WebServer::kMaxRequestBytes + 1024, 'a'));
    QTRY_COMPARE_WITH_TIMEOUT(big.state(), QAbstractSocket::UnconnectedState, 5000);

    // Connections beyond the setting are closed at once; the others stay served.
    QList<QTcpSocket*> held;
    for (int i = 0; i < 3; ++i) {
        held << new QTcpSocket(this);
        held.last()->connectToHost(QHostAddress::LocalHost, f.port());
        QVERIFY(held.last()->waitForConnected(3000));
    }
    QTRY_COMPARE(f.web->server().openConnections(), 3);
    QTcpSocket extra;
    extra.connectToHost(QHostAddress::LocalHost, f.port());
    QTRY_COMPARE_WITH_TIMEOUT(extra.state(), QAbstractSocket::UnconnectedState, 5000);
    held[0]->write("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(held[0]->bytesAvailable() > 0 && held[0]->peek(64).startsWith("HTTP/1.1 200"), 5000);
    qDeleteAll(held);
    QTRY_COMPARE(f.web->server().openConnections(), 0);
    QCOMPARE(request(f.url("/healthz")).status, 200);
}

void TestWeb::pageThatDoesNotReadIsClosed()
{
    WebFixture f;
    QVERIFY(f.started);
    const QByteArray cookie = sessionCookie(login(f, "tr", "demo"));
    // A live page that opens its connection and then reads nothing more.
    QTcpSocket page;
    page.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    page.connectToHost(QHostAddress::LocalHost, f.port());
    QVERIFY(page.waitForConnected(3000));
    page.write("GET /live HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(f.port())
               + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                 "Sec-WebSocket-Version: 13\r\nOrigin: http://127.0.0.1:" + QByteArray::number(f.port())
               + "\r\nCookie: " + cookie + "\r\n\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(f.web->server().liveClients(), 1, 5000);
    page.setReadBufferSize(1);   // from now on the page takes nothing off the wire
    // Changes far beyond what the socket buffers hold: the page is closed, the server's
    // memory for it freed.
    QList<web::Room> many;
    for (int i = 0; i < 2000; ++i)
        many << web::Room{QStringLiteral("127.0.9.%1").arg(i), QStringLiteral("教室%1").arg(i), QStringLiteral("一号楼")};
    for (int i = 0; i < 400 && f.web->server().liveClients() > 0; ++i) {
        f.web->server().pushChanges(many, {});
        QTest::qWait(1);
    }
    QCOMPARE(f.web->server().liveClients(), 0);
}

void TestWeb::httpsWhenCertificateAndKeyAreSet()
{
    QTemporaryDir dir;
    const QString cert = dir.filePath("web.crt"), key = dir.filePath("web.key");
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                              "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert});
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
        QSKIP("openssl cannot make a certificate here");
    WebSettings s;
    s.certFile = cert;
    s.keyFile = key;
    WebFixture f(s);
    QVERIFY(f.started);
    QVERIFY(f.web->server().tls());

    QNetworkAccessManager nam;
    nam.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslCertificate::fromPath(cert));
    QNetworkRequest req(QUrl(QStringLiteral("https://127.0.0.1:%1/login").arg(f.port())));
    req.setSslConfiguration(tls);
    req.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    QNetworkReply* r = nam.post(req, QByteArray("user=tr&password=demo"));
    QTRY_VERIFY_WITH_TIMEOUT(r->isFinished(), 10000);
    QCOMPARE(r->error(), QNetworkReply::NoError);
    QCOMPARE(r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 303);
    QVERIFY(r->rawHeader("Set-Cookie").contains("; Secure"));
    delete r;

    // A certificate without its key is refused at start, with the reason.
    WebSettings half;
    half.certFile = cert;
    web::WebService lone(half, nullptr);
    QString why;
    QVERIFY(!lone.start(&why));
    QVERIFY(why.contains("key_file"));
}

void TestWeb::metricsExposition()
{
    WebFixture f;
    QVERIFY(f.started);
    Peer controller(QStringLiteral("127.0.1.3"), 0);
    controller.sendToConsole(report10(QStringLiteral("127.0.1.3"), 0x32));
    QTRY_VERIFY_WITH_TIMEOUT(f.web->campus().campus().find("127.0.1.3")->alarm() == 2, 3000);
    const Answer a = request(f.url("/metrics"), "GET", {}, {{"Authorization", "Bearer s3cret-token"}});
    QCOMPARE(a.status, 200);
    QVERIFY(a.header("Content-Type").startsWith("text/plain; version=0.0.4"));
    const QString text = QString::fromUtf8(a.body);
    for (const char* line : {"torvel_classrooms 3\n", "torvel_classrooms_linked 1\n", "torvel_classrooms_powered 1\n",
                             "torvel_classrooms_in_alarm{group=\"二号楼\"} 1\n",
                             "torvel_classrooms_in_alarm{group=\"一号楼\"} 0\n", "torvel_datagrams_received_total 1\n",
                             "torvel_database_state{state=\"up\"} 1\n", "torvel_database_state{state=\"lost\"} 0\n",
                             "# TYPE torvel_datagrams_dropped_total counter\n"})
        QVERIFY2(text.contains(QString::fromUtf8(line)), line);
}

// The page and /metrics read the link's live state: with the main database connection closed
// (every query would fail), a door alarm still shows on both, in the console's words.
void TestWeb::pageAndMetricsNeedNoDatabase()
{
    WebFixture f;
    QVERIFY(f.started);
    const QByteArray cookie = sessionCookie(login(f, "tr", "demo"));
    QVERIFY(!cookie.isEmpty());
    f.db.db().close();
    Peer controller(QStringLiteral("127.0.1.2"), 0);
    controller.sendToConsole(report10(QStringLiteral("127.0.1.2"), 0x32));
    auto room = [&] { return pageRoom(f, cookie, "127.0.1.2"); };
    QTRY_COMPARE_WITH_TIMEOUT(room()["c"].toString(), QString("教室门被异常打开"), 3000);
    QCOMPARE(room()["n"].toString(), QString("1号楼102室"));
    QCOMPARE(room()["l"].toInt(), 1);
    QCOMPARE(qint64(room()["s"].toDouble()), f.link->openAlarms().find("127.0.1.2")->since.toMSecsSinceEpoch());
    const Answer m = request(f.url("/metrics"), "GET", {}, {{"Authorization", "Bearer s3cret-token"}});
    QVERIFY(m.body.contains("torvel_classrooms 3\n"));
    QVERIFY(m.body.contains("torvel_classrooms_in_alarm{group=\"一号楼\"} 1\n"));
}

void TestWeb::lampDueInMinutesEverywhere_data()
{
    QTest::addColumn<QString>("used");
    QTest::addColumn<QString>("lifetime");
    QTest::addColumn<bool>("due");
    QTest::newRow("same whole hours, minutes short") << "6010" << "6030" << false;
    QTest::newRow("reached to the minute") << "6030" << "6030" << true;
    QTest::newRow("no lifetime") << "90000" << "0" << false;
}

// Whether a lamp is due is one rule, in minutes: the page, /metrics and the console's list
// agree, also where whole hours would say otherwise.
void TestWeb::lampDueInMinutesEverywhere()
{
    QFETCH(QString, used);
    QFETCH(QString, lifetime);
    QFETCH(bool, due);
    WebFixture f;
    QVERIFY(f.started);
    const QByteArray cookie = sessionCookie(login(f, "tr", "demo"));
    f.db.exec("update KONGZHI set shijian = ?, shouming = ? where ctl_ip = '127.0.1.1'", {used, lifetime});
    QVERIFY(f.link->state().current());   // read again after the write, as the next tick would
    auto page = [&] { return pageRoom(f, cookie, "127.0.1.1"); };
    QTRY_COMPARE_WITH_TIMEOUT(page()["u"].toInt(), used.toInt() / 60, 3000);
    QCOMPARE(page()["d"].toInt(), due ? 1 : 0);
    const Answer m = request(f.url("/metrics"), "GET", {}, {{"Authorization", "Bearer s3cret-token"}});
    QVERIFY(m.body.contains("torvel_projector_lamps_past_lifetime " + QByteArray(due ? "1" : "0") + "\n"));
    console::KongzhiRecord r;
    r.v[console::kz::lianjie] = "90";
    r.v[console::kz::shijian] = used;
    r.v[console::kz::shouming] = lifetime;
    QCOMPARE(console::renderRow(r).lampDue, due);
}

void TestWeb::webhookSignedAndRetried()
{
    Receiver receiver({500, 503, 204});
    WebSettings s;
    s.webhookUrls = {receiver.url()};
    s.webhookSecret = QStringLiteral("hook-key");
    WebFixture f(s);
    QVERIFY(f.started);
    f.web->hooks().setTiming(20, 2000);
    QSignalSpy done(&f.web->hooks(), &web::AlertHooks::finished);

    Peer controller(QStringLiteral("127.0.1.1"), 0);
    controller.sendToConsole(report10(QStringLiteral("127.0.1.1"), 0x32));
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 10000);
    QCOMPARE(done[0][2].toBool(), true);
    QCOMPARE(done[0][3].toInt(), 3);   // two failures, then delivered
    QCOMPARE(receiver.posts.size(), 3);
    for (const Receiver::Post& p : receiver.posts) {
        QCOMPARE(p.body, receiver.posts[0].body);   // a retry sends the same event
        const QByteArray expected =
            "sha256=" + QMessageAuthenticationCode::hash(p.body, "hook-key", QCryptographicHash::Sha256).toHex();
        QCOMPARE(p.signature, expected);
        QCOMPARE(p.event, QByteArray("alarm_raised"));
    }
    const QJsonObject body = QJsonDocument::fromJson(receiver.posts[0].body).object();
    QCOMPARE(body["event"].toString(), QString("alarm_raised"));
    QCOMPARE(body["classroom"]["name"].toString(), QString("1号楼101室"));
    QCOMPARE(body["classroom"]["controller_ip"].toString(), QString("127.0.1.1"));
    QCOMPARE(body["classroom"]["alarm"].toString(), QString("door"));
    QVERIFY(QDateTime::fromString(body["time"].toString(), Qt::ISODate).isValid());
    QVERIFY(!body["id"].toString().isEmpty());

    // Cleared: a second event, delivered at once.
    controller.sendToConsole(report10(QStringLiteral("127.0.1.1"), 1));
    QTRY_COMPARE_WITH_TIMEOUT(receiver.posts.size(), 4, 5000);
    QCOMPARE(QJsonDocument::fromJson(receiver.posts[3].body)["event"].toString(), QString("alarm_cleared"));
}

void TestWeb::deadWebhookCostsTheLinkNothing()
{
    Receiver silent({0});
    WebSettings s;
    s.webhookUrls = {silent.url()};
    s.webhookSecret = QStringLiteral("k");
    WebFixture f(s);
    QVERIFY(f.started);
    f.web->hooks().setTiming(20, 60000);
    // Many alerts for an endpoint that takes the request and never answers.
    for (int i = 0; i < 3 * web::AlertHooks::kMaxQueued; ++i)
        f.web->hooks().post({QStringLiteral("alarm_raised"), *f.web->campus().campus().find("127.0.1.1"), QDateTime::currentDateTime()});
    QCOMPARE(f.web->hooks().inFlight(), web::AlertHooks::kMaxInFlight);
    QVERIFY(f.web->hooks().queued() <= web::AlertHooks::kMaxQueued);
    QVERIFY(f.web->hooks().dropped() > 0);

    // Reports keep being handled, promptly, while the deliveries hang.
    Peer controller(QStringLiteral("127.0.1.2"), 0);
    const quint64 before = f.link->handledCount();
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < 200; ++i)
        controller.sendToConsole(report10(QStringLiteral("127.0.1.2"), i % 2 ? 1 : 0x32));
    QTRY_COMPARE_WITH_TIMEOUT(f.link->handledCount(), before + 200, 5000);
    QVERIFY2(t.elapsed() < 3000, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(f.link->droppedReceived(), quint64(0));
}

// A webhook's path, query and user often carry the receiver's token: the log names only
// the scheme, host and port of a delivery that failed.
void TestWeb::failedWebhookIsLoggedByItsAddressOnly()
{
    Receiver refusing({500});
    const QUrl plain(refusing.url());
    QUrl secret = plain;
    secret.setUserInfo("hookuser:pw-tok3n");
    secret.setPath("/hook/path-tok3n");
    secret.setQuery("token=query-tok3n");
    secret.setFragment("frag-tok3n");
    WebSettings s;
    s.webhookUrls = {secret.toString()};
    s.webhookSecret = QStringLiteral("k");
    WebFixture f(s);
    QVERIFY(f.started);
    f.web->hooks().setTiming(1, 2000);
    f.web->hooks().post({QStringLiteral("alarm_raised"), *f.web->campus().campus().find("127.0.1.1"), QDateTime::currentDateTime()});
    QTRY_COMPARE_WITH_TIMEOUT(f.web->hooks().failed(), quint64(1), 10000);
    QTRY_COMPARE(f.db.value("select count(*) from Table_Log where gaojing like '告警推送失败%'"), QString("1"));
    QCOMPARE(f.db.value("select mubiao from Table_Log where gaojing like '告警推送失败%'"),
             QStringLiteral("http://127.0.0.1:%1").arg(plain.port()));
    QCOMPARE(f.db.value("select count(*) from Table_Log where riqi || shijian || mingcheng || caozuo || mubiao || gaojing "
                        "like '%tok3n%' or mubiao like '%hookuser%'"),
             QString("0"));
}

void TestWeb::readersOfRequestText_data()
{
    QTest::addColumn<QByteArray>("cookieHeader");
    QTest::addColumn<QByteArray>("cookie");
    QTest::newRow("alone") << QByteArray("torvel_session=abc") << QByteArray("abc");
    QTest::newRow("among others") << QByteArray("a=1; torvel_session=abc; b=2") << QByteArray("abc");
    QTest::newRow("quoted") << QByteArray("torvel_session=\"abc\"") << QByteArray("abc");
    QTest::newRow("name as suffix") << QByteArray("xtorvel_session=abc") << QByteArray();
    QTest::newRow("value only") << QByteArray("=abc; torvel_session") << QByteArray();
    QTest::newRow("first counts") << QByteArray("torvel_session=a; torvel_session=b") << QByteArray("a");
}

void TestWeb::readersOfRequestText()
{
    QFETCH(QByteArray, cookieHeader);
    QFETCH(QByteArray, cookie);
    QCOMPARE(web::cookieValue(cookieHeader, "torvel_session"), cookie);
    const auto form = web::formFields("user=%E7%AE%A1+%E7%90%86&password=a%26b%3Dc&user=other");
    QCOMPARE(form.value("user"), QString("管 理"));
    QCOMPARE(form.value("password"), QString("a&b=c"));
    QVERIFY(web::secretsEqual("abc", "abc"));
    QVERIFY(!web::secretsEqual("abc", "abd"));
    QVERIFY(!web::secretsEqual("abc", "abcd"));
}

QTEST_MAIN(TestWeb)
#include "test_web.moc"
