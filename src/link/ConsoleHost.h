#pragma once
// What the controller link needs from the main console window. The link itself has no
// widgets: it reads the selection and drives the device panel, the list, the timers and
// the sounds of the window only through this interface, so it runs in tests without one.
// Texts and questions for the operator go through torvel::notices(), which never waits.

#include <QString>

namespace torvel {

// Protocol version texts stored per controller in ZKKIND.
inline const QString kVersion10 = QStringLiteral("10版本");
inline const QString kVersion09 = QStringLiteral("09版本");

// Window timers the link starts and stops (the window owns them; periods in ms).
enum LinkTimer : int {
    kTimerAlarmBeep = 7,       // 2000 ms, beep while a projector alarm stands
    kTimerTalkReallow = 27,    // 5000 ms, re-allow one voice-talk request
};
inline constexpr int kAlarmBeepPeriodMs = 2000;

class ConsoleHost {
public:
    virtual ~ConsoleHost() = default;

    // --- selection (held by the window) ---
    // Controller IP of the selected classroom; empty when nothing was ever selected.
    virtual QString selectedControllerIp() const = 0;
    virtual QString selectedModuleIp() const = 0;
    virtual QString selectedName() const = 0;
    // "10版本", "09版本" or empty: decides the form of repeated status queries.
    virtual QString selectedProtocolVersion() const = 0;
    // A voice-talk request inside a 10 feedback report makes its sender the selected
    // controller; the window keeps the rest of its selection.
    virtual void setSelectedControllerIp(const QString& ip) = 0;
    // Called by the senders just before a power-on or power-off goes to a controller, so
    // that a power command the window still holds back for it goes out first.
    virtual void BeforePowerCommand(const QString& /*controllerIp*/) {}

    // --- device panel (always shows the selected classroom) ---
    virtual void UpdateDevicePanel() = 0;
    // The panel as it is shown for a classroom that is off (pictures and visibility only).
    virtual void ShowPanelPoweredOff() = 0;
    // Shows a 10-report source code (0..15, codes without a column included) on the
    // panel's source buttons.
    virtual void ShowPanelSource(int sourceCode) = 0;
    // The direction the screen button shows: "1" down picture, "2" up picture, "" other.
    virtual QString screenButtonDirection() const = 0;
    // The channel selector: 1 for "通道1", 2 for "通道2", 0 for none.
    virtual int selectedChannel() const = 0;

    // --- list and window data ---
    virtual void RefreshClassroomList() = 0;
    // Pushes the window's data to its controls (after a swipe has been recorded).
    virtual void RefreshWindowData() = 0;

    // --- timers ---
    virtual void StartWindowTimer(int id, int periodMs) = 0;
    virtual void StopWindowTimer(int id) = 0;

    // --- sounds ---
    virtual void StartAlarmSound() = 0;   // looping warning sound, asynchronous
    virtual void StopAlarmSound() = 0;
    virtual void Beep(int frequencyHz, int durationMs) = 0;

    // --- voice-talk buttons ("呼叫", "停止对讲") ---
    virtual void HideCallButton() = 0;
    // Talking: "停止对讲" shown and usable, "呼叫" shown but not usable; otherwise "呼叫"
    // usable and "停止对讲" hidden.
    virtual void ShowTalkButtons(bool /*talking*/) {}
};

// A window that shows nothing: the selection is plain data and every call to the panel,
// list, timers and sounds is dropped. For programs that run the link headless.
class NullConsoleHost : public ConsoleHost {
public:
    QString controllerIp, moduleIp, name, version = kVersion10, screenDirection;
    int channel = 1;

    QString selectedControllerIp() const override { return controllerIp; }
    QString selectedModuleIp() const override { return moduleIp; }
    QString selectedName() const override { return name; }
    QString selectedProtocolVersion() const override { return version; }
    void setSelectedControllerIp(const QString& ip) override { controllerIp = ip; }
    void UpdateDevicePanel() override {}
    void ShowPanelPoweredOff() override {}
    void ShowPanelSource(int) override {}
    QString screenButtonDirection() const override { return screenDirection; }
    int selectedChannel() const override { return channel; }
    void RefreshClassroomList() override {}
    void RefreshWindowData() override {}
    void StartWindowTimer(int, int) override {}
    void StopWindowTimer(int) override {}
    void StartAlarmSound() override {}
    void StopAlarmSound() override {}
    void Beep(int, int) override {}
    void HideCallButton() override {}
};

} // namespace torvel
