#pragma once
// The console's UDP socket: binding, sending (single datagrams, or a pass's worth handed
// to the kernel in a few sendmmsg calls), reading whole datagrams, and the taps through
// which a dialog takes the datagrams it awaits before the dispatcher sees them.

#include <QByteArray>
#include <QString>
#include <QUdpSocket>
#include <functional>
#include <vector>

namespace torvel {

// The socket on appSettings().bindAddress : appSettings().controllerPort. Its receive
// notification (readyRead, on the user-interface thread) calls `ready` once; the owner
// then reads every pending datagram.
class CControllerSocket : public QUdpSocket {
    Q_OBJECT
public:
    explicit CControllerSocket(std::function<void()> ready);
    bool bindPort();      // false when the port cannot be bound
    bool isOpen() const { return state() == QAbstractSocket::BoundState; }

private:
    std::function<void()> m_ready;
};

class LinkTransport {
public:
    using DatagramTap = std::function<bool(const QByteArray& data, const QString& sender, quint16 port)>;
    // Largest datagram read from the socket.
    static constexpr int kMaxDatagram = 2048;

    explicit LinkTransport(std::function<void()> ready);

    bool open() { return m_socket.bindPort(); }
    void close() { m_socket.close(); }
    bool isOpen() const { return m_socket.isOpen(); }
    CControllerSocket& socket() { return m_socket; }

    // Sends to ip:port. A closed socket (port hand-over) sends nothing; neither does an
    // address that does not parse (255.255.255.255). Send errors are ignored.
    void sendTo(const QByteArray& bytes, const QString& ip, quint16 port);
    // Between these, sends are collected and handed over together.
    void beginBatch() { m_collect = true; }
    void flushBatch();

    // One pending datagram, whole; false when there is none or the read failed.
    bool read(QByteArray* data, QString* sender, quint16* port);
    bool hasPending() { return m_socket.isOpen() && m_socket.hasPendingDatagrams(); }

    // Newest tap first; true when a tap took the datagram.
    int addTap(DatagramTap tap);
    void removeTap(int id);
    bool offerToTaps(const QByteArray& data, const QString& sender, quint16 port);
    quint64 tappedCount() const { return m_tapped; }
    // Datagrams read from the socket since the link was made (taken by taps or dispatched).
    quint64 receivedCount() const { return m_received; }

private:
    struct Outgoing {
        QByteArray bytes;
        quint32 address;
        quint16 port;
    };
    CControllerSocket m_socket;
    bool m_collect = false;
    std::vector<Outgoing> m_outgoing;
    std::vector<std::pair<int, DatagramTap>> m_taps;
    int m_lastTapId = 0;
    quint64 m_tapped = 0;
    quint64 m_received = 0;
};

} // namespace torvel
