#pragma once
// A console with its web side on loopback: a test database with classrooms and an account,
// an open link on this run's own UDP port, and the web service on a free TCP port.

#include "../link/LinkFixture.h"
#include "admin/Passwords.h"
#include "web/WebService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>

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

// port() falls back to 0 only when web is null. started keeps start()'s result, so a test can
// build a fixture from settings that are refused and then check that refusal.
struct WebFixture : LinkFixture {
    std::unique_ptr<web::WebService> web;
    bool started = false;

    // settings is taken by value so the fixture can override it. enabled, the loopback address and
    // port 0 are forced whatever the caller passed, while metricsToken is filled only when the
    // caller left it empty.
    explicit WebFixture(WebSettings settings = {}, Target target = Target::Sqlite) : LinkFixture(target)
    {
        // Called before the hash below, so that hash and any later ones use the cheapest cost and
        // each fixture's setup stays quick.
        passwords::useMinimalCostForTests();
        // Account tr with password demo is the login that the tests' login() calls rely on.
        db.exec("insert into user_tab (id, quanxian, password) values ('tr', '管理员', ?)",
                {passwords::hash(QStringLiteral("demo"))});
        // Three classrooms in all, which is the count the tests expect in /api/state and in the
        // torvel_classrooms metric. Only the third gets an explicit group.
        db.addClassroom(QStringLiteral("1号楼101室"), QStringLiteral("127.0.1.1"));
        db.addClassroom(QStringLiteral("1号楼102室"), QStringLiteral("127.0.1.2"));
        db.addClassroom(QStringLiteral("2号楼201室"), QStringLiteral("127.0.1.3"), QStringLiteral("10版本"),
                        QStringLiteral("二号楼"));
        db.exec("update KONGZHI set lianjie = '0', jiankong = '0', kaiji = '0'");   // as after start-up
        settings.enabled = true;
        settings.address = QStringLiteral("127.0.0.1");
        // Port 0 lets the system choose a free port; port() reads the real one back and url()
        // builds on it.
        settings.port = 0;
        if (settings.metricsToken.isEmpty())
            settings.metricsToken = QStringLiteral("s3cret-token");
        // The link is passed as a raw pointer and stays owned by LinkFixture. web is a member of
        // the derived struct, so it is destroyed before the base's link.
        web = std::make_unique<web::WebService>(settings, link.get());
        // Stored rather than checked, because a constructor cannot use QVERIFY; each test checks
        // started itself.
        started = web->start();
    }
    // const_cast lets this const accessor reach server() on the service.
    quint16 port() const { return web ? const_cast<web::WebService&>(*web).server().port() : 0; }
    // Runs fn on the web side's thread and waits (what lives there is touched only there).
    void onWeb(const std::function<void()>& fn) { web->runOnWebThread(fn); }
    // The classroom as the web side holds it now.
    web::Room room(const QString& ip)
    {
        // r stays default-built when the web side has no room for ip.
        web::Room r;
        // Capturing r by reference relies on onWeb waiting for fn to finish, as its comment
        // states.
        onWeb([&] {
            if (const web::Room* found = web->campus().campus().find(ip))
                r = *found;
        });
        return r;
    }
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path); }
};

struct Answer {
    // Stays 0 when no HTTP status arrived, for example when the 10 s wait in request() runs out.
    int status = 0;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;
    // Linear, case-insensitive search that returns the first match. An absent header gives an
    // empty array, so it compares equal to an empty expected value.
    QByteArray header(const QByteArray& name) const
    {
        for (const auto& [k, v] : headers)
            if (k.compare(name, Qt::CaseInsensitive) == 0)
                return v;
        return {};
    }
};

inline Answer request(const QString& url, const QByteArray& method = "GET", const QByteArray& body = {},
               const QList<QPair<QByteArray, QByteArray>>& headers = {})
{
    // A fresh manager on each call has its own cookie jar, so a session travels only in an
    // explicit Cookie header.
    QNetworkAccessManager nam;
    // Manual redirects hand a 303 back as it is, with its Location header, instead of following
    // it.
    nam.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    QNetworkRequest req{QUrl(url)};
    for (const auto& [k, v] : headers)
        req.setRawHeader(k, v);
    // Only POST gets the form content type; the bodies of other methods go out without one.
    if (method == "POST")
        req.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    // A custom verb lets GET, HEAD and POST all go through one call.
    QNetworkReply* r = nam.sendCustomRequest(req, method, body);
    QElapsedTimer t;
    t.start();
    // qWait keeps this thread's event loop running while the reply progresses. After 10 s the
    // reply is read as it stands.
    while (!r->isFinished() && t.elapsed() < 10000)
        QTest::qWait(5);
    Answer a;
    a.status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    a.body = r->readAll();
    a.headers = r->rawHeaderPairs();
    delete r;
    return a;
}

