#pragma once
// A two-way voice talk with a module over its RTSP stream and the stream's audio back
// channel (the "www.onvif.org/ver20/backchannel" requirement). The module's audio is
// decoded and played on the playback device; the microphone is encoded as the module's
// back channel asks (G.711 mu-law or A-law) and pushed into it.
// Opening is asynchronous: start() returns at once, opened() or failed() follows on the
// thread that owns the talk. GStreamer's threads never touch the owner's state directly.

#include "video/VideoSdk.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

typedef struct _GstElement GstElement;

namespace torvel::video {

// Where the console's voice comes from and where the module's voice goes. Each maker runs
// on the thread that starts the talk and returns a new element (a bin is fine) giving or
// taking raw audio, or nullptr when its device is not there. Empty makers: the devices
// named in torvel.ini ([audio] capture_device, playback_device; empty: the sound server's
// default), through PulseAudio (PipeWire answers the same protocol).
struct VoiceAudioDevices {
    std::function<GstElement*()> makeCapture;
    std::function<GstElement*()> makePlayback;
};
// Installs other makers for every talk started from now on (tests: a tone and a counting
// sink); an empty argument goes back to the sound server's devices.
void setVoiceAudioDevices(const VoiceAudioDevices& devices);

// Whether the sound server answers for the device (empty: its default) through the element
// `factory` ("pulsesrc", "pulsesink"), as a talk would open it.
bool soundDeviceAnswers(const char* factory, const QString& device);

// The devices named in torvel.ini, for texts ("" when the default is used).
QString captureDeviceSetting();
QString playbackDeviceSetting();

// The operator's texts when a device is missing; the talk goes on without it.
QString missingCaptureText(const QString& device);
QString missingPlaybackText(const QString& device);

// Why an open talk broke off, as the operator is told (failed()); the library's own text
// goes to the log.
enum class TalkBreak { ModuleSilent, StreamEnded, SoundDevice, StreamFault };
QString talkBreakText(TalkBreak why);

class VoiceTalk : public QObject {
    Q_OBJECT
public:
    // Encoded audio of the talk, as it goes out (flag 0, the console's voice) or comes in
    // (flag 1, the module's voice). Called on GStreamer's threads.
    using Tap = std::function<void(const QByteArray& encoded, int flag)>;

    explicit VoiceTalk(QObject* parent = nullptr);
    ~VoiceTalk() override;   // stops the talk (GStreamer's threads are joined)

    // Starts opening; false when nothing could be built (no signal follows then).
    bool start(const StreamSource& source, Tap tap = {});
    void stop();
    bool isOpen() const;
    // The gain of the module's voice, 0..1.
    void setVolume(double volume);

    // The back channel's encoding ("PCMU", "PCMA"), known once opened.
    QString backchannelEncoding() const;
    // Back-channel packets handed to the stream so far.
    qint64 packetsSent() const;

    // How long opening may take before it counts as failed.
    static void setOpenTimeoutMs(int ms);

signals:
    void opened();
    // Opening failed, or the open talk broke off (reason: talkBreakText()).
    void failed(const QString& reason);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    void pollBus();
    void breakOff(TalkBreak why, const QString& detail);
    void onStreamsSelected(quint64 generation);
    void startMicrophone(quint64 generation);
    void fail(const QString& reason);
};

} // namespace torvel::video
