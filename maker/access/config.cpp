#include "format/format.h"
#include "maker/access/access.h"
#include "platform/dos_file.h"

// CONFIG.KVH, as the reader writes it (little-endian words):
//
//   offset  size  field
//   0       2     block length in words, this word included: 11
//   2       2     check sum: the words from offset 4 to the block's end, mod 65536
//   4       2     pop-up key
//   6       2     auto word look-up
//   8       2     detail screen
//   10      2     box colour
//   12      2     text colour
//   14      2     highlight colour
//   16      2     screen colour
//   18      2     note colour
//   20      2     menus
//   22      65    path of the data file in use
//
// Only the leading block is read here, and of it only the five colours.

namespace {

constexpr size_t block_bytes = 22;
constexpr uint16_t block_words_max = block_bytes / 2;

const char* const foreground_names[16] = {"N",  "B",  "G",  "BG",  "R",  "BR",  "GR",  "W",
                                          "N+", "B+", "G+", "BG+", "R+", "BR+", "GR+", "W+"};
const char* const background_names[16] = {"N",  "B",  "G",  "BG",  "R",  "BR",  "GR",  "W",
                                          "N*", "B*", "G*", "BG*", "R*", "BR*", "GR*", "W*"};

}  // namespace

std::string readconfig_pair(uint8_t attribute)
{
    return std::string(foreground_names[attribute % 16]) + "/" + background_names[attribute / 16];
}

maker_value READCONFIG(maker_arguments& arguments)
{
    maker_value empty = maker_make_string(std::string());
    if (arguments.size() != 1 || !maker_is(arguments, 1, maker_string))
        return empty;
    std::string path = maker_text(arguments, 1);
    uint16_t handle = 0;
    if (dos_open(path.c_str(), dos_access_read, &handle) != dos_ok)
        return empty;
    uint8_t block[block_bytes];
    uint16_t done = 0;
    uint16_t error = dos_read(handle, block, block_bytes, &done);
    dos_close(handle);
    if (error != dos_ok || done != block_bytes)
        return empty;

    // A block length the reader never writes, one that would reach outside
    // the 22 bytes or leave out the sum's own word, counts as a wrong sum,
    // as the reader's own check treats it.
    uint16_t words = format_get_word(block);
    if (words < 2 || words > block_words_max)
        return empty;
    uint16_t sum = 0;
    for (uint16_t n = 2; n < words; n++)
        sum = uint16_t(sum + format_get_word(block + 2 * n));
    if (sum != format_get_word(block + 2))
        return empty;

    // Colour words above 255 never come from the reader; their low byte is
    // the attribute, as the reader's own attribute writes take it.
    auto pair = [&](int word) { return readconfig_pair(uint8_t(format_get_word(block + 2 * word))); };
    return maker_make_string(pair(5) + "," + pair(6) + "," + pair(9) + "," + pair(7) + "," + pair(8));
}
