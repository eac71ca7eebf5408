// Card-reader replies as they arrive on the console's socket.
#include "cards/CardProtocol.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(std::min<size_t>(size, 2048)));
    const auto reply = torvel::cards::parseReply(bytes);
    // A card list needs 3 leading bytes, 4 per card and 5 trailing; for example 2 cards need at
    // least 16 bytes, and fewer input bytes trap.
    if (reply.kind == torvel::cards::ReplyKind::CardList && 3 + 4 * reply.cards.size() + 5 > bytes.size())
        __builtin_trap();
    return 0;
}
