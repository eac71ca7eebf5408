#include "data/Database.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlRecord>
#include <QTextStream>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace torvel {

namespace {
Database* g_main = nullptr;

QString driverText(const QSqlError& e)
{
    QString t = e.text().trimmed();
    return t.isEmpty() ? QStringLiteral("database error") : t;
}

// SQLite's answer when another connection holds the lock a statement needs (SQLITE_BUSY,
// SQLITE_LOCKED, also in their extended forms).
bool sqliteBusy(const QSqlError& e)
{
    bool ok = false;
    const int code = e.nativeErrorCode().toInt(&ok);
    return ok && ((code & 0xff) == 5 || (code & 0xff) == 6);
}

// A name the server shows for the connection: letters, digits, '-' and '_' only.
QString applicationName(const QString& connection)
{
    QString name;
    for (QChar c : connection)
        if (c.isLetterOrNumber() || c == u'-' || c == u'_')
            name += c;
    return name.left(60);
}

// Pause before a record that found the database busy is tried again.
constexpr int kBusyRetryMs = 100;
} // namespace

QString odbcDataSourceName(const QString& setting)
{
    QString name = setting.trimmed();
    if (name.startsWith(QLatin1String("DSN="), Qt::CaseInsensitive) && !name.contains(QLatin1String("DRIVER="), Qt::CaseInsensitive)) {
        name = name.mid(4);
        while (name.endsWith(QLatin1Char(';')))
            name.chop(1);
    }
    return name;
}

QString Cursor::GetText(int pos) const
{
    if (!m_query || m_end || pos < 0 || pos >= m_columns)
        return QString();
    const QVariant v = m_query->value(pos);
    return v.isNull() ? QString() : v.toString();
}

void Cursor::MoveNext()
{
    if (m_query && !m_end)
        m_end = !m_query->next();
}

void Cursor::Close()
{
    m_query.reset();
    m_end = true;
}

Database::Database(QString connectionName) : m_name(std::move(connectionName)) {}

Database::~Database()
{
    close();
    m_dead.reset();
    const QString dead = m_name + QStringLiteral(".away");
    if (QSqlDatabase::contains(dead))
        QSqlDatabase::removeDatabase(dead);
    if (g_main == this)
        g_main = nullptr;
}

Database& Database::main()
{
    if (!g_main) {
        static Database fallback;
        g_main = &fallback;
    }
    return *g_main;
}

void Database::setMain(Database* db) { g_main = db; }

QSqlDatabase Database::connection() const { return QSqlDatabase::database(m_name, false); }

bool Database::isOpen() const
{
    return !m_away && QSqlDatabase::contains(m_name) && connection().isOpen();
}

void Database::dropConnection()
{
    qDeleteAll(m_cache);
    m_cache.clear();
    if (QSqlDatabase::contains(m_name)) {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    // Removing the connection took its driver: these now free nothing on the server.
    m_retired.clear();
}

void Database::close()
{
    if (!m_pending.empty())
        qWarning("database: %d record(s) still waiting for the database are dropped", int(m_pending.size()));
    m_pending.clear();
    m_transactionRecords.clear();
    m_inTransaction = false;
    m_away = false;
    m_retryMs = kFirstRetryMs;
    m_retryTimer.reset();
    dropConnection();
}

bool readPasswordFile(const QString& path, QString* password, QString* error)
{
    // Like libpq's own password file: a secret that others can read is no secret.
    const QFileInfo info(path);
    if (!info.exists()) {
        *error = QStringLiteral("the password file %1 does not exist").arg(path);
        return false;
    }
    if (info.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)) {
        *error = QStringLiteral("the password file %1 can be read by group or others; "
                                "make it readable by its owner only (chmod 600 %1)")
                     .arg(path);
        return false;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the password file %1: %2").arg(path, f.errorString());
        return false;
    }
    *password = QString::fromUtf8(f.readLine()).trimmed();
    return true;
}

bool Database::OpenMainDatabase(const DbSettings& s, QString* error)
{
    dropConnection();
    m_settings = s;
    m_engine = s.engine;
    m_away = false;
    m_inTransaction = false;
    m_retryMs = kFirstRetryMs;
    QString why;
    if (!openConnection(&why)) {
        m_lastError = why;
        if (error)
            *error = why;
        return false;
    }
    if (!m_pending.empty())
        scheduleRetry(0);
    return true;
}

