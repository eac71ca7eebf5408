// The web side over loopback with real clients: HTTP access rules, the login with its brake,
// the live push of a door alarm, the request bounds, /metrics, and the alert webhooks
// against receivers that fail, answer, or never answer.

#include "WebFixture.h"
#include "console/ClassroomRender.h"
#include "data/OperationLog.h"
#include "web/HttpText.h"
#include "admin/UserAccounts.h"

#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>

using namespace torvel;
using namespace torvel::test;

// Each slot builds its own WebFixture, so it gets a fresh database and a web service on a new
// port. Slots that depend on the login brake first point LoginBrake::shared()'s clock at a local
// counter.
class TestWeb : public QObject {
    Q_OBJECT
private slots:
    void access_data();
    void access();
    void loginIsCheckedAndBraked();
    void validLoginBetweenGuessesStillBrakes();
    void doorAlarmIsPushedToOpenPages();
    void livePageWantsSessionAndOrigin();
    void endedSessionClosesItsLivePages_data();
    void endedSessionClosesItsLivePages();
    void oversizedOrMalformedRequestsAreAnswered_data();
    void oversizedOrMalformedRequestsAreAnswered();
    void connectionsAreBounded();
    void slowRequestsMeetTheirDeadline();
    void pageThatDoesNotReadIsClosed();
    void largeCampusComesInSlicesBeforeItsChanges();
    void httpsWhenCertificateAndKeyAreSet();
    void metricsExposition();
    void pageAndMetricsNeedNoDatabase();
    void lampDueInMinutesEverywhere_data();
    void lampDueInMinutesEverywhere();
    void webhookSignedAndRetried();
    void shortWebhookSecretRefused();
    void slowReceiversHoldUpOnlyThemselves();
    void failedWebhookIsLoggedByItsAddressOnly();
    void readersOfRequestText_data();
    void readersOfRequestText();
};

// The expected status for each path when no session cookie is sent. Rows that expect 303 also
// check the Location header.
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
    // The wrong last character, a bare prefix and another scheme must all give 401, so the whole
    // token and the scheme are compared.
    QTest::newRow("metrics wrong token") << "/metrics" << QByteArray("Bearer s3cret-tokeX") << 401;
    QTest::newRow("metrics token prefix") << "/metrics" << QByteArray("Bearer s3cret") << 401;
    QTest::newRow("metrics basic scheme") << "/metrics" << QByteArray("Basic czNjcmV0LXRva2Vu") << 401;
    QTest::newRow("metrics right token") << "/metrics" << QByteArray("Bearer s3cret-token") << 200;
    // A lowercase scheme is still accepted.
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
    // No classroom name appears in any of these answers without a session; /metrics is left out of
    // this check.
    QVERIFY(a.body.indexOf("1号楼101室") < 0 || path == "/metrics");
}

void TestWeb::loginIsCheckedAndBraked()
{
    WebFixture f;
    QVERIFY(f.started);
    qint64 now = 1000000;
    // The brake reads a counter that the test moves by hand, so its pauses end without real
    // waiting.
    LoginBrake::shared().setClock([&now] { return now; });

    Answer a = login(f, "tr", "wrong");
    QCOMPARE(a.status, 401);
    QVERIFY(sessionCookie(a).isEmpty());
    QVERIFY(QString::fromUtf8(a.body).contains("用户名或密码错误"));
    // Braked: the next attempt, even with the right password, is refused without a check.
    a = login(f, "tr", "demo");
    QCOMPARE(a.status, 429);
    // The first failure brings a one-second pause, which is why advancing the counter by 1000
    // below frees tr.
    QCOMPARE(a.header("Retry-After"), QByteArray("1"));
    // An unknown account counts as a failure too, for itself: tr's pause is over.
    now += 1000;
    QCOMPARE(login(f, "nobody", "demo").status, 401);
    // The second immediate try for the unknown account is braked just as a real account's would
    // be.
    QCOMPARE(login(f, "nobody", "demo").status, 429);

    a = login(f, "tr", "demo");
    QCOMPARE(a.status, 303);
    QCOMPARE(a.header("Location"), QByteArray("/"));
    const QByteArray setCookie = a.header("Set-Cookie");
    QVERIFY(setCookie.contains("HttpOnly"));
    QVERIFY(setCookie.contains("SameSite=Strict"));
    // Secure is absent over plain HTTP; the HTTPS test checks that it appears there.
    QVERIFY(!setCookie.contains("Secure"));   // plain HTTP here
    const QByteArray cookie = sessionCookie(a);
    QVERIFY(!cookie.isEmpty());

    a = request(f.url("/"), "GET", {}, {{"Cookie", cookie}});
    QCOMPARE(a.status, 200);
    QVERIFY(QString::fromUtf8(a.body).contains("多媒体教室状态"));
    // HEAD gets the status of the GET but no body.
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

    // The count is two: tr's wrong password and nobody's first try. The two attempts answered 429
    // add no failure record.
    QTRY_COMPARE(f.db.value("select count(*) from Table_Log where wangye = '网页登录失败'"), QString("2"));
    QTRY_COMPARE(f.db.value("select mingcheng from Table_Log where wangye = '网页登录'"), QString("tr"));
    QTRY_COMPARE(f.db.value("select count(*) from Table_Log where wangye = '网页退出'"), QString("1"));
}

