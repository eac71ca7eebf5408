#pragma once
// CVideoPane: one picture of the wall. It owns the live stream it shows (and its
// recording); frames are decoded and scaled to the picture's size on GStreamer's threads
// and painted here on the window's thread as they come, without a copy. Freeing a pane
// stops its stream first, so no frame reaches a freed pane.

#include "video/RtspStream.h"

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace torvel::video {

class CVideoPane : public QWidget {
    Q_OBJECT
public:
    explicit CVideoPane(int index, QWidget* parent = nullptr);
    ~CVideoPane() override;

    int index() const { return m_index; }
    bool play(const StreamSource& source);
    // Shows another stream of the same channel (one that fits a new size): a running
    // recording goes on. A stream that cannot start fails the pane (failed()).
    bool switchStream(const StreamSource& source);
    void stop();   // stops the recording first
    // The size of the picture in device pixels: what the stream is scaled to.
    QSize pictureSize() const;
    // Which of the channel's streams fits the picture now (see chooseStreamProfile), and
    // which one is shown.
    int wantedProfile() const;
    int shownProfile() const { return m_source.profile; }
    const StreamSource& source() const { return m_source; }
    RtspStream& stream() { return m_stream; }
    bool isPlaying() const { return m_stream.isPlaying(); }
    QString shownUri() const { return m_stream.uri(); }
    int framesShown() const { return m_framesShown; }
    // How long a started stream may take to show its first picture before it counts as
    // failed (a picture that later stops for 10 s fails as well).
    static void setFirstFrameTimeoutMs(int ms);
    QSize lastImageSize() const { return m_image.size(); }

    // What the pane shows: registry slot and channel index (-1, -1 when idle).
    int slot = -1;
    int channel = -1;
    QString moduleIp;

    void setSelected(bool on);
    bool isSelected() const { return m_selected; }

    // Records into the day folders under `root` (a file opened after midnight goes into the
    // new day's folder); false with the reason in *error.
    bool startRecording(const QString& root, int fileMinutes, QString* error);
    // Ends the recording; its last file is finished properly even if the pane goes first.
    void stopRecording();
    bool isRecording() const { return m_recorder && m_recorder->isRecording(); }

signals:
    void clicked(int index);
    void doubleClicked(int index);
    void zoomRequested(int index, QRect rect);   // Ctrl + left-drag
    // The recording stopped by itself (the disk is full, the stream failed); reason for the operator.
    void recordingStopped(int index, const QString& reason);
    // The stream failed (at once, later, or no picture came in time) and was stopped; slot
    // and channel are what the pane showed.
    void failed(int index, int slot, int channel, const QString& reason);
    // The pane changed size and another of the channel's streams fits it better.
    void streamDoesNotFit(int index);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    bool startStream(const StreamSource& source);
    void onFrame();
    void fail(const QString& reason);

    int m_index;
    bool m_selected = false;
    RtspStream m_stream;
    StreamSource m_source;
    QPointer<RtspRecorder> m_recorder;
    QImage m_image;
    QTimer* m_firstFrame = nullptr;
    int m_framesShown = 0;
    QPoint m_dragStart;
    QRect m_drag;
};

} // namespace torvel::video
