#pragma once
// The data-access service: one main connection shared by the whole console,
// statements with bound values, forward cursors that hand out text by column
// position. Every failure of the main database goes to one error reporter
// (the application shows it to the operator with the driver's text) and the
// caller abandons what it was doing; earlier statements stay committed.
//
// A server connection (PostgreSQL, ODBC) that is lost is noticed at the first failing
// statement: from then on statements fail at once, without touching the network, and a
// timer on this thread reconnects with growing pauses. Records that are data (swipes, log
// records, alarm states) go through ExecuteRecord: while the connection is away they wait
// in order in a bounded queue and are written, oldest first, as soon as it is back.

#include <QHash>
#include <QSqlDatabase>
#include <deque>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>

namespace torvel {

enum class DbEngine { Sqlite, Odbc, Postgres };

struct DbSettings {
    DbEngine engine = DbEngine::Sqlite;
    QString sqlitePath;          // engine Sqlite
    QString odbcDsn = "QMTR";    // engine Odbc: the data source name
    QString pgHost = "127.0.0.1";
    int pgPort = 5432;
    QString pgDatabase = "torvel";
    QString pgUser = "torvel";
    QString pgPasswordFile;      // file holding the password; empty: none
    // Seconds an attempt to open a server connection may take before it gives up (rather
    // than the system's TCP timeout of minutes).
    int connectTimeoutSec = 3;
    // How long a statement may wait for a lock another connection holds, and how long it may
    // run at all, in milliseconds; 0 leaves the engine's own (SQLite waits 5 s for the write
    // lock, a server without end). A statement that runs out fails like any other. Set for
    // connections that must not hang (the writing thread of the live state); applied where
    // the engine has them: PostgreSQL lock_timeout and statement_timeout, SQLite's busy
    // timeout, and through ODBC the same statements where the source is one of these two.
    int lockTimeoutMs = 0;
    int statementTimeoutMs = 0;
};

// The data source name Qt's ODBC driver takes for a setting that is either a bare name
// ("QMTR") or a classic connection text ("DSN=QMTR;;").
QString odbcDataSourceName(const QString& setting);

// The PostgreSQL password from the first line of its file. Refuses (false, with a reason)
// a file that does not exist, cannot be read, or that group or others may read.
bool readPasswordFile(const QString& path, QString* password, QString* error);

// A forward cursor over the rows of one query.
class Cursor {
public:
    Cursor() = default;
    bool ok() const { return m_ok; }            // false: the query failed (already reported)
    bool IsEnd() const { return m_end; }
    QString GetText(int pos) const;             // "" for NULL or a missing column
    void MoveNext();
    void Close();

private:
    friend class Database;
    std::unique_ptr<QSqlQuery> m_query;
    int m_columns = 0;          // read once: building the record per value is costly
    bool m_ok = false;
    bool m_end = true;
};

class Database {
public:
    using ErrorReporter = std::function<void(const QString& driverText)>;

    // Records that may wait for a lost connection; the newest is refused beyond this.
    static constexpr int kDefaultRecordQueueLimit = 10000;
    // Pauses between reconnection attempts: the first, doubled after each failure up to the last.
    static constexpr int kFirstRetryMs = 1000;
    static constexpr int kLongestRetryMs = 30000;

    explicit Database(QString connectionName = QStringLiteral("torvel-main"));
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens the connection; on failure returns false and fills error with the driver's text
    // (nothing is reported: the login shows it).
    bool OpenMainDatabase(const DbSettings& settings, QString* error = nullptr);
    bool isOpen() const;            // false while a lost connection is away
    // Closes the connection; records still waiting are dropped (and counted in the warning).
    void close();
    DbEngine engine() const { return m_engine; }
    // PostgreSQL, natively or as the data source behind ODBC: its SQL dialect applies.
    bool postgresDialect() const { return m_postgresDialect; }
    const DbSettings& settings() const { return m_settings; }   // to open another connection

    // Runs a statement that returns no rows. False after a failure, which has been reported.
    bool ExecuteStatement(const QString& sql, const QVariantList& values = {});
    // Runs a select; the cursor stands on the first row or at the end.
    Cursor OpenQuery(const QString& sql, const QVariantList& values = {});

    // Writes a record that is data, not live state: now when the connection is there and
    // nothing older waits, otherwise queued behind the records that wait. True when it was
    // written or queued; false when it was refused (a statement error, or the queue full),
    // which has been reported. A record written inside a transaction whose commit fails is
    // queued again.
    // On SQLite a record never waits for the write lock of another connection: while
    // another holds it the record waits in the queue (in order, behind the others) and is
    // tried again shortly, without an error.
    bool ExecuteRecord(const QString& sql, const QVariantList& values = {});
    int pendingRecords() const { return int(m_pending.size()); }
    // Records that found the database busy (another connection's write lock) and waited.
    int busyRecords() const { return m_busyRecords; }
    int refusedRecords() const { return m_refused; }   // refused because the queue was full
    void setRecordQueueLimit(int limit) { m_queueLimit = limit; }
    int recordQueueLimit() const { return m_queueLimit; }

