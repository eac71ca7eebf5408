// Datagrams per CPU-second through the real dispatch path (lookup, connection mark,
// report handler with its one update), against the floor of one bare prepared keyed
// UPDATE per datagram on the same database.
//
//   bench_link_dispatch [classrooms=200] [datagrams=20000]

#include "link/ControllerLink.h"
#include "support/TestDatabase.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QSqlQuery>
#include <cstdio>
#include <ctime>

using namespace torvel;

namespace {

double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

QString addressOf(int i) { return QHostAddress(QHostAddress("127.0.1.1").toIPv4Address() + quint32(i)).toString(); }

QByteArray report(int i, int round)
{
    // Odd classrooms, registered as kVersion09, get a short report: two fixed bytes, a letter
    // cycling with round, then nine digits, cut to 10 bytes.
    if (i % 2) {   // 09 generation
        QByteArray d = QByteArray::fromHex("1122");
        d += "EFGHIJKL"[round % 8];
        d += (round % 2) ? "211111110" : "100000000";
        return d.left(10);
    }
    // Even classrooms get an 8-byte tag, the address big-endian, a zero byte, a round-parity byte,
    // twelve alternating bytes and a final 1: 27 bytes.
    QByteArray d("QMTRDZFH");
    const quint32 a = QHostAddress(addressOf(i)).toIPv4Address();
    for (int s = 24; s >= 0; s -= 8)
        d += char(a >> s);
    d += char(0);
    d += char(round % 2);
    for (int k = 14; k < 26; ++k)
        d += char((round + k) % 2);
    d += char(1);   // alarm cleared
    return d;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int classrooms = argc > 1 ? std::atoi(argv[1]) : 200;
    const int datagrams = argc > 2 ? std::atoi(argv[2]) : 20000;

    test::TestDatabase db;
    if (!db.ok())
        return 1;
    db.exec("PRAGMA synchronous = OFF");
    for (int i = 0; i < classrooms; ++i)
        db.addClassroom(QStringLiteral("R%1").arg(i), addressOf(i), i % 2 ? kVersion09 : kVersion10);

    NullConsoleHost host;
    ControllerLink link(host);   // not bound: the dispatch path sends nothing
    QList<QByteArray> data;
    QStringList senders;
    // Only 64 datagrams are built, outside the timing, and reused in turn; with the default 200
    // classrooms only the first 64 are ever addressed.
    for (int n = 0; n < 64; ++n) {
        data << report(n % classrooms, n);
        senders << addressOf(n % classrooms);
    }

    double t0 = cpuSeconds();
    for (int n = 0; n < datagrams; ++n)
        link.dispatchDatagram(data[n % 64], senders[n % 64], 1550);
    const double dispatch = cpuSeconds() - t0;

    // The same 64 senders in the same order drive one prepared keyed UPDATE, so the two loops
    // differ only in the dispatch work.
    QSqlQuery& floor = db.db().cached(QStringLiteral("update KONGZHI set lianjie = '90' where ctl_ip = ?"));
    t0 = cpuSeconds();
    for (int n = 0; n < datagrams; ++n) {
        floor.bindValue(0, senders[n % 64]);
        floor.exec();
    }
    const double bare = cpuSeconds() - t0;

    std::printf("classrooms %d, datagrams %d\n", classrooms, datagrams);
    std::printf("dispatch path        %10.0f datagrams per CPU-second\n", datagrams / dispatch);
    std::printf("bare keyed UPDATE    %10.0f statements per CPU-second\n", datagrams / bare);
    // For example, dispatch 0.5 s against bare 0.2 s prints 2.50.
    std::printf("dispatch cost        %10.2f x the bare update\n", dispatch / bare);
    return 0;
}
