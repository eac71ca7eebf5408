#pragma once
// The web side of the console, started when [web] enabled = true. It runs on a thread of
// its own ("web", with its own event loop): the campus view, a reader of the link's live
// feed, the web server with its live pages and /metrics, and the alert webhooks, raised
// from the feed's events. The window's thread only tells the web thread that the link
// published (one queued call, however many publications wait) and copies the link's
// counters for /metrics when it publishes or once a second; no web client costs it more.
//
// Web events (the server listening, logins, failed logins, logouts) go to the operation log
// under their own category `wangye`; alerts that no other record tells (a classroom unlinked
// and back, the database lost and back), failed webhook deliveries and receivers that drop
// deliveries under `gaojing`. They travel as queued signals back to the window's thread,
// which writes them as every other log record (the log and its database connection belong
// to that thread). Alarms and lamps have the link's records (报警, 系统) and add none.
//
// The page's commands go the same way: checked on the web thread (WebServer), run on the
// window's thread by a WebCommandRunner over the link, their result posted back.

#include "data/Settings.h"
#include "web/AlertHooks.h"
#include "web/CampusView.h"
#include "web/Metrics.h"
#include "web/WebServer.h"

#include <QMutex>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>

namespace torvel {
class ControllerLink;
}

namespace torvel::web {

class WebService : public QObject {
    Q_OBJECT
public:
    // link may be null (then the link figures of /metrics read 0).
    WebService(const WebSettings& settings, ControllerLink* link, QObject* parent = nullptr);
    ~WebService() override;

    // Starts listening and the ticks; false with a reason (also logged): the settings do not
    // hold (a webhook secret too short), or the address, certificate or key cannot be used.
    bool start(QString* error = nullptr);

    // These live on the web thread: touch them there (runOnWebThread), apart from the
    // server's counts and port, which any thread may read.
    CampusView& campus() { return *m_campus; }
    WebServer& server() { return *m_server; }
    AlertHooks& hooks() { return *m_hooks; }
    QThread* thread() { return &m_thread; }
    // Runs fn on the web thread and waits for it (start-up, shutdown, tests); not from
    // the web thread itself.
    void runOnWebThread(const std::function<void()>& fn);

    QByteArray metrics();   // on the web thread

    // The log categories of web and alert events; added to Table_Log when an older database
    // lacks them.
    static constexpr const char* kWebCategory = "wangye";
    static constexpr const char* kAlertCategory = "gaojing";
    static bool ensureLogColumns(Database& db);
    // The operation-log text of an alert event; empty for those recorded elsewhere.
    static QString alertText(const AlertEvent& e);

private:
    void log(const QString& name, const QString& operation, const QString& target, const char* category);
    void copyLinkFigures();

    WebSettings m_settings;
    ControllerLink* m_link;
    QThread m_thread;
    QObject* m_anchor = nullptr;     // lives on m_thread: what runOnWebThread calls through
    std::unique_ptr<CampusView> m_campus;
    std::unique_ptr<WebServer> m_server;
    std::unique_ptr<AlertHooks> m_hooks;
    std::unique_ptr<WebCommandRunner> m_commands;   // on the window's thread
    std::atomic<bool> m_readPending{false};
    QTimer m_figuresTick;            // on the window's thread
    QMutex m_figuresMutex;
    LinkFigures m_figures;           // the link's counters as last copied
};

} // namespace torvel::web
