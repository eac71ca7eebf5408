/*
 * Encodes card numbers, builds the card readers' command datagrams, and classifies the datagrams
 * the readers send back. buildCommand checks the card count against the command's row in
 * kCommandForms. It then frames the lead byte, the code, the optional count, the cards most
 * significant byte first, the checksum and the end byte behind the magic and the body length.
 * parseReply picks the first kReplyForms entry whose lead the datagram starts with. For card lists
 * and swipes it checks the length before reading the payload, so a short datagram becomes
 * Malformed.
 */
#include "cards/CardProtocol.h"

#include <algorithm>

namespace torvel::cards {

namespace {

// Command datagram: "SETCARD", length of what follows, 0x06, command code, [n], cards,
// [X], 0x03. X is the exclusive-or of the card bytes only.
constexpr uint8_t kCommandLead = 0x06;
constexpr uint8_t kCommandEnd = 0x03;

// Each row gives the minimum and maximum card count and whether a count byte is sent; buildCommand
// refuses any other count.
constexpr CardCommandForm kCommandForms[] = {
    {CardCommand::SetUsers, "set user cards", 1, kMaxCardsPerDatagram, true},
    {CardCommand::DeleteUsers, "delete user cards", 1, kMaxCardsPerDatagram, true},
    {CardCommand::SetAdmin, "set administrator card", 1, 1, false},
    {CardCommand::DeleteAll, "delete all cards", 0, 0, false},
    {CardCommand::Read, "read card list", 0, 0, false},
};

// Replies, recognised by their first bytes.
struct ReplyForm {
    ReplyKind kind;
    QByteArray lead;     // first bytes
    const char* meaning;
};
// Checked in this order; the first lead that matches decides the kind.
const ReplyForm kReplyForms[] = {
    {ReplyKind::Ack, QByteArray::fromHex("0655303003"), "acknowledgement"},
    {ReplyKind::NotResponding, QByteArray::fromHex("06AA303003"), "reader does not respond"},
    {ReplyKind::Recognised, QByteArray::fromHex("06AA313103"), "recognised, no meaning attached"},
    {ReplyKind::Empty, QByteArray::fromHex("06AA333303"), "reader holds no cards"},
    {ReplyKind::CardList, QByteArray::fromHex("06CC"), "card-list packet"},
    {ReplyKind::Swipe, QByteArray::fromHex("3C0B"), "card swipe readout"},
};

// Card-list packet: 06 CC n, n cards of four bytes, five trailing bytes of which the last
// two are FF 03 in the packet that ends the listing.
constexpr int kListHeader = 3;
constexpr int kListTrailer = 5;
// Swipe: 3C 0B and ten ASCII digits.
constexpr int kSwipeLength = 12;

// Most significant byte first, the same order cardAt reads.
void appendCard(QByteArray& out, quint32 card)
{
    out += char(card >> 24);
    out += char(card >> 16);
    out += char(card >> 8);
    out += char(card);
}

quint32 cardAt(const QByteArray& data, int pos)
{
    return quint32(uint8_t(data[pos])) << 24 | quint32(uint8_t(data[pos + 1])) << 16 |
           quint32(uint8_t(data[pos + 2])) << 8 | quint32(uint8_t(data[pos + 3]));
}

} // namespace

// Pads to ten digits: 42 gives "0000000042", so every card text is ten characters long.
QString cardText(quint32 card) { return QStringLiteral("%1").arg(card, 10, 10, QLatin1Char('0')); }

std::optional<quint32> parseCardText(const QString& text)
{
    if (text.size() != 10)
        return std::nullopt;
    // Ten digits fit in 64 bits (at most 9999999999), so the range check below sees the true
    // value: "4294967296" is refused rather than wrapped.
    quint64 v = 0;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        v = v * 10 + quint64(c.unicode() - '0');
    }
    if (v > 0xFFFFFFFFull)
        return std::nullopt;
    return quint32(v);
}

