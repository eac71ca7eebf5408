// Bytes from the desk card reader's serial line, split at a point the input chooses.
#include "cards/CardProtocol.h"
#include "cards/DeskCardReader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t cut = data[0] % size;
    torvel::cards::DeskFrameParser parser;
    QStringList cards = parser.feed(QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(cut)));
    cards += parser.feed(QByteArray(reinterpret_cast<const char*>(data + 1 + cut), qsizetype(size - 1 - cut)));
    for (const QString& c : cards)
        if (c.size() != 10)
            __builtin_trap();
    if (parser.buffered() >= torvel::cards::DeskFrameParser::kFrameLength)
        __builtin_trap();
    return 0;
}
