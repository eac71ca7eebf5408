/*
 * Builds the outside world of a benchmark day, where each actor runs its own event loop on its own
 * thread: WebSocket pages with a metrics scraper, two listening webhook endpoints plus one dead
 * port, and a second database session. LatencyBook is shared by reference across these threads.
 * The caller registers a key with expect, watcher threads report it with seen, and sweep turns
 * stale waits into misses, all under one mutex. Each thread's run creates its objects inside that
 * thread, so their signals are handled there. stop quits that loop and waits for run to return, so
 * counters read afterwards are final.
 */
#include "CampusDay.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <chrono>
#include <memory>

namespace bench {

qint64 nowNs()
{
    // Steady clock, so latencies are not affected by wall-clock changes; only differences between
    // two readings mean anything.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void LatencyBook::expect(const QString& key, qint64 sinceNs)
{
    std::lock_guard lock(m_mutex);
    auto it = m_waits.find(key);
    // A repeated expect for a key still waited on counts the watchers that had not seen the first
    // one as missed, then starts over; with 50 watchers of which 48 saw it, m_missed grows by 2.
    if (it != m_waits.end()) {
        m_missed += it->left;   // the same again before everyone saw the first
        if (m_missedKeys.size() < 5)
            m_missedKeys << key + QStringLiteral(" (again)");
    }
    // Every watcher starts unseen and left starts at m_watchers; insert replaces any earlier wait
    // for the key.
    m_waits.insert(key, Wait{sinceNs, std::vector<bool>(size_t(m_watchers), false), m_watchers});
}

void LatencyBook::seen(const QString& key, int who)
{
    // The time is taken before the lock, so waiting on the mutex does not inflate the latency.
    const qint64 now = nowNs();
    std::lock_guard lock(m_mutex);
    auto it = m_waits.find(key);
    // Keys never expected, already complete or swept, an out-of-range watcher, and a watcher's
    // second sighting are all ignored, so only each watcher's first sighting counts.
    if (it == m_waits.end() || who < 0 || who >= m_watchers || it->seen[size_t(who)])
        return;
    it->seen[size_t(who)] = true;
    m_latencies << double(now - it->since) / 1e6;
    // Erasing a completed wait means a later expect of the same key is not treated as a repeat.
    if (--it->left == 0)
        m_waits.erase(it);
}

void LatencyBook::sweep(qint64 giveUpNs)
{
    const qint64 now = nowNs();
    std::lock_guard lock(m_mutex);
    for (auto it = m_waits.begin(); it != m_waits.end();) {
        // With giveUpNs of 30 s, a wait made at t is dropped by the first sweep after t + 30 s,
        // and its unseen watchers are added to m_missed.
        if (now - it->since > giveUpNs) {
            m_missed += it->left;
            if (m_missedKeys.size() < 5)
                m_missedKeys << it.key();
            it = m_waits.erase(it);
        } else {
            ++it;
        }
    }
}

int LatencyBook::pending() const
{
    std::lock_guard lock(m_mutex);
    return int(m_waits.size());
}

QList<double> LatencyBook::latenciesMs() const
{
    std::lock_guard lock(m_mutex);
    return m_latencies;
}

int LatencyBook::missed() const
{
    std::lock_guard lock(m_mutex);
    return m_missed;
}

QStringList LatencyBook::missedKeys() const
{
    std::lock_guard lock(m_mutex);
    return m_missedKeys;
}

// ---------------------------------------------------------------------------------------

void WebClients::stop()
{
    quit();
    wait();
}

void WebClients::run()
{
    // Created here so that each socket lives in this thread and its messages are handled by this
    // thread's exec.
    std::vector<std::unique_ptr<QWebSocket>> pages;
    for (int i = 0; i < m_count; ++i) {
        auto ws = std::make_unique<QWebSocket>();
        QWebSocket* raw = ws.get();
        // Per-page flag: a page counts toward m_ready once, on the first snapshot message whose
        // "more" is false.
        auto snapshot = std::make_shared<bool>(false);
        QObject::connect(raw, &QWebSocket::textMessageReceived, raw, [this, i, snapshot](const QString& text) {
            const QJsonObject m = QJsonDocument::fromJson(text.toUtf8()).object();
            const QString type = m.value(QStringLiteral("type")).toString();
            if (type == QLatin1String("snapshot")) {
                // Ready with the campus's last slice.
                if (!*snapshot && !m.value(QStringLiteral("more")).toBool())
                    ++m_ready, *snapshot = true;
                return;
            }
            // Each room yields the key "ip/p" with this page's index as the watcher, so the book
            // needs at least m_count watchers or seen ignores the page.
            for (const QJsonValue& r : m.value(QStringLiteral("rooms")).toArray()) {
                const QJsonObject room = r.toObject();
                m_pushes.seen(room.value(QStringLiteral("ip")).toString() + QLatin1Char('/')
                                  + QString::number(room.value(QStringLiteral("p")).toInt()),
                              i);
            }
        });
        QObject::connect(raw, &QWebSocket::disconnected, raw, [this] { ++m_closed; });
        QNetworkRequest req(QUrl(QStringLiteral("ws://127.0.0.1:%1/live").arg(m_port)));
        req.setRawHeader("Cookie", m_cookie);
        req.setRawHeader("Origin", QStringLiteral("http://127.0.0.1:%1").arg(m_port).toLatin1());
        raw->open(req);
        pages.push_back(std::move(ws));
    }
    QNetworkAccessManager net;
    QTimer scrape;
    QObject::connect(&scrape, &QTimer::timeout, &scrape, [&] {
        QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1/metrics").arg(m_port)));
        req.setRawHeader("Authorization", "Bearer " + m_token.toLatin1());
        // The timer lives on the heap because the request outlives this lambda; the finished
        // handler deletes it.
        QElapsedTimer* t = new QElapsedTimer;
        t->start();
        QNetworkReply* reply = net.get(req);
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, t] {
            const qint64 us = t->nsecsElapsed() / 1000;
            delete t;
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // A scrape succeeds only with HTTP 200 and a body containing the metric name; anything
            // else counts as failed.
            if (status == 200 && reply->readAll().contains("torvel_classrooms"))
                ++m_scrapes;
            else
                ++m_failedScrapes;
            // compare_exchange_weak reloads worst on failure, so the loop ends once this value is
            // stored or a larger one is already there.
            qint64 worst = m_worstScrapeUs.load();
            while (us > worst && !m_worstScrapeUs.compare_exchange_weak(worst, us)) {
            }
            reply->deleteLater();
        });
    });
    // The first scrape happens 5 s after start.
    scrape.start(5000);
    exec();
    scrape.stop();
    // Aborting closes each page at once, without a closing handshake, before the vector destroys
    // it.
    for (auto& p : pages)
        p->abort();
}

