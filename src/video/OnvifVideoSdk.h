#pragma once
// The video backend over the modules' standard management service: SOAP over HTTP
// with a WS-Security UsernameToken (password digest) on every request.
// Login: GetDeviceInformation, GetCapabilities and the media profiles (channels,
// multicast address). Network parameters: Get/SetNetworkInterfaces,
// Get/SetNetworkDefaultGateway, Get/SetNetworkProtocols (HTTP and RTSP ports).
// Reboot: SystemReboot. Everything this backend does not offer fails with
// kErrNotSupported.

#include "video/VideoSdk.h"

#include <QHash>
#include <QPointer>

class QNetworkAccessManager;

namespace torvel::video {

struct XmlNode;

class OnvifVideoSdk : public VideoSdk {
public:
    OnvifVideoSdk();
    ~OnvifVideoSdk() override;

    // How long one request may wait for the module's answer.
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }
    int timeoutMs() const { return m_timeoutMs; }

    int Login(const QString& ip, int port, const QString& user, const QString& password, DeviceInfo* info) override;
    bool Logout(int handle) override;
    int LastError() const override { return m_lastError; }

    bool GetNetworkParams(int handle, NetworkParams* params) override;
    bool SetNetworkParams(int handle, const NetworkParams& params) override;
    bool Reboot(int handle) override;
    bool GetIpChannelConfig(int handle, IpChannelConfig* config) override;

    int StartRealPlay(int handle, int channel, int linkMode, const QString& multicastAddress, bool blocking,
                      StreamSink sink) override;
    bool StopRealPlay(int playHandle) override;
    bool MakeKeyFrame(int handle, int channel) override;
    bool SaveRealData(int playHandle, const QString& fileName) override;
    bool StopSaveRealData(int playHandle) override;
    bool ZoomIn(int playHandle, int left, int top, int right, int bottom, int direction) override;
    int StartVoiceTalk(int handle, int voiceChannel, VoiceSink sink) override;
    bool SetVoiceVolume(int talkHandle, int volume) override;
    bool StopVoiceTalk(int talkHandle) override;
    bool GetVoiceChannelStates(int handle, QList<VoiceChannelState>* states) override;

    static constexpr const char* kDevicePath = "/onvif/device_service";

private:
    struct Session {
        QString host;
        int port = 0;
        QString user;
        QString password;
        QString mediaPath;         // path of the media service on the same host
        QString multicastAddress;
        QString interfaceToken;
    };

    // One request; on success *response is the first element inside the Body.
    bool call(const Session& s, const QString& path, const QString& action, const QString& body, XmlNode* response);
    bool fail(int error);
    Session* session(int handle);
    bool readInterface(Session& s, NetworkParams* params);

    QPointer<QNetworkAccessManager> m_nam;   // owned by the application object
    QHash<int, Session> m_sessions;
    int m_nextHandle = 0;
    int m_lastError = kErrNone;
    int m_timeoutMs = 3000;
};

} // namespace torvel::video
