#include "console/ClassroomRender.h"

#include "console/LampLife.h"

namespace torvel::console {

const char* const kRootNodeText = "全部多媒体教室";

KongzhiRecord KongzhiRecord::fromCursor(const Cursor& c)
{
    KongzhiRecord r;
    for (int i = 0; i < kz::count; ++i)
        r.v[i] = c.GetText(i);
    return r;
}

namespace {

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
    const bool linked = r[kz::lianjie] != QLatin1String("0");
    c[0] = Cell{QString(), linked ? IconLinked : IconUnlinked};
    out.effectiveKaiji = linked ? r[kz::kaiji] : QStringLiteral("2");

    c[1] = Cell{r[kz::name], -1};
    c[2] = Cell{r[kz::ctl_ip], -1};
    c[3] = Cell{r[kz::computer_ip], -1};

    for (auto [col, field] : kDeviceColumns)
        c[col] = deviceCell(r[field]);
    c[6] = screenCell(r[kz::yinmu]);

    const QString& kaiji = out.effectiveKaiji;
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

    const QString& alarm = r[kz::Yichang];
    const QString lost = QStringLiteral("断开报警"), lostCleared = QStringLiteral("断开报警已解除");
    const QString door = QStringLiteral("门开报警"), doorCleared = QStringLiteral("门开报警已解除");
    auto overlay = [&](int col, const QString& text) { c[col] = Cell{text, IconAlarm}; };
    if (alarm == QLatin1String("1")) {
        overlay(5, lost);
    } else if (alarm == QLatin1String("2")) {
        overlay(4, door);
    } else if (alarm == QLatin1String("3")) {
        overlay(5, lost);
        overlay(4, door);
    } else if (alarm == QLatin1String("4")) {
        overlay(5, lostCleared);
    } else if (alarm == QLatin1String("5")) {
        overlay(4, doorCleared);
    } else if (alarm == QLatin1String("6")) {
        overlay(5, lostCleared);
        overlay(4, doorCleared);
    }

    const qint64 life = digitValue(r[kz::shouming]);
    const qint64 used = digitValue(r[kz::shijian]);
    c[13] = Cell{QStringLiteral("%1小时").arg(life / 60), -1};
    c[14] = Cell{QStringLiteral("%1小时%2分钟").arg(used / 60).arg(used % 60), -1};
    if (lampDue(used, life)) {
        out.lampDue = true;
        out.lampToolTip = lampToolTip(LampDueClassroom::of(r));
    }
    return out;
}

bool passesFilter(const KongzhiRecord& r, const QString& nodeText)
{
    return nodeText == QString::fromUtf8(kRootNodeText) || nodeText == r[kz::Tree] || nodeText == r[kz::name];
}

} // namespace torvel::console
