// Any bytes as the reader's CONFIG.KVH: reading it answers one of its
// results, and what it takes is within what the options can be (a detail
// screen of 1 or 2, a data file name ended inside its field).

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/dos_file.h"
#include "reader/window/window.h"
#include "tests/reader/core/fixture.h"

namespace {

std::string file_name()
{
    static std::string host;
    if (host.empty()) {
        char pattern[] = "/tmp/kvfuzz-reader-config.XXXXXX";
        char* made = mkdtemp(pattern);
        host = std::string(made ? made : "/tmp") + "/CONFIG.KVH";
    }
    return host;
}

void fail(const char* what)
{
    std::fprintf(stderr, "reading the configuration: %s\n", what);
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    std::string host = file_name();
    FILE* out = std::fopen(host.c_str(), "wb");
    if (!out)
        return 0;
    std::fwrite(bytes, 1, size, out);
    std::fclose(out);
    fixture_boot();
    reader_reset();
    char dos[dos_path_max];
    if (dos_path_from_host(host.c_str(), dos, sizeof dos) != dos_ok)
        return 0;
    // A guard byte after the field shows a write past it.
    char buffer[config_path_bytes + 1];
    std::memset(buffer, 0x5A, sizeof buffer);
    int16_t result = read_config(dos, buffer);
    if (result < -3 || result > 1)
        fail("a result none of the callers knows");
    if (buffer[config_path_bytes] != 0x5A)
        fail("the data file name was written past its field");
    if (result == 1) {
        if (!std::memchr(buffer, 0, config_path_bytes))
            fail("a data file name without its terminator");
        if (reader.detail_screen != 1 && reader.detail_screen != 2)
            fail("a detail screen other than 1 or 2");
    }
    return 0;
}
