#pragma once
// The video backend over the modules' standard management service: SOAP over HTTP
// with a WS-Security UsernameToken (password digest) on every request.
// Login: GetDeviceInformation, GetCapabilities and the media profiles (channels,
// multicast address). Network parameters: Get/SetNetworkInterfaces,
// Get/SetNetworkDefaultGateway, Get/SetNetworkProtocols (HTTP and RTSP ports).
// Reboot: SystemReboot. Live stream: the media service's GetStreamUri. Voice talk: the
// first media profile's stream with its audio back channel (VoiceTalk).
// Every request runs on the event loop of the calling thread and ends by its deadline:
// an answer that is not complete by then, larger than 1 MiB or nested too deeply fails.
// Everything this backend does not offer fails with kErrNotSupported.

#include "video/VideoSdk.h"

#include <QHash>
#include <QPointer>
#include <QStringList>

class QNetworkAccessManager;

namespace torvel::video {
class VoiceTalk;
}

namespace torvel::video {

struct XmlNode;

class OnvifVideoSdk : public VideoSdk {
public:
    OnvifVideoSdk();
    ~OnvifVideoSdk() override;

    // How long one request may take, from sending to the last byte of the answer.
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }
    int timeoutMs() const { return m_timeoutMs; }

    void Login(const QString& ip, int port, const QString& user, const QString& password, QObject* context,
               LoginDone done) override;
    bool Logout(int handle) override;

    void GetNetworkParams(int handle, QObject* context, NetworkDone done) override;
    void SetNetworkParams(int handle, const NetworkParams& params, QObject* context, CallDone done) override;
    void Reboot(int handle, QObject* context, CallDone done) override;
    void GetIpChannelConfig(int handle, QObject* context, IpChannelDone done) override;
    void GetStreamSource(int handle, int channelIndex, QObject* context, StreamDone done) override;
    void GetStreamSourceFor(int handle, int channelIndex, const QSize& pane, QObject* context,
                            StreamDone done) override;

    bool ZoomIn(int handle, int channelIndex, int left, int top, int right, int bottom, int direction) override;
    void StartVoiceTalk(int handle, int voiceChannel, VoiceSink sink, QObject* context, TalkDone done) override;
    bool SetVoiceVolume(int talkHandle, int volume) override;
    bool StopVoiceTalk(int talkHandle) override;
    int LastError() const override { return m_lastError; }

    // Requests still waiting for their answer.
    int pendingCalls() const { return m_pending; }
    // Talks open or opening.
    int talkCount() const { return int(m_talks.size()); }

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
        QStringList profileTokens; // the first profile of each video source, in source order
        // Every profile of each video source (same order): token and picture size.
        QList<QStringList> sourceTokens;
        QList<QList<QSize>> sourceSizes;
    };
    using Reply = std::function<void(int error, const XmlNode& response)>;

    // One request to the module of `s`; `done` runs when the answer is read or the call
    // failed, on a later turn of the event loop.
    void call(const Session& s, const QString& path, const QString& action, const QString& body, Reply done);
    // Runs `fn` on a later turn of the event loop (for answers known without asking).
    void later(std::function<void()> fn);
    // The stream URI of `token` as a source for the console (the module's host, no account).
    void streamUri(const Session& s, const QString& token, std::function<void(int error, StreamSource src)> done);
    void readInterface(int handle, std::function<void(int error, const XmlNode* chosen)> done);

    QNetworkAccessManager* nam();

    QObject* m_anchor;                       // drops pending completions when the backend goes
    QPointer<QNetworkAccessManager> m_nam;
    QHash<int, Session> m_sessions;
    QHash<int, VoiceTalk*> m_talks;          // owned through m_anchor
    int m_nextHandle = 0;
    int m_nextTalk = 0;
    int m_lastError = kErrNone;
    int m_timeoutMs = 3000;
    int m_pending = 0;
};

} // namespace torvel::video