bool Database::openConnection(QString* error)
{
    const DbSettings& s = m_settings;
    QSqlDatabase db;
    switch (s.engine) {
    case DbEngine::Sqlite:
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(s.sqlitePath);
        if (s.lockTimeoutMs > 0)
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(s.lockTimeoutMs));
        break;
    case DbEngine::Odbc:
        db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), m_name);
        // Qt's driver builds "DSN=<name>" itself from a bare name (and never prompts), so the
        // classic connection text "DSN=QMTR;;" is reduced to the name.
        db.setDatabaseName(odbcDataSourceName(s.odbcDsn));
        // The login gives up after the connect timeout; a request on an established
        // connection after a longer while.
        db.setConnectOptions(QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1;SQL_ATTR_CONNECTION_TIMEOUT=%2")
                                 .arg(s.connectTimeoutSec)
                                 .arg(std::max(10, s.connectTimeoutSec * 3)));
        break;
    case DbEngine::Postgres: {
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
        db.setHostName(s.pgHost);
        db.setPort(s.pgPort);
        db.setDatabaseName(s.pgDatabase);
        db.setUserName(s.pgUser);
        if (!s.pgPasswordFile.isEmpty()) {
            QString password, why;
            if (!readPasswordFile(s.pgPasswordFile, &password, &why)) {
                db = QSqlDatabase();
                close();
                m_lastError = why;
                if (error)
                    *error = why;
                return false;
            }
            db.setPassword(password);
        }
        // Opening gives up after the connect timeout (libpq's minimum is 2 s); a server that
        // vanishes from the network is noticed by keepalives and the unacknowledged-data
        // timeout instead of the system's TCP timeout.
        // The connection's name tells the server's administrator (pg_stat_activity) which of
        // the console's connections a session is.
        db.setConnectOptions(QStringLiteral("connect_timeout=%1;keepalives_idle=10;keepalives_interval=3;"
                                            "keepalives_count=3;tcp_user_timeout=%2;application_name=%3")
                                 .arg(std::max(2, s.connectTimeoutSec))
                                 .arg(std::max(10, s.connectTimeoutSec * 3) * 1000)
                                 .arg(applicationName(m_name)));
        break;
    }
    }
    if (!db.open()) {
        if (error)
            *error = driverText(db.lastError());
        db = QSqlDatabase();
        dropConnection();
        return false;
    }
    m_bracketsOk = true;
    m_postgresDialect = s.engine == DbEngine::Postgres
        || (s.engine == DbEngine::Odbc && db.driver()->dbmsType() == QSqlDriver::PostgreSQL);
    if (s.engine == DbEngine::Sqlite) {
        QSqlQuery q(db);
        q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    } else if (s.engine == DbEngine::Postgres) {
        m_bracketsOk = false;
    } else {
        // An ODBC source may sit on any engine: find out once whether [name] quoting works.
        QSqlQuery q(db);
        m_bracketsOk = q.exec(QStringLiteral("SELECT 1 AS [x]"));
    }
    applyTimeouts(db);
    return true;
}

void Database::applyTimeouts(QSqlDatabase& db)
{
    const DbSettings& s = m_settings;
    if (s.lockTimeoutMs <= 0 && s.statementTimeoutMs <= 0)
        return;
    QSqlQuery q(db);
    if (m_postgresDialect) {
        // Session settings: they hold for every later statement of this connection.
        if (s.lockTimeoutMs > 0)
            q.exec(QStringLiteral("SET lock_timeout = %1").arg(s.lockTimeoutMs));
        if (s.statementTimeoutMs > 0)
            q.exec(QStringLiteral("SET statement_timeout = %1").arg(s.statementTimeoutMs));
    } else if (s.engine == DbEngine::Odbc && s.lockTimeoutMs > 0) {
        // An SQLite source behind ODBC takes its busy timeout as a pragma; any other engine
        // refuses the statement and keeps its own.
        if (!q.exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(s.lockTimeoutMs)))
            qInfo("database: the ODBC source keeps its own lock timeout (%s)", qPrintable(q.lastError().text()));
    }
}

