#include "link/StateFlusher.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSqlQuery>
#include <QThread>
#include <atomic>
#include <chrono>

namespace torvel {

namespace {

// One keyed statement per row (SQLite, ODBC): every column, unchanged ones bound NULL.
QString keyedUpdateSql(const QStringList& columns)
{
    QString s = QStringLiteral("update KONGZHI set ");
    for (qsizetype i = 0; i < columns.size(); ++i) {
        if (i)
            s += QStringLiteral(", ");
        s += QString::fromLatin1("%1 = coalesce(?, %1)").arg(columns[i]);
    }
    return s + QStringLiteral(" where ctl_ip = ?");
}

// Many rows in one statement (PostgreSQL): a list of values joined to the table. Rows past
// the last real one are padded with a NULL address, which matches no row.
QString manyRowsUpdateSql(const QStringList& columns, int rows)
{
    const qsizetype n = columns.size();
    QString s = QStringLiteral("update KONGZHI as k set ");
    for (qsizetype i = 0; i < n; ++i) {
        if (i)
            s += QStringLiteral(", ");
        s += QString::fromLatin1("%1 = coalesce(v.c%2, k.%1)").arg(columns[i]).arg(i);
    }
    s += QStringLiteral(" from (values ");
    QString first = QStringLiteral("(cast(? as text)");
    for (qsizetype i = 0; i < n; ++i)
        first += QStringLiteral(", cast(? as text)");
    first += QLatin1Char(')');
    QString other = QStringLiteral("(?");
    for (qsizetype i = 0; i < n; ++i)
        other += QStringLiteral(", ?");
    other += QLatin1Char(')');
    for (int r = 0; r < rows; ++r)
        s += (r ? QStringLiteral(", ") + other : first);
    s += QStringLiteral(") as v(ip");
    for (qsizetype i = 0; i < n; ++i)
        s += QStringLiteral(", c%1").arg(i);
    return s + QStringLiteral(") where k.ctl_ip = v.ip");
}

void appendValues(QVariantList& values, const FlushRow& row, qsizetype columns, const QVariant& null)
{
    for (qsizetype c = 0; c < columns; ++c)
        values << ((row.columns & (1u << c)) && size_t(c) < row.values.size() ? QVariant(row.values[size_t(c)]) : null);
}

} // namespace

bool writeStateRows(Database& db, const QStringList& columns, const FlushBatch& batch, quint64* statements)
{
    const QVariant null{QMetaType(QMetaType::QString)};
    const qsizetype n = columns.size();
    const bool transaction = db.beginTransaction();
    bool ok = true;
    if (db.engine() == DbEngine::Postgres) {
        // One statement for many rows, in a few fixed sizes (each prepared once).
        static constexpr int kSizes[] = {1, 8, 64, 512};
        thread_local QHash<QString, QString> sqlByShape;
        size_t next = 0;
        while (ok && next < batch.size()) {
            const size_t left = batch.size() - next;
            int size = kSizes[std::size(kSizes) - 1];
            for (int s : kSizes)
                if (size_t(s) >= left) {
                    size = s;
                    break;
                }
            QVariantList values;
            values.reserve(size * (n + 1));
            for (int i = 0; i < size; ++i) {
                if (next + size_t(i) < batch.size()) {
                    const FlushRow& row = batch[next + size_t(i)];
                    values << row.ip;
                    appendValues(values, row, n, null);
                } else {
                    for (qsizetype c = 0; c <= n; ++c)
                        values << null;
                }
            }
            const QString shape = QString::number(size) + QLatin1Char(':') + columns.join(QLatin1Char(','));
            auto it = sqlByShape.find(shape);
            if (it == sqlByShape.end())
                it = sqlByShape.insert(shape, manyRowsUpdateSql(columns, size));
            ok = db.execCached(*it, values);
            ++*statements;
            next += size_t(size);
        }
    } else {
        const QString sql = keyedUpdateSql(columns);
        for (const FlushRow& row : batch) {
            QVariantList values;
            values.reserve(n + 1);
            appendValues(values, row, n, null);
            values << row.ip;
            ++*statements;
            if (!db.execCached(sql, values)) {
                ok = false;
                break;
            }
        }
    }
    // Committed even after a failure: a server then undoes the transaction, and a lost
    // connection is noticed by the commit. What failed is written again, whole.
    if (transaction && !db.commit())
        ok = false;
    return ok;
}

bool StateFlusher::canOpenSecondConnection(const DbSettings& settings)
{
    if (settings.engine != DbEngine::Sqlite)
        return true;
    const QString path = settings.sqlitePath.trimmed();
    return !path.isEmpty() && path != QLatin1String(":memory:") && !path.startsWith(QLatin1String("file::memory:"));
}

StateFlusher::StateFlusher(DbSettings settings, QStringList columns)
    : m_settings(std::move(settings)), m_columns(std::move(columns))
{
    m_thread.reset(QThread::create([this] { run(); }));
    m_thread->setObjectName(QStringLiteral("state-flusher"));
    m_thread->start();
}

StateFlusher::~StateFlusher()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread->wait();
}

