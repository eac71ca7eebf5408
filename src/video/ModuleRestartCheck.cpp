/*
 * Follows a module through a reboot by trying a login at its new address on each timer tick. Arm
 * records the target and bumps m_generation, and OnTimerTick starts at most one login at a time.
 * An answer is used only if the generation still matches, so Disarm or a new Arm voids any try in
 * flight. On success the login is handed to the registry; after kMaxFailures failures the check
 * gives up. Either outcome makes the next tick return true once.
 */
#include "video/ModuleRestartCheck.h"

#include "data/Notices.h"
#include "data/Settings.h"
#include "video/VideoDeviceRegistry.h"

namespace torvel::video {

ModuleRestartCheck& ModuleRestartCheck::instance()
{
    static ModuleRestartCheck c;
    return c;
}

void ModuleRestartCheck::Arm(int slot, const QString& newIp, int newPort)
{
    m_armed = true;
    m_finished = false;
    // A bumped generation makes late answers from the earlier arming get logged out and ignored.
    ++m_generation;
    m_slot = slot;
    m_newIp = newIp;
    m_newPort = newPort;
    m_failures = 0;
    m_busy = false;   // a try still under way belongs to the earlier arming
}

void ModuleRestartCheck::Disarm()
{
    m_armed = false;
    m_busy = false;
    ++m_generation;
}

bool ModuleRestartCheck::OnTimerTick()
{
    // A finished check is reported once and then cleared; this is the only path that returns true.
    if (m_finished) {
        m_finished = false;
        return true;
    }
    if (!m_armed || m_busy)
        return false;
    const AppSettings& app = appSettings();
    const int generation = m_generation;
    m_busy = true;
    videoSdk().Login(m_newIp, m_newPort, app.moduleUser, app.modulePassword, nullptr,
                     [this, generation](int handle, int, const DeviceInfo& info) {
                         // Stale answers leave m_busy alone, since it now belongs to the current
                         // arming.
                         if (generation != m_generation) {
                             // Disarmed or re-armed meanwhile: this try no longer counts.
                             if (handle >= 0)
                                 videoSdk().Logout(handle);
                             return;
                         }
                         m_busy = false;
                         if (handle < 0)
                             return onFailedTry();
                         // Disarm comes first, so later ticks start no new tries while the
                         // registry finishes. Success is reported once CompleteLogin calls back,
                         // or at once if the slot is invalid.
                         Disarm();
                         const AppSettings& app = appSettings();
                         auto succeeded = [this] {
                             m_finished = true;
                             inform(QStringLiteral("重启成功!"));
                         };
                         if (!VideoDeviceRegistry::validSlot(m_slot))
                             return succeeded();
                         // The slot takes the module's new address and port; the success is
                         // told once the registry and its file are up to date.
                         VideoDeviceRegistry::instance().CompleteLogin(
                             m_slot, handle, info, m_newIp, m_newPort, app.moduleUser, app.modulePassword,
                             defaultNodeName(m_slot), true, nullptr, succeeded);
                     });
    return false;
}

void ModuleRestartCheck::onFailedTry()
{
    // Failures count from the last Arm; below kMaxFailures the next tick simply tries again.
    if (++m_failures < kMaxFailures)
        return;
    Disarm();
    // Giving up also sets m_finished, so the next tick returns true and the caller can stop its
    // timer.
    m_finished = true;
    warn(QStringLiteral("重启失败！"));
}

} // namespace torvel::video
