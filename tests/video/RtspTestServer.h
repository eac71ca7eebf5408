#pragma once
// An RTSP server in the test process (gst-rtsp-server on its own GLib loop thread): a
// moving test pattern encoded as H.264 at /ch0 ... /ch3, behind a user and password.

#include <QString>
#include <atomic>
#include <thread>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GstRTSPServer GstRTSPServer;

namespace torvel::test {

class RtspTestServer {
public:
    RtspTestServer(const QString& address, const QString& user, const QString& password);
    ~RtspTestServer();
    bool ok() const { return m_port > 0; }
    int port() const { return m_port; }
    // Connections open right now.
    int clients() const { return m_clients.load(); }

    std::atomic<int> m_clients{0};

private:
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    GstRTSPServer* m_server = nullptr;
    unsigned m_source = 0;
    int m_port = 0;
    std::thread m_thread;
};

} // namespace torvel::test
