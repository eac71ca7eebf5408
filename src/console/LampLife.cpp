#include "console/LampLife.h"

namespace torvel::console {

bool lampDue(qint64 usedMinutes, qint64 lifetimeMinutes)
{
    return lifetimeMinutes > 0 && usedMinutes >= lifetimeMinutes;
}

bool lampDue(const KongzhiRecord& r)
{
    return lampDue(digitValue(r[kz::shijian]), digitValue(r[kz::shouming]));
}

LampDueClassroom LampDueClassroom::of(const KongzhiRecord& r)
{
    return {r[kz::name], r[kz::ctl_ip], digitValue(r[kz::shijian]), digitValue(r[kz::shouming])};
}

QString lampToolTip(const LampDueClassroom& c)
{
    return QStringLiteral("投影机灯泡已到使用寿命，请更换\n已使用 %1 小时 / 寿命 %2 小时")
        .arg(c.usedMinutes / 60)
        .arg(c.lifetimeMinutes / 60);
}

QString lampDueLogText(const LampDueClassroom& c)
{
    return QStringLiteral("%1的投影机灯泡已到使用寿命（已使用%2小时，寿命%3小时）")
        .arg(c.name)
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

QList<LampDueClassroom> lampDueClassrooms(Database& db)
{
    QList<LampDueClassroom> out;
    Cursor c = db.OpenQuery(QStringLiteral("select * from KONGZHI order by ctl_ip"));
    for (; c.ok() && !c.IsEnd(); c.MoveNext()) {
        const KongzhiRecord r = KongzhiRecord::fromCursor(c);
        if (lampDue(r))
            out << LampDueClassroom::of(r);
    }
    return out;
}

void LampWatch::observe(const KongzhiRecord& r)
{
    if (!lampDue(r))
        return;
    const QString& ip = r[kz::ctl_ip];
    m_seen.insert(ip);
    if (!m_due.contains(ip))
        m_new << LampDueClassroom::of(r);
}

QList<LampDueClassroom> LampWatch::finish()
{
    m_due = std::move(m_seen);
    m_seen.clear();
    return std::exchange(m_new, {});
}

QList<LampDueClassroom> LampWatch::update(const QString& ctlIp, const std::vector<KongzhiRecord>& rows)
{
    QList<LampDueClassroom> out;
    bool due = false;
    for (const KongzhiRecord& r : rows) {
        if (!lampDue(r))
            continue;
        due = true;
        if (!m_due.contains(ctlIp))
            out << LampDueClassroom::of(r);
    }
    if (due)
        m_due.insert(ctlIp);
    else
        m_due.remove(ctlIp);
    return out;
}

} // namespace torvel::console
