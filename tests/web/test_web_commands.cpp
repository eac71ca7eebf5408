// Commands from the web page over loopback with real clients: who may command what (CSRF
// token, role, [web] commands), that a command from the page is the console's on the wire and
// in the log, the rate bound shared with the remote stations, a group's 全关 asked about its
// real size, and an acknowledgement that 当前报警, the controller and the webhook agree on.

#include "WebFixture.h"
#include "data/ConsoleLease.h"
#include "data/OperationLog.h"
#include "link/Datagrams.h"

using namespace torvel;
using namespace torvel::test;

namespace {

// The two classrooms the tests command; the expected log texts name kA as 1号楼101室 and kB as
// 1号楼102室, and the group 一号楼 has exactly these two.
const QString kA = QStringLiteral("127.0.1.1"), kB = QStringLiteral("127.0.1.2");

// The fixture's campus plus an operator account (op/demo2); classroom B is a 09 controller.
WebSettings withCommands(WebSettings::Commands c, QStringList hooks = {})
{
    WebSettings s;
    s.commands = c;
    s.webhookUrls = hooks;
    // A webhook secret is set only when hooks are given, so tests without hooks run with no secret
    // at all.
    if (!hooks.isEmpty())
        s.webhookSecret = QStringLiteral("0123456789abcdef-secret");
    return s;
}

void addOperator(WebFixture& f)
{
    // Stored through passwords::hash so that logging in as op with demo2 succeeds; the 操作员 role is
    // what limits op to all_on and refuses all_off.
    f.db.exec("insert into user_tab (id, quanxian, password) values ('op', '操作员', ?)",
              {passwords::hash(QStringLiteral("demo2"))});
    // Makes kB a 09 controller, so commands to it go out as bare bytes rather than wrapped by
    // command10.
    f.db.exec("update ZKKIND set ZKKIND = '09版本' where IPADDR = '127.0.1.2'");
    // Drops the link's cached state so it rereads the controller kinds;
    // groupAllOffIsAskedAboutItsSize skips addOperator and still expects the 10 form for kB.
    f.link->state().invalidate();
}

// What a page holds after logging in: its session cookie, its CSRF token and the /api/session
// answer it was read from.
struct Login {
    QByteArray cookie, csrf;
    QJsonObject session;
};

Login logIn(WebFixture& f, const QByteArray& user, const QByteArray& password)
{
    Login l;
    l.cookie = sessionCookie(login(f, user, password));
    const Answer a = request(f.url("/api/session"), "GET", {}, {{"Cookie", l.cookie}});
    l.session = QJsonDocument::fromJson(a.body).object();
    // Each session gets its own token from /api/session; it goes into a header, hence the Latin-1
    // bytes.
    l.csrf = l.session["csrf"].toString().toLatin1();
    return l;
}

Answer post(WebFixture& f, const Login& l, const QJsonObject& body, const QByteArray& csrf)
{
    QList<QPair<QByteArray, QByteArray>> headers{{"Cookie", l.cookie}};
    // An empty token leaves the header out entirely, which is how the "no token" case is sent.
    if (!csrf.isEmpty())
        headers << qMakePair(QByteArray("X-CSRF-Token"), csrf);
    return request(f.url("/api/command"), "POST", QJsonDocument(body).toJson(QJsonDocument::Compact), headers);
}

// The usual case: the session's own token.
Answer post(WebFixture& f, const Login& l, const QJsonObject& body) { return post(f, l, body, l.csrf); }

QJsonObject roomAction(const QString& action, const QString& ip) { return {{"action", action}, {"room", ip}}; }

// The web records written during fn.
QList<OperationLog::Row> webRecords(const std::function<void()>& fn)
{
    QList<OperationLog::Row> rows;
    // Keeps only wangye rows whose operation does not start with 网页, so the counts hold just the
    // records a command writes.
    auto c = QObject::connect(&OperationLog::main(), &OperationLog::rowAdded, [&](const OperationLog::Row& r) {
        if (r.category == QLatin1String("wangye") && !r.operation.startsWith(QStringLiteral("网页")))
            rows << r;
    });
    fn();
    // The lambda holds rows by reference, so it must be disconnected before rows goes out of
    // scope.
    QObject::disconnect(c);
    return rows;
}

// A 10 controller's command is QMTRDZML followed by the given bytes; a 09 controller's command is
// bare bytes, built with hex alone.
QByteArray command10(const char* octetsAndCodes) { return QByteArray("QMTRDZML") + hex(octetsAndCodes); }

} // namespace