// Returns "name=value", ready to use as a Cookie header. It is empty when no Set-Cookie carries
// WebServer's cookie name, which is how tests assert that a login failed.
inline QByteArray sessionCookie(const Answer& a)
{
    for (const QNetworkCookie& c : QNetworkCookie::parseCookies(a.header("Set-Cookie")))
        if (c.name() == web::WebServer::kCookieName)
            return c.name() + '=' + c.value();
    return {};
}

// The classroom at ip as the page's snapshot (/api/state) shows it.
inline QJsonObject pageRoom(WebFixture& f, const QByteArray& cookie, const QString& ip)
{
    // A failed request or an absent ip yields an empty object, so a caller's field lookups give
    // defaults such as an empty string or 0.
    const Answer a = request(f.url("/api/state"), "GET", {}, {{"Cookie", cookie}});
    for (const QJsonValue& r : QJsonDocument::fromJson(a.body)["rooms"].toArray())
        if (r["ip"] == ip)
            return r.toObject();
    return {};
}

inline Answer login(WebFixture& f, const QByteArray& user, const QByteArray& password)
{
    // Both fields are percent-encoded so that characters such as & and = stay inside their own
    // field.
    return request(f.url("/login"), "POST", "user=" + user.toPercentEncoding() + "&password=" + password.toPercentEncoding());
}

// A minimal webhook receiver: answers each POST with the next status of its list (the
// last one repeats); a status of 0 never answers, kTrickle answers 200 a byte every 50 ms.
class Receiver : public QObject {
public:
    explicit Receiver(QList<int> statuses) : m_statuses(std::move(statuses))
    {
        m_server.listen(QHostAddress(QStringLiteral("127.0.0.1")));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // Drains every pending connection, since several can queue behind a single
            // newConnection signal.
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                m_open << s;
                connect(s, &QTcpSocket::readyRead, this, [this, s] { onRead(s); });
            }
        });
    }
    // -1 differs from every HTTP status and from 0, the status that means "never answer".
    static constexpr int kTrickle = -1;
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/hook").arg(m_server.serverPort()); }
    QList<qint64> arrivedMs;   // QDateTime::currentMSecsSinceEpoch() of each post
    struct Post {
        QByteArray body, signature, event;
    };
    QList<Post> posts;

private:
    void onRead(QTcpSocket* s)
    {
        QByteArray& buf = m_buffers[s];
        buf += s->readAll();
        // Nothing is parsed until the blank line that ends the head has arrived.
        const int end = buf.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = buf.left(end);
        int length = 0;
        Post p;
        // trimmed() strips the '\r' left by splitting on '\n'. The request line has no colon, so
        // indexOf gives -1, left(-1) keeps the whole line, and that name matches no header.
        for (const QByteArray& line : head.split('\n')) {
            const QByteArray l = line.trimmed();
            const int colon = l.indexOf(':');
            const QByteArray name = l.left(colon).toLower(), value = l.mid(colon + 1).trimmed();
            if (name == "content-length")
                length = value.toInt();
            else if (name == "x-torvel-signature")
                p.signature = value;
            else if (name == "x-torvel-event")
                p.event = value;
        }
        // Waits for the whole body. With the head ending at offset 100 and a Content-Length of 10,
        // it needs 114 bytes.
        if (buf.size() < end + 4 + length)
            return;
        p.body = buf.mid(end + 4, length);
        // Drops the consumed request so that a follow-up on the same connection parses from its
        // own start.
        buf.remove(0, end + 4 + length);
        posts << p;
        arrivedMs << QDateTime::currentMSecsSinceEpoch();
        // Picks the status by the post's index among all posts to this receiver, across
        // connections. With {500, 503, 204}, posts one to three get those statuses and every later
        // post gets 204.
        const int status = m_statuses.value(posts.size() - 1, m_statuses.last());
        if (status == kTrickle) {
            const QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + QByteArray(1000, 'x');
            // The timer is the socket's child, so it stops with the socket. The shared counter
            // keeps the position between timeouts.
            auto* t = new QTimer(s);
            auto at = std::make_shared<qsizetype>(0);
            connect(t, &QTimer::timeout, s, [s, answer, at] {
                // The answer is 41 header bytes plus 1000 body bytes, so at one byte every 50 ms
                // it would take about 52 s to finish.
                if (*at < answer.size())
                    s->write(answer.mid((*at)++, 1));
            });
            t->start(50);
        } else if (status) {
            // Only the code matters; the reason phrase is a placeholder, and Content-Length 0 lets
            // the client finish at once.
            s->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: 0\r\n\r\n");
        }
    }
    QList<int> m_statuses;
    QTcpServer m_server;
    QList<QTcpSocket*> m_open;
    // Bytes received on each socket but not yet consumed as a whole request.
    QHash<QTcpSocket*, QByteArray> m_buffers;
};


} // namespace torvel::test
