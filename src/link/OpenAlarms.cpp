#include "link/OpenAlarms.h"

#include "data/Database.h"

#include <algorithm>

namespace torvel {

namespace {
// The causes of an alarm state: bit 1 projector link lost, bit 2 door opened.
int causes(int state)
{
    switch (state) {
    case 1: case 4: return 1;
    case 2: case 5: return 2;
    case 3: case 6: return 3;
    default: return 0;
    }
}
} // namespace

QString OpenAlarm::causeText(int state)
{
    switch (causes(state)) {
    case 1: return QStringLiteral("投影仪断开");
    case 2: return QStringLiteral("教室门打开");
    case 3: return QStringLiteral("教室门打开，投影仪断开");
    default: return {};
    }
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

void OpenAlarms::reload(Database& db, const QDateTime& now)
{
    Cursor c = db.OpenQuery(QStringLiteral("select ctl_ip, name, Tree, Yichang from KONGZHI "
                                           "where Yichang in ('1','2','3','4','5','6') order by ctl_ip"));
    if (!c.ok())
        return;
    QList<OpenAlarm> loaded;
    for (; !c.IsEnd(); c.MoveNext()) {
        OpenAlarm a{c.GetText(0), c.GetText(1), c.GetText(2), c.GetText(3).toInt(), now};
        if (std::any_of(loaded.cbegin(), loaded.cend(), [&](const OpenAlarm& o) { return o.controllerIp == a.controllerIp; }))
            continue;   // one alarm per controller
        if (const OpenAlarm* known = find(a.controllerIp))
            a.since = known->since;
        loaded << a;
    }
    c.Close();
    std::stable_sort(loaded.begin(), loaded.end(), [](const OpenAlarm& x, const OpenAlarm& y) { return x.since < y.since; });
    m_alarms = loaded;
    emit changed();
}

void OpenAlarms::update(Database& db, const QString& ip, int state, const QDateTime& now)
{
    const auto it = std::find_if(m_alarms.begin(), m_alarms.end(), [&](const OpenAlarm& a) { return a.controllerIp == ip; });
    if (causes(state) == 0) {
        if (it == m_alarms.end())
            return;
        m_alarms.erase(it);
        emit changed();
        return;
    }
    OpenAlarm a;
    a.controllerIp = ip;
    a.state = state;
    a.since = now;
    Cursor c = db.OpenQuery(QStringLiteral("select name, Tree from KONGZHI where ctl_ip = ?"), {ip});
    if (c.ok() && !c.IsEnd()) {
        a.name = c.GetText(0);
        a.group = c.GetText(1);
    }
    c.Close();
    if (it != m_alarms.end()) {
        // A cause it did not have makes it a new alarm; otherwise it keeps its time and place.
        if ((causes(state) & ~causes(it->state)) == 0) {
            a.since = it->since;
            *it = a;
            emit changed();
            return;
        }
        m_alarms.erase(it);
    }
    m_alarms << a;
    emit changed();
}

} // namespace torvel
