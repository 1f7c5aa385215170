/*
 * Checks how READCONFIG turns a configuration file into one text of five colour pairs.
 * config_block builds the bytes, config_test::read writes them to the scratch directory and runs
 * the routine, and the tests vary the length word, the check sum and the file size.
 * readconfig_pair is tested without a file.
 */
#include <gtest/gtest.h>

#include "maker/access/access.h"
#include "tests/access/maker_machine.h"
#include "tests/support/data_file.h"

namespace {

// A configuration file with the reader's built-in settings, or these
// option words, and a block length of `length`; then a data file path.
std::vector<uint8_t> config_block(uint16_t length = 11, const uint16_t* options = support_config_defaults)
{
    std::string path = "C:\\KVH\\HELP.KVH";
    path.resize(65, '\0');
    // The sum leaves out the block's first two words: length 11 sums 9 options, 2 sums none, and
    // 12 stays at the 9 there are.
    int summed = length < 2 ? 0 : length > 11 ? 9 : length - 2;
    std::string bytes = support_config_bytes(length, support_config_sum(options, summed), options, path);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

class config_test : public maker_machine {
protected:
    std::string read(const std::vector<uint8_t>& bytes)
    {
        fixture_write(path("config.kvh"), bytes);
        maker_arguments a = {text(path("config.kvh"))};
        maker_value v = READCONFIG(a);
        EXPECT_EQ(v.kind, maker_string);
        return v.text;
    }
};

TEST_F(config_test, the_built_in_colours)
{
    std::vector<uint8_t> block = config_block();
    EXPECT_EQ(block[2] | (block[3] << 8), 508);
    EXPECT_EQ(read(block), "BG+/B,GR+/B,G+/B,W+/G,N/B");
}

TEST_F(config_test, files_that_give_the_empty_text)
{
    std::vector<uint8_t> changed = config_block();
    changed[18] = 0x1C;  // note colour changed, check sum not
    std::vector<uint8_t> short_file = config_block();
    short_file.resize(21);
    // Its sum is still right for nine options, so the length word alone must bring the refusal.
    std::vector<uint8_t> long_block = config_block(12);
    std::vector<uint8_t> no_block = config_block(1);
    struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"a colour changed without its check sum", changed},
        {"21 bytes", short_file},
        {"no bytes", {}},
        {"a block longer than 11 words", long_block},
        {"a block shorter than its sum", no_block},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read(c.bytes), "") << c.what;
}

TEST_F(config_test, a_block_of_two_words_sums_nothing)
{
    // 0x0F comes out second, 0x70 fourth and 0x00 fifth, though the sum covers none of them.
    const uint16_t options[9] = {360, 0, 1, 0x07, 0x0F, 0x70, 0x00, 0x07, 1};
    std::vector<uint8_t> block = config_block(2, options);
    EXPECT_EQ(read(block), "W/N,W+/N,W/N,N/W,N/N");
}

TEST_F(config_test, exactly_22_bytes_are_enough)
{
    std::vector<uint8_t> block = config_block();
    block.resize(22);
    EXPECT_EQ(read(block), "BG+/B,GR+/B,G+/B,W+/G,N/B");
}

TEST_F(config_test, wrong_parameters_or_a_missing_file)
{
    maker_arguments cases[] = {{}, {number(1)}, {text(path("config.kvh")), text("x")}, {text(path("none.kvh"))}};
    // The file must exist, or the call with two parameters could fail for want of it.
    fixture_write(path("config.kvh"), config_block());
    for (maker_arguments& a : cases) {
        maker_value v = READCONFIG(a);
        EXPECT_EQ(v.kind, maker_string);
        EXPECT_EQ(v.text, "");
    }
}

TEST(readconfig_pair, names_foreground_and_background)
{
    // Bits 0-2 name the foreground and bit 3 adds +; bits 4-6 name the background and bit 7 adds
    // *. So 0x8B is BG+ on N*.
    struct {
        uint8_t attribute;
        const char* pair;
    } cases[] = {{0x1E, "GR+/B"}, {0x2F, "W+/G"}, {0x00, "N/N"}, {0xFF, "W+/W*"}, {0x8B, "BG+/N*"}, {0x7C, "R+/W"},
                 {0x53, "BG/BR"}};
    for (const auto& c : cases)
        EXPECT_EQ(readconfig_pair(c.attribute), c.pair);
}

}  // namespace
