// The resident reader's socket messages: whatever a peer sends, the parser
// either refuses it or gives a request whose keyword is terminated inside
// its buffer and whose service is one of the four.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "host/socket/socket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    resident_request request;
    if (resident_parse_request(data, size, &request)) {
        if (size != resident_request_bytes)
            std::abort();
        if (std::memchr(request.keyword, 0, sizeof request.keyword) == nullptr)
            std::abort();
        if (request.service != 0x45 && request.service != 0x60 && request.service != 0x61 && request.service != 0x62)
            std::abort();
        uint8_t again[resident_request_bytes];
        resident_format_request(request, again);
        if (std::memcmp(again, data, resident_request_bytes) != 0)
            std::abort();
    }
    uint16_t ax = 0;
    resident_parse_reply(data, size, &ax);
    return 0;
}
