// The web side against hostile clients on loopback, each kind in its own process
// (hostile_clients.py) while simulated classrooms report to the console: the console's
// memory stays within 20 MB of where it was, /healthz answers another address within 1 s,
// and the window's thread goes on handling the reports, no handler taking over 30 ms.

#include "WebFixture.h"

#include <QProcess>
#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace torvel;
using namespace torvel::test;

namespace {

qint64 rssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// Classrooms 127.0.1.1 .. 127.0.1.n reporting from a thread of their own, one datagram every
// 2 ms: each classroom switched on and off every tenth round (changes for the pages) and its
// door alarm raised and cleared every fiftieth (alerts and records).
class ReportingCampus {
public:
    ReportingCampus(quint16 consolePort, int rooms)
    {
        for (int i = 1; i <= rooms; ++i) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl((127u << 24) | (1u << 8) | unsigned(i));
            if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
                m_fds.push_back(fd);
        }
        m_thread = std::thread([this, consolePort] {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(consolePort);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            for (quint64 n = 0; !m_stop; ++n) {
                const size_t i = n % m_fds.size();
                const quint64 round = n / m_fds.size();
                const QByteArray d = report10(QStringLiteral("127.0.1.%1").arg(i + 1), (round / 50) % 2 ? 1 : 0x32,
                                              (round / 10) % 2 ? 1 : 0);
                if (::sendto(m_fds[i], d.constData(), size_t(d.size()), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0)
                    ++sent;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~ReportingCampus()
    {
        m_stop = true;
        m_thread.join();
        for (int fd : m_fds)
            ::close(fd);
    }
    std::atomic<quint64> sent{0};

private:
    std::vector<int> m_fds;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Milliseconds until /healthz answers a client at another address (-1: not within 3 s).
qint64 healthzFromElsewhere(quint16 port)
{
    QTcpSocket s;
    s.bind(QHostAddress(QStringLiteral("127.0.0.250")));
    QElapsedTimer t;
    t.start();
    s.connectToHost(QHostAddress::LocalHost, port);
    bool sent = false;
    while (t.elapsed() < 3000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!sent && s.state() == QAbstractSocket::ConnectedState) {
            s.write("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
            sent = true;
        }
        if (s.peek(16).startsWith("HTTP/1.1 200"))
            return t.elapsed();
        if (s.state() == QAbstractSocket::UnconnectedState)
            break;
    }
    return -1;
}

} // namespace

class TestWebHostile : public QObject {
    Q_OBJECT
private slots:
    void hostileClient_data();
    void hostileClient();
};

void TestWebHostile::hostileClient_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("none (the reports alone)") << "none";
    QTest::newRow("pipelined requests never read") << "pipelined";
    QTest::newRow("half-sent upgrade requests") << "half_upgrade";
    QTest::newRow("300 slow connections from one address") << "slow_one";
    QTest::newRow("300 slow connections from 100 addresses") << "slow_many";
    QTest::newRow("a 10 MB body") << "big_body";
    QTest::newRow("a 1 MB header") << "big_header";
    QTest::newRow("a 1 MB WebSocket frame") << "big_frame";
    QTest::newRow("a live page that never reads") << "unread_live";
}

void TestWebHostile::hostileClient()
{
    QFETCH(QString, kind);
    constexpr int kRooms = 50;
    WebFixture f;
    QVERIFY(f.started && f.opened);
    for (int i = 4; i <= kRooms; ++i)
        f.db.addClassroom(QStringLiteral("3号楼%1室").arg(300 + i), QStringLiteral("127.0.1.%1").arg(i));
    QVERIFY(f.link->state().current());
    const QByteArray cookie = sessionCookie(login(f, "tr", "demo"));
    QVERIFY(!cookie.isEmpty());

    // The window's thread: the longest gap between turns of its event loop.
    QElapsedTimer sinceTurn;
    qint64 longestGap = 0;
    QTimer turn;
    turn.setInterval(5);
    QObject::connect(&turn, &QTimer::timeout, &turn, [&] {
        longestGap = std::max(longestGap, sinceTurn.restart() - 5);
    });

    ReportingCampus campus(appSettings().controllerPort, kRooms);
    QTest::qWait(300);   // the first reports link every classroom
    const quint64 handledBefore = f.link->handledCount();
    const quint64 sentBefore = campus.sent;
    const qint64 rssBefore = rssKb();
    sinceTurn.start();
    turn.start();

    QProcess attacker;
    attacker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    attacker.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral(TORVEL_HOSTILE_CLIENTS), kind, QString::number(f.port()), QString::fromLatin1(cookie)});
    QVERIFY(attacker.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(attacker.canReadLine() || attacker.state() != QProcess::Running, 15000);
    QCOMPARE(attacker.readLine().trimmed(), QByteArray("READY"));

    qint64 rssMost = rssKb(), slowestHealthz = 0;
    QElapsedTimer during;
    during.start();
    while (during.elapsed() < 2500) {
        const qint64 ms = healthzFromElsewhere(f.port());
        slowestHealthz = ms < 0 ? 1 << 30 : std::max(slowestHealthz, ms);
        rssMost = std::max(rssMost, rssKb());
        QTest::qWait(200);
        rssMost = std::max(rssMost, rssKb());
    }
    attacker.closeWriteChannel();
    QVERIFY(attacker.waitForFinished(10000));
    turn.stop();

    const quint64 sent = campus.sent - sentBefore;
    QTRY_VERIFY_WITH_TIMEOUT(f.link->handledCount() - handledBefore >= sent * 9 / 10, 3000);
    const qint64 grewMb = (rssMost - rssBefore) / 1024;
    qInfo("%s: RSS +%lld MB, /healthz from elsewhere within %lld ms, event-loop stall %lld ms, longest handler %.1f ms, "
          "%llu reports sent, %llu handled",
          qPrintable(kind), grewMb, slowestHealthz, longestGap, double(f.link->longestHandlerNs()) / 1e6,
          static_cast<unsigned long long>(sent), static_cast<unsigned long long>(f.link->handledCount() - handledBefore));
    QVERIFY2(grewMb <= 20, qPrintable(QString::number(grewMb)));
    QVERIFY2(slowestHealthz <= 1000, qPrintable(QString::number(slowestHealthz)));
    // The stall the reports see is the link's longest handler; the event loop's longest gap
    // also holds the time the machine gave other processes (two shared cores under ctest -j2),
    // so it only has to show that nothing waits on the web side.
    QVERIFY2(f.link->longestHandlerNs() <= 30'000'000, qPrintable(QString::number(f.link->longestHandlerNs())));
    QVERIFY2(longestGap <= 250, qPrintable(QString::number(longestGap)));
    QCOMPARE(f.link->droppedReceived(), quint64(0));
}

QTEST_MAIN(TestWebHostile)
#include "test_web_hostile.moc"
