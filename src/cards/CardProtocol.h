#pragma once
// The card readers of the classroom controllers: card numbers, the "SETCARD" command
// datagrams the console sends, and the replies the readers send back. Every form and
// every reply appears once in the tables of CardProtocol.cpp.

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>
#include <span>

namespace torvel::cards {

// --- card numbers ---
// A card is a 32-bit unsigned value, written as ten decimal digits with leading zeros.
QString cardText(quint32 card);
// The value of a card text: exactly ten ASCII digits, at most 4294967295. Anything else
// is refused (never reduced into another card).
std::optional<quint32> parseCardText(const QString& text);
// The message shown for a refused card text.
QString invalidCardMessage(const QString& text);

// --- commands (console to the controller's port) ---
enum class CardCommand : uint8_t {
    SetUsers = 0x05,
    DeleteUsers = 0x06,
    SetAdmin = 0x07,
    DeleteAll = 0x08,
    Read = 0x09,
};

struct CardCommandForm {
    CardCommand code;
    const char* meaning;
    int minCards, maxCards;   // cards carried (0 for none)
    bool countByte;           // a byte n precedes the cards
};
const CardCommandForm& commandForm(CardCommand code);

inline constexpr int kMaxCardsPerDatagram = 10;
inline constexpr char kCommandMagic[] = "SETCARD";

// The datagram of a command; cards outside the form's count give an empty array.
QByteArray buildCommand(CardCommand code, std::span<const quint32> cards = {});
// The exclusive-or of every byte of the cards as they travel (four bytes each, MSB first).
uint8_t cardChecksum(std::span<const quint32> cards);
// Cuts a list into chunks of at most kMaxCardsPerDatagram, in order.
QList<QList<quint32>> chunkCards(const QList<quint32>& cards);

// --- replies (controller to the console) ---
enum class ReplyKind {
    None,            // not a card-reader reply
    Ack,             // 06 55 30 30 03
    NotResponding,   // 06 AA 30 30 03: the reader does not respond
    Recognised,      // 06 AA 31 31 03: known, no meaning attached
    Empty,           // 06 AA 33 33 03: the reader holds no cards
    CardList,        // 06 CC n cards… five trailing bytes
    Swipe,           // 3C 0B and ten ASCII digits
    Malformed,       // starts like a card list or a swipe but does not hold one
};

struct CardReply {
    ReplyKind kind = ReplyKind::None;
    QList<quint32> cards;       // CardList
    bool lastPacket = false;    // CardList: the trailer ends FF 03
    QString swipe;              // Swipe: the ten digits
};

// Reads one received datagram. Never reads beyond its length.
CardReply parseReply(const QByteArray& data);
// The meaning of a reply kind, for logs.
const char* replyMeaning(ReplyKind kind);

} // namespace torvel::cards
