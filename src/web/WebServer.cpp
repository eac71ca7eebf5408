#include "web/WebServer.h"

#include "admin/Session.h"
#include "admin/UserAccounts.h"
#include "data/Database.h"
#include "web/HttpText.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>

namespace torvel::web {

// ---------------------------------------------------------------------------
// Connections: counted, and each watched for the size and time of its requests.

namespace {

// Watches one connection: bytes received since the last answer (a request bigger than the
// limit is cut off), the time a begun request may take, and idleness.
class ConnectionGuard : public QObject {
public:
    explicit ConnectionGuard(QTcpSocket* socket) : QObject(socket), m_socket(socket)
    {
        m_deadline.setSingleShot(true);
        m_idle.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, [this] { m_socket->abort(); });
        connect(&m_idle, &QTimer::timeout, this, [this] {
            if (m_live)
                m_received = 0;   // a live page: its allowance starts again
            if (m_live)
                m_idle.start(WebServer::kIdleTimeoutMs);
            else
                m_socket->disconnectFromHost();
        });
        connect(socket, &QTcpSocket::readyRead, this, &ConnectionGuard::onReadyRead);
        connect(socket, &QTcpSocket::bytesWritten, this, [this] {
            if (!m_live)
                m_idle.start(WebServer::kIdleTimeoutMs);
        });
        m_idle.start(WebServer::kIdleTimeoutMs);
    }
    void answered()
    {
        m_received = 0;
        m_deadline.stop();
    }
    static ConnectionGuard* of(QTcpSocket* socket)
    {
        if (socket)
            for (QObject* child : socket->children())
                if (auto* g = dynamic_cast<ConnectionGuard*>(child))
                    return g;
        return nullptr;
    }

private:
    void onReadyRead()
    {
        if (!m_socket->isOpen())
            return;
        const qint64 n = m_socket->bytesAvailable();
        if (!m_live && m_received == 0 && n > 0) {
            // A page asking for its live connection: from then on only the allowance counts.
            const QByteArray head = m_socket->peek(std::min<qint64>(n, 4096)).toLower();
            if (head.startsWith("get ") && head.contains("\r\nupgrade: websocket"))
                m_live = true;
        }
        m_received += n;
        if (m_received > WebServer::kMaxRequestBytes) {
            m_socket->abort();
            return;
        }
        if (!m_live && !m_deadline.isActive())
            m_deadline.start(WebServer::kRequestTimeoutMs);
        if (!m_live)
            m_idle.start(WebServer::kIdleTimeoutMs);
    }

    QTcpSocket* m_socket;
    qint64 m_received = 0;
    bool m_live = false;
    QTimer m_deadline, m_idle;
};

} // namespace

class BoundedTcpServer : public QTcpServer {
public:
    BoundedTcpServer(int maxConnections, const QSslConfiguration* tls, QObject* parent)
        : QTcpServer(parent), m_max(maxConnections), m_tls(tls)
    {
    }
    // Connections open now (a live page's socket stays counted while its page is open).
    int open()
    {
        m_sockets.removeIf([](const QPointer<QTcpSocket>& s) { return s.isNull(); });
        return int(m_sockets.size());
    }

protected:
    void incomingConnection(qintptr fd) override
    {
        if (open() >= m_max) {
            QTcpSocket refused;
            refused.setSocketDescriptor(fd);
            refused.abort();
            return;
        }
        QTcpSocket* socket = nullptr;
        if (m_tls) {
            auto* s = new QSslSocket(this);
            if (!s->setSocketDescriptor(fd)) {
                delete s;
                return;
            }
            s->setSslConfiguration(*m_tls);
            s->startServerEncryption();
            socket = s;
        } else {
            socket = new QTcpSocket(this);
            if (!socket->setSocketDescriptor(fd)) {
                delete socket;
                return;
            }
        }
        m_sockets << socket;
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        new ConnectionGuard(socket);
        addPendingConnection(socket);
    }

private:
    int m_max;
    const QSslConfiguration* m_tls;
    QList<QPointer<QTcpSocket>> m_sockets;
};

// ---------------------------------------------------------------------------
// Responses

namespace {

const char* reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 429: return "Too Many Requests";
    case 503: return "Service Unavailable";
    }
    return "Error";
}

