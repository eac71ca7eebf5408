/*
 * Tests the database layer on each engine the test support can reach. Covered are column positions
 * in the schema, the seeded fixed rows, bound values that keep hostile text out of statement text,
 * the SQL dialect the code writes, and how errors are reported. It also checks cursors read past
 * their end, ODBC source-name extraction, and the connect timeout against a server that never
 * answers. Engine-driven tests take their rows from test::addEveryTargetRow and skip when
 * test::TestDatabase::available says that engine cannot be reached; the rest run on the default
 * TestDatabase.
 */
#include "data/OperationLog.h"
#include "support/TestDatabase.h"

#include <QElapsedTimer>
#include <QSqlRecord>
#include <QTcpServer>
#include <QtTest>

// Needed so test::Target can be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(torvel::test::Target)

using namespace torvel;

class TestDatabaseService : public QObject {
    Q_OBJECT
private slots:
    void schemaPositions_data();
    void schemaPositions();
    void fixedRows();
    void hostileValuesAreBound();
    void dialectAndHostileValuesOnEveryEngine_data();
    void dialectAndHostileValuesOnEveryEngine();
    void odbcSourceName_data();
    void odbcSourceName();
    void failedStatementIsReported();
    void cursorPastEndAndMissingColumn();
    void openingGivesUpOnSilentServer_data();
    void openingGivesUpOnSilentServer();
};

namespace {
// Declares only the target column, for data functions that choose their own engine rows instead of
// every engine.
void addTargetColumn() { QTest::addColumn<test::Target>("target"); }
} // namespace

void TestDatabaseService::schemaPositions_data()
{
    test::addEveryTargetRow();
}

void TestDatabaseService::schemaPositions()
{
    QFETCH(test::Target, target);
    QString why;
    if (!test::TestDatabase::available(target, &why))
        QSKIP(qPrintable(why));
    // One schema per engine (creating it on a server is the slow part), every position checked on it.
    const QList<std::tuple<QString, int, QString>> positions = {
        {"KONGZHI", 0, "lianjie"},        {"KONGZHI", 2, "ctl_ip"},       {"KONGZHI", 7, "note"},
        {"KONGZHI", 18, "yinmu"},         {"KONGZHI", 20, "shijian"},     {"KONGZHI", 26, "Tree"},
        {"KONGZHI", 28, "jiankong"},      {"user_tab", 2, "password"},    {"shijianbiao", 4, "off_min"},
        {"Table_Log", 5, "xitong"},       {"Table_Log", 20, "anjian"},    {"DeviceConfig", 4, "chDeviceIP"},
        {"DeviceConfig", 17, "m_iDeviceIndex"}, {"V_DEVICECONFIG", 46, "m_iDeviceIndex"},
        {"VIEW_CARDINFO", 6, "name"},     {"V_SHUAKA", 4, "opentime"},    {"config_q", 3, "address_q"}};
    test::TestDatabase t(target);
    QVERIFY2(t.ok(), qPrintable(t.error()));
    // Positions are checked, not just names, because callers read columns by index. For example,
    // the cursor test reads column 27 of KONGZHI, which sits between Tree at 26 and jiankong at
    // 28.
    for (const auto& [table, pos, column] : positions) {
        QSqlQuery q(t.db().connection());
        // The false condition returns no rows, but the query's record still carries the column
        // list, so empty tables can be checked too.
        QVERIFY2(q.exec("select * from " + table + " where 1=0"), qPrintable(table));
        // Servers fold unquoted names to lower case; the position is what matters.
        QVERIFY2(q.record().fieldName(pos).toLower() == column.toLower(),
                 qPrintable(QString("%1 %2: %3").arg(table).arg(pos).arg(q.record().fieldName(pos))));
    }
}

void TestDatabaseService::dialectAndHostileValuesOnEveryEngine_data()
{
    test::addEveryTargetRow();
}

void TestDatabaseService::dialectAndHostileValuesOnEveryEngine()
{
    QFETCH(test::Target, target);
    QString why;
    if (!test::TestDatabase::available(target, &why))
        QSKIP(qPrintable(why));
    test::TestDatabase t(target);
    QVERIFY2(t.ok(), qPrintable(t.error()));
    // "select *from" without a space must be accepted by every engine; value reads column 0 of the
    // first row by default.
    QCOMPARE(t.value("select *from kebiao"), QString("0"));
    QCOMPARE(t.count("shijianbiao"), 12);

    // Hostile account texts reach the statement only as values.
    const QStringList hostile = {"x'); drop table user_tab;--", "a\"b;--", "管理员' or '1'='1", "教师；——"};
    for (const QString& h : hostile)
        QVERIFY(t.exec("insert into user_tab (id, quanxian, password) values (?, ?, ?)", {h, "操作员", h + h}));
    // The row count must equal the number of inserts, so none of the texts ran as a statement of
    // its own, which would have dropped or changed user_tab.
    QCOMPARE(t.count("user_tab"), hostile.size());
    for (const QString& h : hostile)
        QCOMPARE(t.value("select *from user_tab where id = ?", {h}, 2), h + h);

    // [note] needs quoting everywhere; text comparison keeps "90" and "090" apart.
    t.addClassroom("101", "127.0.1.1");
    QVERIFY(t.exec("update KONGZHI set lianjie='090',[note]='1' where ctl_ip = ?", {"127.0.1.1"}));
    QCOMPARE(t.value("select [note] from KONGZHI where lianjie = '090'"), QString("1"));
    // lianjie is compared as text: '090' was stored, so the '90' match must find no row.
    QCOMPARE(t.value("select count(*) from KONGZHI where lianjie = '90'"), QString("0"));

    // The log names its category column in the statement text.
    OperationLog log(&t.db());
    QVERIFY(log.WriteLogRecord("系统", "开始监听", "系统", "xitong"));
    // Column 5 of Table_Log is xitong in the positions list, so the record's text must land in the
    // column named by the fourth argument.
    QCOMPARE(t.value("select *from Table_Log order by riqi", {}, 5), QString("开始监听"));
}

