// GLib's headers first: Qt's keyword macros would clash with them.
#include <gst/rtsp-server/rtsp-server.h>

#include <gst/app/gstappsink.h>
#include <gst/rtsp-server/rtsp-onvif-media-factory.h>
#include <gst/rtsp-server/rtsp-onvif-media.h>
#include <gst/rtsp-server/rtsp-onvif-server.h>

#include "RtspTestServer.h"
#include "video/RtspStream.h"

#include <cmath>

namespace torvel::test {

// Maps the buffer for reading and treats its bytes as host-order 16-bit samples. An odd trailing
// byte is ignored, and a buffer that cannot be mapped or holds no whole sample gives 0. For the
// samples 3 and -4, the sum of squares is 25, so the result is sqrt(12.5), about 3.54.
double rms16(GstBuffer* buffer)
{
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return 0;
    const auto* samples = reinterpret_cast<const gint16*>(map.data);
    const gsize n = map.size / 2;
    double sum = 0;
    for (gsize i = 0; i < n; ++i)
        sum += double(samples[i]) * samples[i];
    gst_buffer_unmap(buffer, &map);
    return n ? std::sqrt(sum / double(n)) : 0;
}

namespace {

// The voice media of a module: a tone out, a back channel in that ends in an appsink.
GstRTSPMediaFactory* voiceFactory(const QString& encoding, RtspTestServer* server)
{
    // Any encoding other than PCMA falls back to mu-law. 8 and 0 are the static RTP payload types
    // for PCMA and PCMU, and the back-channel caps must name the same type.
    const bool alaw = encoding == QLatin1String("PCMA");
    GstRTSPMediaFactory* f = gst_rtsp_onvif_media_factory_new();
    const QByteArray launch = QByteArray("( audiotestsrc is-live=true freq=440 volume=0.5 ! audio/x-raw,rate=8000,channels=1 ! ")
        + (alaw ? "alawenc ! rtppcmapay name=pay0 pt=8 )" : "mulawenc ! rtppcmupay name=pay0 pt=0 )");
    gst_rtsp_media_factory_set_launch(f, launch.constData());
    // The back-channel bin starts with the capsfilter named depay_backchannel, which the ONVIF
    // media factory looks for. It ends in the appsink named heard, which the media-configure
    // handler below attaches to.
    const QByteArray back = QByteArray("( capsfilter name=depay_backchannel caps=\"application/x-rtp,media=audio,payload=")
        + (alaw ? "8,clock-rate=8000,encoding-name=PCMA\" ! rtppcmadepay ! alawdec" : "0,clock-rate=8000,encoding-name=PCMU\" ! rtppcmudepay ! mulawdec")
        + " ! audio/x-raw,format=S16LE ! appsink name=heard async=false sync=false )";
    gst_rtsp_onvif_media_factory_set_backchannel_launch(GST_RTSP_ONVIF_MEDIA_FACTORY(f), back.constData());
    gst_rtsp_media_factory_set_media_gtype(f, GST_TYPE_RTSP_ONVIF_MEDIA);
    // Not shared, so each client gets its own media and its own heard sink.
    gst_rtsp_media_factory_set_shared(f, FALSE);
    // Runs for each new media: finds the heard appsink and installs a new_sample callback whose
    // user data is the RtspTestServer. The pipeline element and the sink both come back as
    // references, which are released afterwards.
    g_signal_connect(f, "media-configure", G_CALLBACK(+[](GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer user) {
                         GstElement* element = gst_rtsp_media_get_element(media);
                         GstElement* heard = gst_bin_get_by_name(GST_BIN(element), "heard");
                         if (heard) {
                             GstAppSinkCallbacks cb{};
                             // Runs on a GStreamer streaming thread, hence the atomics. It pulls
                             // the sample, raises m_heardLevel when this buffer is louder, counts
                             // it and releases the sample.
                             cb.new_sample = [](GstAppSink* sink, gpointer u) -> GstFlowReturn {
                                 auto* self = static_cast<RtspTestServer*>(u);
                                 if (GstSample* sample = gst_app_sink_pull_sample(sink)) {
                                     const double level = rms16(gst_sample_get_buffer(sample));
                                     if (level > self->m_heardLevel.load())
                                         self->m_heardLevel = level;
                                     ++self->m_heard;
                                     gst_sample_unref(sample);
                                 }
                                 return GST_FLOW_OK;
                             };
                             gst_app_sink_set_callbacks(GST_APP_SINK(heard), &cb, user, nullptr);
                             gst_object_unref(heard);
                         }
                         gst_object_unref(element);
                     }),
                     server);
    return f;
}

} // namespace

// If GStreamer cannot be set up, or attaching fails, the constructor returns early with m_port at
// 0. ok() is then false, and the destructor frees only what was created.
RtspTestServer::RtspTestServer(const QString& address, const QString& user, const QString& password, Voice voice)
{
    if (!video::ensureGstreamer())
        return;
    // A private main context and loop keep the server off the default GLib context, so it can run
    // on its own thread.
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
    m_server = voice.enabled ? gst_rtsp_onvif_server_new() : gst_rtsp_server_new();
    gst_rtsp_server_set_address(m_server, address.toUtf8().constData());
    // Service "0" asks for any free port; the port actually bound is read after attaching.
    gst_rtsp_server_set_service(m_server, "0");

    // The single user's basic credentials map to a token with the viewer role. The mount lambda
    // grants that role access and construct rights on each factory; without those grants, even an
    // authenticated client is refused.
    GstRTSPAuth* auth = gst_rtsp_auth_new();
    GstRTSPToken* token = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, "viewer", nullptr);
    gchar* basic = gst_rtsp_auth_make_basic(user.toUtf8().constData(), password.toUtf8().constData());
    gst_rtsp_auth_add_basic(auth, basic, token);
    g_free(basic);
    gst_rtsp_token_unref(token);
    gst_rtsp_server_set_auth(m_server, auth);
    g_object_unref(auth);

    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(m_server);
    auto mount = [mounts](const QString& path, GstRTSPMediaFactory* f) {
        gst_rtsp_media_factory_add_role(f, "viewer", GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN, TRUE,
                                        GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE, nullptr);
        // The mount points take ownership of the factory.
        gst_rtsp_mount_points_add_factory(mounts, path.toUtf8().constData(), f);
    };
    // A moving pattern of that size, shared by the clients of one address.
    auto pattern = [](int width, int height) {
        GstRTSPMediaFactory* f = gst_rtsp_media_factory_new();
        const QByteArray launch = QStringLiteral(
            "( videotestsrc is-live=true pattern=ball ! video/x-raw,width=%1,height=%2,framerate=10/1 ! "
            "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=10 ! "
            "rtph264pay name=pay0 pt=96 config-interval=1 )").arg(width).arg(height).toUtf8();
        gst_rtsp_media_factory_set_launch(f, launch.constData());
        // Shared, so all clients of one path watch the same pipeline.
        gst_rtsp_media_factory_set_shared(f, TRUE);
        return f;
    };
    for (int ch = 0; ch < 4; ++ch) {
        // With a voice channel only /ch0 changes; the other main streams stay 320 × 240 patterns.
        mount(QStringLiteral("/ch%1").arg(ch), ch == 0 && voice.enabled ? voiceFactory(voice.encoding, this) : pattern(320, 240));
        // The sub stream of each source, larger than a pane of four.
        mount(QStringLiteral("/ch%1_1").arg(ch), pattern(352, 288));
    }
    // Modules with sound: H.264 with AAC (also listed audio first) and with G.711 mu-law.
    const QByteArray video = "videotestsrc is-live=true pattern=ball ! video/x-raw,width=320,height=240,framerate=10/1 ! "
                             "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=10 ! rtph264pay pt=96 config-interval=1";
    const QByteArray aac = "audiotestsrc is-live=true freq=440 ! audio/x-raw,rate=16000,channels=1 ! audioconvert ! "
                           "avenc_aac ! rtpmp4gpay pt=97";
    const QByteArray mulaw = "audiotestsrc is-live=true freq=440 ! audio/x-raw,rate=8000,channels=1 ! mulawenc ! "
                             "rtppcmupay";
    // Each launch line names payloaders pay0 and pay1, giving one video and one audio stream.
    // /av-audio-first swaps them so the audio stream is listed first. These factories keep the
    // default of not being shared.
    const std::pair<const char*, QByteArray> av[] = {
        {"/av", "( " + video + " name=pay0 " + aac + " name=pay1 )"},
        {"/av-audio-first", "( " + aac + " name=pay0 " + video + " name=pay1 )"},
        {"/g711", "( " + video + " name=pay0 " + mulaw + " name=pay1 )"},
    };
    for (const auto& [path, launch] : av) {
        GstRTSPMediaFactory* f = gst_rtsp_media_factory_new();
        gst_rtsp_media_factory_set_launch(f, launch.constData());
        mount(QLatin1String(path), f);
    }
    g_object_unref(mounts);

