#include "web/CampusView.h"

#include "console/ClassroomRender.h"
#include "link/ClassroomState.h"

#include <algorithm>

namespace torvel::web {

namespace {
const QString kColumns = QStringLiteral("select ctl_ip, name, Tree, lianjie, kaiji, tou, Yichang, shijian, shouming from KONGZHI");

Room roomOf(const Cursor& c)
{
    Room r;
    r.ip = c.GetText(0);
    r.name = c.GetText(1);
    r.group = c.GetText(2);
    r.linked = c.GetText(3) != QLatin1String("0");
    r.powered = r.linked && c.GetText(4) == QLatin1String("1");
    r.projector = c.GetText(5) == QLatin1String("1");
    const int alarm = int(console::digitValue(c.GetText(6)));
    r.alarm = alarm >= 1 && alarm <= 6 ? alarm : 0;
    r.usedMinutes = console::digitValue(c.GetText(7));
    r.lifetimeMinutes = console::digitValue(c.GetText(8));
    return r;
}
} // namespace

bool Room::lampDue() const { return lifetimeMinutes > 0 && usedMinutes >= lifetimeMinutes; }

int Room::cause(int alarm) { return alarm >= 1 && alarm <= 6 ? (alarm - 1) % 3 + 1 : 0; }

bool Room::sameShown(const Room& o) const
{
    return name == o.name && group == o.group && linked == o.linked && powered == o.powered
        && projector == o.projector && alarm == o.alarm && usedMinutes / 60 == o.usedMinutes / 60
        && lifetimeMinutes == o.lifetimeMinutes && lampDue() == o.lampDue();
}

QString dbStateName(DbState s)
{
    switch (s) {
    case DbState::Lost: return QStringLiteral("lost");
    case DbState::Reconnecting: return QStringLiteral("reconnecting");
    case DbState::Up: break;
    }
    return QStringLiteral("up");
}

CampusView::CampusView(ClassroomStateWriter* writer, Database* db, QObject* parent)
    : QObject(parent), m_writer(writer), m_db(db)
{
    if (m_writer)
        m_writer->setWriteListener([this](const QString& ip) { m_written.insert(ip); });
}

CampusView::~CampusView()
{
    if (m_writer)
        m_writer->setWriteListener({});
}

QList<Room> CampusView::alarms() const
{
    QList<Room> out;
    for (const Room& r : m_rooms)
        if (r.alarm)
            out << r;
    std::sort(out.begin(), out.end(), [](const Room& a, const Room& b) {
        return a.alarmSinceMs != b.alarmSinceMs ? a.alarmSinceMs < b.alarmSinceMs : a.ip < b.ip;
    });
    return out;
}

void CampusView::checkDatabase()
{
    Database& d = db();
    const DbState s = !d.isAway() ? DbState::Up : d.retryScheduled() ? DbState::Reconnecting : DbState::Lost;
    if (s == m_dbState)
        return;
    const bool wasUp = m_dbState == DbState::Up;
    m_dbState = s;
    emit dbStateChanged(s);
    if (wasUp != (s == DbState::Up))
        emit alert({wasUp ? QStringLiteral("database_lost") : QStringLiteral("database_back"), {}, now()});
}

void CampusView::refresh()
{
    checkDatabase();
    if (m_dbState != DbState::Up)
        return;
    if (!m_loaded) {
        readAll();
        return;
    }
    Cursor count = db().OpenQuery(QStringLiteral("select count(*) from KONGZHI"));
    if (!count.ok() || count.IsEnd())
        return;
    const bool sizeChanged = count.GetText(0).toLongLong() != qint64(m_order.size());
    count.Close();
    if (sizeChanged) {
        readAll();
        return;
    }
    QSet<QString> ips = std::exchange(m_written, {});
    for (int k = 0; k < m_sweepRows && !m_order.isEmpty(); ++k) {
        m_sweepPos = m_sweepPos < m_order.size() ? m_sweepPos : 0;
        ips.insert(m_order[m_sweepPos++]);
    }
    const QStringList wanted(ips.begin(), ips.end());
    QHash<QString, Room> fresh;
    if (!readSome(wanted, &fresh))
        return;
    QList<Room> changed;
    QStringList removed;
    for (const QString& ip : wanted) {
        const auto it = fresh.constFind(ip);
        if (it == fresh.constEnd() && !m_rooms.contains(ip))
            continue;   // a sender that is no classroom
        apply(ip, it == fresh.constEnd() ? nullptr : &*it, &changed, &removed);
    }
    if (!changed.isEmpty() || !removed.isEmpty())
        emit roomsChanged(changed, removed);
}

bool CampusView::readAll()
{
    Cursor c = db().OpenQuery(kColumns + QStringLiteral(" order by ctl_ip"));
    if (!c.ok())
        return false;
    QHash<QString, Room> fresh;
    QStringList order;
    for (; !c.IsEnd(); c.MoveNext()) {
        Room r = roomOf(c);
        if (fresh.contains(r.ip))
            continue;   // the first row of an address counts, as for the link
        order << r.ip;
        fresh.insert(r.ip, std::move(r));
    }
    c.Close();
    m_written.clear();
    QList<Room> changed;
    QStringList removed;
    const QStringList known = m_rooms.keys();
    for (const QString& ip : known)
        if (!fresh.contains(ip))
            apply(ip, nullptr, &changed, &removed);
    for (auto it = fresh.cbegin(); it != fresh.cend(); ++it)
        apply(it.key(), &*it, &changed, &removed);
    m_order = order;
    const bool first = !m_loaded;
    m_loaded = true;
    if (!first && (!changed.isEmpty() || !removed.isEmpty()))
        emit roomsChanged(changed, removed);
    return true;
}

bool CampusView::readSome(const QStringList& ips, QHash<QString, Room>* out)
{
    constexpr qsizetype kPerQuery = 200;
    for (qsizetype from = 0; from < ips.size(); from += kPerQuery) {
        const QStringList part = ips.mid(from, kPerQuery);
        const QStringList marks(part.size(), QStringLiteral("?"));
        QVariantList values;
        for (const QString& ip : part)
            values << ip;
        Cursor c = db().OpenQuery(kColumns + QStringLiteral(" where ctl_ip in (") + marks.join(QLatin1Char(','))
                                      + QStringLiteral(") order by ctl_ip"),
                                  values);
        if (!c.ok())
            return false;
        for (; !c.IsEnd(); c.MoveNext()) {
            Room r = roomOf(c);
            if (!out->contains(r.ip))
                out->insert(r.ip, std::move(r));
        }
    }
    return true;
}

void CampusView::apply(const QString& ip, const Room* fresh, QList<Room>* changed, QStringList* removed)
{
    auto it = m_rooms.find(ip);
    if (!fresh) {
        if (it == m_rooms.end())
            return;
        m_rooms.erase(it);
        m_seenLinked.remove(ip);
        m_reportedUnlinked.remove(ip);
        *removed << ip;
        return;
    }
    Room next = *fresh;
    if (it == m_rooms.end()) {
        if (next.alarm)
            next.alarmSinceMs = now().toMSecsSinceEpoch();
        if (next.linked)
            m_seenLinked.insert(ip);
        m_rooms.insert(ip, next);
        *changed << next;
        return;
    }
    const Room before = *it;
    next.alarmSinceMs = !next.alarm ? 0
        : Room::cause(next.alarm) == Room::cause(before.alarm) && before.alarmSinceMs ? before.alarmSinceMs
                                                                                       : now().toMSecsSinceEpoch();
    if (next.sameShown(before) && next.alarmSinceMs == before.alarmSinceMs && next.usedMinutes == before.usedMinutes)
        return;
    *it = next;
    if (m_loaded)
        raiseAlerts(before, next);
    if (next.linked)
        m_seenLinked.insert(ip);
    if (!next.sameShown(before) || next.alarmSinceMs != before.alarmSinceMs)
        *changed << next;
}

void CampusView::raiseAlerts(const Room& before, const Room& after)
{
    const QDateTime at = now();
    const int was = Room::cause(before.alarm), is = Room::cause(after.alarm);
    if (is && is != was)
        emit alert({QStringLiteral("alarm_raised"), after, at});
    else if (!is && was)
        emit alert({QStringLiteral("alarm_cleared"), after, at});
    if (before.linked && !after.linked && m_seenLinked.contains(after.ip)) {
        m_reportedUnlinked.insert(after.ip);
        emit alert({QStringLiteral("classroom_unlinked"), after, at});
    } else if (!before.linked && after.linked && m_reportedUnlinked.remove(after.ip)) {
        emit alert({QStringLiteral("classroom_linked"), after, at});
    }
    if (after.lampDue() && !before.lampDue())
        emit alert({QStringLiteral("lamp_past_lifetime"), after, at});
}

} // namespace torvel::web
