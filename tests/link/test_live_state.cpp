// The classroom state kept in memory and written behind: what reaches KONGZHI and when, in
// how many statements, and how writes made by others reach the state.

#include "LinkFixture.h"
#include "support/CapturedLog.h"
#include "app/InstallCheck.h"
#include "admin/ClassroomStore.h"
#include "data/OperationLog.h"
#include "link/ChangeListener.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

using namespace torvel;
using namespace torvel::test;

namespace {
const QString kA = QStringLiteral("127.0.1.21");
const QString kB = QStringLiteral("127.0.1.22");

// A 09 report: DVD player, screen up, curtain open, lights on, power on, projector on; no
// alarm, or the alarm byte given ('2': the door).
QByteArray report09(char power = '1', char alarm = '0')
{
    return QByteArray::fromHex("1122") + "K211" + "1" + power + "1" + alarm;
}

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

struct Fixture : LinkFixture {
    explicit Fixture(Target target) : LinkFixture(target)
    {
        link->close();
        // These tests are of the console's own bounded wait.
        link->state().setStatementWaitMs(ClassroomStateWriter::kStatementWaitMs);
    }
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
    // Flush ticks, with the event loop turning between them (notifications, the writing
    // thread), until `done` holds or about `ms` have passed; whether it held.
    template <typename Done>
    bool tickUntil(Done done, int ms = 5000)
    {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > ms)
                return false;
            link->state().onFlushTimer();
            QTest::qWait(2);
        }
        return true;
    }
    // Every reload of the state so far, whole or of rows.
    quint64 reloads() { return quint64(link->state().loads()) + link->state().rowReloads(); }
    // Two classrooms of the 09 generation (A and B), a registered card, the state read.
    bool twoClassroomsAndACard()
    {
        db.addClassroom("A", kA, kVersion09);
        db.addClassroom("B", kB, kVersion09);
        host.version = kVersion09;
        return db.exec("insert into ka_tab (kahao, name) values ('0000012345', '张老师')")
            && link->state().readClassroom(kA).found;
    }
    // Another session holds the row of `ip` locked (a server) or the file's write lock
    // (SQLite) until releaseLock().
    bool holdLock(const QString& ip)
    {
        if (db.db().engine() == DbEngine::Sqlite) {
            m_fileLock = std::make_unique<WriteLock>(db.db().settings().sqlitePath);
            return m_fileLock->ok();
        }
        return other().beginTransaction()
            && other().OpenQuery("select ctl_ip from KONGZHI where ctl_ip = ? for update", {ip}).ok();
    }
    // The session lets go; a server's keeps what it wrote meanwhile (`commit`).
    bool releaseLock(bool commit = false)
    {
        if (m_fileLock) {
            m_fileLock.reset();
            return true;
        }
        return commit ? other().commit() : other().rollback();
    }

private:
    std::unique_ptr<Database> m_other;
    std::unique_ptr<WriteLock> m_fileLock;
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
    void ownWritesCauseNoReload_data() { addEveryTargetRow(); }
    void ownWritesCauseNoReload();
    void lampResetElsewhereStaysReset_data() { addEveryTargetRow(); }
    void lampResetElsewhereStaysReset();
    void lockedDatabaseStallsNothing_data();
    void lockedDatabaseStallsNothing();
    void reloadKeepsWhatWaits_data() { lockedDatabaseStallsNothing_data(); }
    void reloadKeepsWhatWaits();
    void listenerEndedByTheServerListensAgain();
    void withoutTheTriggerRightReadsEveryMinute();
    void senderThreadQueriesEveryClassroomOnce();
    void senderThreadQueueIsBounded();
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
    // A read through the console's own connection, with a batch still on its way and a newer
    // report behind it, waits a moment for them (never long: the views overlay the state);
    // the newer value is written last. A write of the console's own comes after what the
    // state held before it.
    f.link->dispatchDatagram(report09('0'), kA, 1550);
    f.link->state().onFlushTimer();
    f.link->dispatchDatagram(report09('1'), kA, 1550);
    const quint64 waits = f.link->state().flushWaits();
    f.db.value("select kaiji from KONGZHI where ctl_ip = ?", {kA});
    QCOMPARE(f.link->state().flushWaits(), waits + 1);
    QVERIFY(f.link->state().longestFlushWaitNs() < 1'000'000'000);
    f.link->dispatchDatagram(report09('0'), kA, 1550);
    QVERIFY(f.db.exec("update KONGZHI set kaiji = '2' where ctl_ip = ?", {kA}));
    QVERIFY(f.link->state().flush());
    QCOMPARE(f.stored("kaiji", kA), QString("2"));
    QCOMPARE(f.link->state().readClassroom(kA).kaiji, QString("2"));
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
    f.db.addClassroom("B", kB, kVersion09);
    f.link->dispatchDatagram(report09(), kA, 1550);
    QVERIFY(f.link->state().readClassroom(kA).found);
    {
        WriteLock lock(f.db.db().settings().sqlitePath);
        QVERIFY(lock.ok());
        QString shown;
        f.db.db().setErrorReporter([&](const QString& text) { shown = text; });
        f.link->dispatchDatagram(report09(), kB, 1550);
        QVERIFY(!f.link->state().flush());
        QCOMPARE(f.link->state().dirtyCount(), 2);
    }
    QVERIFY(f.link->state().flush());
    QCOMPARE(f.stored("kaiji", kA), QString("1"));
    QCOMPARE(f.stored("kaiji", kB), QString("1"));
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
    f.db.addClassroom("B", kB, kVersion09);
    f.link->dispatchDatagram(report09(), kA, 1550);
    f.link->state().onFlushTimer();   // on its way
    f.link->dispatchDatagram(report09(), kB, 1550);
    f.link.reset();
    QCOMPARE(f.stored("kaiji", kA), QString("1"));
    QCOMPARE(f.stored("kaiji", kB), QString("1"));
}

