// The alert webhooks and 当前报警 tell the same alarms: both follow the events of the link's
// live state. A table of alarm sequences at a real controller (a peer on loopback sending its
// reports), on every engine the fixture reaches, the last one through a real outage of the
// PostgreSQL server: the receiver gets each event once, none missing, with the alarm's time
// that 当前报警 and the page show.

#include "WebFixture.h"
#include "support/PgServer.h"

using namespace torvel;
using namespace torvel::test;

Q_DECLARE_METATYPE(torvel::test::Target)

namespace {

const QString kIp = QStringLiteral("127.0.1.1");

QStringList sorted(QStringList l)
{
    l.sort();
    return l;
}

} // namespace

class TestAlerts : public QObject {
    Q_OBJECT
private slots:
    void alertsAndOpenAlarmsAgree_data();
    void alertsAndOpenAlarmsAgree();
};

void TestAlerts::alertsAndOpenAlarmsAgree_data()
{
    QTest::addColumn<Target>("target");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("events");   // every event the receiver gets, in any order
    QTest::addColumn<int>("records");          // 报警 records of the operation log
    const QList<QPair<const char*, Target>> engines{{"sqlite", Target::Sqlite},
                                                    {"postgres", Target::Postgres},
                                                    {"odbc-sqlite", Target::OdbcSqlite},
                                                    {"odbc-postgres", Target::OdbcPostgres}};
    for (const auto& [engine, target] : engines) {
        auto row = [&](const char* name) -> QTestData& { return QTest::addRow("%s: %s", engine, name) << target; };
        row("raise, acknowledge, clear") << QStringList{"door", "ack", "clear"}
                                         << QStringList{"alarm_raised", "alarm_acknowledged", "alarm_cleared"} << 2;
        // 6 -> 4: the door is closed, the projector still lost: no new alarm, the same time.
        row("double acknowledged, door closed")
            << QStringList{"both", "ack", "projector"}
            << QStringList{"alarm_raised", "alarm_acknowledged", "alarm_changed"} << 1;
        // Raised and cleared before anything is published: both are told.
        row("raised and cleared within 200 ms") << QStringList{"door+clear"}
                                                << QStringList{"alarm_raised", "alarm_cleared"} << 2;
    }
    QTest::newRow("postgres: raised during a database outage")
        << Target::Postgres << QStringList{"stop", "door", "start"}
        << QStringList{"database_lost", "alarm_raised", "database_back"} << 1;
}

