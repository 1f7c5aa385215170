#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/terminal/terminal.h"

namespace {

enum : uint8_t {
    none = 0,
    shift = host_mod_left_shift,
    ctrl = host_mod_ctrl,
    alt = host_mod_alt,
};

struct key_case {
    const char* where;  // the terminals that send it
    std::string bytes;
    uint16_t word;      // BIOS key word: scan code high, character low
    uint8_t flags;      // shift flags held
};

std::string describe(const std::string& bytes)
{
    std::string text;
    for (unsigned char c : bytes) {
        char hex[6];
        std::snprintf(hex, sizeof hex, c >= 0x21 && c < 0x7F ? "%c" : "<%02X>", c);
        text += hex;
    }
    return text;
}

// Decodes all of `bytes` as one key, the Esc delay over.
bool decode_one(const std::string& bytes, host_event* event, size_t* used)
{
    auto data = reinterpret_cast<const uint8_t*>(bytes.data());
    terminal_decode_result r = terminal_decode(data, bytes.size(), false, event, used);
    if (r == terminal_decode_partial)
        r = terminal_decode(data, bytes.size(), true, event, used);
    return r == terminal_decode_key;
}

const key_case key_cases[] = {
    // Function keys: F1-F4 as SS3 (xterm, tmux) and F5-F10 as CSI n ~.
    {"xterm, tmux", "\x1bOP", 0x3B00, none},
    {"xterm, tmux", "\x1bOS", 0x3E00, none},
    {"xterm, tmux", "\x1b[15~", 0x3F00, none},
    {"xterm, tmux", "\x1b[21~", 0x4400, none},
    {"xterm", "\x1b[1;2P", 0x5400, shift},           // Shift-F1
    {"xterm", "\x1b[1;5Q", 0x5F00, ctrl},            // Ctrl-F2
    {"xterm", "\x1b[1;3R", 0x6A00, alt},             // Alt-F3
    {"xterm", "\x1b[15;2~", 0x5800, shift},          // Shift-F5
    {"xterm", "\x1b[17;5~", 0x6300, ctrl},           // Ctrl-F6
    {"xterm", "\x1b[21;3~", 0x7100, alt},            // Alt-F10
    {"xterm", "\x1b[20;7~", 0x7000, ctrl | alt},     // Ctrl-Alt-F9: Alt wins
    {"xterm", "\x1b[23~", 0x8500, none},             // F11
    {"rxvt, putty", "\x1b[11~", 0x3B00, none},
    {"rxvt", "\x1b[14~", 0x3E00, none},
    {"rxvt", "\x1b[25~", 0x5600, shift},             // Shift-F3
    {"rxvt", "\x1b[34~", 0x5D00, shift},             // Shift-F10
    {"rxvt", "\x1b[11^", 0x5E00, ctrl},              // Ctrl-F1
    {"linux console", "\x1b[[A", 0x3B00, none},
    {"linux console", "\x1b[[E", 0x3F00, none},
    {"konsole", "\x1bO2P", 0x5400, shift},
    {"alt as esc", "\x1b\x1bOP", 0x6800, alt},       // Alt-F1, the default pop-up key

    // Cursor and editing keys, plain and in application mode.
    {"xterm, tmux", "\x1b[A", 0x4800, none},
    {"xterm, tmux", "\x1bOA", 0x4800, none},
    {"xterm", "\x1b[D", 0x4B00, none},
    {"xterm", "\x1b[H", 0x4700, none},
    {"xterm", "\x1bOF", 0x4F00, none},
    {"tmux, screen", "\x1b[1~", 0x4700, none},
    {"tmux, screen", "\x1b[4~", 0x4F00, none},
    {"rxvt", "\x1b[7~", 0x4700, none},
    {"rxvt", "\x1b[8~", 0x4F00, none},
    {"all", "\x1b[2~", 0x5200, none},                // Ins
    {"all", "\x1b[3~", 0x5300, none},                // Del
    {"all", "\x1b[5~", 0x4900, none},                // PgUp
    {"all", "\x1b[6~", 0x5100, none},                // PgDn

    // Ctrl with the cursor keys the reader uses.
    {"xterm, tmux", "\x1b[1;5D", 0x7300, ctrl},      // Ctrl-Left
    {"xterm, tmux", "\x1b[1;5C", 0x7400, ctrl},      // Ctrl-Right
    {"xterm, tmux", "\x1b[1;5H", 0x7700, ctrl},      // Ctrl-Home
    {"xterm, tmux", "\x1b[1;5F", 0x7500, ctrl},      // Ctrl-End
    {"xterm, tmux", "\x1b[5;5~", 0x8400, ctrl},      // Ctrl-PgUp
    {"xterm, tmux", "\x1b[6;5~", 0x7600, ctrl},      // Ctrl-PgDn
    {"xterm", "\x1b[1;5A", 0x8D00, ctrl},            // Ctrl-Up
    {"rxvt", "\x1bOd", 0x7300, ctrl},                // Ctrl-Left
    {"rxvt", "\x1b[5^", 0x8400, ctrl},               // Ctrl-PgUp
    {"rxvt", "\x1b[7^", 0x7700, ctrl},               // Ctrl-Home
    {"xterm", "\x1b[1;2A", 0x4800, shift},           // Shift-Up: the same key word
    {"rxvt", "\x1b[a", 0x4800, shift},
    {"xterm", "\x1b[1;3B", 0xA000, alt},             // Alt-Down
    {"xterm", "\x1b[3;5~", 0x9300, ctrl},            // Ctrl-Del
    {"xterm", "\x1b[Z", 0x0F00, shift},              // Shift-Tab

    // Alt with letters and digits: Esc first.
    {"all", "\x1bx", 0x2D00, alt},                   // Alt-X
    {"all", "\x1bk", 0x2500, alt},                   // Alt-K
    {"all", "\x1bQ", 0x1000, alt | shift},           // Alt-Shift-Q
    {"all", "\x1b" "1", 0x7800, alt},                // Alt-1
    {"all", "\x1b" "0", 0x8100, alt},                // Alt-0
    {"all", "\x1b-", 0x8200, alt},
    {"all", "\x1b=", 0x8300, alt},
    {"all", "\x1b!", 0x7800, alt | shift},          // Alt-Shift-1: the digit row's code
    {"all", "\x1b(", 0x8000, alt | shift},          // Alt-Shift-9
    {"all", "\x1b+", 0x8300, alt | shift},
    {"all", "\x1b[", 0x1A00, alt},                   // Alt-[ once nothing follows
    {"all", "\x1bO", 0x1800, alt | shift},           // Alt-Shift-O likewise
    {"all", "\x1b\x7f", 0x0E00, alt},                // Alt-Backspace
    {"all", "\x1b\r", 0x1C00, alt},                  // Alt-Enter
    {"all", "\x1b\x0b", 0x2500, alt | ctrl},         // Alt-Ctrl-K
    // The four controls past the letters: what Alt gives for their keys.
    {"all", "\x1b\x1c", 0x2B00, alt | ctrl},         // Alt-Ctrl-backslash
    {"all", "\x1b\x1d", 0x1B00, alt | ctrl},         // Alt-Ctrl-]
    {"all", "\x1b\x1e", 0x7D00, alt | ctrl},         // Alt-Ctrl-^, as Alt-6
    {"all", "\x1b\x1f", 0x8200, alt | ctrl},         // Alt-Ctrl-_, as Alt--

    // Control characters: Ctrl with letters, passed through in raw mode.
    {"all", "\x03", 0x2E03, ctrl},                   // Ctrl-C
    {"all", "\x13", 0x1F13, ctrl},                   // Ctrl-S
    {"all", "\x11", 0x1011, ctrl},                   // Ctrl-Q
    {"all", "\x1a", 0x2C1A, ctrl},                   // Ctrl-Z
    {"all", "\x02", 0x3002, ctrl},                   // Ctrl-B
    {"all", "\x17", 0x1117, ctrl},                   // Ctrl-W
    {"all", "\x1c", 0x2B1C, ctrl},                   // Ctrl-backslash
    {"all", std::string("\x00", 1), 0x0300, ctrl},   // Ctrl-@ (Ctrl-Space)

    // Backspace against Ctrl-H: both are character 8 to a program; the
    // shift flags tell them apart.
    {"xterm, tmux", "\x7f", 0x0E08, none},           // Backspace
    {"all", "\x08", 0x2308, ctrl},                   // Ctrl-H
    {"kitty", "\x1b[104;5u", 0x2308, ctrl},          // Ctrl-H reported
    {"kitty", "\x1b[127;5u", 0x0E08, ctrl},          // Ctrl-Backspace: 8 with Ctrl, as ^H
    {"xterm modifyOtherKeys", "\x1b[27;5;104~", 0x2308, ctrl},

    // Ordinary keys.
    {"all", "\r", 0x1C0D, none},
    {"cooked input", "\n", 0x1C0D, none},
    {"all", "\t", 0x0F09, none},
    {"all", "a", 0x1E61, none},
    {"all", "A", 0x1E41, shift},
    {"all", "!", 0x0221, shift},
    {"all", " ", 0x3920, none},
    {"all", "/", 0x352F, none},
    {"utf-8", "\xc3\xa9", 0x0082, none},             // é is 82h in code page 437
    {"utf-8", "\xe2\x94\x80", 0x00C4, none},         // a box line
};

TEST(KeyDecoder, TerminalSequencesBecomeBiosKeyWordsAndShiftFlags)
{
    for (const key_case& c : key_cases) {
        host_event event;
        size_t used = 0;
        SCOPED_TRACE(std::string(c.where) + ": " + describe(c.bytes));
        ASSERT_TRUE(decode_one(c.bytes, &event, &used));
        EXPECT_EQ(used, c.bytes.size());
        EXPECT_EQ(event.kind, host_event_key);
        char want[8], got[8];
        std::snprintf(want, sizeof want, "%04X", c.word);
        std::snprintf(got, sizeof got, "%04X", unsigned((event.scan << 8) | event.character));
        EXPECT_STREQ(got, want);
        EXPECT_EQ(event.modifiers, c.flags);
    }
}

TEST(KeyDecoder, ALoneEscWaitsForTheDelayThenStandsAlone)
{
    const uint8_t esc[] = {0x1B};
    host_event event;
    size_t used = 0;
    EXPECT_EQ(terminal_decode(esc, 1, false, &event, &used), terminal_decode_partial) << "more may come";
    EXPECT_EQ(terminal_decode(esc, 1, true, &event, &used), terminal_decode_key);
    EXPECT_EQ(used, 1u);
    EXPECT_EQ(event.scan, 0x01);
    EXPECT_EQ(event.character, 0x1B);

    const uint8_t half[] = {0x1B, '[', '1', ';'};
    EXPECT_EQ(terminal_decode(half, sizeof half, false, &event, &used), terminal_decode_partial);
}

TEST(KeyDecoder, KeysTypedInOneBurstComeOutOneByOne)
{
    std::string burst = "\x1b[A" "x" "\x1b[1;5C" "\x1bOP" "\x7f" "\x1b\x1b";
    const uint16_t want[] = {0x4800, 0x2D78, 0x7400, 0x3B00, 0x0E08, 0x011B, 0x011B};
    size_t at = 0;
    std::vector<uint16_t> got;
    while (at < burst.size()) {
        host_event event;
        size_t used = 0;
        auto data = reinterpret_cast<const uint8_t*>(burst.data()) + at;
        terminal_decode_result r = terminal_decode(data, burst.size() - at, false, &event, &used);
        if (r == terminal_decode_partial)
            r = terminal_decode(data, burst.size() - at, true, &event, &used);
        ASSERT_GT(used, 0u);
        if (r == terminal_decode_key)
            got.push_back(uint16_t((event.scan << 8) | event.character));
        at += used;
    }
    EXPECT_EQ(got, std::vector<uint16_t>(std::begin(want), std::end(want)));
}

TEST(KeyDecoder, SequencesThatAreNoKeyAreSkippedWhole)
{
    const char* reports[] = {
        "\x1b[I",             // focus in
        "\x1b[<0;10;5M",      // mouse report
        "\x1b[?1;2c",         // device attributes
        "\x1b[200~",          // bracketed paste start
    };
    for (const char* report : reports) {
        host_event event;
        size_t used = 0;
        std::string bytes = std::string(report) + "z";
        auto data = reinterpret_cast<const uint8_t*>(bytes.data());
        EXPECT_EQ(terminal_decode(data, bytes.size(), false, &event, &used), terminal_decode_skip) << describe(report);
        EXPECT_EQ(used, bytes.size() - 1) << describe(report);
    }
}

TEST(KeyDecoder, EscDelayComesFromTheEnvironment)
{
    setenv("ESCDELAY", "25", 1);
    EXPECT_EQ(terminal_escape_delay_ms(), 25);
    setenv("ESCDELAY", "soon", 1);
    EXPECT_EQ(terminal_escape_delay_ms(), 100);
    unsetenv("ESCDELAY");
    EXPECT_EQ(terminal_escape_delay_ms(), 100);
}

}  // namespace
