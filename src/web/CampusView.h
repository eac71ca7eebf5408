#pragma once
// The campus as the web page, the metrics and the alert webhooks see it: a reader of the
// link's live feed (link/LiveFeed.h), never of the database. Each read takes what the link
// published since the previous one and turns it into what the web side sends: the classrooms
// whose shown state changed (for the open pages), the alerts (from the link's own events:
// alarms raised, changed, acknowledged and cleared, classrooms unlinked and back, lamps past
// their lifetime, the database lost and back), and the database's state. A reader that fell
// too far behind starts again from the newest snapshot (its pages get the whole campus).
//
// It reads when told (WebService connects it to the feed's publications) and only touches
// the feed through its thread-safe reads, so it can live on a thread of its own.

#include "link/LiveFeed.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

namespace torvel::web {

using live::DbState;
using live::Room;

struct AlertEvent {
    QString kind;       // live::eventName(): alarm_raised, alarm_changed, alarm_acknowledged,
                        // alarm_cleared, classroom_unlinked, classroom_linked,
                        // lamp_past_lifetime, database_lost, database_back
    Room room;          // empty for the database events
    QDateTime at;
};

// Whether the page would show the two alike (names, link, power, projector, alarm and its
// time, whole lamp hours, lamp due, a command awaiting its report).
bool sameOnPage(const Room& a, const Room& b);

class CampusView : public QObject {
    Q_OBJECT
public:
    // feed: the link's (null: an empty campus).
    explicit CampusView(live::Feed* feed, QObject* parent = nullptr);

    // Takes what the feed published since the last read and emits it.
    void read();

    // The campus as of the last read.
    const live::Snapshot& campus() const { return *m_campus; }
    std::shared_ptr<const live::Snapshot> snapshot() const { return m_campus; }
    // Standing alarms, oldest first.
    QList<Room> alarms() const;
    DbState dbState() const { return m_campus->db; }
    // Times the reader fell too far behind and started again from a snapshot.
    quint64 resyncs() const { return m_resyncs; }

signals:
    void roomsChanged(const QList<torvel::web::Room>& changed, const QStringList& removed);
    void resynced();   // the whole campus anew
    void alert(const torvel::web::AlertEvent& event);
    void dbStateChanged(torvel::web::DbState state);

private:
    void alertsOf(const live::Batch& batch);
    live::Feed* m_feed;
    std::shared_ptr<const live::Snapshot> m_campus;
    quint64 m_resyncs = 0;
};

} // namespace torvel::web