void TestLiveState::administrationReachesTheState()
{
    Fixture f(Target::Sqlite);
    f.db.addClassroom("A", kA, kVersion09);
    ClassroomStateWriter& state = f.link->state();
    QCOMPARE(state.readClassroom(kA).name, QString("A"));
    ClassroomStore store(f.db.db());
    // Added: its reports are handled at once, in its generation.
    const ClassroomRow b{"一号楼", "B", kB, ""};
    QVERIFY(store.saveClassroom(b, kVersion10, std::nullopt));
    QVERIFY(state.readClassroom(kB).found);
    QCOMPARE(state.version(kB), kVersion10);
    // Renamed.
    const ClassroomRow renamed{"一号楼", "B2", kB, ""};
    QVERIFY(store.saveClassroom(renamed, kVersion10, b));
    QCOMPARE(state.readClassroom(kB).name, QString("B2"));
    // Removed: its reports change nothing any more.
    QVERIFY(store.deleteClassroom(renamed));
    QVERIFY(!state.readClassroom(kB).found);
    f.link->dispatchDatagram(report09(), kB, 1550);
    QCOMPARE(state.dirtyCount(), 0);
    // A change of this process's own made while reports wait: both survive.
    f.link->dispatchDatagram(report09(), kA, 1550);
    QVERIFY(f.db.exec("update KONGZHI set shijian = '77' where ctl_ip = ?", {kA}));
    QCOMPARE(state.readClassroom(kA).kaiji, QString("1"));   // read again, the report kept
    f.link->CountProjectorMinutes();   // the first pass that meets a projector on counts nothing
    f.link->CountProjectorMinutes();
    QVERIFY(state.flush());
    QCOMPARE(f.stored("kaiji || '/' || shijian", kA), QString("1/78"));
}

