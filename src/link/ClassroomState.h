#pragma once
// The classroom state the link keeps in the database: the sender's KONGZHI row, the
// connection mark, the columns of a report, the alarm state, the card holder, the swipe
// records, the link watchdog and the projector minutes, and each controller's generation
// in ZKKIND. Every statement the link writes is here, one function each.

#include "link/LiveFeed.h"
#include "link/ReportDecoder.h"

#include <QHash>
#include <QSet>
#include <QTimer>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace torvel {

class ChangeListener;
class Database;
class StateFlusher;
struct FlushResult;

// The sender's KONGZHI row as the handlers read it.
struct SenderRow {
    bool found = false;
    bool failed = false;         // the lookup itself failed (already reported)
    QString name, computerIp, kaiji, socketNo, yinmu, tou, yichang, lianjie;
    // The stored values of the columns a report writes, by link::Field.
    std::array<QString, link::FieldCount> fields;
};

// The classrooms by controller address: from <= ctl_ip < to, a null bound being open.
struct AddressRange {
    QString from, to;
};

// The live state of every classroom, in memory: loaded from KONGZHI and ZKKIND when first
// needed, read and changed by the handlers and the watchdog without a database round trip,
// and written behind: every kFlushPeriodMs the columns that changed, for every classroom
// that changed, are copied and handed to a thread with a connection of its own
// (StateFlusher), which writes them in one transaction. The window's thread never waits for
// it there: a batch that fails (or a row another session holds locked) comes back and its
// rows are marked again (values changed since win), so that it is written with the next one,
// once the database is back. The alarm state (Yichang) and the card holder (socket_no) are
// written the same way; the projector minutes (shijian) as increments, so that a reset made
// through another connection stays a reset.
// With several consoles on one database only the one holding the lease writes (ConsoleLease):
// one that stops being active hands nothing over. What waits then is kept while no other
// console is known to have taken over (the database away, the lease taken back: written then,
// as with a single console), and dropped, its rows read again from the table, once another
// console holds or held the lease meanwhile (or this one never held it), so that the active
// console's writes are never undone.
// What others write reaches the model: statements of this process through the database's
// statement watch (the whole state read again before the next use), other connections by the
// rows they changed where the engine tells them (PostgreSQL: a notification naming them;
// SQLite: the change log the triggers keep) and otherwise by reading the whole state once a
// minute (ODBC on another engine, a PostgreSQL role that may not make the triggers). A read
// never brings back a value older than one still waiting to be written.
// Every view that is not the window's own reads the state through its feed (feed()): a
// snapshot and change batches with the events of the alarms, links and lamps (LiveFeed.h).
class ClassroomStateWriter {
public:
    ClassroomStateWriter();
    // Writes what waits, for at most kShutdownWaitMs, and logs what it could not.
    ~ClassroomStateWriter();
    ClassroomStateWriter(const ClassroomStateWriter&) = delete;
    ClassroomStateWriter& operator=(const ClassroomStateWriter&) = delete;

    static constexpr int kFlushPeriodMs = 200;

    SenderRow readClassroom(const QString& ip);
    // The generation text ("10版本", "09版本", or whatever is stored) of the controller at
    // ip; a null text when it has no ZKKIND row or the lookup failed.
    QString version(const QString& ip);
    // The sender is heard: lianjie 90, jiankong 0. `before` is its row as read just before.
    bool markLinked(const QString& ip, const SenderRow* before = nullptr);
    // The columns of one report; columns not set keep their value.
    void writeReport(const QString& ip, const link::FieldSet& fields, const SenderRow* before = nullptr);
    // The alarm state (Yichang) of a classroom: in memory at once, written behind.
    bool writeAlarmState(const QString& ip, const QString& state, const SenderRow* before = nullptr);
    QString alarmState(const QString& ip, bool* ok);
    // The teacher whose card powered the classroom on: in memory at once, written behind.
    void writeCardHolder(const QString& ip, const QString& teacher);
    // One card swipe record (shuaka), through the database's record queue.
    void recordSwipe(const QString& card, const QString& time, const QString& room);
    // The name of the teacher of a registered card (the last matching row); nothing for
    // an unregistered card.
    std::optional<QString> cardHolder(const QString& card);

