#pragma once
// The console's UDP socket: binding, sending (single datagrams, or a pass's worth handed
// to the kernel in a few sendmmsg calls), reading whole datagrams, and the taps through
// which a dialog takes the datagrams it awaits before the dispatcher sees them.

#include <QByteArray>
#include <QString>
#include <QUdpSocket>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QSocketNotifier;
struct mmsghdr;
struct iovec;
struct sockaddr_in;

namespace torvel {

// The socket on appSettings().bindAddress : appSettings().controllerPort. Its receive
// notification (readyRead, on the user-interface thread) calls `ready` once; the owner
// then reads every pending datagram.
class CControllerSocket : public QUdpSocket {
    Q_OBJECT
public:
    explicit CControllerSocket(std::function<void()> ready);
    // False when the port cannot be bound. The receive buffer asked for is
    // appSettings().receiveBufferBytes; a smaller grant by the kernel is logged.
    bool bindPort();
    bool isOpen() const { return state() == QAbstractSocket::BoundState; }
    // Receive buffer the kernel granted at the last bind (as getsockopt reports it), bytes.
    int receiveBuffer() const { return m_receiveBuffer; }

private:
    std::function<void()> m_ready;
    int m_receiveBuffer = 0;
};

class LinkTransport {
public:
    using DatagramTap = std::function<bool(const QByteArray& data, const QString& sender, quint16 port)>;
    // Largest datagram read from the socket.
    static constexpr int kMaxDatagram = 2048;

    explicit LinkTransport(std::function<void()> ready);
    ~LinkTransport();

    bool open();
    void close();
    bool isOpen() const { return m_socket.isOpen(); }
    CControllerSocket& socket() { return m_socket; }

    // Sends to ip:port. A closed socket (port hand-over) sends nothing; neither does an
    // address that does not parse (255.255.255.255). A datagram the kernel cannot take yet
    // (its send buffer is full) waits, in order, until the socket is writable again; one
    // the kernel refuses for good is dropped.
    void sendTo(const QByteArray& bytes, const QString& ip, quint16 port);
    // The same to an address already parsed (inetAddr()).
    void sendTo(const QByteArray& bytes, quint32 address, quint16 port);
    // Between these, sends are collected and handed over together (a few sendmmsg calls).
    // A batch of at least threadedBatch() datagrams (a supervision pass's queries) is handed
    // to the sender thread, which passes it to the kernel on the same socket while this
    // thread goes on; sends made before it is through queue behind it, so the order stays.
    void beginBatch() { m_collect = true; }
    void flushBatch();
    void setThreadedBatch(size_t datagrams) { m_threadedBatch = std::max<size_t>(1, datagrams); }
    size_t threadedBatch() const { return m_threadedBatch; }
    static constexpr size_t kDefaultThreadedBatch = 64;
    // Waits until the sender thread has handed over everything it was given.
    void waitForSender();
    quint64 threadedSends() const { return m_threadedSends; }
    // Datagrams waiting for the socket to become writable (or for the sender thread).
    size_t waitingToSend() const { return m_outgoing.size() + m_threadPending.load(); }
    // At most this many wait on this thread, and as many more with the sender thread; later
    // ones are dropped (and counted) while a queue is full.
    static constexpr size_t kMaxWaiting = 65536;
    quint64 droppedSends() const { return m_droppedSends; }
    // Of those, dropped because the sender thread's queue was full.
    quint64 droppedQueued() const { return m_droppedQueued; }
    quint64 sentCount() const { return m_sent; }   // datagrams the kernel took
    // The kernel call that sends: ::sendmmsg by default (tests put a full buffer in its place).
    using SendMany = std::function<int(int fd, mmsghdr* headers, unsigned count)>;
    void setSendMany(SendMany send)
    {
        waitForSender();
        m_sendMany = std::move(send);
        m_ownSendMany = false;
    }

    // One pending datagram, whole; false when there is none or the read failed.
    bool read(QByteArray* data, QString* sender, quint16* port);
    bool hasPending() { return m_socket.isOpen() && m_socket.hasPendingDatagrams(); }

    // A received datagram as it lies in the transport's buffer: valid until the next
    // readBatch(). The sender is an IPv4 address in host order.
    struct Datagram {
        const char* data;
        int size;
        quint32 address;
        quint16 port;
    };
    // Up to kBatch waiting datagrams, whole, in one or two system calls (recvmmsg), into
    // a buffer that is reused; empty when nothing waits or the read failed.
    static constexpr int kBatch = 64;
    const std::vector<Datagram>& readBatch();
    // The sender's text as the dispatcher and the taps know it ("127.0.1.5").
    static QString addressText(quint32 address);

    // Newest tap first; true when a tap took the datagram.
    int addTap(DatagramTap tap);
    void removeTap(int id);
    bool offerToTaps(const QByteArray& data, const QString& sender, quint16 port);
    bool hasTaps() const { return !m_taps.empty(); }
    quint64 tappedCount() const { return m_tapped; }
    // Datagrams read from the socket since the link was made (taken by taps or dispatched).
    quint64 receivedCount() const { return m_received; }

private:
    struct Outgoing {
        QByteArray bytes;
        quint32 address;
        quint16 port;
    };
    void sendWaiting();            // hands over what waits, as far as the kernel takes it
    void watchWritable(bool on);
    void toSender(std::deque<Outgoing>&& batch);
    void senderLoop();
    void stopSender();

    CControllerSocket m_socket;
    bool m_collect = false;
    std::deque<Outgoing> m_outgoing;    // collected by a batch, or waiting for room
    std::unique_ptr<QSocketNotifier> m_writable;
    SendMany m_sendMany;
    bool m_ownSendMany = true;           // ::sendmmsg, not a test's stand-in
    std::atomic<quint64> m_droppedSends{0};
    quint64 m_droppedQueued = 0;
    std::atomic<quint64> m_sent{0};

    // The sender thread: what it was given, how much of it is not handed over yet.
    size_t m_threadedBatch = kDefaultThreadedBatch;
    std::thread m_sender;
    std::mutex m_senderMutex;
    std::condition_variable m_senderWake, m_senderIdle;
    std::deque<Outgoing> m_senderQueue;
    std::atomic<size_t> m_threadPending{0};
    int m_senderFd = -1;
    bool m_senderStop = false;
    quint64 m_threadedSends = 0;
    std::vector<std::pair<int, DatagramTap>> m_taps;
    int m_lastTapId = 0;
    quint64 m_tapped = 0;
    quint64 m_received = 0;

    // readBatch(): Qt's own read of the first datagram after each notification keeps the
    // socket's notification armed; the rest are read straight from the descriptor.
    bool m_notified = false;
    std::vector<char> m_readBuffer;
    std::vector<mmsghdr> m_readHeaders;
    std::vector<iovec> m_readParts;
    std::vector<sockaddr_in> m_readFrom;
    std::vector<Datagram> m_batch;
};

} // namespace torvel
