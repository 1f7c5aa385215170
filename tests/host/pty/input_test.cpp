// What the pseudo-terminal bridge makes of the bytes from the user's
// terminal: keys, text without a code page 437 key, pastes, mouse reports,
// and sequences the key decoder does not know, which pass on untouched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/pty/pty.h"

namespace {

std::vector<pty_input> split(const std::string& bytes, bool final = true, size_t* used = nullptr,
                             bool* paste = nullptr)
{
    bool local = false;
    bool* state = paste ? paste : &local;
    std::vector<pty_input> out;
    size_t n = pty_split_input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), final, state, &out);
    if (used)
        *used = n;
    return out;
}

TEST(PtyInput, KeysTextAndUnknownSequences)
{
    std::vector<pty_input> items = split("a\xc3\xa9\xe6\x97\xa5\x1b[1;5A\x1b[99z");
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].kind, pty_input_key);
    EXPECT_EQ(items[0].key.character, 'a');
    // e acute is in code page 437 (82h): a key.
    EXPECT_EQ(items[1].kind, pty_input_key);
    EXPECT_EQ(items[1].key.character, 0x82);
    // A Japanese character is not: text, as it came.
    EXPECT_EQ(items[2].kind, pty_input_text);
    EXPECT_EQ(items[2].bytes, "\xe6\x97\xa5");
    EXPECT_EQ(items[3].kind, pty_input_key);  // Ctrl-Up
    EXPECT_EQ(items[3].key.scan, 0x8D);
    EXPECT_EQ(items[4].kind, pty_input_raw);  // unknown: passed on
    EXPECT_EQ(items[4].bytes, "\x1b[99z");
}

TEST(PtyInput, ALookAlikeIsTextSoThatTheApplicationGetsWhatWasTyped)
{
    // The Greek beta is read as the sharp s of code page 437, which would
    // come back as a different character.
    std::vector<pty_input> items = split("\xce\xb2");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].kind, pty_input_text);
}

TEST(PtyInput, APasteIsTextBetweenItsMarkersAcrossReads)
{
    bool paste = false;
    size_t used = 0;
    std::vector<pty_input> first = split("\x1b[200~ls -l\r\x1b[20", false, &used, &paste);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].kind, pty_input_paste_start);
    EXPECT_EQ(first[1].kind, pty_input_text);
    EXPECT_EQ(first[1].bytes, "ls -l\r");
    EXPECT_TRUE(paste);
    EXPECT_EQ(used, 12u);  // the cut marker waits for its rest
    std::vector<pty_input> second = split("\x1b[201~x", false, nullptr, &paste);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].kind, pty_input_paste_end);
    EXPECT_EQ(second[1].kind, pty_input_key);
    EXPECT_FALSE(paste);
}

TEST(PtyInput, MouseReports)
{
    struct {
        const char* bytes;
        int button;
        bool pressed;
        int row, column, modifiers;
    } cases[] = {
        {"\x1b[<0;10;5M", 1, true, 4, 9, 0},
        {"\x1b[<0;10;5m", 1, false, 4, 9, 0},
        {"\x1b[<2;1;1M", 3, true, 0, 0, 0},
        {"\x1b[<64;3;4M", 4, true, 3, 2, 0},
        {"\x1b[<35;7;8M", 0, true, 7, 6, 0},
        {"\x1b[<16;2;2M", 1, true, 1, 1, 4},
    };
    for (const auto& c : cases) {
        std::vector<pty_input> items = split(c.bytes);
        ASSERT_EQ(items.size(), 1u) << c.bytes + 1;
        EXPECT_EQ(items[0].kind, pty_input_mouse);
        EXPECT_EQ(items[0].mouse_button, c.button) << c.bytes + 1;
        EXPECT_EQ(items[0].mouse_pressed, c.pressed);
        EXPECT_EQ(items[0].mouse_row, c.row);
        EXPECT_EQ(items[0].mouse_column, c.column);
        EXPECT_EQ(items[0].mouse_modifiers, c.modifiers);
    }
    size_t used = 99;
    EXPECT_TRUE(split("\x1b[<0;1", false, &used).empty());
    EXPECT_EQ(used, 0u);
}

}  // namespace