    // The watchdog: every heard count goes up one, a controller silent for 91 ticks is
    // unlinked. Returns every controller address of the range, in address order, to be
    // queried; nothing when the state cannot be read. The count lives in memory: the
    // database sees lianjie and jiankong change only when a controller is linked (lianjie
    // "90", jiankong "0") or unlinked (lianjie "0"), which is all that anyone reading
    // KONGZHI tells apart (the list: "0" or not; the schedule: above 1).
    std::optional<QStringList> ageLinks(const AddressRange& range = {});
    // The watchdog's count of a classroom (ticks since it was last heard); -1 for none.
    int linkCount(const QString& ip);
    // Ranges that cut the classrooms into parts of about `rows` addresses each, in address
    // order, together covering every row (one open range for `rows` or fewer).
    std::optional<QList<AddressRange>> addressRanges(int rows);
    // One minute more for every classroom whose projector is on; the first pass after
    // start-up that meets one counts nothing. Written as an increment.
    void countProjectorMinutes();
    // The projector minutes set by the operator (the list's menu): of the classroom at ip, or
    // of every classroom for an empty ip. Written as the value itself.
    void setProjectorMinutes(const QString& ip, qint64 minutes);

    // Writes everything changed so far: waits for the batch in flight, then hands over the
    // rest, for at most boundMs in all; true when nothing waits any more.
    bool flush(int boundMs = kFlushWaitMs);
    static constexpr int kFlushWaitMs = 5000;
    // A read of KONGZHI or ZKKIND through the console's own connection waits at most this long
    // for what is being written; one that overlays the state itself reads quietly (Quiet).
    static constexpr int kStatementWaitMs = 10;
    // That wait, for a process that must read what it wrote (the tests of the link read
    // KONGZHI after a report to see that it was written).
    void setStatementWaitMs(int ms) { m_statementWaitMs = ms; }
    // A write of this process's own on those tables (an administration dialog) waits at most
    // this long, so that it comes after what the state held before it.
    static constexpr int kOwnWriteWaitMs = 1000;
    static constexpr int kShutdownWaitMs = 3000;
    // Classrooms with changes not known to be written (marked or in flight).
    int dirtyCount() const;
    // The classrooms whose changes are not known to be written, by address.
    QStringList unwritten() const;
    // The waits of flush() for the writing thread: how many, and the longest, in ns.
    quint64 flushWaits() const { return m_flushWaits; }
    qint64 longestFlushWaitNs() const { return m_longestFlushWaitNs; }
    // The longest time the writing thread took for one batch, in ns.
    qint64 longestBatchNs() const { return m_longestBatchNs; }
    quint64 flushCount() const { return m_flushes; }
    // Statements the flushes took so far.
    quint64 flushStatements() const { return m_flushStatements; }
    // The periodic work of the flush timer: the result of the batch in flight is taken, what
    // other connections changed is read again (where the engine tells, only those rows), and
    // what changed here since is handed over.
    void onFlushTimer();
    // Reads the whole state again before its next use (after a write of this process's own).
    void invalidate()
    {
        m_reloadNeeded = true;
        m_reloadOwn = true;
    }
    // The state read (again, when someone else wrote) if need be; false when it cannot be.
    bool current() { return ensureLoaded(); }
    // Reads of the whole state: the first and every one since.
    int loads() const { return m_loads; }
    // Of those after the first: caused by this process's own statements, and by other
    // connections' writes (where the engine cannot name the rows, or after listening again).
    int ownReloads() const { return m_ownReloads; }
    int othersReloads() const { return m_othersReloads; }
    // Reads of the rows other connections changed, and the rows so read.
    quint64 rowReloads() const { return m_rowReloads; }
    quint64 rowsReloaded() const { return m_rowsReloaded; }
    // How other connections' writes are seen here: "notification", "change log" or
    // "read every minute".
    QString changeSource() const;

    // Kept for the callers that group their writes: a burst's writes wait for the flush.
    void beginBurst() { m_burst = true; }
    void endBurst() { m_burst = false; }
    bool inBurst() const { return m_burst; }

    // Addresses whose rows this writer changed in what the list shows, since the last take.
    QSet<QString> takeWritten() { return std::exchange(m_written, {}); }
    void noteWritten(const QString& ip)
    {
        m_written.insert(ip);
        m_published.insert(ip);
        schedulePublish();
    }
    // Addresses whose rows were read again from the table (another connection changed them,
    // so columns the state does not hold may have changed too), since the last take.
    QSet<QString> takeReloaded() { return std::exchange(m_reloaded, {}); }

    // While one lives, statements of this process on KONGZHI go through without waiting for
    // the writing thread and without reading the state again afterwards: for a reader that
    // overlays the state in memory itself.
    class Quiet {
    public:
        explicit Quiet(ClassroomStateWriter& w) : m_w(w), m_was(w.m_quiet) { w.m_quiet = true; }
        ~Quiet() { m_w.m_quiet = m_was; }
        Quiet(const Quiet&) = delete;
        Quiet& operator=(const Quiet&) = delete;

