#pragma once
// CVideoPane: one picture of the wall. It owns the live stream it shows (and its
// recording); frames are decoded on GStreamer's threads and painted here on the window's
// thread. Freeing a pane stops its stream first, so no frame reaches a freed pane.

#include "video/RtspStream.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

namespace torvel::video {

class CVideoPane : public QWidget {
    Q_OBJECT
public:
    explicit CVideoPane(int index, QWidget* parent = nullptr);
    ~CVideoPane() override;

    int index() const { return m_index; }
    bool play(const StreamSource& source);
    void stop();   // stops the recording first
    bool isPlaying() const { return m_stream.isPlaying(); }
    QString shownUri() const { return m_stream.uri(); }
    int framesShown() const { return m_framesShown; }
    QSize lastImageSize() const { return m_image.size(); }

    // What the pane shows: registry slot and channel index (-1, -1 when idle).
    int slot = -1;
    int channel = -1;
    QString moduleIp;

    void setSelected(bool on);
    bool isSelected() const { return m_selected; }

    bool startRecording(const QString& folder, int fileMinutes, QString* error);
    void stopRecording();
    bool isRecording() const { return m_recorder && m_recorder->isRecording(); }

signals:
    void clicked(int index);
    void doubleClicked(int index);
    void zoomRequested(int index, QRect rect);   // Ctrl + left-drag
    void failed(int index);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    void onFrame();

    int m_index;
    bool m_selected = false;
    RtspStream m_stream;
    StreamSource m_source;
    QPointer<RtspRecorder> m_recorder;
    QImage m_image;
    int m_framesShown = 0;
    QPoint m_dragStart;
    QRect m_drag;
};

} // namespace torvel::video