QString Database::adapt(const QString& sql) const
{
    if (m_bracketsOk)
        return sql;
    static const QRegularExpression bracketed(QStringLiteral("\\[([A-Za-z_][A-Za-z0-9_]*)\\]"));
    QString out = sql;
    out.replace(bracketed, QStringLiteral("\"\\1\""));
    return out;
}

void Database::report(const QString& text)
{
    m_lastError = text;
    if (m_reporter)
        m_reporter(text);
    else
        std::fprintf(stderr, "torvel: database: %s\n", qPrintable(text));
}

// ---------------------------------------------------------------------------
// A lost connection

bool Database::connectionLost()
{
    // A file database does not go away; inside a transaction a server refuses every
    // statement after the first failure, so the commit decides there.
    if (m_engine == DbEngine::Sqlite || m_inTransaction || m_away)
        return false;
    QSqlDatabase db = connection();
    if (!db.isValid() || !db.isOpen())
        return true;
    QSqlQuery probe(db);
    return !probe.exec(QStringLiteral("SELECT 1"));
}

bool Database::checkConnection()
{
    if (m_away || m_inTransaction)
        return !m_away;
    if (!connectionLost())
        return true;
    goAway(m_lastError.isEmpty() ? QStringLiteral("connection lost") : m_lastError);
    return false;
}

void Database::failed(const QString& text)
{
    if (connectionLost())
        goAway(text);
    report(text);
}

void Database::goAway(const QString& text)
{
    qWarning("database: connection lost (%s); reconnecting", qPrintable(text));
    m_away = true;
    m_lastError = text;
    // Callers may still hold a statement of the old connection for the rest of their
    // handler: they are freed at the next reconnection attempt, not here.
    for (QSqlQuery* q : std::as_const(m_cache))
        m_retired.emplace_back(q);
    m_cache.clear();
    {
        QSqlDatabase db = connection();
        db.close();
    }
    m_retryMs = kFirstRetryMs;
    scheduleRetry(m_retryMs);
}

void Database::scheduleRetry(int ms)
{
    if (!m_retryTimer) {
        auto* timer = new QTimer;
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, timer, [this] { retryNow(); });
        m_retryTimer.reset(timer);
    }
    auto* timer = static_cast<QTimer*>(m_retryTimer.get());
    if (!timer->isActive() || timer->remainingTime() > ms)
        timer->start(ms);
}

bool Database::retryScheduled() const
{
    return m_retryTimer && static_cast<QTimer*>(m_retryTimer.get())->isActive();
}

void Database::retryNow()
{
    if (m_retryTimer)
        static_cast<QTimer*>(m_retryTimer.get())->stop();
    if (m_away) {
        m_dead.reset();
        dropConnection();
        QString why;
        if (!openConnection(&why)) {
            // Not a failed statement: the open notice keeps counting those. The text is
            // what the next fast failure reports.
            m_lastError = why;
            m_retryMs = std::min(m_retryMs * 2, kLongestRetryMs);
            scheduleRetry(m_retryMs);
            return;
        }
        m_away = false;
        m_retryMs = kFirstRetryMs;
        qInfo("database: connection restored; %d record(s) waiting", int(m_pending.size()));
    }
    if (!writeRecords()) {
        if (!m_away)
            scheduleRetry(m_retryMs);   // a failed commit with a file database: try again later
    }
}

// ---------------------------------------------------------------------------
// Records

bool Database::enqueue(Record record, int retryMs)
{
    if (int(m_pending.size()) >= m_queueLimit) {
        ++m_refused;
        report(m_lastError.isEmpty() ? QStringLiteral("database not open") : m_lastError);
        return false;
    }
    m_pending.push_back(std::move(record));
    if (!m_away)
        scheduleRetry(retryMs);
    return true;
}

// One record, on SQLite without waiting for another connection's write lock (it is then
// `busy` and tried again later). Inside a transaction the lock is held already.
bool Database::execRecord(const Record& r, QString* error, bool* busy)
{
    *busy = false;
    const bool noWait = m_engine == DbEngine::Sqlite && !m_inTransaction;
    if (noWait)
        cached(QStringLiteral("PRAGMA busy_timeout = 0")).exec();
    QSqlQuery* q = prepared(r.sql, error);
    const bool ok = q && bindAndExec(*q, r.values, error, noWait ? busy : nullptr);
    if (noWait) {
        const int normal = m_settings.lockTimeoutMs > 0 ? m_settings.lockTimeoutMs : 5000;
        cached(QStringLiteral("PRAGMA busy_timeout = %1").arg(normal)).exec();
    }
    return ok;
}

