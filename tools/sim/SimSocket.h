#pragma once
// A controller's UDP socket. A simulated campus holds one per controller, tens of
// thousands in one process: watched one by one, every turn of the event loop would poll
// them all (most of the simulator's CPU went there). These sockets are watched together
// through one epoll set, whose one descriptor the event loop watches; a turn then costs
// what is ready, not what is open.

#include <QByteArray>
#include <QHostAddress>
#include <functional>

namespace torvel::sim {

class SimSocket {
public:
    // readable: called from the event loop while datagrams wait (read them with receive()).
    explicit SimSocket(std::function<void()> readable);
    ~SimSocket();
    SimSocket(const SimSocket&) = delete;
    SimSocket& operator=(const SimSocket&) = delete;

    // Binds address:port (exclusively, as a controller does), after closing what was bound.
    bool bind(const QHostAddress& address, quint16 port);
    void close();
    // The bytes sent, or -1.
    qint64 send(const QByteArray& bytes, const QHostAddress& to, quint16 port);
    // The next waiting datagram; false when none waits.
    bool receive(QByteArray* data);

    // Sockets of this process under watch (tests).
    static int watched();

private:
    friend class SimPoller;
    std::function<void()> m_readable;
    int m_fd = -1;
    quint64 m_id = 0;
};

} // namespace torvel::sim
