#pragma once
// The data-access service: one main connection shared by the whole console,
// statements with bound values, forward cursors that hand out text by column
// position. Every failure of the main database goes to one error reporter
// (the application shows it to the operator with the driver's text) and the
// caller abandons what it was doing; earlier statements stay committed.

#include <QHash>
#include <QSqlDatabase>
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

    explicit Database(QString connectionName = QStringLiteral("torvel-main"));
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens the connection; on failure returns false and fills error with the driver's text
    // (nothing is reported: the login shows it).
    bool OpenMainDatabase(const DbSettings& settings, QString* error = nullptr);
    bool isOpen() const;
    void close();
    DbEngine engine() const { return m_engine; }

    // Runs a statement that returns no rows. False after a failure, which has been reported.
    bool ExecuteStatement(const QString& sql, const QVariantList& values = {});
    // Runs a select; the cursor stands on the first row or at the end.
    Cursor OpenQuery(const QString& sql, const QVariantList& values = {});

    // A prepared statement kept for the life of the connection, for paths that run often
    // (per datagram, per tick). Bind with addBindValue after clear of bindings done here.
    QSqlQuery& cached(const QString& sql);
    // Runs a cached statement with the values; reports and returns false on failure.
    bool execCached(const QString& sql, const QVariantList& values);

    bool beginTransaction();
    bool commit();
    bool rollback();

    // Rewrites a statement written in the console's own dialect ([note], "select *from")
    // into what the engine accepts.
    QString adapt(const QString& sql) const;

    // Creates every table, view and fixed row of an empty database.
    bool createSchema(QString* error = nullptr);

    QString lastError() const { return m_lastError; }
    QSqlDatabase connection() const;

    void setErrorReporter(ErrorReporter reporter) { m_reporter = std::move(reporter); }

    // The process-wide main database. Tests may install their own.
    static Database& main();
    static void setMain(Database* db);

private:
    friend class Transaction;
    void report(const QString& text);
    bool bindAndExec(QSqlQuery& q, const QVariantList& values);

    QString m_name;
    DbEngine m_engine = DbEngine::Sqlite;
    bool m_bracketsOk = true;   // the engine accepts [name] quoting
    QString m_lastError;
    ErrorReporter m_reporter;
    QHash<QString, QSqlQuery*> m_cache;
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
