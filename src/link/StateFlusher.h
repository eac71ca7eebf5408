#pragma once
// Writing the live classroom state behind, off the user-interface thread: the window's
// thread takes a copy of what changed (a batch) and hands it to a thread of its own, which
// writes it over a database connection of its own (the main connection's settings) in one
// transaction. At most one batch is in flight; its result comes back to be taken by the
// window's thread, a failed batch with its rows so that they can be marked again.

#include "data/Database.h"

#include <QString>
#include <QStringList>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QThread;

namespace torvel {

// The columns of one classroom's KONGZHI row to write: bit i of `columns` set means
// values[i] is written to column i; the others keep what the row holds.
struct FlushRow {
    QString ip;
    quint32 columns = 0;
    std::vector<QString> values;
};
using FlushBatch = std::vector<FlushRow>;

struct FlushResult {
    bool ok = false;
    quint64 statements = 0;
    qint64 writeNs = 0;        // the time the thread spent on it
    QString error;             // the driver's text of a failure
    FlushBatch batch;          // the rows handed over
    // SQLite: another connection committed since the flusher's previous commit (its
    // `PRAGMA data_version` moved).
    bool othersCommitted = false;
};

// Writes one batch into KONGZHI in one transaction over db: on PostgreSQL one
// `UPDATE ... FROM (VALUES ...)` for up to 512 rows (prepared in a few fixed sizes), on the
// other engines one prepared keyed update per row. `columns` names the columns by index.
// True when everything was committed; statements run are added to *statements.
bool writeStateRows(Database& db, const QStringList& columns, const FlushBatch& batch, quint64* statements);

class StateFlusher {
public:
    // Whether a connection of its own can see what the main one sees (not so for an SQLite
    // database in memory).
    static bool canOpenSecondConnection(const DbSettings& settings);

    StateFlusher(DbSettings settings, QStringList columns);
    // Waits for the batch in flight (it is written), then closes the connection.
    ~StateFlusher();
    StateFlusher(const StateFlusher&) = delete;
    StateFlusher& operator=(const StateFlusher&) = delete;

    // A batch was handed over and its result has not been taken yet.
    bool busy() const;
    // Hands a batch over; false (nothing done) while another is in flight. A lost connection
    // is opened again before the batch when the last attempt is at least reconnectAfterMs
    // ago, or its own growing pause has passed (whichever comes first): a caller that knows
    // the server is back (the main connection works) need not wait for the pause.
    static constexpr int kOwnPause = std::numeric_limits<int>::max();
    bool submit(FlushBatch batch, int reconnectAfterMs = kOwnPause);
    // The result of the batch in flight once it is there.
    std::optional<FlushResult> take();
    // Waits up to timeoutMs for the batch in flight and takes its result; nothing when no
    // batch is in flight or it is still being written.
    std::optional<FlushResult> wait(int timeoutMs);
    // PostgreSQL: the server process of the flusher's connection (its notifications are this
    // console's own); empty before the first batch. Safe from any thread.
    QString serverPid() const;

private:
    void run();

    const DbSettings m_settings;
    const QStringList m_columns;
    std::unique_ptr<QThread> m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;   // the thread: a batch or the end
    std::condition_variable m_done;   // the owner: a result
    std::optional<FlushBatch> m_job;
    int m_reconnectAfterMs = kOwnPause;
    std::optional<FlushResult> m_result;
    bool m_inFlight = false;          // owner's view: submitted, result not taken
    bool m_stop = false;
    QString m_pid;
};

} // namespace torvel
