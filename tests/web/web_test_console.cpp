// A console with its web side on loopback, for the browser and Prometheus tests: a test
// database with a small campus and the account tr/demo, the link on a free UDP port of
// 127.0.0.1 and the web server on a free TCP port. Prints "READY <http port> <udp port>"
// and runs until its standard input closes. Every operation-log record is printed as it is
// written: "LOG <category>\t<name>\t<operation>\t<target>".
//   web_test_console [--metrics-token T] [--webhook URL --webhook-secret S] [--commands off|acknowledge|all]
// Besides tr/demo (管理员) there is the account op/demo2 (操作员); the classrooms 127.0.1.13 (10版本)
// and 127.0.1.14 (09版本) of 四号楼 are for a simulator's controllers.

#include "WebFixture.h"
#include "data/OperationLog.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <unistd.h>

using namespace torvel;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    WebSettings s;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--metrics-token")
            s.metricsToken = args[i + 1];
        else if (args[i] == "--webhook")
            s.webhookUrls << args[i + 1];
        else if (args[i] == "--webhook-secret")
            s.webhookSecret = args[i + 1];
        else if (args[i] == "--commands")
            s.commands = WebSettings::commandsFromText(args[i + 1]);
    }
    test::WebFixture f(s);
    if (!f.started || !f.opened) {
        std::fprintf(stderr, "web_test_console: cannot start\n");
        return 1;
    }
    // A few more classrooms, two of them with a lamp past its lifetime.
    const char* groups[] = {"一号楼", "二号楼", "三号楼"};
    for (int i = 4; i <= 12; ++i)
        f.db.addClassroom(QStringLiteral("%1号楼%2室").arg(i % 3 + 1).arg(100 + i), QStringLiteral("127.0.1.%1").arg(i),
                          QStringLiteral("10版本"), QString::fromUtf8(groups[i % 3]));
    f.db.addClassroom(QStringLiteral("4号楼113室"), QStringLiteral("127.0.1.13"), QStringLiteral("10版本"),
                      QStringLiteral("四号楼"));
    f.db.addClassroom(QStringLiteral("4号楼114室"), QStringLiteral("127.0.1.14"), QStringLiteral("09版本"),
                      QStringLiteral("四号楼"));
    f.db.exec("insert into user_tab (id, quanxian, password) values ('op', '操作员', ?)",
              {passwords::hash(QStringLiteral("demo2"))});
    f.db.exec("update KONGZHI set lianjie = '0', shouming = '180000', shijian = '60000'");
    f.db.exec("update KONGZHI set shijian = '183000' where ctl_ip in ('127.0.1.5', '127.0.1.9')");
    f.link->state().current();   // the live state read again (published at once after)

    QObject::connect(&OperationLog::main(), &OperationLog::rowAdded, [](const OperationLog::Row& r) {
        std::printf("LOG %s\t%s\t%s\t%s\n", qPrintable(r.category), qPrintable(r.name), qPrintable(r.operation),
                    qPrintable(r.target));
        std::fflush(stdout);
    });
    std::printf("READY %u %u\n", unsigned(f.port()), unsigned(appSettings().controllerPort));
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buf[256];
        if (::read(STDIN_FILENO, buf, sizeof buf) <= 0)
            app.quit();
    });
    return app.exec();
}
