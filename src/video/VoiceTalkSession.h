#pragma once
// The console's voice talk with a classroom's video-voice module (one per console): finds
// the classroom's module, logs in, opens the module's voice channel through the video
// backend and closes it. Opening never waits: the outcome follows when the module has
// answered. Installed in the controller link at start-up.

#include "link/TalkService.h"
#include "video/TalkRecording.h"

#include <QObject>
#include <memory>

namespace torvel::video {

class VoiceTalkSession : public QObject, public TalkService {
    Q_OBJECT
public:
    static constexpr int kVoiceChannel = 1;
    static constexpr int kClientVolume = 65356;

    explicit VoiceTalkSession(QObject* parent = nullptr);
    ~VoiceTalkSession() override;   // a talk still open is closed

    int FindTalkSlot(const QString& address, QString* controllerIp = nullptr) override;
    QString controllerOf(const QString& address) override;
    void StartTalk(int slot, Started done) override;
    bool StopTalk() override;
    bool isTalking() const override { return m_bTalking; }
    void setRequestPending(bool on) override { m_bRequestPending = on; }
    void setBrokenHandler(Broken handler) override { m_broken = std::move(handler); }

    bool requestPending() const { return m_bRequestPending; }
    bool isOpening() const { return m_opening; }
    int talkHandle() const { return m_talkHandle; }   // -1 when no talk
    int talkSlot() const { return m_slot; }
    // The files of the talk being recorded (empty when recording is off).
    QStringList recordFiles() const;

private:
    int m_talkHandle = -1;
    int m_slot = -1;
    bool m_bTalking = false;
    bool m_bRequestPending = false;
    bool m_opening = false;
    quint64 m_generation = 0;   // completions of an opening that was stopped are dropped
    std::shared_ptr<TalkRecorder> m_recorder;
    Broken m_broken;
};

} // namespace torvel::video
