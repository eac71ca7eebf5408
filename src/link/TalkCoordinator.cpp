/*
 * Coordinates voice talks between the console and classrooms. Speak signals and type-10 talk
 * requests from controllers are filtered so that only the talking or called classroom can end or
 * take over a talk. They then lead either to an operator question through ask or straight to
 * beginTalk. beginTalk ends any open talk, sends the accept command and starts the talk module. A
 * generation counter, raised by each begin and end, lets a late start callback see that its talk
 * was ended or replaced. m_talk always points at a service, NullTalkService when none is set.
 */
#include "link/TalkCoordinator.h"

#include "admin/Session.h"
#include "data/Notices.h"
#include "data/OperationLog.h"
#include "link/ControllerLink.h"

#include <QPointer>
#include <QTimer>

namespace torvel {

using namespace link;

namespace {
const QString kTalkCaption = QStringLiteral("视频语音对话请求？");
const QString kTalkEndedText = QStringLiteral("对方已关闭语音对讲");
} // namespace

TalkCoordinator::Asker TalkCoordinator::describe(const QString& sender, const QString& controllerIp)
{
    // By its name and group, as the operator knows it; the address alone only when no
    // classroom has it.
    Asker a;
    // With no controller address given, the sender's address stands for the classroom.
    a.controllerIp = controllerIp.isEmpty() ? sender : controllerIp;
    if (const auto room = m_link.state().liveRoom(a.controllerIp)) {
        a.name = room->name;
        // Example: room "A" in group "B" gives "A（B）". A room with no name, or no room at all,
        // falls back to the sender's address below.
        a.text = room->group.isEmpty() ? a.name : QStringLiteral("%1（%2）").arg(a.name, room->group);
    }
    if (a.name.isEmpty()) {
        a.name = sender;
        a.text = QStringLiteral("IP 地址为%1的教室").arg(sender);
    }
    return a;
}

void TalkCoordinator::logTalk(const QString& who, const QString& operation, const QString& controllerIp)
{
    OperationLog::main().WriteLogRecord(who, operation, controllerIp, QStringLiteral("zhongkong"));
}

void TalkCoordinator::ask(const Asker& asker, const QString& question, int slot)
{
    logTalk(asker.name, QStringLiteral("请求视频语音对话"), asker.controllerIp);
    // The callback clears the question flag whatever the answer, so the next question can open.
    // QPointer drops the answer when the coordinator is gone before the dialog closes.
    notices().ask(asker.text + question, kTalkCaption,
                  [alive = QPointer<TalkCoordinator>(this), slot, asker](bool ok) {
                      if (!alive)
                          return;
                      alive->m_talkQuestionOpen = false;
                      logTalk(ActingUser(),
                              (ok ? QStringLiteral("接收%1的视频语音对话请求") : QStringLiteral("拒绝%1的视频语音对话请求"))
                                  .arg(asker.name),
                              asker.controllerIp);
                      // A talk still open ends before the new one opens (the service says
                      // so itself when the new one fails).
                      if (ok)
                          alive->beginTalk(slot, asker.controllerIp, false);
                  });
}

int NullTalkService::FindTalkSlot(const QString& address, QString*)
{
    // Without a module the operator is told so, and -1 makes each caller drop the signal.
    inform(address + kNoModuleMessage);
    return -1;
}

void NullTalkService::StartTalk(int, Started done)
{
    // done is called from the event loop after StartTalk has returned. Its false makes beginTalk's
    // callback forget the talk's classroom and pass false to ShowTalkButtons.
    QTimer::singleShot(0, [done] {
        if (done)
            done(false);
    });
}

TalkCoordinator::TalkCoordinator(ControllerLink& link, ConsoleHost& host)
    : m_link(link), m_host(host), m_nullTalk(std::make_unique<NullTalkService>()), m_talk(m_nullTalk.get())
{
}

TalkCoordinator::~TalkCoordinator() = default;

void TalkCoordinator::setTalkService(TalkService* talk)
{
    // The old service's handler is cleared, so a break it reports later no longer reaches this
    // object.
    if (m_talk)
        m_talk->setBrokenHandler({});
    m_talk = talk ? talk : m_nullTalk.get();
    m_talk->setBrokenHandler([alive = QPointer<TalkCoordinator>(this)](const QString& reason) {
        if (alive)
            alive->OnTalkBroken(reason);
    });
}

// The talk broke off on the module's side: the classroom is told as by "停止对讲", and so is
// the operator.
void TalkCoordinator::OnTalkBroken(const QString& reason)
{
    // No talk is open, so there is nothing to stop or report.
    if (m_talkControllerIp.isEmpty())
        return;
    StopTalk();
    warn(QStringLiteral("语音对讲已中断：") + reason);
}

bool TalkCoordinator::fromOtherClassroom(const QString& sender)
{
    if (m_talkControllerIp.isEmpty())
        return false;   // no talk: nothing to protect
    return m_talk->controllerOf(sender) != m_talkControllerIp;
}

void TalkCoordinator::OnSpeakSignal(uint8_t code, const QString& sender)
{
    // While a talk runs, only its own classroom may end it, and only a classroom the console
    // called may take its place: anyone else's 148, or a 146 nobody asked for, is ignored.
    if (code == kSpeakEnded && fromOtherClassroom(sender))
        return;
    // An accept from another classroom passes only when it comes from the one
    // CallSelectedClassroom last called.
    if (code == kSpeakAccepted && fromOtherClassroom(sender) && m_talk->controllerOf(sender) != m_calledControllerIp)
        return;
    switch (code) {
    case kSpeakAccepted:
        // Each code acts once in a row: a second kSpeakAccepted right after the first does nothing
        // until another code changes m_speakState.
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

void TalkCoordinator::CallSelectedClassroom()
{
    const QString ip = m_host.selectedControllerIp();
    if (ip.isEmpty())
        return;
    m_link.clearRepeatGuard();
    m_link.SendCommand10(ip, code::kTalkCall, code::kTalkCall);
    // Remembered so that this classroom's accept may replace a running talk.
    m_calledControllerIp = ip;
}

void TalkCoordinator::beginTalk(int slot, const QString& controllerIp, bool accepted)
{
    // Any talk still open is ended first, which also sends its classroom the end command.
    if (m_talk->isTalking() || !m_talkControllerIp.isEmpty())
        endTalk();
    m_link.clearRepeatGuard();
    m_link.SendCommand10(controllerIp, code::kTalkAccepted, code::kTalkAccepted);
    m_talk->setRequestPending(true);
    m_talkControllerIp = controllerIp;
    // Captured by the callback; any later begin or end raises it, and the callback then returns.
    const quint64 generation = ++m_talkGeneration;
    m_talk->StartTalk(slot, [alive = QPointer<TalkCoordinator>(this), generation, accepted](bool ok) {
        if (!alive || generation != alive->m_talkGeneration)
            return;   // ended or replaced while it opened
        if (!ok)
            alive->m_talkControllerIp.clear();
        alive->m_host.ShowTalkButtons(ok);
        if (ok && accepted)
            inform(QStringLiteral("对方已经接收请求！"));
    });
}

void TalkCoordinator::endTalk()
{
    // When no talk's classroom is known, the end command goes to the selected classroom.
    const QString ip = m_talkControllerIp.isEmpty() ? m_host.selectedControllerIp() : m_talkControllerIp;
    if (!ip.isEmpty()) {
        m_link.clearRepeatGuard();
        m_link.SendCommand10(ip, code::kTalkEnded, code::kTalkEnded);
    }
    ++m_talkGeneration;
    m_talkControllerIp.clear();
    m_talk->StopTalk();
}

void TalkCoordinator::StopTalk()
{
    // With state 4 set, an end signal echoed by the classroom is ignored by OnSpeakSignal.
    m_speakState = 4;
    endTalk();
    m_host.ShowTalkButtons(false);
}

void TalkCoordinator::OnTalkAccepted(const QString& sender)
{
    QString controllerIp;
    const int slot = m_talk->FindTalkSlot(sender, &controllerIp);
    if (slot < 0)
        return;
    beginTalk(slot, controllerIp, true);
}

int TalkCoordinator::takeQuestion(const QString& sender, QString* controllerIp)
{
    const int slot = m_talk->FindTalkSlot(sender, controllerIp);
    // A slot found while another question is open also gives -1, so only one question waits at a
    // time.
    if (slot < 0 || m_talkQuestionOpen)
        return -1;   // no module, or a question already waits: one at a time
    m_talkQuestionOpen = true;
    return slot;
}

void TalkCoordinator::offerTalk(const QString& sender)
{
    QString controllerIp;
    const int slot = takeQuestion(sender, &controllerIp);
    if (slot < 0)
        return;
    ask(describe(sender, controllerIp), QStringLiteral("请求视频语音对话，是否接收？"), slot);
}

void TalkCoordinator::OnTalkRequest(const QString& sender)
{
    offerTalk(sender);
}

void TalkCoordinator::OnTalkEnded(const QString&)
{
    // Type-10 requests are refused while this flag stays false.
    m_bTalkRequestsAllowed = false;
    m_talkRepeatCount = 0;
    StopTalk();
    m_host.HideCallButton();
    inform(kTalkEndedText);
}

void TalkCoordinator::OnTalkRequest10(const QString& sender, const QByteArray& data)
{
    // The sender is selected even when the request bytes below do not match.
    m_host.setSelectedControllerIp(sender);
    if (byteAt(data, 14) != code::kTalkRequest || byteAt(data, 15) != code::kTalkRequest)
        return;
    // With no talk running, one offer is made per allowance, and its sender becomes the peer whose
    // repeats are counted below.
    if (!m_talk->isTalking()) {
        if (!m_bTalkRequestsAllowed)
            return;
        m_bTalkRequestsAllowed = false;
        m_talkPeer = sender;
        offerTalk(sender);
        return;
    }
    // Another classroom asking during a talk gets an operator question about replacing the current
    // one.
    if (sender != m_talkPeer) {
        QString controllerIp;
        const int slot = takeQuestion(sender, &controllerIp);
        if (slot < 0)
            return;
        ask(describe(sender, controllerIp), QStringLiteral("请求视频语音对话，是否关闭当前对话，开启新对话？"), slot);
        return;
    }
    // Repeats from the peer: the first and second only count, and the third (count 3) stops the
    // talk and resets the count to 0.
    if (++m_talkRepeatCount >= 3) {
        m_talkRepeatCount = 0;
        StopTalk();
        m_bTalkRequestsAllowed = false;
        inform(kTalkEndedText);
    }
}

} // namespace torvel
