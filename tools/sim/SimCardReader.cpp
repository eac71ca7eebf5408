/*
 * Parses SETCARD datagrams, checks their framing for each command code, records each accepted one,
 * then changes the card list or administrator card and appends the replies the current mode calls
 * for. listPacket builds one read reply from up to kCardsPerPacket cards, and handle splits the
 * held list across as many packets as needed. scriptCardReader turns script words into a new card
 * list or a mode. SimElsewhereSender sends bytes from a UDP socket bound to a chosen local address
 * and reuses that socket while the address stays the same.
 */
#include "SimCardReader.h"

namespace torvel::sim {

namespace {
const QByteArray kAck = QByteArray::fromHex("0655303003");
const QByteArray kNotResponding = QByteArray::fromHex("06AA303003");
const QByteArray kEmpty = QByteArray::fromHex("06AA333303");

// Reads four bytes from pos as a big-endian card number: bytes 00 01 02 03 give 0x00010203. The
// caller must make sure pos + 3 is inside d.
quint32 cardAt(const QByteArray& d, int pos)
{
    return quint32(uint8_t(d[pos])) << 24 | quint32(uint8_t(d[pos + 1])) << 16 | quint32(uint8_t(d[pos + 2])) << 8 |
           quint32(uint8_t(d[pos + 3]));
}

// The cards of a set or delete command after its checks (length, count, checksum, end).
bool readCards(const QByteArray& d, int first, int n, QList<quint32>* cards)
{
    // The datagram must end exactly after n four-byte cards, one checksum byte and the 0x03 end
    // byte; with first 11 and n 2 the size must be 21.
    if (d.size() != first + 4 * n + 2 || uint8_t(d[d.size() - 1]) != 0x03)
        return false;
    // The checksum is the XOR of every card byte, compared with the byte right after the cards.
    uint8_t x = 0;
    for (int i = first; i < first + 4 * n; ++i)
        x ^= uint8_t(d[i]);
    if (x != uint8_t(d[first + 4 * n]))
        return false;
    // Cards are appended only after every check has passed, so a rejected datagram leaves the list
    // as it was.
    for (int i = 0; i < n; ++i)
        cards->append(cardAt(d, first + 4 * i));
    return true;
}
} // namespace

QByteArray SimCardReader::listPacket(const QList<quint32>& cards, bool last)
{
    QByteArray p = QByteArray::fromHex("06CC");
    p += char(cards.size());
    for (quint32 c : cards) {
        p += char(c >> 24);
        p += char(c >> 16);
        p += char(c >> 8);
        p += char(c);
    }
    // The trailer is always five bytes; only the packet flagged last differs from the others.
    p += QByteArray::fromHex(last ? "000000FF03" : "0000000003");
    return p;
}

bool SimCardReader::handle(const QByteArray& d, QList<QByteArray>* replies)
{
    // Byte 7 must equal the number of bytes after it, and byte 8 must be 0x06; the size check
    // comes first so bytes 7 to 10 exist. An 11-byte read command carries 3 at byte 7.
    if (!d.startsWith("SETCARD") || d.size() < 11 || uint8_t(d[7]) != d.size() - 8 || uint8_t(d[8]) != 0x06)
        return false;
    const uint8_t code = uint8_t(d[9]);
    QList<quint32> cards;
    bool ok = false;
    switch (code) {
    case 0x09:   // read
    case 0x08:   // delete all
        ok = d.size() == 11 && uint8_t(d[10]) == 0x03;
        break;
    case 0x07:   // administrator card
        ok = readCards(d, 10, 1, &cards);
        break;
    case 0x05:   // set user cards
    case 0x06: { // delete user cards
        const int n = uint8_t(d[10]);
        // The count at byte 10 must be 1 to 10, and readCards then requires a size of 11 + 4n + 2.
        ok = n >= 1 && n <= 10 && readCards(d, 11, n, &cards);
        break;
    }
    default:
        break;
    }
    if (!ok)
        return false;
    // The command is recorded before the mode is checked, so Silent and NotResponding still log it
    // but change no cards.
    m_commands.append(d);
    if (m_mode == Mode::Silent)
        return true;
    if (m_mode == Mode::NotResponding) {
        replies->append(kNotResponding);
        return true;
    }
    switch (code) {
    case 0x09:
        if (m_cards.isEmpty()) {
            replies->append(kEmpty);
            break;
        }
        // One packet is sent per ten cards, and the flag marks the packet that reaches the end: 25
        // cards give packets at 0, 10 and 20, and only the third is last (20 + 10 >= 25).
        for (qsizetype i = 0; i < m_cards.size(); i += kCardsPerPacket)
            replies->append(listPacket(m_cards.mid(i, kCardsPerPacket), i + kCardsPerPacket >= m_cards.size()));
        break;
    case 0x08:
        m_cards.clear();
        replies->append(kAck);
        break;
    case 0x07:
        m_admin = cards.first();
        m_hasAdmin = true;
        replies->append(kAck);
        break;
    // Adds only cards not already held; cards given through setCards are not checked this way.
    case 0x05:
        for (quint32 c : cards)
            if (!m_cards.contains(c))
                m_cards.append(c);
        replies->append(kAck);
        break;
    case 0x06:
        for (quint32 c : cards)
            m_cards.removeAll(c);
        replies->append(kAck);
        break;
    }
    return true;
}

bool scriptCardReader(SimCardReader& reader, const QStringList& w)
{
    // The word at index 1 is skipped and cards start at index 2. Any word that is not a number
    // rejects the whole line and leaves the reader unchanged; a line with no cards empties the
    // list.
    if (w.value(0) == QLatin1String("cards")) {
        QList<quint32> cards;
        for (qsizetype i = 2; i < w.size(); ++i) {
            bool ok = false;
            const quint32 card = w[i].toUInt(&ok);
            if (!ok)
                return false;
            cards.append(card);
        }
        reader.setCards(cards);
        return true;
    }
    // The mode is the third word; "from" also needs an IPv4 address as the fourth word, stored
    // before the mode is switched.
    const QString mode = w.value(2);
    if (mode == QLatin1String("normal"))
        reader.setMode(SimCardReader::Mode::Normal);
    else if (mode == QLatin1String("not-responding"))
        reader.setMode(SimCardReader::Mode::NotResponding);
    else if (mode == QLatin1String("silent"))
        reader.setMode(SimCardReader::Mode::Silent);
    else if (mode == QLatin1String("from") && QHostAddress(w.value(3)).protocol() == QAbstractSocket::IPv4Protocol) {
        reader.setElsewhere(w.value(3));
        reader.setMode(SimCardReader::Mode::Elsewhere);
    } else {
        return false;
    }
    return true;
}

void SimElsewhereSender::send(const QString& from, const QByteArray& bytes, const QHostAddress& to, quint16 port)
{
    // A new socket, bound to from on any free port, replaces the old one when there is none or the
    // address has changed; a failed bind drops this datagram.
    if (!m_socket || m_bound != from) {
        m_socket = std::make_unique<QUdpSocket>();
        m_bound = from;
        if (!m_socket->bind(QHostAddress(from), 0))
            return;
    }
    m_socket->writeDatagram(bytes, to, port);
}

} // namespace torvel::sim
