/*
 * Loads and saves the twelve period times of table shijianbiao through the shared Database, and
 * checks the hour order of a table before it is saved. Numbers go to the table as decimal text and
 * come back through number, which turns unreadable text into 0.
 */
#include "schedule/PeriodTimes.h"

#include <QSet>

namespace torvel {

namespace {
// Stored numbers are decimal text; an empty or unreadable text counts as 0.
int number(const QString& text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : 0;
}
} // namespace

std::optional<PeriodTimes::Table> PeriodTimes::load()
{
    Table times{};
    // The column is text, so the rows come back as 1, 10, 11, 12, 2, …: each row is
    // placed by its own number rather than by its position.
    Cursor c = m_db.OpenQuery(QStringLiteral("select *from shijianbiao order by number"));
    if (!c.ok())
        return std::nullopt;
    for (; !c.IsEnd(); c.MoveNext()) {
        const int period = number(c.GetText(0));
        // Rows numbered outside 1 … 12, including unreadable ones read as 0, are ignored; if two
        // rows share a number, the later one wins.
        if (period < 1 || period > kPeriods)
            continue;
        times[period - 1] = {number(c.GetText(1)), number(c.GetText(2)), number(c.GetText(3)), number(c.GetText(4))};
    }
    return times;
}

bool PeriodTimes::save(const Table& times)
{
    QSet<int> present;
    {
        // The numbers already present decide update or insert for each period; the cursor ends
        // with this block, before any writing.
        Cursor c = m_db.OpenQuery(QStringLiteral("select *from shijianbiao"));
        if (!c.ok())
            return false;
        for (; !c.IsEnd(); c.MoveNext())
            present.insert(number(c.GetText(0)));
    }
    for (int p = 1; p <= kPeriods; ++p) {
        const PeriodTime& t = times[p - 1];
        const QVariantList values{QString::number(t.onHour), QString::number(t.onMin), QString::number(t.offHour),
                                  QString::number(t.offMin), QString::number(p)};
        const bool ok = present.contains(p)
            ? m_db.ExecuteStatement(QStringLiteral("update shijianbiao set on_hour = ?,on_min = ?,off_hour = ?,"
                                                   "off_min = ? where number = ?"),
                                    values)
            : m_db.ExecuteStatement(QStringLiteral("insert into shijianbiao (on_hour, on_min, off_hour, off_min, "
                                                   "number) values (?, ?, ?, ?, ?)"),
                                    values);
        // The first failing statement stops the save; periods before it stay written.
        if (!ok)
            return false;
    }
    return true;
}

std::optional<PeriodOrderFault> PeriodTimes::firstOrderFault(const Table& times)
{
    int previous = 0;   // the last period in use before this one (0: none)
    for (int p = 1; p <= kOrderedPeriods; ++p) {
        const PeriodTime& t = times[p - 1];
        if (t.unused())
            continue;
        // Only hours are compared, so an end at 9:50 followed by a start at 9:10 is in order. With
        // period 1 at 8–9 and period 2 starting at 8, the result is {2, false, 1}; with period 2
        // unused, period 3 is compared with period 1.
        if (previous && times[previous - 1].offHour > t.onHour)
            return PeriodOrderFault{p, false, previous};
        if (t.onHour > t.offHour)
            return PeriodOrderFault{p, true, p};
        previous = p;
    }
    return std::nullopt;
}

} // namespace torvel
