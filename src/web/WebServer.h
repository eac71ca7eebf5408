#pragma once
// The web server of the status page: Qt HttpServer parses the requests; this class routes
// them, keeps the sessions, checks the logins and pushes the campus's changes to the open
// pages over WebSockets (Qt HttpServer 6.4 cannot stream a response, so server-sent events
// are out of reach; a WebSocket on the same port carries the push).
//
// What a client may cost is bounded: open connections (setting), bytes of one request
// (kMaxRequestBytes, headers and body), the time to send one (kRequestTimeoutMs), idle
// connections (kIdleTimeoutMs), bytes waiting to be sent to one live page
// (kMaxClientQueueBytes: a page that does not read is closed; it reloads the campus when it
// comes back), sessions (kMaxSessions) and password checks at once (kMaxPendingLogins).
//
// Without a session only the login page and /healthz answer; /metrics wants the bearer
// token of the settings. The password check is the console's own (argon2id), on a worker
// thread, behind the same brake on failed logins as the remote stations.

#include "admin/LoginBrake.h"
#include "data/Settings.h"
#include "web/CampusView.h"

#include <QAbstractHttpServer>
#include <QHash>
#include <QPointer>
#include <QSslConfiguration>
#include <QThreadPool>
#include <QTimer>
#include <functional>

class QWebSocket;
class QTcpSocket;

namespace torvel::web {

class BoundedTcpServer;

class WebServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    WebServer(const WebSettings& settings, CampusView& campus, QObject* parent = nullptr);
    ~WebServer() override;

    static constexpr qint64 kMaxRequestBytes = 64 * 1024;
    static constexpr int kRequestTimeoutMs = 10000;
    static constexpr int kIdleTimeoutMs = 120000;
    static constexpr qint64 kMaxClientQueueBytes = 4 * 1024 * 1024;
    static constexpr int kMaxSessions = 256;
    static constexpr int kMaxPendingLogins = 8;
    static constexpr qint64 kSessionIdleMs = 8 * 3600 * 1000LL;
    static constexpr int kPingMs = 30000;
    static inline const QByteArray kCookieName = QByteArrayLiteral("torvel_session");

    // Listens on the configured address and port (a port of 0 takes a free one). False with
    // a reason when the address, the certificate or the key cannot be used.
    bool start(QString* error);
    quint16 port() const;
    bool tls() const { return m_tls; }

    // The body of /metrics (set by the owner, who knows the link).
    void setMetrics(std::function<QByteArray()> metrics) { m_metrics = std::move(metrics); }

    LoginBrake& brake() { return m_brake; }
    int sessionCount() const { return int(m_sessions.size()); }
    int liveClients() const { return int(m_clients.size()); }
    int openConnections();

    // The changes of the campus, to every open page; the whole campus again.
    void pushChanges(const QList<Room>& changed, const QStringList& removed);
    void pushSnapshot();
    void pushDbState(DbState state);

signals:
    // Something for the operation log: who, what, from where.
    void logEvent(const QString& name, const QString& operation, const QString& target);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct Session {
        QString user;
        qint64 lastMs = 0;
    };
    struct Client {
        QWebSocket* socket = nullptr;
        qint64 queued = 0;
    };
    const Session* sessionOf(const QByteArray& cookieHeader);
    void startLogin(const QHttpServerRequest& request, QTcpSocket* socket);
    void finishLogin(QPointer<QTcpSocket> socket, const QString& address, const QString& user, bool accepted);
    void onWebSocket();
    void sendTo(Client& c, const QByteArray& message);
    void broadcast(const QByteArray& message);
    QByteArray snapshot() const;
    void dropClient(QWebSocket* ws);

    WebSettings m_settings;
    CampusView& m_campus;
    BoundedTcpServer* m_tcp = nullptr;
    bool m_tls = false;
    QSslConfiguration m_sslConfig;
    std::function<QByteArray()> m_metrics;
    LoginBrake m_brake;
    QHash<QByteArray, Session> m_sessions;
    QHash<QString, bool> m_loginBusy;
    int m_pendingLogins = 0;
    QThreadPool m_pool;
    QList<Client> m_clients;
    QTimer m_ping;
};

// HTTP response text: status line, headers, body. Used for every answer of the server.
QByteArray httpResponse(int status, const QByteArray& contentType, const QByteArray& body,
                        const QList<QPair<QByteArray, QByteArray>>& headers = {});

} // namespace torvel::web
