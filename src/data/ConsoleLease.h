#pragma once
// Which of several consoles on one PostgreSQL database is the active one. The active console
// holds a lease: a session-level advisory lock taken on a connection of its own, and the row
// of torvel_lease (its name, its address as the server sees it, when it took the lease, its
// heartbeat). Every other console stands by and tries for the lock every second, so it takes
// the lease within a second or two of it being free (the holder's connection gone: the
// process ended, or the server gave up on a peer that no longer answers).
//
// A thread of its own keeps the connection, the lock and the heartbeat, so that a database
// that is slow or gone never holds the window's thread. The window's thread sees the console
// active only while the lock is held and the last heartbeat sent is younger than kLeaseMs:
// a console that loses its database stops commanding within the lease time, whatever its
// connection is doing. The server gives up on a silent lease connection after a few seconds
// (its keepalives are set short for that session), and a standby ends the session of a
// holder whose heartbeat is older than kStaleMs, so the lease never stays with a console
// that stopped by then.
//
// SQLite and ODBC installations are one console: no lease is made and the console is active.

#include "data/Database.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>

class QThread;
class QTimer;

namespace torvel {

class ConsoleLease : public QObject {
    Q_OBJECT
public:
    static constexpr int kBeatMs = 1000;     // heartbeat and attempts for the lock
    static constexpr int kLeaseMs = 3000;    // the holder stops commanding when its last beat is older
    static constexpr int kStaleMs = 6000;    // a holder silent this long has its session ended
    // Previous holder's heartbeat older than this at start-up: the campus was unsupervised
    // and its live state is stale (it is reset as after a crash).
    static constexpr int kColdStartSec = 60;
    static constexpr qint64 kLockKey = 0x746f7276;   // "torv"

    // The lease of these settings (PostgreSQL only: lease() is false otherwise), taken under
    // this console's name.
    ConsoleLease(DbSettings settings, QString name, QObject* parent = nullptr);
    ~ConsoleLease() override;

    // Whether this installation has a lease at all (PostgreSQL).
    static bool usesLease(const DbSettings& settings) { return settings.engine == DbEngine::Postgres; }
    bool hasLease() const { return usesLease(m_settings); }

    // Starts the thread; waits up to waitMs for its first attempt (start-up decides on it).
    void start(int waitMs = 3000);
    // Active: the lease held and beaten within kLeaseMs (always without a lease).
    bool isActive() const;
    QString name() const { return m_name; }
    // The active console's name as last read ("" when nobody holds the lease); this
    // console's own while active.
    QString activeName() const;
    // When this console took the lease: who held it before, and whether the campus was
    // unsupervised long enough (kColdStartSec) that its state is stale.
    QString previousName() const;
    // How often this console took the lease during this run (previousName() is of the last).
    quint64 takes() const { return m_takes.load(); }
    bool coldStart() const { return m_coldStart.load(); }
    // The database answered the lease thread within kLeaseMs (always without a lease): a
    // statement now is not likely to wait for a lost connection.
    bool answering() const;
    // The last problem with the lease connection ("" while it works).
    QString problem() const;

    // The process-wide lease (null: none, the console is active).
    static ConsoleLease* main();
    static void setMain(ConsoleLease* lease);

    // What `torvel --lease-status` prints and returns: 0 when `name` holds the lease now
    // (or there is no lease), 1 when another does or nobody, 2 when the database cannot tell.
    static int status(const DbSettings& settings, const QString& name, QString* text);

signals:
    // On the thread that made the lease, when isActive() changes.
    void activeChanged(bool active);

private:
    class Worker;
    void poll();

    const DbSettings m_settings;
    const QString m_name;
    std::unique_ptr<QThread> m_thread;
    QTimer* m_poll = nullptr;
    mutable std::mutex m_mutex;
    QString m_activeName, m_previousName, m_problem;
    std::atomic<bool> m_held{false};
    std::atomic<qint64> m_lastBeatMs{0};   // monotonic ms when the last successful beat was sent
    std::atomic<bool> m_coldStart{false};
    std::atomic<quint64> m_takes{0};
    std::atomic<qint64> m_lastAnswerMs{0};   // monotonic ms of the last answer of the database
    std::atomic<bool> m_firstDone{false};
    bool m_wasActive = false;
};

// The console may command, supervise and run the schedule: it holds the lease, or there is none.
bool consoleActive();
// The active console's name for the standby's notices.
QString activeConsoleName();

} // namespace torvel
