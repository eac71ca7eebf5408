#pragma once
// The alarms standing right now, one per classroom controller: what is in alarm, why, since
// when, and whether it has been acknowledged. The link keeps it up to date as alarm states
// change; the window's alarm list, the group tree's marks and anything else that shows the
// campus read it here. Loaded from KONGZHI when the console starts; no widgets.

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

namespace torvel {

class Database;

struct OpenAlarm {
    QString controllerIp;
    QString name;       // classroom name
    QString group;      // its group (KONGZHI.Tree)
    int state = 0;      // Yichang: 1..3 standing, 4..6 acknowledged
    QDateTime since;    // when it was raised (or first seen, for an alarm found at loading)

    bool acknowledged() const { return state >= 4; }
    QString cause() const { return causeText(state); }
    static QString causeText(int state);   // "投影仪断开", "教室门打开", both; empty for 0
};

class OpenAlarms : public QObject {
    Q_OBJECT
public:
    explicit OpenAlarms(QObject* parent = nullptr) : QObject(parent) {}

    // Every classroom whose stored alarm state is 1..6, keeping the times of those known.
    void reload(Database& db, const QDateTime& now);
    // The alarm state of the classroom at `ip` became `state` (0: cleared). A state that
    // raises a cause the alarm did not have (0 → 1/2/3, 1 → 3, ...) restarts its time.
    void update(Database& db, const QString& ip, int state, const QDateTime& now);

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
    QList<OpenAlarm> m_alarms;
};

} // namespace torvel
