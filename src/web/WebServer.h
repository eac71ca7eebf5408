#pragma once
// The web server of the status page, on the web side's own thread: it routes the requests
// that HttpConnection reads under its bounds (web/HttpConnection.h), keeps the sessions,
// checks logins (LoginChecker, on a thread of its own, behind the brake every way in
// shares) and pushes the campus's changes to the open pages over WebSockets (QtWebSockets
// takes a connection over once its upgrade request was checked here).
//
// Bounds beyond one connection's: connections in all and per client address (when all are
// taken, the oldest connection that has not had an answer yet, or waits idle between
// requests, makes room: a crowd of slow clients cannot keep a new one out), bytes waiting
// for one live page (closed beyond: it reloads the campus when it comes back), its
// messages' size, a live page that stops answering pings, sessions in all and per account,
// password checks at once. Every bound is a [web] setting (data/Settings.h).
//
// Sessions: a random token in an HttpOnly, SameSite=Strict cookie. A session ends at
// "退出", after its idle time, when pushed out by a newer one (in all or of its account) and
// when the console changes its account's password or deletes the account: its live pages
// are closed at once. Whether a request may do something is decided in one place,
// `sessionFor`.
//
// Without a session only the login page and /healthz answer; /metrics wants the bearer
// token of the settings.
//
// Commands (POST /api/command, a JSON body): a session's own CSRF token in X-CSRF-Token
// (besides SameSite=Strict), an action its role may take under [web] commands
// (web/WebCommands.h), and a bounded number waiting for the console; /api/session tells the
// page its account, role, token and actions.

#include "admin/LoginBrake.h"
#include "data/Settings.h"
#include "web/CampusView.h"
#include "web/WebCommands.h"
#include "web/HttpConnection.h"
#include "web/LoginChecker.h"

#include <QHash>
#include <QSslConfiguration>
#include <QTimer>
#include <QWebSocketServer>
#include <atomic>
#include <functional>
#include <memory>

class QWebSocket;
class QTcpSocket;

namespace torvel::web {

class Listener;

class WebServer : public QObject, public HttpHandler {
    Q_OBJECT
public:
    WebServer(const WebSettings& settings, CampusView& campus, QObject* parent = nullptr);
    ~WebServer() override;

    static constexpr int kPingMs = 30000;
    // A page is sent the campus in slices of this many classrooms, the next one when its
    // socket has taken the last: a page costs a slice, not the campus, while it loads.
    static constexpr int kSnapshotSliceRooms = 512;
    static constexpr qint64 kSnapshotPumpBytes = 64 * 1024;
    static inline const QByteArray kCookieName = QByteArrayLiteral("torvel_session");

    // Listens on the configured address and port (a port of 0 takes a free one). False with
    // a reason when the address, the certificate or the key cannot be used.
    bool start(QString* error);
    quint16 port() const { return m_port; }
    bool tls() const { return m_tls; }

    // The body of /metrics (set by the owner, who knows the link).
    void setMetrics(std::function<QByteArray()> metrics) { m_metrics = std::move(metrics); }
    // Runs a page's command where the link lives and calls done (on this server's thread)
    // with the result; set by the owner. Without it the page commands nothing.
    using CommandDone = std::function<void(const WebCommandResult&)>;
    using CommandRunner = std::function<void(const WebCommand&, CommandDone)>;
    void setCommandRunner(CommandRunner run) { m_runCommand = std::move(run); }

    // Read from any thread.
    int sessionCount() const { return m_sessionCount; }
    int liveClients() const { return m_liveCount; }
    int openConnections() const { return m_openCount; }
    quint64 refusedConnections() const { return m_refused; }

    // On the server's thread: the changes of the campus, to every open page; the whole
    // campus again; the database's state.
    void pushChanges(const QList<Room>& changed, const QStringList& removed);
    void pushSnapshot();
    void pushDbState(DbState state);
    // Ends every session of the account (its password changed, or it was deleted).
    void endSessionsOf(const QString& account);
    // Ends idle sessions and live pages that stopped answering (the sweep's tick; tests call it).
    void sweep();
    // Monotonic milliseconds of session ageing (tests move it).
    void setClock(std::function<qint64()> msClock) { m_now = std::move(msClock); }

    void handle(HttpConnection& connection, HttpRequest request) override;

signals:
    // Something for the operation log: who, what, from where.
    void logEvent(const QString& name, const QString& operation, const QString& target);

private:
    friend class Listener;
    struct Session {
        QString user;
        qint64 createdMs = 0, lastMs = 0;
        int role = 0;          // the account's role at login
        QByteArray csrf;       // the token every command of the session carries
    };
    struct Client {
        QWebSocket* socket = nullptr;
        QByteArray token;
        qint64 queued = 0;
        qint64 lastPongMs = 0;
        // The campus it is being sent, a slice at a time, and what waits behind it.
        std::shared_ptr<const QList<QByteArray>> parts;
        int nextPart = 0;
        QList<QByteArray> held;
        qint64 heldBytes = 0;
    };
    void accept(qintptr fd);
    bool makeRoom();
    // The session a request carries (its token in tok), touched; null when none.
    const Session* sessionFor(const HttpRequest& request, QByteArray* tok = nullptr);
    void endSession(QByteArray token); // by value: callers may pass a key of the table it removes from
    void startLogin(HttpConnection& c, const HttpRequest& request);
    void finishLogin(HttpConnection* c, const QString& address, const QString& user, const LoginChecker::Result& r);
    void sessionInfo(HttpConnection& c, const Session& s, bool head);
    void command(HttpConnection& c, const HttpRequest& request, const Session& s);
    void upgrade(HttpConnection& c, const HttpRequest& request);
    void onWebSocket();
    void sendTo(Client& c, const QByteArray& message);   // held while its campus is being sent
    bool write(Client& c, const QByteArray& message);     // false: closed for its queue
    void startSnapshot(Client& c);
    void pump(Client& c);
    void broadcast(const QByteArray& message);
    void forEachClient(const std::function<void(Client&)>& fn);   // safe against pages closed on the way
    std::shared_ptr<const QList<QByteArray>> snapshot();   // the live pages' slices
    QByteArray stateDocument();                            // /api/state: the campus in one
    void dropClient(QWebSocket* ws);
    void publishCounts();

    WebSettings m_settings;
    CampusView& m_campus;
    Listener* m_listener = nullptr;
    QWebSocketServer m_ws;
    bool m_tls = false;
    QSslConfiguration m_sslConfig;
    std::function<QByteArray()> m_metrics;
    std::function<qint64()> m_now = LoginBrake::monotonicMs;
    LoginBrake& m_brake = LoginBrake::shared();
    std::unique_ptr<LoginChecker> m_logins;
    QList<HttpConnection*> m_connections;
    QHash<QString, int> m_perAddress;
    QHash<QByteArray, Session> m_sessions;
    QHash<QString, bool> m_loginBusy;
    int m_pendingLogins = 0;
    CommandRunner m_runCommand;
    int m_pendingCommands = 0;
    QList<Client> m_clients;
    std::shared_ptr<const QList<QByteArray>> m_snapshot;   // the last snapshot's slices, for m_snapshotSeq
    quint64 m_snapshotSeq = ~quint64(0);
    QByteArray m_stateDocument;
    quint64 m_stateSeq = ~quint64(0);
    QTimer m_ping, m_sweep;
    std::atomic<quint16> m_port{0};
    std::atomic<int> m_sessionCount{0}, m_liveCount{0}, m_openCount{0};
    std::atomic<quint64> m_refused{0};
};

} // namespace torvel::web
