#pragma once
// Writing the live classroom state behind, off the user-interface thread: the window's
// thread takes a copy of what changed (a batch) and hands it to a thread of its own, which
// writes it over a database connection of its own (the main connection's settings, with a
// lock and a statement time-out) in one transaction. At most one batch is in flight; its
// result comes back to be taken by the window's thread, a failed batch (or the rows another
// session held locked) with its rows so that they can be marked again.
//
// Where the database keeps a change log (SQLite, below), the thread also reads which
// classrooms other connections changed: the log's entries between two of its own commits
// are someone else's.

#include "data/Database.h"

#include <QString>
#include <QStringList>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QThread;

namespace torvel {

// The columns of one classroom's KONGZHI row to write: bit i of `columns` set means
// values[i] is written to column i; the others keep what the row holds. A column whose bit
// is also set in `increments` is added to (values[i] is a whole number of its own), not
// overwritten, so that a change made meanwhile by someone else (a reset) stays.
struct FlushRow {
    QString ip;
    quint32 columns = 0;
    quint32 increments = 0;
    std::vector<QString> values;
};
using FlushBatch = std::vector<FlushRow>;

struct FlushResult {
    bool ok = false;
    quint64 statements = 0;
    qint64 writeNs = 0;        // the time the thread spent on it
    QString error;             // the driver's text of a failure
    FlushBatch batch;          // the rows handed over
    // Rows of the batch that were not written although the transaction was (another
    // session held them locked, or they are gone): by their place in `batch`.
    std::vector<size_t> skipped;
    // Classrooms (ctl_ip) other connections changed since the last look, or all of them
    // (too many to name, or the log was cut before they were read).
    QStringList changed;
    bool changedAll = false;
};

// Writes one batch into KONGZHI in one transaction over db: on PostgreSQL one
// `UPDATE ... FROM (VALUES ...)` for up to 512 rows (prepared in a few fixed sizes), on the
// other engines one prepared keyed update per row. `columns` names the columns by index.
// On PostgreSQL (also behind ODBC) a row another session holds locked is skipped rather than
// waited for: its place in the batch goes into *skipped. True when the transaction was
// committed; statements run are added to *statements. Only the columns of `incrementable`
// (bits) may be written as increments.
bool writeStateRows(Database& db, const QStringList& columns, quint32 incrementable, const FlushBatch& batch,
                    quint64* statements, std::vector<size_t>* skipped = nullptr);

// The change log: a table of the ctl_ip of every KONGZHI and ZKKIND row inserted, updated
// or deleted, in commit order, filled by triggers. Kept on SQLite (also behind ODBC), where
// one connection writes at a time. True when it is there (created if need be).
bool ensureChangeLog(Database& db);
// The number of the last entry of the log (0 for none); -1 when it cannot be read.
qint64 changeLogPosition(Database& db);

class StateFlusher {
public:
    // Whether a connection of its own can see what the main one sees (not so for an SQLite
    // database in memory).
    static bool canOpenSecondConnection(const DbSettings& settings);
    // How long the thread's statements may wait for another session's lock, and run at all.
    static constexpr int kLockTimeoutMs = 1000;
    static constexpr int kStatementTimeoutMs = 10000;

    StateFlusher(DbSettings settings, QStringList columns, quint32 incrementable);
    // Waits for the batch in flight (the connection's time-outs bound it), then closes the
    // connection.
    ~StateFlusher();
    StateFlusher(const StateFlusher&) = delete;
    StateFlusher& operator=(const StateFlusher&) = delete;

    // A batch was handed over and its result has not been taken yet.
    bool busy() const;
    // Hands a batch over (it may be empty: the thread then only looks at the change log);
    // false (nothing done) while another is in flight. `changesFrom`: the change log's entries
    // up to here are known (the window's thread read the state after them); -1 where there is
    // no change log. A lost connection is opened again before the batch when the last attempt
    // is at least reconnectAfterMs ago, or its own growing pause has passed (whichever comes
    // first): a caller that knows the server is back (the main connection works) need not
    // wait for the pause.
    static constexpr int kOwnPause = std::numeric_limits<int>::max();
    bool submit(FlushBatch batch, qint64 changesFrom = -1, int reconnectAfterMs = kOwnPause);
    // The result of the batch in flight once it is there.
    std::optional<FlushResult> take();
    // Waits up to timeoutMs for the batch in flight and takes its result; nothing when no
    // batch is in flight or it is still being written.
    std::optional<FlushResult> wait(int timeoutMs);
    // PostgreSQL: the server process of the flusher's connection (its notifications are this
    // console's own); empty before the first batch. Safe from any thread.
    QString serverPid() const;
    // The thread ended (its object stays until the owner lets it go).
    bool finished() const;

private:
    struct Job {
        FlushBatch batch;
        qint64 changesFrom = -1;
        int reconnectAfterMs = kOwnPause;
    };
    void run();

    const DbSettings m_settings;
    const QStringList m_columns;
    const quint32 m_incrementable;
    std::unique_ptr<QThread> m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;   // the thread: a batch or the end
    std::condition_variable m_done;   // the owner: a result
    std::optional<Job> m_job;
    std::optional<FlushResult> m_result;
    bool m_inFlight = false;          // owner's view: submitted, result not taken
    bool m_stop = false;
    QString m_pid;
};

} // namespace torvel
