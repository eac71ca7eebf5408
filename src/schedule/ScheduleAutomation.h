#pragma once
// Schedule automation: at the start and end of each class period, the classrooms that
// have a class in it are powered on and off (timer 2, every 6 s while the schedule is
// switched on); and the check of a teacher's card swipe against the schedule.

#include <QDateTime>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

namespace torvel {

class ClassroomPower;

// Whether a swipe that powered a classroom on stands: with the schedule switched on, the
// classroom must have a class in the period (found by its number) whose start is nearest
// to now and less than an hour away.
enum class SwipeVerdict { Stands, PowerOff, Unknown /* the database could not tell */ };
SwipeVerdict checkSwipeAgainstSchedule(const QString& classroomName, const QDateTime& now);

class ScheduleAutomation {
public:
    explicit ScheduleAutomation(ClassroomPower& power);
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

    // The stored switch: true "1" (run timer 2), false "0" (stop it), nothing otherwise.
    static std::optional<bool> switchState();
    // One tick of timer 2.
    void Run();

private:
    void schedulePower(const QString& table, bool on);
    // The steps of this minute are this console's to run: recorded as run by it, unless
    // another console recorded them first.
    bool claimMinute(const QString& minuteKey);

    ClassroomPower& m_power;
    std::function<QDateTime()> m_clock;
    QSet<QString> m_logged;   // table/classroom/minute already logged this minute
    QString m_claimed, m_refused;   // the minute recorded as run here, or left to another console
};

} // namespace torvel