// ---------------------------------------------------------------------------------------

namespace {
// A request read whole off a socket: the headers, then Content-Length bytes of body.
bool wholeRequest(const QByteArray& data, QByteArray* body)
{
    // Returns false until the buffer holds the headers, the blank line and Content-Length bytes (0
    // if that header is absent); with the blank line at index 96 and length 20, 120 bytes are
    // needed.
    const qsizetype end = data.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    qsizetype length = 0;
    for (const QByteArray& line : data.left(end).split('\n'))
        if (line.trimmed().toLower().startsWith("content-length:"))
            length = line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    if (data.size() < end + 4 + length)
        return false;
    *body = data.mid(end + 4, length);
    return true;
}

// An empty 200 reply that closes the connection.
const QByteArray kOk = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
} // namespace

bool WebhookReceivers::waitStarted()
{
    // Polls every 5 ms until run sets 1 or -1; it keeps polling if the thread never runs.
    while (m_started.load() == 0)
        QThread::msleep(5);
    return m_started.load() > 0;
}

QStringList WebhookReceivers::urls() const
{
    // The ports are read from atomics and are meaningful only after waitStarted returned true.
    return {QStringLiteral("http://127.0.0.1:%1/hook").arg(m_healthyPort.load()),
            QStringLiteral("http://127.0.0.1:%1/hook").arg(m_slowPort.load()),
            QStringLiteral("http://127.0.0.1:%1/hook").arg(m_deadPort.load())};
}

void WebhookReceivers::stop()
{
    quit();
    wait();
}

