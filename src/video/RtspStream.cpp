#include "video/RtspStream.h"

#include "video/GstBus.h"

#include <QDir>
#include <QMutex>
#include <QPointer>
#include <QStorageInfo>
#include <QTimer>
#include <atomic>
#include <cstdio>

#include <gst/app/gstappsink.h>
#include <gst/sdp/gstsdpmessage.h>
#include <gst/gst.h>

namespace torvel::video {

bool ensureGstreamer(QString* error)
{
    static bool ok = false;
    static QString reason;
    static bool tried = false;
    if (!tried) {
        tried = true;
        GError* err = nullptr;
        ok = gst_init_check(nullptr, nullptr, &err);
        if (!ok) {
            reason = QString::fromUtf8(err ? err->message : "GStreamer cannot start");
            if (err)
                g_error_free(err);
        }
    }
    if (error)
        *error = reason;
    return ok;
}

namespace {

constexpr int kBusPollMs = 50;
constexpr int kJitterLatencyMs = 200;   // what a stream's jitter buffer holds at most

} // namespace

void drainBus(GstElement* pipeline, BusError* error, bool* ended, GstElement* watched)
{
    GstBus* bus = gst_element_get_bus(pipeline);
    while (GstMessage* msg = gst_bus_pop(bus)) {
        if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR && error->text.isEmpty()) {
            GError* err = nullptr;
            gst_message_parse_error(msg, &err, nullptr);
            error->text = QString::fromUtf8(err ? err->message : "stream error");
            error->resource = err && err->domain == GST_RESOURCE_ERROR;
            if (err)
                g_error_free(err);
            GstObject* src = GST_MESSAGE_SRC(msg);
            error->fromWatched = watched && src
                && (src == GST_OBJECT(watched) || gst_object_has_as_ancestor(src, GST_OBJECT(watched)));
        } else if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS) {
            *ended = true;
        }
        gst_message_unref(msg);
    }
    gst_object_unref(bus);
}

void drainBus(GstElement* pipeline, QString* failure, bool* ended)
{
    BusError error;
    drainBus(pipeline, &error, ended, nullptr);
    if (failure->isEmpty())
        *failure = error.text;
}

namespace {

void setAccount(GstElement* src, const StreamSource& source)
{
    g_object_set(src, "location", source.uri.toUtf8().constData(), "latency", kJitterLatencyMs, nullptr);
    if (!source.user.isEmpty())
        g_object_set(src, "user-id", source.user.toUtf8().constData(), "user-pw", source.password.toUtf8().constData(),
                     nullptr);
}

} // namespace

// ---- the live view's decoder ----

DecoderChoice chooseH264Decoder(const std::function<bool(const char*)>& usable)
{
    for (const char* hw : {"vah264dec", "vaapih264dec"})
        if (usable(hw))
            return {QLatin1String(hw), true};
    return {QStringLiteral("avdec_h264"), false};
}

const DecoderChoice& h264Decoder()
{
    static const DecoderChoice choice = chooseH264Decoder([](const char* name) {
        if (!ensureGstreamer())
            return false;
        // A hardware decoder that is installed but finds no device fails to open.
        GstElement* e = gst_element_factory_make(name, nullptr);
        if (!e)
            return false;
        gst_object_ref_sink(e);
        const bool ok = gst_element_set_state(e, GST_STATE_READY) == GST_STATE_CHANGE_SUCCESS;
        gst_element_set_state(e, GST_STATE_NULL);
        gst_object_unref(e);
        return ok;
    });
    return choice;
}

namespace {

const char* const kH264Decoders[] = {"vah264dec", "vaapih264dec", "avdec_h264"};

// decodebin asks before it plugs each element: of the H.264 decoders only the chosen one.
// GstAutoplugSelectResult: 0 try, 2 skip.
int onAutoplugSelect(GstElement*, GstPad*, GstCaps*, GstElementFactory* factory, gpointer)
{
    const char* name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory));
    for (const char* d : kH264Decoders)
        if (qstrcmp(name, d) == 0)
            return h264Decoder().element == QLatin1String(name) ? 0 : 2;
    return 0;
}

