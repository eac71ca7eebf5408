// The paths that keep a large campus cheap: the writes of one burst of datagrams grouped
// in one transaction, and the watchdog over the whole table in a few statements. What the
// database shows must be what the one-by-one form would show.

#include "LinkFixture.h"

#include <QSqlDatabase>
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
    void burstIsCommittedWhenHandled();
    void alarmBoxSeesTheBurstCommitted();
};

void TestLoadPaths::watchdogCounts_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("after");   // lianjie/jiankong after one tick
    const QVariant null{QMetaType(QMetaType::QString)};
    QTest::newRow("never heard (NULL)") << null << "90/1";
    QTest::newRow("empty") << QVariant("") << "90/1";
    QTest::newRow("just heard") << QVariant("0") << "90/1";
    QTest::newRow("middle") << QVariant("45") << "90/46";
    QTest::newRow("90th tick") << QVariant("89") << "90/90";
    QTest::newRow("91st tick unlinks") << QVariant("90") << "0/90";
    QTest::newRow("leading zero, read as 95") << QVariant("095") << "0/095";
    QTest::newRow("leading blank") << QVariant(" 7") << "90/8";
    QTest::newRow("trailing junk") << QVariant("7x") << "90/8";
    QTest::newRow("not a number") << QVariant("abc") << "90/1";
    QTest::newRow("negative") << QVariant("-3") << "90/-2";
}

void TestLoadPaths::watchdogCounts()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, after);
    LinkFixture f;
    f.db.addClassroom("A", kA, kVersion10);
    f.db.addClassroom("B", "127.0.1.22", kVersion09);
    f.db.exec("update KONGZHI set lianjie = '90', jiankong = '3'");
    f.db.exec("update KONGZHI set jiankong = ? where ctl_ip = ?", {stored, kA});
    f.link->CheckControllerLinks();
    QCOMPARE(f.db.value("select lianjie || '/' || coalesce(jiankong, 'NULL') from KONGZHI where ctl_ip = ?", {kA}),
             after);
    // The neighbour ages on its own.
    QCOMPARE(f.db.value("select jiankong from KONGZHI where ctl_ip = '127.0.1.22'"), QString("4"));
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
    QCOMPARE(reader.value("select lianjie || kaiji || video || tou from KONGZHI where ctl_ip = ?", kA),
             QString("90111"));
    QVERIFY(reader.canWrite());
}

void TestLoadPaths::alarmBoxSeesTheBurstCommitted()
{
    LinkFixture f;
    f.link->close();
    WatchingHost host;
    host.version = kVersion09;
    ControllerLink link(host);
    QVERIFY(link.open());
    f.db.addClassroom("A", kA, kVersion09);
    Reader reader(f.db);
    QString seen;
    bool inBurst = true;
    host.atSound = [&] {
        inBurst = link.inWriteBurst();
        seen = reader.value("select kaiji || Yichang from KONGZHI where ctl_ip = ?", kA);
    };
    Peer a(kA, appSettings().controllerPort);
    a.sendToConsole(hex("1122") + "K2111112");   // door opened
    QTRY_COMPARE(host.soundStarts, 1);
    QVERIFY(!inBurst);
    QCOMPARE(seen, QString("12"));
    QCOMPARE(MessageBox::history().size(), 1);
}

QTEST_MAIN(TestLoadPaths)
#include "test_load_paths.moc"
