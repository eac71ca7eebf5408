#include "support/TestDatabase.h"

#include "app/MessageBox.h"

#include <QDir>
#include <QUdpSocket>
#include <QtTest>

namespace torvel::test {

TestDatabase::TestDatabase()
{
    MessageBox::setAutoAnswer(true);
    MessageBox::clearHistory();
    DbSettings s;
    s.engine = DbEngine::Sqlite;
    s.sqlitePath = QDir(m_dir.path()).filePath(QStringLiteral("torvel.db"));
    QString error;
    m_ok = m_db.OpenMainDatabase(s, &error) && m_db.createSchema(&error);
    if (!m_ok)
        qWarning("test database: %s", qPrintable(error));
    m_db.setErrorReporter([](const QString& text) { MessageBox::critical(nullptr, text); });
    AppSettings app = AppSettings::load(m_dir.path());
    app.bindAddress = QStringLiteral("127.0.0.1");
    setAppSettings(app);
    m_previous = &Database::main();
    Database::setMain(&m_db);
}

TestDatabase::~TestDatabase()
{
    Database::setMain(m_previous == &m_db ? nullptr : m_previous);
}

QString TestDatabase::value(const QString& sql, const QVariantList& values, int column)
{
    Cursor c = m_db.OpenQuery(sql, values);
    return c.IsEnd() ? QString() : c.GetText(column);
}

int TestDatabase::count(const QString& table)
{
    return value(QStringLiteral("select count(*) from ") + table).toInt();
}

void TestDatabase::addClassroom(const QString& name, const QString& ctlIp, const QString& version,
                                const QString& group, const QString& moduleIp)
{
    exec(QStringLiteral("insert into KONGZHI (lianjie,name,ctl_ip,computer_ip,kaiji,tou,video,[note],tai,"
                        "chuanglian,dengguang1,dengguang2,luxiang,luyin,meiti,moni,shuzi,yinmu,shouming,shijian,Tree) "
                        "values ('0',?,?,?,'0','0','0','0','0','0','0','0','0','0','0','0','0','0','0','0',?)"),
         {name, ctlIp, moduleIp, group});
    exec(QStringLiteral("insert into ZKKIND (IPADDR, ZKKIND) values (?, ?)"), {ctlIp, version});
}

quint16 freeUdpPort()
{
    QUdpSocket s;
    s.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    return s.localPort();
}

} // namespace torvel::test
