#pragma once
// The web side of the console, started when [web] enabled = true: the campus view, a reader
// of the link's live feed (it reads each publication as it comes), the web server with its
// live pages and /metrics, and the alert webhooks, raised from the feed's events. Web events
// (the server listening, logins, failed logins, logouts) go to the operation log under their
// own category `wangye`; alerts that no other record tells (a classroom unlinked and back,
// the database lost and back) and failed webhook deliveries under `gaojing`. Alarms and lamps
// have the link's records (报警, 系统) and add none.

#include "data/Settings.h"
#include "web/AlertHooks.h"
#include "web/CampusView.h"
#include "web/WebServer.h"

#include <QObject>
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

    // Starts listening and the ticks; false with a reason (also logged).
    bool start(QString* error = nullptr);

    CampusView& campus() { return m_campus; }
    WebServer& server() { return *m_server; }
    AlertHooks& hooks() { return m_hooks; }
    QByteArray metrics();

    // The log categories of web and alert events; added to Table_Log when an older database
    // lacks them.
    static constexpr const char* kWebCategory = "wangye";
    static constexpr const char* kAlertCategory = "gaojing";
    static bool ensureLogColumns(Database& db);
    // The operation-log text of an alert event; empty for those recorded elsewhere.
    static QString alertText(const AlertEvent& e);

private:
    void log(const QString& name, const QString& operation, const QString& target, const char* category);

    WebSettings m_settings;
    ControllerLink* m_link;
    CampusView m_campus;
    std::unique_ptr<WebServer> m_server;
    AlertHooks m_hooks;
};

} // namespace torvel::web