    // Each connected client adds one to m_clients, and its closed signal takes it away again. Both
    // signals arrive on the loop thread, which is why m_clients is atomic.
    g_signal_connect(m_server, "client-connected",
                     G_CALLBACK(+[](GstRTSPServer*, GstRTSPClient* client, gpointer user) {
                         auto* self = static_cast<RtspTestServer*>(user);
                         ++self->m_clients;
                         g_signal_connect(client, "closed", G_CALLBACK(+[](GstRTSPClient*, gpointer u) {
                                              --static_cast<RtspTestServer*>(u)->m_clients;
                                          }),
                                          user);
                     }),
                     this);
    // Attaching returns a source id in the private context, or 0 on failure. Only after success is
    // the port read and the loop thread started.
    m_source = gst_rtsp_server_attach(m_server, m_context);
    if (m_source == 0)
        return;
    m_port = gst_rtsp_server_get_bound_port(m_server);
    m_thread = std::thread([loop = m_loop] { g_main_loop_run(loop); });
}

// Removes the factories first so a reconnecting client finds nothing to play, then removes every
// client. The path list must match the mounts made in the constructor.
void RtspTestServer::dropClients()
{
    if (!m_server)
        return;
    // Nothing is served any more (a client that comes back is refused), then every
    // connection is closed.
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(m_server);
    for (const char* path : {"/ch0", "/ch1", "/ch2", "/ch3", "/ch0_1", "/ch1_1", "/ch2_1", "/ch3_1", "/av",
                             "/av-audio-first", "/g711"})
        gst_rtsp_mount_points_remove_factory(mounts, path);
    g_object_unref(mounts);
    gst_rtsp_server_client_filter(
        m_server, [](GstRTSPServer*, GstRTSPClient*, gpointer) { return GST_RTSP_FILTER_REMOVE; }, nullptr);
}

RtspTestServer::~RtspTestServer()
{
    // The loop thread is stopped and joined before the source and server are freed, so nothing on
    // that thread is still using them.
    if (m_thread.joinable()) {
        g_main_loop_quit(m_loop);
        m_thread.join();
    }
    // The source is looked up in the private context, since the id was issued there.
    if (m_source)
        if (GSource* s = g_main_context_find_source_by_id(m_context, m_source))
            g_source_destroy(s);
    if (m_server)
        g_object_unref(m_server);
    if (m_loop)
        g_main_loop_unref(m_loop);
    if (m_context)
        g_main_context_unref(m_context);
}

} // namespace torvel::test