QString invalidCardMessage(const QString& text)
{
    return QStringLiteral("卡号'%1'无效：卡号必须是十位数字，且不大于4294967295！").arg(text);
}

const CardCommandForm& commandForm(CardCommand code)
{
    for (const CardCommandForm& f : kCommandForms)
        if (f.code == code)
            return f;
    // An unknown code gets the last form, Read.
    return kCommandForms[std::size(kCommandForms) - 1];
}

uint8_t cardChecksum(std::span<const quint32> cards)
{
    uint8_t x = 0;
    // Example: card 0x01020304 gives 01 ^ 02 ^ 03 ^ 04 = 04.
    for (quint32 c : cards)
        x ^= uint8_t(c >> 24) ^ uint8_t(c >> 16) ^ uint8_t(c >> 8) ^ uint8_t(c);
    return x;
}

QByteArray buildCommand(CardCommand code, std::span<const quint32> cards)
{
    const CardCommandForm& form = commandForm(code);
    const int n = int(cards.size());
    // Example: DeleteAll with one card, or SetUsers with eleven, gives an empty array.
    if (n < form.minCards || n > form.maxCards)
        return {};
    QByteArray body;
    body += char(kCommandLead);
    body += char(uint8_t(code));
    if (form.countByte)
        body += char(n);
    for (quint32 c : cards)
        appendCard(body, c);
    // Commands without cards carry no checksum byte.
    if (n > 0)
        body += char(cardChecksum(cards));
    body += char(kCommandEnd);
    // The length byte counts the body only. SetUsers with two cards gives a body of 06 05 02,
    // eight card bytes, the checksum and 03, which is 13 bytes, sent as "SETCARD", 13, body.
    // DeleteAll gives the 3-byte body 06 08 03.
    return QByteArray(kCommandMagic) + char(body.size()) + body;
}

QList<QList<quint32>> chunkCards(const QList<quint32>& cards)
{
    QList<QList<quint32>> chunks;
    // 23 cards give chunks of 10, 10 and 3; an empty list gives no chunks.
    for (qsizetype i = 0; i < cards.size(); i += kMaxCardsPerDatagram)
        chunks.append(cards.mid(i, kMaxCardsPerDatagram));
    return chunks;
}

CardReply parseReply(const QByteArray& data)
{
    CardReply r;
    for (const ReplyForm& f : kReplyForms) {
        if (!data.startsWith(f.lead))
            continue;
        r.kind = f.kind;
        break;
    }
    if (r.kind == ReplyKind::CardList) {
        // The count is checked against the length before any card is read.
        if (data.size() < kListHeader + kListTrailer) {
            r.kind = ReplyKind::Malformed;
            return r;
        }
        const int n = uint8_t(data[2]);
        // Example: n = 2 gives end = 11, so at least 16 bytes are needed, and the trailer's last
        // two bytes sit at 14 and 15.
        const int end = kListHeader + 4 * n;
        if (data.size() < end + kListTrailer) {
            r.kind = ReplyKind::Malformed;
            return r;
        }
        r.cards.reserve(n);
        for (int i = 0; i < n; ++i)
            r.cards.append(cardAt(data, kListHeader + 4 * i));
        r.lastPacket = uint8_t(data[end + 3]) == 0xFF && uint8_t(data[end + 4]) == 0x03;
    } else if (r.kind == ReplyKind::Swipe) {
        if (data.size() < kSwipeLength) {
            r.kind = ReplyKind::Malformed;
            return r;
        }
        // Bytes after the twelfth are ignored.
        const QByteArray digits = data.mid(2, 10);
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            r.kind = ReplyKind::Malformed;
            return r;
        }
        r.swipe = QString::fromLatin1(digits);
    }
    return r;
}

const char* replyMeaning(ReplyKind kind)
{
    for (const ReplyForm& f : kReplyForms)
        if (f.kind == kind)
            return f.meaning;
    // These are the two kinds outside the table.
    return kind == ReplyKind::Malformed ? "malformed card-reader reply" : "not a card-reader reply";
}

} // namespace torvel::cards
