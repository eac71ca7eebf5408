// The simulator at campus scale: controllers' sockets watched together, and a campus cut
// over worker processes, where the script reaches the controller it names and the
// controllers answer from their own addresses as in one process.

#include "SimSocket.h"
#include "SimWorkers.h"
#include "link/Datagrams.h"
#include "support/TestDatabase.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTest>
#include <QUdpSocket>

using namespace torvel;
using namespace torvel::sim;

Q_DECLARE_METATYPE(QList<torvel::sim::RoutedLine>)

class TestSimScale : public QObject {
    Q_OBJECT
private slots:
    void routesScriptLines_data();
    void routesScriptLines();
    void workersAnswerFromTheirOwnAddresses();
    void socketClosedByAnotherHandlerIsSkipped();
};

void TestSimScale::routesScriptLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QList<RoutedLine>>("routed");
    // 25 controllers in ranges of 10: workers 0 (1-10), 1 (11-20), 2 (21-25).
    QTest::newRow("first of the first") << "power 1 on" << true << QList<RoutedLine>{{0, "power 1 on"}};
    QTest::newRow("last of a range") << "power 10 on" << true << QList<RoutedLine>{{0, "power 10 on"}};
    QTest::newRow("first of the next") << "swipe 11 42" << true << QList<RoutedLine>{{1, "swipe 1 42"}};
    QTest::newRow("last of the campus") << "state 25" << true << QList<RoutedLine>{{2, "state 5"}};
    QTest::newRow("spaces") << "  door   21 " << true << QList<RoutedLine>{{2, "door 1"}};
    QTest::newRow("all") << "silence all" << true << QList<RoutedLine>{{-1, "silence all"}};
    QTest::newRow("sent") << "sent" << true << QList<RoutedLine>{{-1, "sent"}};
    QTest::newRow("station") << "login 1 admin pw" << true << QList<RoutedLine>{{0, "login 1 admin pw"}};
    QTest::newRow("comment") << "# power 30 on" << true << QList<RoutedLine>{};
    QTest::newRow("past the campus") << "power 26 on" << false << QList<RoutedLine>{};
    QTest::newRow("zero") << "power 0 on" << false << QList<RoutedLine>{};
    QTest::newRow("not a number") << "power x on" << false << QList<RoutedLine>{};
    QTest::newRow("no number") << "report" << false << QList<RoutedLine>{};
}

void TestSimScale::routesScriptLines()
{
    QFETCH(QString, line);
    QFETCH(bool, ok);
    QFETCH(QList<RoutedLine>, routed);
    QList<RoutedLine> out;
    QString error;
    QCOMPARE(routeScriptLine(line, 10, 25, &out, &error), ok);
    QCOMPARE(out, routed);
    QCOMPARE(error.isEmpty(), ok);
}

// torvel-sim with 5 controllers in ranges of 3 (two processes): every controller
// answers a query from its own address in its own generation, a scripted switch reaches the
// right one, and "sent" adds up the processes.
void TestSimScale::workersAnswerFromTheirOwnAddresses()
{
    QUdpSocket console;
    QVERIFY(console.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    const quint16 port = test::freeUdpPort();
    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(QCoreApplication::applicationDirPath() + QStringLiteral("/torvel-sim"),
              {"-n", "5", "--per-process", "3", "--port", QString::number(port), "--console",
               QStringLiteral("127.0.0.1:%1").arg(console.localPort()), "--exit"});
    QVERIFY(sim.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(sim.canReadLine(), 20000);
    QVERIFY(sim.readLine().contains("(2 processes)"));

    // The reports of "report all" at start: one from each address, in its generation.
    auto collect = [&](int count) {
        QMap<QString, QByteArray> from;
        for (int tries = 0; tries < 250 && from.size() < count; ++tries) {
            while (console.hasPendingDatagrams()) {
                const QNetworkDatagram d = console.receiveDatagram();
                from[QHostAddress(d.senderAddress().toIPv4Address()).toString()] = d.data();
            }
            QTest::qWait(20);
        }
        return from;
    };
    QMap<QString, QByteArray> reports = collect(5);
    QCOMPARE(reports.size(), 5);
    for (int i = 0; i < 5; ++i) {
        const QString ip = QStringLiteral("127.0.1.%1").arg(i + 1);
        QVERIFY2(reports.contains(ip), qPrintable(ip));
        // Numbered across the campus: odd-numbered controllers are of the 10 generation.
        QCOMPARE(reports[ip].startsWith("QMTRDZFH"), i % 2 == 0);
    }

    // A status query to the last controller is answered by it alone.
    console.writeDatagram(link::buildQueryForm(QByteArray::fromHex("7F000105")), QHostAddress(QStringLiteral("127.0.1.5")), port);
    reports = collect(1);
    QCOMPARE(reports.keys(), QStringList{"127.0.1.5"});

    // Controller 4 (the second process's first) switches on: its 09 report says so.
    sim.write("power 4 on\nsent\n");
    reports = collect(1);
    QCOMPARE(reports.keys(), QStringList{"127.0.1.4"});
    QCOMPARE(reports.value("127.0.1.4").at(7), '1');
    QTRY_VERIFY_WITH_TIMEOUT(sim.canReadLine(), 5000);
    QCOMPARE(sim.readLine().trimmed(), QByteArray("sent 7"));   // 5 + the answer + the switch

    sim.closeWriteChannel();
    QVERIFY(sim.waitForFinished(10000));
    QCOMPARE(sim.exitCode(), 0);
}

// Two sockets with datagrams waiting, handed out in one batch: the first one's handler
// closes the second (as a controller that moves would), whose handler must then not run;
// with every socket closed, new ones are watched again.
void TestSimScale::socketClosedByAnotherHandlerIsSkipped()
{
    const QHostAddress a(QStringLiteral("127.0.1.1")), b(QStringLiteral("127.0.1.2"));
    const quint16 port = test::freeUdpPort();
    int readB = 0;
    std::unique_ptr<SimSocket> second;
    QList<QByteArray> readA;
    SimSocket first([&] {
        QByteArray d;
        while (first.receive(&d))
            readA << d;
        second.reset();
    });
    second = std::make_unique<SimSocket>([&] { ++readB; });
    QVERIFY(first.bind(a, port));
    QVERIFY(second->bind(b, port));
    QCOMPARE(SimSocket::watched(), 2);
    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    peer.writeDatagram("to a", a, port);   // ready first: its handler runs first
    peer.writeDatagram("to b", b, port);
    QTRY_COMPARE(readA, QList<QByteArray>{"to a"});
    // Loopback queues both datagrams before the sends return, so they were ready together;
    // one more turn of the loop for good measure.
    QCoreApplication::processEvents();
    QVERIFY(!second);
    QCOMPARE(readB, 0);
    QCOMPARE(SimSocket::watched(), 1);

    first.close();
    QCOMPARE(SimSocket::watched(), 0);
    QByteArray got;
    SimSocket again([&] { again.receive(&got); });
    QVERIFY(again.bind(a, port));   // the address is free again, and watched anew
    peer.writeDatagram("again", a, port);
    QTRY_COMPARE(got, QByteArray("again"));
}

QTEST_GUILESS_MAIN(TestSimScale)
#include "test_sim_scale.moc"
