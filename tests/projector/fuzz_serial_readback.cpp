// The read-back check and the frame conversions over arbitrary bytes from the line.

#include "projector/CodeFrames.h"

#include <QString>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace torvel::projector;
    // Built once on the first call. The last code has 66 hex digits, which is 33 bytes, the
    // longest code a set accepts. The dereference relies on these arguments being accepted.
    static const CodeSet set = *makeCodeSet(QStringLiteral("9600"), QStringLiteral("无"), QStringLiteral("0102"),
                                            QStringLiteral("0A1B"), QStringLiteral("505752"), QString(66, QLatin1Char('F')));
    const QByteArray reply(reinterpret_cast<const char*>(data), int(size));
    (void)checkReadBack(reply, set);
    // Latin-1 maps each byte to one character, so every byte value reaches the text parsers.
    const QString text = QString::fromLatin1(reply);
    (void)hexTextToBytes(text);
    (void)asciiToHex(text);
    return 0;
}