void TestDatabaseService::fixedRows()
{
    // The default TestDatabase, with no target, seeds these fixed rows.
    test::TestDatabase t;
    QCOMPARE(t.count("kebiao"), 1);
    QCOMPARE(t.value("select *from kebiao"), QString("0"));
    QCOMPARE(t.count("shijianbiao"), 12);
    QCOMPARE(t.count("config_q"), 1);
    QCOMPARE(t.count("kebiao_101"), 0);
    QCOMPARE(t.count("kebiao_712"), 0);
}

void TestDatabaseService::hostileValuesAreBound()
{
    test::TestDatabase t;
    // One value mixes quote-breaking SQL with non-ASCII text and must come back unchanged.
    const QString hostile = "x'); drop table user_tab;-- 管理员";
    QVERIFY(t.exec("insert into user_tab (id, quanxian, password) values (?, ?, ?)", {hostile, "管理员", hostile}));
    QCOMPARE(t.value("select password from user_tab where id = ?", {hostile}), hostile);
    QCOMPARE(t.count("user_tab"), 1);
}

void TestDatabaseService::failedStatementIsReported()
{
    test::TestDatabase t;
    QString reported;
    // The reporter receives the failing statement's error text, which here names the missing
    // table.
    t.db().setErrorReporter([&](const QString& text) { reported = text; });
    QVERIFY(!t.db().ExecuteStatement("update NOSUCHTABLE set a=1"));
    QVERIFY(reported.contains("NOSUCHTABLE", Qt::CaseInsensitive));
    Cursor c = t.db().OpenQuery("select * from NOSUCHTABLE");
    // A failed query still gives a cursor: it is not ok, it is already at its end, and GetText
    // returns an empty string.
    QVERIFY(!c.ok());
    QVERIFY(c.IsEnd());
    QCOMPARE(c.GetText(0), QString());
}

void TestDatabaseService::cursorPastEndAndMissingColumn()
{
    test::TestDatabase t;
    t.addClassroom("101", "127.0.1.1");
    Cursor c = t.db().OpenQuery("select *from KONGZHI where ctl_ip = ?", {"127.0.1.1"});
    QVERIFY(!c.IsEnd());
    QCOMPARE(c.GetText(1), QString("101"));
    QCOMPARE(c.GetText(27), QString());   // Yichang left empty by the insert
    // A column index past the row's width gives an empty string, as an empty field does.
    QCOMPARE(c.GetText(99), QString());
    c.MoveNext();
    QVERIFY(c.IsEnd());
    c.MoveNext();
    // Reading after moving past the last row also gives an empty string.
    QCOMPARE(c.GetText(1), QString());
}

void TestDatabaseService::odbcSourceName_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("name");
    QTest::newRow("bare") << "QMTR" << "QMTR";
    QTest::newRow("classic text") << "DSN=QMTR;;" << "QMTR";
    QTest::newRow("lower case key") << "dsn=QMTR;" << "QMTR";
    // A setting carrying more than a DSN key is passed through whole, while a bare or DSN= form
    // with any case or trailing semicolons gives just the name.
    QTest::newRow("driver string kept") << "DSN=x;DRIVER={SQLite3};Database=/tmp/a" << "DSN=x;DRIVER={SQLite3};Database=/tmp/a";
}

void TestDatabaseService::odbcSourceName()
{
    QFETCH(QString, setting);
    QFETCH(QString, name);
    QCOMPARE(odbcDataSourceName(setting), name);
}

void TestDatabaseService::openingGivesUpOnSilentServer_data()
{
    addTargetColumn();
    QTest::newRow("postgres") << test::Target::Postgres;
    QTest::newRow("odbc-postgres") << test::Target::OdbcPostgres;
}

void TestDatabaseService::openingGivesUpOnSilentServer()
{
    QFETCH(test::Target, target);
    QString why;
    if (!test::TestDatabase::available(target, &why))
        QSKIP(qPrintable(why));
    // It takes the connection (the kernel completes the handshake) and never says a word:
    // without a connect timeout the login would wait for it for ever.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    DbSettings s = test::TestDatabase::settingsFor(target);
    // The 2 s timeout is applied to both the native and the ODBC paths, each pointed at the silent
    // port.
    s.connectTimeoutSec = 2;
    if (target == test::Target::Postgres) {
        s.pgHost = QStringLiteral("127.0.0.1");
        s.pgPort = silent.serverPort();
    } else {
        s.odbcDsn = QStringLiteral("DRIVER={PostgreSQL Unicode};Server=127.0.0.1;Port=%1;Database=torvel;Uid=torvel;Pwd=x")
                        .arg(silent.serverPort());
    }
    // A separate connection name keeps this failed open apart from the test's main connection.
    Database db(QStringLiteral("torvel-silent"));
    QElapsedTimer t;
    t.start();
    QString error;
    QVERIFY(!db.OpenMainDatabase(s, &error));
    // 20 s is far above the 2 s timeout, yet bounded, so the test only fails on a wait that has no
    // timeout.
    QVERIFY2(t.elapsed() < 20000, qPrintable(QString::number(t.elapsed())));
    QVERIFY(!error.isEmpty());
    QVERIFY(!db.isOpen());
}

QTEST_MAIN(TestDatabaseService)
#include "test_database.moc"
