/*
 * Serves the web status page. A Listener passes each accepted descriptor to accept(), which bounds
 * connections in total and per address, and each HttpConnection hands its requests to handle(),
 * which routes health, metrics, login, logout, commands, static files and state. Logins are
 * checked by a LoginChecker in the background and end in a cookie session with its own CSRF token;
 * idle sessions expire in sessionFor() and in the ping timer's sweep(). A request to /live is
 * passed to the WebSocket server and becomes a Client, which is sent the campus snapshot in slices
 * while later messages wait behind it, within a bounded queue.
 */
#include "web/WebServer.h"

#include "admin/Session.h"
#include "data/Database.h"
#include "web/HttpText.h"
#include "web/LoginChecker.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>

namespace torvel::web {

// Hands each accepted connection to the server, which decides whether it may stay.
class Listener : public QTcpServer {
public:
    // Parented to the server, so the listener is deleted with it.
    explicit Listener(WebServer& server) : QTcpServer(&server), m_server(server) {}

protected:
    // Taking the raw descriptor lets accept() choose between a TLS socket and a plain one before
    // any socket object exists.
    void incomingConnection(qintptr fd) override { m_server.accept(fd); }

private:
    WebServer& m_server;
};

namespace {

// Reads from the Qt resource system; a missing resource gives an empty body rather than an error.
QByteArray resource(const QString& name)
{
    QFile f(QStringLiteral(":/web/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

const QByteArray kHtml = QByteArrayLiteral("text/html; charset=utf-8");
const QByteArray kText = QByteArrayLiteral("text/plain; charset=utf-8");

// The message is HTML-escaped before it goes into the page; an empty message removes the marker
// and adds no error paragraph.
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
    // The alarm's start is sent only while a cause stands, and 0 otherwise, so the page shows no
    // age for a cleared alarm.
    o.insert(QStringLiteral("s"), double(r.causes() ? r.alarmSinceMs : 0));
    // Lamp hours are sent in place of minutes, for used time and lifetime alike.
    o.insert(QStringLiteral("u"), double(r.usedMinutes() / 60));
    o.insert(QStringLiteral("f"), double(r.lifetimeMinutes() / 60));
    o.insert(QStringLiteral("d"), r.lampDue() ? 1 : 0);
    o.insert(QStringLiteral("k"), r.commandSentMs ? 1 : 0);   // a command awaits the controller's report
    return o;
}

} // namespace

// ---------------------------------------------------------------------------

WebServer::WebServer(const WebSettings& settings, CampusView& campus, QObject* parent)
    : QObject(parent),
      m_settings(settings),
      m_campus(campus),
      m_ws(QStringLiteral("torvel"), QWebSocketServer::NonSecureMode),
      m_logins(std::make_unique<LoginChecker>(Database::main().settings()))
{
    // Connections are counted and bounded here; the WebSocket server only does handshakes.
    m_ws.setMaxPendingConnections(std::max(30, settings.maxConnections));
    // A WebSocket handshake gets the same time limit as an HTTP request.
    m_ws.setHandshakeTimeout(std::chrono::milliseconds(settings.requestTimeoutMs));
    connect(&m_ws, &QWebSocketServer::newConnection, this, &WebServer::onWebSocket);
    m_ping.setInterval(kPingMs);
    // Each tick pings every live page and runs sweep(), which ends idle sessions and drops pages
    // silent for three rounds.
    connect(&m_ping, &QTimer::timeout, this, [this] {
        for (Client& c : m_clients)
            c.socket->ping();
        sweep();
    });
    m_ping.start();
}

WebServer::~WebServer()
{
    m_logins.reset();   // no login answer comes back from here on
    // The sockets are deleted directly, since the event loop may not run again for a deferred
    // deletion.
    for (Client& c : m_clients)
        delete c.socket;
    m_clients.clear();
}

bool WebServer::start(QString* error)
{
    // Stores the reason when the caller asked for one, and returns false either way.
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    QHostAddress address;
    if (!address.setAddress(m_settings.address))
        return fail(QStringLiteral("地址无效: %1").arg(m_settings.address));
    // HTTPS is chosen when either file is set, and then both are required.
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
        // The key is tried as RSA and then as EC; any other type fails with the same message.
        QSslKey key(pem, QSsl::Rsa, QSsl::Pem);
        if (key.isNull())
            key = QSslKey(pem, QSsl::Ec, QSsl::Pem);
        if (key.isNull())
            return fail(QStringLiteral("无法读取私钥: %1").arg(m_settings.keyFile));
        m_sslConfig = QSslConfiguration::defaultConfiguration();
        m_sslConfig.setLocalCertificateChain(chain);
        m_sslConfig.setPrivateKey(key);
        // Clients are not asked for certificates; login is by password and session cookie.
        m_sslConfig.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_sslConfig.setProtocol(QSsl::TlsV1_2OrLater);
        m_tls = true;
    }
    // The listener is made only after the TLS settings are in place, because accept() reads m_tls
    // and m_sslConfig for each connection.
    m_listener = new Listener(*this);
    m_listener->setMaxPendingConnections(m_settings.maxConnections);
    if (!m_listener->listen(address, m_settings.port))
        return fail(m_listener->errorString());
    // The port actually bound is kept, which differs from the setting when port 0 lets the system
    // choose.
    m_port = m_listener->serverPort();
    return true;
}

// The figures reported as metrics; open connections count HTTP connections and live pages
// together.
void WebServer::publishCounts()
{
    m_sessionCount = int(m_sessions.size());
    m_liveCount = int(m_clients.size());
    m_openCount = int(m_connections.size() + m_clients.size());
}

// ---------------------------------------------------------------------------
// Connections

bool WebServer::makeRoom()
{
    // The oldest connection still sending its first request, else the oldest idle between
    // requests; a connection whose login is being checked keeps its place.
    HttpConnection* victim = nullptr;
    // First choice: a reading connection that has never been answered, that is, one still sending
    // its first request.
    for (HttpConnection* c : m_connections)
        if (c->reading() && !c->answeredOnce() && (!victim || c->ageMs() > victim->ageMs()))
            victim = c;
    // Otherwise any reading connection, idle between requests; a connection that is not reading,
    // such as one awaiting a login or command answer, is never chosen.
    if (!victim)
        for (HttpConnection* c : m_connections)
            if (c->reading() && (!victim || c->ageMs() > victim->ageMs()))
                victim = c;
    if (!victim)
        return false;
    // The aborted connection is removed from m_connections by its closed signal.
    victim->abort();
    return true;
}

void WebServer::accept(qintptr fd)
{
    QTcpSocket* socket = nullptr;
    // With TLS, the handshake starts at once; a descriptor that cannot be taken over leaves the
    // socket unconnected, so it is refused below.
    if (m_tls) {
        auto* s = new QSslSocket;
        if (s->setSocketDescriptor(fd)) {
            s->setSslConfiguration(m_sslConfig);
            s->startServerEncryption();
        }
        socket = s;
    } else {
        socket = new QTcpSocket;
        socket->setSocketDescriptor(fd);
    }
    const QString address = socket->peerAddress().toString();
    // The bound counts HTTP connections and live pages together.
    const bool full = m_connections.size() + m_clients.size() >= m_settings.maxConnections;
    // Checked in order, so makeRoom() runs only when the connection is otherwise acceptable: a
    // connection is aborted only to admit one that passes the per-address bound.
    if (socket->state() != QAbstractSocket::ConnectedState
        || m_perAddress.value(address) >= m_settings.maxConnectionsPerAddress || (full && !makeRoom())) {
        ++m_refused;
        socket->abort();
        delete socket;
        return;
    }
    // The per-address count is raised only for admitted sockets; refused ones were never counted.
    ++m_perAddress[address];
    // Counted until the socket is gone, whether it stays an HTTP connection or becomes a live page.
    connect(socket, &QObject::destroyed, this, [this, address] {
        // The count follows the socket itself, so a socket that moves on to a live page keeps its
        // address's count until it is destroyed.
        if (--m_perAddress[address] <= 0)
            m_perAddress.remove(address);
    });
    auto* c = new HttpConnection(socket, m_settings, *this, this);
    m_connections << c;
    connect(c, &HttpConnection::closed, this, [this](HttpConnection* gone) {
        m_connections.removeOne(gone);
        publishCounts();
    });
    publishCounts();
}

// ---------------------------------------------------------------------------
// Requests

const WebServer::Session* WebServer::sessionFor(const HttpRequest& request, QByteArray* tok)
{
    // An absent cookie or an unknown token means no session.
    const QByteArray token = cookieValue(request.header("cookie"), kCookieName);
    if (token.isEmpty())
        return nullptr;
    const auto it = m_sessions.find(token);
    if (it == m_sessions.end())
        return nullptr;
    const qint64 now = m_now();
    // Idle expiry is checked at each lookup, so a stale session ends on its next use even before
    // the sweep; with 30 idle minutes, a request 31 minutes after the last one ends it.
    if (now - it->lastMs > qint64(m_settings.sessionIdleMinutes) * 60000) {
        endSession(token);
        return nullptr;
    }
    // Each use restarts the idle time.
    it->lastMs = now;
    if (tok)
        *tok = token;
    return &*it;
}

void WebServer::handle(HttpConnection& c, HttpRequest request)
{
    // For HEAD, httpResponse is given the flag so the answer carries the same headers without the
    // body.
    const bool head = request.isHead();
    auto answer = [&c, head](int status, const QByteArray& type, const QByteArray& body,
                             const QList<QPair<QByteArray, QByteArray>>& headers = {}) {
        c.respond(httpResponse(status, type, body, headers, head));
    };
    // Upgrades are taken before any path or session check; upgrade() does its own checks.
    if (request.upgrade) {
        upgrade(c, request);
        return;
    }
    const QByteArray& path = request.path;
    const bool get = request.isGetOrHead();
    // Health needs no session and no token.
    if (path == "/healthz") {
        answer(200, kText, "ok\n");
        return;
    }
    if (path == "/metrics") {
        const QByteArray token = bearerToken(request.header("authorization"));
        // An empty metrics_token setting refuses every scrape; the comparison does not depend on
        // where the tokens differ.
        if (m_settings.metricsToken.isEmpty() || token.isEmpty()
            || !secretsEqual(token, m_settings.metricsToken.toUtf8())) {
            answer(401, kText, "unauthorized\n", {{"WWW-Authenticate", "Bearer realm=\"torvel\""}});
            return;
        }
        // With no metrics source set, an authorized scrape gets an empty body.
        answer(200, "text/plain; version=0.0.4; charset=utf-8", m_metrics ? m_metrics() : QByteArray());
        return;
    }
    if (path == "/login") {
        if (request.method == "POST")
            startLogin(c, request);
        else if (get)
            answer(200, kHtml, loginPage({}));
        else
            answer(405, kText, "method not allowed\n");
        return;
    }
    QByteArray token;
    const Session* session = sessionFor(request, &token);
    // A browser asking for the page is sent to the login form; any other path, the API included,
    // gets 401 so scripts see the failure.
    if (!session) {
        if (get && (path == "/" || path == "/index.html"))
            answer(303, kText, {}, {{"Location", "/login"}});
        else
            answer(401, kText, "login required\n");
        return;
    }
    // Logout takes POST only; a GET to /logout falls through to 404 below.
    if (path == "/logout" && request.method == "POST") {
        emit logEvent(session->user, QStringLiteral("网页退出"), request.peer.toString());
        endSession(token);
        // The cookie is cleared with Max-Age=0 and the same attributes it was set with.
        answer(303, kText, {},
               {{"Location", "/login"},
                {"Set-Cookie", kCookieName + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict" + (m_tls ? "; Secure" : "")}});
        return;
    }
    if (path == "/api/command") {
        if (request.method == "POST")
            command(c, request, *session);
        else
            answer(405, kText, "method not allowed\n");
        return;
    }
    // Everything past here is read-only and needs GET or HEAD.
    if (!get) {
        answer(405, kText, "method not allowed\n");
        return;
    }
    if (path == "/api/session")
        sessionInfo(c, *session, head);
    else if (path == "/" || path == "/index.html")
        answer(200, kHtml, resource(QStringLiteral("index.html")));
    else if (path == "/app.js")
        answer(200, "text/javascript; charset=utf-8", resource(QStringLiteral("app.js")));
    else if (path == "/style.css")
        answer(200, "text/css; charset=utf-8", resource(QStringLiteral("style.css")));
    else if (path == "/api/state")
        answer(200, "application/json", stateDocument());
    else
        answer(404, kText, "not found\n");
}

// ---------------------------------------------------------------------------
// Commands

namespace {
QByteArray jsonBody(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}
const QByteArray kJson = QByteArrayLiteral("application/json; charset=utf-8");
} // namespace

void WebServer::sessionInfo(HttpConnection& c, const Session& s, bool head)
{
    QJsonObject o;
    o.insert(QStringLiteral("user"), s.user);
    // Any role other than administrator is shown with the operator text.
    o.insert(QStringLiteral("role"), s.role == kRoleAdministrator ? QStringLiteral("管理员") : QStringLiteral("操作员"));
    // The page receives its CSRF token here and must send it back in x-csrf-token with each
    // command.
    o.insert(QStringLiteral("csrf"), QString::fromLatin1(s.csrf));
    o.insert(QStringLiteral("actions"), QJsonArray::fromStringList(allowedActions(m_settings.commands, s.role)));
    c.respond(httpResponse(200, kJson, jsonBody(o), {{"Cache-Control", "no-store"}}, head));
}

void WebServer::command(HttpConnection& c, const HttpRequest& request, const Session& s)
{
    auto refuse = [&c](int status, const QString& message) {
        QJsonObject o;
        o.insert(QStringLiteral("ok"), false);
        o.insert(QStringLiteral("message"), message);
        c.respond(httpResponse(status, kJson, jsonBody(o)));
    };
    // The session's own token, or nothing happens (a page of another site cannot read it).
    const QByteArray csrf = request.header("x-csrf-token");
    // A missing or wrong token is refused before the body is even parsed.
    if (csrf.isEmpty() || !secretsEqual(csrf, s.csrf)) {
        refuse(403, QStringLiteral("请求无效，请刷新页面"));
        return;
    }
    std::optional<WebCommand> parsed = parseWebCommand(request.body);
    if (!parsed) {
        refuse(400, QStringLiteral("请求无效"));
        return;
    }
    WebCommand cmd = std::move(*parsed);
    cmd.user = s.user;
    cmd.address = request.peer.toString();
    // Without a command runner, every command is refused as not permitted.
    if (!mayCommand(m_settings.commands, s.role, cmd.action) || !m_runCommand) {
        refuse(403, QStringLiteral("无权执行此命令"));
        return;
    }
    // Bounds commands waiting for the window's thread, across all sessions.
    if (m_pendingCommands >= m_settings.maxPendingCommands) {
        refuse(503, QStringLiteral("服务器忙，请稍后再试"));
        return;
    }
    // Counted before the runner is called; the callback lowers the count whenever the server still
    // exists, even if the connection has gone.
    ++m_pendingCommands;
    QPointer<HttpConnection> conn(&c);
    QPointer<WebServer> self(this);
    // QPointers cover a server or connection destroyed before the answer arrives; a closed
    // connection gets no answer.
    m_runCommand(cmd, [self, conn](const WebCommandResult& r) {
        if (!self)
            return;
        --self->m_pendingCommands;
        if (!conn)
            return;
        QJsonObject a;
        // ok holds for every 2xx status, so 200 with nothing to do still counts as ok.
        a.insert(QStringLiteral("ok"), r.status < 300);
        a.insert(QStringLiteral("message"), r.message);
        a.insert(QStringLiteral("sent"), r.sent);
        a.insert(QStringLiteral("refused"), r.refused);
        a.insert(QStringLiteral("count"), r.count);
        a.insert(QStringLiteral("pending"), r.pending);
        if (!r.skipped.isEmpty())
            a.insert(QStringLiteral("skipped"), QJsonArray::fromStringList(r.skipped));
        conn->respond(httpResponse(r.status, kJson, jsonBody(a)));
    });
}

// ---------------------------------------------------------------------------
// Sessions and logins

void WebServer::endSession(QByteArray token)
{
    // An unknown or already ended token does nothing, so ending a session twice is harmless.
    if (!m_sessions.remove(token))
        return;
    // Its live pages end with it, at once.
    QList<QWebSocket*> pages;
    // The sockets are collected first, because dropClient() removes entries from m_clients.
    for (const Client& c : m_clients)
        if (c.token == token)
            pages << c.socket;
    for (QWebSocket* ws : pages) {
        // The close frame gives the reason, and the abort then ends the socket without waiting for
        // the peer's reply.
        ws->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("session ended"));
        ws->abort();
        dropClient(ws);
    }
    publishCounts();
}

void WebServer::endSessionsOf(const QString& account)
{
    // The tokens are collected first, because endSession() removes entries from m_sessions.
    QList<QByteArray> tokens;
    for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it)
        if (it->user == account)
            tokens << it.key();
    for (const QByteArray& t : tokens)
        endSession(t);
}

void WebServer::sweep()
{
    const qint64 now = m_now();
    // The same idle limit as sessionFor(), so a session ends at the sweep even if nothing uses it.
    const qint64 idle = qint64(m_settings.sessionIdleMinutes) * 60000;
    QList<QByteArray> expired;
    for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it)
        if (now - it->lastMs > idle)
            expired << it.key();
    for (const QByteArray& t : expired)
        endSession(t);
    // A live page that answered no ping for three rounds is gone.
    QList<QWebSocket*> silent;
    // lastPongMs starts at connection time, so a new page also gets three rounds to answer.
    for (const Client& c : m_clients)
        if (now - c.lastPongMs > 3 * kPingMs)
            silent << c.socket;
    for (QWebSocket* ws : silent) {
        ws->abort();
        dropClient(ws);
    }
}

void WebServer::startLogin(HttpConnection& c, const HttpRequest& request)
{
    const QString address = request.peer.toString();
    const QHash<QString, QString> form = formFields(request.body);
    // Both fields are cut to their bounds before the brake and the check see them; a missing field
    // gives an empty text.
    const QString user = form.value(QStringLiteral("user")).left(64);
    const QString password = form.value(QStringLiteral("password")).left(256);
    // The brake is consulted for this user and address before any password work is done.
    const qint64 wait = m_brake.remaining(user, address);
    if (wait > 0) {
        // Milliseconds are rounded up to whole seconds, so 1500 ms becomes 2 and the client never
        // retries too early.
        const QByteArray seconds = QByteArray::number((wait + 999) / 1000);
        c.respond(httpResponse(429, kHtml, loginPage(QStringLiteral("登录失败次数过多，请%1秒后再试").arg(seconds)),
                               {{"Retry-After", seconds}}));
        return;
    }
    // One login at a time per address, within a bound on all logins in flight.
    if (m_loginBusy.value(address) || m_pendingLogins >= m_settings.maxPendingLogins) {
        c.respond(httpResponse(503, kHtml, loginPage(QStringLiteral("服务器忙，请稍后再试")), {{"Retry-After", "1"}}));
        return;
    }
    m_loginBusy.insert(address, true);
    ++m_pendingLogins;
    QPointer<HttpConnection> conn(&c);
    // With this server as the context, the answer is dropped if the server is gone; conn becomes
    // null if the connection closes first.
    m_logins->check(user, password, this, [this, conn, address, user](LoginChecker::Result r) {
        finishLogin(conn, address, user, r);
    });
}

void WebServer::finishLogin(HttpConnection* c, const QString& address, const QString& user, const LoginChecker::Result& r)
{
    const bool accepted = r.accepted, dbDown = r.databaseDown;
    // The busy mark and the pending count are released first, on every outcome.
    --m_pendingLogins;
    m_loginBusy.remove(address);
    auto answer = [c](const QByteArray& response) {
        if (c)
            c->respond(response);
    };
    // A database outage is not counted by the brake as a failed attempt.
    if (dbDown) {
        answer(httpResponse(503, kHtml, loginPage(QStringLiteral("数据库不可用，请稍后再试"))));
        return;
    }
    if (!accepted) {
        m_brake.failed(user, address);
        emit logEvent(user, QStringLiteral("网页登录失败"), address);
        answer(httpResponse(401, kHtml, loginPage(QStringLiteral("用户名或密码错误"))));
        return;
    }
    m_brake.succeeded(user, address);
    // Room for the new session: the oldest of the account beyond its share, the oldest of
    // all beyond the total.
    auto endOldest = [this](const QString& of) {
        auto oldest = m_sessions.end();
        for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it)
            if ((of.isNull() || it->user == of) && (oldest == m_sessions.end() || it->lastMs < oldest->lastMs))
                oldest = it;
        if (oldest != m_sessions.end())
            endSession(oldest.key());
    };
    // For example, with a share of 2 and an account already holding 2 sessions, its least recently
    // used session ends; then the total is checked, and the oldest of all ends if it is full.
    int own = 0;
    for (const Session& s : std::as_const(m_sessions))
        own += s.user == user ? 1 : 0;
    if (own >= m_settings.maxSessionsPerAccount)
        endOldest(user);
    if (m_sessions.size() >= m_settings.maxSessions)
        endOldest(QString());
    const QByteArray token = newSessionToken();
    // A second fresh token is stored with the session beside the account, its role and the times.
    m_sessions.insert(token, {user, m_now(), m_now(), r.role, newSessionToken()});
    publishCounts();
    emit logEvent(user, QStringLiteral("网页登录"), address);
    answer(httpResponse(303, kText, {},
                        {{"Location", "/"},
                         {"Set-Cookie", kCookieName + '=' + token + "; Path=/; HttpOnly; SameSite=Strict" + (m_tls ? "; Secure" : "")}}));
}

// ---------------------------------------------------------------------------
// Live pages

void WebServer::upgrade(HttpConnection& c, const HttpRequest& request)
{
    const QUrl origin(QString::fromLatin1(request.header("origin")));
    const QUrl host(QStringLiteral("%1://%2").arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"),
                                                  QString::fromLatin1(request.header("host"))));
    const int defaultPort = m_tls ? 443 : 80;
    // A missing Origin header gives an empty host and so a 403.
    const bool sameOrigin = origin.isValid() && !origin.host().isEmpty() && origin.host() == host.host()
        && origin.port(defaultPort) == host.port(defaultPort);
    // The first failing check picks the status: a bad upgrade 400, a wrong path 404, a foreign
    // origin 403, no session 401.
    int refusal = 0;
    if (request.header("upgrade").compare("websocket", Qt::CaseInsensitive) != 0 || request.method != "GET")
        refusal = 400;
    else if (request.path != "/live")
        refusal = 404;
    else if (!sameOrigin)
        refusal = 403;
    else if (!sessionFor(request))
        refusal = 401;
    if (refusal) {
        c.respond(httpResponse(refusal, kText, QByteArray(reasonPhrase(refusal)).toLower() + '\n',
                               {{"Connection", "close"}}),
                  true);
        return;
    }
    // From here the socket belongs to the WebSocket server for the handshake; onWebSocket()
    // receives the finished connection.
    QTcpSocket* socket = c.detach();
    // The page's own messages are small; a socket buffer bounds what waits unread.
    socket->setReadBufferSize(std::max<qint64>(m_settings.maxMessageBytes, 4096) + 1024);
    m_ws.handleConnection(socket);
}

