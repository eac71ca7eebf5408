/*
 * Decides which of several consoles on one PostgreSQL database is active, using a session-level
 * advisory lock plus a one-row lease table. A Worker thread with its own connection beats every
 * kBeatMs. While holding, it refreshes the heartbeat only if its session still holds the lock and
 * is named in the row. While standing by, it tries for the lock, reads the holder and ends a stale
 * holder's session. The owner reads this state through atomics and m_mutex, and a 200 ms poll
 * turns changes of isActive into activeChanged.
 */
#include "data/ConsoleLease.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>
#include <chrono>

namespace torvel {

namespace {

qint64 monotonicMs()
{
    // A steady clock, so wall-clock changes do not shift lease ages.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

ConsoleLease*& mainLease()
{
    // The process-wide lease that consoleActive and activeConsoleName consult; null means no lease
    // is in use.
    static ConsoleLease* lease = nullptr;
    return lease;
}

const QString kCreateTable = QStringLiteral(
    "create table if not exists torvel_lease (slot INTEGER PRIMARY KEY, name TEXT, address TEXT, "
    "started TEXT, heartbeat TEXT, pid TEXT)");

// The table, made where an older database lacks it.
bool ensureTable(QSqlQuery& q)
{
    // to_regclass gives null for a missing table; if this query fails, the create is attempted
    // anyway.
    if (q.exec(QStringLiteral("select to_regclass('torvel_lease') is not null")) && q.next() && q.value(0).toBool())
        return true;
    return q.exec(kCreateTable);
}

// The holder as the lease row tells it: its name, address, start, seconds since its last
// heartbeat, its server process, and whether that process holds the lock now.
struct Holder {
    bool found = false;
    QString name, address, started;
    double age = 0;
    qint64 pid = 0;
    bool locked = false;
};

bool readHolder(QSqlDatabase db, Holder* h, QString* error)
{
    QSqlQuery q(db);
    // The age is computed from two server clock readings (the heartbeat is written with
    // clock_timestamp), so the client's clock plays no part; locked compares pg_locks' pid with
    // the text pid stored in the row.
    const QString sql = QStringLiteral(
        "select name, address, started, extract(epoch from clock_timestamp() - heartbeat::timestamptz), pid, "
        "exists(select 1 from pg_locks where locktype = 'advisory' and granted and classid = 0 and objid = %1 "
        "and objsubid = 1 and pid::text = torvel_lease.pid) from torvel_lease where slot = 1")
                            .arg(ConsoleLease::kLockKey);
    if (!q.exec(sql)) {
        *error = q.lastError().text();
        return false;
    }
    *h = Holder();
    if (q.next()) {
        h->found = true;
        h->name = q.value(0).toString();
        h->address = q.value(1).toString();
        h->started = q.value(2).toString();
        h->age = q.value(3).toDouble();
        h->pid = q.value(4).toLongLong();
        h->locked = q.value(5).toBool();
    }
    return true;
}

} // namespace

// The thread: the lease connection, the lock and the heartbeat, once a second.
class ConsoleLease::Worker : public QThread {
public:
    explicit Worker(ConsoleLease& owner) : m_owner(owner) {}

protected:
    void run() override
    {
        // Each worker's connection gets a name of its own.
        static std::atomic<int> serial{0};
        Database db(QStringLiteral("torvel-lease-%1").arg(++serial));
        // The worker handles failures itself; the empty reporter keeps them out of the general
        // error reporting.
        db.setErrorReporter([](const QString&) {});
        QTimer tick;
        // The timer lives on this thread, so its timeouts run inside exec() below.
        QObject::connect(&tick, &QTimer::timeout, &tick, [&] { beat(db); });
        tick.start(kBeatMs);
        beat(db);
        exec();
        tick.stop();
        // exchange both tests and clears the flag, so the lock is released only if still held and
        // the owner stops counting as active.
        if (m_owner.m_held.exchange(false)) {
            QSqlQuery q(db.connection());
            q.exec(QStringLiteral("select pg_advisory_unlock(%1)").arg(kLockKey));
        }
        db.close();
    }

private:
    void lost(Database& db, const QString& why)
    {
        // Warns only on the change from held; closing the connection makes the next beat reopen
        // and, with held now false, stand by.
        if (m_owner.m_held.exchange(false))
            qWarning("lease: lost (%s)", qPrintable(why));
        setProblem(why);
        db.close();
    }

    void setProblem(const QString& why)
    {
        std::lock_guard lock(m_owner.m_mutex);
        m_owner.m_problem = why;
    }

    bool open(Database& db)
    {
        if (db.connection().isOpen())
            return true;
        QString why;
        if (!db.OpenMainDatabase(m_owner.m_settings, &why)) {
            setProblem(why);
            return false;
        }
        QSqlQuery q(db.connection());
        // The server gives up on this session soon after its console stops answering, which
        // frees the lock for a standby (TCP connections; a local socket ends with its process).
        for (const char* s : {"set tcp_keepalives_idle = 2", "set tcp_keepalives_interval = 1",
                              "set tcp_keepalives_count = 2", "set tcp_user_timeout = 4000"})
            q.exec(QLatin1String(s));
        if (!ensureTable(q)) {
            lost(db, q.lastError().text());
            return false;
        }
        return true;
    }

