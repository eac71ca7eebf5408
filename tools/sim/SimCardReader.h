#pragma once
// The card reader of a simulated controller. It takes the console's "SETCARD" commands,
// keeps the administrator card and the user cards it is given, and answers: reads with
// packets of up to ten cards (06 CC n cards, five trailing bytes, the last packet ending
// FF 03) or 06 AA 33 33 03 when it holds none; every accepted write with 06 55 30 30 03.
// It can be scripted to answer 06 AA 30 30 03 (reader not responding), to stay silent, or
// to answer from another address.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUdpSocket>
#include <memory>

namespace torvel::sim {

class SimCardReader {
public:
    enum class Mode { Normal, NotResponding, Silent, Elsewhere };

    // The replies to one datagram; false when it is not a well-formed SETCARD command.
    bool handle(const QByteArray& data, QList<QByteArray>* replies);

    Mode mode() const { return m_mode; }
    void setMode(Mode mode) { m_mode = mode; }
    // Where replies come from in mode Elsewhere.
    QString elsewhere() const { return m_elsewhere; }
    void setElsewhere(const QString& address) { m_elsewhere = address; }

    const QList<quint32>& cards() const { return m_cards; }
    void setCards(const QList<quint32>& cards) { m_cards = cards; }
    quint32 adminCard() const { return m_admin; }
    bool hasAdminCard() const { return m_hasAdmin; }
    // Every well-formed command taken, in order.
    const QList<QByteArray>& commands() const { return m_commands; }

    static QByteArray listPacket(const QList<quint32>& cards, bool last);
    static constexpr int kCardsPerPacket = 10;

private:
    Mode m_mode = Mode::Normal;
    QString m_elsewhere;
    QList<quint32> m_cards;
    quint32 m_admin = 0;
    bool m_hasAdmin = false;
    QList<QByteArray> m_commands;
};

// A scripted event for the reader: "cardreader N MODE [ADDRESS]" or "cards N CARD...".
bool scriptCardReader(SimCardReader& reader, const QStringList& words);

// Sends replies from another local address (a reader answering from the wrong host).
class SimElsewhereSender {
public:
    void send(const QString& from, const QByteArray& bytes, const QHostAddress& to, quint16 port);

private:
    std::unique_ptr<QUdpSocket> m_socket;
    QString m_bound;
};

} // namespace torvel::sim
