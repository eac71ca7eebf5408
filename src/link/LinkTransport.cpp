#include "link/LinkTransport.h"

#include "data/Ipv4.h"
#include "data/Settings.h"

#include <QHostAddress>
#include <QSocketNotifier>

#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace torvel {

namespace {
// The headers of one sendmmsg call for the first n datagrams (at(i) gives the i-th).
template <typename At>
void fillHeaders(size_t n, At at, mmsghdr* headers, sockaddr_in* targets, iovec* parts)
{
    for (size_t i = 0; i < n; ++i) {
        const auto& o = at(i);
        targets[i] = sockaddr_in{};
        targets[i].sin_family = AF_INET;
        targets[i].sin_port = htons(o.port);
        targets[i].sin_addr.s_addr = htonl(o.address);
        parts[i].iov_base = const_cast<char*>(o.bytes.constData());
        parts[i].iov_len = size_t(o.bytes.size());
        headers[i] = mmsghdr{};
        headers[i].msg_hdr.msg_name = &targets[i];
        headers[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
        headers[i].msg_hdr.msg_iov = &parts[i];
        headers[i].msg_hdr.msg_iovlen = 1;
    }
}

QString senderText(const QHostAddress& address)
{
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(v4).toString() : address.toString();
}
} // namespace

CControllerSocket::CControllerSocket(std::function<void()> ready) : m_ready(std::move(ready))
{
    connect(this, &QUdpSocket::readyRead, this, [this] { m_ready(); });
}

bool CControllerSocket::bindPort()
{
    if (isOpen())
        return true;
    const AppSettings& s = appSettings();
    if (!bind(QHostAddress(s.bindAddress), s.controllerPort, QAbstractSocket::DontShareAddress))
        return false;
    // Reports of a large campus arrive in bursts; they wait in this buffer while a handler
    // runs. SO_RCVBUFFORCE passes net.core.rmem_max where the process may (CAP_NET_ADMIN);
    // otherwise the kernel caps SO_RCVBUF there. The kernel reports twice the size asked
    // for (its bookkeeping included).
    const int fd = int(socketDescriptor());
    const int want = s.receiveBufferBytes;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof want) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &want, sizeof want);
    int granted = 0;
    socklen_t len = sizeof granted;
    ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &len);
    m_receiveBuffer = granted;
    if (granted / 2 < want)
        qWarning("controller link: receive buffer of %d bytes granted, %d asked for (net.core.rmem_max)", granted / 2,
                 want);
    return true;
}

LinkTransport::LinkTransport(std::function<void()> ready)
    : m_socket([this, ready = std::move(ready)] {
          m_notified = true;
          ready();
      }),
      m_sendMany([](int fd, mmsghdr* headers, unsigned count) { return ::sendmmsg(fd, headers, count, 0); })
{
}

LinkTransport::~LinkTransport() { stopSender(); }

bool LinkTransport::open()
{
    return m_socket.bindPort();
}

void LinkTransport::close()
{
    // What waits was meant for this socket: it goes nowhere, as any send while closed.
    {
        std::unique_lock lock(m_senderMutex);
        m_threadPending -= m_senderQueue.size();
        m_senderQueue.clear();
    }
    waitForSender();
    watchWritable(false);
    m_outgoing.clear();
    m_collect = false;
    m_socket.close();
}

void LinkTransport::sendTo(const QByteArray& bytes, const QString& ip, quint16 port)
{
    if (m_socket.isOpen())
        sendTo(bytes, inetAddr(ip), port);
}

void LinkTransport::sendTo(const QByteArray& bytes, quint32 addr, quint16 port)
{
    if (!m_socket.isOpen() || addr == 0xFFFFFFFFu)
        return;
    if (m_outgoing.size() >= kMaxWaiting) {
        ++m_droppedSends;
        return;
    }
    if (!m_collect && m_threadPending.load() > 0) {
        // Behind what the sender thread still holds.
        std::deque<Outgoing> one;
        one.push_back({bytes, addr, port});
        toSender(std::move(one));
        return;
    }
    m_outgoing.push_back({bytes, addr, port});
    // Behind datagrams that wait for room, a new one waits too: the order stays.
    if (!m_collect && !m_writable)
        sendWaiting();
}

void LinkTransport::flushBatch()
{
    m_collect = false;
    if (m_writable)
        return;
    if (m_ownSendMany && (m_outgoing.size() >= m_threadedBatch || m_threadPending.load() > 0)) {
        toSender(std::exchange(m_outgoing, {}));
        return;
    }
    sendWaiting();
}

