#pragma once
// Voice-talk signals: the voice modules' "SPEAK" codes and the talk requests inside 10
// feedback reports, and the operator's "呼叫" and "停止对讲". Decides when to ask the
// operator (one question at a time, at most one request per re-allow period), answers the
// classroom and opens or ends the talk through the talk service. The operator is asked
// through notices(), never waited for; the talk opens asynchronously.
// The accept (146) and end (148) codes go to the classroom of the talk, whichever
// classroom the window shows; a new talk ends the one before it first. While a talk runs,
// a hang-up (148) from another classroom and an accept (146) from a classroom that was not
// called are ignored: no other classroom can end or take over the talk.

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
    // The module's side of the talk broke off (stream ended or failed).
    void OnTalkBroken(const QString& reason);

    // "呼叫": asks the selected classroom to talk; the talk opens when it answers 146.
    void CallSelectedClassroom();
    // "停止对讲": ends the talk (if any) and tells its classroom, or the selected one.
    void StopTalk();
    // The controller of the classroom in the talk (open or opening); empty when none.
    QString talkControllerIp() const { return m_talkControllerIp; }

    int speakState() const { return m_speakState; }
    void setSpeakState(int state) { m_speakState = state; }
    bool talkRequestsAllowed() const { return m_bTalkRequestsAllowed; }
    QString talkPeer() const { return m_talkPeer; }

private:
    // The module slot of the asking classroom, with the question marked open; -1 when
    // there is no module or another question waits.
    int takeQuestion(const QString& sender, QString* controllerIp);
    void offerTalk(const QString& sender);
    // The classroom that asks to talk: its controller, its name and how the question names
    // it ("101（一号楼）"; the sender's address when no classroom has it).
    struct Asker {
        QString controllerIp, name, text;
    };
    Asker describe(const QString& sender, const QString& controllerIp);
    // Asks the operator (the request and the answer go to the log); on "是" the talk opens.
    void ask(const Asker& asker, const QString& question, int slot);
    static void logTalk(const QString& who, const QString& operation, const QString& controllerIp);
    // Ends a talk still open or opening, answers the classroom with 146 and opens the talk
    // with its module; `accepted` shows the classroom's acceptance once the talk is open.
    void beginTalk(int slot, const QString& controllerIp, bool accepted);
    // Sends 148 to the classroom of the talk (else the selected one) and closes the voice.
    void endTalk();
    // A talk is open or opening, and `sender` belongs to another classroom.
    bool fromOtherClassroom(const QString& sender);

    ControllerLink& m_link;
    ConsoleHost& m_host;
    std::unique_ptr<NullTalkService> m_nullTalk;
    TalkService* m_talk = nullptr;
    int m_speakState = 0;
    bool m_bTalkRequestsAllowed = true;
    bool m_talkQuestionOpen = false;   // a talk question waits for the operator
    QString m_talkPeer;
    int m_talkRepeatCount = 0;
    QString m_talkControllerIp;   // the classroom of the talk open or opening
    QString m_calledControllerIp; // the classroom last called with "呼叫"
    quint64 m_talkGeneration = 0; // a talk's opening is answered only while it is current
};

} // namespace torvel
