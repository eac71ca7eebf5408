#pragma once
// The voice talk as the controller link sees it: find a classroom's video-voice module,
// open a talk with it, close the talk. The video layer provides the real one; until it
// is installed, NullTalkService finds no module (and says so), so no talk is pretended.

#include <QString>
#include <functional>

namespace torvel {

class TalkService {
public:
    virtual ~TalkService() = default;
    // The registry slot of the module of the classroom whose controller or whose module is
    // at `address` (a controller's own address first), or -1: the service has then told the
    // operator why. *controllerIp, when given, receives that classroom's controller address.
    virtual int FindTalkSlot(const QString& address, QString* controllerIp = nullptr) = 0;
    // The controller address of the classroom whose controller or module is at `address`,
    // without telling anyone anything; empty when no classroom has it.
    virtual QString controllerOf(const QString& address) { return address; }
    // Opens the talk with the module in slot and returns at once; `done` follows later with
    // the outcome (on failure the service has told the operator). A talk still open or
    // opening is closed first: there is one talk at a time.
    using Started = std::function<void(bool ok)>;
    virtual void StartTalk(int slot, Started done) = 0;
    // Closes the voice channel, if one is open or opening; false when the close failed (the
    // service has said so). Either way no talk is left behind.
    virtual bool StopTalk() = 0;
    // A talk is open.
    virtual bool isTalking() const = 0;
    // The console has answered a request and waits for the talk to open.
    virtual void setRequestPending(bool) {}
    // Called when an open talk breaks off by itself (the module's stream ended or failed);
    // the service has closed its side by then. `reason` is for the operator.
    using Broken = std::function<void(const QString& reason)>;
    virtual void setBrokenHandler(Broken handler) { (void)handler; }
};

// The message shown after the address when a classroom has no module.
inline const QString kNoModuleMessage =
    QStringLiteral("没有视频语音模块或视频语音模块未注册无法进行通话，请检查！");

class NullTalkService : public TalkService {
public:
    int FindTalkSlot(const QString& address, QString* controllerIp = nullptr) override;   // shows the message, -1
    void StartTalk(int, Started done) override;   // fails, later
    bool StopTalk() override { return true; }
    bool isTalking() const override { return false; }
};

} // namespace torvel
