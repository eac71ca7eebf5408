// libFuzzer target: arbitrary datagrams into the dispatcher, with an in-memory database
// holding a few classrooms, a card, an account and a schedule. The first input byte picks
// the sender (a 10 classroom, a 09 classroom, the selected one, or an unknown address), the
// selected channel, and whether the datagram goes the socket's way (reports handled on the
// live row) or straight to the dispatcher; the socket stays closed, so nothing is sent
// anywhere.

#include "data/Database.h"
#include "data/Settings.h"
#include "link/ControllerLink.h"

#include <QCoreApplication>
#include <QHostAddress>

using namespace torvel;

namespace {

QCoreApplication* app;
Database* db;
NullConsoleHost* host;
ControllerLink* theLink;

const char* const kSenders[] = {"127.0.1.1", "127.0.1.2", "127.0.3.1", "10.9.8.7"};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    app = new QCoreApplication(*argc, *argv);
    db = new Database(QStringLiteral("fuzz"));
    DbSettings s;
    s.sqlitePath = QStringLiteral(":memory:");
    if (!db->OpenMainDatabase(s) || !db->createSchema())
        std::abort();
    db->setErrorReporter([](const QString&) {});
    Database::setMain(db);
    for (const char* sql :
         {"insert into KONGZHI (name, ctl_ip, computer_ip, kaiji, socket_no, Yichang) values ('A', '127.0.1.1', '127.0.2.1', '1', '张三', '6')",
          "insert into KONGZHI (name, ctl_ip, kaiji, Yichang) values ('B', '127.0.1.2', '0', '0')",
          "insert into ZKKIND (IPADDR, ZKKIND) values ('127.0.1.1', '10版本')",
          "insert into ZKKIND (IPADDR, ZKKIND) values ('127.0.1.2', '09版本')",
          "insert into ka_tab (kahao, name) values ('0000000001', 'T')",
          "insert into user_tab (id, quanxian, password) values ('a', '管理员', 'b')",
          "update kebiao set start = '1'"})
        db->ExecuteStatement(QString::fromUtf8(sql));
    host = new NullConsoleHost;
    host->controllerIp = QStringLiteral("127.0.1.2");
    host->version = kVersion09;
    host->screenDirection = QStringLiteral("1");
    theLink = new ControllerLink(*host);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QString sender = QString::fromLatin1(kSenders[data[0] & 3]);
    host->channel = (data[0] >> 2) & 3;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), int(size - 1));
    if (data[0] & 0x10)
        theLink->handleDatagram(bytes, QHostAddress(sender).toIPv4Address(), 4000);
    else
        theLink->dispatchDatagram(bytes, sender, 4000);
    QCoreApplication::processEvents();   // finished login checks answer here
    return 0;
}
