#include "link/StateFlusher.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <atomic>
#include <chrono>

namespace torvel {

namespace {

// The number at the start of a text column, plus a whole number given as text: what the
// console's own reading of such a column (leading spaces, then digits) gives, in each dialect.
QString incrementExpr(const QString& column, const QString& delta, bool postgres)
{
    if (postgres)
        return QStringLiteral("(coalesce(substring(%1 from '^ *[0-9]+'), '0')::numeric + cast(%2 as numeric))::text")
            .arg(column, delta);
    return QStringLiteral("cast(cast(coalesce(%1, '') as integer) + cast(%2 as integer) as text)").arg(column, delta);
}

// One keyed statement per row (SQLite, ODBC): every column, unchanged ones bound NULL. On
// PostgreSQL a row another session holds locked is left alone (no row is changed then).
QString keyedUpdateSql(const QStringList& columns, quint32 incrementable, bool postgres)
{
    QString s = QStringLiteral("update KONGZHI set ");
    const QString param = postgres ? QStringLiteral("cast(? as text)") : QStringLiteral("?");
    for (qsizetype i = 0; i < columns.size(); ++i) {
        if (i)
            s += QStringLiteral(", ");
        const QString& c = columns[i];
        if (incrementable & (1u << i))
            s += QStringLiteral("%1 = case when %2 is null then coalesce(%2, %1) else %3 end")
                     .arg(c, param, incrementExpr(c, param, postgres));
        else
            s += QStringLiteral("%1 = coalesce(%2, %1)").arg(c, param);
    }
    s += QStringLiteral(" where ctl_ip = ?");
    if (postgres)
        s += QStringLiteral(" and ctid in (select ctid from KONGZHI where ctl_ip = ? for update skip locked)");
    return s;
}

int incrementableCount(const QStringList& columns, quint32 incrementable)
{
    int n = 0;
    for (qsizetype i = 0; i < columns.size(); ++i)
        n += (incrementable >> i) & 1u;
    return n;
}

// Many rows in one statement (PostgreSQL): a list of values joined to the table, the rows
// another session holds locked left out, the rows written returned. Rows past the last real
// one are padded with a NULL address, which matches no row. Each row carries its values,
// then the increments of the incrementable columns.
QString manyRowsUpdateSql(const QStringList& columns, quint32 incrementable, int rows)
{
    const qsizetype n = columns.size();
    const int deltas = incrementableCount(columns, incrementable);
    QString names = QStringLiteral("ip");
    for (qsizetype i = 0; i < n; ++i)
        names += QStringLiteral(", c%1").arg(i);
    for (int d = 0; d < deltas; ++d)
        names += QStringLiteral(", d%1").arg(d);
    QString first = QStringLiteral("(cast(? as text)");
    QString other = QStringLiteral("(?");
    for (qsizetype i = 0; i < n + deltas; ++i) {
        first += QStringLiteral(", cast(? as text)");
        other += QStringLiteral(", ?");
    }
    first += QLatin1Char(')');
    other += QLatin1Char(')');
    QString s = QStringLiteral("with v(%1) as (values ").arg(names);
    for (int r = 0; r < rows; ++r)
        s += (r ? QStringLiteral(", ") + other : first);
    s += QStringLiteral("), l as (select k.ctid as t from KONGZHI k join v on k.ctl_ip = v.ip for update of k skip locked) "
                        "update KONGZHI as k set ");
    int d = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (i)
            s += QStringLiteral(", ");
        const QString& c = columns[i];
        if (incrementable & (1u << i)) {
            const QString delta = QStringLiteral("v.d%1").arg(d++);
            s += QStringLiteral("%1 = case when %2 is null then coalesce(v.c%3, k.%1) else %4 end")
                     .arg(c, delta)
                     .arg(i)
                     .arg(incrementExpr(QStringLiteral("k.") + c, delta, true));
        } else {
            s += QString::fromLatin1("%1 = coalesce(v.c%2, k.%1)").arg(c).arg(i);
        }
    }
    return s + QStringLiteral(" from v where k.ctl_ip = v.ip and k.ctid in (select t from l) returning k.ctl_ip");
}

// The values of one row: each column's (NULL unless written outright), then each
// incrementable column's increment (NULL unless added to).
void appendValues(QVariantList& values, const FlushRow& row, qsizetype columns, quint32 incrementable,
                  const QVariant& null)
{
    auto has = [&](qsizetype c, quint32 mask) {
        return (mask & (1u << c)) && size_t(c) < row.values.size();
    };
    for (qsizetype c = 0; c < columns; ++c)
        values << (has(c, row.columns & ~row.increments) ? QVariant(row.values[size_t(c)]) : null);
    for (qsizetype c = 0; c < columns; ++c)
        if (incrementable & (1u << c))
            values << (has(c, row.columns & row.increments) ? QVariant(row.values[size_t(c)]) : null);
}

// The keyed statement's values in its order: per column its value, and for an incrementable
// one (increment, value, increment); then the address (twice on PostgreSQL).
QVariantList keyedValues(const FlushRow& row, qsizetype columns, quint32 incrementable, bool postgres,
                         const QVariant& null)
{
    QVariantList values;
    values.reserve(columns + 4);
    for (qsizetype c = 0; c < columns; ++c) {
        const bool set = (row.columns & (1u << c)) && size_t(c) < row.values.size();
        const QVariant v = set ? QVariant(row.values[size_t(c)]) : null;
        if (incrementable & (1u << c)) {
            const bool added = set && (row.increments & (1u << c));
            values << (added ? v : null) << (added ? null : v) << (added ? v : null);
        } else {
            values << v;
        }
    }
    values << row.ip;
    if (postgres)
        values << row.ip;
    return values;
}

const QString kLogTable = QStringLiteral("torvel_changes");
constexpr int kMaxChangedRows = 2000;      // more named at once: the whole state is read
constexpr qint64 kKeepChanges = 50000;     // entries kept in the log for slower readers
constexpr qint64 kPruneEveryMs = 60000;

// The log's entries after *seq, into result (the classrooms, or all of them when too many
// or when entries after *seq are gone); *seq moves to the last one read.
bool readChanges(Database& db, qint64* seq, FlushResult* result)
{
    QSqlQuery& q = db.cached(QStringLiteral("select seq, ctl_ip from torvel_changes where seq > ? order by seq limit %1")
                                 .arg(kMaxChangedRows * 2 + 1));
    q.bindValue(0, *seq);
    if (!q.exec())
        return false;
    QSet<QString> ips;
    qint64 first = -1, last = *seq;
    int entries = 0;
    while (q.next()) {
        last = q.value(0).toLongLong();
        if (first < 0)
            first = last;
        ips.insert(q.value(1).toString());
        ++entries;
    }
    q.finish();
    if (entries == 0)
        return true;
    if (first != *seq + 1 || entries > kMaxChangedRows * 2 || ips.size() > kMaxChangedRows)
        result->changedAll = true;
    else
        for (const QString& ip : std::as_const(ips))
            if (!ip.isEmpty())
                result->changed << ip;
    *seq = last;
    return true;
}

} // namespace

