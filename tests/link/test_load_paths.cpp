// The paths that keep a large campus cheap: the writes of one burst of datagrams grouped
// in one transaction, the watchdog over the table in a few statements per address range,
// and the sends of a pass that wait when the kernel has no room. What the database shows
// must be what the one-by-one form would show.

#include "LinkFixture.h"

#include <QSqlDatabase>
#include <QTest>
#include <cerrno>
#include <memory>
#include <sys/socket.h>
#include <QSqlQuery>

using namespace torvel;
using namespace torvel::test;

namespace {
const QString kA = QStringLiteral("127.0.1.21");

// A second connection to the same file, as another reader of the database sees it.
struct Reader {
    QString name = QStringLiteral("reader");
    explicit Reader(TestDatabase& db)
    {
        QSqlDatabase r = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        r.setDatabaseName(db.db().connection().databaseName());
        r.open();
    }
    ~Reader() { QSqlDatabase::removeDatabase(name); }
    QString value(const QString& sql, const QString& ip)
    {
        QSqlQuery q(QSqlDatabase::database(name));
        q.prepare(sql);
        q.addBindValue(ip);
        return q.exec() && q.next() ? q.value(0).toString() : QStringLiteral("<none>");
    }
    // True when no other connection holds the write lock.
    bool canWrite()
    {
        QSqlQuery q(QSqlDatabase::database(name));
        const bool ok = q.exec(QStringLiteral("update GaiName set name = name"));
        return ok;
    }
};

// Sees the database at the moment the alarm sound starts, just before the warning box.
struct WatchingHost : FakeHost {
    std::function<void()> atSound;
    void StartAlarmSound() override
    {
        FakeHost::StartAlarmSound();
        if (atSound)
            atSound();
    }
};
} // namespace

class TestLoadPaths : public QObject {
    Q_OBJECT
private slots:
    void init() { MessageBox::clearHistory(); }
    void watchdogCounts_data();
    void watchdogCounts();
    void slicedPassAgesEveryRowOncePerPass();
    void slicedPassUnlinksOnThe91stSilentTick();
    void slicedPassQueriesEveryController();
    void sendsWaitForRoomInOrder();
    void writerNotesOnlyShownChanges();
    void burstIsCommittedWhenHandled();
    void alarmWarningWaitsForNoWrite();
};

void TestLoadPaths::watchdogCounts_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("after");   // lianjie stored / the watchdog's count after one tick
    QTest::addColumn<int>("sliceRows");   // 1: every classroom in a range of its own
    const QVariant null{QMetaType(QMetaType::QString)};
    for (int slice : {500, 1}) {
        const char* how = slice == 1 ? "sliced: " : "";
        auto row = [&](const char* name) -> QTestData& { return QTest::addRow("%s%s", how, name); };
        row("never heard (NULL)") << null << "90/1" << slice;
        row("empty") << QVariant("") << "90/1" << slice;
        row("just heard") << QVariant("0") << "90/1" << slice;
        row("middle") << QVariant("45") << "90/46" << slice;
        row("90th tick") << QVariant("89") << "90/90" << slice;
        row("91st tick unlinks") << QVariant("90") << "0/90" << slice;
        row("leading zero, read as 95") << QVariant("095") << "0/90" << slice;
        row("leading blank") << QVariant(" 7") << "90/8" << slice;
        row("trailing junk") << QVariant("7x") << "90/8" << slice;
        row("not a number") << QVariant("abc") << "90/1" << slice;
        row("negative") << QVariant("-3") << "90/-2" << slice;
    }
}

void TestLoadPaths::watchdogCounts()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, after);
    QFETCH(int, sliceRows);
    LinkFixture f;
    f.link->setSupervisionSliceRows(sliceRows);
    f.db.addClassroom("A", kA, kVersion10);
    f.db.addClassroom("B", "127.0.1.22", kVersion09);
    f.db.exec("update KONGZHI set lianjie = '90', jiankong = '3'");
    f.db.exec("update KONGZHI set jiankong = ? where ctl_ip = ?", {stored, kA});
    f.link->CheckControllerLinks();
    f.link->finishSupervisionPass();
    // The count lives in memory; KONGZHI sees the link change.
    QCOMPARE(f.db.value("select lianjie from KONGZHI where ctl_ip = ?", {kA}) + '/'
                 + QString::number(f.link->state().linkCount(kA)),
             after);
    // The neighbour ages on its own.
    QCOMPARE(f.link->state().linkCount("127.0.1.22"), 4);
}