void TestAlerts::alertsAndOpenAlarmsAgree()
{
    QFETCH(Target, target);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, events);
    QFETCH(int, records);
    QString why;
    if (!TestDatabase::available(target, &why))
        QSKIP(qPrintable(why));
    if (steps.contains("stop") && !PgServer::available(&why))
        QSKIP(qPrintable(why));

    Receiver receiver({204});
    WebSettings s;
    s.webhookUrls = {receiver.url()};
    s.webhookSecret = QStringLiteral("hook-key-of-the-test");
    WebFixture f(s, target);
    QVERIFY2(f.started && f.opened, qPrintable(f.db.error()));
    const QByteArray cookie = sessionCookie(login(f, "tr", "demo"));
    QVERIFY(!cookie.isEmpty());
    Peer controller(kIp, 0);
    QVERIFY(controller.ok());
    const OpenAlarms& open = f.link->openAlarms();
    PgServer pg;

    auto received = [&] {
        QStringList kinds;
        for (const Receiver::Post& p : receiver.posts)
            kinds << QString::fromLatin1(p.event);
        return kinds;
    };
    // 当前报警, the page and the newest alert about the classroom tell the same alarm.
    auto agree = [&]() -> bool {
        const OpenAlarm* a = open.find(kIp);
        const QJsonObject page = pageRoom(f, cookie, kIp);
        QJsonObject last;   // by the events' order, not the deliveries'
        double lastSeq = 0;
        for (const Receiver::Post& p : receiver.posts) {
            const QJsonObject body = QJsonDocument::fromJson(p.body).object();
            if (body["classroom"]["controller_ip"] == kIp && body["seq"].toDouble() > lastSeq) {
                lastSeq = body["seq"].toDouble();
                last = body["classroom"].toObject();
            }
        }
        if (!a)
            return page["c"].toString().isEmpty() && page["s"].toDouble() == 0 && last["alarm"] == "none";
        const qint64 since = a->since.toMSecsSinceEpoch();
        return page["a"].toInt() == a->state && page["c"].toString() == a->cause() && qint64(page["s"].toDouble()) == since
            && last["alarm_acknowledged"].toBool() == a->acknowledged()
            && QDateTime::fromString(last["alarm_since"].toString(), Qt::ISODateWithMs).toMSecsSinceEpoch() == since;
    };

    QDateTime raisedAt;
    int expected = 0;
    bool stopped = false;
    for (const QString& step : steps) {
        if (step == "stop") {
            QVERIFY(pg.stop());
            stopped = true;
            continue;
        }
        if (step == "start") {
            QVERIFY(pg.start());
            QElapsedTimer back;
            back.start();
            while (f.db.db().isAway() && back.elapsed() < 20000) {
                f.db.db().retryNow();
                if (f.db.db().isAway())
                    QTest::qWait(250);
            }
            QVERIFY(!f.db.db().isAway());
            stopped = false;
            expected += 1;   // database_back
            QTRY_COMPARE_WITH_TIMEOUT(receiver.posts.size(), expected, 5000);
            continue;
        }
        if (stopped && !f.db.db().isAway())
            expected += 1;   // the first statement on the main connection finds the server gone
        if (step == "ack") {
            f.link->AcknowledgeAlarm(kIp);
            expected += 1;
        } else if (step == "door+clear") {
            controller.sendToConsole(report10(kIp, 0x32));
            controller.sendToConsole(report10(kIp, 1));
            expected += 2;
        } else {
            const uint8_t byte = step == "door" ? 0x32 : step == "both" ? 0x33 : step == "projector" ? 0x00 : 0x01;
            controller.sendToConsole(report10(kIp, byte));
            expected += 1;
        }
        QTRY_COMPARE_WITH_TIMEOUT(receiver.posts.size(), expected, 5000);
        QTRY_VERIFY2_WITH_TIMEOUT(agree(), qPrintable(received().join(' ')), 3000);
        if (const OpenAlarm* a = open.find(kIp)) {
            if (step == "door" || step == "both")
                raisedAt = a->since;
            QCOMPARE(a->since, raisedAt);   // acknowledged or a cause gone: its time kept
        }
        if (f.db.db().isAway()) {
            // The page and /metrics still see the campus, from the link's state alone.
            const Answer m = request(f.url("/metrics"), "GET", {}, {{"Authorization", "Bearer s3cret-token"}});
            QVERIFY(m.body.contains("torvel_classrooms_in_alarm{group=\"一号楼\"} 1\n"));
            QVERIFY(!m.body.contains("torvel_database_state{state=\"up\"} 1\n"));
            QCOMPARE(pageRoom(f, cookie, kIp)["n"].toString(), QString("1号楼101室"));
        }
    }
    QTest::qWait(300);   // nothing more comes
    QCOMPARE(sorted(received()), sorted(events));
    QCOMPARE(receiver.posts.size(), events.size());
    QCOMPARE(open.count(), steps.last().endsWith("clear") ? 0 : 1);

    // One 报警 record per warning and clearing, naming the classroom; the alerts add none.
    QTRY_COMPARE_WITH_TIMEOUT(f.db.db().pendingRecords(), 0, 5000);
    QCOMPARE(f.db.value("select count(*) from Table_Log where mingcheng = ? and mubiao = ?",
                        {ControllerLink::kAlarmLogName, kIp}),
             QString::number(records));
    QCOMPARE(f.db.value("select count(*) from Table_Log where gaojing is not null and gaojing like '%报警%'"),
             QString("0"));
}

QTEST_MAIN(TestAlerts)
#include "test_alerts.moc"