std::shared_ptr<const QList<QByteArray>> WebServer::snapshot()
{
    const live::Snapshot& campus = m_campus.campus();
    if (m_snapshotSeq == campus.seq && m_snapshot)
        return m_snapshot;
    // Slices of the campus in its order; each says whether more follow, the page applies
    // them together with the last.
    auto parts = std::make_shared<QList<QByteArray>>();
    const QString db = QLatin1String(live::dbStateName(m_campus.dbState()));
    QJsonArray rooms;
    // Each slice carries the database state and resets rooms for the next.
    auto slice = [&](bool more) {
        QJsonObject o;
        o.insert(QStringLiteral("type"), QStringLiteral("snapshot"));
        o.insert(QStringLiteral("db"), db);
        o.insert(QStringLiteral("rooms"), rooms);
        o.insert(QStringLiteral("more"), more);
        parts->append(QJsonDocument(o).toJson(QJsonDocument::Compact));
        rooms = QJsonArray();
    };
    // left prevents an empty final slice: with a slice size of 100, 200 rooms give 100 with more
    // and 100 without, and 250 give 100, 100 and 50. An empty campus gives one empty slice without
    // more.
    qsizetype left = campus.size();
    campus.forEach([&](const Room& r) {
        rooms.append(roomJson(r));
        --left;
        if (rooms.size() >= kSnapshotSliceRooms && left > 0)
            slice(true);
    });
    // The last slice always says that no more follow.
    slice(false);
    m_snapshot = std::move(parts);
    m_snapshotSeq = campus.seq;
    return m_snapshot;
}

