#pragma once
// Voice-talk signals: the voice modules' "SPEAK" codes and the talk requests inside 10
// feedback reports. Decides when to ask the operator (one question at a time, at most
// one request per re-allow period), answers the classroom and opens or ends the talk
// through the talk service. The operator is asked through notices(), never waited for.

#include "link/TalkService.h"

#include <QObject>
#include <QString>
#include <memory>

namespace torvel {

class ConsoleHost;
class ControllerLink;

class TalkCoordinator : public QObject {
    Q_OBJECT
public:
    TalkCoordinator(ControllerLink& link, ConsoleHost& host);
    ~TalkCoordinator() override;

    void setTalkService(TalkService* talk);
    TalkService& talk() { return *m_talk; }

    // A "SPEAK" signal: each code acts only when it changes the speak state.
    void OnSpeakSignal(uint8_t code, const QString& sender);
    void OnTalkAccepted(const QString& sender);   // SPEAK 146
    void OnTalkRequest(const QString& sender);    // SPEAK 147
    void OnTalkEnded(const QString& sender);      // SPEAK 148
    void OnTalkRequest10(const QString& sender, const QByteArray& data);
    void OnTalkReallowTick() { m_bTalkRequestsAllowed = true; }

    int speakState() const { return m_speakState; }
    void setSpeakState(int state) { m_speakState = state; }
    bool talkRequestsAllowed() const { return m_bTalkRequestsAllowed; }
    QString talkPeer() const { return m_talkPeer; }

private:
    // The module slot of the asking classroom, with the question marked open; -1 when
    // there is no module or another question waits.
    int takeQuestion(const QString& sender);
    void offerTalk(const QString& sender);
    void answerTalk();

    ControllerLink& m_link;
    ConsoleHost& m_host;
    std::unique_ptr<NullTalkService> m_nullTalk;
    TalkService* m_talk = nullptr;
    int m_speakState = 0;
    bool m_bTalkRequestsAllowed = true;
    bool m_talkQuestionOpen = false;   // a talk question waits for the operator
    QString m_talkPeer;
    int m_talkRepeatCount = 0;
};

} // namespace torvel
