#pragma once
// A real SQLite database file with the full schema, installed as the main database
// for the life of the fixture. Also turns message boxes into recorded auto-answers.

#include "data/Database.h"
#include "data/Settings.h"

#include <QTemporaryDir>

namespace torvel::test {

// Where a fixture puts its database. Sqlite is the default; the others are reached only
// when the environment names them (CI sets them, a quick local run usually does not):
//   Postgres      TORVEL_TEST_PG_HOST, TORVEL_TEST_PG_PORT, TORVEL_TEST_PG_DATABASE,
//                 TORVEL_TEST_PG_USER, TORVEL_TEST_PG_PASSWORD_FILE
//   OdbcSqlite    TORVEL_TEST_ODBC_DSN     (a data source on the SQLite ODBC driver)
//   OdbcPostgres  TORVEL_TEST_ODBC_PG_DSN  (a data source on psqlODBC)
// A server database is emptied and given the full schema again by every fixture, so a
// test that uses one takes the RESOURCE_LOCK torvel_server_databases in its CMakeLists.
enum class Target { Sqlite, Postgres, OdbcSqlite, OdbcPostgres };

// For a data function: the "target" column and a row for every engine ("sqlite",
// "postgres", "odbc-sqlite", "odbc-postgres"); the server ones skip where not available.
void addEveryTargetRow();

class TestDatabase {
public:
    // engine Sqlite: a fresh file in a temporary folder.
    TestDatabase() : TestDatabase(Target::Sqlite) {}
    explicit TestDatabase(Target target);
    // False (with the reason) when the environment does not name the target's server.
    static bool available(Target target, QString* why = nullptr);
    static DbSettings settingsFor(Target target);
    // Drops every table and view of a server target's database (for tests that need it bare).
    static bool emptyServer(Target target, QString* why = nullptr);
    ~TestDatabase();

    Database& db() { return m_db; }
    QString dir() const { return m_dir.path(); }   // also the data directory of the run
    bool ok() const { return m_ok; }
    QString error() const { return m_error; }

    // Shortcuts for fixtures and checks.
    bool exec(const QString& sql, const QVariantList& values = {}) { return m_db.ExecuteStatement(sql, values); }
    QString value(const QString& sql, const QVariantList& values = {}, int column = 0);
    int count(const QString& table);
    // Inserts a classroom row the way the classroom dialog does, and its ZKKIND row.
    void addClassroom(const QString& name, const QString& ctlIp, const QString& version = QStringLiteral("10版本"),
                      const QString& group = QStringLiteral("一号楼"), const QString& moduleIp = QString());

private:
    QTemporaryDir m_dir;
    Database m_db{QStringLiteral("torvel-test")};
    Database* m_previous = nullptr;
    bool m_ok = false;
    QString m_error;
};

// A UDP port that is free on loopback right now. Tests that bind sockets use it for
// AppSettings::controllerPort so that test programs running side by side never collide.
quint16 freeUdpPort();

} // namespace torvel::test