QByteArray WebServer::stateDocument()
{
    const live::Snapshot& campus = m_campus.campus();
    // An empty document means none has been built yet.
    if (m_stateSeq == campus.seq && !m_stateDocument.isEmpty())
        return m_stateDocument;
    QJsonArray rooms;
    campus.forEach([&rooms](const Room& r) { rooms.append(roomJson(r)); });
    QJsonObject o;
    o.insert(QStringLiteral("type"), QStringLiteral("snapshot"));
    o.insert(QStringLiteral("db"), QLatin1String(live::dbStateName(m_campus.dbState())));
    o.insert(QStringLiteral("rooms"), rooms);
    m_stateDocument = QJsonDocument(o).toJson(QJsonDocument::Compact);
    m_stateSeq = campus.seq;
    return m_stateDocument;
}

void WebServer::onWebSocket()
{
    while (m_ws.hasPendingConnections()) {
        QWebSocket* ws = m_ws.nextPendingConnection();
        if (!ws)
            continue;
        // Only the cookie is copied into a bare request, so the same session lookup serves here.
        HttpRequest asked;
        asked.headers.insert("cookie", ws->request().rawHeader("Cookie"));
        QByteArray token;
        // The session may have ended during the handshake.
        if (!sessionFor(asked, &token)) {
            ws->abort();
            ws->deleteLater();
            continue;
        }
        // Parented to the server once accepted, so it is deleted with the server.
        ws->setParent(this);
        // Frames and whole messages from the page share one bound.
        ws->setMaxAllowedIncomingFrameSize(quint64(m_settings.maxMessageBytes));
        ws->setMaxAllowedIncomingMessageSize(quint64(m_settings.maxMessageBytes));
        m_clients.append({ws, token, 0, m_now()});
        // Written bytes lower the queue count and let the snapshot continue; the client is found
        // by socket because its position in the list can change.
        connect(ws, &QWebSocket::bytesWritten, this, [this, ws](qint64 n) {
            for (Client& c : m_clients)
                if (c.socket == ws) {
                    c.queued = std::max<qint64>(0, c.queued - n);
                    pump(c);
                    break;
                }
        });
        connect(ws, &QWebSocket::pong, this, [this, ws] {
            for (Client& c : m_clients)
                if (c.socket == ws)
                    c.lastPongMs = m_now();
        });
        // Every way a page closes ends in dropClient().
        connect(ws, &QWebSocket::disconnected, this, [this, ws] { dropClient(ws); });
        publishCounts();
        // The first thing a page receives is the whole campus.
        startSnapshot(m_clients.last());
    }
}

