// The terminal's key decoder: whatever the terminal sends, each call takes
// at least one byte and no more than it was given (or asks for more only
// while more may come), and reads nothing outside the bytes or its tables.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/terminal/terminal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (bool final : {false, true}) {
        size_t at = 0;
        while (at < size) {
            // A copy of just the rest, so that a read past it shows.
            std::vector<uint8_t> rest(data + at, data + size);
            host_event event;
            size_t used = 0;
            terminal_decode_result result = terminal_decode(rest.data(), rest.size(), final, &event, &used);
            if (result == terminal_decode_partial) {
                if (final)
                    std::abort();
                break;
            }
            if (used == 0 || used > rest.size())
                std::abort();
            at += used;
        }
    }
    return 0;
}
