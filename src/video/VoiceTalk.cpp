/*
 * Two-way voice talk with a module over RTSP, built on GStreamer. start creates a pipeline around
 * rtspsrc with its back channel enabled. select-stream keeps the audio streams and records the
 * first send-only one as the back channel, while pad-added routes the first incoming pad through
 * decoding and the volume element to the playback sink. That first pad queues onStreamsSelected
 * onto the owner's thread, which calls startMicrophone. It builds a second pipeline that encodes
 * the microphone into PCMU or PCMA RTP packets and pushes them into the back channel. A 50 ms
 * timer drains both buses and checks for silence, and a generation counter makes callbacks queued
 * for an earlier start do nothing.
 */
#include "video/VoiceTalk.h"

#include "data/Notices.h"
#include "data/Settings.h"
#include "video/GstBus.h"
#include "video/RtspStream.h"

#include <QMutex>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <atomic>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>

namespace torvel::video {

namespace {

constexpr int kBusPollMs = 50;
// The default open timeout of 10000 ms is shared by all instances and changed through
// setOpenTimeoutMs.
int g_openTimeoutMs = 10000;

// Takes a maker's element as a plain reference of ours, whether it came floating or not.
GstElement* owned(GstElement* e)
{
    if (e && g_object_is_floating(e))
        gst_object_ref_sink(e);
    return e;
}

VoiceAudioDevices& installedDevices()
{
    // Replaced by setVoiceAudioDevices. When its factories are empty, the pulse elements below are
    // used.
    static VoiceAudioDevices devices;
    return devices;
}

QString audioSetting(const char* key)
{
    // The ini file is read on every call. Values are trimmed, so a value of only spaces becomes
    // empty and selects the default device.
    const QSettings ini(appSettings().filePath(QStringLiteral("torvel.ini")), QSettings::IniFormat);
    return ini.value(QLatin1String(key)).toString().trimmed();
}

// A sound-server element for the named device (empty: the server's default), or nullptr
// when the server or the device cannot be reached.
GstElement* makeServerElement(const char* factory, const QString& device)
{
    GstElement* e = gst_element_factory_make(factory, nullptr);
    if (!e)
        return nullptr;
    gst_object_ref_sink(e);
    if (!device.isEmpty())
        g_object_set(e, "device", device.toUtf8().constData(), nullptr);
    // Reachability is probed by going to READY and straight back to NULL, leaving the element
    // idle.
    const bool reachable = gst_element_set_state(e, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
    gst_element_set_state(e, GST_STATE_NULL);
    if (!reachable) {
        gst_object_unref(e);
        return nullptr;
    }
    return e;
}

} // namespace

// Returns false when GStreamer cannot start, the element cannot be made, or it fails to reach
// READY.
bool soundDeviceAnswers(const char* factory, const QString& device)
{
    if (!ensureGstreamer())
        return false;
    GstElement* e = makeServerElement(factory, device);
    if (!e)
        return false;
    gst_object_unref(e);
    return true;
}

namespace {

GstElement* makeCapture()
{
    const VoiceAudioDevices& d = installedDevices();
    // An installed factory takes precedence over the sound server.
    if (d.makeCapture)
        return owned(d.makeCapture());
    return makeServerElement("pulsesrc", captureDeviceSetting());
}

GstElement* makePlayback()
{
    const VoiceAudioDevices& d = installedDevices();
    if (d.makePlayback)
        return owned(d.makePlayback());
    return makeServerElement("pulsesink", playbackDeviceSetting());
}

// The payload of one RTP packet (G.711 bytes), empty when the buffer is no RTP packet.
QByteArray rtpPayload(GstBuffer* buffer)
{
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    // Mapping fails for a buffer that is not RTP, which gives the empty result.
    if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp))
        return {};
    // The payload is copied into the QByteArray before unmapping, so it outlives the mapping.
    const QByteArray out(static_cast<const char*>(gst_rtp_buffer_get_payload(&rtp)),
                         qsizetype(gst_rtp_buffer_get_payload_len(&rtp)));
    gst_rtp_buffer_unmap(&rtp);
    return out;
}

} // namespace

void setVoiceAudioDevices(const VoiceAudioDevices& devices) { installedDevices() = devices; }

