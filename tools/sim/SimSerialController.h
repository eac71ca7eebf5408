#pragma once
// A classroom controller's serial side on a pseudo-terminal (one end of a socat pair): it
// echoes the cable test, stores the code frames it receives (raw "QMTRDZSZ" frames and
// plain frames) and answers the read-back request with its table in the 280-byte block
// layout. It can be scripted to stay silent, answer short or corrupt one byte.

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <array>
#include <functional>

namespace torvel::sim {

class SimSerialController : public QObject {
    Q_OBJECT
public:
    enum class Mode { Normal, Silent, Short, Corrupt };
    static constexpr int kReadBackSize = 280;
    static constexpr int kBlockStride = 35;
    static constexpr int kMaxCode = 33;

    explicit SimSerialController(std::function<void(const QString&)> log = {}, QObject* parent = nullptr);
    ~SimSerialController() override;

    bool open(const QString& path, QString* error = nullptr);
    void close();
    void setMode(Mode m) { m_mode = m; }
    Mode mode() const { return m_mode; }
    static bool parseMode(const QString& text, Mode* mode);

    // What the controller holds.
    uint8_t baudCode() const { return m_baud; }
    uint8_t parityByte() const { return m_parity; }
    QByteArray code(int k) const { return k >= 1 && k <= 4 ? m_codes[size_t(k - 1)] : QByteArray(); }
    int framesStored() const { return m_frames; }
    int closingFrames() const { return m_closings; }
    int cableTests() const { return m_cableTests; }
    int readBacks() const { return m_readBacks; }
    QByteArray readBackReply() const;   // the reply as it would be sent in normal mode

    // Feeds bytes as if they had arrived on the line (also used by the port's notification).
    void feed(const QByteArray& bytes);

signals:
    void frameHandled(const QString& what);

private:
    void reply(const QByteArray& bytes);
    bool takeFrame();
    void store(int k, uint8_t baud, const QByteArray& code, uint8_t parity, const char* kind);

    std::function<void(const QString&)> m_log;
    QSerialPort m_port;
    QByteArray m_buffer;
    Mode m_mode = Mode::Normal;
    uint8_t m_baud = 0, m_parity = 0;
    std::array<QByteArray, 4> m_codes;
    int m_frames = 0, m_closings = 0, m_cableTests = 0, m_readBacks = 0;
};

} // namespace torvel::sim