void TestLiveState::ownWritesCauseNoReload()
{
    QFETCH(Target, target);
    if (skipUnavailable(target))
        QSKIP("database not available");
    Fixture f(target);
    QVERIFY(f.db.ok());
    QVERIFY(f.twoClassroomsAndACard());
    ClassroomStateWriter& state = f.link->state();
    const quint64 before = f.reloads();
    // A day's own records: alarm states raised and cleared (with their log records), a card
    // swipe (the card holder and the swipe record), an operator's log record, reports and the
    // watchdog; each written and looked at by the flush ticks.
    for (int round = 0; round < 3; ++round) {
        f.link->dispatchDatagram(report09('1', '2'), kA, 1550);          // door opened
        f.link->dispatchDatagram(hex("3c0b") + "0000012345", kB, 1550);
        OperationLog::main().WriteLogRecord("开机", "向A发送开机命令", kA, "zhongkong");
        f.link->CountProjectorMinutes();
        f.link->CheckControllerLinks();
        QVERIFY(f.tickUntil([&] { return state.dirtyCount() == 0 && state.flush(); }));
        f.link->dispatchDatagram(report09('1', '0'), kA, 1550);          // cleared
        QVERIFY(state.flush());
        for (int i = 0; i < 10; ++i) {   // time for the notifications of those writes to come
            state.onFlushTimer();
            QTest::qWait(10);
        }
    }
    QCOMPARE(f.stored("Yichang", kA), QString("0"));
    QCOMPARE(f.stored("socket_no", kB), QString("张老师"));
    QCOMPARE(f.reloads(), before);
    QCOMPARE(state.ownReloads() + state.othersReloads(), 0);
    // Another connection's write is seen: only its row is read again, where the engine names
    // it (otherwise once a minute, the whole state).
    QVERIFY(f.other().ExecuteStatement("update KONGZHI set name = 'A2', Yichang = '5' where ctl_ip = ?", {kA}));
    QVERIFY(f.tickUntil([&] { return state.readClassroom(kA).name == "A2"; }, 90000));
    QCOMPARE(state.readClassroom(kA).yichang, QString("5"));
    if (state.changeSource() == "read every minute") {
        QCOMPARE(state.othersReloads(), 1);
    } else {
        QCOMPARE(state.othersReloads(), 0);
        QVERIFY(state.rowReloads() >= 1);
        QVERIFY(state.takeReloaded().contains(kA));
    }
    // A classroom added elsewhere is handled at once, and one removed elsewhere is gone.
    QVERIFY(f.other().ExecuteStatement("insert into KONGZHI (name, ctl_ip, lianjie) values ('C', '127.0.1.23', '0')"));
    QVERIFY(f.other().ExecuteStatement("delete from KONGZHI where ctl_ip = '127.0.1.22'"));
    QVERIFY(f.tickUntil([&] { return state.readClassroom("127.0.1.23").found && !state.readClassroom(kB).found; },
                        90000));
}

void TestLiveState::lampResetElsewhereStaysReset()
{
    QFETCH(Target, target);
    if (skipUnavailable(target))
        QSKIP("database not available");
    Fixture f(target);
    QVERIFY(f.db.ok());
    f.db.addClassroom("A", kA, kVersion09);
    f.db.addClassroom("B", kB, kVersion09);
    ClassroomStateWriter& state = f.link->state();
    f.link->dispatchDatagram(report09(), kA, 1550);   // the projector is on
    for (int i = 0; i < 3; ++i)   // the first pass counts nothing
        f.link->CountProjectorMinutes();
    QVERIFY(state.flush());
    QCOMPARE(f.stored("shijian", kA), QString("2"));
    // The lamp changed and its time cleared at another machine; a minute counted here is
    // written on top of that, not over it.
    QVERIFY(f.other().ExecuteStatement("update KONGZHI set shijian = '0' where ctl_ip = ?", {kA}));
    f.link->CountProjectorMinutes();
    QVERIFY(state.flush());
    QCOMPARE(f.stored("shijian", kA), QString("1"));
    // The state learns of the reset, minutes counted meanwhile on top.
    f.link->CountProjectorMinutes();
    QVERIFY(f.tickUntil([&] { return state.dirtyCount() == 0 && state.row(kA)->col[ClassroomStateWriter::kShijian] == "2"; },
                        90000));
    QCOMPARE(f.stored("shijian", kA), QString("2"));
    // The operator's own value (the list's menu) is written as such, minutes counted after
    // it on top; a classroom without its projector on keeps its time.
    state.setProjectorMinutes(kA, 600);
    f.link->CountProjectorMinutes();
    QVERIFY(state.flush());
    QCOMPARE(f.stored("shijian", kA), QString("601"));
    QCOMPARE(f.stored("shijian", kB), QString("0"));
}

void TestLiveState::lockedDatabaseStallsNothing_data()
{
    QTest::addColumn<Target>("target");
    QTest::newRow("sqlite") << Target::Sqlite;
    QTest::newRow("postgres") << Target::Postgres;
    QTest::newRow("odbc-postgres") << Target::OdbcPostgres;
}