QByteArray resource(const QString& name)
{
    QFile f(QStringLiteral(":/web/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

thread_local bool t_headOnly = false;

void answer(QTcpSocket* socket, const QByteArray& response)
{
    if (!socket)
        return;
    if (ConnectionGuard* g = ConnectionGuard::of(socket))
        g->answered();
    const qsizetype end = response.indexOf("\r\n\r\n");
    socket->write(t_headOnly && end >= 0 ? response.left(end + 4) : response);
}

// While a HEAD request is handled, answers go without their bodies.
struct HeadOnly {
    explicit HeadOnly(bool on) { t_headOnly = on; }
    ~HeadOnly() { t_headOnly = false; }
};

const QByteArray kHtml = QByteArrayLiteral("text/html; charset=utf-8");
const QByteArray kText = QByteArrayLiteral("text/plain; charset=utf-8");

QByteArray loginPage(const QString& message)
{
    QByteArray page = resource(QStringLiteral("login.html"));
    QByteArray text = message.toHtmlEscaped().toUtf8();
    page.replace("<!--message-->", text.isEmpty() ? QByteArray() : "<p class=\"err\">" + text + "</p>");
    return page;
}

// A classroom as the page shows it, every rule applied here (link/LiveRules.h): the page
// itself only draws.
QJsonObject roomJson(const Room& r)
{
    QJsonObject o;
    o.insert(QStringLiteral("ip"), r.ip);
    o.insert(QStringLiteral("n"), r.name);
    o.insert(QStringLiteral("g"), r.group);
    o.insert(QStringLiteral("l"), r.linked() ? 1 : 0);
    o.insert(QStringLiteral("p"), r.powered() ? 1 : 0);
    o.insert(QStringLiteral("t"), r.projectorOn() ? 1 : 0);
    o.insert(QStringLiteral("a"), r.alarm());
    o.insert(QStringLiteral("c"), live::alarmCauseText(r.causes()));
    o.insert(QStringLiteral("s"), double(r.causes() ? r.alarmSinceMs : 0));
    o.insert(QStringLiteral("u"), double(r.usedMinutes() / 60));
    o.insert(QStringLiteral("f"), double(r.lifetimeMinutes() / 60));
    o.insert(QStringLiteral("d"), r.lampDue() ? 1 : 0);
    return o;
}

} // namespace

QByteArray httpResponse(int status, const QByteArray& contentType, const QByteArray& body,
                        const QList<QPair<QByteArray, QByteArray>>& headers)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    if (!contentType.isEmpty())
        out += "Content-Type: " + contentType + "\r\n";
    out += "Cache-Control: no-store\r\n"
           "X-Content-Type-Options: nosniff\r\n"
           "X-Frame-Options: DENY\r\n"
           "Referrer-Policy: no-referrer\r\n"
           "Content-Security-Policy: default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self'; "
           "frame-ancestors 'none'; form-action 'self'\r\n";
    for (const auto& [k, v] : headers)
        out += k + ": " + v + "\r\n";
    return out + "\r\n" + body;
}

// ---------------------------------------------------------------------------

WebServer::WebServer(const WebSettings& settings, CampusView& campus, QObject* parent)
    : QAbstractHttpServer(parent), m_settings(settings), m_campus(campus)
{
    m_pool.setMaxThreadCount(2);
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &WebServer::onWebSocket);
    m_ping.setInterval(kPingMs);
    connect(&m_ping, &QTimer::timeout, this, [this] {
        for (Client& c : m_clients)
            c.socket->ping();
    });
    m_ping.start();
}

WebServer::~WebServer()
{
    m_pool.waitForDone();
    for (Client& c : m_clients)
        c.socket->deleteLater();
}

