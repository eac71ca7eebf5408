/*
 * Builds and runs the web side on a thread of its own: the campus view, the web server and the
 * alert hooks are made, and later destroyed, on that thread through blocking calls. It then wires
 * the window's thread and the web thread together. Link publications become coalesced campus
 * reads, alerts become webhook posts and log records, account events end sessions, and page
 * commands cross to this thread and back. Link figures are copied here under a mutex for /metrics.
 * start() must follow the constructor before anything is served.
 */
#include "web/WebService.h"

#include "admin/AccountEvents.h"
#include "data/ConsoleLease.h"
#include "data/OperationLog.h"
#include "link/ControllerLink.h"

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
} // namespace

WebService::WebService(const WebSettings& settings, ControllerLink* link, QObject* parent)
    : QObject(parent), m_settings(settings), m_link(link)
{
    m_thread.setObjectName(QStringLiteral("web"));
    // A parentless object that lives on the web thread, so blocking calls have a target there; it
    // is deleted through deleteLater once the thread has finished.
    m_anchor = new QObject;
    m_anchor->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_anchor, &QObject::deleteLater);
    m_thread.start();
    // Everything of the web side is made on its thread, which it then belongs to.
    runOnWebThread([this, link] {
        // Without a link the view gets a null feed.
        m_campus = std::make_unique<CampusView>(link ? &link->feed() : nullptr);
        m_server = std::make_unique<WebServer>(m_settings, *m_campus);
        m_hooks = std::make_unique<AlertHooks>(
            urlsOf(m_settings.webhookUrls), m_settings.webhookSecret.toUtf8(),
            AlertHooks::Limits{m_settings.webhookQueue, m_settings.webhookSlots, m_settings.webhookTimeoutMs});
    });
    // The server calls this for /metrics; metrics() reads the figures under m_figuresMutex because
    // copyLinkFigures writes them from this thread.
    m_server->setMetrics([this] { return metrics(); });
    if (link) {
        m_commands = std::make_unique<WebCommandRunner>(*link);
        // Called on the web thread; runs on this (the window's) thread; answered back there.
        m_server->setCommandRunner([this](const WebCommand& cmd, WebServer::CommandDone done) {
            // Copies the command and its callback into a call queued to this object's thread, then
            // queues done back to the server's thread, so run() never executes on the web thread.
            QMetaObject::invokeMethod(this, [this, cmd, done] {
                const WebCommandResult r = m_commands->run(cmd);
                QMetaObject::invokeMethod(m_server.get(), [done, r] { done(r); });
            });
        });
    }
    // Web thread → web thread: direct. Web thread → this (the window's thread): queued.
    connect(m_server.get(), &WebServer::logEvent, this,
            [this](const QString& name, const QString& op, const QString& target) { log(name, op, target, kWebCategory); });
    connect(m_campus.get(), &CampusView::roomsChanged, m_server.get(), &WebServer::pushChanges);
    connect(m_campus.get(), &CampusView::resynced, m_server.get(), &WebServer::pushSnapshot);
    connect(m_campus.get(), &CampusView::dbStateChanged, m_server.get(), &WebServer::pushDbState);
    // The active console records and posts the alerts; a standby's page shows them only.
    connect(m_campus.get(), &CampusView::alert, m_hooks.get(), [this](const AlertEvent& e) {
        if (consoleActive())
            m_hooks->post(e);
    });
    connect(m_campus.get(), &CampusView::alert, this, [this](const AlertEvent& e) {
        if (!consoleActive())
            return;
        // Alarms and lamps have their records already (the link's); the rest is recorded here.
        const QString text = alertText(e);
        // alertText is empty for every kind but the four connection kinds, so nothing is logged
        // twice; an alert with no room address is logged against the database.
        if (!text.isEmpty())
            log(QStringLiteral("告警"), text, e.room.ip.isEmpty() ? QStringLiteral("数据库") : e.room.name,
                kAlertCategory);
    });
    connect(m_hooks.get(), &AlertHooks::finished, this, [this](const QString& kind, const QUrl& url, bool delivered, int attempts) {
        // Only deliveries that finally failed are logged, with their attempt count.
        if (!delivered)
            log(QStringLiteral("告警"), QStringLiteral("告警推送失败(%1, %2次)").arg(kind).arg(attempts),
                AlertHooks::nameOf(url), kAlertCategory);
    });
    connect(m_hooks.get(), &AlertHooks::backlogDropped, this, [this](const QUrl& url, quint64 total) {
        log(QStringLiteral("告警"), QStringLiteral("告警推送积压, 已丢弃%1条").arg(total), AlertHooks::nameOf(url),
            kAlertCategory);
    });
    // An account whose password changed, or that was deleted, in the console: its sessions end.
    connect(&AccountEvents::instance(), &AccountEvents::credentialsEnded, m_server.get(),
            [server = m_server.get()](const QString& account) { server->endSessionsOf(account); });
    if (link) {
        // What the link publishes is read on the web thread: one queued call however many
        // publications came meanwhile.
        connect(&link->feed(), &live::Feed::publishedBatch, this, [this] {
            // Figures are refreshed on every batch, before the coalescing check, so they stay
            // current even when no read is queued.
            copyLinkFigures();
            // The first batch sets the flag and queues one read; later batches return until the
            // web thread clears it. Three batches before that read cost one read. The flag is
            // cleared before read(), so a batch arriving during the read queues another one.
            if (m_readPending.exchange(true))
                return;
            QMetaObject::invokeMethod(m_campus.get(), [this] {
                m_readPending = false;
                m_campus->read();
            });
        });
    }
    // Refreshes the figures every second even when nothing is published; it is started in start().
    m_figuresTick.setInterval(1000);
    connect(&m_figuresTick, &QTimer::timeout, this, &WebService::copyLinkFigures);
}

