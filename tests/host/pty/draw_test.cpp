// What the bridge writes to the user's terminal for a cell of the
// application's screen: never a control, which the terminal would act on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/pty/pty.h"

namespace {

std::string cell_text(const std::vector<uint32_t>& characters)
{
    char out[24];
    size_t length = pty_cell_text(characters.data(), characters.size(), out, sizeof out);
    return std::string(out, length);
}

TEST(PtyDraw, ACellIsItsCharactersAndNeverAControl)
{
    const struct {
        const char* name;
        std::vector<uint32_t> characters;
        std::string text;
    } cases[] = {
        {"a letter", {'a'}, "a"},
        {"a wide character", {0x65E5}, "\xe6\x97\xa5"},
        {"with a combining mark", {'e', 0x0301}, "e\xcc\x81"},
        {"an empty cell", {}, " "},
        {"APC, kept by libvterm as a character", {0x9F}, " "},
        {"CSI", {0x9B}, " "},
        {"DCS", {0x90}, " "},
        {"the first C1", {0x80}, " "},
        {"DEL", {0x7F}, " "},
        {"a C0 control", {0x1B}, " "},
        {"no-break space, past the controls", {0xA0}, "\xc2\xa0"},
        {"a control among the marks is left out", {'x', 0x9B, 0x0301}, "x\xcc\x81"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cell_text(c.characters), c.text) << c.name;
}

}  // namespace