// Writes waiting records, oldest first, a bounded number per call so that a long queue
// never holds the thread; true once none is left.
bool Database::writeRecords()
{
    constexpr int kPerCall = 200;
    if (m_pending.empty())
        return true;
    if (m_away || m_inTransaction || !isOpen()) {
        scheduleRetry(m_retryMs);
        return false;
    }
    for (int n = 0; n < kPerCall && !m_pending.empty(); ++n) {
        const Record& r = m_pending.front();
        QString error;
        bool busy = false;
        if (execRecord(r, &error, &busy)) {
            m_pending.pop_front();
            continue;
        }
        if (busy) {
            scheduleRetry(kBusyRetryMs);   // still locked by another connection: later
            return false;
        }
        if (connectionLost()) {
            goAway(error);   // the record stays first in line
            report(error);
            return false;
        }
        // The record itself is refused by the database: keeping it would block the rest.
        qWarning("database: a waiting record was refused: %s", qPrintable(error));
        m_pending.pop_front();
        report(error);
    }
    if (!m_pending.empty())
        scheduleRetry(0);
    return m_pending.empty();
}

bool Database::ExecuteRecord(const QString& sql, const QVariantList& values)
{
    if (m_watch) {
        m_watch(sql, false);
        const bool ok = executeRecord(sql, values);
        if (ok && m_watch)
            m_watch(sql, true);
        return ok;
    }
    return executeRecord(sql, values);
}

bool Database::executeRecord(const QString& sql, const QVariantList& values)
{
    Record record{sql, values};
    if (m_away || !m_pending.empty())
        return enqueue(std::move(record), m_pending.empty() ? 0 : m_retryMs);
    if (!isOpen()) {
        report(QStringLiteral("database not open"));
        return false;
    }
    QString error;
    bool busy = false;
    const bool ok = execRecord(record, &error, &busy);
    if (busy) {
        ++m_busyRecords;
        return enqueue(std::move(record), kBusyRetryMs);
    }
    if (m_inTransaction) {
        // Kept until the commit: a failed commit queues it again.
        m_transactionRecords.push_back(std::move(record));
        if (!ok)
            report(error);
        return ok;
    }
    if (ok)
        return true;
    if (connectionLost()) {
        goAway(error);
        report(error);
        return enqueue(std::move(record), 0);
    }
    report(error);
    return false;
}

// ---------------------------------------------------------------------------
// Statements

bool Database::bindAndExec(QSqlQuery& q, const QVariantList& values, QString* error, bool* busy)
{
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values.at(i));
    if (!q.exec()) {
        *error = driverText(q.lastError());
        if (busy)
            *busy = sqliteBusy(q.lastError());
        return false;
    }
    return true;
}

QSqlQuery* Database::prepared(const QString& sql, QString* error)
{
    auto it = m_cache.find(sql);
    if (it != m_cache.end())
        return *it;
    auto q = std::make_unique<QSqlQuery>(connection());
    if (!q->prepare(adapt(sql))) {
        *error = driverText(q->lastError());
        return nullptr;
    }
    QSqlQuery* raw = q.release();
    m_cache.insert(sql, raw);
    return raw;
}

// A statement that is never run, on a connection of its own that is never opened.
QSqlQuery& Database::deadQuery()
{
    if (!m_dead) {
        const QString dead = m_name + QStringLiteral(".away");
        if (!QSqlDatabase::contains(dead))
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), dead);
        m_dead = std::make_unique<QSqlQuery>(QSqlDatabase::database(dead, false));
    }
    return *m_dead;
}

bool Database::ExecuteStatement(const QString& sql, const QVariantList& values)
{
    if (m_watch)
        m_watch(sql, false);
    if (!isOpen()) {
        report(m_away ? m_lastError : QStringLiteral("database not open"));
        return false;
    }
    QString error;
    bool ok = false;
    {
        QSqlQuery q(connection());
        if (!q.prepare(adapt(sql)))
            error = driverText(q.lastError());
        else
            ok = bindAndExec(q, values, &error);
    }
    if (!ok)
        failed(error);
    else if (m_watch)
        m_watch(sql, true);
    return ok;
}

