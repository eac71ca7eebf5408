// The classroom state kept in memory and written behind: what reaches KONGZHI and when, in
// how many statements, and how writes made by others reach the state.

#include "LinkFixture.h"
#include "admin/ClassroomStore.h"

#include <QSqlDriver>
#include <QSqlQuery>

using namespace torvel;
using namespace torvel::test;

namespace {
const QString kA = QStringLiteral("127.0.1.21");

// A 09 report: DVD player, screen up, curtain open, lights on, power on, projector on.
QByteArray report09(char power = '1') { return QByteArray::fromHex("1122") + "K211" + "1" + power + "1" + "0"; }

struct Fixture : LinkFixture {
    explicit Fixture(Target target) : LinkFixture(target) { link->close(); }
    // A second connection to the same database: it sees only what was written.
    Database& other()
    {
        if (!m_other) {
            m_other = std::make_unique<Database>(QStringLiteral("torvel-live-other"));
            DbSettings s = db.db().settings();
            m_other->OpenMainDatabase(s);
        }
        return *m_other;
    }
    QString stored(const QString& column, const QString& ip)
    {
        Cursor c = other().OpenQuery(QStringLiteral("select %1 from KONGZHI where ctl_ip = ?").arg(column), {ip});
        return c.ok() && !c.IsEnd() ? c.GetText(0) : QStringLiteral("<none>");
    }

private:
    std::unique_ptr<Database> m_other;
};

// Another connection to an SQLite file that holds its write lock while it lives.
class WriteLock {
public:
    explicit WriteLock(const QString& path)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", kName);
        db.setDatabaseName(path);
        m_ok = db.open() && QSqlQuery(db).exec("begin exclusive");
    }
    ~WriteLock()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(kName, false);
            QSqlQuery(db).exec("rollback");
            db.close();
        }
        QSqlDatabase::removeDatabase(kName);
    }
    bool ok() const { return m_ok; }
    // What the locked file holds, read inside the lock.
    QString value(const QString& sql)
    {
        QSqlQuery q(QSqlDatabase::database(kName, false));
        return q.exec(sql) && q.next() ? q.value(0).toString() : QStringLiteral("<none>");
    }

private:
    static inline const QString kName = QStringLiteral("live-lock");
    bool m_ok = false;
};

bool skipUnavailable(Target target)
{
    QString why;
    if (TestDatabase::available(target, &why))
        return false;
    qWarning("%s", qPrintable(why));
    return true;
}

void addTargets()
{
    QTest::addColumn<Target>("target");
    QTest::newRow("sqlite") << Target::Sqlite;
    QTest::newRow("postgres") << Target::Postgres;
}
} // namespace

class TestLiveState : public QObject {
    Q_OBJECT
private slots:
    void reportReachesKongzhiWithTheFlush_data() { addEveryTargetRow(); }
    void reportReachesKongzhiWithTheFlush();
    void manyClassroomsInOneFlush_data() { addTargets(); }
    void manyClassroomsInOneFlush();
    void watchdogWritesOnlyTheLinkChange();
    void flushThatFailsIsWrittenLater();
    void failedBatchComesBackNewerValuesWin();
    void tickDoesNotWaitForTheDatabase();
    void shutdownWritesWhatIsInFlight_data() { addTargets(); }
    void shutdownWritesWhatIsInFlight();
    void administrationReachesTheState();
    void otherConnectionReachesTheState_data() { addTargets(); }
    void otherConnectionReachesTheState();
    void senderThreadQueriesEveryClassroomOnce();
};

void TestLiveState::reportReachesKongzhiWithTheFlush()
{
    QFETCH(Target, target);
    if (skipUnavailable(target))
        QSKIP("database not available");
    Fixture f(target);
    QVERIFY(f.db.ok());
    f.db.addClassroom("A", kA, kVersion09);
    f.db.exec("update KONGZHI set lianjie = '0', kaiji = '0', tou = '0', jiankong = '7'");
    f.link->dispatchDatagram(report09(), kA, 1550);
    // Handled in memory: the database has not seen it yet.
    QCOMPARE(f.link->state().readClassroom(kA).kaiji, QString("1"));
    QCOMPARE(f.stored("kaiji", kA), QString("0"));
    QVERIFY(f.link->state().dirtyCount() == 1);
    QVERIFY(f.link->state().flush());
    QCOMPARE(f.stored("kaiji || '/' || tou || '/' || video || '/' || yinmu || '/' || lianjie || '/' || jiankong", kA),
             QString("1/1/1/2/90/0"));
    // Nothing changed since: the next flush writes nothing.
    const quint64 statements = f.link->state().flushStatements();
    f.link->dispatchDatagram(report09(), kA, 1550);
    QVERIFY(f.link->state().flush());
    QCOMPARE(f.link->state().flushStatements(), statements);
    // Anything read through the console's own connection sees the report at once, also
    // with a batch still on its way and a newer report behind it.
    f.link->dispatchDatagram(report09('0'), kA, 1550);
    f.link->state().onFlushTimer();
    f.link->dispatchDatagram(report09('1'), kA, 1550);
    QCOMPARE(f.db.value("select kaiji from KONGZHI where ctl_ip = ?", {kA}), QString("1"));
    QCOMPARE(f.link->state().dirtyCount(), 0);
    QVERIFY(f.link->state().flushWaits() >= 1);
}