void LinkTransport::toSender(std::deque<Outgoing>&& batch)
{
    const int fd = int(m_socket.socketDescriptor());
    {
        std::unique_lock lock(m_senderMutex);
        if (!m_sender.joinable()) {
            m_senderStop = false;
            m_sender = std::thread([this] { senderLoop(); });
        }
        m_senderFd = fd;
        // Bounded like the datagrams waiting on this thread: beyond it, the newest are
        // dropped (and counted) until the thread has handed over what it holds. The bound
        // counts the chunk the thread is sending too, not only its queue.
        size_t taken = 0;
        for (Outgoing& o : batch) {
            if (m_threadPending.load() + taken >= kMaxWaiting) {
                ++m_droppedSends;
                ++m_droppedQueued;
                continue;
            }
            m_senderQueue.push_back(std::move(o));
            ++taken;
        }
        m_threadPending += taken;
        m_threadedSends += taken;
    }
    m_senderWake.notify_one();
}

void LinkTransport::senderLoop()
{
    constexpr size_t kChunk = 256;
    std::vector<Outgoing> chunk;
    mmsghdr headers[kChunk];
    sockaddr_in targets[kChunk];
    iovec parts[kChunk];
    std::unique_lock lock(m_senderMutex);
    for (;;) {
        m_senderWake.wait(lock, [this] { return m_senderStop || !m_senderQueue.empty(); });
        if (m_senderStop)
            break;
        const int fd = m_senderFd;
        chunk.clear();
        while (!m_senderQueue.empty() && chunk.size() < kChunk) {
            chunk.push_back(std::move(m_senderQueue.front()));
            m_senderQueue.pop_front();
        }
        lock.unlock();
        // The socket is non-blocking: with no room in its buffer the thread waits for it
        // (never the window's thread).
        size_t done = 0;
        while (done < chunk.size()) {
            const size_t n = chunk.size() - done;
            fillHeaders(n, [&](size_t i) -> const Outgoing& { return chunk[done + i]; }, headers, targets, parts);
            const int sent = ::sendmmsg(fd, headers, unsigned(n), 0);
            if (sent > 0) {
                m_sent += quint64(sent);
                done += size_t(sent);
            } else if (sent < 0 && errno == EINTR) {
            } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 100);
            } else {
                ++m_droppedSends;   // refused for good: that one is dropped, the rest go
                ++done;
            }
        }
        lock.lock();
        m_threadPending -= chunk.size();
        if (m_threadPending.load() == 0)
            m_senderIdle.notify_all();
    }
}

void LinkTransport::waitForSender()
{
    std::unique_lock lock(m_senderMutex);
    m_senderIdle.wait(lock, [this] { return m_threadPending.load() == 0; });
}

void LinkTransport::stopSender()
{
    {
        std::unique_lock lock(m_senderMutex);
        m_threadPending -= m_senderQueue.size();
        m_senderQueue.clear();
        m_senderStop = true;
    }
    m_senderWake.notify_one();
    if (m_sender.joinable())
        m_sender.join();
}

