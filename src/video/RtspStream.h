#pragma once
// A module's live stream played with GStreamer: rtspsrc (the account as its properties,
// never in the address; a bounded jitter buffer that drops late packets) ! decodebin (the
// H.264 decoder chosen once per process, hardware when usable) ! a leaky queue ! videoscale
// ! videoconvert to BGRx at the size the picture is shown at ! appsink keeping only the
// newest frame. Decoding, scaling and conversion run on GStreamer's threads; a slow window
// or decoder drops frames instead of queueing them. The owner's thread takes the newest
// frame without copying it. A stream that fails stops itself.

#include "video/VideoSdk.h"

#include <QByteArray>
#include <QObject>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>

typedef struct _GstElement GstElement;

namespace torvel::video {

// A decoded picture as GStreamer made it: 32-bit B, G, R, x per pixel. `data` stays valid
// while a copy of the frame (its `hold`) lives; nobody writes to it.
struct VideoFrame {
    int width = 0;
    int height = 0;
    int stride = 0;   // bytes per line
    const unsigned char* data = nullptr;
    std::shared_ptr<const void> hold;
    bool isNull() const { return !data; }
};

// The H.264 decoder live view uses: the first usable of the hardware decoders (VA-API), else
// the software one. `usable` tells whether an element can be made and opened here.
struct DecoderChoice {
    QString element;
    bool hardware = false;
};
DecoderChoice chooseH264Decoder(const std::function<bool(const char* element)>& usable);
// The choice for this machine (made once).
const DecoderChoice& h264Decoder();
// Makes the decodebin `dec` inside `pipeline` decode as live view does: only the chosen
// H.264 decoder, the software one on one thread per stream.
void useLiveViewDecoder(GstElement* pipeline, GstElement* dec);

// Starts GStreamer once per process; false (with the reason) when it cannot run.
bool ensureGstreamer(QString* error = nullptr);

class RtspStream : public QObject {
    Q_OBJECT
public:
    explicit RtspStream(QObject* parent = nullptr);
    ~RtspStream() override;   // stops the stream (GStreamer's threads are joined)

    // Starts playing; false when the pipeline cannot be built.
    bool start(const StreamSource& source);
    void stop();
    bool isPlaying() const;
    // The address being played (never with an account in it).
    QString uri() const;

    // The size frames are scaled to (device pixels); an empty size keeps the stream's own.
    // Takes effect at once on a playing stream.
    void setOutputSize(const QSize& size);
    QSize outputSize() const;

    // The newest frame taken (on the owner's thread, when frameReady is emitted).
    VideoFrame latestFrame() const;
    // Frames that reached the end of the pipeline (some are dropped when nobody takes them).
    int framesDecoded() const;
    // Decoded frames waiting for scaling right now (the sink keeps one more at most).
    int framesQueued() const;

signals:
    void frameReady();                   // a new frame is waiting in latestFrame()
    void failed(const QString& reason);  // the stream stopped on an error

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    void pollBus();
    void deliver(quint64 generation);
};

// Recording a module's live stream to MP4 files: its video and its audio (AAC kept, G.711
// transcoded to AAC) through splitmuxsink with a fragmenting MP4 muxer, so that a file cut
// short by a crash still plays. Files are split at the record length; each is named (and
// its folder chosen) when it opens. Free disk space is checked while recording.
class RtspRecorder : public QObject {
    Q_OBJECT
public:
    // The file for a record file that opens now: a path, or a name inside the folder.
    using Namer = std::function<QString()>;

    explicit RtspRecorder(QObject* parent = nullptr);
    ~RtspRecorder() override;   // abandons a running recording (its files stay playable)

    // Space a disk must keep free for a recording to start (default 512 MiB).
    static void setMinimumFreeBytes(qint64 bytes);
    static qint64 minimumFreeBytes();
    // How often free space is checked while recording (default 5 s).
    static void setDiskCheckIntervalMs(int ms);
    // Files of this many seconds instead of the minutes given to start() (0: back to minutes).
    static void setFileSecondsForTests(int seconds);

    // Starts recording into `folder`; false with the reason in *error.
    bool start(const StreamSource& source, const QString& folder, Namer namer, int fileMinutes, QString* error);
    // Ends the recording: the last file is closed properly, then finished() follows. The
    // recorder may be left to itself (no parent) until then.
    void stop();
    // Drops the pipeline without closing the file (as a crash would).
    void abandon();
    bool isRecording() const;
    QStringList files() const;

signals:
    void finished();
    void failed(const QString& reason);
    // The disk fell below the minimum free space: the recording is stopping cleanly
    // (finished() follows).
    void diskFull();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    void pollBus();
    void teardown();
};

// The text when a disk has too little space for recording.
QString diskFullText();

} // namespace torvel::video
