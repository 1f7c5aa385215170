// Any bytes as a configuration file: the maker's READCONFIG reads its
// colours or answers an empty text, and what it answers is five colour
// pairs in the form the pick list's colour specs take.

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "maker/access/access.h"
#include "platform/dos_file.h"
#include "tests/reader/core/fixture.h"

namespace {

std::string file_name()
{
    static std::string host;
    if (host.empty()) {
        char pattern[] = "/tmp/kvfuzz-config.XXXXXX";
        char* made = mkdtemp(pattern);
        host = std::string(made ? made : "/tmp") + "/CONFIG.KVH";
    }
    return host;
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
    char dos[dos_path_max];
    if (dos_path_from_host(host.c_str(), dos, sizeof dos) != dos_ok)
        return 0;
    maker_arguments arguments = {maker_make_string(dos)};
    maker_value colours = READCONFIG(arguments);
    if (colours.kind != maker_string) {
        std::fprintf(stderr, "READCONFIG answered something other than a text\n");
        __builtin_trap();
    }
    // Five pairs "FG/BG" joined by commas, of the letters the specs use.
    if (!colours.text.empty()) {
        size_t commas = 0;
        for (char c : colours.text) {
            if (c == ',')
                commas++;
            else if (std::string("NBGRWI+*/").find(c) == std::string::npos) {
                std::fprintf(stderr, "READCONFIG answered a character no colour spec holds: %s\n",
                             colours.text.c_str());
                __builtin_trap();
            }
        }
        if (commas != 4) {
            std::fprintf(stderr, "READCONFIG answered %zu colours, not 5: %s\n", commas + 1, colours.text.c_str());
            __builtin_trap();
        }
    }
    // The same file as the maker's data file reader sees it.
    kvh_reset();
    maker_arguments open = {maker_make_string(dos), maker_make_array(6)};
    if (KVH_FOPEN(open).number == 1) {
        maker_arguments close = {maker_make_number(0)};
        KVH_CLOSE(close);
    }
    kvh_reset();
    return 0;
}
