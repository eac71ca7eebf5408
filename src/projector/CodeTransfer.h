#pragma once
// Writing a projector model into a classroom controller over the serial line, the cable
// test, and the read-back check of the T410(2010). The line runs at 9600,n,8,1. Every wait
// is a timer; received bytes arrive through the port's notification. The operator hears of
// the outcome through notices().

#include "projector/CodeFrames.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSerialPort>
#include <QTimer>

namespace torvel::projector {

class CodeTransfer : public QObject {
    Q_OBJECT
public:
    struct Timing {
        int frameGapMs = 2000;      // after each raw frame
        int textTickMs = 3000;      // between text frames
        int readBackTickMs = 2000;  // read-back check
        int cableWaitMs = 1500;     // echo of the cable test
    };
    static constexpr int kReadBackTicks = 3;       // ticks before the read-back is given up
    static constexpr int kMaxReceived = 4096;      // received bytes kept

    explicit CodeTransfer(QObject* parent = nullptr);
    ~CodeTransfer() override;

    void setTiming(const Timing& t) { m_timing = t; }
    void setPortPath(const QString& path);
    QString portPath() const { return m_path; }

    // Opens the port and closes it again; false (with the reason) when it cannot be opened.
    bool probe(QString* error = nullptr);
    bool portOpen() const { return m_port.isOpen(); }
    void closePort();

    // Each returns false when the port cannot be opened ("此串行口已打开或被占用！" shown)
    // or something is already running.
    bool startCableTest();
    bool startTransfer(ControllerModel model, const CodeSet& set);
    bool transferRunning() const { return m_running; }
    bool cableTestRunning() const { return m_cableTimer.isActive(); }

    // Bytes received since the read-back request (or the start of a transfer).
    const QByteArray& received() const { return m_received; }
    // Every frame written since the start of the last transfer, in order.
    const QList<QByteArray>& written() const { return m_written; }

    // Timer ticks (public so tests can drive them).
    void OnFrameTick();
    void OnTextTick();
    void OnReadBackTick();
    void OnCableTimeout();

signals:
    void transferFinished(bool verified);
    // Frames written so far of all a transfer writes; then the read-back check (T410(2010)).
    void progress(int written, int total);
    void readingBack();
    void cableTestFinished(bool ok);

private:
    bool openPort();
    void write(const QByteArray& frame);
    void onReadyRead();
    void finish(bool verified, const QString& text);

    Timing m_timing;
    QString m_path;
    QSerialPort m_port;
    QTimer m_frameTimer, m_textTimer, m_readBackTimer, m_cableTimer;

    bool m_running = false;
    CodeSet m_set{};
    QList<QByteArray> m_queue;     // raw frames still to write
    QList<QByteArray> m_textFrames;
    int m_textStep = 0;
    int m_waitCount = 0;
    bool m_readingBack = false;
    QByteArray m_received;
    QByteArray m_cableEcho;
    QList<QByteArray> m_written;
    int m_total = 0;   // frames the running transfer writes
};

} // namespace torvel::projector
