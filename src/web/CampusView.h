#pragma once
// The campus as the web page, the metrics and the alert webhooks see it: per classroom its
// link, power, projector, alarm and lamp hours, read from KONGZHI the way the console's list
// reads it. A tick reads again only the rows the link wrote since the previous tick and the
// next few hundred rows of the table (so that writes by others show within a cycle), and the
// whole table when classrooms were added or removed. Changes go out as signals: the rooms
// whose shown state changed, and the alert events (alarm raised or cleared, classroom
// unlinked and back, lamp past its lifetime, database lost and back).
//
// The first read is the baseline: it raises no alert. A classroom is reported unlinked only
// after it was seen linked during this run (at start-up every classroom reads unlinked), and
// linked again only after it was reported unlinked.

#include "data/Database.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

namespace torvel {
class ClassroomStateWriter;
}

namespace torvel::web {

struct Room {
    QString ip, name, group;
    bool linked = false, powered = false, projector = false;
    int alarm = 0;              // Yichang: 0 none, 1-3 standing, 4-6 acknowledged
    qint64 usedMinutes = 0, lifetimeMinutes = 0;
    qint64 alarmSinceMs = 0;    // when the console noticed the alarm (ms since the epoch); 0: none
    bool lampDue() const;
    // The cause of an alarm state: 0 none, 1 projector link lost, 2 door opened, 3 both.
    static int cause(int alarm);
    bool sameShown(const Room& o) const;
};

enum class DbState { Up, Lost, Reconnecting };
QString dbStateName(DbState s);   // "up", "lost", "reconnecting"

struct AlertEvent {
    QString kind;       // alarm_raised, alarm_cleared, classroom_unlinked, classroom_linked,
                        // lamp_past_lifetime, database_lost, database_back
    Room room;          // empty for the database events
    QDateTime at;
};

class CampusView : public QObject {
    Q_OBJECT
public:
    // writer: the link's state writer, whose writes are noted for the next tick (null: only
    // the sweep notices changes).
    explicit CampusView(ClassroomStateWriter* writer = nullptr, Database* db = nullptr, QObject* parent = nullptr);
    ~CampusView() override;

    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    void setSweepRows(int rows) { m_sweepRows = std::max(1, rows); }

    // One tick: reads what may have changed and emits the changes.
    void refresh();
    bool loaded() const { return m_loaded; }

    const QHash<QString, Room>& rooms() const { return m_rooms; }
    // Standing alarms (state 1 to 6), oldest first.
    QList<Room> alarms() const;
    DbState dbState() const { return m_dbState; }
    void noteWritten(const QString& ip) { m_written.insert(ip); }

signals:
    void roomsChanged(const QList<torvel::web::Room>& changed, const QStringList& removed);
    void alert(const torvel::web::AlertEvent& event);
    void dbStateChanged(torvel::web::DbState state);

private:
    Database& db() const { return m_db ? *m_db : Database::main(); }
    QDateTime now() const { return m_clock ? m_clock() : QDateTime::currentDateTime(); }
    bool readAll();
    bool readSome(const QStringList& ips, QHash<QString, Room>* out);
    void apply(const QString& ip, const Room* fresh, QList<Room>* changed, QStringList* removed);
    void raiseAlerts(const Room& before, const Room& after);
    void checkDatabase();

    ClassroomStateWriter* m_writer;
    Database* m_db;
    std::function<QDateTime()> m_clock;
    QHash<QString, Room> m_rooms;
    QStringList m_order;            // addresses in table order, for the sweep
    qsizetype m_sweepPos = 0;
    int m_sweepRows = 250;
    QSet<QString> m_written;
    QSet<QString> m_seenLinked, m_reportedUnlinked;
    bool m_loaded = false;
    DbState m_dbState = DbState::Up;
};

} // namespace torvel::web