    void beat(Database& db)
    {
        if (!open(db)) {
            // Set even on failure, so start() stops waiting instead of running out waitMs.
            m_owner.m_firstDone = true;
            return;
        }
        QSqlDatabase c = db.connection();
        QSqlQuery q(c);
        if (m_owner.m_held.load()) {
            const qint64 sent = monotonicMs();
            // A beat counts only on the session that holds the lock and is named in the row: a
            // connection the server ended (a standby may end it) and one opened again since
            // hold nothing, and the lease is then given up.
            if (!q.exec(QStringLiteral("update torvel_lease set heartbeat = clock_timestamp()::text "
                                       "where slot = 1 and pid = pg_backend_pid()::text and exists(select 1 "
                                       "from pg_locks where locktype = 'advisory' and granted and classid = 0 "
                                       "and objid = %1 and objsubid = 1 and pid = pg_backend_pid())")
                            .arg(kLockKey))) {
                lost(db, q.lastError().text());
                return;
            }
            // No row updated means another console rewrote the row or this session lost the lock,
            // so the lease is given up.
            if (q.numRowsAffected() != 1)
                return lost(db, QStringLiteral("the lease row or lock is no longer this session's"));
            // The send time, not the answer time, so the lease age is counted from before the
            // round trip.
            m_owner.m_lastBeatMs = sent;
            m_owner.m_lastAnswerMs = monotonicMs();
            setProblem({});
            return;
        }
        // Standing by: try for the lock.
        const qint64 sent = monotonicMs();
        // pg_try_advisory_lock returns at once, giving false while another session holds the lock.
        if (!q.exec(QStringLiteral("select pg_try_advisory_lock(%1)").arg(kLockKey)) || !q.next()) {
            lost(db, q.lastError().text());
            m_owner.m_firstDone = true;
            return;
        }
        const bool got = q.value(0).toBool();
        Holder h;
        QString why;
        // Read after the attempt, so a console that just got the lock still sees the previous
        // holder's row.
        if (!readHolder(c, &h, &why)) {
            lost(db, why);
            m_owner.m_firstDone = true;
            return;
        }
        m_owner.m_lastAnswerMs = monotonicMs();
        if (got) {
            if (!writeRow(q)) {
                // Releases the lock when the row cannot be written, so a holder is never left
                // without its row.
                q.exec(QStringLiteral("select pg_advisory_unlock(%1)").arg(kLockKey));
                lost(db, q.lastError().text());
                m_owner.m_firstDone = true;
                return;
            }
            {
                std::lock_guard lock(m_owner.m_mutex);
                // Empty when there was no row or the row already named this console.
                m_owner.m_previousName = h.found && h.name != m_owner.m_name ? h.name : QString();
                m_owner.m_activeName = m_owner.m_name;
                m_owner.m_problem.clear();
            }
            // A cold start when there was no row or the last heartbeat is older than
            // kColdStartSec.
            m_owner.m_coldStart = !h.found || h.age > kColdStartSec;
            m_owner.m_lastBeatMs = sent;
            ++m_owner.m_takes;
            // Set last, after the beat time and names, so a reader seeing held also sees a current
            // m_lastBeatMs.
            m_owner.m_held = true;
            qInfo("lease: taken by %s (before: %s)", qPrintable(m_owner.m_name),
                  h.found ? qPrintable(h.name) : "nobody");
        } else {
            {
                std::lock_guard lock(m_owner.m_mutex);
                // A row whose session no longer holds the lock names no active console.
                m_owner.m_activeName = h.found && h.locked ? h.name : QString();
                m_owner.m_problem.clear();
            }
            // A holder whose heartbeat stopped long ago has stopped commanding by itself; its
            // session, which the server has not given up yet, is ended so that the lock is free.
            if (h.found && h.locked && h.age * 1000 > kStaleMs && h.pid > 0) {
                qWarning("lease: %s has not beaten for %.1f s; its session is ended", qPrintable(h.name), h.age);
                q.exec(QStringLiteral("select pg_terminate_backend(%1)").arg(h.pid));
            }
        }
        m_owner.m_firstDone = true;
    }

    bool writeRow(QSqlQuery& q)
    {
        // Delete then insert keeps exactly one row at slot 1; the address, times and pid come from
        // the server side of this session.
        return q.exec(QStringLiteral("delete from torvel_lease"))
            && q.prepare(QStringLiteral(
                "insert into torvel_lease (slot, name, address, started, heartbeat, pid) values (1, ?, "
                "coalesce(host(inet_client_addr()), 'local'), clock_timestamp()::text, clock_timestamp()::text, "
                "pg_backend_pid()::text)"))
            && (q.addBindValue(m_owner.m_name), q.exec());
    }

