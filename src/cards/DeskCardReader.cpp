/*
 * Turns the bytes arriving on the desk reader's serial port into card numbers. DeskCardReader owns
 * the port and one DeskFrameParser. Each readyRead passes every available byte to the parser,
 * which keeps an unfinished tail between calls and returns the numbers of the frames just
 * completed. Each number is then emitted as cardSwiped, in arrival order. open replaces the
 * parser, so bytes left over from an earlier session never become part of a new frame.
 */
#include "cards/DeskCardReader.h"

#include "data/Settings.h"

#include <QSettings>
#include <algorithm>

namespace torvel::cards {

namespace {
const QByteArray kFrameLead("\x3C\x0B", 2);
}

// Example: "41 3C 0B" then "1234567890" in a second call. The first call drops 41 and keeps the 10
// bytes from the lead on, fewer than 12. The second call completes the frame and returns
// "1234567890" with an empty buffer.
QStringList DeskFrameParser::feed(const QByteArray& bytes)
{
    m_buffer += bytes;
    QStringList cards;
    for (;;) {
        const qsizetype at = m_buffer.indexOf(kFrameLead);
        if (at < 0) {
            // Keep a last 3C that may begin the next frame.
            m_buffer = m_buffer.endsWith('\x3C') ? QByteArray("\x3C", 1) : QByteArray();
            break;
        }
        // Bytes before the lead can never belong to a frame.
        m_buffer.remove(0, at);
        if (m_buffer.size() < kFrameLength)
            break;
        const QByteArray digits = m_buffer.mid(2, 10);
        if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            cards.append(QString::fromLatin1(digits));
            m_buffer.remove(0, kFrameLength);
        } else {
            // Dropping only the lead's first byte lets a lead inside the rejected bytes still be
            // found.
            m_buffer.remove(0, 1);   // not a frame: look for the next lead
        }
    }
    return cards;
}

DeskCardReader::DeskCardReader(QObject* parent) : QObject(parent)
{
    connect(&m_port, &QSerialPort::readyRead, this, &DeskCardReader::onReadyRead);
}

QString DeskCardReader::configuredPort()
{
    QSettings ini(appSettings().filePath(QStringLiteral("torvel.ini")), QSettings::IniFormat);
    return ini.value(QStringLiteral("cards/desk_reader_port"), QStringLiteral("ttyS0")).toString().trimmed();
}

bool DeskCardReader::open(const QString& portName, QString* error)
{
    if (m_port.isOpen())
        m_port.close();
    // A fresh parser discards any partial frame from the previous port.
    m_parser = DeskFrameParser();
    m_port.setPortName(portName);
    m_port.setBaudRate(QSerialPort::Baud9600);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setParity(QSerialPort::NoParity);
    m_port.setStopBits(QSerialPort::OneStop);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    m_port.setReadBufferSize(1024);
    // An empty name fails without trying the port and reports "no port".
    if (portName.isEmpty() || !m_port.open(QIODevice::ReadWrite)) {
        if (error)
            *error = portName.isEmpty() ? QStringLiteral("no port") : m_port.errorString();
        return false;
    }
    // Clears input the port has queued but not yet delivered, so only swipes made after opening
    // are read.
    m_port.clear(QSerialPort::Input);
    return true;
}

void DeskCardReader::close()
{
    if (m_port.isOpen())
        m_port.close();
}

void DeskCardReader::onReadyRead()
{
    for (const QString& card : m_parser.feed(m_port.readAll()))
        emit cardSwiped(card);
}

} // namespace torvel::cards
