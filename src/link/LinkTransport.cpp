#include "link/LinkTransport.h"

#include "data/Ipv4.h"
#include "data/Settings.h"

#include <QHostAddress>

#include <netinet/in.h>
#include <sys/socket.h>

namespace torvel {

namespace {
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
    return bind(QHostAddress(s.bindAddress), s.controllerPort, QAbstractSocket::DontShareAddress);
}

LinkTransport::LinkTransport(std::function<void()> ready) : m_socket(std::move(ready)) {}

void LinkTransport::sendTo(const QByteArray& bytes, const QString& ip, quint16 port)
{
    if (!m_socket.isOpen())
        return;
    const quint32 addr = inetAddr(ip);
    if (addr == 0xFFFFFFFFu)
        return;
    if (m_collect) {
        m_outgoing.push_back({bytes, addr, port});
        return;
    }
    m_socket.writeDatagram(bytes, QHostAddress(addr), port);
}

void LinkTransport::flushBatch()
{
    m_collect = false;
    std::vector<Outgoing> out;
    out.swap(m_outgoing);
    if (out.empty() || !m_socket.isOpen())
        return;
    const int fd = int(m_socket.socketDescriptor());
    constexpr size_t kChunk = 256;
    std::vector<mmsghdr> headers(std::min(kChunk, out.size()));
    std::vector<sockaddr_in> targets(headers.size());
    std::vector<iovec> parts(headers.size());
    for (size_t done = 0; done < out.size();) {
        const size_t n = std::min(kChunk, out.size() - done);
        for (size_t i = 0; i < n; ++i) {
            const Outgoing& o = out[done + i];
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
        const int sent = ::sendmmsg(fd, headers.data(), unsigned(n), 0);
        // Send errors are ignored, as for single datagrams: a datagram that fails is
        // skipped and the rest still go out.
        done += sent > 0 ? size_t(sent) : 1;
    }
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