void WebServer::dropClient(QWebSocket* ws)
{
    for (qsizetype i = 0; i < m_clients.size(); ++i)
        if (m_clients[i].socket == ws) {
            m_clients.removeAt(i);
            // Disconnecting first stops further signals from this socket; deleteLater() because
            // this can run inside one of its own signals.
            ws->disconnect(this);
            ws->deleteLater();
            publishCounts();
            return;
        }
}

bool WebServer::write(Client& c, const QByteArray& message)
{
    // queued counts bytes handed to the socket and not yet written, and heldBytes counts messages
    // waiting behind a snapshot; with a limit of 1000, 600 queued, 300 held and a 200-byte
    // message, the page is closed.
    if (c.queued + c.heldBytes + message.size() > m_settings.liveQueueBytes) {
        // A page that does not read: closed, so that it costs nothing more.
        QWebSocket* ws = c.socket;
        ws->abort();
        dropClient(ws);
        // false tells the caller that c no longer exists.
        return false;
    }
    c.queued += message.size();
    c.socket->sendTextMessage(QString::fromUtf8(message));
    return true;
}

void WebServer::sendTo(Client& c, const QByteArray& message)
{
    // With no snapshot under way, a message goes straight out.
    if (!c.parts) {
        write(c, message);
        return;
    }
    // Behind the campus still being sent: in order once it is.
    if (c.queued + c.heldBytes + message.size() > m_settings.liveQueueBytes) {
        write(c, message);   // closes it
        return;
    }
    c.held << message;
    c.heldBytes += message.size();
}

