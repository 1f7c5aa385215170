#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/bios_keyboard.h"
#include "platform/host_calls.h"
#include "tests/reader/core/fixture.h"

namespace {

fixture_file search_file()
{
    fixture_file f;
    f.categories = {"KVREAD"};
    auto add = [&](const char* keyword, std::vector<std::string> detail) {
        f.entries.push_back(fixture_entry());
        f.entries.back().keyword = keyword;
        f.entries.back().detail = detail;
        if (detail.empty())
            f.entries.back().without_detail = true;
    };
    add("A0", {"The quick brown fox", "jumps over"});
    add("A1", {});
    add("A2", {"split wo\\Hrd here", stored_line("gap    here")});
    add("A3", {"Mixed Case Text"});
    // Expansions longer than the 220-byte line buffer: the first by its
    // characters, the second by its blank runs.
    add("A4", {std::string(210, 'y') + "INSIDE" + std::string(10, 'z') + "OUTSIDE",
               std::string("\xFF\xFF\xFF\xFF", 4) + "BEYOND"});
    std::vector<std::string> many;
    for (int i = 0; i < 30; i++)
        many.push_back("entry five line " + std::to_string(i));
    add("A5", many);
    add("A6", {"last but one"});
    add("A7", {"first line", "last line TAILWORD"});
    return f;
}

struct loaded_search {
    fixture_directory dir;
    loaded_search()
    {
        fixture_boot();
        EXPECT_TRUE(fixture_load(dir.write("SEARCH.KVH", build_data_file(search_file()))));
        entry.current_entry = 0;
        read_entry(0);
    }
};

TEST(Search, ComparesWithThePlainTextOfEachLine)
{
    loaded_search loaded;
    const struct {
        const char* text;
        int16_t first;
        int16_t found;
        int16_t line;
    } cases[] = {
        {"quick", 0, 0, 0},
        {"QUICK", 0, -1, 0},        // case counts
        {"jumps", 0, 0, 1},
        {"word", 0, 2, 0},          // a colour code inside the word vanishes
        {"fox jumps", 0, -1, 0},    // two lines are never one
        {"gap    here", 0, 2, 1},   // a stored blank run is blanks again
        {"Case Text", 0, 3, 0},
        {"INSIDE", 0, 4, 0},
        {"OUTSIDE", 0, -1, 0},      // past the line buffer's end
        {"BEYOND", 0, -1, 0},
        {"TAILWORD", 0, 7, 1},
        {"line 29", 0, 5, 29},
        {"quick", 1, -1, 0},        // starts at the given entry
        {"", 0, 0, 0},              // an empty text matches the first line
        {"", 1, 2, 0},              // of the first entry with detail text
    };
    for (const auto& c : cases) {
        int16_t found = search_detail(c.text, c.first);
        EXPECT_EQ(found, c.found) << '"' << c.text << '"';
        EXPECT_EQ(search.hit_centring, c.found >= 0) << '"' << c.text << '"';
        if (c.found >= 0) {
            EXPECT_EQ(search.hit_line, c.line) << '"' << c.text << '"';
        }
    }
    // Nothing of the long lines went past the line buffer.
    EXPECT_EQ(std::memcmp(segment_pointer(segment_stack_at), "*BOTTOM_OF_STACK*", 17), 0);
}

TEST(Search, CountsTheLinesAsTheEntryShowsThem)
{
    // A line that ends in a 0xFF byte (a source line ending in character
    // 255) still ends at its 0x00 in the entry's line table, which the
    // window marks hit_line in; the expansion of that line takes the
    // 0x00 as a run's count and goes on into the next line.
    fixture_file f;
    f.entries.push_back(fixture_entry());
    f.entries.back().keyword = "JOINED";
    f.entries.back().detail = {std::string("abc\xFF"), "def", "needle", "\xFF", "", "pin"};
    fixture_boot();
    fixture_directory dir;
    ASSERT_TRUE(fixture_load(dir.write("JOINED.KVH", build_data_file(f))));
    const struct {
        const char* text;
        int16_t line;
    } cases[] = {{"needle", 2}, {"def", 0}, {"abcdef", 0}, {"pin", 5}, {"def\r", 0}};
    for (const auto& c : cases) {
        ASSERT_EQ(search_detail(c.text, 0), 0) << c.text;
        EXPECT_EQ(search.hit_line, c.line) << c.text;
    }
    read_entry(0);
    ASSERT_EQ(entry.detail_last, 5);
    EXPECT_STREQ(segment_text(segment_word(uint16_t(entry.detail_lines + 2 * 2))), "needle");
}

TEST(Search, ShowsItsBoxesAndSetsTheNextItem)
{
    loaded_search loaded;
    EXPECT_EQ(search_detail("jumps", 0), 0);
    ASSERT_EQ(screen_log.boxes.size(), 1u);
    EXPECT_EQ(screen_log.boxes[0].line1, "Searching text . . .");
    EXPECT_EQ(screen_log.boxes[0].line2, "Press Esc to cancel");
    EXPECT_EQ(screen_log.boxes[0].flags, message_keep);
    EXPECT_EQ(screen_log.boxes[0].row, -1);
    EXPECT_EQ(screen_log.boxes[0].column, -1);
    EXPECT_TRUE(command_item_enabled(item_next_text));

    // Not found while the Find... menu is open on "Next text occurence".
    screen_log = core_screen_log();
    reader.menu_open = true;
    menu_bar.bars[bar_find].current = item_next_text;
    EXPECT_EQ(search_detail("absent", 0), -1);
    ASSERT_EQ(screen_log.boxes.size(), 2u);
    EXPECT_EQ(screen_log.boxes[0].row, 6);
    EXPECT_EQ(screen_log.boxes[0].column, 50);
    EXPECT_EQ(screen_log.boxes[1].line1, "* not found *");
    EXPECT_EQ(screen_log.boxes[1].line2, "");
    EXPECT_EQ(screen_log.boxes[1].flags, message_keep);
    EXPECT_EQ(screen_log.boxes[1].row, 6);
    EXPECT_EQ(screen_log.restored, std::vector<int>{1});
    EXPECT_TRUE(reader.restore_pending);
    EXPECT_FALSE(command_item_enabled(item_next_text));
    EXPECT_EQ(menu_bar.bars[bar_find].current, item_detail_text);
    ASSERT_EQ(screen_log.texts.size(), 1u);
    EXPECT_EQ(screen_log.texts[0], "8,2,1B:Next text occurence                      Alt-N");
}

TEST(Search, ANotFoundLeavesTheShownEntryAsItWas)
{
    loaded_search loaded;
    entry.current_entry = 5;
    read_entry(5);
    entry.detail_first = 7;
    entry.syntax_shift = 3;
    int16_t previous = entry.previous_entry;
    EXPECT_EQ(search_detail("absent", 0), -1);
    EXPECT_TRUE(entry.entry_valid);
    EXPECT_EQ(entry.shown_entry, 5);
    EXPECT_EQ(entry.previous_entry, previous);
    EXPECT_EQ(entry.detail_first, 7);
    EXPECT_EQ(entry.syntax_shift, 3);
    EXPECT_EQ(entry.detail_last, 29);
}

TEST(Search, NextGoesOnAfterTheCurrentEntryAndStopsAtTheEnd)
{
    loaded_search loaded;
    std::strcpy(search_text(), "line");
    // Disabled before any search has found something.
    EXPECT_EQ(search_next(), -1);
    entry.current_entry = int16_t(search_detail(search_text(), 0));
    EXPECT_EQ(entry.current_entry, 5);
    entry.current_entry = search_next();
    EXPECT_EQ(entry.current_entry, 7);
    EXPECT_EQ(search.hit_line, 0);
    reader.menu_open = true;
    EXPECT_EQ(search_next(), -2);
    EXPECT_FALSE(command_item_enabled(item_next_text));
    EXPECT_EQ(screen_log.restored.back(), 2);
    EXPECT_EQ(search_next(), -1);

    set_command_item_enabled(item_next_text, true);
    std::strcpy(search_text(), "   ");
    EXPECT_EQ(search_next(), -1);
}

// The search as the reader defines it: every detail line expanded into
// the 220-byte line buffer and looked through. The search itself passes
// most lines over; it must find the same entry and line.
struct expected_hit {
    int16_t entry = -1;
    int16_t line = 0;
};

expected_hit expand_every_line(const fixture_file& f, const std::string& text, int16_t first)
{
    for (size_t e = size_t(first); e < f.entries.size(); e++) {
        const fixture_entry& entry_source = f.entries[e];
        if (entry_source.without_detail)
            continue;
        std::string detail;
        for (const std::string& line : entry_source.detail)
            detail += line + '\0';
        if (entry_source.detail.empty())
            detail += '\0';
        const uint8_t* stored = reinterpret_cast<const uint8_t*>(detail.c_str());  // a terminator follows
        int16_t number = 0;
        // The entry's lines, each ending at its 0x00; each expanded from its
        // start with the rest of the record at hand.
        for (size_t at = 0; at < detail.size(); number++) {
            uint8_t plain[segment_line_bytes];
            size_t n = plain_line(stored + at, detail.size() - at + 1, plain, sizeof plain - 1);
            if (std::string(reinterpret_cast<char*>(plain), n).find(text) != std::string::npos)
                return {int16_t(e), number};
            at = detail.find('\0', at) + 1;
        }
    }
    return {};
}

TEST(Search, FindsWhatExpandingEveryLineFinds)
{
    // Lines of words, display codes, blank runs and hostile bytes: a 0xFF
    // before a terminator (a run that takes it as its count, so that the
    // line's expansion goes on into the next line), \C at a line's end,
    // expansions past the line buffer, CRs.
    const std::string pieces[] = {"alpha ", "beta", "gamma ", "x", "\\H", "\\e", "\\C\x1E", "\\\\", "\\q",
                                  "\\R", "\\", std::string("\xFF\x04", 2), std::string("\xFF\x00", 2),
                                  std::string("\xFF", 1), std::string("\xFF\xFF", 2), std::string(1, '\0'),
                                  "\r", "   ", std::string(60, 'w')};
    uint32_t seed = 99;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    auto random_line = [&](uint32_t pieces_max) {
        std::string line;
        for (uint32_t n = next(pieces_max); n > 0; n--)
            line += pieces[next(sizeof pieces / sizeof pieces[0])];
        return line;
    };
    fixture_file f;
    for (int e = 0; e < 60; e++) {
        f.entries.push_back(fixture_entry());
        char keyword[8];
        std::snprintf(keyword, sizeof keyword, "E%03d", e);
        f.entries.back().keyword = keyword;
        f.entries.back().without_detail = next(15) == 0;
        for (uint32_t n = next(8); n > 0 && !f.entries.back().without_detail; n--)
            f.entries.back().detail.push_back(random_line(12));
    }
    fixture_boot();
    fixture_directory dir;
    ASSERT_TRUE(fixture_load(dir.write("RANDOM.KVH", build_data_file(f))));

    std::vector<std::string> texts = {"", " ", "    ", "\\", "\r", "a\r", "alpha", "ww\r", "x\x1A", "w\r", "w\xFF"};
    for (int t = 0; t < 300; t++) {
        // Pieces of what the lines expand to, which hit, and made-up ones.
        std::string line = random_line(4);
        uint8_t plain[300];
        size_t n = plain_line(reinterpret_cast<const uint8_t*>(line.c_str()), line.size() + 1, plain, sizeof plain);
        std::string text(reinterpret_cast<char*>(plain), n);
        text = text.substr(0, text.find('\0'));
        size_t from = next(uint32_t(text.size() + 1));
        texts.push_back(text.substr(from, next(12)));
    }
    for (const std::string& text : texts)
        for (int16_t first : {0, 17}) {
            expected_hit expected = expand_every_line(f, text, first);
            search.hit_line = -1;
            ASSERT_EQ(search_detail(text.c_str(), first), expected.entry) << '"' << text << '"';
            if (expected.entry >= 0) {
                ASSERT_EQ(search.hit_line, expected.line) << '"' << text << '"';
            }
        }
    EXPECT_EQ(std::memcmp(segment_pointer(segment_stack_at), "*BOTTOM_OF_STACK*", 17), 0);
}

// ---- Esc ---------------------------------------------------------------------------

int reads_until_key = 0;
uint16_t key_to_type = 0;
ssize_t typing_read(int fd, void* buffer, size_t count)
{
    if (--reads_until_key == 0)
        bios_keyboard_store(key_to_type, 0);
    return read(fd, buffer, count);
}

TEST(Search, LooksForEscOnEverySecondEntry)
{
    const struct {
        const char* name;
        const char* text;
        uint16_t key;
        int key_during_read;  // the n-th record read of the search
        int16_t found;
        bool key_left;
    } cases[] = {
        {"Esc during the first entry cancels at once", "of E0", bios_word_esc, 1, -1, false},
        {"Esc during the second entry is not seen there", "of E1", bios_word_esc, 2, 1, true},
        {"and is seen at the third", "of E3", bios_word_esc, 2, -1, false},
        {"Esc during the third entry", "of E3", bios_word_esc, 3, -1, false},
        {"another key stays in the buffer", "of E3", bios_word_of_character('a'), 1, 3, true},
    };
    for (const auto& c : cases) {
        fixture_boot();
        fixture_directory dir;
        fixture_file f;
        for (int i = 0; i < 5; i++) {
            f.entries.push_back(fixture_entry());
            f.entries.back().keyword = "E" + std::to_string(i);
            f.entries.back().detail = {"line of E" + std::to_string(i)};
        }
        ASSERT_TRUE(fixture_load(dir.write("ESC.KVH", build_data_file(f))));
        reads_until_key = c.key_during_read;
        key_to_type = c.key;
        host_calls.read = typing_read;
        EXPECT_EQ(search_detail(c.text, 0), c.found) << c.name;
        host_calls_reset();
        uint16_t waiting = 0;
        EXPECT_EQ(bios_check_key(&waiting), c.key_left) << c.name;
        if (c.key_left) {
            EXPECT_EQ(waiting, c.key) << c.name;
        }
    }
}

}  // namespace
