#pragma once
// The addressing side of a simulated controller: it answers the "QMTRDZSZ" query with its
// network settings in the reply layout ("QMTRDZFH"), applies a change and moves the
// controller to its new loopback address. Scripted modes: silent (answers nothing and
// changes nothing), wrong-sender (replies come from another address), wrong-address
// (after a change it reports an address other than the one it was given).

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUdpSocket>
#include <array>
#include <functional>

namespace torvel::sim {

class SimController;

class SimAddressing : public QObject {
    Q_OBJECT
public:
    enum class Mode { Normal, Silent, WrongSender, WrongAddress };
    // Installs itself as a handler of the controller (and becomes its child).
    SimAddressing(SimController& controller, std::function<void(const QString&)> log = {});
    static SimAddressing* of(SimController* controller);
    static bool parseMode(const QString& text, Mode* mode);

    void setMode(Mode m) { m_mode = m; }
    Mode mode() const { return m_mode; }
    // The reply of the controller as it stands.
    QByteArray reply() const;
    bool handle(const QByteArray& data);

    quint32 server = 0, netmask = 0xFFFFFF00, gateway = 0;
    std::array<uint8_t, 6> mac{};
    bool pcAutoOn = false, projectorAutoOn = false;
    int changes() const { return m_changes; }

private:
    void send(const QByteArray& bytes);

    SimController& m_controller;
    std::function<void(const QString&)> m_log;
    Mode m_mode = Mode::Normal;
    QUdpSocket m_other;   // the wrong sender
    quint32 m_reported = 0;   // wrong-address: what a reply says after a change
    int m_changes = 0;
};

} // namespace torvel::sim
