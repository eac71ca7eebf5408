#pragma once
// Start and end times of the twelve daily class periods (table shijianbiao, one row per
// period number 1 … 12; hours and minutes as decimal text).

#include "data/Database.h"

#include <QList>
#include <array>
#include <optional>

namespace torvel {

struct PeriodTime {
    int onHour = 0;
    int onMin = 0;
    int offHour = 0;
    int offMin = 0;
    bool operator==(const PeriodTime&) const = default;
    // A period nobody has set: 0:00 to 0:00, as a new installation holds them.
    bool unused() const { return *this == PeriodTime{}; }
};

// The first place where the hours of the checked periods run backwards.
struct PeriodOrderFault {
    int period = 0;     // the period whose time is too early (1 … 12)
    bool end = false;   // its end is before its own start; else its start is before
    int earlier = 0;    // … the end of this earlier period
};

class PeriodTimes {
public:
    static constexpr int kPeriods = 12;
    // Only the hours of the first periods are checked for order.
    static constexpr int kOrderedPeriods = 5;
    using Table = std::array<PeriodTime, kPeriods>;

    explicit PeriodTimes(Database& db = Database::main()) : m_db(db) {}

    // Each row goes to the period its number names; periods without a row stay 0.
    std::optional<Table> load();
    // Updates the periods that have a row and inserts the others, so the table ends
    // with all twelve.
    bool save(const Table& times);

    // The first hour out of order in the chain on(1) ≤ off(1) ≤ on(2) ≤ … ≤ off(5), with
    // the periods left unused taken out of the chain; nothing when they are in order.
    static std::optional<PeriodOrderFault> firstOrderFault(const Table& times);

private:
    Database& m_db;
};

} // namespace torvel
