#pragma once
// A console with its web side on loopback: a test database with classrooms and an account,
// an open link on this run's own UDP port, and the web service on a free TCP port.

#include "../link/LinkFixture.h"
#include "admin/Passwords.h"
#include "web/WebService.h"

namespace torvel::test {

// A 10 feedback report of the controller at ip: power on, the given alarm byte (1 cleared,
// 0 projector link lost, 0x32 door opened, 0x33 both).
inline QByteArray report10(const QString& ip, uint8_t alarm, uint8_t power = 1)
{
    QByteArray d("QMTRDZFH");
    for (const QString& part : ip.split('.'))
        d.append(char(part.toInt()));
    d.append(char(0)).append(char(power));
    d.append(QByteArray(12, '\0'));
    d.append(char(alarm));
    return d;
}

struct WebFixture : LinkFixture {
    std::unique_ptr<web::WebService> web;
    bool started = false;

    explicit WebFixture(WebSettings settings = {})
    {
        passwords::useMinimalCostForTests();
        db.exec("insert into user_tab (id, quanxian, password) values ('tr', '管理员', ?)",
                {passwords::hash(QStringLiteral("demo"))});
        db.addClassroom(QStringLiteral("1号楼101室"), QStringLiteral("127.0.1.1"));
        db.addClassroom(QStringLiteral("1号楼102室"), QStringLiteral("127.0.1.2"));
        db.addClassroom(QStringLiteral("2号楼201室"), QStringLiteral("127.0.1.3"), QStringLiteral("10版本"),
                        QStringLiteral("二号楼"));
        db.exec("update KONGZHI set lianjie = '0', jiankong = '0', kaiji = '0'");   // as after start-up
        settings.enabled = true;
        settings.address = QStringLiteral("127.0.0.1");
        settings.port = 0;
        if (settings.metricsToken.isEmpty())
            settings.metricsToken = QStringLiteral("s3cret-token");
        web = std::make_unique<web::WebService>(settings, link.get());
        started = web->start();
    }
    quint16 port() const { return web ? const_cast<web::WebService&>(*web).server().port() : 0; }
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path); }
};

} // namespace torvel::test
