#include "setup/SetupDatagrams.h"

#include <QStringList>

namespace torvel::setup {

namespace {
void putAddress(QByteArray& d, quint32 a)
{
    d += char(a >> 24);
    d += char(a >> 16);
    d += char(a >> 8);
    d += char(a);
}

quint32 getAddress(const QByteArray& d, int at)
{
    // Each byte is cast to uint8_t first, so a byte of 0x80 or more is not sign-extended into the
    // upper bits.
    return quint32(uint8_t(d[at])) << 24 | quint32(uint8_t(d[at + 1])) << 16 | quint32(uint8_t(d[at + 2])) << 8
        | quint32(uint8_t(d[at + 3]));
}
} // namespace

QByteArray buildQuery(quint32 address)
{
    // 8 magic bytes + 4 address bytes + 2 code bytes = kQuerySize (14).
    QByteArray d(kMagicSetup, kMagicSize);
    putAddress(d, address);
    d += char(kQueryCode[0]);
    d += char(kQueryCode[1]);
    return d;
}

QByteArray buildChange(const SetupFields& f)
{
    // 8 + 4 + 2 + four addresses (16) + 6 MAC bytes + 2 flag bytes = kChangeSize (38).
    QByteArray d(kMagicSetup, kMagicSize);
    putAddress(d, f.target);
    d += char(kChangeCode[0]);
    d += char(kChangeCode[1]);
    putAddress(d, f.server);
    putAddress(d, f.controller);
    putAddress(d, f.netmask);
    putAddress(d, f.gateway);
    for (uint8_t b : f.mac)
        d += char(b);
    d += char(f.pcAutoOn ? kAutoOnYes : kAutoOnNo);
    d += char(f.projectorAutoOn ? kAutoOnYes : kAutoOnNo);
    return d;
}

ReplyKind parseReply(const QByteArray& data, SetupReply* reply)
{
    // The length and code bytes are checked before the magic, so a 38-byte datagram with code 00
    // 03 under a different magic is reported as Foreign and not as NotAReply.
    if (data.size() < kReplySize || uint8_t(data[kOffCode]) != kChangeCode[0]
        || uint8_t(data[kOffCode + 1]) != kChangeCode[1])
        return ReplyKind::NotAReply;
    if (!data.startsWith(QByteArray(kMagicReply, kMagicSize)))
        return ReplyKind::Foreign;
    // A null reply only classifies the datagram.
    if (reply) {
        reply->target = getAddress(data, kOffTarget);
        reply->controller = getAddress(data, kOffController);
        reply->netmask = getAddress(data, kOffNetmask);
        reply->gateway = getAddress(data, kOffGateway);
        reply->pcAutoOn = uint8_t(data[kOffPcAutoOn]) == kAutoOnYes;
        reply->projectorAutoOn = uint8_t(data[kOffProjectorAutoOn]) == kAutoOnYes;
    }
    return ReplyKind::Reply;
}

std::optional<uint8_t> parseMacField(const QString& text)
{
    if (text.size() != 2)
        return std::nullopt;
    bool ok = false;
    const uint v = text.toUInt(&ok, 16);
    // Beyond base-16 parsing, both characters must be letters or digits, which refuses a sign or a
    // blank inside the two characters.
    if (!ok || !text[0].isLetterOrNumber() || !text[1].isLetterOrNumber())
        return std::nullopt;
    return uint8_t(v);
}

AddressText parseDottedQuad(const QString& text, quint32* address)
{
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    // "1.2.3" and "1.2.3.4.5" both count as Incomplete, as does "1..2.3" through its empty part.
    if (parts.size() != 4)
        return AddressText::Incomplete;
    quint32 value = 0;
    for (const QString& p : parts) {
        if (p.isEmpty())
            return AddressText::Incomplete;
        if (p.size() > 3)
            return AddressText::Invalid;
        // Digits are checked here because toUInt alone would also accept a sign; "027" then reads
        // as 27.
        for (QChar c : p)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return AddressText::Invalid;
        const uint part = p.toUInt();
        if (part > 255)
            return AddressText::Invalid;
        value = value << 8 | part;
    }
    if (address)
        *address = value;
    return AddressText::Ok;
}

bool isContiguousMask(quint32 mask)
{
    if (mask == 0)
        return false;
    const quint32 inverted = ~mask;
    return (inverted & (inverted + 1)) == 0;   // the zeros form one block at the right
}

bool isUsableHost(quint32 a, quint32 mask)
{
    if ((a >> 24) == 0 || (a >> 24) >= 224)
        return false;
    if (isContiguousMask(mask) && ~mask > 1) {
        const quint32 host = a & ~mask;
        if (host == 0 || host == ~mask)
            return false;
    }
    return true;
}

QString addressText(quint32 a)
{
    return QStringLiteral("%1.%2.%3.%4").arg(a >> 24).arg((a >> 16) & 0xFF).arg((a >> 8) & 0xFF).arg(a & 0xFF);
}

} // namespace torvel::setup
