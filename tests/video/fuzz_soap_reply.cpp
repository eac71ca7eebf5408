// libFuzzer target: a module's answer to a management-service request, as the backend
// reads it (status from the first byte, the rest as the HTTP body).

#include "video/SoapXml.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static const int statuses[] = {200, 400, 401, 404, 500};
    const int status = statuses[data[0] % 5];
    const QByteArray body(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    torvel::video::XmlNode node;
    if (torvel::video::readSoapReply(status, body, &node) == 0) {
        // What the backend then looks for in an answer.
        node.textAt({QStringLiteral("SerialNumber")});
        node.find({QStringLiteral("Capabilities"), QStringLiteral("Media"), QStringLiteral("XAddr")});
        for (const torvel::video::XmlNode* p : node.all(QStringLiteral("Profiles"))) {
            p->attribute(QStringLiteral("token"));
            if (const auto* res = p->find({QStringLiteral("VideoEncoderConfiguration"), QStringLiteral("Resolution")}))
                res->textAt({QStringLiteral("Width")}).toInt();
        }
        node.findDeep(QStringLiteral("Uri"));
    }
    return 0;
}
