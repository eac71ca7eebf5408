#include "link/TalkCoordinator.h"

#include "data/Notices.h"
#include "link/ControllerLink.h"

#include <QPointer>

namespace torvel {

using namespace link;

namespace {
const QString kTalkCaption = QStringLiteral("视频语音对话请求？");
const QString kTalkEndedText = QStringLiteral("对方已关闭语音对讲");
} // namespace

int NullTalkService::FindTalkSlot(const QString& controllerIp)
{
    inform(controllerIp + kNoModuleMessage);
    return -1;
}

TalkCoordinator::TalkCoordinator(ControllerLink& link, ConsoleHost& host)
    : m_link(link), m_host(host), m_nullTalk(std::make_unique<NullTalkService>()), m_talk(m_nullTalk.get())
{
}

TalkCoordinator::~TalkCoordinator() = default;

void TalkCoordinator::setTalkService(TalkService* talk)
{
    m_talk = talk ? talk : m_nullTalk.get();
}

void TalkCoordinator::OnSpeakSignal(uint8_t code, const QString& sender)
{
    switch (code) {
    case kSpeakAccepted:
        if (m_speakState != 2) {
            m_speakState = 2;
            OnTalkAccepted(sender);
        }
        break;
    case kSpeakRequest:
        if (m_speakState != 3) {
            m_speakState = 3;
            OnTalkRequest(sender);
        }
        break;
    case kSpeakEnded:
        if (m_speakState != 4) {
            m_speakState = 4;
            OnTalkEnded(sender);
        }
        break;
    default:
        break;
    }
}

void TalkCoordinator::answerTalk()
{
    m_link.clearRepeatGuard();
    m_link.SendCommand10(m_host.selectedControllerIp(), code::kTalkAccepted, code::kTalkAccepted);
    m_talk->setRequestPending(true);
}

void TalkCoordinator::OnTalkAccepted(const QString& sender)
{
    const int slot = m_talk->FindTalkSlot(sender);
    if (slot < 0)
        return;
    answerTalk();
    if (m_talk->StartTalk(slot))
        inform(QStringLiteral("对方已经接收请求！"));
}

int TalkCoordinator::takeQuestion(const QString& sender)
{
    const int slot = m_talk->FindTalkSlot(sender);
    if (slot < 0 || m_talkQuestionOpen)
        return -1;   // no module, or a question already waits: one at a time
    m_talkQuestionOpen = true;
    return slot;
}

void TalkCoordinator::offerTalk(const QString& sender)
{
    const int slot = takeQuestion(sender);
    if (slot < 0)
        return;
    notices().ask(QStringLiteral("IP 地址为") + sender + QStringLiteral("的教室请求视频语音对话，是否接收？"), kTalkCaption,
                  [alive = QPointer<TalkCoordinator>(this), slot](bool ok) {
                      if (!alive)
                          return;
                      alive->m_talkQuestionOpen = false;
                      if (!ok)
                          return;
                      alive->answerTalk();
                      alive->m_talk->StartTalk(slot);
                  });
}

void TalkCoordinator::OnTalkRequest(const QString& sender)
{
    offerTalk(sender);
}

void TalkCoordinator::OnTalkEnded(const QString&)
{
    m_bTalkRequestsAllowed = false;
    m_talkRepeatCount = 0;
    m_talk->StopTalk();
    m_host.HideCallButton();
    inform(kTalkEndedText);
}

void TalkCoordinator::OnTalkRequest10(const QString& sender, const QByteArray& data)
{
    m_host.setSelectedControllerIp(sender);
    if (byteAt(data, 14) != code::kTalkRequest || byteAt(data, 15) != code::kTalkRequest)
        return;
    if (!m_talk->isTalking()) {
        if (!m_bTalkRequestsAllowed)
            return;
        m_bTalkRequestsAllowed = false;
        m_talkPeer = sender;
        offerTalk(sender);
        return;
    }
    if (sender != m_talkPeer) {
        const int slot = takeQuestion(sender);
        if (slot < 0)
            return;
        notices().ask(
            QStringLiteral("IP 地址为") + sender + QStringLiteral("的教室请求视频语音对话，是否关闭当前对话，开启新对话？"),
            kTalkCaption, [alive = QPointer<TalkCoordinator>(this), slot](bool ok) {
                if (!alive)
                    return;
                alive->m_talkQuestionOpen = false;
                if (!ok)
                    return;
                alive->m_link.clearRepeatGuard();
                alive->m_link.SendCommand10(alive->m_host.selectedControllerIp(), code::kTalkAccepted,
                                            code::kTalkAccepted);
                alive->m_talk->StopTalk();
                if (!alive->m_talk->StartTalk(slot))
                    inform(QStringLiteral("语音对讲失败"));
            });
        return;
    }
    if (++m_talkRepeatCount >= 3) {
        m_talkRepeatCount = 0;
        m_talk->StopTalk();
        m_bTalkRequestsAllowed = false;
        inform(kTalkEndedText);
    }
}

} // namespace torvel