// The brake counts per account and address: a valid login of another account from the
// guesser's address clears nothing, and the stations' door and the web's share one count.
void TestWeb::validLoginBetweenGuessesStillBrakes()
{
    WebFixture f;
    QVERIFY(f.started);
    f.db.exec("insert into user_tab (id, quanxian, password) values ('op', '操作员', ?)",
              {passwords::hash(QStringLiteral("secret"))});
    qint64 now = 1000000;
    LoginBrake::shared().setClock([&now] { return now; });
    // In each round op gets one wrong guess, tr logs in successfully from the same address, and
    // op's right password is still refused for backoffAfter(guess). Advancing now by that pause
    // ends it before the next guess.
    for (int guess = 1; guess <= 4; ++guess) {
        QCOMPARE(login(f, "op", "guess" + QByteArray::number(guess)).status, 401);
        QCOMPARE(login(f, "tr", "demo").status, 303);   // the guesser's own valid account
        const qint64 wait = LoginBrake::backoffAfter(guess);
        const Answer braked = login(f, "op", "secret");
        QCOMPARE(braked.status, 429);
        // Retry-After is given in whole seconds, truncated; a wait of 1000 ms becomes "1".
        QCOMPARE(braked.header("Retry-After"), QByteArray::number(wait / 1000));
        now += wait;
    }
    // A remote station at the same address meets the same pause for the account.
    QCOMPARE(login(f, "op", "guess5").status, 401);
    QCOMPARE(f.link->stationService().backoffRemaining("op", "127.0.0.1"), LoginBrake::backoffAfter(5));
    // Another address is not held up.
    QCOMPARE(LoginBrake::shared().remaining("op", "127.0.0.2"), 0);
}

void TestWeb::doorAlarmIsPushedToOpenPages()
{
    WebFixture f;
    QVERIFY(f.started);
    const QByteArray cookie = sessionCookie(login(f, "tr", "demo"));
    QVERIFY(!cookie.isEmpty());

    // Messages are parsed into objects on the test thread as they arrive.
    QWebSocket ws;
    QList<QJsonObject> messages;
    connect(&ws, &QWebSocket::textMessageReceived, &ws,
            [&messages](const QString& m) { messages << QJsonDocument::fromJson(m.toUtf8()).object(); });
    QNetworkRequest req(QUrl(QStringLiteral("ws://127.0.0.1:%1/live").arg(f.port())));
    req.setRawHeader("Cookie", cookie);
    // The Origin matches the server's own host and port; livePageWantsSessionAndOrigin shows that
    // a foreign origin is refused.
    req.setRawHeader("Origin", QStringLiteral("http://127.0.0.1:%1").arg(f.port()).toLatin1());
    ws.open(req);
    // The first message is the full snapshot, holding all three classrooms.
    QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 1, 5000);
    QCOMPARE(messages[0]["type"].toString(), QString("snapshot"));
    QCOMPARE(messages[0]["rooms"].toArray().size(), 3);

    // A classroom's controller reports its door opened; the page hears it within two seconds.
    Peer controller(QStringLiteral("127.0.1.2"), 0);
    QVERIFY(controller.ok());
    QElapsedTimer t;
    // The timer starts before the report is sent, so the 2 s bound covers datagram handling as
    // well as the push.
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
    // Joining the columns checks the record's name, text and target together, in that order.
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
    // Three refused cases: no cookie, an unknown session, and a valid cookie from a foreign
    // origin.
    for (const Case& c : {Case{{}, own}, Case{"torvel_session=bad", own}, Case{cookie, "http://evil.example"}}) {
        QWebSocket ws;
        int received = 0;
        connect(&ws, &QWebSocket::textMessageReceived, &ws, [&received] { ++received; });
        QNetworkRequest req(QUrl(QStringLiteral("ws://127.0.0.1:%1/live").arg(f.port())));
        if (!c.cookie.isEmpty())
            req.setRawHeader("Cookie", c.cookie);
        req.setRawHeader("Origin", c.origin);
        ws.open(req);
        // Each attempt must end unconnected, with no message received before it closed.
        QTRY_COMPARE_WITH_TIMEOUT(ws.state(), QAbstractSocket::UnconnectedState, 5000);
        QCOMPARE(received, 0);
    }
    // None of the refused upgrades is counted as a live client.
    QCOMPARE(f.web->server().liveClients(), 0);
}

