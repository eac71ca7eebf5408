#pragma once
// An RTSP server in the test process (gst-rtsp-server on its own GLib loop thread): a
// moving test pattern encoded as H.264 at /ch0 ... /ch3 (320 × 240) and their sub streams
// /ch0_1 ... /ch3_1 (352 × 288), behind a user and password.
// As a module with a voice channel, /ch0 instead carries a 440 Hz tone in G.711 and takes
// an ONVIF audio back channel (what arrives there is counted and measured).
// Streams with picture and sound: /av (H.264 and AAC), /av-audio-first (the same, the audio
// listed first) and /g711 (H.264 and G.711 mu-law).

#include <QString>
#include <atomic>
#include <thread>

typedef struct _GMainContext GMainContext;
typedef struct _GstBuffer GstBuffer;
typedef struct _GMainLoop GMainLoop;
typedef struct _GstRTSPServer GstRTSPServer;

namespace torvel::test {

// RMS of a buffer of 16-bit samples.
double rms16(GstBuffer* buffer);

// The voice channel of the served module.
struct RtspVoice {
    bool enabled = false;
    QString encoding = QStringLiteral("PCMU");   // of the module's tone and of its back channel
};

class RtspTestServer {
public:
    using Voice = RtspVoice;
    RtspTestServer(const QString& address, const QString& user, const QString& password, Voice voice = {});
    ~RtspTestServer();
    bool ok() const { return m_port > 0; }
    int port() const { return m_port; }
    // Connections open right now.
    int clients() const { return m_clients.load(); }
    // Drops every connection and serves nothing more, as a module that goes away.
    void dropClients();

    std::atomic<int> m_clients{0};

    // The back channel: decoded buffers received so far, and the loudest of them (RMS of
    // 16-bit samples).
    int heardBuffers() const { return m_heard.load(); }
    double heardLevel() const { return m_heardLevel.load(); }
    std::atomic<int> m_heard{0};
    std::atomic<double> m_heardLevel{0};

private:
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    GstRTSPServer* m_server = nullptr;
    unsigned m_source = 0;
    int m_port = 0;
    std::thread m_thread;
};

} // namespace torvel::test