void WebhookReceivers::run()
{
    QTcpServer healthy, slow;
    {
        // A port nobody listens on: had once, then let go.
        QTcpServer dead;
        // The dead server listens only inside this block; its destruction frees the port, so that
        // address refuses connections. Any failure sets -1, which makes waitStarted return false.
        if (!dead.listen(QHostAddress::LocalHost, 0) || !healthy.listen(QHostAddress::LocalHost, 0)
            || !slow.listen(QHostAddress::LocalHost, 0)) {
            m_started = -1;
            return;
        }
        m_deadPort = dead.serverPort();
    }
    m_healthyPort = healthy.serverPort();
    m_slowPort = slow.serverPort();
    auto serve = [this](QTcpServer& server, bool answerAtOnce) {
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &server, answerAtOnce] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                // Each connection has its own buffer, which gathers partial reads until a whole
                // request has arrived.
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, buffer, answerAtOnce] {
                    *buffer += s->readAll();
                    QByteArray body;
                    if (!wholeRequest(*buffer, &body))
                        return;
                    // Cleared after each whole request, so bytes beyond the body are dropped.
                    buffer->clear();
                    if (!answerAtOnce) {
                        ++m_slow;
                        // The timer is bound to the socket: if the peer disconnects first and the
                        // socket is deleted, no reply is sent.
                        QTimer::singleShot(3000, s, [s] {
                            s->write(kOk);
                            s->disconnectFromHost();
                        });
                        return;
                    }
                    ++m_healthy;
                    const QJsonObject o = QJsonDocument::fromJson(body).object();
                    const QString ip = o.value(QStringLiteral("classroom")).toObject().value(QStringLiteral("controller_ip")).toString();
                    // The key "ip/event" matches the caller's alerts.expect; 0 is the book's
                    // single watcher.
                    m_alerts.seen(ip + QLatin1Char('/') + o.value(QStringLiteral("event")).toString(), 0);
                    s->write(kOk);
                    s->disconnectFromHost();
                });
            }
        });
    };
    serve(healthy, true);
    serve(slow, false);
    // Set only after both servers are wired, so a true waitStarted means deliveries are handled.
    m_started = 1;
    exec();
}

// ---------------------------------------------------------------------------------------

void OtherSession::stop()
{
    quit();
    wait();
}

QString OtherSession::error() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

void OtherSession::run()
{
    // A connection of its own, separate from the console's, so its locks and transactions compete
    // with the console.
    torvel::Database db(QStringLiteral("bench-other-session"));
    QString why;
    // On failure the error is recorded and run returns without an event loop, so stop returns
    // promptly.
    if (!db.OpenMainDatabase(m_settings, &why)) {
        std::lock_guard lock(m_mutex);
        m_error = why;
        return;
    }
    db.setErrorReporter([this](const QString& text) {
        std::lock_guard lock(m_mutex);
        m_error = text;
    });
    const bool server = m_settings.engine != torvel::DbEngine::Sqlite;
    // A fixed seed gives the same sequence of classrooms and values on every run.
    QRandomGenerator random(42);
    bool locked = false;
    QTimer change, lock, unlock;
    unlock.setSingleShot(true);
    QObject::connect(&change, &QTimer::timeout, &change, [&] {
        if (locked && !server)
            return;   // this session holds the write lock itself: the change waits for the next turn
        const QString ip = m_addresses[int(random.bounded(quint32(m_addresses.size())))];
        QSqlQuery q(db.connection());
        q.prepare(QStringLiteral("update KONGZHI set shouming = ? where ctl_ip = ?"));
        // The new lifetime lies in [6000, 6600).
        q.addBindValue(QString::number(6000 + random.bounded(600)));
        q.addBindValue(ip);
        if (q.exec())
            ++m_changes;
    });
    QObject::connect(&lock, &QTimer::timeout, &lock, [&] {
        if (locked)
            return;
        // The first lock comes after m_firstLockMs; every later one follows 60 s apart.
        lock.setInterval(60000);
        QSqlQuery q(db.connection());
        if (server) {
            // One classroom's row, held by an open transaction that has read it for update.
            if (!db.connection().transaction())
                return;
            const QString ip = m_addresses[int(random.bounded(quint32(m_addresses.size())))];
            q.prepare(QStringLiteral("select ctl_ip from KONGZHI where ctl_ip = ? for update"));
            q.addBindValue(ip);
            if (!q.exec()) {
                db.connection().rollback();
                return;
            }
            // The transaction, and with it the row lock, stays open until the single-shot unlock
            // fires 20 s later.
            unlock.start(20000);
        } else {
            // BEGIN EXCLUSIVE takes SQLite's write lock for the whole database; it is held for 2
            // s.
            if (!q.exec(QStringLiteral("begin exclusive")))
                return;
            unlock.start(2000);
        }
        locked = true;
        ++m_locks;
    });
    // The locked flag makes release idempotent, so the timer's call and the final call after exec
    // never roll back twice.
    auto release = [&] {
        if (!locked)
            return;
        if (server)
            db.connection().rollback();
        else
            QSqlQuery(db.connection()).exec(QStringLiteral("rollback"));
        locked = false;
    };
    QObject::connect(&unlock, &QTimer::timeout, &unlock, release);
    change.start(10000);
    lock.start(m_firstLockMs);
    exec();
    // A lock still held when the loop ends is rolled back before db is destroyed.
    release();
}

} // namespace bench
