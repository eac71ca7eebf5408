#pragma once
// The bound on commands that reach a controller from outside the console's window: the web
// page, the remote stations, anything scripted against either. Each controller has a bucket
// of kBurst commands that refills at kPerSecond; a command finding it empty is refused, so a
// stuck button or a loop cannot flood one controller, and others' commands are not held up.
// The console's own buttons are not counted.
//
// The table holds only controllers commanded within the last refill time: beyond kMaxTracked
// of them the full buckets are dropped, and while it is still full every command is refused
// (the senders are bounded themselves: logged-in stations and web sessions).

#include <QHash>
#include <QString>
#include <functional>

namespace torvel::link {

class CommandRate {
public:
    static constexpr int kBurst = 4;
    static constexpr int kPerSecond = 4;
    static constexpr int kMaxTracked = 4096;

    CommandRate();
    // Monotonic milliseconds (tests move their own).
    void setClock(std::function<qint64()> ms) { m_now = std::move(ms); }

    // Takes one command from the controller's bucket; false: refused (counted).
    bool admit(const QString& controllerIp);
    quint64 refused() const { return m_refused; }
    int tracked() const { return int(m_buckets.size()); }

private:
    struct Bucket {
        double tokens = kBurst;
        qint64 lastMs = 0;
    };
    double refill(Bucket& b, qint64 now) const;

    std::function<qint64()> m_now;
    QHash<QString, Bucket> m_buckets;
    quint64 m_refused = 0;
};

} // namespace torvel::link
