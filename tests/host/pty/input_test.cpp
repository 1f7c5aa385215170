// What the pseudo-terminal bridge makes of the bytes from the user's
// terminal: keys, text without a code page 437 key, pastes, mouse reports,
// and sequences the key decoder does not know, which pass on untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

// ---- answers, reports and what the application asked for -------------------

namespace {

std::string kinds(const std::vector<pty_input>& items)
{
    static const char* const names[] = {"key", "raw", "text", "paste-start", "paste-end", "mouse", "report"};
    std::string out;
    for (const pty_input& item : items)
        out += std::string(out.empty() ? "" : " ") + names[item.kind];
    return out;
}

TEST(PtyInput, ReportsAreTakenAsReportsOnlyWhereTheyCannotBeKeysOrAreExpected)
{
    struct {
        const char* bytes;
        pty_input_expect expect;
        const char* kinds;
        int cursor_left, strings_left;
    } const cases[] = {
        // a cursor position report is Ctrl-F3 unless one was asked for
        {"\x1b[1;5R", {}, "key", 0, 0},
        {"\x1b[1;5R", {1, 0, false, false}, "report", 0, 0},
        {"\x1b[12;5R\x1b[1;5R", {1, 0, false, false}, "report key", 0, 0},
        {"\x1b[?12;5R", {1, 0, false, false}, "report", 0, 0},
        // answers with a private marker, status and window reports: never keys
        {"\x1b[?62;22c", {}, "report", 0, 0},
        {"\x1b[>41;380;0c", {}, "report", 0, 0},
        {"\x1b[?2004;1$y", {}, "report", 0, 0},
        {"\x1b[?1u", {}, "report", 0, 0},
        {"\x1b[0n", {}, "report", 0, 0},
        {"\x1b[8;25;80t", {}, "report", 0, 0},
        // focus events while asked for
        {"\x1b[I\x1b[O", {0, 0, false, true}, "report report", 0, 0},
        // OSC and DCS answers while one is outstanding, else Alt-] and Alt-P
        {"\x1b]11;rgb:0000/0000/0000\x1b\\", {0, 1, false, false}, "report", 0, 0},
        {"\x1b]11;rgb:ffff/ffff/ffff\x07x", {0, 1, false, false}, "report key", 0, 0},
        {"\x1bP1$r0m\x1b\\", {0, 1, false, false}, "report", 0, 0},
        {"\x1b]11", {0, 0, false, false}, "key key key", 0, 0},
        // the old mouse form, three bytes of any value, while the mouse is on
        {"\x1b[M \x21\x21q", {0, 0, true, false}, "mouse key", 0, 0},
        {"\x1b[<0;3;4M", {}, "mouse", 0, 0},
        // rxvt's Shift-Right and Shift-Insert stay keys
        {"\x1b[c\x1b[2$", {}, "key key", 0, 0},
    };
    for (const auto& c : cases) {
        pty_input_expect expect = c.expect;
        bool paste = false;
        std::vector<pty_input> out;
        std::string bytes = c.bytes;
        size_t used = pty_split_input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), true, &paste,
                                      &out, &expect);
        std::string name = bytes.substr(1);
        EXPECT_EQ(used, bytes.size()) << name;
        EXPECT_EQ(kinds(out), c.kinds) << name;
        EXPECT_EQ(expect.cursor_reports, c.cursor_left) << name;
        EXPECT_EQ(expect.string_reports, c.strings_left) << name;
        std::string joined;
        for (const pty_input& item : out)
            joined += item.bytes;
        EXPECT_EQ(joined, bytes) << "every item keeps its bytes: " << name;
    }
}

TEST(PtyInput, AnUnfinishedAnswerWaitsForItsRest)
{
    pty_input_expect expect{1, 1, false, false};
    for (const char* cut : {"\x1b[12;", "\x1b]11;rgb:00"}) {
        bool paste = false;
        std::vector<pty_input> out;
        size_t used =
            pty_split_input(reinterpret_cast<const uint8_t*>(cut), std::strlen(cut), false, &paste, &out, &expect);
        EXPECT_TRUE(out.empty()) << cut + 1;
        EXPECT_EQ(used, 0u) << cut + 1;
    }
}

TEST(PtyInput, KittyEventTypesSayPressRepeatOrRelease)
{
    struct {
        const char* bytes;
        pty_key_event event;
    } const cases[] = {
        {"\x1b[97;3u", pty_key_press},     {"\x1b[97;3:1u", pty_key_press}, {"\x1b[97;3:2u", pty_key_repeat},
        {"\x1b[97;3:3u", pty_key_release}, {"\x1b[1;3:3P", pty_key_release}, {"\x1b[15;1:3~", pty_key_release},
    };
    for (const auto& c : cases) {
        std::vector<pty_input> items = split(c.bytes);
        ASSERT_EQ(items.size(), 1u) << c.bytes + 1;
        EXPECT_EQ(items[0].kind, pty_input_key) << c.bytes + 1;
        EXPECT_EQ(items[0].key_event, c.event) << c.bytes + 1;
    }
}

