#include "setup/SetupDatagrams.h"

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
    return quint32(uint8_t(d[at])) << 24 | quint32(uint8_t(d[at + 1])) << 16 | quint32(uint8_t(d[at + 2])) << 8
        | quint32(uint8_t(d[at + 3]));
}
} // namespace

QByteArray buildQuery(quint32 address)
{
    QByteArray d(kMagicSetup, kMagicSize);
    putAddress(d, address);
    d += char(kQueryCode[0]);
    d += char(kQueryCode[1]);
    return d;
}

QByteArray buildChange(const SetupFields& f)
{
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
    if (data.size() < kReplySize || uint8_t(data[kOffCode]) != kChangeCode[0]
        || uint8_t(data[kOffCode + 1]) != kChangeCode[1])
        return ReplyKind::NotAReply;
    if (!data.startsWith(QByteArray(kMagicReply, kMagicSize)))
        return ReplyKind::Foreign;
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
    if (!ok || !text[0].isLetterOrNumber() || !text[1].isLetterOrNumber())
        return std::nullopt;
    return uint8_t(v);
}

QString addressText(quint32 a)
{
    return QStringLiteral("%1.%2.%3.%4").arg(a >> 24).arg((a >> 16) & 0xFF).arg((a >> 8) & 0xFF).arg(a & 0xFF);
}

} // namespace torvel::setup
