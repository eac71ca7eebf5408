// The lease of several consoles on one PostgreSQL database: one active, the others standing
// by; a lease freed (the holder gone, or cut off from the database) is taken within 5 s; a
// holder cut off stops being active within the lease time; `--lease-status`'s verdicts.
// The server address setting's checks and the commands it runs.

#include "data/ConsoleLease.h"
#include "data/ServerAddress.h"
#include "support/TestDatabase.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace torvel;
using namespace torvel::test;

namespace {

// A TCP relay between a console and the database server that can be frozen: it then passes
// nothing either way and closes nothing, as a cut network cable does.
class Relay : public QObject {
public:
    Relay(const QString& host, quint16 port) : m_host(host), m_port(port)
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* in = m_server.nextPendingConnection()) {
                m_clients << in;
                auto* out = new QTcpSocket(in);
                out->connectToHost(m_host, m_port);
                auto pass = [this](QTcpSocket* from, QTcpSocket* to) {
                    if (!m_frozen && to->state() == QAbstractSocket::ConnectedState)
                        to->write(from->readAll());
                };
                connect(in, &QTcpSocket::readyRead, in, [=] { pass(in, out); });
                connect(out, &QTcpSocket::readyRead, in, [=] { pass(out, in); });
                connect(out, &QTcpSocket::connected, in, [=] { pass(in, out); });
                connect(in, &QTcpSocket::disconnected, in, [=] { if (!m_frozen) in->deleteLater(); });
                connect(out, &QTcpSocket::disconnected, in, [=] { if (!m_frozen) in->disconnectFromHost(); });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    // No more connections, and those open end: nothing waits on this thread any more.
    void shutdown()
    {
        m_server.close();
        closeAll();
    }
    void freeze() { m_frozen = true; }
    // The cable back, with the connections ended (so the cut-off side finds out at last).
    void closeAll()
    {
        m_frozen = false;
        for (QTcpSocket* s : std::as_const(m_clients))
            if (s)
                s->abort();
    }

private:
    QTcpServer m_server;
    QString m_host;
    quint16 m_port;
    bool m_frozen = false;
    QList<QPointer<QTcpSocket>> m_clients;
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

void TestLease::holderCutOffStopsAndIsReplaced()
{
    const DbSettings direct = pgSettings();
    Relay relay(direct.pgHost, quint16(direct.pgPort));
    DbSettings viaRelay = direct;
    viaRelay.pgHost = QStringLiteral("127.0.0.1");
    viaRelay.pgPort = relay.port();
    ConsoleLease a(viaRelay, "console-a");
    // The relay works on this thread: a's thread must not be left waiting for it when a goes.
    const auto stopRelay = qScopeGuard([&] { relay.shutdown(); });
    a.start(0);
    QTRY_VERIFY_WITH_TIMEOUT(a.isActive(), 10000);
    ConsoleLease b(direct, "console-b");
    b.start();
    QVERIFY(!b.isActive());
    QSignalSpy stopped(&a, &ConsoleLease::activeChanged);
    QElapsedTimer t;
    t.start();
    relay.freeze();   // a's database is gone; the server still sees its connection
    QTRY_VERIFY_WITH_TIMEOUT(!a.isActive(), ConsoleLease::kLeaseMs + 500);
    const qint64 stoppedMs = t.elapsed();
    QTRY_VERIFY(!stopped.isEmpty());
    QVERIFY(!b.isActive());   // never two at once: b waits until a has stopped
    QTRY_VERIFY_WITH_TIMEOUT(b.isActive(), ConsoleLease::kStaleMs + 3000);
    qInfo("cut off: stopped after %lld ms, replaced after %lld ms", stoppedMs, t.elapsed());
    QVERIFY(!a.isActive());
    relay.closeAll();
    // Back, it stands by: whatever its connection did meanwhile, never two active at once.
    for (int i = 0; i < 30; ++i) {
        QVERIFY(!(a.isActive() && b.isActive()));
        QTest::qWait(100);
    }
    QTRY_COMPARE(a.activeName(), QString("console-b"));
    QVERIFY(b.isActive());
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