void TestLiveState::lockedDatabaseStallsNothing()
{
    // Another session holds a KONGZHI row locked (a server) or the write lock of the whole
    // file (SQLite) for seconds: reports, alarms, swipes and log records go on being handled
    // without waiting, what can be written is written (a server: the other rows), nothing is
    // lost, and closing the console waits a bounded time and says what it could not write.
    QFETCH(Target, target);
    if (skipUnavailable(target))
        QSKIP("database not available");
    Fixture f(target);
    QVERIFY(f.db.ok());
    QVERIFY(f.twoClassroomsAndACard());
    ClassroomStateWriter& state = f.link->state();
    QStringList errors;
    f.db.db().setErrorReporter([&](const QString& text) { errors << text; });

    QVERIFY(f.holdLock(kA));
    qint64 longest = 0;
    QString what;
    auto timed = [&](const char* name, auto&& work) {
        QElapsedTimer t;
        t.start();
        work();
        if (t.elapsed() > longest) {
            longest = t.elapsed();
            what = QLatin1String(name);
        }
    };
    QElapsedTimer held;
    held.start();
    int round = 0;
    while (held.elapsed() < 2500) {
        const char power = round % 2 ? '1' : '0';
        timed("report", [&] { f.link->dispatchDatagram(report09(power, round % 4 < 2 ? '2' : '0'), kA, 1550); });
        timed("report", [&] { f.link->dispatchDatagram(report09(power), kB, 1550); });
        if (round % 5 == 0) {
            timed("swipe", [&] { f.link->dispatchDatagram(hex("3c0b") + "0000012345", kB, 1550); });
            timed("record", [&] { OperationLog::main().WriteLogRecord("开机", "锁住时的记录", kA, "zhongkong"); });
        }
        timed("tick", [&] { state.onFlushTimer(); });
        QTest::qWait(20);
        ++round;
    }
    QVERIFY2(longest <= 30, qPrintable(QStringLiteral("longest %1 ms (%2)").arg(longest).arg(what)));
    QVERIFY(errors.isEmpty());   // waiting is no failure
    const QString lastB = f.link->state().readClassroom(kB).kaiji;
    if (target != Target::Sqlite) {
        // Only the locked row waits.
        QVERIFY(f.tickUntil([&] { return f.stored("kaiji", kB) == lastB; }));
    }
    // Closing with the lock still held: within the bound, naming what was not written.
    QStringList warned;
    qint64 closed = 0;
    {
        CapturedLog log;
        QElapsedTimer closing;
        closing.start();
        f.link.reset();
        closed = closing.elapsed();
        warned = log.lines();
    }
    QVERIFY2(closed < ClassroomStateWriter::kShutdownWaitMs + 2000, qPrintable(QString::number(closed)));
    QVERIFY2(warned.filter("not written at shutdown").filter(kA).size() == 1, qPrintable(warned.join('\n')));
    // Once the lock goes, the records that waited are written, in order, none lost.
    QVERIFY(f.releaseLock());
    QTRY_COMPARE(f.db.db().pendingRecords(), 0);
    const int expected = (round + 4) / 5;
    QCOMPARE(f.db.value("select count(*) from Table_Log where caozuo = ?", {"锁住时的记录"}), QString::number(expected));
    QCOMPARE(f.db.count("shuaka"), expected);
}

void TestLiveState::reloadKeepsWhatWaits()
{
    // An alarm raised while its state cannot be written (another session holds the row or the
    // file): the state read again meanwhile, whole or that row, never brings the older state
    // back, so the next report of the same alarm raises nothing new.
    QFETCH(Target, target);
    if (skipUnavailable(target))
        QSKIP("database not available");
    Fixture f(target);
    QVERIFY(f.db.ok());
    f.db.addClassroom("A", kA, kVersion09);
    f.host.version = kVersion09;
    ClassroomStateWriter& state = f.link->state();
    QVERIFY(state.readClassroom(kA).found);
    const QString alarms = "select count(*) from Table_Log where mingcheng = '报警'";
    QVERIFY(f.holdLock(kA));
    f.link->dispatchDatagram(report09('1', '2'), kA, 1550);   // the door opened
    QCOMPARE(f.host.soundStarts, 1);
    for (int i = 0; i < 3; ++i) {
        state.onFlushTimer();   // handed over, and back unwritten
        QTest::qWait(50);
    }
    QCOMPARE(state.dirtyCount(), 1);
    state.invalidate();
    QCOMPARE(state.readClassroom(kA).yichang, QString("2"));
    f.link->dispatchDatagram(report09('1', '2'), kA, 1550);
    QCOMPARE(f.host.soundStarts, 1);
    if (target != Target::Sqlite) {
        // The session that holds the row changes it and lets it go: that row is read again.
        QVERIFY(f.other().ExecuteStatement("update KONGZHI set name = 'A9' where ctl_ip = ?", {kA}));
        QVERIFY(f.releaseLock(true));
        QVERIFY(f.tickUntil([&] { return state.readClassroom(kA).name == "A9"; }, 90000));
        QCOMPARE(state.readClassroom(kA).yichang, QString("2"));
    } else {
        QVERIFY(f.releaseLock());
    }
    f.link->dispatchDatagram(report09('1', '2'), kA, 1550);
    QCOMPARE(f.host.soundStarts, 1);
    QVERIFY(state.flush());
    QCOMPARE(f.stored("Yichang", kA), QString("2"));
    QTRY_COMPARE(f.db.value(alarms), QString("1"));
}

