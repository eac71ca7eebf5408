/*
 * Builds database fixtures for tests on one of four engines, with settings taken from environment
 * variables. A fixture opens its database, empties it when it is on a server, creates the full
 * schema and then installs itself as the main database until it is destroyed. Message boxes are
 * set to auto-answer, and database errors are routed into them. Shared helpers supply one data row
 * per engine and a free loopback UDP port.
 */
#include "support/TestDatabase.h"

#include "ui/MessageBox.h"
#include "ui/UiNotices.h"

#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QUdpSocket>
#include <QtTest>

namespace torvel::test {

// Only adds the rows; a test skips server rows itself by checking available().
void addEveryTargetRow()
{
    QTest::addColumn<Target>("target");
    QTest::newRow("sqlite") << Target::Sqlite;
    QTest::newRow("postgres") << Target::Postgres;
    QTest::newRow("odbc-sqlite") << Target::OdbcSqlite;
    QTest::newRow("odbc-postgres") << Target::OdbcPostgres;
}

namespace {

// On either PostgreSQL target, dropping and recreating the public schema removes everything in it
// at once. Any other target is treated as SQLite behind ODBC. The first failing statement stops
// the work and leaves its text in error.
bool emptyServerDatabase(Database& db, Target target, QString* error)
{
    QSqlQuery q(db.connection());
    if (target == Target::Postgres || target == Target::OdbcPostgres) {
        if (!q.exec(QStringLiteral("DROP SCHEMA public CASCADE")) || !q.exec(QStringLiteral("CREATE SCHEMA public"))) {
            *error = q.lastError().text();
            return false;
        }
        return true;
    }
    // SQLite behind ODBC: drop the views, then the tables (their triggers go with them; SQLite's
    // own tables stay).
    for (const char* type : {"view", "table"}) {
        QStringList names;
        // Views come before tables because of the outer loop's order, so no view is left over a
        // dropped table.
        if (!q.exec(QStringLiteral("select name from sqlite_master where type = '%1' and name not like 'sqlite%'")
                        .arg(QLatin1String(type)))) {
            *error = q.lastError().text();
            return false;
        }
        while (q.next())
            names << q.value(0).toString();
        // The names are gathered and the query finished first, because the same QSqlQuery then
        // runs each DROP.
        q.finish();
        for (const QString& n : names)
            if (!q.exec(QStringLiteral("DROP %1 \"%2\"").arg(QLatin1String(type), n))) {
                *error = q.lastError().text();
                return false;
            }
    }
    return true;
}

} // namespace

// Sqlite needs nothing from the environment; each server target needs its own variable to be
// non-empty.
bool TestDatabase::available(Target target, QString* why)
{
    const char* var = nullptr;
    switch (target) {
    case Target::Sqlite: return true;
    case Target::Postgres: var = "TORVEL_TEST_PG_DATABASE"; break;
    case Target::OdbcSqlite: var = "TORVEL_TEST_ODBC_DSN"; break;
    case Target::OdbcPostgres: var = "TORVEL_TEST_ODBC_PG_DSN"; break;
    }
    if (qEnvironmentVariableIsEmpty(var)) {
        if (why)
            *why = QStringLiteral("%1 is not set").arg(QLatin1String(var));
        return false;
    }
    return true;
}

DbSettings TestDatabase::settingsFor(Target target)
{
    DbSettings s;
    // Sanitized or otherwise slow runs on a busy machine must not miss the login: the
    // fixtures wait longer than the console would.
    s.connectTimeoutSec = 20;
    switch (target) {
    case Target::Sqlite:
        break;
    case Target::Postgres:
        s.engine = DbEngine::Postgres;
        s.pgHost = qEnvironmentVariable("TORVEL_TEST_PG_HOST", QStringLiteral("127.0.0.1"));
        s.pgPort = qEnvironmentVariable("TORVEL_TEST_PG_PORT", QStringLiteral("5432")).toInt();
        s.pgDatabase = qEnvironmentVariable("TORVEL_TEST_PG_DATABASE");
        s.pgUser = qEnvironmentVariable("TORVEL_TEST_PG_USER", QStringLiteral("torvel"));
        s.pgPasswordFile = qEnvironmentVariable("TORVEL_TEST_PG_PASSWORD_FILE");
        break;
    case Target::OdbcSqlite:
        s.engine = DbEngine::Odbc;
        s.odbcDsn = qEnvironmentVariable("TORVEL_TEST_ODBC_DSN");
        break;
    case Target::OdbcPostgres:
        s.engine = DbEngine::Odbc;
        s.odbcDsn = qEnvironmentVariable("TORVEL_TEST_ODBC_PG_DSN");
        break;
    }
    return s;
}

// Uses a separate connection named torvel-test-empty, leaving any fixture's connection alone. For
// Sqlite, or when the target is not available, it returns false.
bool TestDatabase::emptyServer(Target target, QString* why)
{
    QString error;
    bool ok = false;
    if (target != Target::Sqlite && available(target, &error)) {
        Database db(QStringLiteral("torvel-test-empty"));
        ok = db.OpenMainDatabase(settingsFor(target), &error) && emptyServerDatabase(db, target, &error);
    }
    if (!ok && why)
        *why = error;
    return ok;
}

TestDatabase::TestDatabase(Target target)
{
    MessageBox::setAutoAnswer(true);
    MessageBox::clearHistory();
    UiNotices::install();
    DbSettings s = settingsFor(target);
    if (target == Target::Sqlite)
        s.sqlitePath = QDir(m_dir.path()).filePath(QStringLiteral("torvel.db"));
    QString error;
    // Each step runs only if the one before succeeded; a server database is emptied before the
    // schema is created.
    m_ok = available(target, &error) && m_db.OpenMainDatabase(s, &error)
        && (target == Target::Sqlite || emptyServerDatabase(m_db, target, &error)) && m_db.createSchema(&error);
    // Even on failure the fixture still installs its settings and itself as main, so callers must
    // check ok().
    if (!m_ok) {
        m_error = error;
        qWarning("test database: %s", qPrintable(error));
    }
    // Database errors become message boxes, which the auto-answer set above records.
    m_db.setErrorReporter([](const QString& text) { MessageBox::critical(nullptr, text); });
    AppSettings app = AppSettings::load(m_dir.path());
    app.db = s;
    app.bindAddress = QStringLiteral("127.0.0.1");
    setAppSettings(app);
    m_previous = &Database::main();
    Database::setMain(&m_db);
}

TestDatabase::~TestDatabase()
{
    // Restores the database that was main before this fixture, or none if that was this fixture's
    // own.
    Database::setMain(m_previous == &m_db ? nullptr : m_previous);
}

QString TestDatabase::value(const QString& sql, const QVariantList& values, int column)
{
    Cursor c = m_db.OpenQuery(sql, values);
    // An empty string when the query yields no row.
    return c.IsEnd() ? QString() : c.GetText(column);
}

int TestDatabase::count(const QString& table)
{
    // The table name is concatenated, not bound, so it must be a plain identifier.
    return value(QStringLiteral("select count(*) from ") + table).toInt();
}

void TestDatabase::addClassroom(const QString& name, const QString& ctlIp, const QString& version,
                                const QString& group, const QString& moduleIp)
{
    // Every state column starts at '0'; moduleIp goes into computer_ip and group into Tree.
    exec(QStringLiteral("insert into KONGZHI (lianjie,name,ctl_ip,computer_ip,kaiji,tou,video,[note],tai,"
                        "chuanglian,dengguang1,dengguang2,luxiang,luyin,meiti,moni,shuzi,yinmu,shouming,shijian,Tree) "
                        "values ('0',?,?,?,'0','0','0','0','0','0','0','0','0','0','0','0','0','0','0','0',?)"),
         {name, ctlIp, moduleIp, group});
    exec(QStringLiteral("insert into ZKKIND (IPADDR, ZKKIND) values (?, ?)"), {ctlIp, version});
}

quint16 freeUdpPort()
{
    QUdpSocket s;
    // Port 0 lets the system choose; the port is released again when s is destroyed on return.
    s.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    return s.localPort();
}

} // namespace torvel::test