class TestWebCommands : public QObject {
    Q_OBJECT
private slots:
    void sessionTellsItsActions_data();
    void sessionTellsItsActions();
    void refusedCommandsSendNothing_data();
    void refusedCommandsSendNothing();
    void commandFromThePageIsTheConsoles_data();
    void commandFromThePageIsTheConsoles();
    void pageAndConsoleAtOnceBothGo();
    void pageAndStationsShareOneBound();
    void groupAllOffIsAskedAboutItsSize();
    void acknowledgementAgreesEverywhere();
    void standbyCommandsNothing();
};

void TestWebCommands::sessionTellsItsActions_data()
{
    QTest::addColumn<int>("setting");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QStringList>("actions");
    // QStringList comparison is ordered, so the session must list the actions in exactly this
    // order.
    const QStringList rooms{"on", "off", "projector_on", "projector_off", "screen_up", "screen_down", "unlock", "acknowledge"};
    QTest::newRow("off") << int(WebSettings::Commands::Off) << QByteArray("tr") << QStringList{};
    QTest::newRow("acknowledge, operator") << int(WebSettings::Commands::Acknowledge) << QByteArray("op")
                                           << QStringList{"acknowledge"};
    QTest::newRow("all, administrator") << int(WebSettings::Commands::All) << QByteArray("tr")
                                        << rooms + QStringList{"all_on", "all_off"};
    // An operator with all commands gets every room action and all_on, but not all_off.
    QTest::newRow("all, operator") << int(WebSettings::Commands::All) << QByteArray("op") << rooms + QStringList{"all_on"};
}

void TestWebCommands::sessionTellsItsActions()
{
    QFETCH(int, setting);
    QFETCH(QByteArray, user);
    QFETCH(QStringList, actions);
    WebFixture f(withCommands(WebSettings::Commands(setting)));
    QVERIFY(f.started);
    addOperator(f);
    // tr has the password demo, op has demo2.
    const Login l = logIn(f, user, user == "tr" ? "demo" : "demo2");
    // The token is 64 characters long.
    QCOMPARE(l.csrf.size(), 64);
    QCOMPARE(l.session["user"].toString(), QString::fromLatin1(user));
    QStringList got;
    for (const QJsonValue& v : l.session["actions"].toArray())
        got << v.toString();
    QCOMPARE(got, actions);
    // Without a session there is nothing to tell.
    QCOMPARE(request(f.url("/api/session")).status, 401);
}

void TestWebCommands::refusedCommandsSendNothing_data()
{
    QTest::addColumn<int>("setting");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QString>("token");   // "own", "none", "other" (another session's)
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<int>("status");
    const int all = int(WebSettings::Commands::All);
    const QJsonObject on = roomAction("on", kA);
    const QJsonObject allOff{{"action", "all_off"}, {"group", "一号楼"}, {"count", 2}};
    QTest::newRow("no token") << all << QByteArray("tr") << "none" << on << 403;
    QTest::newRow("another session's token") << all << QByteArray("tr") << "other" << on << 403;
    QTest::newRow("operator: a group's all off") << all << QByteArray("op") << "own" << allOff << 403;
    QTest::newRow("commands off") << int(WebSettings::Commands::Off) << QByteArray("tr") << "own" << on << 403;
    QTest::newRow("acknowledge only: power on") << int(WebSettings::Commands::Acknowledge) << QByteArray("tr") << "own"
                                                << on << 403;
    QTest::newRow("unknown action") << all << QByteArray("tr") << "own" << roomAction("format_disk", kA) << 400;
    QTest::newRow("no such classroom") << all << QByteArray("tr") << "own" << roomAction("on", "127.0.1.77") << 404;
}

