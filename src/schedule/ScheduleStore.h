#pragma once
// The weekly class schedule: one table per day and period, kebiao_<day><period:02>
// (day 1 Monday … 7 Sunday, period 1 … 12), holding one row per classroom name that has
// a class in that slot; and the automation switch, the first column of table kebiao.

#include "data/Database.h"

#include <QString>
#include <QVector>
#include <optional>

namespace torvel {

class ScheduleStore {
public:
    static constexpr int kDays = 7;
    static constexpr int kPeriods = 12;

    explicit ScheduleStore(Database& db = Database::main()) : m_db(db) {}

    // day × 100 + period, and back.
    static int tableNumber(int day, int period) { return day * 100 + period; }
    static bool isTableNumber(int n) { return n / 100 >= 1 && n / 100 <= kDays && n % 100 >= 1 && n % 100 <= kPeriods; }
    static QString tableName(int n) { return QStringLiteral("kebiao_%1").arg(n); }
    // kebiao_<day><period:02>; the day and period must be in range (isTableNumber).
    static QString tableName(int day, int period) { return tableName(tableNumber(day, period)); }

    // The switch as stored: true for "1", false for "0", nothing for no row or another
    // value (the main window then leaves its schedule timer as it is).
    std::optional<bool> isSwitchedOn(bool* ok = nullptr);
    bool setSwitchedOn(bool on);

    // Whether the classroom has a class in each slot, indexed [(day-1)*12 + period-1].
    std::optional<QVector<bool>> slotsOf(const QString& name);
    bool hasClass(int table, const QString& name, bool* has);
    // Adds the classroom to the slot, or removes every row of it there.
    bool toggle(int table, const QString& name);
    // The classrooms that have a class in any slot.
    std::optional<int> scheduledClassrooms();
    // Empties all 84 tables; stops at the first failure.
    bool clear();

private:
    Database& m_db;
};

} // namespace torvel
