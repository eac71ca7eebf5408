/*
 * Implements SimSocket on raw nonblocking UDP descriptors registered in one process-wide epoll set
 * owned by SimPoller. The first successful bind creates the poller and its QSocketNotifier on the
 * epoll descriptor. When the notifier fires, dispatch fetches up to 256 ready events and calls
 * each socket's readable callback, which reads with receive. The poller deletes itself when its
 * last socket is removed.
 */
#include "SimSocket.h"

#include <QHash>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace torvel::sim {

// The epoll set of the process's sockets and the one notifier the event loop watches.
// Made with the first socket, gone with the last. Sockets are found by number, not by
// pointer, so that one closed while a batch of events is handed out is simply skipped.
class SimPoller {
public:
    static SimPoller* instance(bool create)
    {
        if (!s_instance && create)
            s_instance = new SimPoller;
        return s_instance;
    }
    bool add(SimSocket* s)
    {
        // Numbers are never reused within one poller, so a stale event cannot reach a socket added
        // later.
        s->m_id = ++m_lastId;
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u64 = s->m_id;
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, s->m_fd, &e) != 0)
            return false;
        m_sockets.insert(s->m_id, s);
        return true;
    }
    void remove(SimSocket* s)
    {
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, s->m_fd, nullptr);
        m_sockets.remove(s->m_id);
        // After this deletes the poller, s_instance is null and the caller must not touch the
        // poller again.
        if (m_sockets.isEmpty()) {
            s_instance = nullptr;
            delete this;
        }
    }
    int count() const { return int(m_sockets.size()); }

private:
    // The notifier watches the epoll descriptor itself, which turns readable whenever any member
    // socket has events.
    SimPoller() : m_epoll(::epoll_create1(EPOLL_CLOEXEC)), m_notifier(m_epoll, QSocketNotifier::Read)
    {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, &m_notifier, [this] { dispatch(); });
    }
    ~SimPoller() { ::close(m_epoll); }
    void dispatch()
    {
        epoll_event events[256];
        // A zero timeout never blocks. EPOLLIN is level-triggered here, so sockets still holding
        // datagrams, or past the first 256, are reported again on the next activation.
        const int n = ::epoll_wait(m_epoll, events, 256, 0);
        // A handler may close sockets, the last one among them (and this poller with it).
        SimPoller* const self = this;
        for (int i = 0; i < n; ++i) {
            // A socket removed earlier in this batch is no longer in the map and yields null, so
            // it is skipped.
            SimSocket* s = m_sockets.value(events[i].data.u64);
            if (s && s->m_readable)
                s->m_readable();
            // If a handler deleted this poller, or a new one replaced it, the loop stops before
            // touching any member.
            if (s_instance != self)
                return;
        }
    }

    static inline SimPoller* s_instance = nullptr;
    int m_epoll;
    QSocketNotifier m_notifier;
    QHash<quint64, SimSocket*> m_sockets;
    quint64 m_lastId = 0;
};

namespace {
sockaddr_in toSockaddr(const QHostAddress& address, quint16 port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(address.toIPv4Address());
    return a;
}
} // namespace

SimSocket::SimSocket(std::function<void()> readable) : m_readable(std::move(readable)) {}

SimSocket::~SimSocket() { close(); }

bool SimSocket::bind(const QHostAddress& address, quint16 port)
{
    close();
    // SOCK_NONBLOCK makes receive return false instead of waiting when nothing is queued.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const sockaddr_in a = toSockaddr(address, port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    // If registration with the poller fails, the bind is undone.
    if (!SimPoller::instance(true)->add(this)) {
        ::close(fd);
        m_fd = -1;
        return false;
    }
    return true;
}

void SimSocket::close()
{
    if (m_fd < 0)
        return;
    // The descriptor is removed from epoll before it is closed, because EPOLL_CTL_DEL needs it
    // open.
    if (SimPoller* p = SimPoller::instance(false))
        p->remove(this);
    ::close(m_fd);
    m_fd = -1;
}

qint64 SimSocket::send(const QByteArray& bytes, const QHostAddress& to, quint16 port)
{
    if (m_fd < 0)
        return -1;
    const sockaddr_in a = toSockaddr(to, port);
    ssize_t n;
    do
        n = ::sendto(m_fd, bytes.constData(), size_t(bytes.size()), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    while (n < 0 && errno == EINTR);
    return n;
}

bool SimSocket::receive(QByteArray* data)
{
    if (m_fd < 0)
        return false;
    // 64 KiB holds the largest IPv4 UDP payload.
    char buffer[65536];
    ssize_t n;
    do
        n = ::recv(m_fd, buffer, sizeof buffer, 0);
    while (n < 0 && errno == EINTR);
    // With an empty queue recv fails with EAGAIN, which is reported as false.
    if (n < 0)
        return false;
    *data = QByteArray(buffer, int(n));
    return true;
}

int SimSocket::watched()
{
    const SimPoller* p = SimPoller::instance(false);
    return p ? p->count() : 0;
}

} // namespace torvel::sim
