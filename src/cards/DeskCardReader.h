#pragma once
// The desk card reader on a serial line (9600 baud, 8 data bits, no parity, 1 stop bit):
// one frame per swipe, 3C 0B and the card number as ten ASCII digits.

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QStringList>

namespace torvel::cards {

// Takes bytes as they come and hands out whole frames only; after noise or a broken
// frame it resynchronises on the next 3C 0B.
class DeskFrameParser {
public:
    static constexpr int kFrameLength = 12;
    // The card numbers of every frame completed by these bytes, in order.
    QStringList feed(const QByteArray& bytes);
    int buffered() const { return int(m_buffer.size()); }

private:
    QByteArray m_buffer;
};

class DeskCardReader : public QObject {
    Q_OBJECT
public:
    explicit DeskCardReader(QObject* parent = nullptr);
    // Opens the port (a name such as "ttyS0" or a path); a port already open is closed
    // and opened again. False with the reason when it cannot be opened.
    bool open(const QString& portName, QString* error = nullptr);
    void close();
    bool isOpen() const { return m_port.isOpen(); }
    // The port named in the settings ("cards/desk_reader_port" of torvel.ini).
    static QString configuredPort();

signals:
    void cardSwiped(const QString& card);

private:
    void onReadyRead();
    QSerialPort m_port;
    DeskFrameParser m_parser;
};

} // namespace torvel::cards