namespace {
// The statements of writeStateRows, inside a transaction the caller holds.
bool writeRows(Database& db, const QStringList& columns, quint32 incrementable, const FlushBatch& batch,
               quint64* statements, std::vector<size_t>* skipped)
{
    const QVariant null{QMetaType(QMetaType::QString)};
    const qsizetype n = columns.size();
    bool ok = true;
    if (db.engine() == DbEngine::Postgres) {
        // One statement for many rows, in a few fixed sizes (each prepared once).
        static constexpr int kSizes[] = {1, 8, 64, 512};
        thread_local QHash<QString, QString> sqlByShape;
        const int deltas = incrementableCount(columns, incrementable);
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
            values.reserve(size * (n + deltas + 1));
            for (int i = 0; i < size; ++i) {
                if (next + size_t(i) < batch.size()) {
                    const FlushRow& row = batch[next + size_t(i)];
                    values << row.ip;
                    appendValues(values, row, n, incrementable, null);
                } else {
                    for (qsizetype c = 0; c <= n + deltas; ++c)
                        values << null;
                }
            }
            const QString shape = QString::number(size) + QLatin1Char(':') + QString::number(incrementable)
                + QLatin1Char(':') + columns.join(QLatin1Char(','));
            auto it = sqlByShape.find(shape);
            if (it == sqlByShape.end())
                it = sqlByShape.insert(shape, manyRowsUpdateSql(columns, incrementable, size));
            ok = db.execCached(*it, values);
            ++*statements;
            if (ok) {
                QSqlQuery& q = db.cached(*it);
                QSet<QString> written;
                while (q.next())
                    written.insert(q.value(0).toString());
                q.finish();
                for (size_t i = next; i < std::min(batch.size(), next + size_t(size)); ++i)
                    if (!written.contains(batch[i].ip) && skipped)
                        skipped->push_back(i);
            }
            next += size_t(size);
        }
    } else {
        const bool postgres = db.postgresDialect();
        const QString sql = keyedUpdateSql(columns, incrementable, postgres);
        for (size_t i = 0; i < batch.size(); ++i) {
            ++*statements;
            if (!db.execCached(sql, keyedValues(batch[i], n, incrementable, postgres, null))) {
                ok = false;
                break;
            }
            if (postgres && skipped && db.cached(sql).numRowsAffected() == 0)
                skipped->push_back(i);
        }
    }
    return ok;
}