bool WebServer::start(QString* error)
{
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    QHostAddress address;
    if (!address.setAddress(m_settings.address))
        return fail(QStringLiteral("地址无效: %1").arg(m_settings.address));
    if (!m_settings.certFile.isEmpty() || !m_settings.keyFile.isEmpty()) {
        if (m_settings.certFile.isEmpty() || m_settings.keyFile.isEmpty())
            return fail(QStringLiteral("HTTPS 需要同时设置 cert_file 和 key_file"));
        const QList<QSslCertificate> chain = QSslCertificate::fromPath(m_settings.certFile, QSsl::Pem);
        QFile keyFile(m_settings.keyFile);
        if (chain.isEmpty())
            return fail(QStringLiteral("无法读取证书: %1").arg(m_settings.certFile));
        if (!keyFile.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("无法读取私钥: %1").arg(m_settings.keyFile));
        const QByteArray pem = keyFile.readAll();
        QSslKey key(pem, QSsl::Rsa, QSsl::Pem);
        if (key.isNull())
            key = QSslKey(pem, QSsl::Ec, QSsl::Pem);
        if (key.isNull())
            return fail(QStringLiteral("无法读取私钥: %1").arg(m_settings.keyFile));
        m_sslConfig = QSslConfiguration::defaultConfiguration();
        m_sslConfig.setLocalCertificateChain(chain);
        m_sslConfig.setPrivateKey(key);
        m_sslConfig.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_sslConfig.setProtocol(QSsl::TlsV1_2OrLater);
        m_tls = true;
    }
    m_tcp = new BoundedTcpServer(m_settings.maxConnections, m_tls ? &m_sslConfig : nullptr, this);
    m_tcp->setMaxPendingConnections(m_settings.maxConnections);
    if (!m_tcp->listen(address, m_settings.port))
        return fail(m_tcp->errorString());
    bind(m_tcp);
    return true;
}

quint16 WebServer::port() const { return m_tcp ? m_tcp->serverPort() : 0; }

int WebServer::openConnections() { return m_tcp ? m_tcp->open() : 0; }

const WebServer::Session* WebServer::sessionOf(const QByteArray& cookieHeader)
{
    const QByteArray token = cookieValue(cookieHeader, kCookieName);
    if (token.isEmpty())
        return nullptr;
    const auto it = m_sessions.find(token);
    if (it == m_sessions.end())
        return nullptr;
    const qint64 now = LoginBrake::monotonicMs();
    if (now - it->lastMs > kSessionIdleMs) {
        m_sessions.erase(it);
        return nullptr;
    }
    it->lastMs = now;
    return &*it;
}

bool WebServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    using Method = QHttpServerRequest::Method;
    // The answer to HEAD is the answer to GET without its body.
    const HeadOnly headOnly(request.method() == Method::Head);
    const QString path = request.url().path();
    const Method method = request.method();
    const bool get = method == Method::Get || method == Method::Head;
    // A live page's upgrade: Qt HttpServer hands the connection to its WebSocket server
    // after this call (onWebSocket checks it); nothing is answered here.
    if (request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0)
        return true;

    if (path == QLatin1String("/healthz")) {
        answer(socket, httpResponse(200, kText, "ok\n"));
        return true;
    }
    if (path == QLatin1String("/metrics")) {
        const QByteArray token = bearerToken(request.value("authorization"));
        if (m_settings.metricsToken.isEmpty() || token.isEmpty()
            || !secretsEqual(token, m_settings.metricsToken.toUtf8())) {
            answer(socket, httpResponse(401, kText, "unauthorized\n", {{"WWW-Authenticate", "Bearer realm=\"torvel\""}}));
            return true;
        }
        answer(socket, httpResponse(200, "text/plain; version=0.0.4; charset=utf-8", m_metrics ? m_metrics() : QByteArray()));
        return true;
    }
    if (path == QLatin1String("/login")) {
        if (method == Method::Post)
            startLogin(request, socket);
        else if (get)
            answer(socket, httpResponse(200, kHtml, loginPage({})));
        else
            answer(socket, httpResponse(405, kText, "method not allowed\n"));
        return true;
    }
    const Session* session = sessionOf(request.value("cookie"));
    if (!session) {
        if (get && (path == QLatin1String("/") || path == QLatin1String("/index.html")))
            answer(socket, httpResponse(303, kText, {}, {{"Location", "/login"}}));
        else
            answer(socket, httpResponse(401, kText, "login required\n"));
        return true;
    }
    if (path == QLatin1String("/logout") && method == Method::Post) {
        emit logEvent(session->user, QStringLiteral("网页退出"), request.remoteAddress().toString());
        m_sessions.remove(cookieValue(request.value("cookie"), kCookieName));
        answer(socket, httpResponse(303, kText, {},
                                    {{"Location", "/login"},
                                     {"Set-Cookie", kCookieName + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict"
                                                        + (m_tls ? "; Secure" : "")}}));
        return true;
    }
    if (!get) {
        answer(socket, httpResponse(405, kText, "method not allowed\n"));
        return true;
    }
    if (path == QLatin1String("/") || path == QLatin1String("/index.html"))
        answer(socket, httpResponse(200, kHtml, resource(QStringLiteral("index.html"))));
    else if (path == QLatin1String("/app.js"))
        answer(socket, httpResponse(200, "text/javascript; charset=utf-8", resource(QStringLiteral("app.js"))));
    else if (path == QLatin1String("/style.css"))
        answer(socket, httpResponse(200, "text/css; charset=utf-8", resource(QStringLiteral("style.css"))));
    else if (path == QLatin1String("/api/state"))
        answer(socket, httpResponse(200, "application/json", snapshot()));
    else
        answer(socket, httpResponse(404, kText, "not found\n"));
    return true;
}

void WebServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    if (request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0)
        return;
    answer(socket, httpResponse(404, kText, "not found\n"));
}

// ---------------------------------------------------------------------------
// Login

void WebServer::startLogin(const QHttpServerRequest& request, QTcpSocket* socket)
{
    const QString address = request.remoteAddress().toString();
    const qint64 wait = m_brake.remaining(address);
    if (wait > 0) {
        answer(socket, httpResponse(429, kHtml, loginPage(QStringLiteral("登录失败次数过多，请%1秒后再试").arg((wait + 999) / 1000)),
                                    {{"Retry-After", QByteArray::number((wait + 999) / 1000)}}));
        return;
    }
    if (m_loginBusy.value(address) || m_pendingLogins >= kMaxPendingLogins) {
        answer(socket, httpResponse(503, kHtml, loginPage(QStringLiteral("服务器忙，请稍后再试")), {{"Retry-After", "1"}}));
        return;
    }
    const QHash<QString, QString> form = formFields(request.body());
    const QString user = form.value(QStringLiteral("user")).left(64);
    const QString password = form.value(QStringLiteral("password")).left(256);
    QStringList stored, roles;
    {
        Cursor c = Database::main().OpenQuery(
            QStringLiteral("select password, quanxian from user_tab where id = ? order by id"), {user});
        if (!c.ok()) {
            answer(socket, httpResponse(503, kHtml, loginPage(QStringLiteral("数据库不可用，请稍后再试"))));
            return;
        }
        for (; !c.IsEnd(); c.MoveNext()) {
            stored << c.GetText(0);
            roles << c.GetText(1);
        }
    }
    m_loginBusy.insert(address, true);
    ++m_pendingLogins;
    QPointer<QTcpSocket> guard(socket);
    m_pool.start([this, guard, address, user, password, stored, roles] {
        const PasswordCheck r = PasswordCheck::run(stored, password);
        const bool accepted = r.accepted && UserAccounts::roleFromText(roles.value(r.matchedIndex)) != kRoleNone;
        QMetaObject::invokeMethod(
            this,
            [this, guard, address, user, accepted, r] {
                if (accepted && !r.rehash.isEmpty())
                    Database::main().ExecuteStatement(
                        QStringLiteral("update user_tab set password = ? where id = ? and password = ?"),
                        {r.rehash, user, r.matchedStored});
                finishLogin(guard, address, user, accepted);
            },
            Qt::QueuedConnection);
    });
}

void WebServer::finishLogin(QPointer<QTcpSocket> socket, const QString& address, const QString& user, bool accepted)
{
    --m_pendingLogins;
    m_loginBusy.remove(address);
    if (!accepted) {
        m_brake.failed(address);
        emit logEvent(user, QStringLiteral("网页登录失败"), address);
        answer(socket, httpResponse(401, kHtml, loginPage(QStringLiteral("用户名或密码错误"))));
        return;
    }
    m_brake.succeeded(address);
    if (m_sessions.size() >= kMaxSessions) {
        auto oldest = m_sessions.begin();
        for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it)
            if (it->lastMs < oldest->lastMs)
                oldest = it;
        m_sessions.erase(oldest);
    }
    const QByteArray token = newSessionToken();
    m_sessions.insert(token, {user, LoginBrake::monotonicMs()});
    emit logEvent(user, QStringLiteral("网页登录"), address);
    answer(socket, httpResponse(303, kText, {},
                                {{"Location", "/"},
                                 {"Set-Cookie", kCookieName + '=' + token + "; Path=/; HttpOnly; SameSite=Strict"
                                                    + (m_tls ? "; Secure" : "")}}));
}