QString captureDeviceSetting() { return audioSetting("audio/capture_device"); }
QString playbackDeviceSetting() { return audioSetting("audio/playback_device"); }

namespace {
QString deviceLabel(const QString& device)
{
    return device.isEmpty() ? QStringLiteral("系统默认设备") : device;
}
} // namespace

QString missingCaptureText(const QString& device)
{
    return QStringLiteral("找不到麦克风（%1），对方听不到本机的声音").arg(deviceLabel(device));
}

QString missingPlaybackText(const QString& device)
{
    return QStringLiteral("找不到扬声器（%1），本机听不到对方的声音").arg(deviceLabel(device));
}

// StreamFault, like any value not listed, ends in the generic text after the switch.
QString talkBreakText(TalkBreak why)
{
    switch (why) {
    case TalkBreak::ModuleSilent: return QStringLiteral("视频语音模块不再应答");
    case TalkBreak::StreamEnded: return QStringLiteral("视频语音模块结束了语音流");
    case TalkBreak::SoundDevice:
        return QStringLiteral("本机的扬声器（%1）不可用").arg(deviceLabel(playbackDeviceSetting()));
    case TalkBreak::StreamFault: break;
    }
    return QStringLiteral("收到的语音流无法播放");
}

// Only later calls to start use the new timeout.
void VoiceTalk::setOpenTimeoutMs(int ms) { g_openTimeoutMs = ms; }

namespace {
// How long the module's voice may stop before the talk counts as broken off.
constexpr qint64 kSilentMs = 5000;
} // namespace

struct VoiceTalk::Impl {
    VoiceTalk* owner = nullptr;
    GstElement* pipeline = nullptr;   // rtspsrc and the module's voice
    GstElement* src = nullptr;        // the rtspsrc inside it
    GstElement* capture = nullptr;    // the microphone's own pipeline into the back channel
    GstElement* playback = nullptr;   // made at start, joined to the pipeline with the module's audio
    GstElement* volume = nullptr;
    QTimer bus;
    QTimer deadline;
    Tap tap;
    bool open = false;
    QString module;                   // the module's address, for the log

    // Shared with GStreamer's threads.
    QMutex mutex;
    // -1 means no back channel has been chosen for this opening yet.
    int backchannelId = -1;
    GstCaps* backchannelCaps = nullptr;
    QString encoding;
    std::atomic<bool> audioLinked{false};
    // Bumped by every start and stop.
    std::atomic<quint64> generation{0};
    std::atomic<qint64> sent{0};
    std::atomic<qint64> lastHeardMs{0};   // monotonic time of the module's last audio packet
    // Kept within 0..1, so a volume set before start applies to the next pipeline.
    double gain = 1.0;

    // Queues fn onto the owner's thread; it runs only while this opening is current.
    void post(void (VoiceTalk::*fn)(quint64))
    {
        // The generation is read when fn is queued; fn compares it with the current one when it
        // runs.
        const quint64 g = generation.load();
        QMetaObject::invokeMethod(owner, [o = owner, fn, g] { (o->*fn)(g); }, Qt::QueuedConnection);
    }
};

VoiceTalk::VoiceTalk(QObject* parent) : QObject(parent), d(new Impl)
{
    d->owner = this;
    d->bus.setInterval(kBusPollMs);
    connect(&d->bus, &QTimer::timeout, this, &VoiceTalk::pollBus);
    d->deadline.setSingleShot(true);
    // If the talk has not opened when the single-shot deadline fires, it fails.
    connect(&d->deadline, &QTimer::timeout, this, [this] {
        if (!d->open)
            fail(QStringLiteral("the module did not open its voice channel in time"));
    });
}

VoiceTalk::~VoiceTalk() { stop(); }

bool VoiceTalk::isOpen() const { return d->open; }

QString VoiceTalk::backchannelEncoding() const
{
    QMutexLocker lock(&d->mutex);
    return d->encoding;
}

qint64 VoiceTalk::packetsSent() const { return d->sent.load(); }

void VoiceTalk::setVolume(double volume)
{
    // Clamped: 1.5 becomes 1.0. It takes effect at once when a volume element exists.
    d->gain = qBound(0.0, volume, 1.0);
    if (d->volume)
        g_object_set(d->volume, "volume", d->gain, nullptr);
}