void WebServer::startSnapshot(Client& c)
{
    // The campus anew: what was held behind an older one is in it.
    c.parts = snapshot();
    // Held messages are dropped because the new snapshot already contains their effect.
    c.nextPart = 0;
    c.held.clear();
    c.heldBytes = 0;
    pump(c);
}

void WebServer::pump(Client& c)
{
    QWebSocket* ws = c.socket;
    // Slices are written only while the socket's unwritten bytes stay below kSnapshotPumpBytes;
    // the rest follows from bytesWritten.
    while (c.parts && ws->bytesToWrite() < kSnapshotPumpBytes) {
        const QByteArray part = c.parts->at(c.nextPart++);
        // parts is cleared as the last slice is taken, so that sendTo() and the check below see
        // the snapshot as done.
        if (c.nextPart >= c.parts->size())
            c.parts.reset();
        if (!write(c, part))
            return;   // closed: c is gone
    }
    if (c.parts || c.held.isEmpty())
        return;
    // The held list is taken out before writing, so nothing is added to it while it is being sent.
    const QList<QByteArray> held = std::exchange(c.held, {});
    c.heldBytes = 0;
    for (const QByteArray& m : held) {
        // Written by socket, not by reference: a write may close the page and drop c.
        bool open = false;
        for (Client& k : m_clients)
            if (k.socket == ws) {
                open = write(k, m);
                break;
            }
        if (!open)
            return;
    }
}

void WebServer::pushChanges(const QList<Room>& changed, const QStringList& removed)
{
    // Builds no JSON when no page is live.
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
    // Every page restarts from the current campus, whatever it was still being sent.
    forEachClient([this](Client& c) { startSnapshot(c); });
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
    // Each page gets the message in order, behind any snapshot it is still receiving.
    forEachClient([this, &message](Client& c) { sendTo(c, message); });
}

void WebServer::forEachClient(const std::function<void(Client&)>& fn)
{
    // A client closed for its queue leaves the list meanwhile: go by socket, not by position.
    QList<QWebSocket*> sockets;
    // The sockets are listed first, so a page dropped by fn is skipped rather than shifting the
    // positions of the others.
    for (const Client& c : m_clients)
        sockets << c.socket;
    for (QWebSocket* ws : sockets)
        for (Client& c : m_clients)
            if (c.socket == ws) {
                fn(c);
                break;
            }
}

} // namespace torvel::web
