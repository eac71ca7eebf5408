// The lease of several consoles on one PostgreSQL database: one active, the others standing
// by; a lease freed (the holder gone, or cut off from the database) is taken within 5 s; a
// holder cut off stops being active within the lease time, and its live state never undoes
// what the console that took over wrote; `--lease-status`'s verdicts.
// The server address setting's checks and the commands it runs.

#include "data/ConsoleLease.h"
#include "data/ServerAddress.h"
#include "link/ClassroomState.h"
#include "support/CapturedLog.h"
#include "support/TestDatabase.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

using namespace torvel;
using namespace torvel::test;

namespace {

// A TCP relay between a console and the database server that can be frozen: it then passes
// nothing either way and closes nothing, as a cut network cable does. It works on a thread of
// its own, so that connections of the test's thread (the console's main one) go through it too.
class Relay {
public:
    Relay(const QString& host, quint16 port)
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        onThread([&] { m_worker = new Worker(host, port); });
    }
    ~Relay()
    {
        onThread([&] { delete m_worker; });
        m_thread.quit();
        m_thread.wait();
    }
    quint16 port()
    {
        quint16 p = 0;
        onThread([&] { p = m_worker->m_server.serverPort(); });
        return p;
    }
    void freeze()
    {
        onThread([&] { m_worker->m_frozen = true; });
    }
    // The cable back, with the connections ended (so the cut-off side finds out at last).
    void closeAll()
    {
        onThread([&] {
            m_worker->m_frozen = false;
            for (QTcpSocket* s : std::as_const(m_worker->m_clients))
                if (s)
                    s->abort();
        });
    }

private:
    struct Worker {
        Worker(const QString& host, quint16 port)
        {
            m_server.listen(QHostAddress::LocalHost);
            QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this, host, port] {
                while (QTcpSocket* in = m_server.nextPendingConnection()) {
                    m_clients << in;
                    auto* out = new QTcpSocket(in);
                    out->connectToHost(host, port);
                    auto pass = [this](QTcpSocket* from, QTcpSocket* to) {
                        if (!m_frozen && to->state() == QAbstractSocket::ConnectedState)
                            to->write(from->readAll());
                    };
                    QObject::connect(in, &QTcpSocket::readyRead, in, [=] { pass(in, out); });
                    QObject::connect(out, &QTcpSocket::readyRead, in, [=] { pass(out, in); });
                    QObject::connect(out, &QTcpSocket::connected, in, [=] { pass(in, out); });
                    QObject::connect(in, &QTcpSocket::disconnected, in, [=, this] {
                        if (!m_frozen)
                            in->deleteLater();
                    });
                    QObject::connect(out, &QTcpSocket::disconnected, in, [=, this] {
                        if (!m_frozen)
                            in->disconnectFromHost();
                    });
                }
            });
        }
        ~Worker()
        {
            m_server.close();
            for (QTcpSocket* s : std::as_const(m_clients))
                delete s;
        }
        QTcpServer m_server;
        bool m_frozen = false;
        QList<QPointer<QTcpSocket>> m_clients;
    };
    template <typename F>
    void onThread(F f)
    {
        QMetaObject::invokeMethod(&m_context, f, Qt::BlockingQueuedConnection);
    }
    QThread m_thread;
    QObject m_context;
    Worker* m_worker = nullptr;
};


DbSettings pgSettings()
{
    DbSettings s = TestDatabase::settingsFor(Target::Postgres);
    s.connectTimeoutSec = 3;
    return s;
}

} // namespace

class TestLease : public QObject {
    Q_OBJECT
private slots:
    void init();
    void oneActiveTheOtherStandsBy();
    void freedLeaseIsTakenWithinFiveSeconds();
    void holderCutOffStopsAndIsReplaced_data();
    void holderCutOffStopsAndIsReplaced();
    void oneConsoleWithoutServerHasNoLease();
    void serverAddressSetting_data();
    void serverAddressSetting();
    void serverAddressCommands();
};

