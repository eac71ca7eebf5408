/*
 * Reads and writes the weekly schedule and the automation switch through a Database, one query per
 * slot table. Slot operations build table names from tableNumber values, and slotsOf,
 * scheduledClassrooms and clear cover all 84 day and period tables. Every method reports a
 * database failure to its caller by returning false or nullopt. When a write fails partway, the
 * tables already written keep their changes.
 */
#include "schedule/ScheduleStore.h"

#include <QStringList>

namespace torvel {

namespace {
// A null text would bind as NULL; an empty classroom name is still a text.
QString text(const QString& s) { return s.isNull() ? QStringLiteral("") : s; }
} // namespace

std::optional<bool> ScheduleStore::isSwitchedOn(bool* ok)
{
    // Only the first column of the first row is read; ok lets a caller tell a failed query apart
    // from a missing row.
    Cursor c = m_db.OpenQuery(QStringLiteral("select *from kebiao"));
    if (ok)
        *ok = c.ok();
    if (!c.ok() || c.IsEnd())
        return std::nullopt;
    const QString v = c.GetText(0);
    if (v == QLatin1String("1"))
        return true;
    if (v == QLatin1String("0"))
        return false;
    return std::nullopt;
}

bool ScheduleStore::setSwitchedOn(bool on)
{
    Cursor c = m_db.OpenQuery(QStringLiteral("select *from kebiao"));
    if (!c.ok())
        return false;
    const bool hasRow = !c.IsEnd();
    c.Close();
    const QString value = on ? QStringLiteral("1") : QStringLiteral("0");
    // A database that lost its switch row gets it back instead of an update of nothing.
    if (!hasRow)
        return m_db.ExecuteStatement(QStringLiteral("insert into kebiao (start) values (?)"), {value});
    // The update has no condition, so every row of kebiao receives the value.
    return m_db.ExecuteStatement(QStringLiteral("update kebiao set start = ?"), {value});
}

bool ScheduleStore::hasClass(int table, const QString& name, bool* has)
{
    Cursor c = m_db.OpenQuery(QStringLiteral("select *from %1 where name = ?").arg(tableName(table)), {text(name)});
    if (!c.ok())
        return false;
    *has = !c.IsEnd();
    return true;
}

std::optional<QVector<bool>> ScheduleStore::slotsOf(const QString& name)
{
    QVector<bool> taken(kDays * kPeriods, false);
    for (int day = 1; day <= kDays; ++day) {
        for (int period = 1; period <= kPeriods; ++period) {
            bool has = false;
            // The first failure abandons the whole grid rather than returning part of it.
            if (!hasClass(tableNumber(day, period), name, &has))
                return std::nullopt;
            taken[(day - 1) * kPeriods + period - 1] = has;
        }
    }
    return taken;
}

bool ScheduleStore::toggle(int table, const QString& name)
{
    // A number outside days 1–7 or periods 1–12 is refused before any table name is built.
    if (!isTableNumber(table))
        return false;
    bool has = false;
    if (!hasClass(table, name, &has))
        return false;
    const QString t = tableName(table);
    if (has)
        return m_db.ExecuteStatement(QStringLiteral("delete from %1 where name = ?").arg(t), {text(name)});
    return m_db.ExecuteStatement(QStringLiteral("insert into %1 ([name]) values (?)").arg(t), {text(name)});
}

std::optional<int> ScheduleStore::scheduledClassrooms()
{
    QStringList selects;
    for (int day = 1; day <= kDays; ++day)
        for (int period = 1; period <= kPeriods; ++period)
            selects << QStringLiteral("select name from %1").arg(tableName(tableNumber(day, period)));
    // The union removes duplicate names, so a classroom counts once however many slots it has.
    // Example: A in 101 and 203 and B in 101 gives 2.
    Cursor c = m_db.OpenQuery(QStringLiteral("select count(*) from (%1) as scheduled")
                                  .arg(selects.join(QStringLiteral(" union "))));
    if (!c.ok() || c.IsEnd())
        return std::nullopt;
    return c.GetText(0).toInt();
}

bool ScheduleStore::clear()
{
    for (int day = 1; day <= kDays; ++day)
        for (int period = 1; period <= kPeriods; ++period)
            if (!m_db.ExecuteStatement(QStringLiteral("delete from %1").arg(tableName(tableNumber(day, period)))))
                return false;
    return true;
}

} // namespace torvel
