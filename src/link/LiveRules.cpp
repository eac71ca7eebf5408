/*
 * Reads a classroom's stored text columns (link, power, alarm state, lamp minutes) into the values
 * and texts that every view shares. An alarm state digit goes through alarmCauses to cause bits,
 * which the text, message and key functions take. alarmChange compares two states by those bits
 * and by their acknowledgement.
 */
#include "link/LiveRules.h"

#include "data/StoredNumbers.h"

namespace torvel::live {

bool isLinked(const QString& lianjie)
{
    return lianjie != QLatin1String("0");
}

QString shownPower(const QString& lianjie, const QString& kaiji)
{
    return isLinked(lianjie) ? kaiji : QStringLiteral("2");
}

bool isPowered(const QString& lianjie, const QString& kaiji)
{
    return isLinked(lianjie) && kaiji == QLatin1String("1");
}

int alarmState(const QString& yichang)
{
    // Only a single character from '1' to '6' counts: "12", "", " 1", "0" and "7" all give 0.
    if (yichang.size() != 1)
        return 0;
    const char16_t c = yichang.at(0).unicode();
    return c >= u'1' && c <= u'6' ? int(c - u'0') : 0;
}

int alarmCauses(int state)
{
    switch (state) {
    case 1: case 4: return kProjectorLost;
    case 2: case 5: return kDoorOpened;
    case 3: case 6: return kDoorAndProjector;
    default: return kNoCause;
    }
}

bool alarmAcknowledged(int state)
{
    return state >= 4 && state <= 6;
}

QString alarmCauseText(int causes)
{
    switch (causes) {
    case kProjectorLost: return QStringLiteral("投影仪被异常断开");
    case kDoorOpened: return QStringLiteral("教室门被异常打开");
    case kDoorAndProjector: return QStringLiteral("教室门被异常打开同时投影被异常断开");
    default: return {};
    }
}

QString alarmMessage(const QString& name, int causes)
{
    return name + alarmCauseText(causes) + QLatin1Char('!');
}

const char* alarmCauseKey(int causes)
{
    switch (causes) {
    case kProjectorLost: return "projector";
    case kDoorOpened: return "door";
    case kDoorAndProjector: return "door_and_projector";
    default: return "none";
    }
}

QString alarmClearedText(const QString& name)
{
    return QStringLiteral("%1的报警已消除").arg(name);
}

AlarmChange alarmChange(int before, int after)
{
    const int was = alarmCauses(before), is = alarmCauses(after);
    // With the same causes, only a move between standing and acknowledged counts: 1 to 4 is
    // Acknowledged and 4 to 1 is Changed. With no cause on either side, nothing happened.
    if (was == is) {
        if (!is || alarmAcknowledged(before) == alarmAcknowledged(after))
            return AlarmChange::None;
        return alarmAcknowledged(after) ? AlarmChange::Acknowledged : AlarmChange::Changed;
    }
    if (!is)
        return AlarmChange::Cleared;
    // A bit in `is` that `was` lacks raises the alarm: 1 to 3 gives 3 & ~1 = 2, so Raised; 3 to 1
    // gives 0, so Changed.
    return (is & ~was) ? AlarmChange::Raised : AlarmChange::Changed;
}

bool lampDue(qint64 usedMinutes, qint64 lifetimeMinutes)
{
    return lifetimeMinutes > 0 && usedMinutes >= lifetimeMinutes;
}

qint64 storedMinutes(const QString& text)
{
    return digitValue(text);
}

QString lampDueLogText(const QString& name, qint64 usedMinutes, qint64 lifetimeMinutes)
{
    // Minutes are shown as whole hours, rounded down: 150 minutes reads 2.
    return QStringLiteral("%1的投影机灯泡已到使用寿命（已使用%2小时，寿命%3小时）")
        .arg(name)
        .arg(usedMinutes / 60)
        .arg(lifetimeMinutes / 60);
}

} // namespace torvel::live
