#pragma once
// The manual serial test console: line settings chosen from five lists, a port that is
// opened and closed by hand, received bytes shown as characters or hexadecimal, and a
// line of bytes (hexadecimal or text) to send.

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QStringList>
#include <optional>

namespace torvel::projector {

// The lists of the console, each entry with what it configures.
struct TestBaud {
    const char* text;
    QSerialPort::BaudRate baud;
};
inline constexpr TestBaud kTestBauds[] = {
    {"2400", QSerialPort::Baud2400},   {"4800", QSerialPort::Baud4800},   {"9600", QSerialPort::Baud9600},
    {"19200", QSerialPort::Baud19200}, {"38400", QSerialPort::Baud38400}, {"57600", QSerialPort::Baud57600},
    {"115200", QSerialPort::Baud115200},
};
struct TestParity {
    const char* text;    // UTF-8
    QSerialPort::Parity parity;
    char letter;         // in the settings text
};
// "奇MASK" is mark parity, as the console has always configured it.
inline constexpr TestParity kTestParities[] = {
    {"无NONE", QSerialPort::NoParity, 'N'},
    {"奇MASK", QSerialPort::MarkParity, 'M'},
    {"偶EVEN", QSerialPort::EvenParity, 'E'},
};
struct TestDataBits {
    const char* text;
    QSerialPort::DataBits bits;
};
inline constexpr TestDataBits kTestDataBits[] = {
    {"8", QSerialPort::Data8}, {"7", QSerialPort::Data7}, {"6", QSerialPort::Data6}};
struct TestStopBits {
    const char* text;
    QSerialPort::StopBits bits;
};
inline constexpr TestStopBits kTestStopBits[] = {{"1", QSerialPort::OneStop}, {"2", QSerialPort::TwoStop}};

struct LineSettings {
    QSerialPort::BaudRate baud = QSerialPort::Baud9600;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    QString text;        // "9600,N,8,1"
};
// From the four list indexes; an index outside a list takes that list's default (9600, N, 8, 1).
LineSettings lineSettingsFor(int baudIndex, int parityIndex, int dataIndex, int stopIndex);

// Received bytes as the receive area shows them: each byte as two lowercase hexadecimal
// digits or as its character, each followed by one space.
QString formatReceived(const QByteArray& bytes, bool hex);

// A line to send: hexadecimal pairs (spaces allowed between pairs) or the text's bytes.
// Nothing for hexadecimal that is not whole pairs of digits.
std::optional<QByteArray> parseSendLine(const QString& line, bool hex);

class SerialTerminal : public QObject {
    Q_OBJECT
public:
    static constexpr int kBufferSize = 1024;
    explicit SerialTerminal(QObject* parent = nullptr);
    ~SerialTerminal() override;

    bool open(const QString& path, const LineSettings& settings, QString* error = nullptr);
    void close();
    bool isOpen() const { return m_port.isOpen(); }
    // Writes the bytes; false when the port is closed.
    bool send(const QByteArray& bytes);
    const QSerialPort& port() const { return m_port; }

signals:
    void received(const QByteArray& bytes);

private:
    QSerialPort m_port;
};

} // namespace torvel::projector