// ---------------------------------------------------------------------------
// Live pages

QByteArray WebServer::snapshot() const
{
    QJsonArray rooms;
    m_campus.campus().forEach([&rooms](const Room& r) { rooms.append(roomJson(r)); });
    QJsonObject o;
    o.insert(QStringLiteral("type"), QStringLiteral("snapshot"));
    o.insert(QStringLiteral("db"), QLatin1String(live::dbStateName(m_campus.dbState())));
    o.insert(QStringLiteral("rooms"), rooms);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

void WebServer::onWebSocket()
{
    while (hasPendingWebSocketConnections()) {
        QWebSocket* ws = nextPendingWebSocketConnection().release();
        if (!ws)
            continue;
        const QNetworkRequest req = ws->request();
        const QUrl origin(ws->origin());
        const QUrl target = ws->requestUrl();
        const bool sameOrigin = origin.host() == target.host()
            && origin.port(m_tls ? 443 : 80) == target.port(m_tls ? 443 : 80);
        const bool ok = target.path() == QLatin1String("/live") && sameOrigin && sessionOf(req.rawHeader("Cookie"))
            && m_clients.size() < m_settings.maxConnections;
        if (!ok) {
            ws->close(QWebSocketProtocol::CloseCodePolicyViolated);
            ws->deleteLater();
            continue;
        }
        ws->setMaxAllowedIncomingFrameSize(4096);
        ws->setMaxAllowedIncomingMessageSize(4096);
        m_clients.append({ws, 0});
        connect(ws, &QWebSocket::bytesWritten, this, [this, ws](qint64 n) {
            for (Client& c : m_clients)
                if (c.socket == ws)
                    c.queued = std::max<qint64>(0, c.queued - n);
        });
        connect(ws, &QWebSocket::disconnected, this, [this, ws] { dropClient(ws); });
        sendTo(m_clients.last(), snapshot());
    }
}

void WebServer::dropClient(QWebSocket* ws)
{
    for (qsizetype i = 0; i < m_clients.size(); ++i)
        if (m_clients[i].socket == ws) {
            m_clients.removeAt(i);
            ws->deleteLater();
            return;
        }
}

void WebServer::sendTo(Client& c, const QByteArray& message)
{
    if (c.queued + message.size() > kMaxClientQueueBytes) {
        // A page that does not read: closed, so that it costs nothing more.
        QWebSocket* ws = c.socket;
        ws->abort();
        dropClient(ws);
        return;
    }
    c.queued += message.size();
    c.socket->sendTextMessage(QString::fromUtf8(message));
}

void WebServer::pushChanges(const QList<Room>& changed, const QStringList& removed)
{
    if (m_clients.isEmpty())
        return;
    QJsonArray rooms;
    for (const Room& r : changed)
        rooms.append(roomJson(r));
    QJsonObject o;
    o.insert(QStringLiteral("type"), QStringLiteral("changes"));
    o.insert(QStringLiteral("rooms"), rooms);
    o.insert(QStringLiteral("removed"), QJsonArray::fromStringList(removed));
    broadcast(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

void WebServer::pushSnapshot()
{
    if (!m_clients.isEmpty())
        broadcast(snapshot());
}

void WebServer::pushDbState(DbState state)
{
    QJsonObject o;
    o.insert(QStringLiteral("type"), QStringLiteral("db"));
    o.insert(QStringLiteral("state"), QLatin1String(live::dbStateName(state)));
    broadcast(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

void WebServer::broadcast(const QByteArray& message)
{
    // A client closed for its queue leaves the list meanwhile: go by socket, not by position.
    QList<QWebSocket*> sockets;
    for (const Client& c : m_clients)
        sockets << c.socket;
    for (QWebSocket* ws : sockets)
        for (Client& c : m_clients)
            if (c.socket == ws) {
                sendTo(c, message);
                break;
            }
}

} // namespace torvel::web