Cursor Database::OpenQuery(const QString& sql, const QVariantList& values)
{
    if (m_watch)
        m_watch(sql, false);
    Cursor c;
    if (!isOpen()) {
        report(m_away ? m_lastError : QStringLiteral("database not open"));
        return c;
    }
    c.m_query = std::make_unique<QSqlQuery>(connection());
    c.m_query->setForwardOnly(true);
    QString error;
    if (!c.m_query->prepare(adapt(sql))) {
        error = driverText(c.m_query->lastError());
        c.m_query.reset();
        failed(error);
        return c;
    }
    if (!bindAndExec(*c.m_query, values, &error)) {
        c.m_query.reset();
        failed(error);
        return c;
    }
    c.m_ok = true;
    c.m_columns = c.m_query->record().count();
    c.m_end = !c.m_query->next();
    return c;
}

QSqlQuery& Database::cached(const QString& sql)
{
    if (!isOpen())
        return deadQuery();
    QString error;
    if (QSqlQuery* q = prepared(sql, &error))
        return *q;
    failed(error);
    return deadQuery();
}

bool Database::execCached(const QString& sql, const QVariantList& values)
{
    if (!isOpen()) {
        report(m_away ? m_lastError : QStringLiteral("database not open"));
        return false;
    }
    QString error;
    QSqlQuery* q = prepared(sql, &error);
    if (q && bindAndExec(*q, values, &error))
        return true;
    failed(error);
    return false;
}

bool Database::beginTransaction()
{
    if (m_inTransaction || !isOpen())
        return false;
    if (m_engine == DbEngine::Sqlite) {
        // Other connections write too (background imports and exports): a transaction
        // takes the write lock at its start, waiting for theirs, rather than failing at its
        // first write when another connection has written since its first read.
        QSqlQuery q(connection());
        if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
            return false;
    } else if (!connection().transaction()) {
        return false;
    }
    m_inTransaction = true;
    m_transactionRecords.clear();
    return true;
}

bool Database::commit()
{
    if (!m_inTransaction)
        return isOpen() && connection().commit();
    m_inTransaction = false;
    std::vector<Record> records;
    records.swap(m_transactionRecords);
    auto requeue = [&] {
        // Older than anything queued since: they go first.
        m_pending.insert(m_pending.begin(), std::make_move_iterator(records.begin()),
                         std::make_move_iterator(records.end()));
        if (!m_pending.empty())
            scheduleRetry(m_retryMs);
    };
    QSqlDatabase db = connection();
    if (m_away || !db.isOpen()) {
        requeue();
        return false;
    }
    if (db.commit())
        return true;
    const QString text = driverText(db.lastError());
    // A failed COMMIT may leave the transaction open, and every later statement inside it.
    db.rollback();
    requeue();
    if (connectionLost())
        goAway(text);
    report(text);
    return false;
}

bool Database::rollback()
{
    // What the transaction wrote is undone, its records with it.
    m_inTransaction = false;
    m_transactionRecords.clear();
    return connection().rollback();
}

Transaction::Transaction(Database& db) : m_db(db), m_active(db.beginTransaction()) {}

Transaction::~Transaction()
{
    if (m_active)
        m_db.rollback();
}

bool Transaction::commit()
{
    if (!m_active)
        return true;
    m_active = false;
    return m_db.commit();   // a failed commit is rolled back and reported there
}

bool Database::createSchema(QString* error)
{
    // One script for every engine: it quotes with double quotes only.
    const QString res = QStringLiteral(":/schema/schema.sql");
    QFile f(res);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("missing schema resource %1").arg(res);
        return false;
    }
    // Comment lines go first: they may hold semicolons.
    QStringList lines;
    for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n')))
        if (!line.trimmed().startsWith(QLatin1String("--")))
            lines << line;
    QSqlDatabase db = connection();
    db.transaction();
    for (QString stmt : lines.join(QLatin1Char('\n')).split(QLatin1Char(';'))) {
        stmt = stmt.trimmed();
        if (stmt.isEmpty())
            continue;
        QSqlQuery q(db);
        if (!q.exec(stmt)) {
            const QString text = driverText(q.lastError());
            db.rollback();
            if (error)
                *error = text;
            m_lastError = text;
            return false;
        }
    }
    return db.commit();
}

} // namespace torvel