void TestWebCommands::refusedCommandsSendNothing()
{
    QFETCH(int, setting);
    QFETCH(QByteArray, user);
    QFETCH(QString, token);
    QFETCH(QJsonObject, body);
    QFETCH(int, status);
    WebFixture f(withCommands(WebSettings::Commands(setting)));
    QVERIFY(f.started);
    addOperator(f);
    // Both controllers listen before the request, so anything sent to either would show up below.
    Peer a(kA, appSettings().controllerPort), b(kB, appSettings().controllerPort);
    const Login l = logIn(f, user, user == "tr" ? "demo" : "demo2");
    // A second session by tr whose token must not work for the first.
    const Login other = logIn(f, "tr", "demo");
    const QByteArray csrf = token == "own" ? l.csrf : token == "other" ? other.csrf : QByteArray();
    // Guards the "other" case: if the two sessions shared a token, it would prove nothing.
    QVERIFY(token != "other" || other.csrf != l.csrf);
    // The status is checked inside so that any record written while the request is handled is
    // caught.
    const QList<OperationLog::Row> records = webRecords([&] { QCOMPARE(post(f, l, body, csrf).status, status); });
    QCOMPARE(records.size(), 0);
    // Empty lists show that a refused command reached neither controller.
    QCOMPARE(LinkFixture::receivedUntilMarker(*f.link, a, kA), QByteArrayList{});
    QCOMPARE(LinkFixture::receivedUntilMarker(*f.link, b, kB), QByteArrayList{});
}

void TestWebCommands::commandFromThePageIsTheConsoles_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QByteArrayList>("controllerGets");
    QTest::addColumn<QString>("text");
    // Each row pairs an action with what the controller must receive and the log text, a 10 form
    // for kA and a 09 form for kB.
    QTest::newRow("10 on") << "on" << kA << QByteArrayList{command10("7f0001019797")} << "向1号楼101室发送开机命令";
    QTest::newRow("10 off") << "off" << kA << QByteArrayList{command10("7f0001019090")} << "向1号楼101室发送关机命令";
    QTest::newRow("09 on") << "on" << kB << QByteArrayList{hex("b11f")} << "向1号楼102室发送开机命令";
    QTest::newRow("09 off") << "off" << kB << QByteArrayList{hex("b11e")} << "向1号楼102室发送关机命令";
    QTest::newRow("10 projector on") << "projector_on" << kA << QByteArrayList{command10("7f0001014141")}
                                     << "向1号楼101室发送投影机开机命令";
    QTest::newRow("09 projector off") << "projector_off" << kB << QByteArrayList{hex("b114")}
                                      << "向1号楼102室发送投影机关机命令";
    QTest::newRow("10 screen down") << "screen_down" << kA << QByteArrayList{command10("7f0001018383")}
                                    << "向1号楼101室发送银幕降命令";
    QTest::newRow("09 screen up") << "screen_up" << kB << QByteArrayList{hex("b118")} << "向1号楼102室发送银幕升命令";
    QTest::newRow("10 unlock") << "unlock" << kA << QByteArrayList{command10("7f0001019a9a")}
                               << "向1号楼101室发送开锁命令";
}

