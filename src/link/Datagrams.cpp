/*
 * Builds and reads the controller link's datagrams. The three controller forms share withAddress's
 * 8-byte magic plus 4 address bytes and differ only in their trailing payload; the 09 form is just
 * the code bytes. Received data is classified by typeCode and read through byteAt, the source
 * table and the alarm mapping. Login and relay texts are plain concatenations, and the GBK
 * conversions fall back to Latin-1 when that codec is unavailable.
 */
#include "link/Datagrams.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace torvel::link {

namespace {
QByteArray withAddress(const char* magic, const QByteArray& octets)
{
    // Exactly kMagicSize bytes are copied, so the magic's terminating zero is not sent.
    QByteArray out(magic, kMagicSize);
    // Fewer than four octets are padded with zero bytes and extra ones are cut, so the result is
    // always 12 bytes: the two octets 0A 01 give 0A 01 00 00.
    QByteArray addr = octets.left(4);
    addr.resize(4, '\0');
    out += addr;
    return out;
}
} // namespace

bool isAddressingReply(const QByteArray& data)
{
    return data.size() >= kAddressingReplySize && data.startsWith(kMagicFeedback) && byteAt(data, 12) == 0x00
        && byteAt(data, 13) == 0x03;
}

QByteArray buildCommandForm(const QByteArray& octets, uint8_t c1, uint8_t c2)
{
    QByteArray out = withAddress(kMagicCommand, octets);
    out += char(c1);
    out += char(c2);
    return out;
}

QByteArray buildQueryForm(const QByteArray& octets)
{
    QByteArray out = withAddress(kMagicQuery, octets);
    out += char(kQueryPayload);
    out += char(kQueryPayload);
    return out;
}

QByteArray buildExtendedForm(const QByteArray& octets)
{
    QByteArray out = withAddress(kMagicExtended, octets);
    out.append(reinterpret_cast<const char*>(kExtendedPayload), sizeof kExtendedPayload);
    return out;
}

QByteArray build09Form(uint8_t c1, uint8_t c2)
{
    QByteArray out;
    // A zero c1 gives an empty datagram even when c2 is nonzero.
    if (c1 == 0)
        return out;
    out += char(c1);
    if (c2 != 0)
        out += char(c2);
    return out;
}

QString typeCode(const QByteArray& data)
{
    // Each byte is printed as a signed number, so 0xD3 gives "-45". The two numbers are joined
    // with no separator: 0x11 0x22 gives "1734", which is kind::kStatus09.
    return QString::number(static_cast<int8_t>(byteAt(data, 0))) + QString::number(static_cast<int8_t>(byteAt(data, 1)));
}

QString hexText(const QByteArray& data)
{
    return QString::fromLatin1(data.toHex().toUpper());
}

QString swipeCardNumberFromHex(const QString& hex)
{
    QString out;
    // The first four hex digits are the two swipe header bytes and are skipped. A shorter text
    // yields fewer pairs, and a trailing single digit is read as a pair of its own.
    const QString digits = hex.mid(4, 20);
    for (int i = 0; i < digits.size(); i += 2) {
        // The pair is read as a decimal number the way atoi reads it: leading digits only.
        const QString pair = digits.mid(i, 2);
        int value = 0;
        for (QChar ch : pair) {
            if (!ch.isDigit())
                break;
            value = value * 10 + ch.digitValue();
        }
        // A pair is "35" gives 5, and "3A" reads as 3 and gives "-27". A pair with no leading
        // digit reads as 0 and gives "-30".
        out += QString::number(value - 30);
    }
    return out;
}

QByteArray buildCardSwipe(const QString& tenDigits)
{
    QByteArray out;
    out += char(kSwipe0);
    out += char(kSwipe1);
    out += tenDigits.toLatin1();
    return out;
}

namespace {
constexpr SourceInfo kSources[] = {
    {Source::Desktop, 'F', "tai"},
    {Source::Notebook, 'E', "[note]"},
    {Source::DigitalVisualiser, 'G', "shuzi"},
    {Source::VgaMedia, 0, nullptr},
    {Source::Dvd, 'K', "video"},
    {Source::VideoRecorder, 'H', "luxiang"},
    {Source::AudioRecorder, 'L', "luyin"},
    {Source::Media, 'I', "meiti"},
    {Source::AnalogueVisualiser, 'J', "moni"},
    {Source::Video1, 0, nullptr},
    {Source::Video2, 0, nullptr},
    {Source::Video3, 0, nullptr},
};
} // namespace

const SourceInfo* sourceByCode10(uint8_t code)
{
    // The enum's value is the 10 report's source code, so the match is a plain linear search.
    for (const SourceInfo& s : kSources)
        if (uint8_t(s.source) == code)
            return &s;
    return nullptr;
}

const SourceInfo* sourceByLetter09(uint8_t letter)
{
    // Entries with letter 0 are skipped, so a zero letter never matches any source.
    for (const SourceInfo& s : kSources)
        if (s.letter09 && uint8_t(s.letter09) == letter)
            return &s;
    return nullptr;
}

AlarmCause mapAlarmByte(uint8_t byte, Generation generation)
{
    // In the 10 mapping, 1 means cleared and 0 means projector. 0x32 and 0x33 mean the same as in
    // the 09 mapping, and every other byte gives None.
    if (generation == Generation::V10) {
        switch (byte) {
        case 1: return AlarmCause::Cleared;
        case 0: return AlarmCause::Projector;
        case 0x32: return AlarmCause::Door;
        case 0x33: return AlarmCause::Both;
        default: return AlarmCause::None;
        }
    }
    switch (byte) {
    case 0x30: return AlarmCause::Cleared;
    case 0x31: return AlarmCause::Projector;
    case 0x32: return AlarmCause::Door;
    case 0x33: return AlarmCause::Both;
    default: return AlarmCause::None;
    }
}

QByteArray buildLogin(const QByteArray& account, const QByteArray& password)
{
    return kLoginPrefix + account + kLoginSeparator + password;
}

QByteArray buildRelay(const QString& targetIp, uint8_t c1, uint8_t c2, char separator)
{
    QByteArray out = kRelayPrefix + targetIp.toLatin1();
    out += separator;
    out += char(c1);
    out += char(c2);
    return out;
}

QString decodeGbk(const QByteArray& bytes)
{
    QStringDecoder decoder("GBK");
    // Without the codec, each byte becomes the Latin-1 character of the same value.
    if (!decoder.isValid())
        return QString::fromLatin1(bytes);
    return decoder.decode(bytes);
}

QByteArray encodeGbk(const QString& text)
{
    QStringEncoder encoder("GBK");
    if (!encoder.isValid())
        return text.toLatin1();
    return encoder.encode(text);
}

} // namespace torvel::link