bool VoiceTalk::start(const StreamSource& source, Tap tap)
{
    // A running talk ends first, which also advances the generation.
    stop();
    // false comes only from GStreamer setup, element creation or the change to PLAYING. Whether
    // the talk opens is reported later through opened() or failed().
    if (!ensureGstreamer())
        return false;
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* src = gst_element_factory_make("rtspsrc", nullptr);
    GstElement* volume = gst_element_factory_make("volume", nullptr);
    if (!pipeline || !src || !volume) {
        for (GstElement* e : {pipeline, src, volume})
            if (e)
                gst_object_unref(e);
        return false;
    }
    // Latency is 200 ms, and backchannel = 1 asks rtspsrc to set up the module's receive-only
    // stream.
    g_object_set(src, "location", source.uri.toUtf8().constData(), "latency", 200, "backchannel", 1, nullptr);
    if (!source.user.isEmpty())
        g_object_set(src, "user-id", source.user.toUtf8().constData(), "user-pw", source.password.toUtf8().constData(),
                     nullptr);
    gst_bin_add(GST_BIN(pipeline), src);
    g_object_set(volume, "volume", d->gain, nullptr);
    // The volume element is not in the bin yet. Impl keeps its own reference until pad-added adds
    // it, and stop releases it.
    d->volume = GST_ELEMENT(gst_object_ref_sink(volume));

    d->playback = makePlayback();
    // Without a speaker, a fakesink with sync off still consumes the module's audio, so the talk
    // can go on silently.
    if (!d->playback) {
        notices().show(Notices::Kind::Warning, missingPlaybackText(playbackDeviceSetting()));
        d->playback = owned(gst_element_factory_make("fakesink", nullptr));
        g_object_set(d->playback, "sync", FALSE, nullptr);
    }

    d->pipeline = pipeline;
    d->src = src;
    d->module = QUrl(source.uri).host();
    d->tap = std::move(tap);
    d->open = false;
    d->audioLinked = false;
    d->sent = 0;
    d->lastHeardMs = 0;
    {
        QMutexLocker lock(&d->mutex);
        d->backchannelId = -1;
        d->encoding.clear();
    }
    // Incremented after the reset, so posts left from an earlier opening are dropped.
    ++d->generation;

    // Which streams to take: the back channel (the one the module only receives) and the
    // module's audio; its pictures are not needed for a talk. Runs on rtspsrc's thread.
    g_signal_connect(src, "select-stream",
                     G_CALLBACK(+[](GstElement*, guint num, GstCaps* caps, gpointer user) -> gboolean {
                         auto* impl = static_cast<Impl*>(user);
                         const GstStructure* s = gst_caps_get_structure(caps, 0);
                         // A send-only stream is the back channel. Its caps are copied, renamed to
                         // application/x-rtp and stripped of every "a-" field, because the filter
                         // returns false for those.
                         if (gst_structure_has_field(s, "a-sendonly")) {
                             GstStructure* c = gst_structure_copy(s);
                             gst_structure_set_name(c, "application/x-rtp");
                             gst_structure_filter_and_map_in_place(
                                 c,
                                 [](GQuark field, GValue*, gpointer) -> gboolean {
                                     return !g_str_has_prefix(g_quark_to_string(field), "a-");
                                 },
                                 nullptr);
                             QMutexLocker lock(&impl->mutex);
                             // Only the first back channel is recorded, but later ones are still
                             // selected.
                             if (impl->backchannelId < 0) {
                                 impl->backchannelId = int(num);
                                 impl->backchannelCaps = gst_caps_new_full(c, nullptr);
                                 impl->encoding = QString::fromUtf8(gst_structure_get_string(c, "encoding-name"));
                             } else {
                                 gst_structure_free(c);
                             }
                             return TRUE;
                         }
                         // Any other stream is taken only when its media is audio, so video is
                         // refused.
                         return g_strcmp0(gst_structure_get_string(s, "media"), "audio") == 0;
                     }),
                     d.get());
    // The module's audio: decoded, through the volume, to the playback device.
    // The module's streams flow once their first pad appears: the talk is open then (if the
    // back channel was among the streams set up).
    g_signal_connect(src, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer user) {
                         auto* impl = static_cast<Impl*>(user);
                         // Posted on every pad; the generation and open checks make repeated posts
                         // no-ops.
                         impl->post(&VoiceTalk::onStreamsSelected);
                         GstElement* bin = impl->pipeline;
                         // Only the first pad gets the decoding chain; later pads drain into
                         // fakesinks. async is off so those sinks do not hold up the state change.
                         if (impl->audioLinked.exchange(true)) {
                             GstElement* sink = gst_element_factory_make("fakesink", nullptr);
                             g_object_set(sink, "async", FALSE, "sync", FALSE, nullptr);
                             gst_bin_add(GST_BIN(bin), sink);
                             gst_element_sync_state_with_parent(sink);
                             GstPad* sp = gst_element_get_static_pad(sink, "sink");
                             gst_pad_link(pad, sp);
                             gst_object_unref(sp);
                             return;
                         }
                         GstElement* dec = gst_element_factory_make("decodebin", nullptr);
                         GstElement* conv = gst_element_factory_make("audioconvert", nullptr);
                         GstElement* res = gst_element_factory_make("audioresample", nullptr);
                         // The bin takes its own references to volume and playback alongside
                         // Impl's.
                         gst_bin_add_many(GST_BIN(bin), dec, conv, res, impl->volume, impl->playback, nullptr);
                         gst_element_link_many(conv, res, impl->volume, impl->playback, nullptr);
                         g_signal_connect(dec, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* out, gpointer to) {
                                              GstPad* in = gst_element_get_static_pad(GST_ELEMENT(to), "sink");
                                              // Only decodebin's first output is linked to the
                                              // converter; later ones are ignored.
                                              if (!gst_pad_is_linked(in))
                                                  gst_pad_link(out, in);
                                              gst_object_unref(in);
                                          }),
                                          conv);
                         // States are synced from the sink end upstream, so each element is
                         // running before data reaches it.
                         for (GstElement* e : {impl->playback, impl->volume, res, conv, dec})
                             gst_element_sync_state_with_parent(e);
                         gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER,
                                           [](GstPad*, GstPadProbeInfo* info, gpointer u) -> GstPadProbeReturn {
                                               auto* i = static_cast<Impl*>(u);
                                               // Every incoming buffer refreshes the monotonic time
                                               // in ms that the silence check reads.
                                               i->lastHeardMs = g_get_monotonic_time() / 1000;
                                               if (!i->tap)
                                                   return GST_PAD_PROBE_OK;
                                               const QByteArray payload = rtpPayload(GST_PAD_PROBE_INFO_BUFFER(info));
                                               if (!payload.isEmpty())
                                                   i->tap(payload, 1);
                                               return GST_PAD_PROBE_OK;
                                           },
                                           impl, nullptr);
                         GstPad* sp = gst_element_get_static_pad(dec, "sink");
                         gst_pad_link(pad, sp);
                         gst_object_unref(sp);
                     }),
                     d.get());

    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        stop();
        return false;
    }
    d->bus.start();
    // If the first pad does not appear within the timeout, the deadline fails the talk.
    d->deadline.start(g_openTimeoutMs);
    return true;
}