    private:
        ClassroomStateWriter& m_w;
        bool m_was;
    };


    // --- the live state for everyone else ---
    // The feed the state publishes (kPublishDelayMs after the first change, so that a burst
    // goes out as one batch): every classroom's live row, and the events of its alarm, its
    // link and its lamp, as they happened.
    live::Feed& feed() { return m_feed; }
    static constexpr int kPublishDelayMs = 50;
    static constexpr int kPublishSliceRooms = 1024;   // changed classrooms per publication at most
    // Publishes everything changed so far now (tests, a reader starting; the timer does it
    // otherwise).
    void publishNow();
    // Told of each event at once, on the window's thread (the link: 当前报警, log records).
    void setEventSink(std::function<void(const live::Event&)> sink) { m_eventSink = std::move(sink); }
    // Told after each reading of the whole state (at start, and after others' writes).
    void setLoadedSink(std::function<void()> sink) { m_loadedSink = std::move(sink); }
    // The clock of the alarms' times (ms since the epoch).
    void setClock(std::function<qint64()> nowMs) { m_nowMs = std::move(nowMs); }
    // A command went to the controller at ip: its classroom is pending until it is heard again.
    void noteCommandSent(const QString& ip);
    // The classroom at ip as the feed shows it; nothing when there is none.
    std::optional<live::Room> liveRoom(const QString& ip);
    // Every classroom, in address order, as the feed shows them (after the state was read);
    // those whose alarm stands.
    std::vector<live::Room> rooms();
    std::vector<live::Room> alarmedRooms();

    // The columns the flush writes: the report's columns (jiankong among them), lianjie and
    // shijian (held in Row::col), then Yichang and socket_no (Row::yichang, Row::socketNo).
    enum {
        kLianjie = live::kLianjie,
        kShijian = live::kShijian,
        kStored = live::kColumnCount,
        kYichang = kStored,
        kSocketNo,
        kColumns
    };

    // A classroom's live row. `col` holds the texts the flush writes, one per column;
    // `dirty` a bit per column that changed since the last flush.
    struct Row {
        QString ip;            // ctl_ip, the key
        QString name, computerIp, socketNo, yichang, version;
        QString group, shouming;   // Tree, the projector lifetime
        std::array<QString, kStored> col;
        qint64 alarmSinceMs = 0;   // when the newest cause of its alarm was raised
        qint64 commandSentMs = 0;  // a command sent and not answered yet (the feed's pending mark)
        bool seenLinked = false;       // linked at some time during this run
        bool unlinkReported = false;   // its going silent was told (and not its return yet)
        int count = 0;         // watchdog ticks since the last datagram
        quint32 dirty = 0;     // columns to flush, one bit each
        quint32 inflight = 0;  // columns handed to the writing thread, not known written yet
        // Projector minutes: counted since the last hand-over (written as an increment), or
        // set by the operator (written as the value); the same for the batch in flight.
        qint64 minutesAdded = 0, minutesAddedInFlight = 0;
        bool minutesSet = false, minutesSetInFlight = false;
        quint32 sendAddress = 0xFFFFFFFFu;   // where datagrams to ctl_ip go (inetAddr)
        QByteArray query;      // the status query the link made for it, kept with the row
    };
    // The row of the controller at `address` (IPv4, host order); null when there is none
    // or the state cannot be read. Valid until the state is read again (a reload), so a
    // caller keeps it only while it handles one datagram and reads what it needs of it
    // before anything that may touch KONGZHI.
    Row* rowAt(quint32 address);
    // The row of ctl_ip `ip`, as rowAt().
    Row* row(const QString& ip);
    // markLinked() and writeReport() on a row already found.
    void markLinked(Row& r);
    void writeReport(Row& r, const link::FieldSet& fields);
    // ageLinks(), giving the rows themselves (valid as rowAt() says); false when the state
    // cannot be read.
    bool ageLinks(const AddressRange& range, std::vector<Row*>* rows);

private:
    enum class Source { Unknown, Notification, ChangeLog, Periodic };
    bool ensureLoaded();
    bool load();
    void reloadRows(const QSet<QString>& ips);
    Row merged(const QStringList& values, int first, const Row* old);
    void watch();
    void onStatement(const QString& sql, bool done);
    void setColumn(const QString& ip, Row& r, int column, const QString& value);
    void markDirty(Row& r, int column);
    StateFlusher* flusher();
    bool handOver(int reconnectAfterMs, bool look = false);
    bool writeHere();
    void absorb(FlushResult& result);
    bool leaseLetsWrite();
    void dropUnwritten(const QString& activeConsole);
    void takeForeignChanges();
    void startListening();
    bool ownWriter(const QString& pid) const;
    void reindex();