// Committed even after a failure: a server then undoes the transaction, and a lost
// connection is noticed by the commit. What failed is written again, whole.
bool finish(Database& db, bool transaction, bool ok, std::vector<size_t>* skipped)
{
    if (transaction && !db.commit())
        ok = false;
    if (!ok && skipped)
        skipped->clear();
    return ok;
}
} // namespace

bool writeStateRows(Database& db, const QStringList& columns, quint32 incrementable, const FlushBatch& batch,
                    quint64* statements, std::vector<size_t>* skipped)
{
    const bool transaction = db.beginTransaction();
    const bool ok = writeRows(db, columns, incrementable, batch, statements, skipped);
    return finish(db, transaction, ok, skipped);
}

bool ensureChangeLog(Database& db)
{
    if (db.postgresDialect() || !db.isOpen())
        return false;
    QSqlDatabase c = db.connection();
    QSqlQuery q(c);
    // Only SQLite keeps it (one writer at a time gives its entries in commit order); an
    // ODBC source on another engine is left alone.
    if (!q.exec(QStringLiteral("select sqlite_version()")))
        return false;
    // Already there (the usual case): nothing is written, so no lock is waited for.
    if (q.exec(QStringLiteral("select count(*) from sqlite_master where name in ('torvel_changes', "
                              "'torvel_kongzhi_ins', 'torvel_kongzhi_upd', 'torvel_kongzhi_del', "
                              "'torvel_zkkind_ins', 'torvel_zkkind_upd', 'torvel_zkkind_del')"))
        && q.next() && q.value(0).toInt() == 7)
        return true;
    // A trigger per table and kind of change: the address of every row touched (both, when
    // an update moves a row to another address).
    QStringList statements{QStringLiteral("create table if not exists torvel_changes "
                                          "(seq integer primary key autoincrement, ctl_ip text)")};
    const struct {
        const char* table;
        const char* key;
        const char* prefix;
    } tables[] = {{"KONGZHI", "ctl_ip", "torvel_kongzhi"}, {"ZKKIND", "IPADDR", "torvel_zkkind"}};
    for (const auto& t : tables) {
        const QString table = QLatin1String(t.table), key = QLatin1String(t.key), prefix = QLatin1String(t.prefix);
        statements << QStringLiteral("create trigger if not exists %1_ins after insert on %2 begin "
                                     "insert into torvel_changes (ctl_ip) values (new.%3); end")
                          .arg(prefix, table, key)
                   << QStringLiteral("create trigger if not exists %1_upd after update on %2 begin "
                                     "insert into torvel_changes (ctl_ip) values (old.%3); "
                                     "insert into torvel_changes (ctl_ip) select new.%3 where new.%3 is not old.%3; end")
                          .arg(prefix, table, key)
                   << QStringLiteral("create trigger if not exists %1_del after delete on %2 begin "
                                     "insert into torvel_changes (ctl_ip) values (old.%3); end")
                          .arg(prefix, table, key);
    }
    if (!c.transaction())
        return false;
    for (const QString& sql : statements)
        if (!q.exec(sql)) {
            qWarning("live state: no change log (%s)", qPrintable(q.lastError().text()));
            c.rollback();
            return false;
        }
    return c.commit();
}

qint64 changeLogPosition(Database& db)
{
    QSqlQuery& q = db.cached(QStringLiteral("select seq from sqlite_sequence where name = 'torvel_changes'"));
    if (!q.exec())
        return -1;
    const qint64 seq = q.next() ? q.value(0).toLongLong() : 0;
    q.finish();
    return seq;
}

bool StateFlusher::canOpenSecondConnection(const DbSettings& settings)
{
    if (settings.engine != DbEngine::Sqlite)
        return true;
    const QString path = settings.sqlitePath.trimmed();
    return !path.isEmpty() && path != QLatin1String(":memory:") && !path.startsWith(QLatin1String("file::memory:"));
}

namespace {
DbSettings withTimeouts(DbSettings s)
{
    s.lockTimeoutMs = StateFlusher::kLockTimeoutMs;
    s.statementTimeoutMs = StateFlusher::kStatementTimeoutMs;
    return s;
}
} // namespace