void TestLease::init()
{
    if (QByteArray(QTest::currentTestFunction()).startsWith("serverAddress")
        || QByteArray(QTest::currentTestFunction()) == "oneConsoleWithoutServerHasNoLease")
        return;
    QString why;
    if (!TestDatabase::available(Target::Postgres, &why))
        QSKIP(qPrintable("no PostgreSQL: " + why));
    TestDatabase db(Target::Postgres);   // the schema, torvel_lease among it, made afresh
    QVERIFY2(db.ok(), qPrintable(db.error()));
}

void TestLease::oneActiveTheOtherStandsBy()
{
    ConsoleLease a(pgSettings(), "console-a");
    a.start();
    QVERIFY(a.isActive());
    QVERIFY(a.coldStart());   // nobody held it before
    ConsoleLease b(pgSettings(), "console-b");
    b.start();
    QVERIFY(!b.isActive());
    QTRY_COMPARE(b.activeName(), QString("console-a"));
    QCOMPARE(a.activeName(), QString("console-a"));
    QString text;
    QCOMPARE(ConsoleLease::status(pgSettings(), "console-a", &text), 0);
    QVERIFY2(text.startsWith("active: console-a"), qPrintable(text));
    QCOMPARE(ConsoleLease::status(pgSettings(), "console-b", &text), 1);
    QVERIFY2(text.startsWith("standby: console-a"), qPrintable(text));
    // Still only one after several heartbeats.
    QTest::qWait(2 * ConsoleLease::kBeatMs + 200);
    QVERIFY(a.isActive());
    QVERIFY(!b.isActive());
}

void TestLease::freedLeaseIsTakenWithinFiveSeconds()
{
    auto a = std::make_unique<ConsoleLease>(pgSettings(), "console-a");
    a->start();
    QVERIFY(a->isActive());
    ConsoleLease b(pgSettings(), "console-b");
    b.start();
    QVERIFY(!b.isActive());
    QSignalSpy taken(&b, &ConsoleLease::activeChanged);
    QElapsedTimer t;
    t.start();
    a.reset();   // the console ends: its connection, and with it the lock, goes
    QTRY_VERIFY_WITH_TIMEOUT(b.isActive(), 5000);
    qInfo("lease taken %lld ms after the holder ended", t.elapsed());
    QTRY_COMPARE(taken.size(), 1);
    QCOMPARE(taken.first().first().toBool(), true);
    QCOMPARE(b.previousName(), QString("console-a"));
    QVERIFY(!b.coldStart());   // the campus was supervised moments ago
    // A console that comes back finds the lease taken and stands by.
    ConsoleLease again(pgSettings(), "console-a");
    again.start();
    QVERIFY(!again.isActive());
    QTRY_COMPARE(again.activeName(), QString("console-b"));
}

void TestLease::holderCutOffStopsAndIsReplaced_data()
{
    QTest::addColumn<bool>("rival");
    QTest::newRow("another console takes over") << true;
    QTest::newRow("nobody else") << false;
}