void VoiceTalk::onStreamsSelected(quint64 generation)
{
    // Ignored when the opening is stale, the pipeline is gone, or the talk is already open.
    if (generation != d->generation.load() || !d->pipeline || d->open)
        return;
    {
        QMutexLocker lock(&d->mutex);
        if (d->backchannelId < 0) {
            lock.unlock();
            fail(QStringLiteral("the module offers no audio back channel"));
            return;
        }
    }
    startMicrophone(generation);
    // startMicrophone may fail the talk (for an unsupported encoding), which clears the pipeline.
    // A missing microphone does not, and the talk still opens for listening.
    if (!d->pipeline)
        return;
    d->open = true;
    d->deadline.stop();
    emit opened();
}

void VoiceTalk::startMicrophone(quint64 generation)
{
    if (generation != d->generation.load() || !d->pipeline || d->capture)
        return;
    GstCaps* caps = nullptr;
    int id = -1;
    QString encoding;
    {
        QMutexLocker lock(&d->mutex);
        if (!d->backchannelCaps)
            return;
        // A caps reference is taken so the lock can be released before the pipeline is built.
        caps = gst_caps_ref(d->backchannelCaps);
        id = d->backchannelId;
        encoding = d->encoding;
    }
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    int rate = 8000;
    // The rate stays 8000 when the caps have no clock-rate.
    gst_structure_get_int(s, "clock-rate", &rate);
    const char* encoder = nullptr;
    const char* payloader = nullptr;
    // Only G.711 µ-law and A-law are handled, compared without regard to case.
    if (encoding.compare(QLatin1String("PCMU"), Qt::CaseInsensitive) == 0) {
        encoder = "mulawenc";
        payloader = "rtppcmupay";
    } else if (encoding.compare(QLatin1String("PCMA"), Qt::CaseInsensitive) == 0) {
        encoder = "alawenc";
        payloader = "rtppcmapay";
    } else {
        gst_caps_unref(caps);
        fail(QStringLiteral("the module's back channel asks for %1, which the console cannot send").arg(encoding));
        return;
    }
    GstElement* mic = makeCapture();
    if (!mic) {
        gst_caps_unref(caps);
        notices().show(Notices::Kind::Warning, missingCaptureText(captureDeviceSetting()));
        return;   // the talk goes on: the console only listens
    }
    GstElement* p = gst_pipeline_new(nullptr);
    GstElement* conv = gst_element_factory_make("audioconvert", nullptr);
    GstElement* res = gst_element_factory_make("audioresample", nullptr);
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    GstElement* enc = gst_element_factory_make(encoder, nullptr);
    GstElement* pay = gst_element_factory_make(payloader, nullptr);
    GstElement* out = gst_element_factory_make("appsink", nullptr);
    // Mono at the back channel's clock rate, so the encoder produces what the module expects.
    GstCaps* raw = gst_caps_new_simple("audio/x-raw", "rate", G_TYPE_INT, rate, "channels", G_TYPE_INT, 1, nullptr);
    g_object_set(filter, "caps", raw, nullptr);
    gst_caps_unref(raw);
    // Packets of 20 ms, as telephones send them.
    g_object_set(pay, "min-ptime", gint64(20 * GST_MSECOND), "max-ptime", gint64(20 * GST_MSECOND), nullptr);
    // The appsink caps are the back channel's own. With drop on, at most 50 packets (1 s at 20 ms
    // each) wait before older ones are discarded.
    g_object_set(out, "caps", caps, "sync", FALSE, "max-buffers", 50, "drop", TRUE, nullptr);
    gst_caps_unref(caps);
    gst_bin_add_many(GST_BIN(p), GST_ELEMENT(mic), conv, res, filter, enc, pay, out, nullptr);
    gst_object_unref(mic);   // the bin holds it now
    if (!gst_element_link_many(GST_ELEMENT(mic), conv, res, filter, enc, pay, out, nullptr)) {
        gst_object_unref(p);
        notices().show(Notices::Kind::Warning, missingCaptureText(captureDeviceSetting()));
        return;
    }
    // Carries Impl and the stream id into the callback; the destroy notify given with it deletes
    // it.
    struct Push {
        Impl* impl;
        int id;
    };
    GstAppSinkCallbacks callbacks{};
    // Runs on the microphone pipeline's thread: each packet goes into the back channel.
    callbacks.new_sample = [](GstAppSink* sink, gpointer user) -> GstFlowReturn {
        auto* push = static_cast<Push*>(user);
        GstSample* sample = gst_app_sink_pull_sample(sink);
        if (!sample)
            return GST_FLOW_OK;
        if (push->impl->tap) {
            const QByteArray payload = rtpPayload(gst_sample_get_buffer(sample));
            if (!payload.isEmpty())
                push->impl->tap(payload, 0);
        }
        GstFlowReturn ret = GST_FLOW_OK;
        // This signal takes the sample over (unlike the later "push-backchannel-sample").
        g_signal_emit_by_name(push->impl->src, "push-backchannel-buffer", guint(push->id), sample, &ret);
        // Only packets that rtspsrc accepted are counted.
        if (ret == GST_FLOW_OK)
            ++push->impl->sent;
        return GST_FLOW_OK;   // a lost packet does not end the microphone
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(out), &callbacks, new Push{d.get(), id},
                               [](gpointer p) { delete static_cast<Push*>(p); });
    // Stored before going to PLAYING, so the failure branch can reset it.
    d->capture = p;
    if (gst_element_set_state(p, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(p, GST_STATE_NULL);
        gst_object_unref(p);
        d->capture = nullptr;
        notices().show(Notices::Kind::Warning, missingCaptureText(captureDeviceSetting()));
    }
}

void VoiceTalk::pollBus()
{
    // The microphone bus is drained first. Its failure drops only the microphone, not the talk.
    if (d->capture) {
        QString failure;
        bool ended = false;
        drainBus(d->capture, &failure, &ended);
        if (!failure.isEmpty()) {
            // The microphone stopped; the talk goes on with the console listening only.
            gst_element_set_state(d->capture, GST_STATE_NULL);
            gst_object_unref(d->capture);
            d->capture = nullptr;
            notices().show(Notices::Kind::Warning, missingCaptureText(captureDeviceSetting()));
        }
    }
    if (!d->pipeline)
        return;
    BusError error;
    bool ended = false;
    // playback is the watched element, so its own errors come back flagged as fromWatched.
    drainBus(d->pipeline, &error, &ended, d->playback);
    if (!error.text.isEmpty()) {
        // The speaker's own failure, else a resource's (the module's connection), else the
        // stream's content.
        breakOff(error.fromWatched ? TalkBreak::SoundDevice
                 : error.resource  ? TalkBreak::ModuleSilent
                                   : TalkBreak::StreamFault,
                 error.text);
        return;
    }
    if (ended) {
        breakOff(TalkBreak::StreamEnded, QStringLiteral("end of stream"));
        return;
    }
    // A module that goes away without a word (its connection closed, nothing more sent)
    // leaves the stream open but silent: a talk whose voice stopped has broken off.
    const qint64 heard = d->lastHeardMs.load();
    // Silence counts only after the talk opened and at least one packet arrived. For example, a
    // last packet at 10000 ms checked at 15001 ms is 5001 ms old, more than 5000, so the talk
    // breaks off.
    if (d->open && heard > 0 && g_get_monotonic_time() / 1000 - heard > kSilentMs)
        breakOff(TalkBreak::ModuleSilent, QStringLiteral("no voice for %1 ms").arg(kSilentMs));
}

void VoiceTalk::breakOff(TalkBreak why, const QString& detail)
{
    // Does nothing once the talk is torn down, so one breakdown is reported once.
    if (!d->pipeline)
        return;
    // The operator is told the cause in the console's words; the technician finds the
    // library's own text in the log.
    qWarning("voice talk with %s %s: %s", qPrintable(d->module), d->open ? "broke off" : "failed to open",
             qPrintable(detail));
    fail(talkBreakText(why));
}

void VoiceTalk::fail(const QString& reason)
{
    if (!d->pipeline)
        return;
    // The talk is stopped before failed() is emitted, so handlers see it closed and may start
    // again.
    stop();
    emit failed(reason);
}

// Can be called repeatedly. It stops the timers, advances the generation so queued posts are
// dropped, stops the microphone and then the pipeline, releases Impl's own element references, and
// clears the back channel under the mutex. The encoding is left as it is, so backchannelEncoding
// reports the last talk's value until the next start.
void VoiceTalk::stop()
{
    d->bus.stop();
    d->deadline.stop();
    ++d->generation;
    d->open = false;
    // The microphone first: nothing is pushed into a stream that is going away.
    if (d->capture) {
        gst_element_set_state(d->capture, GST_STATE_NULL);
        gst_object_unref(d->capture);
        d->capture = nullptr;
    }
    if (d->pipeline) {
        // Joins GStreamer's threads: no callback runs after this.
        gst_element_set_state(d->pipeline, GST_STATE_NULL);
        gst_object_unref(d->pipeline);
        d->pipeline = nullptr;
        d->src = nullptr;
    }
    // Impl's own references to playback and volume are released only after the pipeline has been
    // shut down.
    for (GstElement** e : {&d->playback, &d->volume})
        if (*e) {
            gst_object_unref(*e);
            *e = nullptr;
        }
    QMutexLocker lock(&d->mutex);
    if (d->backchannelCaps) {
        gst_caps_unref(d->backchannelCaps);
        d->backchannelCaps = nullptr;
    }
    d->backchannelId = -1;
}

} // namespace torvel::video
