// The modes read from an application's output: any bytes, in two writes
// split anywhere, leave the modes inside the screen and hold back no more
// than was written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "host/shadow/shadow.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    size_t split = data[0] % (size);
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    size_t length = size - 1;
    if (split > length)
        split = length;
    shadow_modes modes;
    shadow_modes_reset(&modes, 25, 80);
    size_t held = shadow_modes_feed(&modes, bytes, split);
    if (held > split)
        abort();
    held = shadow_modes_feed(&modes, bytes + split, length - split);
    if (held > length || held > 4096)
        abort();
    if (modes.top < 0 || modes.top >= modes.bottom || modes.bottom > 24)
        abort();
    if (modes.left < 0 || modes.left >= modes.right || modes.right > 79)
        abort();
    if (modes.charsets.gl < 0 || modes.charsets.gl > 3)
        abort();
    return 0;
}