// The software decoder works on one thread per stream: a wall runs dozens of small streams,
// and frame threads would add a frame of delay and a thread set each.
void onElementAdded(GstBin*, GstBin*, GstElement* element, gpointer)
{
    GstElementFactory* f = gst_element_get_factory(element);
    if (f && qstrcmp(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(f)), "avdec_h264") == 0)
        g_object_set(element, "max-threads", 1, nullptr);
}

} // namespace

void useLiveViewDecoder(GstElement* pipeline, GstElement* dec)
{
    g_signal_connect(dec, "autoplug-select", G_CALLBACK(onAutoplugSelect), nullptr);
    g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(onElementAdded), nullptr);
}

namespace {

GstCaps* outputCaps(const QSize& size)
{
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", nullptr);
    if (size.width() > 0 && size.height() > 0)
        gst_caps_set_simple(caps, "width", G_TYPE_INT, size.width(), "height", G_TYPE_INT, size.height(), nullptr);
    return caps;
}

// A sample's buffer, mapped for reading for as long as a frame refers to it.
struct MappedSample {
    GstSample* sample = nullptr;
    GstBuffer* buffer = nullptr;
    GstMapInfo map{};
    ~MappedSample()
    {
        if (buffer)
            gst_buffer_unmap(buffer, &map);
        if (sample)
            gst_sample_unref(sample);
    }
};

constexpr int kQueuedFrames = 2;        // decoded frames waiting for scaling at most

} // namespace

struct RtspStream::Impl {
    GstElement* pipeline = nullptr;
    GstElement* sink = nullptr;    // owned by the pipeline
    GstElement* size = nullptr;    // the capsfilter giving the output size
    GstElement* queue = nullptr;
    QString uri;
    QSize outputSize;
    QTimer bus;
    VideoFrame frame;              // owner's thread only
    std::atomic<int> frames{0};
    std::atomic<quint64> generation{0};
    std::atomic<bool> announced{false};
    RtspStream* owner = nullptr;
};

RtspStream::RtspStream(QObject* parent) : QObject(parent), d(new Impl)
{
    d->owner = this;
    d->bus.setInterval(kBusPollMs);
    connect(&d->bus, &QTimer::timeout, this, &RtspStream::pollBus);
}

RtspStream::~RtspStream() { stop(); }

bool RtspStream::isPlaying() const { return d->pipeline != nullptr; }
QString RtspStream::uri() const { return d->uri; }
VideoFrame RtspStream::latestFrame() const { return d->frame; }
int RtspStream::framesDecoded() const { return d->frames.load(); }
QSize RtspStream::outputSize() const { return d->outputSize; }

int RtspStream::framesQueued() const
{
    if (!d->pipeline)
        return 0;
    guint queued = 0;
    g_object_get(d->queue, "current-level-buffers", &queued, nullptr);
    return int(queued);
}

void RtspStream::setOutputSize(const QSize& size)
{
    if (size == d->outputSize)
        return;
    d->outputSize = size;
    if (d->size) {
        GstCaps* caps = outputCaps(size);
        g_object_set(d->size, "caps", caps, nullptr);
        gst_caps_unref(caps);
    }
}