void TestLiveState::manyClassroomsInOneFlush()
{
    QFETCH(Target, target);
    if (skipUnavailable(target))
        QSKIP("database not available");
    Fixture f(target);
    QVERIFY(f.db.ok());
    constexpr int n = 150;
    {
        Transaction t(f.db.db());
        for (int i = 0; i < n; ++i)
            f.db.addClassroom(QStringLiteral("R%1").arg(i), QStringLiteral("127.0.%1.%2").arg(10 + i / 200).arg(i % 200 + 1),
                              kVersion09);
        QVERIFY(t.commit());
    }
    // Only the columns that changed are written: one written by someone else meanwhile
    // (the projector minutes) keeps that value.
    for (int i = 0; i < n; ++i)
        f.link->dispatchDatagram(report09(), QStringLiteral("127.0.%1.%2").arg(10 + i / 200).arg(i % 200 + 1), 1550);
    QCOMPARE(f.link->state().dirtyCount(), n);
    f.other().ExecuteStatement("update KONGZHI set shijian = 'kept'");
    const quint64 before = f.link->state().flushStatements();
    QVERIFY(f.link->state().flush());
    const quint64 statements = f.link->state().flushStatements() - before;
    if (target == Target::Postgres)
        QCOMPARE(statements, quint64(1));   // many rows in one statement
    else
        QCOMPARE(statements, quint64(n));   // prepared keyed statements in one transaction
    QCOMPARE(f.link->state().flushCount(), quint64(1));
    QCOMPARE(f.other().OpenQuery("select count(*) from KONGZHI where kaiji = '1' and tou = '1' and lianjie = '90' "
                                 "and shijian = 'kept'").GetText(0),
             QString::number(n));
}

void TestLiveState::watchdogWritesOnlyTheLinkChange()
{
    Fixture f(Target::Sqlite);
    f.db.addClassroom("A", kA, kVersion10);
    f.db.exec("update KONGZHI set lianjie = '90', jiankong = '85'");
    f.link->setSupervisionSliceRows(500);
    const quint64 before = f.link->state().flushStatements();
    for (int tick = 0; tick < 5; ++tick) {   // counts 86 to 90: still linked
        f.link->CheckControllerLinks();
        QVERIFY(f.link->state().flush());
    }
    QCOMPARE(f.link->state().flushStatements(), before);
    QCOMPARE(f.stored("lianjie || '/' || jiankong", kA), QString("90/85"));
    f.link->CheckControllerLinks();   // the 91st silent tick
    QVERIFY(f.link->state().flush());
    QCOMPARE(f.stored("lianjie", kA), QString("0"));
    f.link->dispatchDatagram(hex("b128"), kA, 1550);
    QVERIFY(f.link->state().flush());
    QCOMPARE(f.stored("lianjie || '/' || jiankong", kA), QString("90/0"));
}

void TestLiveState::flushThatFailsIsWrittenLater()
{
    // A flush the database refuses (here: the table is locked by another connection) keeps
    // every change and writes it with the next one.
    Fixture f(Target::Sqlite);
    f.db.addClassroom("A", kA, kVersion09);
    f.db.addClassroom("B", "127.0.1.22", kVersion09);
    f.link->dispatchDatagram(report09(), kA, 1550);
    QVERIFY(f.link->state().readClassroom(kA).found);
    {
        WriteLock lock(f.db.db().settings().sqlitePath);
        QVERIFY(lock.ok());
        QString shown;
        f.db.db().setErrorReporter([&](const QString& text) { shown = text; });
        f.link->dispatchDatagram(report09(), "127.0.1.22", 1550);
        QVERIFY(!f.link->state().flush());
        QCOMPARE(f.link->state().dirtyCount(), 2);
    }
    QVERIFY(f.link->state().flush());
    QCOMPARE(f.stored("kaiji", kA), QString("1"));
    QCOMPARE(f.stored("kaiji", "127.0.1.22"), QString("1"));
}

