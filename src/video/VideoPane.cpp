/*
 * Shows one stream: an RtspStream is started for a source, each decoded frame becomes an image
 * sharing that frame's buffer, and paintEvent draws it inside a two-pixel frame. One single-shot
 * timer guards the stream: it is armed with the first-frame timeout at start and with the stall
 * time after every frame, and it fails the pane if it fires while playing. A failure runs stop(),
 * which ends any recording and clears the picture and the slot/channel pair, before reporting.
 * Recording runs in a separate recorder that can outlive the pane until its last file is finished.
 */
#include "video/VideoPane.h"

#include "video/Recording.h"

#include <QDir>
#include <QMouseEvent>
#include <QPainter>

namespace torvel::video {

namespace {
const QColor kSelectedFrame(0, 255, 0);
const QColor kFrame(125, 125, 116);
// Shared by all panes and changed only through setFirstFrameTimeoutMs; it applies to streams
// started afterwards.
int g_firstFrameMs = 15000;
constexpr int kStalledMs = 10000;   // a picture that stops this long counts as a failed stream
} // namespace

void CVideoPane::setFirstFrameTimeoutMs(int ms) { g_firstFrameMs = ms; }

CVideoPane::CVideoPane(int index, QWidget* parent) : QWidget(parent), m_index(index)
{
    // The pane fills its whole area black before drawing, so Qt need not clear the background
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(&m_stream, &RtspStream::frameReady, this, &CVideoPane::onFrame);
    connect(&m_stream, &RtspStream::failed, this, &CVideoPane::fail);
    m_firstFrame = new QTimer(this);
    m_firstFrame->setSingleShot(true);
    // When the timer fires while still playing, zero frames means the first picture never came,
    // otherwise pictures stopped for kStalledMs.
    connect(m_firstFrame, &QTimer::timeout, this, [this] {
        if (isPlaying())
            fail(m_framesShown == 0 ? QStringLiteral("no picture") : QStringLiteral("the picture stopped"));
    });
}

CVideoPane::~CVideoPane() { stop(); }

bool CVideoPane::play(const StreamSource& source)
{
    // Unlike switchStream, play stops the old stream and recording first.
    stop();
    return startStream(source);
}

bool CVideoPane::switchStream(const StreamSource& source)
{
    if (startStream(source))
        return true;
    // A start that fails goes through fail(), so slot and channel are reported and then cleared.
    fail(QStringLiteral("the stream could not start"));   // told and freed as any failed stream
    return false;
}

bool CVideoPane::startStream(const StreamSource& source)
{
    m_source = source;
    // Reset so the timer can tell "no picture" from a stall.
    m_framesShown = 0;
    m_stream.setOutputSize(pictureSize());
    if (!m_stream.start(source))
        return false;
    // Only the first picture gets the configurable timeout; onFrame rearms the timer with the
    // shorter stall time.
    m_firstFrame->start(g_firstFrameMs);
    return true;
}

QSize CVideoPane::pictureSize() const
{
    const qreal dpr = devicePixelRatioF();
    // The two-pixel border on each side is removed and the size scaled to device pixels, never
    // below 1: a 324 × 244 pane at ratio 1.5 gives 480 × 360.
    return QSize(qMax(1, qRound((width() - 4) * dpr)), qMax(1, qRound((height() - 4) * dpr)));
}

int CVideoPane::wantedProfile() const { return chooseStreamProfile(m_source.profileSizes, pictureSize()); }

void CVideoPane::resizeEvent(QResizeEvent*)
{
    m_stream.setOutputSize(pictureSize());
    // The output is rescaled at once; a better-fitting profile is only signalled, and the owner
    // decides whether to switch streams.
    if (isPlaying() && wantedProfile() != m_source.profile)
        emit streamDoesNotFit(m_index);
}

// A player that fails stops its stream (and its recording) and frees the pane.
void CVideoPane::fail(const QString& reason)
{
    // Copied before stop() sets both to -1, so failed() carries what the pane showed.
    const int s = slot, c = channel;
    stop();
    emit failed(m_index, s, c, reason);
}

void CVideoPane::stop()
{
    stopRecording();
    // Stopping the timer here means it cannot fail a pane that is already stopped.
    m_firstFrame->stop();
    m_stream.stop();
    m_image = QImage();
    slot = -1;
    channel = -1;
    update();
}

void CVideoPane::onFrame()
{
    const VideoFrame f = m_stream.latestFrame();
    if (f.isNull())
        return;
    // The image shares the decoded buffer; it is released with the image.
    auto* hold = new std::shared_ptr<const void>(f.hold);
    // QImage's cleanup takes only a raw pointer, so a heap copy of the shared_ptr is passed and
    // deleted when the last image copy goes, keeping the decoded buffer alive exactly that long.
    m_image = QImage(f.data, f.width, f.height, f.stride, QImage::Format_RGB32,
                     [](void* h) { delete static_cast<std::shared_ptr<const void>*>(h); }, hold);
    m_image.setDevicePixelRatio(devicePixelRatioF());
    ++m_framesShown;
    m_firstFrame->start(kStalledMs);   // the next picture is awaited as the first one was
    update();
}

void CVideoPane::setSelected(bool on)
{
    m_selected = on;
    update();
}

bool CVideoPane::startRecording(const QString& root, int fileMinutes, QString* error)
{
    // Only a playing pane records, and only one recording at a time.
    if (!isPlaying() || isRecording())
        return false;
    const QString today = PrepareRecordFolder(recordNow().date(), root);
    if (today.isEmpty()) {
        if (error)
            *error = QStringLiteral("创建年月日目录失败");
        return false;
    }
    // Parented to the pane for now; stopRecording detaches it so it can outlive the pane.
    auto* rec = new RtspRecorder(this);
    StreamSource recorded = m_source;   // the channel's main stream, whatever the pane shows
    recorded.uri = m_source.recordUri();
    const QString ip = moduleIp;
    const int number = channel + 1;
    // Each file finds its day's folder as it opens.
    auto namer = [root, today, ip, number] {
        const QDateTime now = recordNow();
        const QString path = recordFilePath(root, ip, number, now);
        // When recordFilePath yields no path, the file goes into the folder prepared at start.
        // Channel numbers in names are 1-based: channel 0 gives 1.
        return path.isEmpty() ? QDir(today).filePath(recordFileName(ip, number, now)) : path;
    };
    if (!rec->start(recorded, today, namer, fileMinutes, error)) {
        delete rec;
        return false;
    }
    // Either ending deletes the recorder later; m_recorder is a QPointer, so it then reads null
    // and isRecording() turns false.
    connect(rec, &RtspRecorder::finished, rec, &QObject::deleteLater);
    connect(rec, &RtspRecorder::failed, rec, &QObject::deleteLater);
    connect(rec, &RtspRecorder::diskFull, this, [this] { emit recordingStopped(m_index, diskFullText()); });
    connect(rec, &RtspRecorder::failed, this, [this](const QString& why) { emit recordingStopped(m_index, why); });
    m_recorder = rec;
    return true;
}

void CVideoPane::stopRecording()
{
    if (!m_recorder)
        return;
    // The recorder finishes its last file on its own and then deletes itself: it must not
    // go with the pane (or the wall) before that.
    RtspRecorder* rec = m_recorder;
    m_recorder = nullptr;
    // Disconnected first so that a stop the pane asked for is not reported through
    // recordingStopped.
    rec->disconnect(this);
    rec->setParent(nullptr);
    rec->stop();   // nothing when it has already stopped; its deleteLater is queued then
}

void CVideoPane::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (!m_image.isNull())
        p.drawImage(rect().adjusted(2, 2, -2, -2), m_image);
    p.setPen(QPen(m_selected ? kSelectedFrame : kFrame, 2));
    p.drawRect(rect().adjusted(1, 1, -1, -1));
    if (!m_drag.isNull()) {
        p.setPen(QPen(Qt::white, 1, Qt::DashLine));
        p.drawRect(m_drag.normalized());
    }
}

void CVideoPane::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    emit clicked(m_index);
    // A zoom drag starts only with Ctrl on a playing pane; a null m_dragStart means no drag is
    // under way.
    if (e->modifiers() & Qt::ControlModifier && isPlaying())
        m_dragStart = e->position().toPoint();
}

void CVideoPane::mouseMoveEvent(QMouseEvent* e)
{
    if (m_dragStart.isNull())
        return;
    m_drag = QRect(m_dragStart, e->position().toPoint());
    update();
}

void CVideoPane::mouseReleaseEvent(QMouseEvent* e)
{
    if (m_dragStart.isNull())
        return;
    const QRect r(m_dragStart, e->position().toPoint());
    // Drag state is cleared before the emit; the rectangle goes out with its raw corners in widget
    // coordinates, not normalised.
    m_dragStart = QPoint();
    m_drag = QRect();
    update();
    if (width() > 0 && height() > 0)
        emit zoomRequested(m_index, r);
}

void CVideoPane::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        emit doubleClicked(m_index);
}

} // namespace torvel::video
