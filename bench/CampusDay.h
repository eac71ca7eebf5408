#pragma once
// The world around the console on a campus day, each part on a thread of its own so that the
// console's thread carries only the console, and each reached only from outside, the way
// people and peers reach it: live web pages (WebSocket clients) and a Prometheus-style
// scraper, webhook receivers (one healthy, one slow, one dead), and another database session
// that changes a classroom now and then and holds a lock for a while.

#include "data/Database.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QThread>
#include <atomic>
#include <mutex>
#include <vector>

namespace bench {

qint64 nowNs();

// Latencies from an order (a classroom switched, an alarm raised) to its sight by each of a
// number of watchers (the pages, a receiver), by key.
class LatencyBook {
public:
    explicit LatencyBook(int watchers) : m_watchers(watchers) {}
    void expect(const QString& key, qint64 sinceNs);
    // Watcher `who` sees `key`: the first sight per watcher counts.
    void seen(const QString& key, int who);
    // Expectations older than giveUpNs count as missed by the watchers that did not see them.
    void sweep(qint64 giveUpNs);
    int pending() const;
    QList<double> latenciesMs() const;
    int missed() const;
    QStringList missedKeys() const;   // the first few expectations someone missed

private:
    struct Wait {
        qint64 since;
        std::vector<bool> seen;
        int left;
    };
    const int m_watchers;
    mutable std::mutex m_mutex;
    QHash<QString, Wait> m_waits;
    QList<double> m_latencies;
    int m_missed = 0;
    QStringList m_missedKeys;
};

// Live pages: `count` WebSocket connections to /live with one session, each a watcher of
// `pushes` (key "ip/p": the classroom's power as a page shows it); and a scrape of /metrics
// every 5 s with the bearer token.
class WebClients : public QThread {
public:
    WebClients(quint16 port, QByteArray cookie, QString metricsToken, int count, LatencyBook& pushes)
        : m_port(port), m_cookie(std::move(cookie)), m_token(std::move(metricsToken)), m_count(count),
          m_pushes(pushes)
    {
    }
    ~WebClients() override { stop(); }
    void stop();
    int ready() const { return m_ready.load(); }          // pages that have their first snapshot
    int scrapes() const { return m_scrapes.load(); }
    int failedScrapes() const { return m_failedScrapes.load(); }
    double worstScrapeMs() const { return m_worstScrapeUs.load() / 1000.0; }
    int closedPages() const { return m_closed.load(); }

protected:
    void run() override;

private:
    const quint16 m_port;
    const QByteArray m_cookie;
    const QString m_token;
    const int m_count;
    LatencyBook& m_pushes;
    std::atomic<int> m_ready{0}, m_scrapes{0}, m_failedScrapes{0}, m_closed{0};
    std::atomic<qint64> m_worstScrapeUs{0};
};

// Webhook receivers on 127.0.0.1: one that answers at once (and notes each alert as a sight
// in `alerts`, key "ip/event"), one that answers after three seconds; and the address of one
// where nobody listens.
class WebhookReceivers : public QThread {
public:
    explicit WebhookReceivers(LatencyBook& alerts) : m_alerts(alerts) {}
    ~WebhookReceivers() override { stop(); }
    // Listening (false when the ports could not be had); the three URLs.
    bool waitStarted();
    QStringList urls() const;
    void stop();
    int healthyDeliveries() const { return m_healthy.load(); }
    int slowDeliveries() const { return m_slow.load(); }

protected:
    void run() override;

private:
    LatencyBook& m_alerts;
    std::atomic<quint16> m_healthyPort{0}, m_slowPort{0}, m_deadPort{0};
    std::atomic<int> m_started{0};   // 1 listening, -1 failed
    std::atomic<int> m_healthy{0}, m_slow{0};
};

// Another database session: every 10 s a classroom's projector lifetime changes (as another
// console or the administration would), and from `firstLockMs` on, once a minute, it holds one
// classroom's KONGZHI row locked for 20 s (a server) or the whole database's write lock for 2 s
// (SQLite).
class OtherSession : public QThread {
public:
    OtherSession(torvel::DbSettings settings, QStringList addresses, int firstLockMs)
        : m_settings(std::move(settings)), m_addresses(std::move(addresses)), m_firstLockMs(firstLockMs)
    {
    }
    ~OtherSession() override { stop(); }
    void stop();
    int changes() const { return m_changes.load(); }
    int locks() const { return m_locks.load(); }
    QString error() const;

protected:
    void run() override;

private:
    const torvel::DbSettings m_settings;
    const QStringList m_addresses;
    const int m_firstLockMs;
    std::atomic<int> m_changes{0}, m_locks{0};
    mutable std::mutex m_mutex;
    QString m_error;
};

} // namespace bench
