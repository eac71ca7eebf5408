#include "link/LiveFeed.h"

#include <algorithm>

namespace torvel::live {

const char* dbStateName(DbState s)
{
    switch (s) {
    case DbState::Lost: return "lost";
    case DbState::Reconnecting: return "reconnecting";
    case DbState::Up: break;
    }
    return "up";
}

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

const Room* Snapshot::find(const QString& ip) const
{
    if (!m_index)
        return nullptr;
    const auto it = m_index->constFind(ip);
    return it == m_index->constEnd() ? nullptr : &at(*it);
}

Feed::Feed(QObject* parent) : QObject(parent)
{
    auto empty = std::make_shared<Snapshot>();
    empty->m_index = std::make_shared<const QHash<QString, int>>();
    m_snapshot.store(std::move(empty), std::memory_order_release);
}

Feed::~Feed() = default;

Feed::Update Feed::since(quint64 seq) const
{
    Update u;
    u.snapshot = snapshot();
    const quint64 newest = u.snapshot->seq;
    if (seq > newest || newest - seq > quint64(kKeptBatches)) {
        u.resync = true;
        return u;
    }
    u.batches.reserve(size_t(newest - seq));
    for (quint64 s = seq + 1; s <= newest; ++s) {
        std::shared_ptr<const Batch> b = m_batches[size_t(s % kKeptBatches)].load(std::memory_order_acquire);
        if (!b || b->seq != s) {
            // Overwritten meanwhile by a newer one: too far behind.
            u.batches.clear();
            u.resync = true;
            return u;
        }
        u.batches.push_back(std::move(b));
    }
    return u;
}

void Feed::publish(std::vector<Room> changed, QStringList removed, std::vector<Event> events, DbState db)
{
    const std::shared_ptr<const Snapshot> before = snapshot();
    const QHash<QString, int>& index = *before->m_index;
    removed.removeIf([&](const QString& ip) { return !index.contains(ip); });
    if (changed.empty() && removed.isEmpty() && events.empty() && db == before->db)
        return;

    auto next = std::make_shared<Snapshot>();
    next->db = db;
    const bool sameSet = removed.isEmpty()
        && std::all_of(changed.cbegin(), changed.cend(), [&](const Room& r) { return index.contains(r.ip); });
    if (sameSet) {
        // The same classrooms: the chunks that hold a changed one are copied, the rest shared.
        next->m_chunks = before->m_chunks;
        next->m_index = before->m_index;
        next->m_size = before->m_size;
        std::vector<std::shared_ptr<Snapshot::Chunk>> copied(next->m_chunks.size());
        for (const Room& r : changed) {
            const int at = index.value(r.ip);
            const size_t c = size_t(at / Snapshot::kChunk);
            if (!copied[c]) {
                copied[c] = std::make_shared<Snapshot::Chunk>(*next->m_chunks[c]);
                next->m_chunks[c] = copied[c];
                m_roomsCopied += copied[c]->size();
            }
            (*copied[c])[size_t(at % Snapshot::kChunk)] = r;
        }
    } else {
        // Classrooms came or went: the whole set again, in address order.
        QHash<QString, const Room*> latest;
        latest.reserve(before->m_size + qsizetype(changed.size()));
        before->forEach([&](const Room& r) { latest.insert(r.ip, &r); });
        for (const Room& r : changed)
            latest.insert(r.ip, &r);
        for (const QString& ip : std::as_const(removed))
            latest.remove(ip);
        std::vector<const Room*> order;
        order.reserve(size_t(latest.size()));
        for (const Room* r : std::as_const(latest))
            order.push_back(r);
        std::sort(order.begin(), order.end(), [](const Room* a, const Room* b) { return a->ip < b->ip; });
        auto newIndex = std::make_shared<QHash<QString, int>>();
        newIndex->reserve(qsizetype(order.size()));
        for (size_t i = 0; i < order.size(); i += Snapshot::kChunk) {
            auto chunk = std::make_shared<Snapshot::Chunk>();
            chunk->reserve(std::min<size_t>(Snapshot::kChunk, order.size() - i));
            for (size_t k = i; k < order.size() && k < i + Snapshot::kChunk; ++k) {
                newIndex->insert(order[k]->ip, int(k));
                chunk->push_back(*order[k]);
            }
            next->m_chunks.push_back(std::move(chunk));
        }
        m_roomsCopied += order.size();
        next->m_size = int(order.size());
        next->m_index = std::move(newIndex);
    }

    auto batch = std::make_shared<Batch>();
    batch->seq = ++m_seq;
    batch->changed = std::move(changed);
    batch->removed = std::move(removed);
    batch->events = std::move(events);
    batch->db = db;
    next->seq = m_seq;
    // The batch before the snapshot that includes it: a reader that sees the snapshot finds
    // every batch up to it.
    m_batches[size_t(m_seq % kKeptBatches)].store(std::move(batch), std::memory_order_release);
    m_snapshot.store(std::move(next), std::memory_order_release);
    emit publishedBatch(m_seq);
}

} // namespace torvel::live