void TestWebCommands::commandFromThePageIsTheConsoles()
{
    QFETCH(QString, action);
    QFETCH(QString, ip);
    QFETCH(QByteArrayList, controllerGets);
    QFETCH(QString, text);
    WebFixture f(withCommands(WebSettings::Commands::All));
    QVERIFY(f.started);
    addOperator(f);
    Peer peer(ip, appSettings().controllerPort);
    // The operator sends, so the record must carry the account op.
    const Login l = logIn(f, "op", "demo2");
    Answer a;
    const QList<OperationLog::Row> records = webRecords([&] { a = post(f, l, roomAction(action, ip)); });
    // Accepted but not yet confirmed: 202 with pending set, and the page marks the room below.
    QCOMPARE(a.status, 202);
    QCOMPARE(QJsonDocument::fromJson(a.body)["pending"].toBool(), true);
    QCOMPARE(LinkFixture::receivedUntilMarker(*f.link, peer, ip), controllerGets);
    // The console's text, by the account, naming the classroom and the client address.
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].name, QString("op"));
    QCOMPARE(records[0].operation, text);
    QVERIFY2(records[0].target.contains(ip == kA ? "1号楼101室" : "1号楼102室") && records[0].target.contains("127.0.0.1"),
             qPrintable(records[0].target));
    // Exactly one Table_Log row with the account and the same text both as caozuo and as wangye.
    QCOMPARE(f.db.value("select count(*) from Table_Log where mingcheng = 'op' and caozuo = ? and wangye = ?",
                        {text, text}),
             QString("1"));
    // The page marks the classroom until its controller's next report.
    QTRY_COMPARE_WITH_TIMEOUT(pageRoom(f, l.cookie, ip)["k"].toInt(), 1, 3000);
    // kA gets a 10 report; kB gets a 09 report built from raw bytes.
    peer.sendToConsole(ip == kA ? report10(kA, 1) : QByteArray::fromHex("1122") + "K2111101");   // 09: powered
    // The controller's report clears the mark back to 0.
    QTRY_COMPARE_WITH_TIMEOUT(pageRoom(f, l.cookie, ip)["k"].toInt(), 0, 3000);
}

void TestWebCommands::pageAndConsoleAtOnceBothGo()
{
    WebFixture f(withCommands(WebSettings::Commands::All));
    QVERIFY(f.started);
    // No addOperator here, so kA stays a 10 controller.
    Peer peer(kA, appSettings().controllerPort);
    const Login l = logIn(f, "tr", "demo");
    console::ClassroomCommands commands(*f.link);
    QList<OperationLog::Row> all;
    // Collects rows from both the console and the page whose operation contains 发送.
    auto c = connect(&OperationLog::main(), &OperationLog::rowAdded, [&](const OperationLog::Row& r) {
        if (r.operation.contains("发送"))
            all << r;
    });
    // The console's command goes while the page's request is on its way.
    QTimer::singleShot(0, [&] {
        // The console's callback writes its own record, as the console would.
        commands.powerOn(commands.target(kA), [](const QString& op, const QString& cat, const QString& target) {
            OperationLog::main().WriteLogRecord(QStringLiteral("console"), op, target, cat);
        });
    });
    QCOMPARE(post(f, l, roomAction("off", kA)).status, 202);
    disconnect(c);
    // The console's on reaches the controller before the page's off, and neither is lost.
    QCOMPARE(LinkFixture::receivedUntilMarker(*f.link, peer, kA),
             (QByteArrayList{command10("7f0001019797"), command10("7f0001019090")}));
    // One record each.
    QCOMPARE(all.size(), 2);
}

