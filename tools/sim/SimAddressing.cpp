/*
 * Simulates a controller's addressing protocol: it adds a handler to a SimController that takes
 * QMTRDZSZ datagrams carrying the controller's own IPv4 address. A 14-byte query with 05 05 is
 * answered by a QMTRDZFH datagram holding server, address, netmask, gateway, MAC and the two
 * auto-on flags. A 38-byte change with 00 03 stores those fields and moves the controller to the
 * new address. The mode from parseMode makes it stay silent, reply from another address, or keep
 * reporting its old address. of() finds the instance again as the controller's direct child named
 * "addressing".
 */
#include "SimAddressing.h"

#include "SimCampus.h"

#include <QHostAddress>

namespace torvel::sim {

namespace {
constexpr int kQuerySize = 14;
constexpr int kChangeSize = 38;

quint32 addressOf(const QString& text) { return QHostAddress(text).toIPv4Address(); }

// Addresses are written and read most significant byte first.
void put(QByteArray& d, quint32 a)
{
    d += char(a >> 24);
    d += char(a >> 16);
    d += char(a >> 8);
    d += char(a);
}

// The caller must have checked that four bytes are there; handle checks the size before any read.
quint32 get(const QByteArray& d, int at)
{
    return quint32(uint8_t(d[at])) << 24 | quint32(uint8_t(d[at + 1])) << 16 | quint32(uint8_t(d[at + 2])) << 8
        | quint32(uint8_t(d[at + 3]));
}
} // namespace

SimAddressing::SimAddressing(SimController& controller, std::function<void(const QString&)> log)
    : QObject(&controller), m_controller(controller), m_log(std::move(log))
{
    setObjectName(QStringLiteral("addressing"));
    controller.addHandler([this](const QByteArray& d) { return handle(d); });
}

SimAddressing* SimAddressing::of(SimController* controller)
{
    return controller ? controller->findChild<SimAddressing*>(QStringLiteral("addressing"), Qt::FindDirectChildrenOnly)
                      : nullptr;
}

bool SimAddressing::parseMode(const QString& text, Mode* mode)
{
    static const std::pair<const char*, Mode> modes[] = {{"normal", Mode::Normal},
                                                         {"silent", Mode::Silent},
                                                         {"wrong-sender", Mode::WrongSender},
                                                         {"wrong-address", Mode::WrongAddress}};
    // An unknown name returns false and leaves the mode as it was.
    for (auto [name, m] : modes)
        if (text == QLatin1String(name)) {
            *mode = m;
            return true;
        }
    return false;
}

QByteArray SimAddressing::reply() const
{
    const quint32 own = addressOf(m_controller.address());
    QByteArray d("QMTRDZFH");
    put(d, own);
    d += char(0x00);
    d += char(0x03);
    put(d, server);
    // After a change in WrongAddress mode the reply names the old address; otherwise it names the
    // current one.
    put(d, m_reported ? m_reported : own);
    put(d, netmask);
    put(d, gateway);
    for (uint8_t b : mac)
        d += char(b);
    d += char(pcAutoOn ? 0xAA : 0xA0);
    d += char(projectorAutoOn ? 0xAA : 0xA0);
    return d;
}

void SimAddressing::send(const QByteArray& bytes)
{
    if (m_mode == Mode::WrongSender) {
        if (m_other.state() != QAbstractSocket::BoundState)
            m_other.bind(QHostAddress(QStringLiteral("127.0.4.1")), 0);
        m_other.writeDatagram(bytes, m_controller.consoleAddress(), m_controller.consolePort());
        return;
    }
    m_controller.sendToConsole(bytes);
}

bool SimAddressing::handle(const QByteArray& data)
{
    if (!data.startsWith("QMTRDZSZ") || data.size() < kQuerySize)
        return false;
    const quint32 own = addressOf(m_controller.address());
    // A datagram for another address is not consumed, so the controller's other handlers still get
    // it.
    if (get(data, 8) != own)
        return false;
    // Silent consumes the datagram without any answer.
    if (m_mode == Mode::Silent)
        return true;
    if (data.size() == kQuerySize && uint8_t(data[12]) == 0x05 && uint8_t(data[13]) == 0x05) {
        send(reply());
        return true;
    }
    if (data.size() == kChangeSize && uint8_t(data[12]) == 0x00 && uint8_t(data[13]) == 0x03) {
        server = get(data, 14);
        const quint32 next = get(data, 18);
        netmask = get(data, 22);
        gateway = get(data, 26);
        for (int i = 0; i < 6; ++i)
            mac[size_t(i)] = uint8_t(data[30 + i]);
        pcAutoOn = uint8_t(data[36]) == 0xAA;
        projectorAutoOn = uint8_t(data[37]) == 0xAA;
        ++m_changes;
        const QString to = QHostAddress(next).toString();
        if (m_mode == Mode::WrongAddress)
            m_reported = own;   // keeps reporting the address it had
        // If the move fails, the stored fields stay changed while the address does not; the
        // datagram still counts as handled.
        if (next != own && !m_controller.moveTo(to)) {
            if (m_log)
                m_log(m_controller.address() + QStringLiteral(" cannot move to ") + to);
            return true;
        }
        if (m_log)
            m_log(QStringLiteral("controller now at ") + to);
        return true;
    }
    return false;
}

} // namespace torvel::sim
