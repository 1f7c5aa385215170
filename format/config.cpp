/*
 * Converts option words between format_config and a block that also carries its length in words
 * and a 16-bit sum; parsing and building walk one member table and share option_sum, so both use
 * the same order.
 */
#include "format/format.h"

namespace {

// The option words in file order, as members of format_config.
uint16_t format_config::* const option_words[] = {
    &format_config::popup_key,        &format_config::auto_lookup,  &format_config::detail_screen,
    &format_config::box_colour,       &format_config::text_colour,  &format_config::highlight_colour,
    &format_config::screen_colour,    &format_config::note_colour,  &format_config::menus,
};
// The 2 stands for the length and sum words, which have no member.
static_assert(sizeof option_words / sizeof option_words[0] == format_config_block_words - 2,
              "one member per option word");

// Adds modulo 65536: 0xFFFF and 2 give 1.
uint16_t option_sum(const uint8_t* block, uint16_t words)
{
    uint16_t sum = 0;
    for (uint16_t i = 0; i < words; i++)
        sum = uint16_t(sum + format_get_word(block + format_config_popup_key_at + 2 * i));
    return sum;
}

}  // namespace

// On false, `out` is left untouched.
bool format_parse_config(const uint8_t block[format_config_block_bytes], format_config* out)
{
    uint16_t length = format_get_word(block + format_config_length_at);
    // Checked before summing: a length of 1 would wrap to 65535 words, and one above the maximum
    // would read past the block.
    if (length < 2 || length > format_config_block_words ||
        option_sum(block, uint16_t(length - 2)) != format_get_word(block + format_config_sum_at))
        return false;
    for (size_t i = 0; i < sizeof option_words / sizeof option_words[0]; i++)
        out->*option_words[i] = format_get_word(block + format_config_popup_key_at + 2 * i);
    return true;
}

void format_build_config(const format_config& values, uint8_t block[format_config_block_bytes])
{
    format_put_word(block + format_config_length_at, format_config_block_words);
    for (size_t i = 0; i < sizeof option_words / sizeof option_words[0]; i++)
        format_put_word(block + format_config_popup_key_at + 2 * i, values.*option_words[i]);
    // Must come last, as it sums the option words just stored.
    format_put_word(block + format_config_sum_at, option_sum(block, format_config_block_words - 2));
}