bool RtspStream::start(const StreamSource& source)
{
    stop();
    if (!ensureGstreamer())
        return false;
    GError* err = nullptr;
    const QByteArray launch = QByteArray("rtspsrc name=src ! decodebin name=dec ! queue name=q leaky=downstream "
                                         "max-size-buffers=")
        + QByteArray::number(kQueuedFrames)
        + " max-size-bytes=0 max-size-time=0 ! videoscale ! videoconvert ! capsfilter name=size ! "
          "appsink name=sink max-buffers=1 drop=true sync=false enable-last-sample=false";
    GstElement* p = gst_parse_launch(launch.constData(), &err);
    if (err) {
        g_error_free(err);
        if (p)
            gst_object_unref(p);
        return false;
    }
    GstElement* src = gst_bin_get_by_name(GST_BIN(p), "src");
    GstElement* dec = gst_bin_get_by_name(GST_BIN(p), "dec");
    setAccount(src, source);
    g_object_set(src, "drop-on-latency", TRUE, nullptr);
    useLiveViewDecoder(p, dec);
    gst_object_unref(src);
    gst_object_unref(dec);
    d->sink = gst_bin_get_by_name(GST_BIN(p), "sink");
    d->size = gst_bin_get_by_name(GST_BIN(p), "size");
    d->queue = gst_bin_get_by_name(GST_BIN(p), "q");
    // The pipeline holds them as long as it lives.
    for (GstElement* e : {d->sink, d->size, d->queue})
        gst_object_unref(e);
    GstCaps* caps = outputCaps(d->outputSize);
    g_object_set(d->size, "caps", caps, nullptr);
    gst_caps_unref(caps);
    GstAppSinkCallbacks callbacks{};
    // Runs on a GStreamer thread: count the frame and announce it once to the owner's
    // thread, which takes the newest one; frames not taken by then are dropped by the sink.
    callbacks.new_sample = [](GstAppSink*, gpointer user) -> GstFlowReturn {
        auto* impl = static_cast<Impl*>(user);
        ++impl->frames;
        if (!impl->announced.exchange(true)) {
            const quint64 g = impl->generation.load();
            QMetaObject::invokeMethod(impl->owner, [owner = impl->owner, g] { owner->deliver(g); },
                                      Qt::QueuedConnection);
        }
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(d->sink), &callbacks, d.get(), nullptr);
    ++d->generation;
    d->pipeline = p;
    d->uri = source.uri;
    d->frame = VideoFrame();
    d->frames = 0;
    d->announced = false;
    if (gst_element_set_state(p, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        stop();
        return false;
    }
    d->bus.start();
    return true;
}

void RtspStream::deliver(quint64 generation)
{
    d->announced = false;
    if (generation != d->generation.load() || !d->pipeline)
        return;
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(d->sink), 0);
    if (!sample)
        return;
    GstCaps* caps = gst_sample_get_caps(sample);
    GstStructure* st = caps ? gst_caps_get_structure(caps, 0) : nullptr;
    GstBuffer* buf = gst_sample_get_buffer(sample);
    int w = 0, h = 0;
    auto m = std::make_shared<MappedSample>();
    if (!st || !gst_structure_get_int(st, "width", &w) || !gst_structure_get_int(st, "height", &h) || w <= 0 || h <= 0
        || !buf || !gst_buffer_map(buf, &m->map, GST_MAP_READ)) {
        gst_sample_unref(sample);
        return;
    }
    m->sample = sample;
    m->buffer = buf;
    const int stride = int(m->map.size / gsize(h));
    if (stride < w * 4)
        return;
    // The window gets GStreamer's own buffer: no copy.
    d->frame = VideoFrame{w, h, stride, m->map.data, m};
    emit frameReady();
}

void RtspStream::stop()
{
    d->bus.stop();
    ++d->generation;
    d->frame = VideoFrame();
    if (!d->pipeline)
        return;
    // Joins GStreamer's threads: no frame callback runs after this.
    gst_element_set_state(d->pipeline, GST_STATE_NULL);
    gst_object_unref(d->pipeline);
    d->pipeline = nullptr;
    d->sink = d->size = d->queue = nullptr;
    d->uri.clear();
}

void RtspStream::pollBus()
{
    if (!d->pipeline)
        return;
    QString failure;
    bool ended = false;
    drainBus(d->pipeline, &failure, &ended);
    if (failure.isEmpty() && !ended)
        return;
    // A failed or ended player stops its stream.
    stop();
    emit failed(failure.isEmpty() ? QStringLiteral("end of stream") : failure);
}

// ---- RtspRecorder ----

namespace {
qint64& minimumFree()
{
    static qint64 bytes = 512LL * 1024 * 1024;
    return bytes;
}
int g_diskCheckMs = 5000;
qint64 g_splitNs = 0;   // a test's file length in place of the minutes
constexpr int kStopGraceMs = 5000;

GstElement* makeElement(const char* factory)
{
    return gst_element_factory_make(factory, nullptr);
}
} // namespace

QString diskFullText() { return QStringLiteral("磁盘空间不足，无法录像！"); }

