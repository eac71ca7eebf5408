#pragma once
// The live state of the campus as the link publishes it for every view that is not the
// window's own: an immutable snapshot of every classroom plus a stream of change batches,
// each with its sequence number. The link (on the window's thread) publishes; anyone, on any
// thread, reads:
//
//   Feed::Update u = feed.since(mySeq);
//   if (u.resync) take every classroom from *u.snapshot, else apply u.batches' classrooms;
//   either way take the events of u.batches, in order;
//   mySeq = u.snapshot->seq;
//
// Nothing a reader does reaches the link: reading copies the pointers to the newest snapshot
// and to the kept batches (under a mutex held only for those copies, by either side: never
// while anything is built, read or written). What is kept is bounded: the last kKeptBatches
// batches, and of their classrooms no more than the campus holds (at least kKeptRooms); an
// older batch keeps its events and lets its classrooms go. A reader behind such a batch gets
// `resync` with the events; one more than kKeptBatches behind (or one that never read) gets
// `resync` alone and has missed events (Update::missedEvents says so). The link's cost per publication is what changed:
// each changed classroom is made once (shared by the batch and the snapshot), the chunks of
// the snapshot that hold one are copied (kChunk pointers each), the others shared with the
// previous snapshot.

#include "link/LiveRules.h"
#include "link/ReportDecoder.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <mutex>
#include <vector>

namespace torvel::live {

// The live columns, by link::Field, then these two.
enum Column : int { kLianjie = link::FieldCount, kShijian, kColumnCount };

// One classroom: its live columns as stored (texts), its names, its alarm with the time it
// was raised, and its projector lifetime. The rules of LiveRules read it.
struct Room {
    QString ip;              // ctl_ip, the key
    QString name, group, moduleIp, cardHolder;
    std::array<QString, kColumnCount> col;
    QString yichang;         // alarm state as stored
    QString shouming;        // projector lifetime, minutes, as stored
    qint64 alarmSinceMs = 0; // when its newest cause was raised (ms since the epoch); 0: none
    qint64 commandSentMs = 0; // a command went to its controller then, and nothing was heard
                              // from it since (the command's result is pending); 0: none

    bool linked() const { return isLinked(col[kLianjie]); }
    QString power() const { return shownPower(col[kLianjie], col[link::Kaiji]); }
    bool powered() const { return isPowered(col[kLianjie], col[link::Kaiji]); }
    bool projectorOn() const { return col[link::Tou] == QLatin1String("1"); }
    int alarm() const { return alarmState(yichang); }
    int causes() const { return alarmCauses(alarm()); }
    bool acknowledged() const { return alarmAcknowledged(alarm()); }
    qint64 usedMinutes() const { return storedMinutes(col[kShijian]); }
    qint64 lifetimeMinutes() const { return storedMinutes(shouming); }
    bool lampDue() const { return live::lampDue(usedMinutes(), lifetimeMinutes()); }
};

enum class DbState { Up, Lost, Reconnecting };
const char* dbStateName(DbState s);   // "up", "lost", "reconnecting"

enum class EventKind {
    AlarmRaised, AlarmChanged, AlarmAcknowledged, AlarmCleared,   // by alarmChange()
    Unlinked,      // a controller heard during this run went silent
    Linked,        // back after it was reported unlinked
    LampDue,       // the projector lamp reached its lifetime
    DatabaseLost, DatabaseBack,
};
// "alarm_raised", "alarm_changed", "alarm_acknowledged", "alarm_cleared",
// "classroom_unlinked", "classroom_linked", "lamp_past_lifetime", "database_lost",
// "database_back".
const char* eventName(EventKind kind);

struct Event {
    EventKind kind = EventKind::AlarmRaised;
    Room room;                 // the classroom right after the change (empty for the database)
    int alarmBefore = 0;       // the alarm state before (alarm events)
    qint64 atMs = 0;           // when it happened (ms since the epoch)
    bool own = true;           // made by this console's link; false: seen in a reload
    bool initial = false;      // found at the first load (a lamp already due), not a change
};

class Feed;

// Every classroom, in ctl_ip order, as of batch `seq`. Immutable once published.
class Snapshot {
public:
    quint64 seq = 0;
    DbState db = DbState::Up;
    int size() const { return m_size; }
    const Room& at(int i) const { return *(*m_chunks[size_t(i / kChunk)])[size_t(i % kChunk)]; }
    const Room* find(const QString& ip) const;
    template <class F> void forEach(F&& f) const
    {
        for (const auto& chunk : m_chunks)
            for (const auto& r : *chunk)
                f(*r);
    }
    static constexpr int kChunk = 64;

private:
    friend class Feed;
    using Chunk = std::vector<std::shared_ptr<const Room>>;
    std::vector<std::shared_ptr<const Chunk>> m_chunks;
    std::shared_ptr<const QHash<QString, int>> m_index;   // ip -> position
    int m_size = 0;
};

// The changes of one publication: classrooms new or changed (whole; the snapshot holds the
// same), removed, and the events in the order they happened.
struct Batch {
    quint64 seq = 0;
    std::vector<std::shared_ptr<const Room>> changed;
    bool trimmed = false;    // its classrooms were let go (changed empty): take the snapshot's
    QStringList removed;
    std::shared_ptr<const std::vector<Event>> events;   // never null
    DbState db = DbState::Up;
};

class Feed : public QObject {
    Q_OBJECT
public:
    explicit Feed(QObject* parent = nullptr);
    ~Feed() override;

    static constexpr int kKeptBatches = 256;
    static constexpr int kKeptRooms = 4096;

    // --- readers: any thread ---
    std::shared_ptr<const Snapshot> snapshot() const;
    struct Update {
        std::shared_ptr<const Snapshot> snapshot;              // the newest
        std::vector<std::shared_ptr<const Batch>> batches;   // after the reader's seq, up to snapshot->seq
        bool resync = false;        // take every classroom from the snapshot
        bool missedEvents = false;  // batches are gone, their events with them
    };
    Update since(quint64 seq) const;

    // --- the publisher: the link, on the window's thread ---
    // One batch: `changed` holds whole classrooms (new ones included), `removed` addresses.
    // Nothing to say (no change, no event, the same database state) publishes nothing.
    void publish(std::vector<Room> changed, QStringList removed, std::vector<Event> events, DbState db);
    quint64 published() const { return m_seq; }
    // Pointers to classrooms copied into snapshots so far (what publishing cost), for the
    // benchmarks.
    quint64 pointersCopied() const { return m_pointersCopied; }

signals:
    // Emitted on the window's thread after each publication; readers on that thread may
    // connect to it, readers elsewhere read at their own pace.
    void publishedBatch(quint64 seq);

private:
    mutable std::mutex m_pointers;   // held only to copy or swap the pointers below
    std::shared_ptr<const Snapshot> m_snapshot;
    std::array<std::shared_ptr<const Batch>, kKeptBatches> m_batches;   // by seq % kKeptBatches
    quint64 m_seq = 0;
    quint64 m_pointersCopied = 0;
    size_t m_keptRooms = 0;         // classrooms of the kept batches not trimmed
    quint64 m_untrimmedFrom = 1;    // the oldest kept batch that may hold classrooms
};

} // namespace torvel::live
