#pragma once
// The console's interface to video-voice modules: log in, device facts, network
// parameters, reboot, channel configuration, where a channel's live stream is, and
// voice. Calls that ask the module return at once and report through a completion;
// nothing waits for a module.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <array>
#include <functional>


namespace torvel::video {

// Reasons a call failed, as LastError() reports them.
enum VideoError : int {
    kErrNone = 0,
    kErrPassword = 1,         // wrong user name or password
    kErrChannel = 4,          // no such channel
    kErrNetwork = 7,          // could not reach the module
    kErrTimeout = 10,         // the module did not answer in time
    kErrBadHandle = 12,       // no such login / play / talk handle
    kErrParameter = 17,       // a value the module cannot take
    kErrNotSupported = 23,    // the module (or this backend) does not offer the call
    kErrDevice = 99,          // the module refused or answered something unreadable
};

// What a login tells about the module.
struct DeviceInfo {
    QString serialNumber;
    int deviceType = 0;
    int diskCount = 0;
    int channelCount = 0;      // analogue channels
    int startChannel = 1;      // number of the first one
    int alarmInCount = 0;
    int alarmOutCount = 0;
    int ipChannelCount = 0;
    int audioChannelCount = 0;
};

struct NetworkParams {
    QString ip;
    QString mask;
    QString gateway;
    int commandPort = 0;         // the stream (command) port
    int httpPort = 0;
    QByteArray mac;              // 6 bytes
    QString multicastAddress;
};

// The IP-channel configuration: which analogue channels are on, which IP devices exist.
struct IpChannelConfig {
    std::array<bool, 32> analogEnabled{};
    std::array<bool, 32> ipPresent{};
    std::array<bool, 32> ipOnline{};
};

// Where a module's live stream is found: an RTSP address without credentials (they go
// to the player separately and never into a text that is logged or shown).
struct StreamSource {
    QString uri;
    QString user;
    QString password;
    // The streams the module offers for the channel (each profile's picture size, 0 × 0 when
    // it gives none) and which of them `uri` is; empty when not known.
    QList<QSize> profileSizes;
    int profile = 0;
    // The channel's main stream (its first profile), which recordings keep; empty: `uri`.
    QString mainUri;
    QString recordUri() const { return mainUri.isEmpty() ? uri : mainUri; }
};

// Which of a channel's streams a picture of `pane` device pixels asks for: the smallest that
// fills it (both sides at least the pane's), else the first.
int chooseStreamProfile(const QList<QSize>& profiles, const QSize& pane);

// Voice data of a talk: flag 0 the console's own voice, 1 the module's.
using VoiceSink = std::function<void(int talkHandle, const QByteArray& data, int flag)>;

struct VoiceChannelState {
    int channel = 0;
    bool inUse = false;
};

// Completions of the calls that ask a module. They always run later on the thread that
// made the call (never inside the call itself), and only while `context` (when one is
// given) still exists. error is 0 on success, else a VideoError.
using LoginDone = std::function<void(int handle, int error, const DeviceInfo& info)>;
using CallDone = std::function<void(int error)>;
using NetworkDone = std::function<void(int error, const NetworkParams& params)>;
using IpChannelDone = std::function<void(int error, const IpChannelConfig& config)>;
using StreamDone = std::function<void(int error, const StreamSource& source)>;
using TalkDone = std::function<void(int error, int talkHandle)>;

class VideoSdk {
public:
    virtual ~VideoSdk() = default;

    // A login handle >= 0 on success.
    virtual void Login(const QString& ip, int port, const QString& user, const QString& password,
                       QObject* context, LoginDone done) = 0;
    virtual bool Logout(int handle) = 0;

    virtual void GetNetworkParams(int handle, QObject* context, NetworkDone done) = 0;
    virtual void SetNetworkParams(int handle, const NetworkParams& params, QObject* context, CallDone done) = 0;
    virtual void Reboot(int handle, QObject* context, CallDone done) = 0;
    virtual void GetIpChannelConfig(int handle, QObject* context, IpChannelDone done) = 0;
    // The live stream of a channel (0-based index among the module's video sources).
    virtual void GetStreamSource(int handle, int channelIndex, QObject* context, StreamDone done) = 0;
    // The live stream of a channel that fits a picture of `pane` device pixels (see
    // chooseStreamProfile); a backend that knows one stream per channel gives that one.
    virtual void GetStreamSourceFor(int handle, int channelIndex, const QSize& pane, QObject* context, StreamDone done)
    {
        Q_UNUSED(pane);
        GetStreamSource(handle, channelIndex, context, std::move(done));
    }

    // Zoom into a rectangle given in 0..255 of the picture's width and height.
    virtual bool ZoomIn(int handle, int channelIndex, int left, int top, int right, int bottom, int direction) = 0;
    // Opens a two-way voice talk on a voice channel (numbered from 1); `done` gives the talk
    // handle (>= 0) once the module's voice channel is open. `sink`, when given, receives
    // the talk's encoded audio on other threads.
    virtual void StartVoiceTalk(int handle, int voiceChannel, VoiceSink sink, QObject* context, TalkDone done) = 0;
    // Volume of the module's voice, 0..65535.
    virtual bool SetVoiceVolume(int talkHandle, int volume) = 0;
    // Closes a talk: its handle is free afterwards.
    virtual bool StopVoiceTalk(int talkHandle) = 0;
    // Called (on the thread that opened it) when an open talk breaks off by itself: the
    // module's stream ended or failed. The handle stays until StopVoiceTalk.
    using TalkBroken = std::function<void(int talkHandle, const QString& reason)>;
    virtual void SetTalkBrokenHandler(TalkBroken handler) { m_talkBroken = std::move(handler); }
    // The reason the last of the immediate calls above failed.
    virtual int LastError() const = 0;

    virtual QString ErrorText(int error) const;

protected:
    void talkBroke(int talkHandle, const QString& reason)
    {
        if (m_talkBroken)
            m_talkBroken(talkHandle, reason);
    }

private:
    TalkBroken m_talkBroken;
};

// The backend of this run (the management-service backend unless a test installs another).
VideoSdk& videoSdk();
void setVideoSdk(VideoSdk* sdk);   // nullptr: back to the default backend

// A host-order IPv4 address as dotted decimal.
QString dottedAddress(quint32 address);
// Address text (any form the classic parser takes) as dotted decimal; text that does not
// parse comes back trimmed.
QString canonicalAddress(const QString& text);

// Why a call failed, in the operator's words.
QString failureReasonText(int error);

// The operator's text for a failed login: wrong user/password or network/busy.
QString loginFailureText(int error);

} // namespace torvel::video
