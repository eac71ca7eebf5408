/*
 * Keeps the standing alarms ordered by raise time, oldest first. reset rebuilds the whole list and
 * always emits changed. update applies one room's new state and emits changed unless the room was
 * neither listed nor alarmed.
 */
#include "link/OpenAlarms.h"

#include <algorithm>

namespace torvel {

OpenAlarm OpenAlarms::of(const live::Room& room)
{
    // `since` comes from the room's millisecond time stamp.
    return {room.ip, room.name, room.group, room.alarm(), QDateTime::fromMSecsSinceEpoch(room.alarmSinceMs)};
}

int OpenAlarms::unacknowledgedCount() const
{
    return int(std::count_if(m_alarms.cbegin(), m_alarms.cend(), [](const OpenAlarm& a) { return !a.acknowledged(); }));
}

const OpenAlarm* OpenAlarms::find(const QString& ip) const
{
    for (const OpenAlarm& a : m_alarms)
        if (a.controllerIp == ip)
            return &a;
    return nullptr;
}

QSet<QString> OpenAlarms::groups() const
{
    QSet<QString> g;
    for (const OpenAlarm& a : m_alarms)
        g.insert(a.group);
    return g;
}

void OpenAlarms::reset(const std::vector<live::Room>& alarmed)
{
    QList<OpenAlarm> all;
    all.reserve(qsizetype(alarmed.size()));
    for (const live::Room& r : alarmed)
        if (r.causes())
            all << of(r);
    // A stable sort, so rooms with equal times keep the order they were given in.
    std::stable_sort(all.begin(), all.end(), [](const OpenAlarm& x, const OpenAlarm& y) { return x.since < y.since; });
    m_alarms = all;
    emit changed();
}

void OpenAlarms::update(const live::Room& room)
{
    const auto it = std::find_if(m_alarms.begin(), m_alarms.end(), [&](const OpenAlarm& a) { return a.controllerIp == room.ip; });
    if (!room.causes()) {
        if (it == m_alarms.end())
            return;
        m_alarms.erase(it);
        emit changed();
        return;
    }
    const OpenAlarm a = of(room);
    if (it != m_alarms.end()) {
        if (it->since == a.since) {
            *it = a;   // the same alarm: its place kept
            emit changed();
            return;
        }
        // A different time is a new raise: the old entry is taken out and put back by its time,
        // usually at the end.
        m_alarms.erase(it);
    }
    // Newly raised: the newest. (One whose time lies before others', after a reload, goes to its place.)
    const auto at = std::upper_bound(m_alarms.begin(), m_alarms.end(), a,
                                     [](const OpenAlarm& x, const OpenAlarm& y) { return x.since < y.since; });
    // upper_bound places the entry after any entry with an equal time, so ties keep arrival order.
    m_alarms.insert(at, a);
    emit changed();
}

} // namespace torvel