void TestLiveState::failedBatchComesBackNewerValuesWin()
{
    // The database refuses the batch (a trigger); what it held is marked again and merged
    // with what changed since: the newer value of a column wins, the others are not lost.
    Fixture f(Target::Sqlite);
    f.db.addClassroom("A", kA, kVersion09);
    ClassroomStateWriter& state = f.link->state();
    f.link->dispatchDatagram(report09(), kA, 1550);   // power and projector on
    QVERIFY(f.other().ExecuteStatement(
        "create trigger refuse before update on KONGZHI begin select raise(abort, 'refused'); end"));
    QVERIFY(!state.flush());
    QCOMPARE(state.dirtyCount(), 1);
    f.link->dispatchDatagram(report09('0'), kA, 1550);   // power off again, projector as it was
    state.onFlushTimer();
    QVERIFY(f.other().ExecuteStatement("drop trigger refuse"));
    QVERIFY(state.flush());
    QCOMPARE(state.dirtyCount(), 0);
    QCOMPARE(f.stored("kaiji || '/' || tou", kA), QString("0/1"));
}

void TestLiveState::tickDoesNotWaitForTheDatabase()
{
    // The flush timer hands the changes to the writing thread and returns, even while the
    // database keeps that thread waiting (here: another connection holds the write lock).
    Fixture f(Target::Sqlite);
    f.db.addClassroom("A", kA, kVersion09);
    ClassroomStateWriter& state = f.link->state();
    f.link->dispatchDatagram(report09(), kA, 1550);
    {
        WriteLock lock(f.db.db().settings().sqlitePath);
        QVERIFY(lock.ok());
        QElapsedTimer tick;
        tick.start();
        state.onFlushTimer();
        // Far below the lock's wait of seconds that the writing thread is in.
        QVERIFY2(tick.elapsed() < 1000, qPrintable(QString::number(tick.elapsed())));
        QCOMPARE(state.dirtyCount(), 1);   // in flight
        // A change meanwhile is kept for the next batch; one batch at a time.
        f.link->dispatchDatagram(report09('0'), kA, 1550);
        state.onFlushTimer();
        QCOMPARE(lock.value("select kaiji from KONGZHI"), QString("0"));
    }
    // The batch that waited is written (or comes back and goes again), then the newer one.
    QTRY_VERIFY([&] {
        state.onFlushTimer();
        return state.dirtyCount() == 0;
    }());
    QCOMPARE(f.stored("kaiji || '/' || tou", kA), QString("0/1"));
}

void TestLiveState::shutdownWritesWhatIsInFlight()
{
    QFETCH(Target, target);
    if (skipUnavailable(target))
        QSKIP("database not available");
    Fixture f(target);
    QVERIFY(f.db.ok());
    f.db.addClassroom("A", kA, kVersion09);
    f.db.addClassroom("B", "127.0.1.22", kVersion09);
    f.link->dispatchDatagram(report09(), kA, 1550);
    f.link->state().onFlushTimer();   // on its way
    f.link->dispatchDatagram(report09(), "127.0.1.22", 1550);
    f.link.reset();
    QCOMPARE(f.stored("kaiji", kA), QString("1"));
    QCOMPARE(f.stored("kaiji", "127.0.1.22"), QString("1"));
}

void TestLiveState::administrationReachesTheState()
{
    Fixture f(Target::Sqlite);
    f.db.addClassroom("A", kA, kVersion09);
    ClassroomStateWriter& state = f.link->state();
    QCOMPARE(state.readClassroom(kA).name, QString("A"));
    ClassroomStore store(f.db.db());
    // Added: its reports are handled at once, in its generation.
    const ClassroomRow b{"一号楼", "B", "127.0.1.22", ""};
    QVERIFY(store.saveClassroom(b, kVersion10, std::nullopt));
    QVERIFY(state.readClassroom("127.0.1.22").found);
    QCOMPARE(state.version("127.0.1.22"), kVersion10);
    // Renamed.
    const ClassroomRow renamed{"一号楼", "B2", "127.0.1.22", ""};
    QVERIFY(store.saveClassroom(renamed, kVersion10, b));
    QCOMPARE(state.readClassroom("127.0.1.22").name, QString("B2"));
    // Removed: its reports change nothing any more.
    QVERIFY(store.deleteClassroom(renamed));
    QVERIFY(!state.readClassroom("127.0.1.22").found);
    f.link->dispatchDatagram(report09(), "127.0.1.22", 1550);
    QCOMPARE(state.dirtyCount(), 0);
    // A change of this process's own made while reports wait: both survive.
    f.link->dispatchDatagram(report09(), kA, 1550);
    QVERIFY(f.db.exec("update KONGZHI set shijian = '77' where ctl_ip = ?", {kA}));
    QCOMPARE(f.db.value("select kaiji || '/' || shijian from KONGZHI where ctl_ip = ?", {kA}), QString("1/77"));
    f.link->CountProjectorMinutes();   // the first pass that meets a projector on counts nothing
    f.link->CountProjectorMinutes();
    QVERIFY(state.flush());
    QCOMPARE(f.stored("shijian", kA), QString("78"));
}

