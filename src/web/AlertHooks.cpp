/*
 * Sends alert events as signed JSON POSTs to a list of receiver URLs, each with its own queue,
 * in-flight count, retry schedule and counters. post() builds one body and signature per event and
 * queues a copy for every receiver. pump() then sends whatever is due while the receiver is under
 * the concurrency limit, and arms that receiver's single-shot timer for the earliest delivery
 * still waiting. Each reply's handler counts a success, gives up after kMaxAttempts, or requeues
 * with a backoff delay, then pumps again. The counters feed receivers() and the totals.
 */
#include "web/AlertHooks.h"

#include "web/HttpText.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUuid>
#include <algorithm>

namespace torvel::web {

AlertHooks::AlertHooks(QList<QUrl> urls, QByteArray secret, Limits limits, QObject* parent)
    : QObject(parent), m_secret(std::move(secret)), m_limits(limits)
{
    // Redirects are not followed, so a 3xx status falls outside 200..299 and counts as a failed
    // attempt.
    m_net.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    for (const QUrl& url : urls) {
        auto r = std::make_unique<Receiver>();
        r->url = url;
        r->timer.setSingleShot(true);
        Receiver* raw = r.get();
        // The lambda keeps a raw pointer. Each Receiver lives in its own unique_ptr, so its
        // address stays the same when the vector grows.
        connect(&r->timer, &QTimer::timeout, this, [this, raw] { pump(*raw); });
        m_receivers.push_back(std::move(r));
    }
}

AlertHooks::~AlertHooks()
{
    // Replies still running end with the manager; their handlers must not run.
    for (QNetworkReply* reply : m_net.findChildren<QNetworkReply*>()) {
        // Aborting makes a reply emit finished. Disconnecting first keeps the handler away from
        // receivers that are being destroyed.
        reply->disconnect(this);
        reply->abort();
    }
}

QString AlertHooks::nameOf(const QUrl& url)
{
    QUrl u = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    u.setPort(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
    return u.toString();
}

qint64 AlertHooks::retryDelayMs(int failedAttempts)
{
    // One failed attempt gives 1000 ms, two give 2000, and six give 32000. Seven or more would
    // give 64000, which the cap turns into 60000; zero is clamped like one.
    return std::min<qint64>(qint64(1000) << std::clamp(failedAttempts - 1, 0, 6), 60000);
}

qint64 AlertHooks::nowMs() const
{
    // A single static clock, started on the first call and shared by all instances, gives
    // monotonic times for the due and report checks.
    static QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return started.elapsed();
}

QByteArray AlertHooks::payload(const AlertEvent& e, const QByteArray& id, quint64 seq)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), QString::fromLatin1(id));
    // JSON numbers are doubles, so seq stays exact only up to 2^53.
    o.insert(QStringLiteral("seq"), double(seq));
    o.insert(QStringLiteral("event"), e.kind);
    o.insert(QStringLiteral("time"), e.at.toUTC().toString(Qt::ISODate));
    if (!e.room.ip.isEmpty()) {
        QJsonObject room;
        room.insert(QStringLiteral("name"), e.room.name);
        room.insert(QStringLiteral("controller_ip"), e.room.ip);
        room.insert(QStringLiteral("group"), e.room.group);
        room.insert(QStringLiteral("linked"), e.room.linked());
        room.insert(QStringLiteral("powered"), e.room.powered());
        room.insert(QStringLiteral("alarm"), QLatin1String(live::alarmCauseKey(e.room.causes())));
        room.insert(QStringLiteral("alarm_acknowledged"), e.room.acknowledged());
        if (e.room.causes())
            room.insert(QStringLiteral("alarm_since"),
                        QDateTime::fromMSecsSinceEpoch(e.room.alarmSinceMs).toUTC().toString(Qt::ISODateWithMs));
        // Integer division drops partial hours: 119 minutes gives 1.
        room.insert(QStringLiteral("lamp_hours"), double(e.room.usedMinutes() / 60));
        room.insert(QStringLiteral("lamp_lifetime_hours"), double(e.room.lifetimeMinutes() / 60));
        o.insert(QStringLiteral("classroom"), room);
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

void AlertHooks::post(const AlertEvent& e)
{
    if (m_receivers.empty())
        return;
    // The id and signature are the same for every receiver and every retry, so a receiver can spot
    // duplicates by id.
    const QByteArray id = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    const QByteArray body = payload(e, id, ++m_serial);
    const QByteArray signature = "sha256=" + hmacSha256Hex(m_secret, body);
    for (auto& r : m_receivers) {
        enqueue(*r, {e.kind, body, signature, 0, nowMs()});
        pump(*r);
    }
}

void AlertHooks::enqueue(Receiver& r, Delivery d)
{
    // max(1, …) keeps room for one delivery even when the configured limit is zero or negative.
    if (r.queue.size() >= size_t(std::max(1, m_limits.queue))) {
        // This receiver is behind: its oldest waiting delivery goes, the others' queues are untouched.
        r.queue.pop_front();
        ++r.dropped;
        const qint64 now = nowMs();
        // A negative time means no report has been made yet. After that, reports come at most once
        // per kDropReportMs, each carrying the running total.
        if (r.droppedToldMs < 0 || now - r.droppedToldMs >= kDropReportMs) {
            r.droppedToldMs = now;
            emit backlogDropped(r.url, r.dropped);
        }
    }
    r.queue.push_back(std::move(d));
}

void AlertHooks::pump(Receiver& r)
{
    const qint64 now = nowMs();
    // erase returns the next element. The loop ends early once inFlight reaches the limit, leaving
    // later due entries for the next pump.
    for (auto it = r.queue.begin(); it != r.queue.end() && r.inFlight < m_limits.concurrent;) {
        if (it->dueMs <= now) {
            Delivery d = std::move(*it);
            it = r.queue.erase(it);
            send(r, std::move(d));
        } else {
            ++it;
        }
    }
    qint64 nextDue = -1;
    for (const Delivery& d : r.queue)
        nextDue = nextDue < 0 ? d.dueMs : std::min(nextDue, d.dueMs);
    // At the concurrency limit no timer is armed; the next reply's handler pumps again. Longer
    // waits are cut to one minute and checked again then.
    if (nextDue >= 0 && r.inFlight < m_limits.concurrent)
        r.timer.start(int(std::clamp<qint64>(nextDue - now, 0, 60000)));
}

void AlertHooks::send(Receiver& r, Delivery d)
{
    ++r.inFlight;
    ++d.attempts;
    QNetworkRequest req(r.url);
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    req.setRawHeader("X-Torvel-Event", d.kind.toLatin1());
    req.setRawHeader("X-Torvel-Signature", d.signature);
    req.setRawHeader("User-Agent", "torvel-webhook");
    QNetworkReply* reply = m_net.post(req, d.body);
    // The whole attempt is bounded, not only the pauses between bytes.
    QTimer::singleShot(m_limits.timeoutMs, reply, [reply] { reply->abort(); });
    Receiver* receiver = &r;
    connect(reply, &QNetworkReply::finished, this, [this, reply, receiver, d]() mutable {
        Receiver& r = *receiver;
        reply->deleteLater();
        --r.inFlight;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300) {
            ++r.delivered;
            emit finished(d.kind, r.url, true, d.attempts);
        } else if (d.attempts >= kMaxAttempts) {
            ++r.failed;
            emit finished(d.kind, r.url, false, d.attempts);
        } else {
            // m_firstRetryMs scales the schedule. At 1000 it is unchanged; at 10, the first retry
            // comes after 10 ms. Requeueing can drop this receiver's oldest delivery.
            d.dueMs = nowMs() + std::max<qint64>(1, retryDelayMs(d.attempts) * m_firstRetryMs / 1000);
            enqueue(r, std::move(d));
        }
        pump(r);
    });
}

QList<AlertHooks::Figures> AlertHooks::receivers() const
{
    QList<Figures> out;
    for (const auto& r : m_receivers)
        out << Figures{r->url, int(r->queue.size()), r->inFlight, r->delivered, r->failed, r->dropped};
    return out;
}

int AlertHooks::queued() const
{
    int n = 0;
    for (const auto& r : m_receivers)
        n += int(r->queue.size());
    return n;
}

int AlertHooks::inFlight() const { return total(&Receiver::inFlight); }
quint64 AlertHooks::delivered() const { return total(&Receiver::delivered); }
quint64 AlertHooks::failed() const { return total(&Receiver::failed); }
quint64 AlertHooks::dropped() const { return total(&Receiver::dropped); }

} // namespace torvel::web