StateFlusher::StateFlusher(DbSettings settings, QStringList columns, quint32 incrementable)
    : m_settings(withTimeouts(std::move(settings))), m_columns(std::move(columns)), m_incrementable(incrementable)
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

bool StateFlusher::finished() const { return m_thread->isFinished(); }

bool StateFlusher::submit(FlushBatch batch, qint64 changesFrom, int reconnectAfterMs)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_inFlight)
            return false;
        m_inFlight = true;
        m_job = Job{std::move(batch), changesFrom, reconnectAfterMs};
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
    if (!m_done.wait_for(lock, std::chrono::milliseconds(std::max(0, timeoutMs)),
                         [this] { return m_result.has_value(); }))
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
    qint64 dataVersion = -1;          // SQLite: of this connection, at the last look at the log
    qint64 seq = -1;                  // the change log's last entry known
    QElapsedTimer sincePrune;
    bool pidKnown = false;            // of the connection open now
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || m_job.has_value(); });
            if (!m_job)
                break;   // stopped, nothing left to write
            job = std::move(*m_job);
            m_job.reset();
        }
        FlushResult r;
        lastError.clear();
        QElapsedTimer spent;
        spent.start();
        if (job.changesFrom > seq)
            seq = job.changesFrom;
        const bool changeLog = job.changesFrom >= 0;
        // A caller in a hurry (a reader waits) gets one more try when the connection turns out
        // to be lost only now (the server was restarted while this connection was idle).
        for (int attempt = 0; attempt < (job.reconnectAfterMs == 0 ? 2 : 1) && !r.ok; ++attempt) {
            // The connection: opened at the first batch; one that is lost (noticed by a failed
            // statement, or closed by the driver while idle) opened again, with growing pauses
            // (the database's own timer does not run on this thread).
            auto due = [&](int pause) {
                return !sinceAttempt.isValid() || sinceAttempt.elapsed() >= std::min(pause, job.reconnectAfterMs);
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
            if (!opened || !db.isOpen())
                continue;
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
            if (job.batch.empty()) {
                // Nothing to write: only what others committed since the last look, when
                // anyone committed at all (the data version of this connection moves then).
                r.ok = true;
                if (changeLog) {
                    QSqlQuery& q = db.cached(QStringLiteral("pragma data_version"));
                    const qint64 v = q.exec() && q.next() ? q.value(0).toLongLong() : -2;
                    q.finish();
                    if (v != dataVersion || v == -2) {
                        if (readChanges(db, &seq, &r))
                            dataVersion = v;
                        else
                            r.changedAll = true;
                    }
                }
                break;
            }
            // Inside the write transaction nobody else writes (SQLite: it holds the lock): the
            // log's entries up to its start are others', those it adds are this batch's own.
            const bool transaction = db.beginTransaction();
            // Without its transaction (SQLite: the write lock not had within the time-out) the
            // batch is not written at all: row by row it would wait for the lock at every row.
            bool ok = transaction;
            if (!transaction && lastError.isEmpty())
                lastError = QStringLiteral("no transaction begun (another connection holds the lock)");
            qint64 mine = -1;
            if (changeLog && transaction) {
                QSqlQuery& q = db.cached(QStringLiteral("pragma data_version"));
                if (q.exec() && q.next())
                    dataVersion = q.value(0).toLongLong();
                q.finish();
                if (!readChanges(db, &seq, &r))
                    r.changedAll = true;   // the log is gone: the state is read whole (and the log made again)
            }
            ok = ok && writeRows(db, m_columns, m_incrementable, job.batch, &r.statements, &r.skipped);
            if (ok && changeLog && transaction) {
                mine = changeLogPosition(db);
                if (!sincePrune.isValid() || sincePrune.elapsed() >= kPruneEveryMs) {
                    sincePrune.start();
                    if (mine > kKeepChanges) {
                        QSqlQuery& q = db.cached(QStringLiteral("delete from torvel_changes where seq <= ?"));
                        q.bindValue(0, mine - kKeepChanges);
                        q.exec();
                        q.finish();
                    }
                }
            }
            r.ok = finish(db, transaction, ok, &r.skipped);
            if (r.ok && mine > seq)
                seq = mine;
            if (!r.ok && db.isOpen())
                db.checkConnection();
            if (db.isOpen())
                break;   // refused, not lost: once is enough
        }
        r.writeNs = spent.nsecsElapsed();
        if (!r.ok)
            r.error = lastError.isEmpty() ? QStringLiteral("database not open") : lastError;
        r.batch = std::move(job.batch);
        {
            std::lock_guard lock(m_mutex);
            m_result = std::move(r);
        }
        m_done.notify_all();
    }
}

} // namespace torvel