// A live page of the test: the WebSocket of a session, opened from the page's origin.
struct LivePage {
    QWebSocket ws;
    int messages = 0;
    QList<QJsonObject> received;   // every message, as read
    LivePage(WebFixture& f, const QByteArray& cookie)
    {
        // The lambda keeps this; it is connected with ws as its context, so it is dropped when ws
        // is destroyed along with the page.
        QObject::connect(&ws, &QWebSocket::textMessageReceived, &ws, [this](const QString& m) {
            ++messages;
            received << QJsonDocument::fromJson(m.toUtf8()).object();
        });
        QNetworkRequest req(QUrl(QStringLiteral("ws://127.0.0.1:%1/live").arg(f.port())));
        req.setRawHeader("Cookie", cookie);
        req.setRawHeader("Origin", QStringLiteral("http://127.0.0.1:%1").arg(f.port()).toLatin1());
        // The open is asynchronous; tests wait on messages or on liveClients() to know it has
        // completed.
        ws.open(req);
    }
};

void TestWeb::endedSessionClosesItsLivePages_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("logout") << "logout";
    QTest::newRow("password changed in the console") << "password";
    QTest::newRow("account deleted in the console") << "deleted";
    QTest::newRow("idle expiry") << "expiry";
    QTest::newRow("pushed out by the account's newer session") << "evicted";
}

void TestWeb::endedSessionClosesItsLivePages()
{
    QFETCH(QString, how);
    WebSettings s;
    // One session per account means op's second login evicts the first. An idle limit of one
    // minute means the expiry case only has to move the clock 61 s.
    s.maxSessionsPerAccount = 1;
    s.sessionIdleMinutes = 1;
    WebFixture f(s);
    QVERIFY(f.started);
    f.db.exec("insert into user_tab (id, quanxian, password) values ('op', '操作员', ?)", {passwords::hash(QStringLiteral("pw"))});
    const QByteArray cookie = sessionCookie(login(f, "op", "pw"));
    // tr's session is the bystander, which must survive every case except expiry.
    const QByteArray other = sessionCookie(login(f, "tr", "demo"));
    LivePage page(f, cookie), bystander(f, other);
    QTRY_COMPARE_WITH_TIMEOUT(page.messages, 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(bystander.messages, 1, 5000);
    QElapsedTimer t;
    t.start();
    if (how == "logout") {
        QCOMPARE(request(f.url("/logout"), "POST", {}, {{"Cookie", cookie}}).status, 303);
    } else if (how == "password") {
        // The password is changed through UserAccounts, the way the console does it, not through
        // the web; the page is still expected to close within a second.
        QCOMPARE(UserAccounts().changePassword("op", "pw", "new-pw", "new-pw"), UserAccounts::ChangeResult::Changed);
    } else if (how == "deleted") {
        QCOMPARE(UserAccounts().remove("op"), UserAccounts::DeleteResult::Deleted);
    } else if (how == "expiry") {
        f.onWeb([&] {
            // Moves the server's clock 61 s past the monotonic now, one second beyond the idle
            // limit, and sweeps on the web thread.
            f.web->server().setClock([] { return LoginBrake::monotonicMs() + 61 * 1000; });
            f.web->server().sweep();
        });
    } else {
        // A fresh login of op pushes out cookie's session, because only one session per account is
        // allowed here.
        QVERIFY(!sessionCookie(login(f, "op", "pw")).isEmpty());
    }
    QTRY_COMPARE_WITH_TIMEOUT(page.ws.state(), QAbstractSocket::UnconnectedState, 1000);
    QVERIFY2(t.elapsed() <= 1000, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(request(f.url("/api/state"), "GET", {}, {{"Cookie", cookie}}).status, 401);
    if (how != "expiry") {   // the clock moved for every session there
        QCOMPARE(bystander.ws.state(), QAbstractSocket::ConnectedState);
        QCOMPARE(request(f.url("/api/state"), "GET", {}, {{"Cookie", other}}).status, 200);
    }
}

void TestWeb::oversizedOrMalformedRequestsAreAnswered_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<int>("status");
    const QByteArray header(20 * 1024, 'h');
    // A head over the bound gets 431 whether it ends with a blank line or never ends.
    QTest::newRow("header beyond the bound") << "GET /healthz HTTP/1.1\r\nHost: x\r\nX-Big: " + header + "\r\n\r\n" << 431;
    QTest::newRow("head never ending") << "GET /healthz HTTP/1.1\r\nX-Big: " + header << 431;
    // The 413 is decided from Content-Length alone; only "user=" of the announced 10 MB is ever
    // sent.
    QTest::newRow("body beyond the bound") << QByteArray("POST /login HTTP/1.1\r\nHost: x\r\nContent-Length: 10000000\r\n\r\nuser=") << 413;
    // A chunked body gets 501, not 400.
    QTest::newRow("chunked body") << QByteArray("POST /login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nuser=\r\n0\r\n\r\n") << 501;
    QTest::newRow("not HTTP") << QByteArray("HELLO\r\n\r\n") << 400;
    QTest::newRow("two lengths") << QByteArray("POST /login HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab") << 400;
}

// Requests too large or not understood get their answer, and the connection ends.
void TestWeb::oversizedOrMalformedRequestsAreAnswered()
{
    QFETCH(QByteArray, sent);
    QFETCH(int, status);
    WebFixture f;
    QVERIFY(f.started);
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, f.port());
    QVERIFY(s.waitForConnected(3000));
    s.write(sent);
    QByteArray got;
    // The comma expression reads into got on every poll and then tests the state, so bytes that
    // arrived before the close are kept. The readAll after the loop picks up the rest.
    QTRY_VERIFY_WITH_TIMEOUT((got += s.readAll(), s.state() == QAbstractSocket::UnconnectedState), 5000);
    got += s.readAll();
    QVERIFY2(got.startsWith("HTTP/1.1 " + QByteArray::number(status) + ' '), got.left(64).constData());
}