void TestWebCommands::pageAndStationsShareOneBound()
{
    WebFixture f(withCommands(WebSettings::Commands::All));
    QVERIFY(f.started);
    Peer a(kA, appSettings().controllerPort), b(kB, appSettings().controllerPort);
    // A fixed clock, so the bound cannot refill while the test runs.
    qint64 now = 1000;
    f.link->remoteCommands().setClock([&now] { return now; });
    const Login l = logIn(f, "tr", "demo");
    const QString station = QStringLiteral("127.0.3.1");
    QSignalSpy answered(f.link.get(), &ControllerLink::loginAnswered);
    f.link->dispatchDatagram(link::buildLogin("tr", "demo"), station, 4000);
    QVERIFY(answered.wait(5000));

    // Two from the page, two relayed by the station: the controller's burst.
    QCOMPARE(post(f, l, roomAction("on", kA)).status, 202);
    f.link->dispatchDatagram(link::buildRelay(kA, 0x90, 0x90), station, 4000);
    QCOMPARE(post(f, l, roomAction("on", kA)).status, 202);
    f.link->dispatchDatagram(link::buildRelay(kA, 0x90, 0x90), station, 4000);
    // Beyond it, from either, nothing goes to that controller; another one is not held up.
    const Answer refused = post(f, l, roomAction("on", kA));
    QCOMPARE(refused.status, 429);
    QVERIFY(QJsonDocument::fromJson(refused.body)["message"].toString().contains("过于频繁"));
    // The station's relay to kA is refused in the same way.
    f.link->dispatchDatagram(link::buildRelay(kA, 0x90, 0x90), station, 4000);
    // kB has a bound of its own and still takes a command.
    QCOMPARE(post(f, l, roomAction("on", kB)).status, 202);
    // Four reached kA, none of the refused ones.
    QCOMPARE(LinkFixture::receivedUntilMarker(*f.link, a, kA).size(), 4);
    QCOMPARE(LinkFixture::receivedUntilMarker(*f.link, b, kB).size(), 1);
    // Two refusals counted, one from the page and one from the station.
    QCOMPARE(f.link->remoteCommands().refused(), quint64(2));
    // A quarter of a second later one more may go.
    now += 250;
    QCOMPARE(post(f, l, roomAction("off", kA)).status, 202);
    QCOMPARE(post(f, l, roomAction("off", kA)).status, 429);
}

void TestWebCommands::groupAllOffIsAskedAboutItsSize()
{
    WebFixture f(withCommands(WebSettings::Commands::All));
    QVERIFY(f.started);
    Peer a(kA, appSettings().controllerPort), b(kB, appSettings().controllerPort);
    const Login l = logIn(f, "tr", "demo");
    // The page asked about one classroom, the group has two: nothing is sent, the real size comes back.
    Answer r = post(f, l, {{"action", "all_off"}, {"group", "一号楼"}, {"count", 1}});
    QCOMPARE(r.status, 409);
    QCOMPARE(QJsonDocument::fromJson(r.body)["count"].toInt(), 2);
    QCOMPARE(LinkFixture::receivedUntilMarker(*f.link, a, kA), QByteArrayList{});
    // An unknown group answers 404.
    QCOMPARE(post(f, l, {{"action", "all_off"}, {"group", "无此楼"}, {"count", 0}}).status, 404);

    QList<OperationLog::Row> records;
    // With the right count both classrooms are sent to and sent reports 2.
    records = webRecords([&] { r = post(f, l, {{"action", "all_off"}, {"group", "一号楼"}, {"count", 2}}); });
    QCOMPARE(r.status, 202);
    QCOMPARE(QJsonDocument::fromJson(r.body)["sent"].toInt(), 2);
    // Each classroom gets its own off command, both in the 10 form because addOperator was not
    // called.
    QCOMPARE(LinkFixture::receivedUntilMarker(*f.link, a, kA), QByteArrayList{command10("7f0001019090")});
    QCOMPARE(LinkFixture::receivedUntilMarker(*f.link, b, kB), QByteArrayList{command10("7f0001029090")});
    // One record for the whole group, not one per classroom.
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].operation, QString("发送全关命令：一号楼（2 间教室）"));
    QVERIFY(records[0].target.contains("一号楼") && records[0].target.contains("127.0.0.1"));
}