    ConsoleLease& m_owner;
};

ConsoleLease::ConsoleLease(DbSettings settings, QString name, QObject* parent)
    : QObject(parent), m_settings(std::move(settings)), m_name(std::move(name))
{
}

ConsoleLease::~ConsoleLease()
{
    // quit() ends exec() in run(), which then unlocks and closes before wait() returns.
    if (m_thread) {
        m_thread->quit();
        m_thread->wait();
    }
    if (main() == this)
        setMain(nullptr);
}

void ConsoleLease::start(int waitMs)
{
    // Does nothing when hasLease() is false or a worker already exists.
    if (!hasLease() || m_thread)
        return;
    m_thread = std::make_unique<Worker>(*this);
    m_thread->start();
    const qint64 until = monotonicMs() + waitMs;
    // Blocks the calling thread in 20 ms sleeps until the first beat is done or waitMs has passed.
    while (!m_firstDone.load() && monotonicMs() < until)
        QThread::msleep(20);
    // The starting value, so poll() emits only on a real change.
    m_wasActive = isActive();
    m_poll = new QTimer(this);
    m_poll->setObjectName(QStringLiteral("lease-poll"));
    connect(m_poll, &QTimer::timeout, this, &ConsoleLease::poll);
    m_poll->start(200);
}

void ConsoleLease::poll()
{
    const bool active = isActive();
    if (active == m_wasActive)
        return;
    m_wasActive = active;
    emit activeChanged(active);
}

bool ConsoleLease::isActive() const
{
    if (!hasLease())
        return true;
    // Holding the lock is not enough: the last beat must be younger than kLeaseMs, so a stalled
    // worker counts as inactive.
    return m_held.load() && monotonicMs() - m_lastBeatMs.load() < kLeaseMs;
}

bool ConsoleLease::answering() const
{
    // Counts any answer from the server, whether this console holds the lease or stands by.
    return !hasLease() || monotonicMs() - m_lastAnswerMs.load() < kLeaseMs;
}

QString ConsoleLease::activeName() const
{
    if (!hasLease() || isActive())
        return m_name;
    std::lock_guard lock(m_mutex);
    // After losing the lease the stored name can still be this console's own; that is reported as
    // empty.
    return m_activeName == m_name ? QString() : m_activeName;
}

QString ConsoleLease::previousName() const
{
    std::lock_guard lock(m_mutex);
    return m_previousName;
}

QString ConsoleLease::problem() const
{
    std::lock_guard lock(m_mutex);
    return m_problem;
}

ConsoleLease* ConsoleLease::main() { return mainLease(); }
void ConsoleLease::setMain(ConsoleLease* lease) { mainLease() = lease; }

// Returns 0 when `name` holds the lease or no lease is used, 1 when another console or nobody
// holds it, and 2 when the database or the lease cannot be read.
int ConsoleLease::status(const DbSettings& settings, const QString& name, QString* text)
{
    if (!usesLease(settings)) {
        *text = QStringLiteral("no lease (one console on this database): active\n");
        return 0;
    }
    Database db(QStringLiteral("torvel-lease-status"));
    db.setErrorReporter([](const QString&) {});
    QString why;
    if (!db.OpenMainDatabase(settings, &why)) {
        *text = QStringLiteral("the database cannot be reached: %1\n").arg(why);
        return 2;
    }
    Holder h;
    QSqlQuery q(db.connection());
    if (!ensureTable(q) || !readHolder(db.connection(), &h, &why)) {
        *text = QStringLiteral("the lease cannot be read: %1\n").arg(why.isEmpty() ? q.lastError().text() : why);
        db.close();
        return 2;
    }
    db.close();
    // The lease counts as held only with a row, its session holding the lock and a heartbeat
    // younger than kLeaseMs.
    const bool held = h.found && h.locked && h.age * 1000 < kLeaseMs;
    if (!held) {
        *text = QStringLiteral("nobody holds the lease%1\n")
                    .arg(h.found ? QStringLiteral(" (last: %1, %2 s ago)").arg(h.name).arg(h.age, 0, 'f', 1) : QString());
        return 1;
    }
    *text = QStringLiteral("%1: %2 (%3) holds the lease since %4, heartbeat %5 s ago\n")
                .arg(h.name == name ? QStringLiteral("active") : QStringLiteral("standby"), h.name, h.address, h.started)
                .arg(h.age, 0, 'f', 1);
    return h.name == name ? 0 : 1;
}

bool consoleActive()
{
    ConsoleLease* l = ConsoleLease::main();
    // Without a main lease, the console counts as active.
    return !l || l->isActive();
}

QString activeConsoleName()
{
    ConsoleLease* l = ConsoleLease::main();
    return l ? l->activeName() : QString();
}

} // namespace torvel
