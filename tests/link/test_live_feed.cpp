// The live feed as its readers see it: batches in order after the reader's number, a fresh
// start from the snapshot when it fell behind, snapshots that never change once taken, and a
// reader on a thread of its own that ends up with exactly what the link published.

#include "link/LiveFeed.h"

#include <QHash>
#include <QtTest>
#include <atomic>
#include <random>
#include <thread>

using namespace torvel;
using namespace torvel::live;

namespace {

Room room(int i, const QString& alarm = QStringLiteral("0"))
{
    Room r;
    r.ip = QStringLiteral("127.0.%1.%2").arg(1 + i / 250).arg(1 + i % 250);
    r.name = QStringLiteral("R%1").arg(i);
    r.yichang = alarm;
    return r;
}

// A reader's own copy of the campus, kept by applying batches (or started again).
struct Reader {
    quint64 seq = 0;
    QHash<QString, QString> alarms;   // ip -> alarm state
    int resyncs = 0, batches = 0;
    void read(const Feed& feed)
    {
        const Feed::Update u = feed.since(seq);
        if (u.resync) {
            ++resyncs;
            alarms.clear();
            u.snapshot->forEach([&](const Room& r) { alarms.insert(r.ip, r.yichang); });
        } else {
            for (const auto& b : u.batches) {
                ++batches;
                for (const auto& r : b->changed)
                    alarms.insert(r->ip, r->yichang);
                for (const QString& ip : b->removed)
                    alarms.remove(ip);
            }
        }
        seq = u.snapshot->seq;
    }
    bool matches(const Snapshot& s) const
    {
        if (alarms.size() != s.size())
            return false;
        bool same = true;
        s.forEach([&](const Room& r) { same = same && alarms.value(r.ip) == r.yichang; });
        return same;
    }
};

std::vector<Room> campus(int n)
{
    std::vector<Room> all;
    for (int i = 0; i < n; ++i)
        all.push_back(room(i));
    return all;
}

} // namespace

class TestLiveFeed : public QObject {
    Q_OBJECT
private slots:
    void readerFollowsBatchesOrStartsAgain();
    void snapshotsStayAsTaken();
    void keptClassroomsAreBoundedEventsAreNot();
    void readerOnAThreadOfItsOwn();
};

void TestLiveFeed::readerFollowsBatchesOrStartsAgain()
{
    Feed feed;
    Reader r;
    feed.publish(campus(300), {}, {}, DbState::Up);
    r.read(feed);
    QCOMPARE(r.batches, 1);
    QVERIFY(r.matches(*feed.snapshot()));

    // Changes, a classroom gone and one new: the batches in order, the snapshot in address order.
    feed.publish({room(5, "2")}, {}, {}, DbState::Up);
    feed.publish({room(5, "5"), room(7, "1")}, {room(9).ip}, {}, DbState::Up);
    feed.publish({room(1000)}, {}, {}, DbState::Lost);
    feed.publish({}, {}, {}, DbState::Lost);   // nothing new: nothing published
    QCOMPARE(feed.published(), quint64(4));
    r.read(feed);
    QCOMPARE(r.batches, 4);
    QCOMPARE(r.resyncs, 0);
    const auto s = feed.snapshot();
    QVERIFY(r.matches(*s));
    QCOMPARE(s->size(), 300);
    QCOMPARE(s->find(room(5).ip)->yichang, QString("5"));
    QVERIFY(!s->find(room(9).ip));
    QCOMPARE(s->db, DbState::Lost);
    for (int i = 1; i < s->size(); ++i)
        QVERIFY(s->at(i - 1).ip < s->at(i).ip);

    // Fallen further behind than the batches kept: started again from the snapshot.
    const quint64 stale = r.seq;
    for (int k = 0; k <= Feed::kKeptBatches; ++k)
        feed.publish({room(k % 300, k % 2 ? "1" : "0")}, {}, {}, DbState::Up);
    QVERIFY(feed.since(stale).resync);
    r.read(feed);
    QCOMPARE(r.resyncs, 1);
    QVERIFY(r.matches(*feed.snapshot()));
    QVERIFY(feed.since(feed.published()).batches.empty());
}

void TestLiveFeed::snapshotsStayAsTaken()
{
    Feed feed;
    feed.publish(campus(1000), {}, {}, DbState::Up);
    const auto before = feed.snapshot();
    const quint64 copied = feed.pointersCopied();
    feed.publish({room(500, "3")}, {}, {}, DbState::Up);
    QCOMPARE(before->find(room(500).ip)->yichang, QString("0"));
    QCOMPARE(feed.snapshot()->find(room(500).ip)->yichang, QString("3"));
    // One classroom changed: one chunk copied, not the campus.
    QCOMPARE(feed.pointersCopied() - copied, quint64(Snapshot::kChunk));
    // Its batch and the snapshot hold the same classroom.
    const auto u = feed.since(before->seq);
    QCOMPARE(u.batches.size(), size_t(1));
    QCOMPARE(u.batches[0]->changed[0].get(), feed.snapshot()->find(room(500).ip));
}

// A burst of changes larger than the campus: the oldest batches let their classrooms go (the
// ring holds no more than the campus), their events stay; a reader behind them starts again
// from the snapshot and still gets every event.
void TestLiveFeed::keptClassroomsAreBoundedEventsAreNot()
{
    const int n = Feed::kKeptRooms;
    Feed feed;
    feed.publish(campus(n), {}, {}, DbState::Up);
    const quint64 reader = feed.published();
    for (int k = 0; k < 4; ++k) {
        Event e;
        e.kind = EventKind::AlarmRaised;
        e.room = room(k, "2");
        std::vector<Room> all = campus(n);
        all[size_t(k)].yichang = "2";
        feed.publish(std::move(all), {}, {e}, DbState::Up);
    }
    const Feed::Update u = feed.since(reader);
    QVERIFY(u.resync);
    QVERIFY(!u.missedEvents);
    QCOMPARE(u.batches.size(), size_t(4));
    size_t rooms = 0;
    QStringList raised;
    for (const auto& b : u.batches) {
        rooms += b->changed.size();
        for (const Event& e : *b->events)
            raised << e.room.ip;
    }
    QVERIFY(rooms <= size_t(n));
    QCOMPARE(raised, (QStringList{room(0).ip, room(1).ip, room(2).ip, room(3).ip}));
    QCOMPARE(u.snapshot->find(room(3).ip)->yichang, QString("2"));
}

void TestLiveFeed::readerOnAThreadOfItsOwn()
{
    Feed feed;
    feed.publish(campus(2000), {}, {}, DbState::Up);
    std::atomic<bool> done{false};
    Reader r;
    std::thread reader([&] {
        while (!done.load())
            r.read(feed);
        r.read(feed);
    });
    std::mt19937 random(31);
    for (int k = 0; k < 3000; ++k) {
        std::vector<Room> changed;
        for (int j = 0; j < 1 + int(random() % 20); ++j)
            changed.push_back(room(int(random() % 2000), QString::number(random() % 7)));
        feed.publish(std::move(changed), {}, {}, DbState::Up);
    }
    done = true;
    reader.join();
    QCOMPARE(r.seq, feed.published());
    QVERIFY(r.matches(*feed.snapshot()));
}

QTEST_GUILESS_MAIN(TestLiveFeed)
#include "test_live_feed.moc"
