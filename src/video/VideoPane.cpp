#include "video/VideoPane.h"

#include "video/Recording.h"

#include <QMouseEvent>
#include <QPainter>

namespace torvel::video {

namespace {
const QColor kSelectedFrame(0, 255, 0);
const QColor kFrame(125, 125, 116);
} // namespace

CVideoPane::CVideoPane(int index, QWidget* parent) : QWidget(parent), m_index(index)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(&m_stream, &RtspStream::frameReady, this, &CVideoPane::onFrame);
    connect(&m_stream, &RtspStream::failed, this, [this] {
        // A player that fails stops its stream (and its recording).
        stop();
        emit failed(m_index);
    });
}

CVideoPane::~CVideoPane() { stop(); }

bool CVideoPane::play(const StreamSource& source)
{
    stop();
    m_source = source;
    m_framesShown = 0;
    return m_stream.start(source);
}

void CVideoPane::stop()
{
    stopRecording();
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
    m_image = QImage(reinterpret_cast<const uchar*>(f.pixels.constData()), f.width, f.height, f.stride,
                     QImage::Format_RGB32)
                  .copy();
    ++m_framesShown;
    update();
}

void CVideoPane::setSelected(bool on)
{
    m_selected = on;
    update();
}

bool CVideoPane::startRecording(const QString& folder, int fileMinutes, QString* error)
{
    if (!isPlaying() || isRecording())
        return false;
    auto* rec = new RtspRecorder(this);
    const QString ip = moduleIp;
    const int number = channel + 1;
    if (!rec->start(m_source, folder, [ip, number] { return recordFileName(ip, number, QDateTime::currentDateTime()); },
                    fileMinutes, error)) {
        delete rec;
        return false;
    }
    connect(rec, &RtspRecorder::finished, rec, &QObject::deleteLater);
    connect(rec, &RtspRecorder::failed, rec, &QObject::deleteLater);
    m_recorder = rec;
    return true;
}

void CVideoPane::stopRecording()
{
    if (m_recorder)
        m_recorder->stop();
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
