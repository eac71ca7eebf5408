/*
 * Maps the console's list choices to port settings, converts bytes to and from the receive and
 * send texts, and wraps one QSerialPort whose incoming data leaves only through the received
 * signal.
 */
#include "projector/SerialTerminal.h"

#include "projector/CodeFrames.h"

#include <iterator>

namespace torvel::projector {

namespace {
template <typename T, size_t N>
const T& entry(const T (&table)[N], int index, int fallback)
{
    // An index outside the table, such as -1 from an empty combo box, takes the fallback entry
    // instead.
    return index >= 0 && size_t(index) < N ? table[index] : table[fallback];
}
} // namespace

LineSettings lineSettingsFor(int baudIndex, int parityIndex, int dataIndex, int stopIndex)
{
    // Indexes 4, 2, 1, 1 give "38400,E,7,2"; the fallbacks 2, 0, 0, 0 give 9600, N, 8, 1.
    const TestBaud& b = entry(kTestBauds, baudIndex, 2);
    const TestParity& p = entry(kTestParities, parityIndex, 0);
    const TestDataBits& d = entry(kTestDataBits, dataIndex, 0);
    const TestStopBits& s = entry(kTestStopBits, stopIndex, 0);
    LineSettings out{b.baud, p.parity, d.bits, s.bits, QString()};
    out.text = QStringLiteral("%1,%2,%3,%4")
                   .arg(QLatin1String(b.text), QString(QLatin1Char(p.letter)), QLatin1String(d.text),
                        QLatin1String(s.text));
    return out;
}

QString formatReceived(const QByteArray& bytes, bool hex)
{
    QString out;
    // Hexadecimal takes three characters per byte, so bytes 0x51 0x0A give "51 0a "; in character
    // mode each byte becomes the character with the same code.
    out.reserve(bytes.size() * 3);
    for (char c : bytes) {
        if (hex)
            out += QStringLiteral("%1").arg(uint(uint8_t(c)), 2, 16, QLatin1Char('0'));
        else
            out += QChar(uint8_t(c));
        out += QLatin1Char(' ');
    }
    return out;
}

std::optional<QByteArray> parseSendLine(const QString& line, bool hex)
{
    if (!hex)
        return line.toUtf8();
    QString digits;
    // All whitespace is dropped, even inside a pair, so "5 14D 54" reads as the bytes 51 4D 54.
    for (QChar c : line) {
        if (c.isSpace())
            continue;
        digits += c;
    }
    if (digits.size() % 2 != 0)
        return std::nullopt;
    const QByteArray bytes = hexTextToBytes(digits);
    // A conversion that yields fewer bytes than there are pairs refuses the whole line.
    if (bytes.size() * 2 != digits.size())
        return std::nullopt;
    return bytes;
}

SerialTerminal::SerialTerminal(QObject* parent) : QObject(parent)
{
    connect(&m_port, &QSerialPort::readyRead, this, [this] { emit received(m_port.readAll()); });
}

SerialTerminal::~SerialTerminal() { close(); }

bool SerialTerminal::open(const QString& path, const LineSettings& settings, QString* error)
{
    // Closing first lets a reopen take new settings.
    close();
    m_port.setPortName(path);
    m_port.setBaudRate(settings.baud);
    m_port.setParity(settings.parity);
    m_port.setDataBits(settings.dataBits);
    m_port.setStopBits(settings.stopBits);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    m_port.setReadBufferSize(kBufferSize);
    if (path.isEmpty() || !m_port.open(QIODevice::ReadWrite)) {
        if (error)
            *error = m_port.errorString();
        return false;
    }
    // Input pending from before this open is discarded.
    m_port.clear(QSerialPort::Input);
    return true;
}

void SerialTerminal::close()
{
    if (m_port.isOpen())
        m_port.close();
}

bool SerialTerminal::send(const QByteArray& bytes)
{
    if (!m_port.isOpen())
        return false;
    // True only when write accepts every byte.
    return m_port.write(bytes) == bytes.size();
}

} // namespace torvel::projector