void TestLiveState::listenerEndedByTheServerListensAgain()
{
    if (skipUnavailable(Target::Postgres))
        QSKIP("database not available");
    Fixture f(Target::Postgres);
    QVERIFY(f.db.ok());
    f.db.addClassroom("A", kA, kVersion09);
    ClassroomStateWriter& state = f.link->state();
    QVERIFY(state.readClassroom(kA).found);
    QCOMPARE(state.changeSource(), QString("notification"));
    Cursor killed = f.other().OpenQuery("select count(pg_terminate_backend(pid)) from pg_stat_activity "
                                        "where application_name like 'torvel-listen%'");
    QVERIFY(killed.ok());
    QCOMPARE(killed.GetText(0), QString("1"));
    // Noticed within the listener's check, listening again, and the state read once (what was
    // written meanwhile was not heard).
    QVERIFY(f.tickUntil([&] { return state.othersReloads() == 1; }, 3 * ChangeListener::kCheckMs + 5000));
    const quint64 rows = state.rowReloads();
    QVERIFY(f.other().ExecuteStatement("update KONGZHI set name = 'A3' where ctl_ip = ?", {kA}));
    QVERIFY(f.tickUntil([&] { return state.readClassroom(kA).name == "A3"; }));
    QVERIFY(state.rowReloads() > rows);
    QCOMPARE(state.othersReloads(), 1);
}

void TestLiveState::withoutTheTriggerRightReadsEveryMinute()
{
    // A role that may not make the change triggers (here: the owner gave up the right): the
    // console says so in its log and reads the whole state every minute; --check names the
    // right.
    if (skipUnavailable(Target::Postgres))
        QSKIP("database not available");
    Fixture f(Target::Postgres);
    QVERIFY(f.db.ok());
    f.db.addClassroom("A", kA, kVersion09);
    QSqlQuery revoke(f.db.db().connection());   // (not a statement the server prepares)
    QVERIFY2(revoke.exec("revoke trigger on KONGZHI from current_user"), qPrintable(revoke.lastError().text()));
    QTemporaryDir data;
    AppSettings settings = appSettings();
    settings.dataDir = data.path();
    settings.db = f.db.db().settings();
    {
        QFile ini(data.filePath("torvel.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(settings.iniText().toUtf8());
    }
    const QList<CheckItem> check = checkChangeNotification(data.path());
    QCOMPARE(check.size(), 1);
    QCOMPARE(check[0].state, CheckItem::State::Missing);
    QVERIFY2(check[0].detail.contains("TRIGGER on KONGZHI") && !check[0].detail.contains("ZKKIND"),
             qPrintable(check[0].detail));

    QStringList warned;
    ClassroomStateWriter& state = f.link->state();
    bool read = false, missing = false;
    {
        CapturedLog log;
        read = state.readClassroom(kA).found;
        missing = f.tickUntil([&] { return state.changeSource() == "read every minute"; });
        warned = log.lines();
    }
    QVERIFY(read && missing);
    QVERIFY2(!warned.filter("TRIGGER on KONGZHI").isEmpty(), qPrintable(warned.join('\n')));
    QVERIFY(f.other().ExecuteStatement("update KONGZHI set name = 'A4' where ctl_ip = ?", {kA}));
    QVERIFY(f.tickUntil([&] { return state.readClassroom(kA).name == "A4"; }, 90000));
    QCOMPARE(state.othersReloads(), 1);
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

void TestLiveState::senderThreadQueueIsBounded()
{
    // Two passes' worth handed to the sender thread faster than it can hand them to the
    // kernel: what its queue cannot hold is dropped and counted, never queued without end.
    Fixture f(Target::Sqlite);
    QVERIFY(f.link->open());
    LinkTransport& t = f.link->transport();
    const quint64 sent = t.sentCount();
    for (int pass = 0; pass < 2; ++pass) {
        t.beginBatch();
        for (size_t i = 0; i < LinkTransport::kMaxWaiting; ++i)
            t.sendTo(QByteArray("Q"), 0x7F000163u, 9);   // 127.0.1.99, nobody listens
        t.flushBatch();
        QVERIFY(t.waitingToSend() <= LinkTransport::kMaxWaiting);
    }
    t.waitForSender();
    QVERIFY(t.droppedQueued() > 0);
    QCOMPARE(t.sentCount() - sent + t.droppedSends(), quint64(2 * LinkTransport::kMaxWaiting));
    QCOMPARE(t.waitingToSend(), size_t(0));
}

QTEST_MAIN(TestLiveState)
#include "test_live_state.moc"