namespace {
// Ten classrooms, two of them on one controller, one row without an address; counts all 0.
void addCampus(TestDatabase& db)
{
    for (int i = 0; i < 9; ++i)
        db.addClassroom(QStringLiteral("R%1").arg(i), QStringLiteral("127.0.1.%1").arg(30 + i),
                        i % 2 ? kVersion09 : kVersion10);
    db.addClassroom("R9", "127.0.1.33", kVersion10);   // beside R3
    db.exec("insert into KONGZHI (name, lianjie, jiankong) values ('no address', '90', '0')");
    db.exec("update KONGZHI set lianjie = '90', jiankong = '0'");
}

QStringList counts(TestDatabase& db, ClassroomStateWriter& state)
{
    QStringList out;
    Cursor c = db.db().OpenQuery(QStringLiteral("select coalesce(ctl_ip, '-'), lianjie from KONGZHI "
                                                "order by ctl_ip, name"));
    for (; !c.IsEnd(); c.MoveNext())
        out << c.GetText(0) + QLatin1Char('=') + QString::number(state.linkCount(c.GetText(0))) + QLatin1Char('/')
                + c.GetText(1);
    return out;
}

// How many classrooms of the campus have the watchdog count `n`.
int withCount(ClassroomStateWriter& state, int n, const QStringList& ips)
{
    return int(std::count_if(ips.begin(), ips.end(), [&](const QString& ip) { return state.linkCount(ip) == n; }));
}

QStringList campusAddresses()
{
    QStringList ips;
    for (int i = 0; i < 9; ++i)
        ips << QStringLiteral("127.0.1.%1").arg(30 + i);
    return ips;
}
} // namespace

void TestLoadPaths::slicedPassAgesEveryRowOncePerPass()
{
    LinkFixture f;
    addCampus(f.db);
    f.link->setSupervisionSliceRows(3);
    f.link->CheckControllerLinks();
    // The first range at once, the rest spread over the period.
    QVERIFY(f.link->supervisionPassPending());
    ClassroomStateWriter& state = f.link->state();
    QStringList ips = campusAddresses();
    QCOMPARE(withCount(state, 1, ips), 3);   // .30-.32
    // A classroom added during the pass is aged by the range it falls into, once.
    f.db.addClassroom("late", "127.0.1.50", kVersion10);
    f.db.exec("update KONGZHI set lianjie = '90', jiankong = '0' where ctl_ip = '127.0.1.50'");
    ips << "127.0.1.50";
    f.link->finishSupervisionPass();
    QVERIFY(!f.link->supervisionPassPending());
    QCOMPARE(withCount(state, 1, ips), int(ips.size()));
    // A pass that begins while one is under way finishes that one first.
    f.link->CheckControllerLinks();
    f.link->CheckControllerLinks();
    f.link->finishSupervisionPass();
    QCOMPARE(withCount(state, 3, ips), int(ips.size()));
}

void TestLoadPaths::slicedPassUnlinksOnThe91stSilentTick()
{
    // Ranges of one address to the whole table: the same count after every pass.
    for (int sliceRows : {1, 2, 4, 500}) {
        LinkFixture f;
        addCampus(f.db);
        f.link->setSupervisionSliceRows(sliceRows);
        QStringList whole;
        for (int tick = 1; tick <= 91; ++tick) {
            f.link->CheckControllerLinks();
            f.link->finishSupervisionPass();
            // Everyone but .35 is heard before every pass but the last.
            if (tick < 91)
                for (int i = 0; i < 9; ++i)
                    if (i != 5)
                        f.link->dispatchDatagram(QByteArray::fromHex("b128"), QStringLiteral("127.0.1.%1").arg(30 + i), 1550);
            if (tick == 90)
                whole = counts(f.db, f.link->state());
        }
        QVERIFY2(whole.contains("127.0.1.35=90/90"), qPrintable(whole.join(' ')));   // 90 silent ticks: linked
        // A row without an address has no controller to be heard from: the watchdog leaves it.
        QVERIFY2(whole.contains("-=-1/90"), qPrintable(whole.join(' ')));
        const QStringList after = counts(f.db, f.link->state());
        QVERIFY2(after.contains("127.0.1.35=90/0"), qPrintable(after.join(' ')));     // the 91st: unlinked
        QVERIFY2(after.contains("-=-1/90"), qPrintable(after.join(' ')));
        QVERIFY2(after.contains("127.0.1.34=1/90"), qPrintable(after.join(' ')));
        QCOMPARE(after.count("127.0.1.33=1/90"), 2);
    }
}

void TestLoadPaths::slicedPassQueriesEveryController()
{
    LinkFixture f;
    QList<std::shared_ptr<Peer>> peers;
    for (int i = 0; i < 5; ++i) {
        const QString ip = QStringLiteral("127.0.1.%1").arg(40 + i);
        f.db.addClassroom(QStringLiteral("R%1").arg(i), ip, i % 2 ? kVersion09 : kVersion10);
        peers << std::make_shared<Peer>(ip, appSettings().controllerPort);
    }
    f.link->setSupervisionSliceRows(2);
    f.link->CheckControllerLinks();
    f.link->finishSupervisionPass();
    for (int i = 0; i < 5; ++i) {
        const QString ip = QStringLiteral("127.0.1.%1").arg(40 + i);
        const QList<QByteArray> got = LinkFixture::receivedUntilMarker(*f.link, *peers[i], ip);
        QCOMPARE(got.size(), 1);
        QCOMPARE(got[0].startsWith("QMTRDZCX"), i % 2 == 0);
    }
}

