#pragma once
// How a classroom's stored live columns read, in one place for every view: the list and the
// device panel, 当前报警 and the tree's marks, the web page, /metrics, the webhooks and the
// log texts. Pure functions; no widgets, no database.

#include <QString>

namespace torvel::live {

// --- the link (lianjie) and the power (kaiji) ---

// A controller counts as linked unless lianjie is "0" (anything else, empty too, is linked).
bool isLinked(const QString& lianjie);
// kaiji as the console shows it: "2" (not reachable) when the controller is not linked.
QString shownPower(const QString& lianjie, const QString& kaiji);
// Linked and switched on.
bool isPowered(const QString& lianjie, const QString& kaiji);

// --- the alarm state (Yichang) ---

// The alarm state as the views read it: 1..3 standing, 4..6 acknowledged, 0 for any other
// text (compared as text, as the list always has).
int alarmState(const QString& yichang);
// Its causes, one bit each.
enum AlarmCauseBits : int { kNoCause = 0, kProjectorLost = 1, kDoorOpened = 2, kDoorAndProjector = 3 };
int alarmCauses(int state);
bool alarmAcknowledged(int state);
// The words of a cause, as the console's warning says them: "投影仪被异常断开",
// "教室门被异常打开", "教室门被异常打开同时投影被异常断开"; empty for none.
QString alarmCauseText(int causes);
// The warning of an alarm raised in the classroom `name`: the name, the cause and "!".
QString alarmMessage(const QString& name, int causes);
// The cause as the webhooks name it: "none", "projector", "door", "door_and_projector".
const char* alarmCauseKey(int causes);
// The operation-log text of an alarm cleared by its controller.
QString alarmClearedText(const QString& name);

// What a change of the alarm state from `before` to `after` is. A cause the alarm did not
// have raises it (and starts its time again); losing every cause clears it; the same causes
// acknowledged acknowledge it; anything else (a cause gone, another standing) changes it.
enum class AlarmChange { None, Raised, Changed, Acknowledged, Cleared };
AlarmChange alarmChange(int before, int after);

// --- the projector lamp ---

// Due when the time used (shijian, minutes) has reached the lifetime (shouming, minutes); a
// lifetime of 0 is "not set" and never due.
bool lampDue(qint64 usedMinutes, qint64 lifetimeMinutes);
// The stored texts, read digit by digit as the list reads them.
qint64 storedMinutes(const QString& text);
// The operation-log text written when a classroom's lamp becomes due.
QString lampDueLogText(const QString& name, qint64 usedMinutes, qint64 lifetimeMinutes);

} // namespace torvel::live
