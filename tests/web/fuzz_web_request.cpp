// What the web server reads of a request: the request head (through http_parser, with our
// header joining and path split), the Cookie header, the Authorization header and the login
// form body, and a command's JSON body.
#include "web/HttpConnection.h"
#include "web/HttpText.h"
#include "web/WebCommands.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    torvel::web::HttpRequest request;
    qint64 length = -1;
    const int status = torvel::web::parseRequestHead(input, &request, &length);
    if (status == 0 && (length < 0 || !request.target.startsWith(request.path)))
        __builtin_trap();
    (void)torvel::web::cookieValue(request.header("cookie"), "torvel_session");
    (void)torvel::web::cookieValue(input, "torvel_session");
    (void)torvel::web::bearerToken(input);
    const auto fields = torvel::web::formFields(input);
    if (fields.size() > torvel::web::kMaxFormFields)
        __builtin_trap();
    (void)torvel::web::secretsEqual(input, "s3cret-token");
    if (const auto cmd = torvel::web::parseWebCommand(input)) {
        if (cmd->room.size() > 64 || cmd->group.size() > 256
            || (!torvel::web::isRoomAction(cmd->action) && !torvel::web::isGroupAction(cmd->action)))
            __builtin_trap();
    }
    return 0;
}
