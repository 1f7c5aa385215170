#include "format/format.h"
#include "maker/access/access.h"
#include "platform/dos_file.h"

// CONFIG.KVH (its layout is in format/format.h): only the leading block
// is read here, and of it only the five colours.

namespace {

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
    uint8_t block[format_config_block_bytes];
    uint16_t done = 0;
    uint16_t error = dos_read(handle, block, format_config_block_bytes, &done);
    dos_close(handle);
    format_config values;
    if (error != dos_ok || done != format_config_block_bytes || !format_parse_config(block, &values))
        return empty;

    // Colour words above 255 never come from the reader; their low byte is
    // the attribute, as the reader's own attribute writes take it.
    auto pair = [](uint16_t word) { return readconfig_pair(uint8_t(word)); };
    return maker_make_string(pair(values.box_colour) + "," + pair(values.text_colour) + "," + pair(values.note_colour) + "," +
                             pair(values.highlight_colour) + "," + pair(values.screen_colour));
}
