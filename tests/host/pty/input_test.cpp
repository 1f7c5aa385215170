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

// ---- what reaches the application ------------------------------------------

#include <vterm.h>

#include "host/pty/pty_internal.h"

namespace {

// The bytes a key typed on the terminal reaches the application as: decoded
// into the BIOS key word, then encoded by libvterm in its default modes.
std::string round_trip(const std::string& typed)
{
    pty_detail::bridge = pty_detail::bridge_state();
    VTerm* vt = vterm_new(25, 80);
    vterm_set_utf8(vt, 1);
    vterm_output_set_callback(vt, pty_detail::on_output, nullptr);
    vterm_screen_reset(vterm_obtain_screen(vt), 1);
    pty_detail::bridge.vt = vt;
    for (const pty_input& item : split(typed)) {
        if (item.kind == pty_input_key)
            pty_detail::send_key_word(uint16_t((item.key.scan << 8) | item.key.character), item.key.modifiers);
        else
            pty_detail::bridge.to_application += item.bytes;
    }
    vterm_free(vt);
    pty_detail::bridge.vt = nullptr;
    return pty_detail::bridge.to_application;
}

TEST(PtyKeys, WhatIsTypedReachesTheApplicationUnchanged)
{
    const char* const typed[] = {
        "a", "Z", "~", " ", "\r", "\t", "\x7f", "\x03", "\x1a", "\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D",
        "\x1b[H", "\x1b[F", "\x1b[2~", "\x1b[3~", "\x1b[5~", "\x1b[6~", "\x1b[1;5A", "\x1b[1;5D", "\x1b[Z",
        "\x1bOP", "\x1bOS", "\x1b[15~", "\x1b[24~", "\x1bx", "\x1b\x31", "\xc3\xa9", "\xe2\x94\x80",
        "\xe6\x97\xa5\xe6\x9c\xac", "\xf0\x9f\x98\x80", "\x1b[99z", "\x1bX", "\x1b\x01", "\x1b[1;2P",
        "\x1b[15;5~", "\x1b[1;3A", "\x1b[1;2A", "\x1b[1;5H", "\x1b[3;5~",
    };
    for (const char* t : typed)
        EXPECT_EQ(round_trip(t), std::string(t)) << "typed: " << (t[0] == 0x1B ? t + 1 : t);
}

}  // namespace
