#include "video/VoiceTalkSession.h"

#include "data/Database.h"
#include "data/Notices.h"
#include "video/VideoDeviceRegistry.h"

#include <QPointer>

namespace torvel::video {

VoiceTalkSession::VoiceTalkSession(QObject* parent) : QObject(parent) {}

VoiceTalkSession::~VoiceTalkSession()
{
    ++m_generation;
    if (m_talkHandle >= 0)
        videoSdk().StopVoiceTalk(m_talkHandle);
}

namespace {
// The classroom whose controller or module is at `address`: its controller and module addresses.
bool findClassroom(const QString& address, QString* ctlIp, QString* moduleIp)
{
    // Controllers ask with their own address, voice modules with theirs.
    for (const char* column : {"ctl_ip", "computer_ip"}) {
        Cursor c = Database::main().OpenQuery(
            QStringLiteral("select ctl_ip, computer_ip from KONGZHI where %1 = ?").arg(QLatin1String(column)), {address});
        if (c.ok() && !c.IsEnd()) {
            *ctlIp = c.GetText(0);
            *moduleIp = c.GetText(1);
            return true;
        }
    }
    return false;
}
} // namespace

QString VoiceTalkSession::controllerOf(const QString& address)
{
    QString ctlIp, moduleIp;
    return findClassroom(address, &ctlIp, &moduleIp) ? ctlIp : QString();
}

int VoiceTalkSession::FindTalkSlot(const QString& address, QString* controllerIp)
{
    QString ctlIp, moduleIp;
    int slot = -1;
    // Registered as the registry says, like everywhere else.
    if (!findClassroom(address, &ctlIp, &moduleIp) || moduleState(moduleIp, &slot) != ModuleState::Registered) {
        inform(address + kNoModuleMessage);
        return -1;
    }
    if (controllerIp)
        *controllerIp = ctlIp;
    return slot;
}

void VoiceTalkSession::StartTalk(int slot, Started done)
{
    if (m_talkHandle >= 0 || m_opening)
        StopTalk();
    const quint64 generation = ++m_generation;
    m_opening = true;
    VideoDeviceRegistry& reg = VideoDeviceRegistry::instance();
    reg.EnsureLogin(slot, this, [this, generation, slot, done](bool ok) {
        if (generation != m_generation)
            return;
        if (!ok) {   // EnsureLogin has said why
            m_opening = false;
            m_bRequestPending = false;
            if (done)
                done(false);
            return;
        }
        m_slot = slot;
        const VideoDevice& device = VideoDeviceRegistry::instance().slot(slot);
        // The management service reports no voice-channel states: the talk is asked for
        // without that check.
        diagnostic(device, QStringLiteral("NET_DVR_GetDVRWorkState_V30 before Voice Talk"), kErrNotSupported);
        auto recorder = std::make_shared<TalkRecorder>();
        VoiceSink sink;
        if (recorder->open(talkRecordSettings(), device.ip, QDateTime::currentDateTime())) {
            m_recorder = recorder;
            sink = [recorder](int, const QByteArray& data, int flag) { recorder->append(data, flag); };
        }
        videoSdk().StartVoiceTalk(device.loginHandle, kVoiceChannel, sink, this,
                                  [this, generation, done](int error, int talkHandle) {
            if (generation != m_generation) {
                // Stopped while it opened: nothing is left open behind the operator's back.
                if (talkHandle >= 0)
                    videoSdk().StopVoiceTalk(talkHandle);
                return;
            }
            m_opening = false;
            if (talkHandle < 0) {
                m_recorder.reset();
                m_bTalking = false;
                m_bRequestPending = false;
                // The operator learns why, not only that it failed.
                inform(QStringLiteral("语音对讲失败：") + failureReasonText(error ? error : kErrDevice));
                if (done)
                    done(false);
                return;
            }
            m_talkHandle = talkHandle;
            // A talk that breaks off later closes here and is handed on to whoever ends it
            // towards the classroom.
            videoSdk().SetTalkBrokenHandler([alive = QPointer<VoiceTalkSession>(this)](int handle, const QString& why) {
                if (!alive || handle != alive->m_talkHandle || handle < 0)
                    return;
                alive->StopTalk();
                if (alive->m_broken)
                    alive->m_broken(why);
            });
            videoSdk().SetVoiceVolume(talkHandle, kClientVolume);
            m_bTalking = true;
            if (done)
                done(true);
        });
    });
}

bool VoiceTalkSession::StopTalk()
{
    ++m_generation;
    m_opening = false;
    bool ok = true;
    if (m_talkHandle >= 0) {
        if (!videoSdk().StopVoiceTalk(m_talkHandle)) {
            inform(QStringLiteral("关闭对讲失败"));
            ok = false;
        }
        // Either way the handle is gone: a refused close leaves nothing half open here.
        m_talkHandle = -1;
    }
    m_recorder.reset();
    m_bTalking = false;
    m_bRequestPending = false;
    return ok;
}

QStringList VoiceTalkSession::recordFiles() const
{
    return m_recorder ? m_recorder->files() : QStringList();
}

} // namespace torvel::video
