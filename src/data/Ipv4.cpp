/*
 * Parses dotted IPv4 text in one pass over its Latin-1 bytes: each part is read in the base its
 * prefix gives, up to four parts are collected, and the parts are packed into a host-order 32-bit
 * value. All but the last part must fit a byte, and the last fills the bits left. The other
 * functions build on parseIpv4: inetAddr turns failure into all ones, plainIpv4 also demands that
 * the text print back unchanged, and ipv4Octets splits inetAddr's result.
 */
#include "data/Ipv4.h"

namespace torvel {

namespace {
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
} // namespace

std::optional<quint32> parseIpv4(const QString& text)
{
    const QByteArray bytes = text.toLatin1();
    if (text.size() != bytes.size())
        return std::nullopt;
    const char* p = bytes.constData();
    quint64 parts[4] = {0, 0, 0, 0};
    int n = 0;
    for (;;) {
        // Each part starts with a digit; its base follows from its prefix.
        if (*p < '0' || *p > '9')
            return std::nullopt;
        int base = 10;
        // A lone "0" becomes octal with no digits and reads as 0; "08" is refused at the digit
        // check, since 8 is not below base 8.
        if (*p == '0') {
            ++p;
            if (*p == 'x' || *p == 'X') {
                base = 16;
                ++p;
            } else {
                base = 8;
            }
        }
        quint64 v = 0;
        for (;; ++p) {
            int d;
            if (*p >= '0' && *p <= '9')
                d = *p - '0';
            else if (base == 16 && *p >= 'a' && *p <= 'f')
                d = *p - 'a' + 10;
            else if (base == 16 && *p >= 'A' && *p <= 'F')
                d = *p - 'A' + 10;
            else
                break;
            if (d >= base)
                return std::nullopt;
            v = v * quint64(base) + quint64(d);
            // Capping each part at 32 bits keeps the 64-bit accumulator from overflowing.
            if (v > 0xFFFFFFFFull)
                return std::nullopt;
        }
        if (n == 4)
            return std::nullopt;
        parts[n++] = v;
        if (*p == '.') {
            ++p;
            continue;
        }
        break;
    }
    // Only the first character after the last part is checked, so anything behind a white space is
    // ignored.
    if (*p != '\0' && !isSpace(*p))
        return std::nullopt;
    for (int i = 0; i < n - 1; ++i)
        if (parts[i] > 0xFF)
            return std::nullopt;
    // "10.1" gives parts {10, 1}: the last may take 24 bits, and the address is 0x0A000001.
    static const quint64 lastMax[4] = {0xFFFFFFFFull, 0xFFFFFFull, 0xFFFFull, 0xFFull};
    if (parts[n - 1] > lastMax[n - 1])
        return std::nullopt;
    quint32 addr = quint32(parts[n - 1]);
    for (int i = 0; i < n - 1; ++i)
        addr |= quint32(parts[i]) << (24 - 8 * i);
    return addr;
}

quint32 inetAddr(const QString& text) { return parseIpv4(text).value_or(0xFFFFFFFFu); }

std::optional<quint32> plainIpv4(const QString& text)
{
    const auto a = parseIpv4(text);
    if (!a || text != QStringLiteral("%1.%2.%3.%4").arg(*a >> 24).arg((*a >> 16) & 0xFF).arg((*a >> 8) & 0xFF).arg(*a & 0xFF))
        return std::nullopt;
    return a;
}

bool isValidIpv4(const QString& text) { return inetAddr(text) != 0xFFFFFFFFu; }

QByteArray ipv4Octets(const QString& text)
{
    const quint32 a = inetAddr(text);
    QByteArray out(4, '\0');
    out[0] = char(a >> 24);
    out[1] = char(a >> 16);
    out[2] = char(a >> 8);
    out[3] = char(a);
    return out;
}

} // namespace torvel