// ---- the hot key's hold ------------------------------------------------------

constexpr int alt_f1_code = 256 + 0x68;

TEST(PtyHold, TheHotKeysSequencesAreThoseTheDecoderReadsAsIt)
{
    std::vector<std::string> sequences = pty_key_sequences(alt_f1_code);
    for (const char* s : {"\x1b[1;3P", "\x1b\x1bOP", "\x1b\x1b[11~", "\x1b[11;3~", "\x1bO3P"})
        EXPECT_NE(std::find(sequences.begin(), sequences.end(), s), sequences.end()) << s + 1;
    for (const char* s : {"\x1bOP", "\x1b[1;5P", "\x1b[1;3Q"})
        EXPECT_EQ(std::find(sequences.begin(), sequences.end(), s), sequences.end()) << s + 1;
    // A plain key is its own byte: nothing to hold for.
    std::vector<std::string> letter = pty_key_sequences('q');
    EXPECT_NE(std::find(letter.begin(), letter.end(), "q"), letter.end());
}

TEST(PtyHold, OnlyAPossibleStartOfTheHotKeyIsHeld)
{
    std::vector<std::string> sequences = pty_key_sequences(alt_f1_code);
    struct {
        const char* bytes;
        bool held;
    } const cases[] = {
        {"\x1b", true},      {"\x1b[", true},     {"\x1b[1;", true},  {"\x1b[1;3", true}, {"\x1b\x1b", true},
        {"\x1b[1;3P", false},  // complete: the hot key, nothing to wait for
        {"\x1b[1;5", false}, {"\x1b:", false},    {"\x1b.", false},   {"a", false},       {"\x1b[2", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pty_may_begin(sequences, reinterpret_cast<const uint8_t*>(c.bytes), std::strlen(c.bytes)), c.held)
            << c.bytes + 1;
    EXPECT_FALSE(pty_may_begin({}, reinterpret_cast<const uint8_t*>("\x1b"), 1)) << "no reader, no hold";
}

TEST(PtyHold, TheHoldTimeComesFromTheEnvironment)
{
    struct {
        const char* value;
        int hold;
    } const cases[] = {{nullptr, 10}, {"25", 25}, {"0", 0}, {"soon", 10}, {"-3", 10}, {"99999", 10}};
    for (const auto& c : cases) {
        if (c.value)
            setenv("KELVO_HOTKEY_HOLD_MS", c.value, 1);
        else
            unsetenv("KELVO_HOTKEY_HOLD_MS");
        EXPECT_EQ(pty_hot_key_hold_ms(), c.hold) << (c.value ? c.value : "unset");
    }
    unsetenv("KELVO_HOTKEY_HOLD_MS");
}

// ---- the application's input modes --------------------------------------------

TEST(PtyModes, InputModesInTheOutputAreToldToTheTerminalAndQueriesAreExpected)
{
    struct {
        const char* output;
        const char* to_terminal;
    } const cases[] = {
        {"\x1b[?1h\x1b=", "\x1b[?1h\x1b="},
        {"hello \x1b[?1000;1006h world", "\x1b[?1000h\x1b[?1006h"},
        {"\x1b[?25l\x1b[?1049h\x1b[?2004h", "\x1b[?2004h"},  // only input modes
        {"\x1b[>1u\x1b[<u\x1b[>4;2m", "\x1b[>1u\x1b[<u\x1b[>4;2m"},
        {"\x1b[1m\x1b]0;title\x07\x1b[6n\x1b]11;?\x1b\\", ""},
        {"\x1b[?10", ""},  // cut: the rest comes in the next write
        {"04h\x1b>", "\x1b[?1004h\x1b>"},
    };
    pty_reset_input_modes();
    for (const auto& c : cases) {
        std::string to_terminal;
        pty_scan_output(c.output, std::strlen(c.output), &to_terminal);
        EXPECT_EQ(to_terminal, c.to_terminal) << c.output;
    }
    const pty_input_modes& modes = pty_current_input_modes();
    EXPECT_TRUE(modes.bracketed_paste);
    EXPECT_TRUE(modes.expect.mouse);
    EXPECT_TRUE(modes.expect.focus);
    EXPECT_FALSE(modes.keypad_application);
    EXPECT_EQ(modes.expect.cursor_reports, 1);
    EXPECT_EQ(modes.expect.string_reports, 1);
    std::string to_terminal;
    pty_scan_output("\x1b[?2004l\x1b[?1000l", 16, &to_terminal);
    EXPECT_FALSE(modes.bracketed_paste);
    EXPECT_FALSE(modes.expect.mouse);
    // A full reset turns off what is still on, on the terminal too.
    to_terminal.clear();
    pty_scan_output("\x1b[?1h\x1b=\x1b" "c", 10, &to_terminal);
    EXPECT_EQ(to_terminal, "\x1b[?1h\x1b=\x1b[?1006l\x1b[?1004l\x1b[?1l\x1b>");
    EXPECT_TRUE(modes.private_modes_on.empty());
    EXPECT_FALSE(modes.keypad_application);
    pty_reset_input_modes();
}

}  // namespace
