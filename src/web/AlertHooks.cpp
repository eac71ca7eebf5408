#include "web/AlertHooks.h"

#include "web/HttpText.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUuid>
#include <algorithm>

namespace torvel::web {

AlertHooks::AlertHooks(QList<QUrl> urls, QByteArray secret, QObject* parent)
    : QObject(parent), m_urls(std::move(urls)), m_secret(std::move(secret))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &AlertHooks::pump);
    m_net.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

qint64 AlertHooks::retryDelayMs(int failedAttempts)
{
    return std::min<qint64>(qint64(1000) << std::clamp(failedAttempts - 1, 0, 6), 60000);
}

qint64 AlertHooks::nowMs() const
{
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
        room.insert(QStringLiteral("lamp_hours"), double(e.room.usedMinutes() / 60));
        room.insert(QStringLiteral("lamp_lifetime_hours"), double(e.room.lifetimeMinutes() / 60));
        o.insert(QStringLiteral("classroom"), room);
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

void AlertHooks::post(const AlertEvent& e)
{
    if (m_urls.isEmpty())
        return;
    const QByteArray id = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    const QByteArray body = payload(e, id, ++m_serial);
    const QByteArray signature = "sha256=" + hmacSha256Hex(m_secret, body);
    for (const QUrl& url : m_urls) {
        if (m_queue.size() >= size_t(kMaxQueued)) {
            const Delivery old = std::move(m_queue.front());
            m_queue.pop_front();
            ++m_dropped;
            emit finished(old.kind, old.url, false, old.attempts);
        }
        m_queue.push_back({url, e.kind, body, signature, 0, nowMs()});
    }
    pump();
}

void AlertHooks::pump()
{
    const qint64 now = nowMs();
    qint64 nextDue = -1;
    for (auto it = m_queue.begin(); it != m_queue.end() && m_inFlight < kMaxInFlight;) {
        if (it->dueMs <= now) {
            Delivery d = std::move(*it);
            it = m_queue.erase(it);
            send(std::move(d));
        } else {
            ++it;
        }
    }
    for (const Delivery& d : m_queue)
        nextDue = nextDue < 0 ? d.dueMs : std::min(nextDue, d.dueMs);
    if (nextDue >= 0 && m_inFlight < kMaxInFlight)
        m_timer.start(int(std::clamp<qint64>(nextDue - now, 0, 60000)));
}

void AlertHooks::send(Delivery d)
{
    ++m_inFlight;
    ++d.attempts;
    QNetworkRequest req(d.url);
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    req.setRawHeader("X-Torvel-Event", d.kind.toLatin1());
    req.setRawHeader("X-Torvel-Signature", d.signature);
    req.setRawHeader("User-Agent", "torvel-webhook");
    req.setTransferTimeout(m_timeoutMs);
    QNetworkReply* reply = m_net.post(req, d.body);
    connect(reply, &QNetworkReply::finished, this, [this, reply, d]() mutable {
        reply->deleteLater();
        --m_inFlight;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300) {
            ++m_delivered;
            emit finished(d.kind, d.url, true, d.attempts);
        } else if (d.attempts >= kMaxAttempts) {
            ++m_failed;
            emit finished(d.kind, d.url, false, d.attempts);
        } else {
            d.dueMs = nowMs() + std::max<qint64>(1, retryDelayMs(d.attempts) * m_firstRetryMs / 1000);
            if (m_queue.size() >= size_t(kMaxQueued)) {
                ++m_dropped;
                emit finished(d.kind, d.url, false, d.attempts);
            } else {
                m_queue.push_back(std::move(d));
            }
        }
        pump();
    });
}

} // namespace torvel::web