void LinkTransport::sendWaiting()
{
    if (!m_socket.isOpen()) {
        m_outgoing.clear();
        return;
    }
    const int fd = int(m_socket.socketDescriptor());
    constexpr size_t kChunk = 256;
    mmsghdr headers[kChunk];
    sockaddr_in targets[kChunk];
    iovec parts[kChunk];
    while (!m_outgoing.empty()) {
        const size_t n = std::min(kChunk, m_outgoing.size());
        fillHeaders(n, [&](size_t i) -> const Outgoing& { return m_outgoing[i]; }, headers, targets, parts);
        const int sent = m_sendMany(fd, headers, unsigned(n));
        if (sent > 0) {
            m_sent += quint64(sent);
            m_outgoing.erase(m_outgoing.begin(), m_outgoing.begin() + sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) {
            // No room now: the rest goes when the socket is writable again.
            watchWritable(true);
            return;
        }
        // Refused for good (no route, not permitted): that datagram is dropped, the rest go.
        m_outgoing.pop_front();
        ++m_droppedSends;
    }
    watchWritable(false);
}

void LinkTransport::watchWritable(bool on)
{
    if (!on) {
        m_writable.reset();
        return;
    }
    if (m_writable)
        return;
    m_writable = std::make_unique<QSocketNotifier>(m_socket.socketDescriptor(), QSocketNotifier::Write);
    QObject::connect(m_writable.get(), &QSocketNotifier::activated, m_writable.get(), [this] {
        // Deleting the notifier from its own signal is left to the next turn of the loop.
        m_writable->setEnabled(false);
        QSocketNotifier* old = m_writable.release();
        old->deleteLater();
        sendWaiting();
    });
}

bool LinkTransport::read(QByteArray* data, QString* sender, quint16* port)
{
    if (!m_socket.isOpen())
        return false;
    // Whole datagrams are read: card-reader listings are longer than any report.
    char buffer[kMaxDatagram] = {};
    QHostAddress from;
    const qint64 n = m_socket.readDatagram(buffer, sizeof buffer, &from, port);
    if (n < 0)
        return false;
    ++m_received;
    *data = QByteArray(buffer, int(n));
    *sender = senderText(from);
    return true;
}

QString LinkTransport::addressText(quint32 address)
{
    return QHostAddress(address).toString();
}

const std::vector<LinkTransport::Datagram>& LinkTransport::readBatch()
{
    m_batch.clear();
    if (!m_socket.isOpen())
        return m_batch;
    if (m_readHeaders.empty()) {
        m_readBuffer.resize(size_t(kBatch) * kMaxDatagram);
        m_readHeaders.resize(kBatch);
        m_readParts.resize(kBatch);
        m_readFrom.resize(kBatch);
        m_batch.reserve(kBatch);
    }
    int slot = 0;
    if (m_notified) {
        // After a notification the socket takes no further one until a datagram has
        // been read through it: the first is read that way.
        m_notified = false;
        if (!m_socket.hasPendingDatagrams())
            return m_batch;
        QHostAddress from;
        quint16 port = 0;
        char* buffer = m_readBuffer.data();
        const qint64 n = m_socket.readDatagram(buffer, kMaxDatagram, &from, &port);
        if (n < 0)
            return m_batch;
        bool ok = false;
        const quint32 v4 = from.toIPv4Address(&ok);
        m_batch.push_back({buffer, int(n), ok ? v4 : 0u, port});
        slot = 1;
    }
    const int fd = int(m_socket.socketDescriptor());
    for (int i = slot; i < kBatch; ++i) {
        m_readParts[size_t(i)].iov_base = m_readBuffer.data() + size_t(i) * kMaxDatagram;
        m_readParts[size_t(i)].iov_len = kMaxDatagram;
        mmsghdr& h = m_readHeaders[size_t(i)];
        h = mmsghdr{};
        h.msg_hdr.msg_name = &m_readFrom[size_t(i)];
        h.msg_hdr.msg_namelen = sizeof(sockaddr_in);
        h.msg_hdr.msg_iov = &m_readParts[size_t(i)];
        h.msg_hdr.msg_iovlen = 1;
    }
    int got;
    do {
        got = ::recvmmsg(fd, m_readHeaders.data() + slot, unsigned(kBatch - slot), MSG_DONTWAIT, nullptr);
    } while (got < 0 && errno == EINTR);
    for (int i = 0; i < got; ++i) {
        const mmsghdr& h = m_readHeaders[size_t(slot + i)];
        const sockaddr_in& from = m_readFrom[size_t(slot + i)];
        // Longer datagrams are cut to the buffer, as a read through the socket cuts them.
        const int size = int(std::min<unsigned>(h.msg_len, unsigned(kMaxDatagram)));
        const bool v4 = h.msg_hdr.msg_namelen >= sizeof(sockaddr_in) && from.sin_family == AF_INET;
        m_batch.push_back({static_cast<const char*>(m_readParts[size_t(slot + i)].iov_base), size,
                           v4 ? ntohl(from.sin_addr.s_addr) : 0u, v4 ? ntohs(from.sin_port) : quint16(0)});
    }
    m_received += m_batch.size();
    return m_batch;
}

int LinkTransport::addTap(DatagramTap tap)
{
    const int id = ++m_lastTapId;
    m_taps.push_back({id, std::move(tap)});
    return id;
}

void LinkTransport::removeTap(int id)
{
    std::erase_if(m_taps, [id](const auto& t) { return t.first == id; });
}

bool LinkTransport::offerToTaps(const QByteArray& data, const QString& sender, quint16 port)
{
    // A copy, so that a tap may remove itself or add another.
    const auto taps = m_taps;
    for (auto it = taps.rbegin(); it != taps.rend(); ++it) {
        if (it->second(data, sender, port)) {
            ++m_tapped;
            return true;
        }
    }
    return false;
}

} // namespace torvel
