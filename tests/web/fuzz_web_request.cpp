// What the web server reads of a request itself: the Cookie header, the Authorization
// header and the login form body.
#include "web/HttpText.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)torvel::web::cookieValue(input, "torvel_session");
    (void)torvel::web::bearerToken(input);
    const auto fields = torvel::web::formFields(input);
    if (fields.size() > torvel::web::kMaxFormFields)
        __builtin_trap();
    (void)torvel::web::secretsEqual(input, "s3cret-token");
    return 0;
}