// The recording pipeline: rtspsrc, then for the module's first video stream and its first
// audio stream a parsebin each, into splitmuxsink's MP4 muxer. The muxer's pads are asked
// for as soon as the module's stream description is read (video first, whatever order the
// module lists them in), before any data flows: the muxer takes no new stream once it has
// begun. Audio the MP4 muxer cannot hold (G.711) is transcoded to AAC.
struct RtspRecorder::Impl {
    GstElement* pipeline = nullptr;
    GstElement* mux = nullptr;   // splitmuxsink (owned by the pipeline)
    QTimer bus;
    QTimer grace;
    QTimer disk;
    Namer namer;
    QString folder;
    QMutex mutex;
    QStringList files;
    bool stopping = false;
    // Set on rtspsrc's thread while it reads the description, read on the streaming threads.
    int videoStream = -1;
    int audioStream = -1;
    GstPad* videoPad = nullptr;   // requested from splitmuxsink
    GstPad* audioPad = nullptr;

    void releasePads()
    {
        if (mux) {
            for (GstPad** p : {&videoPad, &audioPad})
                if (*p) {
                    gst_object_unref(*p);
                    *p = nullptr;
                }
        }
    }
};

namespace {

// Audio a recording keeps: AAC as it is, G.711 transcoded to AAC. A module's only audio
// may also be the back channel it takes (sendonly from its side): that one is not recorded.
bool recordableAudio(const GstSDPMedia* m)
{
    if (gst_sdp_media_get_attribute_val(m, "sendonly"))
        return false;
    for (guint f = 0; f < gst_sdp_media_formats_len(m); ++f) {
        const QByteArray format = gst_sdp_media_get_format(m, f);
        if (format == "0" || format == "8")
            return true;   // static PCMU / PCMA
    }
    for (guint a = 0; a < gst_sdp_media_attributes_len(m); ++a) {
        const GstSDPAttribute* attr = gst_sdp_media_get_attribute(m, a);
        if (qstrcmp(attr->key, "rtpmap") != 0 || !attr->value)
            continue;
        const QString enc = QString::fromLatin1(attr->value).section(QLatin1Char(' '), 1).section(QLatin1Char('/'), 0, 0).toUpper();
        if (enc == QLatin1String("MPEG4-GENERIC") || enc == QLatin1String("MP4A-LATM") || enc == QLatin1String("PCMU")
            || enc == QLatin1String("PCMA"))
            return true;
    }
    return false;
}

// Links `src` to `sink`, through a chain made of the named elements when given.
bool linkThrough(GstBin* bin, GstPad* src, GstPad* sink, std::initializer_list<const char*> chain)
{
    GstPad* out = GST_PAD(gst_object_ref(src));
    for (const char* name : chain) {
        GstElement* e = makeElement(name);
        if (!e) {
            gst_object_unref(out);
            return false;
        }
        gst_bin_add(bin, e);
        gst_element_sync_state_with_parent(e);
        GstPad* in = gst_element_get_static_pad(e, "sink");
        const bool ok = gst_pad_link(out, in) == GST_PAD_LINK_OK;
        gst_object_unref(in);
        gst_object_unref(out);
        if (!ok)
            return false;
        out = gst_element_get_static_pad(e, "src");
    }
    const bool ok = gst_pad_link(out, sink) == GST_PAD_LINK_OK;
    gst_object_unref(out);
    return ok;
}

// A stream nobody records: its data goes nowhere (a fakesink keeps rtspsrc from stalling).
void discard(GstBin* bin, GstPad* pad)
{
    GstElement* sink = makeElement("fakesink");
    if (!sink)
        return;
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(bin, sink);
    gst_element_sync_state_with_parent(sink);
    GstPad* in = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(pad, in);
    gst_object_unref(in);
}

// A parsed stream of a recording: linked to the muxer's pad `t` (G.711 through a transcoder to AAC).
void onParsedPad(GstElement* pb, GstPad* out, gpointer t)
{
    auto* to = static_cast<GstPad*>(t);
    GstBin* parent = GST_BIN(GST_ELEMENT_PARENT(pb));
    if (gst_pad_is_linked(to)) {
        discard(parent, out);
        return;
    }
    GstCaps* caps = gst_pad_query_caps(out, nullptr);
    const GstStructure* st = gst_caps_get_size(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
    const QByteArray kind = st ? gst_structure_get_name(st) : "";
    gst_caps_unref(caps);
    bool ok = false;
    if (kind == "audio/x-mulaw")
        ok = linkThrough(parent, out, to, {"mulawdec", "audioconvert", "audioresample", "avenc_aac", "queue"});
    else if (kind == "audio/x-alaw")
        ok = linkThrough(parent, out, to, {"alawdec", "audioconvert", "audioresample", "avenc_aac", "queue"});
    else
        ok = linkThrough(parent, out, to, {});
    if (!ok)
        GST_ELEMENT_WARNING(pb, STREAM, FORMAT, ("stream not recorded"), (nullptr));
}

} // namespace

RtspRecorder::RtspRecorder(QObject* parent) : QObject(parent), d(new Impl)
{
    d->bus.setInterval(kBusPollMs);
    connect(&d->bus, &QTimer::timeout, this, &RtspRecorder::pollBus);
    d->grace.setSingleShot(true);
    connect(&d->grace, &QTimer::timeout, this, [this] {
        // The stream never ended by itself: the fragments written so far stay playable.
        teardown();
        emit finished();
    });
    connect(&d->disk, &QTimer::timeout, this, [this] {
        const QStorageInfo disk(d->folder);
        if (d->pipeline && !d->stopping && disk.isValid() && disk.bytesAvailable() < minimumFree()) {
            // Stopped cleanly: the file written so far is closed and plays.
            stop();
            emit diskFull();
        }
    });
}

RtspRecorder::~RtspRecorder() { abandon(); }

void RtspRecorder::setMinimumFreeBytes(qint64 bytes) { minimumFree() = bytes; }
qint64 RtspRecorder::minimumFreeBytes() { return minimumFree(); }
void RtspRecorder::setDiskCheckIntervalMs(int ms) { g_diskCheckMs = qMax(10, ms); }
void RtspRecorder::setFileSecondsForTests(int seconds) { g_splitNs = qint64(seconds) * GST_SECOND; }

bool RtspRecorder::isRecording() const { return d->pipeline != nullptr && !d->stopping; }

QStringList RtspRecorder::files() const
{
    QMutexLocker lock(&d->mutex);
    return d->files;
}

bool RtspRecorder::start(const StreamSource& source, const QString& folder, Namer namer, int fileMinutes,
                         QString* error)
{
    abandon();
    auto refuse = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    QString why;
    if (!ensureGstreamer(&why))
        return refuse(why);
    const QStorageInfo disk(folder);
    if (!disk.isValid() || disk.bytesAvailable() < minimumFree())
        return refuse(diskFullText());
    GstElement* p = gst_pipeline_new(nullptr);
    GstElement* src = makeElement("rtspsrc");
    GstElement* mux = makeElement("splitmuxsink");
    GstElement* muxer = makeElement("mp4mux");
    if (!src || !mux || !muxer) {
        for (GstElement* e : {src, mux, muxer})
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        gst_object_unref(p);
        return refuse(QStringLiteral("GStreamer elements for recording are missing (torvel --check)"));
    }
    gst_bin_add_many(GST_BIN(p), src, mux, nullptr);
    setAccount(src, source);
    // Fragments of one second: a file cut short keeps everything up to its last fragment.
    g_object_set(muxer, "fragment-duration", 1000, nullptr);
    const guint64 length = g_splitNs > 0 ? guint64(g_splitNs) : guint64(qMax(1, fileMinutes)) * 60 * GST_SECOND;
    g_object_set(mux, "muxer", muxer, "max-size-time", length, "send-keyframe-requests", TRUE, nullptr);
    d->namer = std::move(namer);
    d->folder = folder;
    d->mux = mux;
    d->videoStream = d->audioStream = -1;
    {
        QMutexLocker lock(&d->mutex);
        d->files.clear();
    }
    // Each file is named as it opens (on a GStreamer thread): a file begun after midnight
    // goes where the namer says for the new day.
    g_signal_connect(mux, "format-location",
                     G_CALLBACK(+[](GstElement*, guint, gpointer user) -> gchar* {
                         auto* impl = static_cast<Impl*>(user);
                         const QString path = QDir(impl->folder).filePath(impl->namer());
                         {
                             QMutexLocker lock(&impl->mutex);
                             impl->files << path;
                         }
                         return g_strdup(QFile::encodeName(path).constData());
                     }),
                     d.get());
    // The module's description, read before any stream is set up: the first video and the
    // first recordable audio are chosen and the muxer's pads asked for, video first.
    auto onSdp = +[](GstElement*, GstSDPMessage* sdp, gpointer user) {
        auto* impl = static_cast<Impl*>(user);
        if (impl->videoPad || impl->audioPad)
            return;   // asked again (a redirect): the pads stay
        for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i) {
            const GstSDPMedia* m = gst_sdp_message_get_media(sdp, i);
            const QByteArray kind = gst_sdp_media_get_media(m);
            if (kind == "video" && impl->videoStream < 0)
                impl->videoStream = int(i);
            else if (kind == "audio" && impl->audioStream < 0 && recordableAudio(m))
                impl->audioStream = int(i);
        }
        if (impl->videoStream >= 0)
            impl->videoPad = gst_element_request_pad_simple(impl->mux, "video");
        if (impl->audioStream >= 0)
            impl->audioPad = gst_element_request_pad_simple(impl->mux, "audio_%u");
    };
    g_signal_connect(src, "on-sdp", G_CALLBACK(onSdp), d.get());
    auto onSelect = +[](GstElement*, guint num, GstCaps*, gpointer user) -> gboolean {
        auto* impl = static_cast<Impl*>(user);
        // Further streams (a second audio, metadata) are not set up.
        return int(num) == impl->videoStream || int(num) == impl->audioStream;
    };
    g_signal_connect(src, "select-stream", G_CALLBACK(onSelect), d.get());
    auto onPad = +[](GstElement* rtsp, GstPad* pad, gpointer user) {
        auto* impl = static_cast<Impl*>(user);
        GstBin* bin = GST_BIN(GST_ELEMENT_PARENT(rtsp));
        guint stream = 0;
        guint ssrc = 0;
        guint pt = 0;
        gchar* name = gst_pad_get_name(pad);
        const bool named = sscanf(name, "recv_rtp_src_%u_%u_%u", &stream, &ssrc, &pt) == 3;
        g_free(name);
        GstPad* target = nullptr;
        if (named && int(stream) == impl->videoStream)
            target = impl->videoPad;
        else if (named && int(stream) == impl->audioStream)
            target = impl->audioPad;
        if (!target || gst_pad_is_linked(target)) {
            discard(bin, pad);
            return;
        }
        // parsebin finds the depayloader and parser; its output is linked
        // (through a transcoder for G.711) once it is known.
        GstElement* parse = makeElement("parsebin");
        if (!parse) {
            discard(bin, pad);
            return;
        }
        gst_bin_add(bin, parse);
        g_signal_connect(parse, "pad-added", G_CALLBACK(onParsedPad), target);
        gst_element_sync_state_with_parent(parse);
        GstPad* in = gst_element_get_static_pad(parse, "sink");
        gst_pad_link(pad, in);
        gst_object_unref(in);
    };
    g_signal_connect(src, "pad-added", G_CALLBACK(onPad), d.get());
    d->pipeline = p;
    d->stopping = false;
    if (gst_element_set_state(p, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        teardown();
        return refuse(QStringLiteral("stream refused"));
    }
    d->bus.start();
    d->disk.start(g_diskCheckMs);
    return true;
}

void RtspRecorder::stop()
{
    if (!d->pipeline || d->stopping)
        return;
    d->stopping = true;
    d->disk.stop();
    gst_element_send_event(d->pipeline, gst_event_new_eos());
    d->grace.start(kStopGraceMs);
}

void RtspRecorder::abandon()
{
    d->grace.stop();
    teardown();
}

void RtspRecorder::teardown()
{
    d->bus.stop();
    d->grace.stop();
    d->disk.stop();
    if (!d->pipeline)
        return;
    gst_element_set_state(d->pipeline, GST_STATE_NULL);
    if (d->videoPad)
        gst_element_release_request_pad(d->mux, d->videoPad);
    if (d->audioPad)
        gst_element_release_request_pad(d->mux, d->audioPad);
    d->releasePads();
    gst_object_unref(d->pipeline);
    d->pipeline = nullptr;
    d->mux = nullptr;
    d->stopping = false;
}

void RtspRecorder::pollBus()
{
    if (!d->pipeline)
        return;
    QString failure;
    bool ended = false;
    drainBus(d->pipeline, &failure, &ended);
    if (ended) {
        teardown();
        emit finished();
    } else if (!failure.isEmpty()) {
        teardown();
        emit failed(failure);
    }
}

} // namespace torvel::video
