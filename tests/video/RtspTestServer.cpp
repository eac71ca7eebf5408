// GLib's headers first: Qt's keyword macros would clash with them.
#include <gst/rtsp-server/rtsp-server.h>

#include "RtspTestServer.h"
#include "video/RtspStream.h"

namespace torvel::test {

RtspTestServer::RtspTestServer(const QString& address, const QString& user, const QString& password)
{
    if (!video::ensureGstreamer())
        return;
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
    m_server = gst_rtsp_server_new();
    gst_rtsp_server_set_address(m_server, address.toUtf8().constData());
    gst_rtsp_server_set_service(m_server, "0");

    GstRTSPAuth* auth = gst_rtsp_auth_new();
    GstRTSPToken* token = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, "viewer", nullptr);
    gchar* basic = gst_rtsp_auth_make_basic(user.toUtf8().constData(), password.toUtf8().constData());
    gst_rtsp_auth_add_basic(auth, basic, token);
    g_free(basic);
    gst_rtsp_token_unref(token);
    gst_rtsp_server_set_auth(m_server, auth);
    g_object_unref(auth);

    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(m_server);
    for (int ch = 0; ch < 4; ++ch) {
        GstRTSPMediaFactory* f = gst_rtsp_media_factory_new();
        gst_rtsp_media_factory_set_launch(
            f, "( videotestsrc is-live=true pattern=ball ! video/x-raw,width=320,height=240,framerate=10/1 ! "
               "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=10 ! "
               "rtph264pay name=pay0 pt=96 config-interval=1 )");
        gst_rtsp_media_factory_set_shared(f, TRUE);
        gst_rtsp_media_factory_add_role(f, "viewer", GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN, TRUE,
                                        GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE, nullptr);
        gst_rtsp_mount_points_add_factory(mounts, QStringLiteral("/ch%1").arg(ch).toUtf8().constData(), f);
    }
    g_object_unref(mounts);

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
    m_source = gst_rtsp_server_attach(m_server, m_context);
    if (m_source == 0)
        return;
    m_port = gst_rtsp_server_get_bound_port(m_server);
    m_thread = std::thread([loop = m_loop] { g_main_loop_run(loop); });
}

RtspTestServer::~RtspTestServer()
{
    if (m_thread.joinable()) {
        g_main_loop_quit(m_loop);
        m_thread.join();
    }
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
