#pragma once
// The re-login after a module's reboot. Armed by CModuleNetDlg when it reboots a module;
// each tick of the main window's 1-second timer 31 starts one login to the module's new
// address and HTTP port with the default credentials (never more than one at a time). The
// registry's slot takes the new address and port on success; 60 failed tries give up.
// Outcomes reach the operator as notices: no tick waits for the module or for a person.

#include <QString>

namespace torvel::video {

class ModuleRestartCheck {
public:
    static constexpr int kMaxFailures = 60;

    static ModuleRestartCheck& instance();

    void Arm(int slot, const QString& newIp, int newPort);
    void Disarm();
    bool isArmed() const { return m_armed; }
    bool loginUnderWay() const { return m_busy; }
    int failures() const { return m_failures; }
    int slot() const { return m_slot; }
    QString newIp() const { return m_newIp; }
    int newPort() const { return m_newPort; }

    // One tick of timer 31. Returns true when the caller is to stop the timer: the check
    // has reached its outcome (the module answered, or the last try failed).
    bool OnTimerTick();

private:
    void onFailedTry();

    bool m_armed = false;
    bool m_busy = false;
    bool m_finished = false;
    int m_generation = 0;
    int m_slot = -1;
    QString m_newIp;
    int m_newPort = 0;
    int m_failures = 0;
};

} // namespace torvel::video