    Database* m_db = nullptr;            // the database the state was loaded from
    QHash<QString, Row> m_rows;          // never copied: m_byAddress points into it
    QHash<quint32, Row*> m_byAddress;    // rows whose ctl_ip is a plain dotted address
    std::vector<Row*> m_orderRows;       // the rows in m_order's order
    qsizetype m_indexed = -1;            // rows when m_byAddress was made
    const Row* m_indexedFirst = nullptr; // where the first row lay then
    void indexRows();
    // The pointers of the index are made again after m_rows changed its rows or moved them.
    void keepIndex()
    {
        if (m_indexed != m_rows.size() || (!m_rows.isEmpty() && &*m_rows.begin() != m_indexedFirst))
            indexRows();
    }
    QStringList m_order;                 // the addresses, sorted
    QSet<QString> m_dirty;
    bool m_loaded = false;
    bool m_reloadNeeded = false;
    bool m_reloadOwn = false;            // ... because of a statement of this process
    QHash<QString, QString> m_versionsOnly;   // generations of addresses without a classroom
    bool m_quiet = false;
    int m_statementWaitMs = kStatementWaitMs;
    bool m_flushing = false;
    int m_loads = 0, m_ownReloads = 0, m_othersReloads = 0;
    quint64 m_rowReloads = 0, m_rowsReloaded = 0;
    // Other connections' writes: how they are seen, and what was seen and not read yet.
    Source m_source = Source::Unknown;
    QSet<QString> m_foreignRows;         // rows to read again
    bool m_foreignAll = false;           // the whole state to read again
    QSet<QString> m_rereadAfterFlight;   // rows read while minutes were on their way
    qint64 m_changesFrom = -1;           // SQLite: the change log's entry the state was read after
    std::unique_ptr<ChangeListener> m_listener;   // PostgreSQL
    quint64 m_listenings = 0;            // the listener's count when the state was last read
    bool m_triggerFallbackTold = false;
    QString m_ownPid;                    // PostgreSQL: the main connection's server process
    int m_ticksSinceRead = 0;            // periodic: flush ticks since the last read
    quint64 m_flushes = 0, m_flushStatements = 0;
    std::unique_ptr<StateFlusher> m_flusher;   // null where a second connection cannot see the data
    QSet<QString> m_inFlight;            // addresses of the batch handed over
    bool m_flushFailing = false;         // the last batch failed (told once per streak)
    bool m_skipping = false;             // rows of the last batch were held locked (told once)
    quint64 m_flushWaits = 0;
    qint64 m_longestFlushWaitNs = 0;
    qint64 m_longestBatchNs = 0;
    // Several consoles on one database (the lease): what this console saw of it.
    bool m_leaseEverActive = false;      // it held the lease at some time during this run
    quint64 m_leaseTakes = 0;            // the lease's takes() at the last look while active
    bool m_dropInFlight = false;         // the batch on its way is dropped when it comes back
    bool m_dropTold = false;             // the drop was logged (once per lease lost)

    QSet<QString> m_written;
    QSet<QString> m_reloaded;

    // The feed and the events.
    void schedulePublish();
    void publishFeed();
    qint64 nowMs() const;
    live::Room roomOf(const Row& r) const;
    std::vector<live::Room> roomsWhere(bool (*which)(const Row&));
    void event(live::EventKind kind, const Row* r, int alarmBefore = 0, bool own = true, bool initial = false);
    static constexpr size_t kMaxWaitingEvents = 4096;
    bool m_inLoad = false;
    std::vector<live::Event> m_loadEvents;
    // The alarm state becomes `state` (its time and its event by the rules).
    void setAlarm(Row& r, const QString& state, bool own);
    void setLinked(Row& r, bool linked, bool own);
    void afterLoad(const Row* before, Row& after, bool first);
    void tellLoadEvents();
    live::DbState databaseState() const;
    live::Feed m_feed;
    QSet<QString> m_published;           // changed since the last publication
    std::vector<live::Event> m_events;   // happened since the last publication
    QTimer m_publishTimer;
    live::DbState m_dbState = live::DbState::Up;
    std::function<void(const live::Event&)> m_eventSink;
    std::function<void()> m_loadedSink;
    std::function<qint64()> m_nowMs;
    bool m_burst = false;
    bool m_projectorMinuteStarted = false;
};

} // namespace torvel
