// The addressing reply parser over arbitrary datagrams.

#include "setup/SetupDatagrams.h"

#include <QString>
#include <cstddef>
#include <cstdint>

// Feeds each input to the addressing reply parser and formats the controller address when a full
// reply is recognised. It also parses the first four bytes, read as Latin-1 text, as a MAC field.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace torvel::setup;
    const QByteArray d(reinterpret_cast<const char*>(data), int(size));
    SetupReply r;
    if (parseReply(d, &r) == ReplyKind::Reply)
        (void)addressText(r.controller);
    (void)parseMacField(QString::fromLatin1(d.left(4)));
    return 0;
}