void TestWeb::connectionsAreBounded()
{
    WebSettings s;
    // Four connections in all and three per address, so both limits can be reached with five
    // sources.
    s.maxConnections = 4;
    s.maxConnectionsPerAddress = 3;
    WebFixture f(s);
    QVERIFY(f.started);
    auto open = [&](const char* from) {
        // Binding to a chosen loopback source lets the server see separate peer addresses. The
        // sockets are children of the test object.
        auto* c = new QTcpSocket(this);
        c->bind(QHostAddress(QString::fromLatin1(from)));
        c->connectToHost(QHostAddress::LocalHost, f.port());
        c->waitForConnected(3000);
        return c;
    };
    // From one address: three held, the fourth closed at once.
    QList<QTcpSocket*> held{open("127.0.0.1"), open("127.0.0.1"), open("127.0.0.1")};
    QTRY_COMPARE(f.web->server().openConnections(), 3);
    std::unique_ptr<QTcpSocket> extra(open("127.0.0.1"));
    QTRY_COMPARE_WITH_TIMEOUT(extra->state(), QAbstractSocket::UnconnectedState, 5000);
    // All taken: a new client from elsewhere makes room (the oldest connection that had no
    // answer yet goes) and is served.
    held << open("127.0.0.2");
    QTRY_COMPARE(f.web->server().openConnections(), 4);
    // Once held[1] has been answered it is no longer among the unanswered connections that can be
    // evicted.
    held[1]->write("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(held[1]->peek(64).startsWith("HTTP/1.1 200"), 5000);
    // A fifth connection arrives with all four places taken, so the oldest unanswered one,
    // held[0], is closed to make room.
    std::unique_ptr<QTcpSocket> late(open("127.0.0.3"));
    late->write("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(late->peek(64).startsWith("HTTP/1.1 200"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(held[0]->state(), QAbstractSocket::UnconnectedState, 5000);
    QCOMPARE(held[1]->state(), QAbstractSocket::ConnectedState);   // answered once: kept
    qDeleteAll(held);
    late.reset();
    // Once every client has closed, the count returns to 0 and an ordinary request is still
    // served.
    QTRY_COMPARE(f.web->server().openConnections(), 0);
    QCOMPARE(request(f.url("/healthz")).status, 200);
}

// A client that sends nothing, or stops half-way through a request (an upgrade request
// too), is closed when the request's time is up.
void TestWeb::slowRequestsMeetTheirDeadline()
{
    WebSettings s;
    // A request gets 300 ms to complete; a connection that has been answered may then sit idle for
    // 400 ms.
    s.requestTimeoutMs = 300;
    s.idleTimeoutMs = 400;
    WebFixture f(s);
    QVERIFY(f.started);
    // Three stalls: nothing sent at all, half a header line, and an upgrade head that lacks its
    // closing blank line.
    const QList<QByteArray> starts{"", "GET /healthz HTTP/1.1\r\nHo",
                                   "GET /live HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"};
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (const QByteArray& start : starts) {
        clients.push_back(std::make_unique<QTcpSocket>());
        clients.back()->connectToHost(QHostAddress::LocalHost, f.port());
        QVERIFY(clients.back()->waitForConnected(3000));
        clients.back()->write(start);
    }
    // Answered once, then idle: closed after the idle time.
    clients.push_back(std::make_unique<QTcpSocket>());
    clients.back()->connectToHost(QHostAddress::LocalHost, f.port());
    QVERIFY(clients.back()->waitForConnected(3000));
    clients.back()->write("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
    // All four connections must be closed by the server within 3 s each.
    for (auto& c : clients)
        QTRY_COMPARE_WITH_TIMEOUT(c->state(), QAbstractSocket::UnconnectedState, 3000);
    QTRY_COMPARE(f.web->server().openConnections(), 0);
}

void TestWeb::pageThatDoesNotReadIsClosed()
{
    WebFixture f;
    QVERIFY(f.started);
    const QByteArray cookie = sessionCookie(login(f, "tr", "demo"));
    // A live page that opens its connection and then reads nothing more.
    QTcpSocket page;
    // A small receive buffer makes the system's buffers fill sooner once the page stops reading.
    page.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    page.connectToHost(QHostAddress::LocalHost, f.port());
    QVERIFY(page.waitForConnected(3000));
    // The upgrade is written by hand because a QWebSocket would keep draining the connection.
    page.write("GET /live HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(f.port())
               + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                 "Sec-WebSocket-Version: 13\r\nOrigin: http://127.0.0.1:" + QByteArray::number(f.port())
               + "\r\nCookie: " + cookie + "\r\n\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(f.web->server().liveClients(), 1, 5000);
    // With a one-byte read buffer, QTcpSocket stops taking data from the system once it holds a
    // byte, so the backlog builds up on the server's side.
    page.setReadBufferSize(1);   // from now on the page takes nothing off the wire
    // Changes far beyond what the socket buffers hold: the page is closed, the server's
    // memory for it freed.
    QList<web::Room> many;
    // Each push carries 2000 rooms and is repeated up to 400 times, until the server has closed
    // the client.
    for (int i = 0; i < 2000; ++i)
        many << web::Room{QStringLiteral("127.0.9.%1").arg(i), QStringLiteral("教室%1").arg(i), QStringLiteral("一号楼")};
    for (int i = 0; i < 400 && f.web->server().liveClients() > 0; ++i) {
        // pushChanges runs on the web thread, where the server's state lives.
        f.onWeb([&] { f.web->server().pushChanges(many, {}); });
        QTest::qWait(1);
    }
    QCOMPARE(f.web->server().liveClients(), 0);
}

// A page is sent a large campus a slice at a time (a page costs a slice, not the campus, while
// it loads); changes made meanwhile come after the last slice, in order.
void TestWeb::largeCampusComesInSlicesBeforeItsChanges()
{
    WebFixture f;
    QVERIFY(f.started);
    // Adds 1200 rooms. i / 250 picks the third part (20 to 24) and i % 250 + 1 the fourth (1 to
    // 250), so i = 251 gives 127.0.21.2.
    for (int i = 0; i < 1200; ++i)
        f.db.addClassroom(QStringLiteral("大楼%1室").arg(i), QStringLiteral("127.0.%1.%2").arg(20 + i / 250).arg(i % 250 + 1));
    // Refreshes the link's state, publishes it and rereads the campus on the web thread, so the
    // new rooms are in place before the page opens.
    f.link->state().invalidate();
    QVERIFY(f.link->state().current());
    f.link->state().publishNow();
    f.onWeb([&] { f.web->campus().read(); });
    const QByteArray cookie = sessionCookie(login(f, "tr", "demo"));

    LivePage page(f, cookie);
    const QList<QJsonObject>& messages = page.received;
    QTRY_COMPARE_WITH_TIMEOUT(f.web->server().liveClients(), 1, 5000);
    // A change at once, while the campus may still be on its way.
    const QList<web::Room> changed{web::Room{QStringLiteral("127.0.1.1"), QStringLiteral("改名101室"), QStringLiteral("一号楼")}};
    f.onWeb([&] { f.web->server().pushChanges(changed, {}); });
    QTRY_VERIFY_WITH_TIMEOUT(!messages.isEmpty() && messages.last()["type"] == "changes", 5000);

    QSet<QString> ips;
    int slices = 0;
    // Counts the leading snapshot messages and stops at the first message of another type.
    for (const QJsonObject& m : std::as_const(messages)) {
        if (m["type"] != "snapshot")
            break;
        ++slices;
        QVERIFY(m["rooms"].toArray().size() <= web::WebServer::kSnapshotSliceRooms);
        for (const QJsonValue& r : m["rooms"].toArray())
            ips.insert(r["ip"].toString());
    }
    // 1203 rooms fit in three slices of at most kSnapshotSliceRooms each, so that constant is at
    // least 401.
    QCOMPARE(slices, 3);
    QCOMPARE(messages.size(), slices + 1);   // the change after the last slice, not between
    // "more" is true on the first slice and false on the third, the last one.
    QCOMPARE(messages[0]["more"].toBool(), true);
    QCOMPARE(messages[2]["more"].toBool(), false);
    QCOMPARE(ips.size(), 1203);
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
    // Trusts the test certificate as a CA for this request only.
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
    // A service given only certFile and no link.
    web::WebService lone(half, nullptr);
    QString why;
    QVERIFY(!lone.start(&why));
    // The reason names the missing setting.
    QVERIFY(why.contains("key_file"));
}

void TestWeb::metricsExposition()
{
    WebFixture f;
    QVERIFY(f.started);
    Peer controller(QStringLiteral("127.0.1.3"), 0);
    // The door report comes from the third classroom, the one in group 二号楼.
    controller.sendToConsole(report10(QStringLiteral("127.0.1.3"), 0x32));
    // Waits until the web side's own copy of the room shows the alarm before reading /metrics.
    QTRY_VERIFY_WITH_TIMEOUT(f.room("127.0.1.3").alarm() == 2, 3000);
    const Answer a = request(f.url("/metrics"), "GET", {}, {{"Authorization", "Bearer s3cret-token"}});
    QCOMPARE(a.status, 200);
    // The Prometheus text exposition format, version 0.0.4.
    QVERIFY(a.header("Content-Type").startsWith("text/plain; version=0.0.4"));
    const QString text = QString::fromUtf8(a.body);
    // One room counts as linked and powered, the one that reported, since report10's power
    // defaults to 1. One datagram was received, and the alarm counts under 二号楼 while 一号楼 shows 0.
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
    // The main connection is closed before the report, so any query made on it would fail.
    f.db.db().close();
    Peer controller(QStringLiteral("127.0.1.2"), 0);
    controller.sendToConsole(report10(QStringLiteral("127.0.1.2"), 0x32));
    auto room = [&] { return pageRoom(f, cookie, "127.0.1.2"); };
    QTRY_COMPARE_WITH_TIMEOUT(room()["c"].toString(), QString("教室门被异常打开"), 3000);
    QCOMPARE(room()["n"].toString(), QString("1号楼102室"));
    QCOMPARE(room()["l"].toInt(), 1);
    // The page's s is the alarm's start in milliseconds since the epoch, equal to the time
    // openAlarms holds.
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
    // 6010 and 6030 minutes are both 100 whole hours, so an hour rule would call the lamp due; the
    // minutes rule says it is not.
    QTest::newRow("same whole hours, minutes short") << "6010" << "6030" << false;
    QTest::newRow("reached to the minute") << "6030" << "6030" << true;
    // A lifetime of 0 is never due, however long the lamp has been used.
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
    // u is the used time in whole hours: 6010 minutes gives 100.
    QTRY_COMPARE_WITH_TIMEOUT(page()["u"].toInt(), used.toInt() / 60, 3000);
    QCOMPARE(page()["d"].toInt(), due ? 1 : 0);
    const Answer m = request(f.url("/metrics"), "GET", {}, {{"Authorization", "Bearer s3cret-token"}});
    QVERIFY(m.body.contains("torvel_projector_lamps_past_lifetime " + QByteArray(due ? "1" : "0") + "\n"));
    // The console's row rule is fed the same used and lifetime values and must give the same
    // answer.
    console::KongzhiRecord r;
    r.v[console::kz::lianjie] = "90";
    r.v[console::kz::shijian] = used;
    r.v[console::kz::shouming] = lifetime;
    QCOMPARE(console::renderRow(r).lampDue, due);
}

// What the hooks tell of their deliveries, as the test's thread hears it.
struct Deliveries : QObject {
    struct Done {
        QString kind;
        bool delivered = false;
        int attempts = 0;
    };
    QList<Done> done;
    explicit Deliveries(web::AlertHooks& hooks)
    {
        // finished arrives from the hooks' thread. With this object as context on the test thread
        // it is queued, and done grows only while the test's event loop runs.
        connect(&hooks, &web::AlertHooks::finished, this,
                [this](const QString& kind, const QUrl&, bool delivered, int attempts) { done << Done{kind, delivered, attempts}; });
    }
};

// 16 bytes or more; shortWebhookSecretRefused shows that a shorter secret stops the web side.
const QString kHookSecret = QStringLiteral("hook-key-of-16-bytes-or-more");

void TestWeb::webhookSignedAndRetried()
{
    // The first two attempts fail with 500 and 503; the third gets 204 and counts as delivered.
    Receiver receiver({500, 503, 204});
    WebSettings s;
    s.webhookUrls = {receiver.url()};
    s.webhookSecret = kHookSecret;
    WebFixture f(s);
    QVERIFY(f.started);
    // Timing is set on the web thread, where the hooks live.
    f.onWeb([&] { f.web->hooks().setTiming(20, 2000); });
    Deliveries d(f.web->hooks());

    Peer controller(QStringLiteral("127.0.1.1"), 0);
    controller.sendToConsole(report10(QStringLiteral("127.0.1.1"), 0x32));
    QTRY_COMPARE_WITH_TIMEOUT(d.done.size(), 1, 10000);
    QCOMPARE(d.done[0].delivered, true);
    QCOMPARE(d.done[0].attempts, 3);   // two failures, then delivered
    QCOMPARE(receiver.posts.size(), 3);
    for (const Receiver::Post& p : receiver.posts) {
        QCOMPARE(p.body, receiver.posts[0].body);   // a retry sends the same event
        // The signature is "sha256=" followed by the hex HMAC-SHA256 of the body, keyed with the
        // secret, and it is checked on every attempt.
        const QByteArray expected =
            "sha256=" + QMessageAuthenticationCode::hash(p.body, kHookSecret.toUtf8(), QCryptographicHash::Sha256).toHex();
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
    // The fourth post is the cleared event; since the status list repeats 204, its first attempt
    // succeeds.
    QTRY_COMPARE_WITH_TIMEOUT(receiver.posts.size(), 4, 5000);
    QCOMPARE(QJsonDocument::fromJson(receiver.posts[3].body)["event"].toString(), QString("alarm_cleared"));
}

// With webhook URLs set, a secret shorter than 16 bytes keeps the web side from starting.
void TestWeb::shortWebhookSecretRefused()
{
    WebSettings s;
    s.webhookUrls = {QStringLiteral("http://127.0.0.1:9/hook")};
    s.webhookSecret = QStringLiteral("short");
    WebFixture f(s);
    QVERIFY(!f.started);
    QCOMPARE(f.port(), quint16(0));
    // problem() names the offending setting; the log record that is polled for next carries the
    // same name.
    QVERIFY(s.problem().contains("webhook_secret"));
    QTRY_VERIFY(f.db.value("select wangye from Table_Log where wangye like '网页服务无法启动%'").contains("webhook_secret"));
    // Exactly 16 bytes is accepted.
    s.webhookSecret = QStringLiteral("0123456789abcdef");
    QVERIFY(s.problem().isEmpty());
}

// One receiver dead, one trickling its answer a byte at a time, one healthy: a burst of 200
// alerts reaches the healthy one within 2 s; the others' backlogs stay bounded and their
// drops are counted for /metrics; the link is not held up.
void TestWeb::slowReceiversHoldUpOnlyThemselves()
{
    // A receiver that never answers, one that trickles a 200 over tens of seconds, and a healthy
    // one that answers 204.
    Receiver dead({0}), trickling({Receiver::kTrickle}), healthy({204});
    WebSettings s;
    s.webhookUrls = {dead.url(), trickling.url(), healthy.url()};
    s.webhookSecret = kHookSecret;
    // Each attempt is cut off after 1 s, which stops the trickling receiver's slow 200 from ever
    // completing.
    s.webhookTimeoutMs = 1000;
    WebFixture f(s);
    QVERIFY(f.started);
    const web::Room room = f.room("127.0.1.1");
    // Posts n events in one go on the web thread.
    auto burst = [&](int n) {
        f.onWeb([&] {
            for (int i = 0; i < n; ++i)
                f.web->hooks().post({QStringLiteral("alarm_raised"), room, QDateTime::currentDateTime()});
        });
    };
    const qint64 burstAt = QDateTime::currentMSecsSinceEpoch();
    burst(200);
    QTRY_COMPARE_WITH_TIMEOUT(healthy.posts.size(), 200, 5000);
    // The last of the 200 must reach the healthy receiver within 2 s of the burst's start.
    QVERIFY2(healthy.arrivedMs.last() - burstAt <= 2000, qPrintable(QString::number(healthy.arrivedMs.last() - burstAt)));
    // Beyond its backlog a stuck receiver drops its oldest; the healthy one keeps up and drops nothing.
    burst(s.webhookQueue);
    QTRY_COMPARE_WITH_TIMEOUT(healthy.posts.size(), 200 + s.webhookQueue, 10000);
    QList<web::AlertHooks::Figures> figures;
    f.onWeb([&] { figures = f.web->hooks().receivers(); });
    QCOMPARE(figures.size(), 3);
    // The figures follow webhookUrls' order, so index 2 is the healthy receiver.
    QCOMPARE(figures[2].delivered, quint64(200 + s.webhookQueue));
    QCOMPARE(figures[2].dropped, quint64(0));
    for (int i : {0, 1}) {
        QVERIFY(figures[i].queued <= s.webhookQueue);
        QVERIFY(figures[i].inFlight <= s.webhookSlots);
        // The lower bound on drops allows 2 × webhookSlots of the stuck receivers' events to be
        // taken up by attempts rather than dropped.
        QVERIFY(figures[i].dropped >= quint64(200 - 2 * s.webhookSlots));
    }
    // The trickling receiver's attempts are cut at their time, and retried.
    QTRY_VERIFY_WITH_TIMEOUT(trickling.posts.size() > s.webhookSlots, 5000);
    const Answer m = request(f.url("/metrics"), "GET", {}, {{"Authorization", "Bearer s3cret-token"}});
    // The metric labels each receiver with AlertHooks::nameOf of its URL.
    QVERIFY(m.body.contains("torvel_webhook_deliveries_total{receiver=\"" + web::AlertHooks::nameOf(QUrl(healthy.url())).toUtf8()
                            + "\",result=\"delivered\"} " + QByteArray::number(200 + s.webhookQueue) + "\n"));
    QVERIFY(m.body.contains("torvel_webhook_deliveries_total{receiver=\"" + web::AlertHooks::nameOf(QUrl(dead.url())).toUtf8()
                            + "\",result=\"dropped\"} " + QByteArray::number(figures[0].dropped) + "\n"));
    // Two backlog warnings, one for each stuck receiver.
    QTRY_COMPARE(f.db.value("select count(*) from Table_Log where gaojing like '告警推送积压%'"), QString("2"));

    // Reports keep being handled, promptly, while the deliveries hang.
    Peer controller(QStringLiteral("127.0.1.2"), 0);
    const quint64 before = f.link->handledCount();
    // 200 reports that alternate between a cleared alarm and the door alarm, sent while the hooks'
    // deliveries hang.
    for (int i = 0; i < 200; ++i)
        controller.sendToConsole(report10(QStringLiteral("127.0.1.2"), i % 2 ? 1 : 0x32));
    QTRY_COMPARE_WITH_TIMEOUT(f.link->handledCount(), before + 200, 5000);
    // The link dropped none of the 200 reports.
    QCOMPARE(f.link->droppedReceived(), quint64(0));
}

// A webhook's path, query and user often carry the receiver's token: the log names only
// the scheme, host and port of a delivery that failed.
void TestWeb::failedWebhookIsLoggedByItsAddressOnly()
{
    Receiver refusing({500});
    const QUrl plain(refusing.url());
    QUrl secret = plain;
    // The user, path, query and fragment each carry a tok3n marker that must never reach the log.
    secret.setUserInfo("hookuser:pw-tok3n");
    secret.setPath("/hook/path-tok3n");
    secret.setQuery("token=query-tok3n");
    secret.setFragment("frag-tok3n");
    WebSettings s;
    s.webhookUrls = {secret.toString()};
    s.webhookSecret = kHookSecret;
    WebFixture f(s);
    QVERIFY(f.started);
    const web::Room room = f.room("127.0.1.1");
    quint64 failed = 0;
    f.onWeb([&] {
        // With the receiver answering 500 every time, the posted event can only end as a failure.
        f.web->hooks().setTiming(1, 2000);
        f.web->hooks().post({QStringLiteral("alarm_raised"), room, QDateTime::currentDateTime()});
    });
    // The comma expression reads failed() on the web thread on each poll before it compares.
    QTRY_VERIFY_WITH_TIMEOUT((f.onWeb([&] { failed = f.web->hooks().failed(); }), failed == 1), 10000);
    QTRY_COMPARE(f.db.value("select count(*) from Table_Log where gaojing like '告警推送失败%'"), QString("1"));
    // The target column keeps only the scheme, host and port.
    QCOMPARE(f.db.value("select mubiao from Table_Log where gaojing like '告警推送失败%'"),
             QStringLiteral("http://127.0.0.1:%1").arg(plain.port()));
    // No column holds a tok3n marker, and no target holds the user name.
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
    // The cookie name must match in full; a longer name that ends with it does not count.
    QTest::newRow("name as suffix") << QByteArray("xtorvel_session=abc") << QByteArray();
    // A name with no value, or a value with no name, gives an empty result.
    QTest::newRow("value only") << QByteArray("=abc; torvel_session") << QByteArray();
    // When the name appears twice, the first value wins.
    QTest::newRow("first counts") << QByteArray("torvel_session=a; torvel_session=b") << QByteArray("a");
}

void TestWeb::readersOfRequestText()
{
    QFETCH(QByteArray, cookieHeader);
    QFETCH(QByteArray, cookie);
    QCOMPARE(web::cookieValue(cookieHeader, "torvel_session"), cookie);
    // '+' decodes to a space, and %26 and %3D decode after the split, so they stay inside the
    // password's value. Of the two user fields, the first one is kept.
    const auto form = web::formFields("user=%E7%AE%A1+%E7%90%86&password=a%26b%3Dc&user=other");
    QCOMPARE(form.value("user"), QString("管 理"));
    QCOMPARE(form.value("password"), QString("a&b=c"));
    QVERIFY(web::secretsEqual("abc", "abc"));
    QVERIFY(!web::secretsEqual("abc", "abd"));
    // Inputs of different lengths are never equal.
    QVERIFY(!web::secretsEqual("abc", "abcd"));
}

QTEST_MAIN(TestWeb)
#include "test_web.moc"
