/*
 * Admits or refuses commands per controller address with a token bucket: admit refills the
 * sender's bucket from the injected millisecond clock and takes one token, and when the table is
 * full it first drops buckets already full.
 */
#include "link/CommandRate.h"

#include <QElapsedTimer>
#include <algorithm>

namespace torvel::link {

CommandRate::CommandRate()
{
    // The default clock counts from its first call; only differences between readings matter.
    m_now = [] {
        static QElapsedTimer t;
        if (!t.isValid())
            t.start();
        return t.elapsed();
    };
}

double CommandRate::refill(Bucket& b, qint64 now) const
{
    const qint64 elapsed = std::max<qint64>(0, now - b.lastMs);   // a clock that went back adds nothing
    // Example: 3 tokens after 125 ms gain 0.5, giving 3.5, capped at kBurst.
    b.tokens = std::min<double>(kBurst, b.tokens + double(elapsed) * kPerSecond / 1000.0);
    b.lastMs = now;
    return b.tokens;
}

bool CommandRate::admit(const QString& controllerIp)
{
    const qint64 now = m_now();
    auto it = m_buckets.find(controllerIp);
    if (it == m_buckets.end()) {
        if (m_buckets.size() >= kMaxTracked) {
            for (auto b = m_buckets.begin(); b != m_buckets.end();)
                b = refill(*b, now) >= kBurst ? m_buckets.erase(b) : std::next(b);
            if (m_buckets.size() >= kMaxTracked) {
                ++m_refused;
                return false;
            }
        }
        it = m_buckets.insert(controllerIp, Bucket{double(kBurst), now});
    }
    if (refill(*it, now) < 1.0) {
        ++m_refused;
        return false;
    }
    it->tokens -= 1.0;
    return true;
}

} // namespace torvel::link
