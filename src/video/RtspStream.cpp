#include "video/RtspStream.h"

#include "video/GstBus.h"

#include <QDir>
#include <QMutex>
#include <QPointer>
#include <QStorageInfo>
#include <QTimer>
#include <atomic>

#include <gst/app/gstappsink.h>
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

// The text of an error message on a bus (GStreamer's own; it names no account).
QString errorText(GstMessage* msg)
{
    GError* err = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(msg, &err, &debug);
    const QString text = QString::fromUtf8(err ? err->message : "stream error");
    if (err)
        g_error_free(err);
    g_free(debug);
    return text;
}

} // namespace

void drainBus(GstElement* pipeline, QString* failure, bool* ended)
{
    GstBus* bus = gst_element_get_bus(pipeline);
    while (GstMessage* msg = gst_bus_pop(bus)) {
        if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR && failure->isEmpty())
            *failure = errorText(msg);
        else if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS)
            *ended = true;
        gst_message_unref(msg);
    }
    gst_object_unref(bus);
}

namespace {

void setAccount(GstElement* src, const StreamSource& source)
{
    g_object_set(src, "location", source.uri.toUtf8().constData(), "latency", 200, nullptr);
    if (!source.user.isEmpty())
        g_object_set(src, "user-id", source.user.toUtf8().constData(), "user-pw", source.password.toUtf8().constData(),
                     nullptr);
}

} // namespace

// ---- RtspStream ----

struct RtspStream::Impl {
    GstElement* pipeline = nullptr;
    QString uri;
    QTimer bus;
    mutable QMutex mutex;
    VideoFrame frame;
    int frames = 0;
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

VideoFrame RtspStream::latestFrame() const
{
    QMutexLocker lock(&d->mutex);
    return d->frame;
}

int RtspStream::framesDecoded() const
{
    QMutexLocker lock(&d->mutex);
    return d->frames;
}

bool RtspStream::start(const StreamSource& source)
{
    stop();
    if (!ensureGstreamer())
        return false;
    GError* err = nullptr;
    GstElement* p = gst_parse_launch("rtspsrc name=src ! decodebin ! videoconvert ! "
                                     "video/x-raw,format=BGRx ! appsink name=sink max-buffers=2 drop=true sync=false",
                                     &err);
    if (err) {
        g_error_free(err);
        if (p)
            gst_object_unref(p);
        return false;
    }
    GstElement* src = gst_bin_get_by_name(GST_BIN(p), "src");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(p), "sink");
    setAccount(src, source);
    const quint64 generation = ++d->generation;
    GstAppSinkCallbacks callbacks{};
    // Runs on a GStreamer thread: copy the frame, announce it once to the owner's thread.
    callbacks.new_sample = [](GstAppSink* appsink, gpointer user) -> GstFlowReturn {
        auto* impl = static_cast<Impl*>(user);
        GstSample* sample = gst_app_sink_pull_sample(appsink);
        if (!sample)
            return GST_FLOW_OK;
        GstCaps* caps = gst_sample_get_caps(sample);
        GstStructure* st = caps ? gst_caps_get_structure(caps, 0) : nullptr;
        int w = 0, h = 0;
        GstBuffer* buf = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (st && gst_structure_get_int(st, "width", &w) && gst_structure_get_int(st, "height", &h) && w > 0 && h > 0
            && buf && gst_buffer_map(buf, &map, GST_MAP_READ)) {
            const int stride = int(map.size / gsize(h));
            if (stride >= w * 4) {
                QMutexLocker lock(&impl->mutex);
                impl->frame.width = w;
                impl->frame.height = h;
                impl->frame.stride = stride;
                impl->frame.pixels = QByteArray(reinterpret_cast<const char*>(map.data), qsizetype(stride) * h);
                ++impl->frames;
            }
            gst_buffer_unmap(buf, &map);
            if (!impl->announced.exchange(true)) {
                const quint64 g = impl->generation.load();
                QMetaObject::invokeMethod(impl->owner, [owner = impl->owner, g] { owner->deliver(g); },
                                          Qt::QueuedConnection);
            }
        }
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, d.get(), nullptr);
    gst_object_unref(src);
    gst_object_unref(sink);
    Q_UNUSED(generation);
    d->pipeline = p;
    d->uri = source.uri;
    {
        QMutexLocker lock(&d->mutex);
        d->frame = VideoFrame();
        d->frames = 0;
    }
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
    emit frameReady();
}

void RtspStream::stop()
{
    d->bus.stop();
    ++d->generation;
    if (!d->pipeline)
        return;
    // Joins GStreamer's threads: no frame callback runs after this.
    gst_element_set_state(d->pipeline, GST_STATE_NULL);
    gst_object_unref(d->pipeline);
    d->pipeline = nullptr;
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
constexpr int kStopGraceMs = 5000;
} // namespace

QString diskFullText() { return QStringLiteral("磁盘空间不足，无法录像！"); }

struct RtspRecorder::Impl {
    GstElement* pipeline = nullptr;
    QTimer bus;
    QTimer grace;
    Namer namer;
    QString folder;
    QMutex mutex;
    QStringList files;
    bool stopping = false;
};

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
}

RtspRecorder::~RtspRecorder() { abandon(); }

void RtspRecorder::setMinimumFreeBytes(qint64 bytes) { minimumFree() = bytes; }
qint64 RtspRecorder::minimumFreeBytes() { return minimumFree(); }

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
    QString why;
    if (!ensureGstreamer(&why)) {
        if (error)
            *error = why;
        return false;
    }
    const QStorageInfo disk(folder);
    if (!disk.isValid() || disk.bytesAvailable() < minimumFree()) {
        if (error)
            *error = diskFullText();
        return false;
    }
    GError* err = nullptr;
    GstElement* p = gst_parse_launch("rtspsrc name=src ! parsebin ! splitmuxsink name=mux", &err);
    if (err) {
        if (error)
            *error = QString::fromUtf8(err->message);
        g_error_free(err);
        if (p)
            gst_object_unref(p);
        return false;
    }
    GstElement* src = gst_bin_get_by_name(GST_BIN(p), "src");
    GstElement* mux = gst_bin_get_by_name(GST_BIN(p), "mux");
    setAccount(src, source);
    // Fragments of one second: a file cut short keeps everything up to its last fragment.
    GstElement* muxer = gst_element_factory_make("mp4mux", nullptr);
    g_object_set(muxer, "fragment-duration", 1000, nullptr);
    g_object_set(mux, "muxer", muxer, "max-size-time", guint64(qMax(1, fileMinutes)) * 60 * GST_SECOND,
                 "send-keyframe-requests", TRUE, nullptr);
    d->namer = std::move(namer);
    d->folder = folder;
    {
        QMutexLocker lock(&d->mutex);
        d->files.clear();
    }
    // Called on a GStreamer thread as each file opens.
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
    gst_object_unref(src);
    gst_object_unref(mux);
    d->pipeline = p;
    d->stopping = false;
    if (gst_element_set_state(p, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        teardown();
        if (error)
            *error = QStringLiteral("stream refused");
        return false;
    }
    d->bus.start();
    return true;
}

void RtspRecorder::stop()
{
    if (!d->pipeline || d->stopping)
        return;
    d->stopping = true;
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
    if (!d->pipeline)
        return;
    gst_element_set_state(d->pipeline, GST_STATE_NULL);
    gst_object_unref(d->pipeline);
    d->pipeline = nullptr;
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
