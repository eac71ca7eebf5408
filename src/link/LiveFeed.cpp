/*
 * Publishes the campus's live state as an immutable snapshot plus a ring of change batches, and
 * turns the event and database states into their text names. Readers call since() or snapshot(),
 * which copy shared pointers under m_pointers and nothing more. publish() runs on the link's
 * thread alone: it builds the next snapshot and batch outside the lock, sharing every unchanged
 * chunk and classroom with the previous snapshot. It then swaps the snapshot, the new batch and
 * any trimmed batches in under a single lock.
 */
#include "link/LiveFeed.h"

#include <algorithm>

namespace torvel::live {

// Up breaks out of the switch, so it and any value outside the enum give "up".
const char* dbStateName(DbState s)
{
    switch (s) {
    case DbState::Lost: return "lost";
    case DbState::Reconnecting: return "reconnecting";
    case DbState::Up: break;
    }
    return "up";
}

// A value outside the enum gives an empty name.
const char* eventName(EventKind kind)
{
    switch (kind) {
    case EventKind::AlarmRaised: return "alarm_raised";
    case EventKind::AlarmChanged: return "alarm_changed";
    case EventKind::AlarmAcknowledged: return "alarm_acknowledged";
    case EventKind::AlarmCleared: return "alarm_cleared";
    case EventKind::Unlinked: return "classroom_unlinked";
    case EventKind::Linked: return "classroom_linked";
    case EventKind::LampDue: return "lamp_past_lifetime";
    case EventKind::DatabaseLost: return "database_lost";
    case EventKind::DatabaseBack: return "database_back";
    }
    return "";
}

// A snapshot with no index has no classrooms to find; otherwise the index gives the position and
// at() picks the chunk and the slot within it.
const Room* Snapshot::find(const QString& ip) const
{
    if (!m_index)
        return nullptr;
    const auto it = m_index->constFind(ip);
    return it == m_index->constEnd() ? nullptr : &at(*it);
}

// The empty index lets publish() dereference the current snapshot's index from the first call on.
Feed::Feed(QObject* parent) : QObject(parent)
{
    auto empty = std::make_shared<Snapshot>();
    empty->m_index = std::make_shared<const QHash<QString, int>>();
    m_snapshot = std::move(empty);
}

Feed::~Feed() = default;

std::shared_ptr<const Snapshot> Feed::snapshot() const
{
    const std::lock_guard lock(m_pointers);
    return m_snapshot;
}

// A reader ahead of the feed, or more than kKeptBatches behind, gets only the snapshot; for
// example, with newest 300 a reader at 40 is 260 behind and resyncs with missedEvents set, while a
// reader at 44 gets batches 45 to 300.
Feed::Update Feed::since(quint64 seq) const
{
    Update u;
    const std::lock_guard lock(m_pointers);
    u.snapshot = m_snapshot;
    const quint64 newest = u.snapshot->seq;
    if (seq > newest || newest - seq > quint64(kKeptBatches)) {
        u.resync = true;
        u.missedEvents = seq != newest;
        return u;
    }
    // The batch of each number up to the snapshot's is kept: the slots hold the last
    // kKeptBatches, each stored with its snapshot.
    u.batches.reserve(size_t(newest - seq));
    for (quint64 s = seq + 1; s <= newest; ++s) {
        // The gap is at most kKeptBatches, so each slot s % kKeptBatches is distinct and still
        // holds batch s; a trimmed one has no classrooms, so the reader must resync.
        u.batches.push_back(m_batches[size_t(s % kKeptBatches)]);
        u.resync = u.resync || u.batches.back()->trimmed;
    }
    return u;
}

void Feed::publish(std::vector<Room> changed, QStringList removed, std::vector<Event> events, DbState db)
{
    const std::shared_ptr<const Snapshot> before = snapshot();
    const QHash<QString, int>& index = *before->m_index;
    // Addresses the snapshot does not hold are dropped, so they neither force a rebuild nor count
    // as a change.
    removed.removeIf([&](const QString& ip) { return !index.contains(ip); });
    if (changed.empty() && removed.isEmpty() && events.empty() && db == before->db)
        return;

    // Each changed classroom made once, for the batch and the snapshot alike.
    std::vector<std::shared_ptr<const Room>> rooms;
    rooms.reserve(changed.size());
    for (Room& r : changed)
        rooms.push_back(std::make_shared<const Room>(std::move(r)));

    auto next = std::make_shared<Snapshot>();
    next->db = db;
    // With no removals and every changed classroom already indexed, positions stay the same and
    // only slots are replaced.
    const bool sameSet = removed.isEmpty() && std::all_of(rooms.cbegin(), rooms.cend(), [&](const auto& r) {
                             return index.contains(r->ip);
                         });
    if (sameSet) {
        // The same classrooms: the chunks that hold a changed one are copied, the rest shared.
        next->m_chunks = before->m_chunks;
        next->m_index = before->m_index;
        next->m_size = before->m_size;
        std::vector<std::shared_ptr<Snapshot::Chunk>> copied(next->m_chunks.size());
        for (const auto& r : rooms) {
            const int at = index.value(r->ip);
            const size_t c = size_t(at / Snapshot::kChunk);
            // Each chunk is copied at most once per publication; for example, the classroom at
            // position 130 lands in chunk 2, slot 2.
            if (!copied[c]) {
                copied[c] = std::make_shared<Snapshot::Chunk>(*next->m_chunks[c]);
                next->m_chunks[c] = copied[c];
                m_pointersCopied += copied[c]->size();
            }
            (*copied[c])[size_t(at % Snapshot::kChunk)] = r;
        }
    } else {
        // Classrooms came or went: the whole set again, in address order.
        QHash<QString, std::shared_ptr<const Room>> latest;
        latest.reserve(before->m_size + qsizetype(rooms.size()));
        for (const auto& chunk : before->m_chunks)
            for (const auto& r : *chunk)
                latest.insert(r->ip, r);
        // Inserted after the old ones, the changed classrooms replace their earlier versions.
        for (const auto& r : rooms)
            latest.insert(r->ip, r);
        for (const QString& ip : std::as_const(removed))
            latest.remove(ip);
        std::vector<std::shared_ptr<const Room>> order;
        order.reserve(size_t(latest.size()));
        for (const auto& r : std::as_const(latest))
            order.push_back(r);
        std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a->ip < b->ip; });
        auto newIndex = std::make_shared<QHash<QString, int>>();
        newIndex->reserve(qsizetype(order.size()));
        for (size_t i = 0; i < order.size(); i += Snapshot::kChunk) {
            const size_t end = std::min(order.size(), i + Snapshot::kChunk);
            for (size_t k = i; k < end; ++k)
                newIndex->insert(order[k]->ip, int(k));
            next->m_chunks.push_back(std::make_shared<const Snapshot::Chunk>(order.begin() + qsizetype(i),
                                                                             order.begin() + qsizetype(end)));
        }
        m_pointersCopied += order.size();
        next->m_size = int(order.size());
        next->m_index = std::move(newIndex);
    }

    auto batch = std::make_shared<Batch>();
    batch->seq = ++m_seq;
    batch->changed = std::move(rooms);
    batch->removed = std::move(removed);
    batch->events = std::make_shared<const std::vector<Event>>(std::move(events));
    batch->db = db;
    next->seq = m_seq;
    m_keptRooms += batch->changed.size();
    // The slot's last batch leaves the ring.
    if (m_seq > quint64(kKeptBatches)) {
        const quint64 leaving = m_seq - kKeptBatches;
        if (leaving >= m_untrimmedFrom) {
            m_keptRooms -= m_batches[size_t(leaving % kKeptBatches)]->changed.size();
            m_untrimmedFrom = leaving + 1;
        }
    }
    // The oldest batches let their classrooms go while they hold more than the campus: the
    // batch's events stay, a reader behind it takes the classrooms from the snapshot.
    const size_t roomBound = std::max<size_t>(kKeptRooms, size_t(next->m_size));
    std::vector<std::pair<size_t, std::shared_ptr<const Batch>>> trimmed;
    // The newest batch is never trimmed, and trimming goes oldest first, so m_untrimmedFrom marks
    // where the kept classrooms begin.
    while (m_keptRooms > roomBound && m_untrimmedFrom < m_seq) {
        const size_t slot = size_t(m_untrimmedFrom % kKeptBatches);
        const Batch& old = *m_batches[slot];
        auto light = std::make_shared<Batch>();
        light->seq = old.seq;
        light->trimmed = true;
        light->removed = old.removed;
        light->events = old.events;
        light->db = old.db;
        m_keptRooms -= old.changed.size();
        trimmed.emplace_back(slot, std::move(light));
        ++m_untrimmedFrom;
    }
    // The pointers swapped together; what they held before goes when this returns, outside
    // the lock.
    std::shared_ptr<const Snapshot> previous = std::move(next);
    std::shared_ptr<const Batch> dropped = std::move(batch);
    {
        const std::lock_guard lock(m_pointers);
        m_batches[size_t(m_seq % kKeptBatches)].swap(dropped);
        m_snapshot.swap(previous);
        for (auto& [slot, light] : trimmed)
            m_batches[slot].swap(light);
    }
    // The signal follows the swap, so a reader it wakes already sees this batch.
    emit publishedBatch(m_seq);
}

} // namespace torvel::live
