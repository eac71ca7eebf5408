/*
 * Builds the projector-lamp view of the window from two sources: stored classroom records and the
 * live room state. It provides the due test, a per-classroom entry, that entry's tooltip and the
 * text of the menu list. Times are kept in minutes and shown as whole hours, truncated by integer
 * division.
 */
#include "console/LampLife.h"

#include "link/ClassroomState.h"
#include "link/LiveRules.h"

namespace torvel::console {

bool lampDue(const KongzhiRecord& r)
{
    // Both record fields go through live::storedMinutes and then the same live::lampDue rule the
    // live state uses, so a record and a live room agree on when a lamp is due.
    return live::lampDue(live::storedMinutes(r[kz::shijian]), live::storedMinutes(r[kz::shouming]));
}

LampDueClassroom LampDueClassroom::of(const KongzhiRecord& r)
{
    return {r[kz::name], r[kz::ctl_ip], digitValue(r[kz::shijian]), digitValue(r[kz::shouming])};
}

QString lampToolTip(const LampDueClassroom& c)
{
    // Integer division truncates: 5999 used minutes show as 99 hours, not 100.
    return QStringLiteral("投影机灯泡已到使用寿命，请更换\n已使用 %1 小时 / 寿命 %2 小时")
        .arg(c.usedMinutes / 60)
        .arg(c.lifetimeMinutes / 60);
}

QString lampDueListText(const QList<LampDueClassroom>& due)
{
    if (due.isEmpty())
        return QStringLiteral("没有投影机灯泡到期的教室。");
    QStringList lines{QStringLiteral("以下教室的投影机灯泡已到使用寿命（共%1间）：").arg(due.size())};
    for (const LampDueClassroom& c : due)
        lines << QStringLiteral("%1（%2）：已使用 %3 小时 / 寿命 %4 小时")
                     .arg(c.name, c.ctlIp)
                     .arg(c.usedMinutes / 60)
                     .arg(c.lifetimeMinutes / 60);
    return lines.join(QLatin1Char('\n'));
}

QList<LampDueClassroom> lampDueClassrooms(ClassroomStateWriter& state)
{
    QList<LampDueClassroom> out;
    // Keeps the order of state.rooms() and lists only rooms whose own lampDue() holds.
    for (const live::Room& r : state.rooms())
        if (r.lampDue())
            out << LampDueClassroom{r.name, r.ip, r.usedMinutes(), r.lifetimeMinutes()};
    return out;
}

} // namespace torvel::console
