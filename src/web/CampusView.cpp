/*
 * Turns the link feed's publications into the web side's signals. read() asks the feed for
 * everything after the seq of the snapshot it holds and swaps in the newer snapshot. It then
 * either announces a resync or folds the batches into one list of changed and removed classrooms,
 * emitting alerts and database changes batch by batch. alarms() and the other queries read only
 * the snapshot swapped in by the last read.
 */
#include "web/CampusView.h"

#include <QHash>
#include <algorithm>

namespace torvel::web {

// Lamp hours are compared whole, so 119 and 120 used minutes differ (1 against 2) while 120 and
// 179 do not; a pending command counts only as present or absent.
bool sameOnPage(const Room& a, const Room& b)
{
    return a.name == b.name && a.group == b.group && a.linked() == b.linked() && a.powered() == b.powered()
        && a.projectorOn() == b.projectorOn() && a.alarm() == b.alarm() && a.alarmSinceMs == b.alarmSinceMs
        && a.usedMinutes() / 60 == b.usedMinutes() / 60 && a.lifetimeMinutes() / 60 == b.lifetimeMinutes() / 60
        && a.lampDue() == b.lampDue() && (a.commandSentMs != 0) == (b.commandSentMs != 0);
}

CampusView::CampusView(live::Feed* feed, QObject* parent)
    : QObject(parent), m_feed(feed), m_campus(feed ? feed->snapshot() : std::make_shared<const live::Snapshot>())
{
}

QList<Room> CampusView::alarms() const
{
    QList<Room> out;
    m_campus->forEach([&](const Room& r) {
        if (r.causes())
            out << r;
    });
    // The sort is stable, so alarms raised in the same millisecond keep the order forEach gave
    // them.
    std::stable_sort(out.begin(), out.end(), [](const Room& a, const Room& b) { return a.alarmSinceMs < b.alarmSinceMs; });
    return out;
}

void CampusView::alertsOf(const live::Batch& batch)
{
    for (const live::Event& e : *batch.events)
        if (!e.initial)
            emit alert({QLatin1String(live::eventName(e.kind)), e.room, QDateTime::fromMSecsSinceEpoch(e.atMs)});
}

void CampusView::read()
{
    if (!m_feed)
        return;
    const live::Feed::Update u = m_feed->since(m_campus->seq);
    // The previous snapshot is kept: changes are judged against it, and a resync compares its
    // database state.
    const std::shared_ptr<const live::Snapshot> before = std::exchange(m_campus, u.snapshot);
    if (u.resync) {
        // Fell behind what the feed keeps: the whole campus again, and the events kept.
        ++m_resyncs;
        if (u.missedEvents)
            qWarning("web: fell behind the link's publications; alerts of batches before %llu missed",
                     static_cast<unsigned long long>(m_campus->seq));
        emit resynced();
        for (const auto& batch : u.batches)
            alertsOf(*batch);
        if (before->db != m_campus->db)
            emit dbStateChanged(m_campus->db);
        return;
    }
    // Each classroom as last shown: the snapshot before, then each batch in turn.
    QHash<QString, Room> shown;
    QHash<QString, qsizetype> at;   // its place in `changed`
    QList<Room> changed;
    QStringList removed;
    DbState db = before->db;
    for (const auto& batch : u.batches) {
        for (const auto& changedRoom : batch->changed) {
            const Room& r = *changedRoom;
            // A classroom already changed earlier in this read is compared with that newer state
            // rather than the snapshot, so one that changes and changes back within one read is
            // sent with its final state.
            const Room* was = shown.contains(r.ip) ? &shown[r.ip] : before->find(r.ip);
            if (was && sameOnPage(*was, r))
                continue;
            shown.insert(r.ip, r);
            // A classroom that comes back after a removal in this same read is no longer reported
            // as removed.
            removed.removeAll(r.ip);
            if (const auto it = at.constFind(r.ip); it != at.constEnd()) {
                changed[*it] = r;
            } else {
                at.insert(r.ip, changed.size());
                changed << r;
            }
        }
        for (const QString& ip : batch->removed) {
            if (const auto it = at.constFind(ip); it != at.constEnd()) {
                // removeAt shifts every later entry down, so the places are rebuilt: with changed
                // A, B, C and A removed, B moves to 0 and C to 1.
                changed.removeAt(*it);
                at.clear();
                for (qsizetype i = 0; i < changed.size(); ++i)
                    at.insert(changed[i].ip, i);
            }
            shown.remove(ip);
            removed << ip;
        }
        // Alerts and database changes go out batch by batch, in the order the link published them.
        alertsOf(*batch);
        if (batch->db != db) {
            db = batch->db;
            emit dbStateChanged(db);
        }
    }
    if (!changed.isEmpty() || !removed.isEmpty())
        emit roomsChanged(changed, removed);
}

} // namespace torvel::web
