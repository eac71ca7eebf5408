#include "web/WebService.h"

#include "data/ConsoleLease.h"
#include "data/OperationLog.h"
#include "link/ControllerLink.h"
#include "web/Metrics.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>

namespace torvel::web {

namespace {
QList<QUrl> urlsOf(const QStringList& texts)
{
    QList<QUrl> urls;
    for (const QString& t : texts) {
        const QUrl u(t);
        if (u.isValid() && (u.scheme() == QLatin1String("http") || u.scheme() == QLatin1String("https")))
            urls << u;
    }
    return urls;
}

// A webhook URL as the log may hold it: its path, query and user often carry the receiver's
// token, so only the scheme, host and port are written.
QString webhookForLog(const QUrl& url)
{
    QUrl u = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    u.setPort(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
    return u.toString();
}
} // namespace

WebService::WebService(const WebSettings& settings, ControllerLink* link, QObject* parent)
    : QObject(parent),
      m_settings(settings),
      m_link(link),
      m_campus(link ? &link->feed() : nullptr),
      m_server(std::make_unique<WebServer>(settings, m_campus)),
      m_hooks(urlsOf(settings.webhookUrls), settings.webhookSecret.toUtf8())
{
    m_server->setMetrics([this] { return metrics(); });
    connect(m_server.get(), &WebServer::logEvent, this,
            [this](const QString& name, const QString& op, const QString& target) { log(name, op, target, kWebCategory); });
    connect(&m_campus, &CampusView::roomsChanged, m_server.get(), &WebServer::pushChanges);
    connect(&m_campus, &CampusView::resynced, m_server.get(), &WebServer::pushSnapshot);
    connect(&m_campus, &CampusView::dbStateChanged, m_server.get(), &WebServer::pushDbState);
    connect(&m_campus, &CampusView::alert, this, [this](const AlertEvent& e) {
        // The active console records and posts the alerts; a standby's page shows them only.
        if (!consoleActive())
            return;
        // Alarms and lamps have their records already (the link's); the rest is recorded here.
        const QString text = alertText(e);
        if (!text.isEmpty())
            log(QStringLiteral("告警"), text, e.room.ip.isEmpty() ? QStringLiteral("数据库") : e.room.name,
                kAlertCategory);
        m_hooks.post(e);
    });
    connect(&m_hooks, &AlertHooks::finished, this, [this](const QString& kind, const QUrl& url, bool delivered, int attempts) {
        if (!delivered)
            log(QStringLiteral("告警"), QStringLiteral("告警推送失败(%1, %2次)").arg(kind).arg(attempts),
                webhookForLog(url), kAlertCategory);
    });
    // What the link publishes is read at once (this side shares the window's thread).
    if (link)
        connect(&link->feed(), &live::Feed::publishedBatch, &m_campus, &CampusView::read);
}

WebService::~WebService() = default;

bool WebService::start(QString* error)
{
    ensureLogColumns(Database::main());
    QString why;
    if (!m_server->start(&why)) {
        log(QStringLiteral("系统"), QStringLiteral("网页服务无法启动: %1").arg(why), m_settings.address, kWebCategory);
        if (error)
            *error = why;
        return false;
    }
    // The campus as the link holds it, at once.
    if (m_link && m_link->state().current())
        m_link->state().publishNow();
    m_campus.read();
    log(QStringLiteral("系统"), QStringLiteral("网页服务开始监听"),
        QStringLiteral("%1://%2:%3").arg(m_server->tls() ? QStringLiteral("https") : QStringLiteral("http"),
                                          m_settings.address, QString::number(m_server->port())),
        kWebCategory);
    return true;
}

QByteArray WebService::metrics()
{
    LinkFigures l;
    if (m_link) {
        l.received = m_link->receivedCount();
        l.sent = m_link->sentCount();
        l.droppedReceived = m_link->droppedReceived();
        l.droppedSent = m_link->droppedSends();
        l.longestHandlerSeconds = double(m_link->longestHandlerNs()) / 1e9;
    }
    l.recordQueue = Database::main().pendingRecords();
    WebFigures w;
    w.sessions = m_server->sessionCount();
    w.liveClients = m_server->liveClients();
    w.webhooksDelivered = m_hooks.delivered();
    w.webhooksFailed = m_hooks.failed();
    w.webhooksDropped = m_hooks.dropped();
    return metricsText(m_campus.campus(), l, w);
}

bool WebService::ensureLogColumns(Database& db)
{
    QSqlDatabase c = db.connection();
    if (!c.isOpen())
        return false;
    const QSqlRecord rec = c.record(QStringLiteral("Table_Log"));
    bool ok = true;
    for (const char* column : {kWebCategory, kAlertCategory}) {
        const QString name = QLatin1String(column);
        if (rec.isEmpty() || rec.contains(name))
            continue;
        QSqlQuery q(c);
        ok = q.exec(QStringLiteral("alter table Table_Log add column %1 TEXT").arg(name)) && ok;
    }
    return ok;
}

QString WebService::alertText(const AlertEvent& e)
{
    if (e.kind == QLatin1String("classroom_unlinked"))
        return QStringLiteral("告警: %1与中控断开连接").arg(e.room.name);
    if (e.kind == QLatin1String("classroom_linked"))
        return QStringLiteral("%1恢复连接").arg(e.room.name);
    if (e.kind == QLatin1String("database_lost"))
        return QStringLiteral("告警: 数据库连接中断");
    if (e.kind == QLatin1String("database_back"))
        return QStringLiteral("数据库连接恢复");
    return {};   // alarms and lamps: the link's own records
}

void WebService::log(const QString& name, const QString& operation, const QString& target, const char* category)
{
    OperationLog::main().WriteLogRecord(name, operation, target, QLatin1String(category));
}

} // namespace torvel::web