bool StateFlusher::busy() const
{
    std::lock_guard lock(m_mutex);
    return m_inFlight;
}

bool StateFlusher::submit(FlushBatch batch, int reconnectAfterMs)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_inFlight)
            return false;
        m_inFlight = true;
        m_job = std::move(batch);
        m_reconnectAfterMs = reconnectAfterMs;
    }
    m_wake.notify_one();
    return true;
}

std::optional<FlushResult> StateFlusher::take()
{
    std::lock_guard lock(m_mutex);
    if (!m_result)
        return std::nullopt;
    std::optional<FlushResult> r = std::move(m_result);
    m_result.reset();
    m_inFlight = false;
    return r;
}

std::optional<FlushResult> StateFlusher::wait(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    if (!m_inFlight)
        return std::nullopt;
    if (!m_done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_result.has_value(); }))
        return std::nullopt;
    std::optional<FlushResult> r = std::move(m_result);
    m_result.reset();
    m_inFlight = false;
    return r;
}

QString StateFlusher::serverPid() const
{
    std::lock_guard lock(m_mutex);
    return m_pid;
}

void StateFlusher::run()
{
    static std::atomic<int> serial{0};
    QString lastError;   // outlives the connection that reports into it
    Database db(QStringLiteral("torvel-flush-%1").arg(++serial));
    db.setErrorReporter([&lastError](const QString& text) { lastError = text; });
    bool opened = false;
    QElapsedTimer sinceAttempt;       // the last attempt to open or reopen the connection
    int pauseMs = Database::kFirstRetryMs;
    qint64 dataVersion = -1;
    bool pidKnown = false;            // of the connection open now
    for (;;) {
        FlushBatch batch;
        int reconnectAfterMs = kOwnPause;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || m_job.has_value(); });
            if (!m_job)
                break;   // stopped, nothing left to write
            batch = std::move(*m_job);
            m_job.reset();
            reconnectAfterMs = m_reconnectAfterMs;
        }
        FlushResult r;
        lastError.clear();
        QElapsedTimer spent;
        spent.start();
        // A caller in a hurry (a reader waits) gets one more try when the connection turns out
        // to be lost only now (the server was restarted while this connection was idle).
        for (int attempt = 0; attempt < (reconnectAfterMs == 0 ? 2 : 1) && !r.ok; ++attempt) {
            // The connection: opened at the first batch; one that is lost (noticed by a failed
            // statement, or closed by the driver while idle) opened again, with growing pauses
            // (the database's own timer does not run on this thread).
            auto due = [&](int pause) {
                return !sinceAttempt.isValid() || sinceAttempt.elapsed() >= std::min(pause, reconnectAfterMs);
            };
            if (!db.isOpen()) {
                if (opened && db.isAway()) {
                    if (due(db.retryDelayMs())) {
                        sinceAttempt.start();
                        db.retryNow();
                        pidKnown = false;
                    }
                } else if (due(pauseMs)) {
                    sinceAttempt.start();
                    QString why;
                    opened = db.OpenMainDatabase(m_settings, &why);
                    pidKnown = false;
                    pauseMs = opened ? Database::kFirstRetryMs : std::min(pauseMs * 2, Database::kLongestRetryMs);
                    if (!opened)
                        lastError = why;
                }
            }
            if (opened && db.isOpen()) {
                if (db.engine() == DbEngine::Postgres && !pidKnown) {
                    // Known before the first commit of this connection, so that the
                    // notifications it causes are recognised.
                    QSqlQuery& q = db.cached(QStringLiteral("select pg_backend_pid()"));
                    if (q.exec() && q.next()) {
                        const QString pid = q.value(0).toString();
                        std::lock_guard lock(m_mutex);
                        m_pid = pid;
                        pidKnown = true;
                    }
                    q.finish();
                }
                r.ok = writeStateRows(db, m_columns, batch, &r.statements);
                if (r.ok && db.engine() == DbEngine::Sqlite) {
                    QSqlQuery& q = db.cached(QStringLiteral("pragma data_version"));
                    if (q.exec() && q.next()) {
                        const qint64 v = q.value(0).toLongLong();
                        r.othersCommitted = dataVersion >= 0 && v != dataVersion;
                        dataVersion = v;
                    }
                    q.finish();
                }
            }
            if (!r.ok && db.isOpen())
                db.checkConnection();
            if (db.isOpen())
                break;   // refused, not lost: once is enough
        }
        r.writeNs = spent.nsecsElapsed();
        if (!r.ok)
            r.error = lastError.isEmpty() ? QStringLiteral("database not open") : lastError;
        r.batch = std::move(batch);
        {
            std::lock_guard lock(m_mutex);
            m_result = std::move(r);
        }
        m_done.notify_all();
    }
}

} // namespace torvel
