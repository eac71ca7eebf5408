#pragma once
// The console's interface to video-voice modules: log in, device facts, network
// parameters, reboot, channel configuration, and (for the picture wall, recording
// and voice talk) live streams and voice. Calls are blocking, as the console's
// handlers expect; while a call waits, the event loop keeps running.
// A failed call returns -1 / false and leaves its reason in LastError().

#include <QByteArray>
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

// Where a live stream delivers its data; called on a thread of the backend.
// type 1 header, 2 stream data, 3 video-only data.
using StreamSink = std::function<void(int playHandle, int type, const QByteArray& data)>;
// Voice data of a talk: flag 0 the console's own voice, 1 the module's.
using VoiceSink = std::function<void(int talkHandle, const QByteArray& data, int flag)>;

struct VoiceChannelState {
    int channel = 0;
    bool inUse = false;
};

class VideoSdk {
public:
    virtual ~VideoSdk() = default;

    // A login handle >= 0, or -1.
    virtual int Login(const QString& ip, int port, const QString& user, const QString& password,
                      DeviceInfo* info) = 0;
    virtual bool Logout(int handle) = 0;
    virtual int LastError() const = 0;

    virtual bool GetNetworkParams(int handle, NetworkParams* params) = 0;
    virtual bool SetNetworkParams(int handle, const NetworkParams& params) = 0;
    virtual bool Reboot(int handle) = 0;
    virtual bool GetIpChannelConfig(int handle, IpChannelConfig* config) = 0;

    // Live view, recording, picture tools and voice talk.
    virtual int StartRealPlay(int handle, int channel, int linkMode, const QString& multicastAddress,
                              bool blocking, StreamSink sink) = 0;
    virtual bool StopRealPlay(int playHandle) = 0;
    virtual bool MakeKeyFrame(int handle, int channel) = 0;
    virtual bool SaveRealData(int playHandle, const QString& fileName) = 0;
    virtual bool StopSaveRealData(int playHandle) = 0;
    // Zoom into a rectangle given in 0..255 of the picture's width and height.
    virtual bool ZoomIn(int playHandle, int left, int top, int right, int bottom, int direction) = 0;
    virtual int StartVoiceTalk(int handle, int voiceChannel, VoiceSink sink) = 0;
    virtual bool SetVoiceVolume(int talkHandle, int volume) = 0;
    virtual bool StopVoiceTalk(int talkHandle) = 0;
    virtual bool GetVoiceChannelStates(int handle, QList<VoiceChannelState>* states) = 0;

    virtual QString ErrorText(int error) const;
};

// The backend of this run (the management-service backend unless a test installs another).
VideoSdk& videoSdk();
void setVideoSdk(VideoSdk* sdk);   // nullptr: back to the default backend

// A host-order IPv4 address as dotted decimal.
QString dottedAddress(quint32 address);
// Address text (any form the classic parser takes) as dotted decimal; text that does not
// parse comes back trimmed.
QString canonicalAddress(const QString& text);

// The operator's text for a failed login: wrong user/password or network/busy.
QString loginFailureText(int error);

} // namespace torvel::video
