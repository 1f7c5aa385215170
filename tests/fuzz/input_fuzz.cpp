// What the user's terminal and the application send under the resident
// reader: whatever the bytes, every byte the terminal sent comes out of the
// split once and in order (the application gets exactly what was typed),
// an unfinished rest is all that is kept, and the application's output
// never makes the mode reader fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/pty/pty.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // The first byte: what is expected and where the bytes are cut in two
    // reads.
    pty_input_expect expect;
    expect.cursor_reports = data[0] & 3;
    expect.string_reports = (data[0] >> 2) & 3;
    expect.mouse = data[0] & 16;
    expect.focus = data[0] & 32;
    size_t cut = 1 + size_t(data[1]) % (size - 1);
    const uint8_t* bytes = data + 1;
    size_t length = size - 1;

    std::string to_terminal;
    pty_reset_input_modes();
    pty_scan_output(reinterpret_cast<const char*>(bytes), length, &to_terminal);

    bool paste = false;
    std::vector<pty_input> items;
    std::string pending(reinterpret_cast<const char*>(bytes), cut);
    size_t used = pty_split_input(reinterpret_cast<const uint8_t*>(pending.data()), pending.size(), false, &paste,
                                  &items, &expect);
    if (used > pending.size())
        std::abort();
    pending.erase(0, used);
    pending.append(reinterpret_cast<const char*>(bytes) + cut, length - cut);
    used = pty_split_input(reinterpret_cast<const uint8_t*>(pending.data()), pending.size(), true, &paste, &items,
                           &expect);
    if (used != pending.size())
        std::abort();  // with no more to come, nothing is kept back
    std::string joined;
    for (const pty_input& item : items)
        joined += item.bytes;
    if (joined != std::string(reinterpret_cast<const char*>(bytes), length))
        std::abort();
    if (expect.cursor_reports < 0 || expect.string_reports < 0)
        std::abort();
    return 0;
}
