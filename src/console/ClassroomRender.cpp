/*
 * Turns one KONGZHI record, read field by field from a Cursor, into the list's display cells plus
 * the shown power value and the lamp-due state, and decides whether a record belongs under a tree
 * node. Device and screen columns map known state strings to text and an icon, and unknown strings
 * leave the cell empty. The shown power state then overrides the device cells, and alarms and lamp
 * hours are applied last.
 */
#include "console/ClassroomRender.h"

#include "console/LampLife.h"
#include "link/LiveRules.h"

namespace torvel::console {

const char* const kRootNodeText = "全部多媒体教室";

KongzhiRecord KongzhiRecord::fromCursor(const Cursor& c)
{
    KongzhiRecord r;
    // Copies fields 0 to kz::count - 1 by position, so the record's field order must match the
    // cursor's column order.
    for (int i = 0; i < kz::count; ++i)
        r.v[i] = c.GetText(i);
    return r;
}

namespace {

// Only "0", "1" and "2" are known; anything else yields no cell.
std::optional<Cell> deviceCell(const QString& state)
{
    if (state == QLatin1String("0"))
        return Cell{QStringLiteral("--"), IconNone};
    if (state == QLatin1String("1"))
        return Cell{QStringLiteral("开"), IconOn};
    if (state == QLatin1String("2"))
        return Cell{QStringLiteral("关"), IconOff};
    return std::nullopt;
}

std::optional<Cell> screenCell(const QString& state)
{
    if (state == QLatin1String("0"))
        return Cell{QStringLiteral("--"), IconNone};
    if (state == QLatin1String("1"))
        return Cell{QStringLiteral("降"), IconScreenDown};
    if (state == QLatin1String("2"))
        return Cell{QStringLiteral("升"), IconScreenUp};
    return std::nullopt;
}

// List column → KONGZHI column of the devices shown with the on/off rule.
constexpr std::pair<int, int> kDeviceColumns[] = {
    {5, kz::tou},    {7, kz::note},   {8, kz::tai},      {9, kz::video},  {10, kz::meiti},
    {11, kz::moni},  {12, kz::shuzi}, {15, kz::luxiang}, {16, kz::luyin},
};

} // namespace

RenderedRow renderRow(const KongzhiRecord& r)
{
    RenderedRow out;
    auto& c = out.cells;
    // The link column shows only an icon, no text.
    c[0] = Cell{QString(), live::isLinked(r[kz::lianjie]) ? IconLinked : IconUnlinked};
    out.effectiveKaiji = live::shownPower(r[kz::lianjie], r[kz::kaiji]);

    c[1] = Cell{r[kz::name], -1};
    c[2] = Cell{r[kz::ctl_ip], -1};
    c[3] = Cell{r[kz::computer_ip], -1};

    // Columns 4, 6, 13 and 14 follow other rules and are filled separately.
    for (auto [col, field] : kDeviceColumns)
        c[col] = deviceCell(r[field]);
    c[6] = screenCell(r[kz::yinmu]);

    const QString& kaiji = out.effectiveKaiji;
    // Power "0" forces every device off and the screen up, whatever is stored; "2" blanks every
    // device cell and the screen; "1" keeps the stored states. Any other value leaves the state
    // cell empty.
    if (kaiji == QLatin1String("0")) {
        c[4] = Cell{QStringLiteral("教室关"), IconOff};
        for (auto [col, field] : kDeviceColumns)
            c[col] = Cell{QStringLiteral("关"), IconOff};
        c[6] = Cell{QStringLiteral("升"), IconScreenUp};
    } else if (kaiji == QLatin1String("1")) {
        c[4] = Cell{QStringLiteral("教室开"), IconOn};
    } else if (kaiji == QLatin1String("2")) {
        c[4] = Cell{QStringLiteral("未连通"), IconNone};
        for (int col : {5, 6, 7, 8, 9, 10, 11, 12, 15, 16})
            c[col] = Cell{QStringLiteral("--"), IconNone};
    }

    // The alarm over both: the projector's cause in its column, the door's in the state's.
    const int alarm = live::alarmState(r[kz::Yichang]);
    const int causes = live::alarmCauses(alarm);
    const QString cleared = live::alarmAcknowledged(alarm) ? QStringLiteral("已解除") : QString();
    // Applied after the power rules, so an alarm shows even in a room shown as off; both causes
    // can be set at once.
    if (causes & live::kProjectorLost)
        c[5] = Cell{QStringLiteral("断开报警") + cleared, IconAlarm};
    if (causes & live::kDoorOpened)
        c[4] = Cell{QStringLiteral("门开报警") + cleared, IconAlarm};

    const qint64 life = live::storedMinutes(r[kz::shouming]);
    const qint64 used = live::storedMinutes(r[kz::shijian]);
    // Minutes become whole hours, with the remainder in minutes: 135 used minutes reads as 2 hours
    // and 15 minutes.
    c[13] = Cell{QStringLiteral("%1小时").arg(life / 60), -1};
    c[14] = Cell{QStringLiteral("%1小时%2分钟").arg(used / 60).arg(used % 60), -1};
    if (live::lampDue(used, life)) {
        out.lampDue = true;
        out.lampToolTip = lampToolTip(LampDueClassroom::of(r));
    }
    return out;
}

bool passesFilter(const KongzhiRecord& r, const QString& nodeText)
{
    // A record passes under the root node, or when the node text equals its tree field or its
    // classroom name.
    return nodeText == QString::fromUtf8(kRootNodeText) || nodeText == r[kz::Tree] || nodeText == r[kz::name];
}

} // namespace torvel::console