void TestWebCommands::acknowledgementAgreesEverywhere()
{
    // The receiver answers every webhook post with 200.
    Receiver hook({200});
    // Acknowledge is the only command allowed, which is enough for this test.
    WebFixture f(withCommands(WebSettings::Commands::Acknowledge, {hook.url()}));
    QVERIFY(f.started);
    Peer peer(kA, appSettings().controllerPort);
    const Login l = logIn(f, "tr", "demo");
    peer.sendToConsole(report10(kA, 0x32));   // the door opened
    // Wait until the alarm is in 当前报警 and its webhook post has arrived.
    QTRY_VERIFY_WITH_TIMEOUT(f.link->openAlarms().find(kA), 3000);
    QTRY_COMPARE_WITH_TIMEOUT(hook.posts.size(), 1, 5000);
    // Drained so that only the acknowledgement is seen below.
    peer.drain();

    QList<OperationLog::Row> records;
    Answer r;
    records = webRecords([&] { r = post(f, l, roomAction("acknowledge", kA)); });
    QCOMPARE(r.status, 202);
    // 当前报警 shows it acknowledged, the controller got the acknowledgement, the webhook says so once.
    QVERIFY(f.link->openAlarms().find(kA)->acknowledged());
    QCOMPARE(f.link->openAlarms().find(kA)->state, 5);
    // The controller receives one acknowledgement command.
    QCOMPARE(LinkFixture::receivedUntilMarker(*f.link, peer, kA), QByteArrayList{command10("7f0001018888")});
    QTRY_COMPARE_WITH_TIMEOUT(hook.posts.size(), 2, 5000);
    // The second post is the acknowledgement and names kA.
    QCOMPARE(hook.posts[1].event, QByteArray("alarm_acknowledged"));
    QVERIFY(hook.posts[1].body.contains("127.0.1.1"));
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].operation, QString("解除1号楼101室的门异常打开警报"));
    QCOMPARE(records[0].name, QString("tr"));
    // Acknowledging stops the console's alarm sound once.
    QCOMPARE(f.host.soundStops, 1);
    // Again: nothing stands, nothing is sent, no alert is raised (what the link publishes is read
    // at once and the receiver's deliveries, waiting or done, counted).
    auto alertsPosted = [&f] {
        quint64 n = 0;
        f.link->state().publishNow();
        f.onWeb([&] {
            f.web->campus().read();
            n = f.web->hooks().delivered() + quint64(f.web->hooks().queued() + f.web->hooks().inFlight());
        });
        return n;
    };
    const quint64 before = alertsPosted();
    // A second acknowledgement has nothing left to do: 200, not 202.
    QCOMPARE(post(f, l, roomAction("acknowledge", kA)).status, 200);
    QCOMPARE(LinkFixture::receivedUntilMarker(*f.link, peer, kA), QByteArrayList{});
    // No new alert, no new post.
    QCOMPARE(alertsPosted(), before);
    QCOMPARE(hook.posts.size(), 2);
}

void TestWebCommands::standbyCommandsNothing()
{
    WebFixture f(withCommands(WebSettings::Commands::All));
    QVERIFY(f.started);
    Peer peer(kA, appSettings().controllerPort);
    const Login l = logIn(f, "tr", "demo");
    // Another console holds the lease (this one's never was).
    DbSettings pg;
    pg.engine = DbEngine::Postgres;
    ConsoleLease lease(pg, "console-b");
    ConsoleLease::setMain(&lease);
    const Answer r = post(f, l, roomAction("on", kA));
    // Reset before the checks, because a failing QCOMPARE returns at once and would leave the main
    // lease pointing at this stack object.
    ConsoleLease::setMain(nullptr);
    // 503, a message that this is the standby console, and nothing sent.
    QCOMPARE(r.status, 503);
    QVERIFY(QJsonDocument::fromJson(r.body)["message"].toString().startsWith("本机为备用控制台"));
    QCOMPARE(LinkFixture::receivedUntilMarker(*f.link, peer, kA), QByteArrayList{});
}

QTEST_MAIN(TestWebCommands)
#include "test_web_commands.moc"