WebService::~WebService()
{
    // The server goes first because it holds a reference to the campus. All three are destroyed on
    // their own thread before it quits; the anchor then goes with the finished signal.
    m_figuresTick.stop();
    runOnWebThread([this] {
        m_server.reset();
        m_hooks.reset();
        m_campus.reset();
    });
    m_thread.quit();
    m_thread.wait();
}

void WebService::runOnWebThread(const std::function<void()>& fn)
{
    // On the web thread itself a blocking queued call would wait on its own event loop forever, so
    // fn runs directly.
    if (QThread::currentThread() == &m_thread) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(m_anchor, fn, Qt::BlockingQueuedConnection);
}

bool WebService::start(QString* error)
{
    ensureLogColumns(Database::main());
    QString why = m_settings.problem();
    bool started = false;
    // A settings problem skips the server entirely; why then already holds the reason that gets
    // logged and returned.
    if (why.isEmpty())
        runOnWebThread([this, &why, &started] { started = m_server->start(&why); });
    if (!started) {
        log(QStringLiteral("系统"), QStringLiteral("网页服务无法启动: %1").arg(why), m_settings.address, kWebCategory);
        qWarning("web: cannot start: %s", qPrintable(why));
        if (error)
            *error = why;
        return false;
    }
    // The campus as the link holds it, at once.
    if (m_link && m_link->state().current())
        m_link->state().publishNow();
    copyLinkFigures();
    m_figuresTick.start();
    runOnWebThread([this] { m_campus->read(); });
    log(QStringLiteral("系统"), QStringLiteral("网页服务开始监听"),
        QStringLiteral("%1://%2:%3").arg(m_server->tls() ? QStringLiteral("https") : QStringLiteral("http"),
                                          m_settings.address, QString::number(m_server->port())),
        kWebCategory);
    return true;
}

void WebService::copyLinkFigures()
{
    LinkFigures l;
    if (m_link) {
        l.received = m_link->receivedCount();
        l.sent = m_link->sentCount();
        l.droppedReceived = m_link->droppedReceived();
        l.droppedSent = m_link->droppedSends();
        // Nanoseconds to seconds: 1500000000 becomes 1.5.
        l.longestHandlerSeconds = double(m_link->longestHandlerNs()) / 1e9;
        l.remoteCommandsRefused = m_link->remoteCommands().refused();
    }
    l.active = consoleActive();
    l.recordQueue = Database::main().pendingRecords();
    // The figures are gathered outside the lock; only the assignment is guarded.
    QMutexLocker lock(&m_figuresMutex);
    m_figures = l;
}

QByteArray WebService::metrics()
{
    LinkFigures l;
    {
        // Copies under the lock so metricsText works without holding the mutex.
        QMutexLocker lock(&m_figuresMutex);
        l = m_figures;
    }
    WebFigures w;
    w.sessions = m_server->sessionCount();
    w.liveClients = m_server->liveClients();
    w.connections = m_server->openConnections();
    w.refusedConnections = m_server->refusedConnections();
    for (const AlertHooks::Figures& r : m_hooks->receivers())
        w.receivers << WebFigures::Receiver{AlertHooks::nameOf(r.url), r.delivered, r.failed, r.dropped, r.queued};
    return metricsText(m_campus->campus(), l, w);
}

// Adds the web and alert category columns to Table_Log when missing. An empty record, meaning no
// such table, adds nothing. Each ALTER runs even after an earlier one failed, because ok is on the
// right of &&. The result is false when the connection is closed or any ALTER failed; start()
// ignores it.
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
    // The category is passed as its Latin-1 text, matching the column name ensureLogColumns adds.
    OperationLog::main().WriteLogRecord(name, operation, target, QLatin1String(category));
}

} // namespace torvel::web
