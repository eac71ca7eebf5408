/*
 * Handles remote station logins and the commands those stations relay. A login is parsed into
 * account and password and checked against the brake and the pending limits. Its stored passwords
 * are read on this thread, and the slow comparison runs on a one-thread pool whose result is
 * queued back to finishLogin on this object's thread. Only finishLogin hands the sender a slot,
 * after a passed check. Relayed commands are passed on only from a station holding a slot with a
 * logged-in user.
 */
#include "link/StationService.h"

#include "data/Database.h"
#include "data/Settings.h"

#include <QMetaObject>

namespace torvel {

using namespace link;

StationService::StationService(Send send, Relay relay, QObject* parent)
    : QObject(parent), m_send(std::move(send)), m_relay(std::move(relay)), m_now(LoginBrake::monotonicMs)
{
    // One worker, so password checks run one after another; at most kMaxPendingLogins of them are
    // queued or running at a time.
    m_pool.setMaxThreadCount(1);
}

StationService::~StationService()
{
    // Waits for every started check, so no worker lambda runs after this object is gone.
    m_pool.waitForDone();
}

qint64 StationService::backoffRemaining(const QString& account, const QString& address) const
{
    return m_brake.remaining(account, address);
}

StationSlot* StationService::slotFor(const QString& address)
{
    // Order of preference: the sender's own taken slot, then any free one, then the longest-unused
    // slot among those idle at least the setting's hours.
    for (StationSlot& s : m_stations)
        if (s.inUse && s.address == address)
            return &s;
    for (StationSlot& s : m_stations)
        if (!s.inUse)
            return &s;
    // Example: 2 hours gives 7,200,000 ms, so a slot last used 3 hours ago qualifies and one used
    // 1 hour ago does not. A negative setting counts as 0, which lets every slot qualify, and the
    // least recently used one is returned.
    const qint64 idle = qint64(std::max(0, appSettings().stationSlotIdleHours)) * 3600 * 1000;
    StationSlot* oldest = nullptr;
    for (StationSlot& s : m_stations)
        if (m_now() - s.lastUsedMs >= idle && (!oldest || s.lastUsedMs < oldest->lastUsedMs))
            oldest = &s;
    return oldest;
}

void StationService::OnRelayedCommand(const QString& sender, const QByteArray& data)
{
    // Only a taken slot of the sender with a logged-in user counts; anything else is dropped
    // unanswered.
    const auto station = std::find_if(m_stations.begin(), m_stations.end(), [&](const StationSlot& s) {
        return s.inUse && s.address == sender && !s.user.isEmpty();
    });
    if (station == m_stations.end())
        return;
    // Relaying keeps the slot from ageing out in slotFor.
    station->lastUsedMs = m_now();
    const int n = int(data.size());
    // Layout: two header bytes, the target, one byte, then the two codes. Example: n = 12 gives
    // target bytes 2 to 8, c1 = byte 10, c2 = byte 11. Five bytes or fewer give an empty target.
    QByteArray target = n > 5 ? data.mid(2, n - 5) : QByteArray();
    const int nul = target.indexOf('\0');
    if (nul >= 0)
        target.truncate(nul);
    m_relay(QString::fromLatin1(target), byteAt(data, n - 2), byteAt(data, n - 1));
}

void StationService::OnRemoteLogin(const QString& sender, quint16 senderPort, const QByteArray& data)
{
    // Nothing follows the two-byte header: no login to read.
    if (data.size() <= 2)
        return;
    if (!slotFor(sender))
        return;   // no slot left for this station: not answered

    // The body after the header is cut at its first NUL and split at the first separator. Any
    // later separators are removed from the password, so "ab<sep>c<sep>d" gives account "ab" and
    // password "cd".
    QByteArray body = data.mid(2);
    const int nul = body.indexOf('\0');
    if (nul >= 0)
        body.truncate(nul);
    const int at = body.indexOf(kLoginSeparator);
    const QByteArray accountBytes = at < 0 ? body : body.left(at);
    QByteArray passwordBytes = at < 0 ? QByteArray() : body.mid(at + 1);
    passwordBytes.replace(kLoginSeparator, QByteArray());
    const QString account = decodeGbk(accountBytes);
    const QString password = decodeGbk(passwordBytes);
    // An account still paying for its failed logins from this address is not answered, as
    // if the datagram had been lost.
    if (backoffRemaining(account, sender) > 0)
        return;

    // The password check is slow by design; it runs on a worker so that datagrams keep
    // flowing, one at a time per station and a bounded number in all. Logins beyond that
    // are dropped unanswered, as a lost datagram would be.
    if (m_loginBusy.value(sender) || m_pendingLogins >= kMaxPendingLogins)
        return;
    // Every stored password of the account is read here through the main connection and handed to
    // the worker as a copy. A failed query ends the login unanswered, with no failure counted
    // against the brake.
    QStringList stored;
    {
        Cursor c = Database::main().OpenQuery(QStringLiteral("select password from user_tab where id = ? order by id"),
                                              {account});
        if (!c.ok())
            return;
        for (; !c.IsEnd(); c.MoveNext())
            stored << c.GetText(0);
    }
    // Marked before the check starts, so a second login from this station is dropped until
    // finishLogin clears the mark.
    m_loginBusy.insert(sender, true);
    ++m_pendingLogins;
    // Everything the worker needs is captured by value. Its result returns as a queued call, so
    // finishLogin runs on this object's thread.
    m_pool.start([this, sender, senderPort, account, password, stored] {
        const PasswordCheck r = PasswordCheck::run(stored, password);
        QMetaObject::invokeMethod(
            this, [this, sender, senderPort, account, r] { finishLogin(sender, senderPort, account, r); },
            Qt::QueuedConnection);
    });
}

void StationService::finishLogin(const QString& station, quint16 port, const QString& account, const PasswordCheck& r)
{
    // The marks are undone first, so no return below leaves the station unable to log in again.
    --m_pendingLogins;
    m_loginBusy.remove(station);
    if (!r.accepted) {
        // A refused login is counted by the brake and answered at once; no slot is touched.
        m_brake.failed(account, station);
        m_send(kLoginRefused, station, port);
        emit loginAnswered(station, false);
        return;
    }
    m_brake.succeeded(account, station);
    // Looked up again because slots may have been taken during the check. With none left, no reply
    // is sent and loginAnswered is not emitted.
    StationSlot* slot = slotFor(station);
    if (!slot)
        return;   // every slot went to other stations meanwhile
    slot->address = station;
    slot->port = QString::number(port);
    slot->inUse = 0xF0;
    slot->user = account;
    slot->lastUsedMs = m_now();
    if (!r.rehash.isEmpty())
        Database::main().ExecuteStatement(QStringLiteral("update user_tab set password = ? where id = ? and password = ?"),
                                          {r.rehash, account, r.matchedStored});
    // The reply goes to the source port of this login.
    m_send(kLoginAccepted, slot->address, quint16(slot->port.toUInt()));
    emit loginAnswered(station, true);
}

} // namespace torvel