void TestLiveState::otherConnectionReachesTheState()
{
    QFETCH(Target, target);
    if (skipUnavailable(target))
        QSKIP("database not available");
    Fixture f(target);
    QVERIFY(f.db.ok());
    f.db.addClassroom("A", kA, kVersion09);
    ClassroomStateWriter& state = f.link->state();
    // Read, and written by another connection before the flush timer's first look.
    QVERIFY(state.readClassroom(kA).yichang.isEmpty());
    const int loads = state.loads();
    // A second console (or an administration station) on the same database. One
    // transaction: PostgreSQL then sends one notification, so the count below is exact (two
    // separate statements may be told apart and load twice, depending on when they arrive).
    QVERIFY(f.other().beginTransaction());
    QVERIFY(f.other().ExecuteStatement("update KONGZHI set Yichang = '4', name = 'A1' where ctl_ip = ?", {kA}));
    QVERIFY(f.other().ExecuteStatement("insert into KONGZHI (name, ctl_ip, lianjie) values ('B', '127.0.1.22', '0')"));
    QVERIFY(f.other().commit());
    // PostgreSQL tells (the notification arrives through the event loop); SQLite's data
    // version shows it at the flush timer's next look.
    QTRY_VERIFY([&] {
        state.onFlushTimer();
        return state.loads() > loads;
    }());
    QCOMPARE(state.readClassroom(kA).yichang, QString("4"));
    QCOMPARE(state.readClassroom(kA).name, QString("A1"));
    QVERIFY(state.readClassroom("127.0.1.22").found);
    QVERIFY(state.takeWritten().contains(kA));
    // The console's own flushes (written by its writing thread, over a connection of its
    // own) are not taken for someone else's.
    const int after = state.loads();
    for (int i = 0; i < 3; ++i) {
        f.link->dispatchDatagram(report09(i % 2 ? '1' : '0'), kA, 1550);
        QVERIFY(state.flush());
        QTest::qWait(100);   // time for a notification to arrive
        state.onFlushTimer();
    }
    QCOMPARE(state.loads(), after);
    // Someone else's write among the console's own flushes is still seen.
    QVERIFY(f.other().ExecuteStatement("update KONGZHI set name = 'A2' where ctl_ip = ?", {kA}));
    f.link->dispatchDatagram(report09('1'), kA, 1550);
    QVERIFY(state.flush());
    QTRY_VERIFY([&] {
        f.link->dispatchDatagram(report09(state.readClassroom(kA).kaiji == "1" ? '0' : '1'), kA, 1550);
        state.onFlushTimer();
        return state.loads() > after;
    }());
    QCOMPARE(state.readClassroom(kA).name, QString("A2"));
}

void TestLiveState::senderThreadQueriesEveryClassroomOnce()
{
    Fixture f(Target::Sqlite);
    QVERIFY(f.link->open());
    f.link->transport().setThreadedBatch(1);   // every pass's queries through the sender thread
    f.link->setSupervisionSliceRows(2);
    QList<std::shared_ptr<Peer>> peers;
    QStringList ips;
    for (int i = 0; i < 5; ++i) {
        ips << QStringLiteral("127.0.1.%1").arg(60 + i);
        f.db.addClassroom(QStringLiteral("R%1").arg(i), ips.last(), i % 2 ? kVersion09 : kVersion10);
        peers << std::make_shared<Peer>(ips.last(), appSettings().controllerPort);
    }
    for (int pass = 0; pass < 2; ++pass) {
        f.link->CheckControllerLinks();
        f.link->finishSupervisionPass();
        // A command sent meanwhile from this thread goes out behind the pass.
        f.link->SendRaw("CMD", ips[0]);
        for (int i = 0; i < 5; ++i) {
            const QList<QByteArray> got = LinkFixture::receivedUntilMarker(*f.link, *peers[i], ips[i]);
            QList<QByteArray> want{i % 2 ? hex("b128") : QByteArray("QMTRDZCX") + hex("7f0001") + char(60 + i) + hex("a0a0")};
            if (i == 0)
                want << "CMD";
            QCOMPARE(got, want);
        }
    }
    QVERIFY(f.link->transport().threadedSends() >= 10);   // both passes went through the thread
    f.link->transport().waitForSender();
    QCOMPARE(f.link->transport().waitingToSend(), size_t(0));
}

QTEST_GUILESS_MAIN(TestLiveState)
#include "test_live_state.moc"