    // True from the moment a lost server connection is noticed until it is open again.
    bool isAway() const { return m_away; }
    // After a failure that may not have told (a statement inside a transaction, a commit an
    // ODBC driver accepts on a dead connection): finds out whether the connection is gone and,
    // if so, takes it away as a failed statement does. True while it works.
    bool checkConnection();
    // The tick of the reconnection timer: reopens a lost connection (giving up after the
    // connect timeout) and writes the records that wait. Runs by itself; tests call it.
    void retryNow();
    bool retryScheduled() const;
    int retryDelayMs() const { return m_retryMs; }

    // A prepared statement kept for the life of the connection, for paths that run often
    // (per datagram, per tick). Bind with addBindValue after clear of bindings done here.
    QSqlQuery& cached(const QString& sql);
    // Runs a cached statement with the values; reports and returns false on failure.
    bool execCached(const QString& sql, const QVariantList& values);

    // A failed begin returns false (nothing to commit then). A failed commit is rolled
    // back and reported once; the records written in it are queued again.
    bool beginTransaction();
    bool commit();
    bool rollback();
    bool inTransaction() const { return m_inTransaction; }

    // Rewrites a statement written in the console's own dialect ([note], "select *from")
    // into what the engine accepts.
    QString adapt(const QString& sql) const;

    // Creates every table, view and fixed row of an empty database.
    bool createSchema(QString* error = nullptr);

    QString lastError() const { return m_lastError; }
    QSqlDatabase connection() const;

    void setErrorReporter(ErrorReporter reporter) { m_reporter = std::move(reporter); }

    // Someone who keeps rows of some tables in memory and writes them behind (the link's
    // live classroom state) hears of every statement that goes through ExecuteStatement,
    // ExecuteRecord and OpenQuery: before it runs (done false: write what waits, so that the
    // statement sees it) and after it ran without error (done true: read again what others
    // changed). Statements through execCached are the watcher's own and are not told.
    using StatementWatch = std::function<void(const QString& sql, bool done)>;
    void setStatementWatch(StatementWatch watch) { m_watch = std::move(watch); }

    // The process-wide main database. Tests may install their own.
    static Database& main();
    static void setMain(Database* db);

private:
    friend class Transaction;
    struct Record {
        QString sql;
        QVariantList values;
    };

    bool openConnection(QString* error);
    void report(const QString& text);
    // A statement failed with this text: finds out whether the connection is gone, then reports.
    void failed(const QString& text);
    bool connectionLost();
    void goAway(const QString& text);
    void dropConnection();
    void scheduleRetry(int ms);
    bool enqueue(Record record, int retryMs);
    bool executeRecord(const QString& sql, const QVariantList& values);
    bool writeRecords();
    QSqlQuery* prepared(const QString& sql, QString* error);
    QSqlQuery& deadQuery();
    bool bindAndExec(QSqlQuery& q, const QVariantList& values, QString* error, bool* busy = nullptr);
    bool execRecord(const Record& r, QString* error, bool* busy);
    void applyTimeouts(QSqlDatabase& db);

    QString m_name;
    DbSettings m_settings;
    DbEngine m_engine = DbEngine::Sqlite;
    bool m_bracketsOk = true;   // the engine accepts [name] quoting
    QString m_lastError;
    ErrorReporter m_reporter;
    StatementWatch m_watch;
    QHash<QString, QSqlQuery*> m_cache;
    bool m_postgresDialect = false;

    bool m_away = false;
    int m_retryMs = kFirstRetryMs;
    std::unique_ptr<QObject> m_retryTimer;                 // a QTimer, made on first use
    std::vector<std::unique_ptr<QSqlQuery>> m_retired;     // statements of a lost connection
    std::unique_ptr<QSqlQuery> m_dead;                     // what cached() hands out while away
    std::deque<Record> m_pending;
    int m_queueLimit = kDefaultRecordQueueLimit;
    int m_refused = 0;
    int m_busyRecords = 0;
    bool m_inTransaction = false;
    std::vector<Record> m_transactionRecords;
};

// Statements that stand or fall together: rolled back unless committed. Where the
// engine cannot begin a transaction the statements run one by one as before.
class Transaction {
public:
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    // False (reported) when the engine refused the commit; everything is then undone.
    bool commit();

private:
    Database& m_db;
    bool m_active = false;
};

} // namespace torvel
