#pragma once
// What the schedule automation needs to switch a classroom: a power command to its
// controller. The controller link provides it (ControllerLink); the automation itself knows
// neither the datagrams nor the socket, so the schedule sits below the link.

#include <QString>

namespace torvel {

class ClassroomPower {
public:
    virtual ~ClassroomPower() = default;
    // Power-on (on) or power-off to the controller at controllerIp, in the form of its
    // stored generation ("10版本" or "09版本"); a controller of neither gets nothing.
    virtual void SendPowerCommand(const QString& controllerIp, bool on) = 0;
};

} // namespace torvel
