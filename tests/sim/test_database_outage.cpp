// The console through a real outage of its database server: the throw-away PostgreSQL
// cluster of tools/test-env.sh is stopped with pg_ctl while simulated controllers report,
// a registered card is swiped and the operator's commands are logged, then started again.
// Skipped when the environment names no cluster (like every server test).

#include "LinkFixture.h"
#include "SimCampus.h"
#include "data/CoalescedNotice.h"
#include "data/OperationLog.h"
#include "support/PgServer.h"

using namespace torvel;
using namespace torvel::test;

Q_DECLARE_METATYPE(torvel::test::Target)

namespace {

const QString kCard = QStringLiteral("0000054321");

} // namespace

class TestDatabaseOutage : public QObject {
    Q_OBJECT
private slots:
    void consoleOutlivesServerOutage_data();
    void consoleOutlivesServerOutage();
};

void TestDatabaseOutage::consoleOutlivesServerOutage_data()
{
    QTest::addColumn<Target>("target");
    QTest::addColumn<int>("outageMs");
    QTest::newRow("postgres") << Target::Postgres << 30000;
    QTest::newRow("odbc-postgres") << Target::OdbcPostgres << 5000;
}

void TestDatabaseOutage::consoleOutlivesServerOutage()
{
    QFETCH(Target, target);
    QFETCH(int, outageMs);
    QString why;
    if (!TestDatabase::available(target, &why) || !PgServer::available(&why))
        QSKIP(qPrintable(why));

    TestDatabase t(target);
    QVERIFY2(t.ok(), qPrintable(t.error()));
    Database& db = t.db();
    reportDatabaseErrorsAsNotice(db);
    MessageBox::setAutoAnswer(false);   // nobody at the console: boxes stay open
    MessageBox::clearHistory();
    struct Restore {
        ~Restore()
        {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (qobject_cast<QMessageBox*>(w))
                    w->close();
            MessageBox::setAutoAnswer(true);
        }
    } restore;

    AppSettings s = appSettings();
    s.bindAddress = QStringLiteral("127.0.0.1");
    s.controllerPort = freeUdpPort();
    setAppSettings(s);
    FakeHost host;
    ControllerLink link(host);
    QVERIFY(link.open());

    // Three classrooms: 1 and 3 of the 10 generation, 2 of the 09.
    sim::CampusConfig c;
    c.controllers = 3;
    c.port = s.controllerPort;
    c.consolePort = s.controllerPort;
    sim::SimCampus campus(c);
    QVERIFY(campus.start());
    auto ip = [](int n) { return sim::nthAddress(QStringLiteral("127.0.1.1"), n - 1); };
    for (int n = 1; n <= 3; ++n)
        t.addClassroom(QStringLiteral("R%1").arg(n), ip(n), n % 2 ? kVersion10 : kVersion09);
    QVERIFY(t.exec("insert into ka_tab (kahao, name) values (?, '赵老师')", {kCard}));
    auto kz = [&](const QString& column, int n) {
        return t.value("select " + column + " from KONGZHI where ctl_ip = ?", {ip(n)});
    };
    link.CheckControllerLinks();
    QTRY_COMPARE(t.value("select count(*) from KONGZHI where lianjie = '90'"), QString("3"));
    QCOMPARE(kz("kaiji", 2), QString("0"));
    OperationLog log(&db);

    PgServer pg;
    QElapsedTimer outage;
    outage.start();
    QVERIFY(pg.stop());

    // At the lectern meanwhile: classroom 2 is switched on, the door of 3 opens, a teacher
    // swipes a card at 1. The reports are handled from the state in memory; the first
    // statement (the card lookup, or the flush of the state) finds the server gone. The
    // alarm is raised now; its log record waits with the swipe, its state with the rest of
    // the live state.
    const quint64 before = link.dispatchedCount();
    QVERIFY(campus.execute("power 2 on"));
    QVERIFY(campus.execute("door 3"));
    QVERIFY(campus.execute(QStringLiteral("swipe 1 %1").arg(kCard.toInt())));
    QTRY_VERIFY(link.dispatchedCount() >= before + 3);
    QTRY_VERIFY(db.isAway());
    QTRY_COMPARE(link.state().readClassroom(ip(3)).yichang, QString("2"));
    QCOMPARE(link.state().readClassroom(ip(2)).kaiji, QString("1"));
    QTRY_VERIFY(db.pendingRecords() >= 2);   // the swipe, the alarm's log record
    const int waiting = db.pendingRecords();

    // The operator's commands still go out, and their log records wait with the swipe.
    link.clearRepeatGuard();
    link.SendCommand10(ip(1), 0x41, 0x41);
    QTRY_VERIFY(campus.controller(1)->state().projector);
    QVERIFY(log.WriteLogRecord(QStringLiteral("操作员"), QStringLiteral("向R1发送投影机开命令"), ip(1),
                               QStringLiteral("touyingyi")));
    QVERIFY(log.WriteLogRecord(QStringLiteral("操作员"), QStringLiteral("解除R3的门异常打开警报"), ip(3),
                               QStringLiteral("zhongkong")));
    QVERIFY(db.pendingRecords() >= waiting + 2);   // the reports go on meanwhile

    // Nothing waits for the network: the supervision tick and a report fail at once (the
    // bound is far below any connect or TCP timeout, and generous for sanitized runs).
    QElapsedTimer quick;
    quick.start();
    link.CheckControllerLinks();
    QVERIFY(campus.execute("report 2"));
    QTRY_VERIFY(link.dispatchedCount() >= before + 4);
    QVERIFY2(quick.elapsed() < 5000, qPrintable(QString::number(quick.elapsed())));

    // The rest of the outage, with the reconnection timer trying on its own.
    while (outage.elapsed() < outageMs)
        QTest::qWait(200);
    QVERIFY(db.isAway());
    QVERIFY(db.retryScheduled());
    QCOMPARE(MessageBox::openCount(), 2);   // the database's box and the alarm's
    QCOMPARE(MessageBox::history().size(), 2);
    // Fewer statements fail than datagrams arrive (reports are handled in memory); those
    // that do share the one box.
    QVERIFY(databaseErrorNotice().count() >= 1);
    QVERIFY(databaseErrorNotice().text().contains(QString::number(databaseErrorNotice().count())));

    QVERIFY(pg.start());
    QElapsedTimer back;
    back.start();
    while (db.isAway() && back.elapsed() < 20000) {
        db.retryNow();
        if (db.isAway())
            QTest::qWait(250);
    }
    QVERIFY2(!db.isAway(), qPrintable(db.lastError()));

    // The records are stored, oldest first.
    QTRY_COMPARE(db.pendingRecords(), 0);
    QCOMPARE(t.value("select kahao || ' ' || room from shuaka"), kCard + " " + ip(1));
    QCOMPARE(t.value("select count(*) from Table_Log where mingcheng = ? and zhongkong = ?",
                     {ControllerLink::kAlarmLogName, QStringLiteral("R3教室门被异常打开!")}),
             QString("1"));
    QCOMPARE(t.count("Table_Log"), 3);
    QCOMPARE(t.value("select count(*) from Table_Log where touyingyi = ? and mubiao = ?",
                     {QStringLiteral("向R1发送投影机开命令"), ip(1)}),
             QString("1"));
    QCOMPARE(t.value("select count(*) from Table_Log where zhongkong = ?", {QStringLiteral("解除R3的门异常打开警报")}),
             QString("1"));

    // The state held through the outage reaches KONGZHI with the next flush.
    QTRY_COMPARE_WITH_TIMEOUT(kz("kaiji", 2), QString("1"), 2000);
    QCOMPARE(kz("Yichang", 3), QString("2"));
    // One tick of the supervision timer and the answers to its queries keep it up to date.
    link.CheckControllerLinks();
    QTRY_COMPARE_WITH_TIMEOUT(kz("kaiji", 2), QString("1"), 2000);
    QTRY_COMPARE_WITH_TIMEOUT(kz("tou", 1), QString("1"), 2000);
    QTRY_COMPARE_WITH_TIMEOUT(kz("Yichang", 3), QString("2"), 2000);
    QCOMPARE(t.value("select count(*) from KONGZHI where lianjie = '90'"), QString("3"));

    // Still one database box (the alarm has its own); the database said nothing more.
    QCOMPARE(MessageBox::history().size(), 2);
    QVERIFY(MessageBox::history().contains(QStringLiteral("R3教室门被异常打开!")));
    QCOMPARE(MessageBox::openCount(), 2);
}

QTEST_MAIN(TestDatabaseOutage)
#include "test_database_outage.moc"
