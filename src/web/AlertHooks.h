#pragma once
// Alert webhooks: each alert event becomes one JSON body, POSTed to every configured URL
// with the header "X-Torvel-Signature: sha256=<hex HMAC-SHA256 of the body>". A delivery
// that fails (no answer within the timeout, a refused connection, a status other than 2xx)
// is tried again after 1, 2, 4 ... at most 60 s, kMaxAttempts times in all. Deliveries wait
// in a bounded queue (the oldest waiting is dropped, and counted, when it is full) and at
// most kMaxInFlight run at once, all asynchronous: a dead endpoint costs the console a
// timer and a socket, never a wait.

#include "web/CampusView.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <deque>

namespace torvel::web {

class AlertHooks : public QObject {
    Q_OBJECT
public:
    AlertHooks(QList<QUrl> urls, QByteArray secret, QObject* parent = nullptr);

    static constexpr int kMaxQueued = 1000;
    static constexpr int kMaxInFlight = 4;
    static constexpr int kMaxAttempts = 6;
    static constexpr int kTimeoutMs = 5000;
    static qint64 retryDelayMs(int failedAttempts);   // 1 s, doubling, at most 60 s
    // Tests shorten the pauses and the timeout.
    void setTiming(int firstRetryMs, int timeoutMs)
    {
        m_firstRetryMs = firstRetryMs;
        m_timeoutMs = timeoutMs;
    }

    // The JSON body of an event; seq counts the events since the console started (receivers
    // order by it: deliveries run side by side and retries come late).
    static QByteArray payload(const AlertEvent& e, const QByteArray& id, quint64 seq);

    void post(const AlertEvent& e);

    int queued() const { return int(m_queue.size()); }
    int inFlight() const { return m_inFlight; }
    quint64 delivered() const { return m_delivered; }
    quint64 failed() const { return m_failed; }     // given up after every attempt
    quint64 dropped() const { return m_dropped; }   // pushed out of a full queue

signals:
    // A delivery ended: delivered, or given up (after its last attempt or dropped).
    void finished(const QString& kind, const QUrl& url, bool delivered, int attempts);

private:
    struct Delivery {
        QUrl url;
        QString kind;
        QByteArray body, signature;
        int attempts = 0;
        qint64 dueMs = 0;
    };
    void pump();
    void send(Delivery d);
    qint64 nowMs() const;

    QList<QUrl> m_urls;
    QByteArray m_secret;
    QNetworkAccessManager m_net;
    std::deque<Delivery> m_queue;
    QTimer m_timer;
    int m_inFlight = 0;
    int m_firstRetryMs = 1000;
    int m_timeoutMs = kTimeoutMs;
    quint64 m_delivered = 0, m_failed = 0, m_dropped = 0, m_serial = 0;
};

} // namespace torvel::web
