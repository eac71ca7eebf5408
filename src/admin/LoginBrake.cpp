/*
 * Implements the login brake as a mutex-guarded hash of failure counters keyed by account and
 * address, together with the password check. failed updates two counters with a single clock
 * reading, and remaining reports the longer of their two pauses. succeeded clears only the pair
 * counter. Times come from an injectable millisecond clock that defaults to a monotonic timer.
 */
#include "admin/LoginBrake.h"

#include "admin/Passwords.h"

#include <QElapsedTimer>
#include <algorithm>

namespace torvel {

namespace {
// Verifying against this costs what a real check costs, for accounts that do not exist.
const QString& dummyHash()
{
    // Computed once, on first use.
    static const QString h = passwords::hash(QStringLiteral("torvel: no such account"));
    return h;
}
} // namespace

qint64 LoginBrake::monotonicMs()
{
    // Starts on the first call, so the values are milliseconds since then; only differences
    // between them are used.
    static QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return started.elapsed();
}

LoginBrake::LoginBrake(std::function<qint64()> msClock) : m_now(msClock ? std::move(msClock) : monotonicMs) {}

LoginBrake& LoginBrake::shared()
{
    static LoginBrake brake;
    return brake;
}

void LoginBrake::setClock(std::function<qint64()> msClock)
{
    QMutexLocker lock(&m_mutex);
    m_now = msClock ? std::move(msClock) : monotonicMs;
}

void LoginBrake::reset()
{
    QMutexLocker lock(&m_mutex);
    m_failures.clear();
}

qint64 LoginBrake::backoffAfter(int failures)
{
    if (failures <= 0)
        return 0;
    // Example: 1 failure gives 1000 ms, 3 give 4000, and 7 give 64000, which is cut to 60000. The
    // shift is capped at 6, so large counts cannot overflow.
    return std::min<qint64>(qint64(1000) << std::min(failures - 1, 6), 60000);
}

namespace {
QString pairKey(const QString& account, const QString& address) { return account + QLatin1Char('\n') + address; }
QString addressKey(const QString& address) { return QLatin1Char('\n') + address; }
} // namespace

qint64 LoginBrake::waitOf(const QString& key) const
{
    const auto it = m_failures.constFind(key);
    return it == m_failures.cend() ? 0 : std::max<qint64>(0, it->until - m_now());
}

qint64 LoginBrake::remaining(const QString& account, const QString& address) const
{
    QMutexLocker lock(&m_mutex);
    return std::max(waitOf(pairKey(account, address)), waitOf(addressKey(address)));
}

void LoginBrake::count(const QString& key, int allowance, qint64 now)
{
    if (m_failures.size() >= kMaxRemembered && !m_failures.contains(key))
        m_failures.removeIf([now](const auto& it) { return it.value().until <= now; });
    Failures& f = m_failures[key];
    // A count idle for kForgetMs starts again. until only ever grows, so a restarted count never
    // shortens a pause already running.
    if (f.count > 0 && now - f.last >= kForgetMs)
        f.count = 0;
    ++f.count;
    f.last = now;
    // The address key has allowance 10, so failures 1 to 10 give a non-positive argument and no
    // pause; the 11th pauses 1000 ms.
    f.until = std::max(f.until, now + backoffAfter(f.count - allowance));
}

void LoginBrake::failed(const QString& account, const QString& address)
{
    QMutexLocker lock(&m_mutex);
    const qint64 now = m_now();
    count(pairKey(account, address), 0, now);
    count(addressKey(address), kAddressAllowance, now);
}

void LoginBrake::succeeded(const QString& account, const QString& address)
{
    QMutexLocker lock(&m_mutex);
    // The address counter is kept, so a success does not lift a pause caused by other accounts'
    // failures.
    m_failures.remove(pairKey(account, address));
}

PasswordCheck PasswordCheck::run(const QStringList& stored, const QString& password)
{
    PasswordCheck r;
    bool hashChecked = false;
    for (int i = 0; i < stored.size(); ++i) {
        const QString& s = stored[i];
        // Records whether any stored value checked so far was a hash, that is, whether an argon2id
        // verification has already been paid for.
        hashChecked = hashChecked || passwords::isHash(s);
        if (passwords::verify(s, password)) {
            r.accepted = true;
            r.matchedIndex = i;
            if (!passwords::isHash(s)) {
                r.rehash = passwords::hash(password);
                r.matchedStored = s;
            }
            break;
        }
    }
    // With no stored value, or only plain values that all failed, one verification against
    // dummyHash makes the cost the same.
    if (!hashChecked && !r.accepted)
        passwords::verify(dummyHash(), password);
    return r;
}

} // namespace torvel
