/*
 * Drives classroom power from the weekly schedule and judges card swipes against it. Run, called
 * on each timer tick, reads every period's on and off times and, for each period whose time
 * matches the current hour and minute, hands that day's slot table to schedulePower. schedulePower
 * reads the classrooms in the slot, claims the minute through claimMinute and sends a power
 * command to each matching classroom. m_clock can be replaced for tests. m_logged, m_claimed and
 * m_refused carry state between ticks, so repeated ticks in one minute log each command once and
 * stay with the console that claimed the minute. checkSwipeAgainstSchedule keeps no state and
 * reads the database on every call.
 */
#include "schedule/ScheduleAutomation.h"

#include "data/ConsoleLease.h"
#include "data/Database.h"
#include "data/Settings.h"
#include "data/OperationLog.h"
#include "data/StoredNumbers.h"
#include "schedule/ClassroomPower.h"
#include "schedule/ScheduleStore.h"

namespace torvel {

SwipeVerdict checkSwipeAgainstSchedule(const QString& classroomName, const QDateTime& now)
{
    Database& db = Database::main();
    {
        // Only a switch row holding '1' counts as switched on; a '0' row, another value or no row
        // at all lets every swipe stand.
        Cursor c = db.OpenQuery(QStringLiteral("select start from kebiao where start = '1'"));
        if (!c.ok())
            return SwipeVerdict::Unknown;
        if (c.IsEnd())
            return SwipeVerdict::Stands;   // without schedule automation every swipe stands
    }
    const int weekday = now.date().dayOfWeek();   // Monday 1 .. Sunday 7
    const int hour = now.time().hour(), minute = now.time().minute();

    // The period is the one its number names, whatever order the rows come back in; of two
    // equally near, the lower number decides.
    int nearest = 720, period = 0;
    {
        // The query's ordering is not relied on; the tie rule below picks the lower number in
        // whatever order the rows arrive.
        Cursor c = db.OpenQuery(QStringLiteral("select number, on_hour, on_min from shijianbiao order by number"));
        if (!c.ok())
            return SwipeVerdict::Unknown;
        for (; !c.IsEnd(); c.MoveNext()) {
            const int number = leadingNumber(c.GetText(0));
            if (number < 1 || number > ScheduleStore::kPeriods)
                continue;
            // Distance in minutes between now and the period's start, in either direction, within
            // the same day. Example: start 9:50, now 10:05 gives (9-10)*60 + 50 - 5 = -15, so d =
            // 15.
            const int d = std::abs((leadingNumber(c.GetText(1)) - hour) * 60 + leadingNumber(c.GetText(2)) - minute);
            // Because nearest starts at 720, a start 12 hours or more away is never chosen. period
            // stays 0 when no row has a number from 1 to 12.
            if (d < nearest || (d == nearest && number < period)) {
                nearest = d;
                period = number;
            }
        }
    }
    // No valid period, or the nearest start is an hour or more away: the swipe is outside any
    // class.
    if (nearest >= 60 || period == 0)
        return SwipeVerdict::PowerOff;
    Cursor c = db.OpenQuery(QStringLiteral("select name from ") + ScheduleStore::tableName(weekday, period)
                                + QStringLiteral(" where name = ?"),
                            {classroomName});
    if (!c.ok())
        return SwipeVerdict::Unknown;
    // Stands only if the classroom has a row in the slot table for today and that period.
    return c.IsEnd() ? SwipeVerdict::PowerOff : SwipeVerdict::Stands;
}

ScheduleAutomation::ScheduleAutomation(ClassroomPower& power)
    : m_power(power), m_clock([] { return QDateTime::currentDateTime(); })
{
}

std::optional<bool> ScheduleAutomation::switchState()
{
    return ScheduleStore().isSwitchedOn();
}

void ScheduleAutomation::Run()
{
    const QDateTime t = m_clock();
    // Stored times are compared as text with these strings, so a stored hour must be written the
    // way QString::number writes it, for example "8" and not "08".
    const QString h = QString::number(t.time().hour());
    const QString m = QString::number(t.time().minute());
    const int day = t.date().dayOfWeek();   // 1 Monday … 7 Sunday
    const QString minuteKey = t.toString(QStringLiteral("yyyyMMddhhmm"));
    // Every key in m_logged begins with the minute it was logged in, so checking one element shows
    // whether the set belongs to an earlier minute.
    if (!m_logged.isEmpty() && !m_logged.begin()->startsWith(minuteKey))
        m_logged.clear();

    struct Period {
        int number;
        QString onH, onM, offH, offM;
    };
    QList<Period> periods;
    Cursor c = Database::main().OpenQuery(QStringLiteral("select *from shijianbiao order by number"));
    for (; c.ok() && !c.IsEnd(); c.MoveNext())
        periods.append({int(digitValue(c.GetText(0))), c.GetText(1), c.GetText(2), c.GetText(3), c.GetText(4)});
    // The rows are copied out first and the cursor is closed before schedulePower opens its own
    // queries.
    c.Close();
    for (const Period& p : periods) {
        if (p.number < 1 || p.number > ScheduleStore::kPeriods)
            continue;   // only kebiao_<day><period> tables of periods 1 … 12 exist
        const QString table = ScheduleStore::tableName(day, p.number);
        // A period whose on and off times are equal is switched on and then off in the same tick.
        if (p.onH == h && p.onM == m)
            schedulePower(table, true);
        if (p.offH == h && p.offM == m)
            schedulePower(table, false);
    }
}

bool ScheduleAutomation::claimMinute(const QString& minuteKey)
{
    // Answers from the cached result keep later ticks of the same minute away from the database.
    if (m_claimed == minuteKey)
        return true;
    if (m_refused == minuteKey)
        return false;
    // The minute whose steps were run last, and by which console, is kept in the database: a
    // console that takes over in the middle of a minute the one before it served leaves it.
    Database& db = Database::main();
    ConsoleLease* lease = ConsoleLease::main();
    const QString me = lease ? lease->name() : appSettings().standby.name;
    db.ExecuteStatement(QStringLiteral("create table if not exists torvel_schedule_step (slot INTEGER PRIMARY KEY, "
                                       "step TEXT, console TEXT, run_at TEXT)"));
    {
        Cursor c = db.OpenQuery(QStringLiteral("select step, console from torvel_schedule_step where slot = 1"));
        // Refused only when the stored row names this same minute and a different console. A row
        // from an earlier minute, or one this console wrote, is overwritten below.
        if (c.ok() && !c.IsEnd() && c.GetText(0) == minuteKey && c.GetText(1) != me) {
            m_refused = minuteKey;
            OperationLog::main().WriteLogRecord(
                QStringLiteral("定时课表"), QStringLiteral("%1的课表步骤已由%2执行").arg(minuteKey, c.GetText(1)),
                QStringLiteral("系统"), QStringLiteral("xitong"));
            return false;
        }
    }
    // The delete and insert commit together, so the table holds exactly one row, slot 1, naming
    // the console that claimed the minute.
    Transaction t(db);
    db.ExecuteStatement(QStringLiteral("delete from torvel_schedule_step"));
    db.ExecuteStatement(QStringLiteral("insert into torvel_schedule_step (slot, step, console, run_at) values (1, ?, ?, ?)"),
                        {minuteKey, me, m_clock().toString(Qt::ISODate)});
    t.commit();
    m_claimed = minuteKey;
    return true;
}

void ScheduleAutomation::schedulePower(const QString& table, bool on)
{
    // The table name is built from numbers only; a missing table schedules nothing.
    if (!Database::main().connection().tables().contains(table, Qt::CaseInsensitive))
        return;
    QStringList names;
    Cursor s = Database::main().OpenQuery(QStringLiteral("select * from %1 order by name").arg(table));
    for (; s.ok() && !s.IsEnd(); s.MoveNext())
        names << s.GetText(0);
    s.Close();
    // An empty slot returns before claimMinute, so it claims nothing.
    if (names.isEmpty())
        return;
    struct Target {
        QString name, ip;
        qint64 link;
    };
    QList<Target> rooms;
    // Power-on commands go out in ctl_ip order and power-off commands in computer_ip order.
    Cursor k = Database::main().OpenQuery(on ? QStringLiteral("select name, ctl_ip, lianjie from KONGZHI order by ctl_ip")
                                             : QStringLiteral("select name, ctl_ip, lianjie from KONGZHI order by computer_ip"));
    for (; k.ok() && !k.IsEnd(); k.MoveNext())
        rooms.append({k.GetText(0), k.GetText(1), digitValue(k.GetText(2))});
    k.Close();
    const QString minuteKey = m_clock().toString(QStringLiteral("yyyyMMddhhmm"));
    // The minute is claimed after the reads. If another console claimed it, this console sends no
    // commands at all.
    if (!claimMinute(minuteKey))
        return;
    for (const QString& name : names) {
        for (const Target& room : rooms) {
            // A classroom gets a command only if its name matches the slot row and its lianjie
            // value is greater than 1. Duplicate KONGZHI rows with the same name each receive a
            // command.
            if (room.name != name || room.link <= 1)
                continue;
            m_power.SendPowerCommand(room.ip, on);
            // The command repeats through its minute; the log records it once.
            const QString key = minuteKey + table + (on ? u'+' : u'-') + room.ip;
            if (!m_logged.contains(key)) {
                m_logged.insert(key);
                OperationLog::main().WriteLogRecord(
                    QStringLiteral("定时课表"),
                    (on ? QStringLiteral("定时课表向%1发送开机命令") : QStringLiteral("定时课表向%1发送关机命令")).arg(name),
                    room.ip, QStringLiteral("zhongkong"));
            }
        }
    }
}

} // namespace torvel