void TestLoadPaths::sendsWaitForRoomInOrder()
{
    LinkFixture f;
    Peer a(kA, appSettings().controllerPort);
    // The kernel takes two datagrams, then has no room twice, then takes everything.
    int calls = 0;
    f.link->transport().setSendMany([&](int fd, mmsghdr* h, unsigned n) {
        ++calls;
        if (calls == 2 || calls == 3) {
            errno = calls == 2 ? EAGAIN : ENOBUFS;
            return -1;
        }
        return ::sendmmsg(fd, h, calls == 1 ? std::min(n, 2u) : n, 0);
    });
    f.link->transport().beginBatch();
    for (int i = 0; i < 6; ++i)
        f.link->SendRaw(QByteArray("Q") + QByteArray::number(i), kA);
    f.link->transport().flushBatch();
    QCOMPARE(f.link->transport().waitingToSend(), size_t(4));
    f.link->SendRaw("Q6", kA);                     // behind those that wait
    QCOMPARE(f.link->transport().waitingToSend(), size_t(5));
    QTRY_COMPARE(f.link->transport().waitingToSend(), size_t(0));   // the socket is writable again
    QList<QByteArray> got;
    for (int i = 0; i < 7; ++i)
        got << a.nextData();
    QCOMPARE(got, (QList<QByteArray>{"Q0", "Q1", "Q2", "Q3", "Q4", "Q5", "Q6"}));
    QCOMPARE(f.link->transport().droppedSends(), quint64(0));
}

void TestLoadPaths::writerNotesOnlyShownChanges()
{
    LinkFixture f;
    f.db.addClassroom("A", kA, kVersion09);
    ClassroomStateWriter& w = f.link->state();
    const QByteArray report = QByteArray::fromHex("1122") + "x0000000";
    f.link->dispatchDatagram(report, kA, 1550);
    QCOMPARE(w.takeWritten(), QSet<QString>{kA});   // linked, columns written
    f.db.exec("update KONGZHI set jiankong = '5'");
    f.link->dispatchDatagram(report, kA, 1550);
    QVERIFY(w.takeWritten().isEmpty());             // the same values; only the hidden count changes
    f.db.exec("update KONGZHI set lianjie = '0'");
    f.link->dispatchDatagram(report, kA, 1550);
    QCOMPARE(w.takeWritten(), QSet<QString>{kA});   // linked again
    f.db.exec("update KONGZHI set kaiji = 'z', tou = 'z', yinmu = 'z', chuanglian = 'z', dengguang1 = 'z', "
              "dengguang2 = 'z', video = 'z'");
    f.link->dispatchDatagram(report, kA, 1550);
    QCOMPARE(w.takeWritten(), QSet<QString>{kA});   // a column the report sets is written back
    f.link->dispatchDatagram(report, kA, 1550);
    QVERIFY(w.takeWritten().isEmpty());
}

void TestLoadPaths::burstIsCommittedWhenHandled()
{
    LinkFixture f;
    QVERIFY(f.opened);
    f.db.addClassroom("A", kA, kVersion09);
    Reader reader(f.db);
    Peer a(kA, appSettings().controllerPort);
    // A burst: several reports queued before the console reads any; the last one counts.
    const quint64 before = f.link->dispatchedCount();
    for (const char* r : {"E2000100", "F2000000", "K2111110"})
        a.sendToConsole(hex("1122") + r);
    QTRY_COMPARE(f.link->dispatchedCount(), before + 3);
    QVERIFY(!f.link->inWriteBurst());
    // Written behind: another connection sees it after the flush.
    QVERIFY(f.link->state().flush());
    QCOMPARE(reader.value("select lianjie || kaiji || video || tou from KONGZHI where ctl_ip = ?", kA),
             QString("90111"));
    QVERIFY(reader.canWrite());
}

void TestLoadPaths::alarmWarningWaitsForNoWrite()
{
    LinkFixture f;
    f.link->close();
    WatchingHost host;
    host.version = kVersion09;
    ControllerLink link(host);
    QVERIFY(link.open());
    f.db.addClassroom("A", kA, kVersion09);
    Reader reader(f.db);
    bool inBurst = true;
    quint64 waits = 0;
    host.atSound = [&] {
        inBurst = link.inWriteBurst();
        waits = link.state().flushWaits();
    };
    Peer a(kA, appSettings().controllerPort);
    a.sendToConsole(hex("1122") + "K2111112");   // door opened
    QTRY_COMPARE(host.soundStarts, 1);
    QVERIFY(!inBurst);
    // The warning waits for nothing (it opens without a nested loop); what the report changed,
    // the alarm state among it, is written behind with the next flush.
    QCOMPARE(waits, quint64(0));
    QCOMPARE(MessageBox::history().size(), 1);
    QVERIFY(link.state().flush());
    QCOMPARE(reader.value("select kaiji || Yichang from KONGZHI where ctl_ip = ?", kA), QString("12"));
}

QTEST_MAIN(TestLoadPaths)
#include "test_load_paths.moc"
