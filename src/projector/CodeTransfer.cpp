/*
 * Drives the serial port through the cable test and through the writing of one code set, each as a
 * chain of timer ticks instead of blocking waits. startTransfer picks the framing from the
 * controller model. Raw frames are queued and written one per single-shot frame tick, ending with
 * a read-back request whose reply is checked on repeating read-back ticks. Text frames are written
 * one per repeating text tick. onReadyRead passes incoming bytes to the cable test while its timer
 * runs, and otherwise to the transfer's buffer. m_running and the cable timer refuse a second
 * start while a chain is active.
 */
#include "projector/CodeTransfer.h"

#include "data/Notices.h"

namespace torvel::projector {

namespace {
const QString kPortBusy = QStringLiteral("此串行口已打开或被占用！");
const QString kCableOk = QStringLiteral("串口线连接正常！");
const QString kCableBad = QStringLiteral("串口线连接有问题，请检查！");
const QString kReadBackTimeout =
    QStringLiteral("由于网络原因，发送错误，请先检查串口线是否连接正确再等待几分钟之后，重新写码！");
const QString kReadBackDifferent = QStringLiteral("由于网络原因，发送错误，请等待几分钟之后，重新写码！");
const QString kVerified = QStringLiteral("通过自动验证，投影机码已成功写入！");
} // namespace

// The frame and cable timers fire once per start. The text and read-back timers repeat until they
// are stopped, which is what keeps those two loops ticking.
CodeTransfer::CodeTransfer(QObject* parent) : QObject(parent)
{
    m_frameTimer.setSingleShot(true);
    m_cableTimer.setSingleShot(true);
    connect(&m_frameTimer, &QTimer::timeout, this, &CodeTransfer::OnFrameTick);
    connect(&m_textTimer, &QTimer::timeout, this, &CodeTransfer::OnTextTick);
    connect(&m_readBackTimer, &QTimer::timeout, this, &CodeTransfer::OnReadBackTick);
    connect(&m_cableTimer, &QTimer::timeout, this, &CodeTransfer::OnCableTimeout);
    connect(&m_port, &QSerialPort::readyRead, this, &CodeTransfer::onReadyRead);
}

CodeTransfer::~CodeTransfer() { closePort(); }

void CodeTransfer::setPortPath(const QString& path)
{
    // An unchanged path leaves an open port alone. A new path closes the port, so the next open
    // uses the new name.
    if (path == m_path)
        return;
    closePort();
    m_path = path;
}

void CodeTransfer::closePort()
{
    if (m_port.isOpen())
        m_port.close();
}

bool CodeTransfer::openPort()
{
    // Closing first means every start reopens the port fresh with the fixed 9600,n,8,1 line
    // settings.
    closePort();
    if (m_path.isEmpty())
        return false;
    m_port.setPortName(m_path);
    m_port.setBaudRate(QSerialPort::Baud9600);
    m_port.setParity(QSerialPort::NoParity);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setStopBits(QSerialPort::OneStop);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    m_port.setReadBufferSize(kMaxReceived);
    if (!m_port.open(QIODevice::ReadWrite))
        return false;
    // Discards bytes already waiting, so stale input cannot be taken for an echo or a read-back.
    m_port.clear(QSerialPort::Input);
    return true;
}

bool CodeTransfer::probe(QString* error)
{
    // A running transfer holds the port, and reopening it here would close it. So the probe
    // reports success without touching the port.
    if (m_running)
        return true;
    const bool ok = openPort();
    if (!ok && error)
        *error = m_path.isEmpty() ? QStringLiteral("no port") : m_port.errorString();
    closePort();
    return ok;
}

void CodeTransfer::write(const QByteArray& frame)
{
    // Only frames sent through here are recorded. The cable test writes its frame directly, so it
    // never appears in written().
    m_written << frame;
    m_port.write(frame);
    if (m_running)
        emit progress(int(m_written.size()), m_total);
}

bool CodeTransfer::startCableTest()
{
    if (m_running || m_cableTimer.isActive())
        return false;
    if (!openPort()) {
        notices().show(Notices::Kind::Warning, kPortBusy);
        return false;
    }
    m_cableEcho.clear();
    // The timer starts before the write, so onReadyRead routes an echo that arrives at once to the
    // cable test.
    m_cableTimer.start(m_timing.cableWaitMs);
    m_port.write(cableTestFrame());
    return true;
}

void CodeTransfer::OnCableTimeout()
{
    m_cableTimer.stop();
    m_cableEcho.clear();
    notices().show(Notices::Kind::Warning, kCableBad);
    emit cableTestFinished(false);
}

bool CodeTransfer::startTransfer(ControllerModel model, const CodeSet& set)
{
    if (m_running)
        return false;
    // Stopping a pending cable test here makes later bytes go to the transfer buffer instead of
    // the echo buffer.
    m_cableTimer.stop();
    if (!openPort()) {
        notices().show(Notices::Kind::Warning, kPortBusy);
        return false;
    }
    m_running = true;
    m_set = set;
    m_received.clear();
    m_written.clear();
    m_waitCount = 0;
    m_textStep = 0;
    m_readingBack = false;
    if (modelInfo(model).rawFraming) {
        m_queue.clear();
        for (int k = 1; k <= kCommandCount; ++k)
            m_queue << rawCommandFrame(k, set);
        // Raw framing writes six frames (four commands, the closing frame and the read-back
        // request), so progress counts up to 6.
        m_queue << closingFrame() << readBackRequest();
        m_total = int(m_queue.size());
        emit progress(0, m_total);
        // The first frame goes out at once, and each later one waits frameGapMs.
        OnFrameTick();
    } else {
        m_textFrames.clear();
        for (int k = 1; k <= kCommandCount; ++k)
            m_textFrames << textFrame(k, set);
        m_total = int(m_textFrames.size());
        emit progress(0, m_total);
        // The first text frame waits one full tick. With the defaults, the four frames go out at
        // 3, 6, 9 and 12 s, and the fifth tick at 15 s ends the transfer.
        m_textTimer.start(m_timing.textTickMs);
    }
    return true;
}

// Writes the next raw frame; after the read-back request the read-back check takes over.
void CodeTransfer::OnFrameTick()
{
    if (!m_running || m_queue.isEmpty())
        return;
    const QByteArray frame = m_queue.takeFirst();
    // If the queue is empty after taking this frame, the frame is the read-back request, the last
    // one queued.
    if (m_queue.isEmpty()) {
        // Only what answers the request counts as the read-back.
        m_received.clear();
        m_readingBack = true;
        write(frame);
        emit readingBack();
        m_readBackTimer.start(m_timing.readBackTickMs);
        return;
    }
    write(frame);
    m_frameTimer.start(m_timing.frameGapMs);
}

void CodeTransfer::OnTextTick()
{
    if (!m_running)
        return;
    if (m_textStep < kCommandCount) {
        write(m_textFrames.value(m_textStep));
        ++m_textStep;
        return;
    }
    // Text framing has no read-back, so the transfer counts as done once all four frames are
    // written. No notice is shown.
    m_textTimer.stop();
    m_textStep = 0;
    m_running = false;
    closePort();
    emit transferFinished(true);
}

void CodeTransfer::OnReadBackTick()
{
    if (!m_running || !m_readingBack)
        return;
    switch (checkReadBack(m_received, m_set)) {
    case ReadBack::Incomplete:
        // With the defaults, the check gives up on the third incomplete tick, about 6 s after the
        // request.
        if (++m_waitCount >= kReadBackTicks)
            finish(false, kReadBackTimeout);
        return;
    case ReadBack::Different:
        finish(false, kReadBackDifferent);
        return;
    case ReadBack::Verified:
        finish(true, kVerified);
        return;
    }
}

// Ends a raw-framing transfer. It stops both raw timers, resets the read-back state, and reports
// the outcome both to the operator and through transferFinished.
void CodeTransfer::finish(bool verified, const QString& text)
{
    m_readBackTimer.stop();
    m_frameTimer.stop();
    m_waitCount = 0;
    m_readingBack = false;
    m_running = false;
    m_received.clear();
    notices().show(verified ? Notices::Kind::Information : Notices::Kind::Warning, text);
    emit transferFinished(verified);
}

void CodeTransfer::onReadyRead()
{
    const QByteArray bytes = m_port.readAll();
    // While a cable test waits, every byte belongs to it and none reaches the transfer buffer.
    if (m_cableTimer.isActive()) {
        // The echo may arrive in pieces.
        m_cableEcho += bytes;
        // Past kMaxReceived bytes only the last kMagicSize bytes are kept. That is enough to hold
        // an echo that has begun but not yet finished.
        if (m_cableEcho.size() > kMaxReceived)
            m_cableEcho = m_cableEcho.right(kMagicSize);
        if (m_cableEcho.contains(cableTestFrame())) {
            m_cableTimer.stop();
            m_cableEcho.clear();
            notices().show(Notices::Kind::Information, kCableOk);
            emit cableTestFinished(true);
        }
        return;
    }
    // Bytes that arrive outside a transfer or cable test are read and dropped. During a transfer,
    // anything past kMaxReceived bytes is dropped as well.
    if (m_running && m_received.size() < kMaxReceived)
        m_received += bytes.left(kMaxReceived - m_received.size());
}

} // namespace torvel::projector
