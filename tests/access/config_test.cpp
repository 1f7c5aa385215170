#include <gtest/gtest.h>

#include "maker/access/access.h"
#include "tests/access/maker_machine.h"
#include "tests/support/data_file.h"

namespace {

// The 22-byte block with the reader's built-in settings: pop-up key 360,
// auto look-up 0, detail screen 1, box 1Bh, text 1Eh, highlight 2Fh,
// screen 10h, note 1Ah, menus 1; then a data file path.
std::vector<uint8_t> config_block(std::vector<uint16_t> words = {11, 0, 360, 0, 1, 0x1B, 0x1E, 0x2F, 0x10, 0x1A, 1})
{
    uint16_t sum = 0;
    for (size_t n = 2; n < words[0] && n < words.size(); n++)
        sum = uint16_t(sum + words[n]);
    words[1] = sum;
    std::vector<uint8_t> bytes;
    for (uint16_t w : words) {
        bytes.push_back(uint8_t(w));
        bytes.push_back(uint8_t(w >> 8));
    }
    std::string data_path = "C:\\KVH\\HELP.KVH";
    bytes.insert(bytes.end(), data_path.begin(), data_path.end());
    bytes.resize(87, 0);
    return bytes;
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
    std::vector<uint8_t> long_block = config_block({12, 0, 360, 0, 1, 0x1B, 0x1E, 0x2F, 0x10, 0x1A, 1});
    std::vector<uint8_t> no_block = config_block({1, 0, 360, 0, 1, 0x1B, 0x1E, 0x2F, 0x10, 0x1A, 1});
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
    std::vector<uint8_t> block = config_block({2, 0, 360, 0, 1, 0x07, 0x0F, 0x70, 0x00, 0x07, 1});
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
    fixture_write(path("config.kvh"), config_block());
    for (maker_arguments& a : cases) {
        maker_value v = READCONFIG(a);
        EXPECT_EQ(v.kind, maker_string);
        EXPECT_EQ(v.text, "");
    }
}

TEST(readconfig_pair, names_foreground_and_background)
{
    struct {
        uint8_t attribute;
        const char* pair;
    } cases[] = {{0x1E, "GR+/B"}, {0x2F, "W+/G"}, {0x00, "N/N"}, {0xFF, "W+/W*"}, {0x8B, "BG+/N*"}, {0x7C, "R+/W"},
                 {0x53, "BG/BR"}};
    for (const auto& c : cases)
        EXPECT_EQ(readconfig_pair(c.attribute), c.pair);
}

}  // namespace
