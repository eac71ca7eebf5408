#pragma once
// Alert webhooks: each alert event becomes one JSON body, POSTed to every configured URL
// with the header "X-Torvel-Signature: sha256=<hex HMAC-SHA256 of the body>". A delivery
// that fails (no answer within the attempt's time, a refused connection, a status other
// than 2xx) is tried again after 1, 2, 4 ... at most 60 s, kMaxAttempts times in all.
//
// Each receiver has its own queue and its own delivery slots, so a receiver that is dead,
// slow or trickles its answer a byte at a time holds up only itself: an attempt is cut
// when it has taken the whole `timeoutMs` (from connecting to the last byte of the answer),
// and a receiver's backlog beyond `queue` deliveries drops its oldest, counted per
// receiver (for /metrics) and told through `backlogDropped` (at most once a minute per receiver,
// for the log). All of it is asynchronous: a dead receiver costs a timer and a socket.

#include "web/CampusView.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <deque>
#include <memory>
#include <vector>

namespace torvel::web {

class AlertHooks : public QObject {
    Q_OBJECT
public:
    struct Limits {
        int queue = 1000;        // deliveries waiting per receiver
        int concurrent = 2;      // deliveries at once per receiver
        int timeoutMs = 5000;    // one attempt in all
    };
    AlertHooks(QList<QUrl> urls, QByteArray secret, Limits limits, QObject* parent = nullptr);
    ~AlertHooks() override;

    static constexpr int kMaxAttempts = 6;
    static constexpr qint64 kDropReportMs = 60000;
    static qint64 retryDelayMs(int failedAttempts);   // 1 s, doubling, at most 60 s
    // Tests shorten the pauses and the attempt's time.
    void setTiming(int firstRetryMs, int timeoutMs)
    {
        m_firstRetryMs = firstRetryMs;
        m_limits.timeoutMs = timeoutMs;
    }
    const Limits& limits() const { return m_limits; }

    // The JSON body of an event; seq counts the events since the console started (receivers
    // order by it: deliveries run side by side and retries come late).
    static QByteArray payload(const AlertEvent& e, const QByteArray& id, quint64 seq);
    // A receiver as the log and /metrics name it: scheme, host and port (its path, query and
    // user often carry its token).
    static QString nameOf(const QUrl& url);

    void post(const AlertEvent& e);

    struct Figures {
        QUrl url;
        int queued = 0, inFlight = 0;
        quint64 delivered = 0, failed = 0, dropped = 0;
    };
    QList<Figures> receivers() const;
    int queued() const;
    int inFlight() const;
    quint64 delivered() const;
    quint64 failed() const;    // given up after every attempt
    quint64 dropped() const;   // pushed out of a full backlog

signals:
    // A delivery ended: delivered, or given up after its last attempt.
    void finished(const QString& kind, const QUrl& url, bool delivered, int attempts);
    // A receiver's backlog overflowed: its drops so far (first time, then at most once a minute).
    void backlogDropped(const QUrl& url, quint64 total);

private:
    struct Delivery {
        QString kind;
        QByteArray body, signature;
        int attempts = 0;
        qint64 dueMs = 0;
    };
    struct Receiver {
        QUrl url;
        std::deque<Delivery> queue;
        int inFlight = 0;
        quint64 delivered = 0, failed = 0, dropped = 0;
        qint64 droppedToldMs = -1;
        QTimer timer;
    };
    void enqueue(Receiver& r, Delivery d);
    void pump(Receiver& r);
    void send(Receiver& r, Delivery d);
    qint64 nowMs() const;
    // A count summed over every receiver.
    template <typename T>
    T total(T Receiver::*count) const
    {
        T n = 0;
        for (const auto& r : m_receivers)
            n += (*r).*count;
        return n;
    }

    QByteArray m_secret;
    Limits m_limits;
    QNetworkAccessManager m_net;
    std::vector<std::unique_ptr<Receiver>> m_receivers;
    int m_firstRetryMs = 1000;
    quint64 m_serial = 0;
};

} // namespace torvel::web
