#include "admin/LoginBrake.h"

#include "admin/Passwords.h"

#include <QElapsedTimer>
#include <algorithm>

namespace torvel {

namespace {
// Verifying against this costs what a real check costs, for accounts that do not exist.
const QString& dummyHash()
{
    static const QString h = passwords::hash(QStringLiteral("torvel: no such account"));
    return h;
}
} // namespace

qint64 LoginBrake::monotonicMs()
{
    static QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return started.elapsed();
}

LoginBrake::LoginBrake(std::function<qint64()> msClock) : m_now(msClock ? std::move(msClock) : monotonicMs) {}

qint64 LoginBrake::backoffAfter(int failures)
{
    if (failures <= 0)
        return 0;
    return std::min<qint64>(qint64(1000) << std::min(failures - 1, 6), 60000);
}

qint64 LoginBrake::remaining(const QString& address) const
{
    const auto it = m_failures.constFind(address);
    return it == m_failures.cend() ? 0 : std::max<qint64>(0, it->until - m_now());
}

void LoginBrake::failed(const QString& address)
{
    if (m_failures.size() >= kMaxRemembered && !m_failures.contains(address)) {
        const qint64 now = m_now();
        m_failures.removeIf([now](const auto& it) { return it.value().until <= now; });
    }
    Failures& f = m_failures[address];
    ++f.count;
    f.until = m_now() + backoffAfter(f.count);
}

PasswordCheck PasswordCheck::run(const QStringList& stored, const QString& password)
{
    PasswordCheck r;
    bool hashChecked = false;
    for (int i = 0; i < stored.size(); ++i) {
        const QString& s = stored[i];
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
    if (!hashChecked && !r.accepted)
        passwords::verify(dummyHash(), password);
    return r;
}

} // namespace torvel
