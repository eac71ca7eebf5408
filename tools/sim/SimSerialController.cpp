/*
 * Emulates the controller's serial end. Bytes from the port or from feed() pile up in a buffer,
 * and takeFrame repeatedly cuts one whole frame off its front. Three eight-byte magic headers
 * select the cable-test echo, the read-back reply or a raw code frame; any other leading byte
 * starts a plain code frame. A stored frame updates the baud code, the parity byte and one of four
 * code slots, and is reported through the log callback and frameHandled. The mode filters replies:
 * Silent suppresses them, and Short and Corrupt alter the read-back.
 */
#include "SimSerialController.h"

namespace torvel::sim {

namespace {
const QByteArray kCodeMagic = QByteArrayLiteral("QMTRDZSZ");
const QByteArray kReadBackMagic = QByteArrayLiteral("QMTRDZCX");
const QByteArray kCableMagic = QByteArrayLiteral("QMTRDZLJ");
// When the buffer grows past this, only its newest 4096 bytes are kept, so the oldest unparsed
// bytes are lost.
constexpr int kMaxBuffer = 4096;
} // namespace

SimSerialController::SimSerialController(std::function<void(const QString&)> log, QObject* parent)
    : QObject(parent), m_log(std::move(log))
{
    // Port input goes through feed, so line bytes and test bytes share the same parser.
    connect(&m_port, &QSerialPort::readyRead, this, [this] { feed(m_port.readAll()); });
}

SimSerialController::~SimSerialController() { close(); }

bool SimSerialController::open(const QString& path, QString* error)
{
    // Closing first lets open be called again with a new path; the line is always set to 9600 8N1.
    close();
    m_port.setPortName(path);
    m_port.setBaudRate(QSerialPort::Baud9600);
    m_port.setParity(QSerialPort::NoParity);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setStopBits(QSerialPort::OneStop);
    if (!m_port.open(QIODevice::ReadWrite)) {
        if (error)
            *error = m_port.errorString();
        return false;
    }
    return true;
}

void SimSerialController::close()
{
    if (m_port.isOpen())
        m_port.close();
}

bool SimSerialController::parseMode(const QString& text, Mode* mode)
{
    static const std::pair<const char*, Mode> modes[] = {
        {"normal", Mode::Normal}, {"silent", Mode::Silent}, {"short", Mode::Short}, {"corrupt", Mode::Corrupt}};
    for (auto [name, m] : modes)
        if (text == QLatin1String(name)) {
            *mode = m;
            return true;
        }
    return false;
}

void SimSerialController::reply(const QByteArray& bytes)
{
    // In Silent mode, or with no open port, replies are dropped, but counters and stored codes
    // still change.
    if (m_mode == Mode::Silent || !m_port.isOpen())
        return;
    m_port.write(bytes);
}

QByteArray SimSerialController::readBackReply() const
{
    // Layout: byte 0 is the baud code, then four blocks of kBlockStride bytes start at 1, 36, 71
    // and 106. Each block holds the slot number, the code length + 1 and up to 33 code bytes. The
    // parity byte sits at 141 (1 + 35 * 4), and the rest up to 280 is zero.
    QByteArray r(kReadBackSize, '\0');
    r[0] = char(m_baud);
    for (int k = 1; k <= 4; ++k) {
        const int at = 1 + kBlockStride * (k - 1);
        const QByteArray& code = m_codes[size_t(k - 1)];
        r[at] = char(k);
        // The length byte is the code size + 1, the same count convention as incoming frames.
        r[at + 1] = char(code.size() + 1);
        for (int i = 0; i < code.size() && i < kMaxCode; ++i)
            r[at + 2 + i] = code[i];
    }
    r[1 + kBlockStride * 4] = char(m_parity);
    return r;
}

void SimSerialController::store(int k, uint8_t baud, const QByteArray& code, uint8_t parity, const char* kind)
{
    m_baud = baud;
    m_parity = parity;
    // Baud and parity are shared by all four slots, so the last stored frame's values win; the
    // code is cut to 33 bytes.
    m_codes[size_t(k - 1)] = code.left(kMaxCode);
    ++m_frames;
    const QString what = QStringLiteral("%1 frame %2: %3").arg(QLatin1String(kind)).arg(k).arg(QString::fromLatin1(code.toHex(' ')));
    if (m_log)
        m_log(what);
    emit frameHandled(what);
}

void SimSerialController::feed(const QByteArray& bytes)
{
    m_buffer += bytes;
    if (m_buffer.size() > kMaxBuffer)
        m_buffer = m_buffer.right(kMaxBuffer);
    // Stops when the buffer is empty or takeFrame needs more bytes.
    while (!m_buffer.isEmpty() && takeFrame()) {
    }
}

// Takes one whole frame from the front of the buffer; false when more bytes are needed.
bool SimSerialController::takeFrame()
{
    const QByteArray& b = m_buffer;
    // A leading 'Q' may start a magic header, so nothing is decided until 8 bytes are present.
    if (b.startsWith('Q')) {
        if (b.size() < 8)
            return false;
        const QByteArray magic = b.left(8);
        if (magic == kCableMagic) {
            m_buffer.remove(0, 8);
            ++m_cableTests;
            emit frameHandled(QStringLiteral("cable test"));
            reply(kCableMagic);
            return true;
        }
        if (magic == kReadBackMagic) {
            m_buffer.remove(0, 8);
            ++m_readBacks;
            QByteArray r = readBackReply();
            // Short sends 279 bytes instead of 280.
            if (m_mode == Mode::Short)
                r.chop(1);
            if (m_mode == Mode::Corrupt)
                r[1 + kBlockStride + 2] = char(uint8_t(r[1 + kBlockStride + 2]) ^ 0x5A);   // first code byte of command 2
            emit frameHandled(QStringLiteral("read-back"));
            // In two pieces, as a real line delivers it.
            reply(r.left(100));
            reply(r.mid(100));
            return true;
        }
        if (magic == kCodeMagic) {
            if (b.size() < 11)
                return false;
            const int k = uint8_t(b[8]);
            // A closing frame is the code magic followed by 05 05 00, 11 bytes in all; it is
            // counted but stores nothing.
            if (k == 5 && uint8_t(b[9]) == 5 && uint8_t(b[10]) == 0) {
                m_buffer.remove(0, 11);
                ++m_closings;
                emit frameHandled(QStringLiteral("closing"));
                return true;
            }
            if (b.size() < 13)
                return false;
            // Raw layout: slot at byte 8, baud at 10, count at 12, count - 1 code bytes from 13,
            // then parity, for 14 + n bytes; a count of 4 gives a 17-byte frame.
            const int n = uint8_t(b[12]) - 1;
            if (k < 1 || k > 4 || n < 0) {
                // A bad slot or a zero count drops only the first byte, so parsing tries again one
                // byte further on.
                m_buffer.remove(0, 1);
                return true;
            }
            if (b.size() < 14 + n)
                return false;
            store(k, uint8_t(b[10]), b.mid(13, n), uint8_t(b[13 + n]), "raw");
            m_buffer.remove(0, 14 + n);
            return true;
        }
        // A 'Q' that starts no known header is dropped one byte at a time.
        m_buffer.remove(0, 1);
        return true;
    }
    // A plain frame: baud code, k, count, count - 1 code bytes, parity.
    if (b.size() < 3)
        return false;
    // For example 0A 02 03 11 22 00 gives baud 0A, slot 2, n 2, code 11 22 and parity 00, taking 4
    // + n = 6 bytes.
    const int k = uint8_t(b[1]);
    const int n = uint8_t(b[2]) - 1;
    if (k < 1 || k > 4 || n < 0) {
        m_buffer.remove(0, 1);
        return true;
    }
    if (b.size() < 4 + n)
        return false;
    store(k, uint8_t(b[0]), b.mid(3, n), uint8_t(b[3 + n]), "plain");
    m_buffer.remove(0, 4 + n);
    return true;
}

} // namespace torvel::sim