void TestLease::holderCutOffStopsAndIsReplaced()
{
    // Console A (its main connection, its writing thread and its lease all through one relay)
    // loses its database while alarm changes wait to be written: one on its way, one marked
    // after it. It stops being active within the lease time. Another console, if there is one,
    // takes over and acknowledges both alarms; A's database comes back. The rows keep what the
    // active console wrote, and A shows it. With nobody else, A takes the lease back and writes
    // what waited, as a single console does.
    QFETCH(bool, rival);
    const QString kA = QStringLiteral("127.0.1.31"), kB = QStringLiteral("127.0.1.32");
    const DbSettings direct = pgSettings();
    TestDatabase other(Target::Postgres);   // a direct connection: what the active console writes
    QVERIFY2(other.ok(), qPrintable(other.error()));
    other.addClassroom("A", kA);
    other.addClassroom("B", kB);
    auto yichang = [&](const QString& ip) {
        return other.value("select coalesce(Yichang, '') from KONGZHI where ctl_ip = ?", {ip});
    };

    Relay relay(direct.pgHost, quint16(direct.pgPort));
    DbSettings viaRelay = direct;
    viaRelay.pgHost = QStringLiteral("127.0.0.1");
    viaRelay.pgPort = relay.port();
    Database mainDb(QStringLiteral("torvel-lease-main"));
    QVERIFY(mainDb.OpenMainDatabase(viaRelay));
    mainDb.setErrorReporter([](const QString&) {});
    Database::setMain(&mainDb);
    ConsoleLease a(viaRelay, "console-a");
    ConsoleLease::setMain(&a);
    const auto restore = qScopeGuard([] {
        ConsoleLease::setMain(nullptr);
        Database::setMain(nullptr);
    });
    a.start(0);
    QTRY_VERIFY_WITH_TIMEOUT(a.isActive(), 10000);
    ClassroomStateWriter state;
    QVERIFY(state.current());
    auto shown = [&](const QString& ip) {
        bool ok = false;
        const QString v = state.alarmState(ip, &ok);
        return ok ? v : QStringLiteral("<none>");
    };
    std::unique_ptr<ConsoleLease> b;
    if (rival) {
        b = std::make_unique<ConsoleLease>(direct, "console-b");
        b->start();
        QVERIFY(!b->isActive());
    }
    auto tickUntil = [&](auto done, int ms) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms) {
            state.onFlushTimer();
            QTest::qWait(20);
        }
        return done();
    };

    for (int i = 0; i < 3; ++i) {   // settled before the cut
        state.onFlushTimer();
        QTest::qWait(20);
    }
    CapturedLog log;
    QSignalSpy stopped(&a, &ConsoleLease::activeChanged);
    QElapsedTimer t;
    t.start();
    relay.freeze();   // A's database is gone; the server still sees its connections
    QVERIFY(state.writeAlarmState(kA, "3"));
    state.onFlushTimer();   // handed over: the writing thread waits on the frozen relay
    QVERIFY(state.writeAlarmState(kB, "3"));
    state.onFlushTimer();   // one batch at a time: marked
    QCOMPARE(state.dirtyCount(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(!a.isActive(), ConsoleLease::kLeaseMs + 500);
    const qint64 stoppedMs = t.elapsed();
    QTRY_VERIFY(!stopped.isEmpty());
    if (rival) {
        QVERIFY(!b->isActive());   // never two at once: b waits until a has stopped
        QTRY_VERIFY_WITH_TIMEOUT(b->isActive(), ConsoleLease::kStaleMs + 3000);
        qInfo("cut off: stopped after %lld ms, replaced after %lld ms", stoppedMs, t.elapsed());
        QVERIFY(!a.isActive());
        QVERIFY(other.exec("update KONGZHI set Yichang = '6'"));   // B acknowledges
    }
    relay.closeAll();   // A's database is back
    if (rival) {
        // A stands by, shows what B wrote, and never writes its own older alarm states.
        QVERIFY2(tickUntil([&] { return shown(kA) == "6" && shown(kB) == "6"; }, 10000),
                 qPrintable(shown(kA) + " " + shown(kB)));
        for (int i = 0; i < 30; ++i) {
            QVERIFY(!(a.isActive() && b->isActive()));
            state.onFlushTimer();
            QTest::qWait(50);
        }
        QCOMPARE(a.activeName(), QString("console-b"));
        QVERIFY(b->isActive());
        QCOMPARE(yichang(kA), QString("6"));
        QCOMPARE(yichang(kB), QString("6"));
        QCOMPARE(state.dirtyCount(), 0);
        const QStringList dropped = log.lines().filter("dropped");
        QVERIFY2(dropped.size() == 1 && dropped[0].contains("2 classroom(s)") && dropped[0].contains("console-b"),
                 qPrintable(log.lines().join('\n')));
    } else {
        // A takes its lease back and writes what waited.
        QVERIFY(tickUntil([&] { return yichang(kA) == "3" && yichang(kB) == "3"; }, 10000));
        QVERIFY(a.isActive());
        QVERIFY2(log.lines().filter("dropped").isEmpty(), qPrintable(log.lines().join('\n')));
        QVERIFY(tickUntil([&] { return state.dirtyCount() == 0; }, 5000));
    }
}

void TestLease::oneConsoleWithoutServerHasNoLease()
{
    DbSettings sqlite;
    sqlite.engine = DbEngine::Sqlite;
    ConsoleLease only(sqlite, "only");
    only.start();
    QVERIFY(!only.hasLease());
    QVERIFY(only.isActive());
    QString text;
    QCOMPARE(ConsoleLease::status(sqlite, "only", &text), 0);
    // Without a lease installed every console is active.
    QVERIFY(consoleActive());
    // A lease not held (its server out of reach) makes the console stand by.
    DbSettings unreachable;
    unreachable.engine = DbEngine::Postgres;
    ConsoleLease none(unreachable, "none");
    ConsoleLease::setMain(&none);
    QVERIFY(!consoleActive());
    ConsoleLease::setMain(nullptr);
    QVERIFY(consoleActive());
}

void TestLease::serverAddressSetting_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("interface");
    QTest::addColumn<QString>("cidr");   // empty: refused
    QTest::newRow("with prefix") << "10.20.0.1/24" << "eth0" << "10.20.0.1/24";
    QTest::newRow("padded, no prefix") << " 192.168.5.9 " << "enp3s0" << "192.168.5.9/32";
    QTest::newRow("prefix 0") << "10.0.0.1/0" << "eth0" << "";
    QTest::newRow("prefix 33") << "10.0.0.1/33" << "eth0" << "";
    QTest::newRow("not plain") << "10.1/8" << "eth0" << "";
    QTest::newRow("multicast") << "224.0.0.18/32" << "eth0" << "";
    QTest::newRow("broadcast") << "255.255.255.255" << "eth0" << "";
    QTest::newRow("shell in address") << "10.0.0.1;reboot" << "eth0" << "";
    QTest::newRow("option as interface") << "10.0.0.1/24" << "-all" << "";
    QTest::newRow("shell in interface") << "10.0.0.1/24" << "eth0 && x" << "";
    QTest::newRow("interface too long") << "10.0.0.1/24" << "abcdefghijklmnop" << "";
    QTest::newRow("no interface") << "10.0.0.1/24" << "" << "";
}

void TestLease::serverAddressSetting()
{
    QFETCH(QString, address);
    QFETCH(QString, interface);
    QFETCH(QString, cidr);
    QString out, why;
    QCOMPARE(ServerAddress::validate(address, interface, &out, &why), !cidr.isEmpty());
    if (!cidr.isEmpty())
        QCOMPARE(out, cidr);
    else
        QVERIFY(!why.isEmpty());
}

void TestLease::serverAddressCommands()
{
    using L = QList<QStringList>;
    QCOMPARE(ServerAddress::commands("10.20.0.1/24", "eth0", true, true),
             (L{{"/usr/sbin/ip", "address", "add", "10.20.0.1/24", "dev", "eth0"},
                {"/usr/sbin/arping", "-U", "-c", "2", "-I", "eth0", "10.20.0.1"}}));
    QCOMPARE(ServerAddress::commands("10.20.0.1/24", "eth0", false, false),
             (L{{"/usr/bin/sudo", "-n", "/usr/sbin/ip", "address", "del", "10.20.0.1/24", "dev", "eth0"}}));
}

QTEST_GUILESS_MAIN(TestLease)
#include "test_lease.moc"
