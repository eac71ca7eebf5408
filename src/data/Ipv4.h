#pragma once
// Dotted IPv4 text with the classic BSD parser's rules: one to four parts, each decimal,
// octal (leading 0) or hexadecimal (leading 0x); "a" is 32 bits, "a.b" is 8.24, "a.b.c"
// is 8.8.16. Trailing white space is allowed, nothing else.

#include <QByteArray>
#include <QString>
#include <optional>

namespace torvel {

// The address in host order, or nothing when the text does not parse.
std::optional<quint32> parseIpv4(const QString& text);

// What the classic inet_addr gives: the address, or 255.255.255.255 for an error. So
// "255.255.255.255" itself counts as an error for address checks.
quint32 inetAddr(const QString& text);
bool isValidIpv4(const QString& text);   // parses, and is not 255.255.255.255
// The address of a text in the plain form a sender's address prints in ("127.0.1.5": four
// decimal parts, nothing padded); nothing for any other text, even one that parses.
std::optional<quint32> plainIpv4(const QString& text);

// The four octets, first octet first (network order), of inetAddr(text).
QByteArray ipv4Octets(const QString& text);

} // namespace torvel
