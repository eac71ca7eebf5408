// What publishing the live state costs the window's thread: k changed classrooms of N made
// into a batch and a new snapshot (the chunks that hold them copied, the others shared), and
// what a reader pays to take them; beside the cost of copying the whole campus, which a
// snapshot made anew each time would pay. The publication's time includes copying the
// changed classrooms out of their rows, as the link does.
//
//   bench_live_feed [classrooms=10000] [rounds=2000]

#include "link/LiveFeed.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace torvel;

namespace {

live::Room roomOf(int i)
{
    live::Room r;
    r.ip = QHostAddress(QHostAddress("127.1.0.1").toIPv4Address() + quint32(i)).toString();
    r.name = QStringLiteral("%1号楼%2室").arg(i / 100 + 1).arg(i % 100 + 100);
    r.group = QStringLiteral("%1号楼").arg(i / 100 + 1);
    r.moduleIp = QHostAddress(QHostAddress("127.2.0.1").toIPv4Address() + quint32(i)).toString();
    for (QString& c : r.col)
        c = QStringLiteral("2");
    r.col[live::kLianjie] = QStringLiteral("90");
    r.col[live::kShijian] = QString::number(i * 7 % 180000);
    r.yichang = QStringLiteral("0");
    r.shouming = QStringLiteral("180000");
    return r;
}

// Median of the samples, in microseconds.
double medianUs(std::vector<qint64> ns)
{
    std::sort(ns.begin(), ns.end());
    return ns.empty() ? 0 : double(ns[ns.size() / 2]) / 1000.0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000;

    std::vector<live::Room> all;
    all.reserve(size_t(n));
    for (int i = 0; i < n; ++i)
        all.push_back(roomOf(i));
    live::Feed feed;
    QElapsedTimer t;
    t.start();
    feed.publish(all, {}, {}, live::DbState::Up);
    const double firstMs = double(t.nsecsElapsed()) / 1e6;

    std::printf("classrooms %d: first publication (the whole set) %.2f ms\n", n, firstMs);
    std::printf("%8s %14s %16s %14s\n", "changed", "publish us", "pointers copied", "reader us");
    for (int k : {1, 10, 100, 1000}) {
        if (k > n)
            break;
        std::vector<qint64> publish, read;
        const quint64 copiedBefore = feed.pointersCopied();
        for (int round = 0; round < rounds; ++round) {
            const quint64 seq = feed.published();
            const QString alarm = round % 2 ? QStringLiteral("2") : QStringLiteral("0");
            t.restart();
            // As the link does: each changed classroom copied out of its live row.
            std::vector<live::Room> changed;
            changed.reserve(size_t(k));
            for (int j = 0; j < k; ++j) {
                changed.push_back(all[size_t((round * 7919 + j * 104729) % n)]);
                changed.back().yichang = alarm;
            }
            feed.publish(std::move(changed), {}, {}, live::DbState::Up);
            publish.push_back(t.nsecsElapsed());
            t.restart();
            const live::Feed::Update u = feed.since(seq);
            read.push_back(t.nsecsElapsed());
            if (u.resync || u.batches.size() != 1)
                return 2;
        }
        std::printf("%8d %14.1f %16.0f %14.1f\n", k, medianUs(publish),
                    double(feed.pointersCopied() - copiedBefore) / rounds, medianUs(read));
    }
    std::vector<qint64> whole;
    for (int round = 0; round < std::min(rounds, 200); ++round) {
        t.restart();
        std::vector<live::Room> copy = all;
        whole.push_back(t.nsecsElapsed());
    }
    std::printf("copying the whole campus instead: %.1f us\n", medianUs(whole));
    return 0;
}
