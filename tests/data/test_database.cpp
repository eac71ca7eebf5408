#include "support/TestDatabase.h"

#include <QSqlRecord>
#include <QtTest>

using namespace torvel;

class TestDatabaseService : public QObject {
    Q_OBJECT
private slots:
    void schemaPositions_data();
    void schemaPositions();
    void fixedRows();
    void hostileValuesAreBound();
    void failedStatementIsReported();
    void cursorPastEndAndMissingColumn();
};

void TestDatabaseService::schemaPositions_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<int>("pos");
    QTest::addColumn<QString>("column");
    QTest::newRow("KONGZHI lianjie") << "KONGZHI" << 0 << "lianjie";
    QTest::newRow("KONGZHI ctl_ip") << "KONGZHI" << 2 << "ctl_ip";
    QTest::newRow("KONGZHI note") << "KONGZHI" << 7 << "note";
    QTest::newRow("KONGZHI yinmu") << "KONGZHI" << 18 << "yinmu";
    QTest::newRow("KONGZHI shijian") << "KONGZHI" << 20 << "shijian";
    QTest::newRow("KONGZHI Tree") << "KONGZHI" << 26 << "Tree";
    QTest::newRow("KONGZHI jiankong") << "KONGZHI" << 28 << "jiankong";
    QTest::newRow("user_tab password") << "user_tab" << 2 << "password";
    QTest::newRow("shijianbiao off_min") << "shijianbiao" << 4 << "off_min";
    QTest::newRow("Table_Log xitong") << "Table_Log" << 5 << "xitong";
    QTest::newRow("Table_Log key") << "Table_Log" << 20 << "anjian";
    QTest::newRow("DeviceConfig ip") << "DeviceConfig" << 4 << "chDeviceIP";
    QTest::newRow("DeviceConfig index") << "DeviceConfig" << 17 << "m_iDeviceIndex";
    QTest::newRow("V_DEVICECONFIG index") << "V_DEVICECONFIG" << 46 << "m_iDeviceIndex";
    QTest::newRow("VIEW_CARDINFO name") << "VIEW_CARDINFO" << 6 << "name";
    QTest::newRow("V_SHUAKA time") << "V_SHUAKA" << 4 << "opentime";
}

void TestDatabaseService::schemaPositions()
{
    QFETCH(QString, table);
    QFETCH(int, pos);
    QFETCH(QString, column);
    test::TestDatabase t;
    QVERIFY(t.ok());
    QSqlQuery q(t.db().connection());
    QVERIFY(q.exec("select * from " + table + " where 1=0"));
    QCOMPARE(q.record().fieldName(pos), column);
}

void TestDatabaseService::fixedRows()
{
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
    const QString hostile = "x'); drop table user_tab;-- 管理员";
    QVERIFY(t.exec("insert into user_tab (id, quanxian, password) values (?, ?, ?)", {hostile, "管理员", hostile}));
    QCOMPARE(t.value("select password from user_tab where id = ?", {hostile}), hostile);
    QCOMPARE(t.count("user_tab"), 1);
}

void TestDatabaseService::failedStatementIsReported()
{
    test::TestDatabase t;
    QString reported;
    t.db().setErrorReporter([&](const QString& text) { reported = text; });
    QVERIFY(!t.db().ExecuteStatement("update NOSUCHTABLE set a=1"));
    QVERIFY(reported.contains("NOSUCHTABLE", Qt::CaseInsensitive));
    Cursor c = t.db().OpenQuery("select * from NOSUCHTABLE");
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
    QCOMPARE(c.GetText(99), QString());
    c.MoveNext();
    QVERIFY(c.IsEnd());
    c.MoveNext();
    QCOMPARE(c.GetText(1), QString());
}

QTEST_MAIN(TestDatabaseService)
#include "test_database.moc"
