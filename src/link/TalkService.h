#pragma once
// The voice talk as the controller link sees it: find a classroom's video-voice module,
// open a talk with it, close the talk. The video layer provides the real one; until it
// is installed, NullTalkService finds no module (and says so), so no talk is pretended.

#include <QString>

namespace torvel {

class TalkService {
public:
    virtual ~TalkService() = default;
    // The registry slot of the module of the classroom whose controller is at
    // controllerIp, or -1 (the service has then told the operator why, where it must).
    virtual int FindTalkSlot(const QString& controllerIp) = 0;
    // Opens the talk with the module in slot; false (and its own message) on failure.
    virtual bool StartTalk(int slot) = 0;
    // Ends the current talk, if any, and tells the classroom.
    virtual void StopTalk() = 0;
    virtual bool isTalking() const = 0;
    // The console has answered a request and waits for the talk to open.
    virtual void setRequestPending(bool) {}
};

// The message shown after the controller address when a classroom has no module.
inline const QString kNoModuleMessage =
    QStringLiteral("没有视频语音模块或视频语音模块未注册无法进行通话，请检查！");

class NullTalkService : public TalkService {
public:
    int FindTalkSlot(const QString& controllerIp) override;   // shows the message, -1
    bool StartTalk(int) override { return false; }
    void StopTalk() override {}
    bool isTalking() const override { return false; }
};

} // namespace torvel
