#pragma once
// The alarms standing right now, one per classroom controller: what is in alarm, why, since
// when, and whether it has been acknowledged. Kept by the link from the alarm events of its
// live state (the same events that make the 报警 records and the alerts), so it says what the
// state says, at the state's times; the window's alarm list, the group tree's marks and
// anything else on the window's thread that shows the campus read it here. No widgets, no
// database.

#include "link/LiveFeed.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <vector>

namespace torvel {

struct OpenAlarm {
    QString controllerIp;
    QString name;       // classroom name
    QString group;      // its group (KONGZHI.Tree)
    int state = 0;      // Yichang: 1..3 standing, 4..6 acknowledged
    QDateTime since;    // when it was raised (or first seen, for an alarm found at loading)

    bool acknowledged() const { return live::alarmAcknowledged(state); }
    QString cause() const { return live::alarmCauseText(live::alarmCauses(state)); }
};

class OpenAlarms : public QObject {
    Q_OBJECT
public:
    explicit OpenAlarms(QObject* parent = nullptr) : QObject(parent) {}

    // Every classroom whose alarm stands, as the live state holds them (after it was read).
    void reset(const std::vector<live::Room>& alarmed);
    // The classroom's alarm as the state holds it now: standing (put in, or updated in
    // place; a newly raised cause moves it to the end) or not (taken out).
    void update(const live::Room& room);

    // Oldest first.
    const QList<OpenAlarm>& alarms() const { return m_alarms; }
    int count() const { return int(m_alarms.size()); }
    int unacknowledgedCount() const;
    const OpenAlarm* find(const QString& ip) const;
    // Groups that hold at least one classroom in alarm.
    QSet<QString> groups() const;

signals:
    void changed();

private:
    static OpenAlarm of(const live::Room& room);
    QList<OpenAlarm> m_alarms;
};

} // namespace torvel
