// The library seen from the window: three small data files in two
// directories (FIRST and SECOND in the current directory, THIRD on the
// search path), looked up from the entry line, the first pop-up's keyword
// and the cursor word; marked entries followed; a detail search that
// crosses files; a library that changes between pop-ups.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/bios_keyboard.h"
#include "platform/host_calls.h"
#include "reader/library/library.h"
#include "reader/window/window.h"
#include "tests/reader/window/popup_book.h"

namespace {

// An ordinary entry: its syntax is the keyword with " syntax" after it, and its detail is one line
// unless the caller gives others. It sets no output flag, so a test that needs an output section
// adds both the Begin/End Output lines and has_output itself.
fixture_entry plain(const char* keyword, std::vector<std::string> detail = {"About it."})
{
    fixture_entry e;
    e.keyword = keyword;
    e.syntax = std::string(keyword) + " syntax";
    e.detail = detail;
    return e;
}

// An entry whose syntax is a mark naming a page and the file that holds it. Its detail carries
// Begin and End Output lines like an ordinary output section, so only has_output and the mark tell
// the two apart.
fixture_entry marked(const char* keyword, const char* target, const char* file)
{
    fixture_entry e = plain(keyword, {"Begin Output", "See the other page.", "End Output"});
    char syntax[128];
    // A length of 0 means the mark could not be built. EXPECT is used because ASSERT cannot return
    // from a function that yields a value.
    EXPECT_GT(format_build_mark(target, file, syntax, sizeof syntax), 0u);
    e.syntax = syntax;
    e.has_output = format_mark_output;
    return e;
}

// Entries in keyword order, with their indices named.
enum { first_also_mark, first_default, first_kill, first_lonely, first_printer, first_shared };
// The order of this list must match the enum above, because also lists and the default entry are
// given as indices. LONELY(1) names NOBODY, which THIRD does not hold, while KILL(1) names a page
// that is there.
fixture_file first_book()
{
    fixture_file f;
    f.notice = "First";
    f.entries = {plain("ALSOMARK"), plain("Default record"), marked("KILL(1)", "KILL", "THIRD.KVH"),
                 marked("LONELY(1)", "NOBODY", "THIRD.KVH"), plain("PRINTER"),
                 plain("SHARED", {"the haystack of the first"})};
    f.entries[first_also_mark].also = {first_kill};
    f.entries[first_also_mark].detail = {"Begin Output", "Its output.", "End Output"};
    f.entries[first_also_mark].has_output = 1;
    f.default_entry = first_default;
    return f;
}

// Its KILL(1) is a plain entry under the same keyword as FIRST's marked one. PRINT is a whole
// keyword where FIRST has only PRINTER, and SHARED repeats FIRST's without the haystack.
fixture_file second_book()
{
    fixture_file f;
    f.notice = "Second";
    f.entries = {plain("KILL(1)", {"The page of the second."}), plain("PRINT", {"a needle in the second"}),
                 plain("SHARED")};
    return f;
}

// PRINT is here as well as in SECOND, but without the needle, so a search for that word has to
// pass it and stop at ZETA. ZETA must stay last, since a later test drops it with pop_back.
fixture_file third_book()
{
    fixture_file f;
    f.notice = "Third";
    f.entries = {plain("KILL", {"The kill page."}), plain("PRINT"), plain("PRINTF"),
                 plain("ZETA", {"a needle in the third"})};
    return f;
}

class Library : public ::testing::Test {
protected:
    // Writes the files and starts the reader again with FIRST loaded; tests call it repeatedly to
    // get back to that state. A failed ASSERT in here leaves only this method, and the test body
    // still runs on.
    void start(const fixture_file& second = second_book())
    {
        here = dir.make_directory("here");
        dir.make_directory("path");
        first = dir.write("here/FIRST.KVH", build_data_file(first_book()));
        dir.write("here/SECOND.KVH", build_data_file(second));
        dir.write("path/THIRD.KVH", build_data_file(third_book()));
        headless_options options;
        options.environment = {"PATH=" + dir.host_name("path")};
        ASSERT_TRUE(window_start(first, options));
        ASSERT_EQ(dos_change_directory(here.c_str()), dos_ok);
        library_attach("");
        // The reserve is settled from the files as they are at this point. A file that grows
        // afterwards does not raise it, which the test of the oversized file relies on.
        data.memory_reserve = refresh_library();
    }

    // The loaded file's name without its directories.
    std::string loaded() const
    {
        const char* slash = std::strrchr(reader.data_path, '\\');
        return slash ? slash + 1 : reader.data_path;
    }
    // The index counts within the loaded file, so check this together with loaded(): PRINT, SHARED
    // and KILL(1) each occur in more than one file. A null keyword becomes empty text, because a
    // std::string cannot be built from null.
    std::string shown() const
    {
        const char* keyword = entry_keyword(entry.shown_entry);
        return keyword ? keyword : "";
    }
    bool screen_holds(int n, const char* text) const
    {
        return popup_book_screen(n).find(text) != std::string::npos;
    }
    // Some screen of the last pop-up shows `text`.
    bool shown_at_all(const char* text) const
    {
        // Going through every recorded screen finds a message that a later screen of the same
        // pop-up has already replaced.
        for (const std::string& screen : fixture_recorded_screens())
            if (screen.find(text) != std::string::npos)
                return true;
        return false;
    }

    fixture_directory dir;
    std::string here, first;
};

TEST_F(Library, TheEntryLineLooksThroughEveryFile)
{
    const struct {
        const char* typed;
        const char* file;
        const char* keyword;
    } cases[] = {
        {"print", "SECOND.KVH", "PRINT"},     // whole elsewhere beats a prefix here
        {"SHARED", "FIRST.KVH", "SHARED"},    // the file shown wins a tie
        {"PRINTE", "FIRST.KVH", "PRINTER"},   // by prefix, here first
        {"ZE", "THIRD.KVH", "ZETA"},          // by prefix, in another file
        {"KILL(1)", "SECOND.KVH", "KILL(1)"}, // a marked entry is no hit of its own file
    };
    for (const auto& c : cases) {
        // Each case needs a fresh start, since the file shown wins a tie: the first case leaves
        // SECOND loaded, and SHARED would then be found there instead of in FIRST.
        start();
        popup_book_text((std::string("\x0b") + c.typed + "\r").c_str());
        popup_book_run(nullptr, {});
        EXPECT_EQ(loaded(), c.file) << c.typed;
        EXPECT_EQ(shown(), c.keyword) << c.typed;
        EXPECT_EQ(entry.current_entry, entry.shown_entry) << c.typed;
    }
}

TEST_F(Library, NothingAnywhereIsNotFoundAndChangesNothing)
{
    start();
    popup_book_text("\x0b" "NOWHERE\r");
    popup_book_run(nullptr, {});
    EXPECT_TRUE(screen_holds(-1, "* not found *"));
    EXPECT_EQ(loaded(), "FIRST.KVH");
    EXPECT_EQ(shown(), "Default record");
}

TEST_F(Library, TheFirstPopUpsKeywordBeatsTheFileStartUpChose)
{
    start();
    popup_book_run("ZETA", {});
    EXPECT_EQ(loaded(), "THIRD.KVH");
    EXPECT_EQ(shown(), "ZETA");
    EXPECT_FALSE(screen_holds(0, "not found"));

    // The second start makes NOWHERE the first pop-up's keyword again, with FIRST loaded instead
    // of THIRD.
    start();
    popup_book_run("NOWHERE", {});
    EXPECT_EQ(loaded(), "FIRST.KVH");
    EXPECT_EQ(shown(), "Default record") << "silently the default entry";
    EXPECT_FALSE(screen_holds(0, "not found"));
}

TEST_F(Library, AHitOverTheReserveIsReportedAndTheLookUpGoesOn)
{
    fixture_file big = second_book();
    // The larger requirement leaves room for a reserve that is one short for SECOND and still
    // enough for THIRD, where the look-up is to end.
    big.extra_buffer = 4000;
    start(big);
    // The reserve was fixed before the big file came.
    data.memory_reserve = uint16_t(fixture_requirement(big) - 1);
    // Sounds add up over the run, so the test compares counts before and after the look-up.
    int tones = int(headless_sounds().size());
    popup_book_text("\x0b" "PRINT\r");
    popup_book_run(nullptr, {headless_enter});
    EXPECT_TRUE(shown_at_all("Error loading file . . ."));
    EXPECT_GT(int(headless_sounds().size()), tones) << "the error tone";
    EXPECT_EQ(loaded(), "THIRD.KVH");
    EXPECT_EQ(shown(), "PRINT");
}

TEST_F(Library, PreviousLeadsBackAcrossASwitch)
{
    start();
    // Taken before the switch, to show that loading SECOND leaves the top of the heap where it
    // was.
    uint32_t heap_top = segment_heap_top();
    popup_book_text("\x0b" "PRINT\r");
    popup_book_run(nullptr, {});
    ASSERT_EQ(loaded(), "SECOND.KVH");
    EXPECT_EQ(segment_heap_top(), heap_top) << "the reader's memory does not move";
    EXPECT_EQ(entry.previous_entry, entry.current_entry) << "as File read leaves it";
    EXPECT_TRUE(command_item_enabled(item_previous));
    // Only FIRST holds a Default record, so this text has to come from the file just left, not
    // from an index into SECOND.
    EXPECT_NE(std::string(bar_item_text(bar_find, item_previous)).find("Default record"), std::string::npos);
    EXPECT_NE(std::string(bar_item_text(bar_options, item_file_read - item_list_all)).find("SECOND"),
              std::string::npos);

    popup_book_run(nullptr, {bios_word_alt('p')});
    EXPECT_EQ(loaded(), "FIRST.KVH");
    EXPECT_EQ(shown(), "Default record");
    popup_book_run(nullptr, {bios_word_alt('p')});
    EXPECT_EQ(loaded(), "SECOND.KVH") << "and alternates";
    EXPECT_EQ(shown(), "PRINT");

    // Once another entry of the new file is shown, Previous leads to it.
    popup_book_run(nullptr, {bios_key_word(bios_scan_ctrl_page_down), bios_word_alt('p')});
    // Ctrl-PgDn went from PRINT to SHARED inside SECOND, so Alt-P returns to PRINT and no longer
    // crosses to FIRST.
    EXPECT_EQ(loaded(), "SECOND.KVH");
    EXPECT_EQ(shown(), "PRINT");
}

TEST_F(Library, AMarkedEntryLeadsToItsPageInTheFileItNames)
{
    start();
    // SECOND holds an entry named KILL(1) too; the mark names THIRD.
    popup_book_run("ALSOMARK", {bios_word_alt('a'), headless_enter});
    EXPECT_EQ(loaded(), "THIRD.KVH");
    EXPECT_EQ(shown(), "KILL");
    popup_book_run(nullptr, {bios_word_alt('p')});
    EXPECT_EQ(loaded(), "FIRST.KVH");
    EXPECT_EQ(shown(), "ALSOMARK") << "back to the entry before the marked one";

    // Ctrl-PgDn onto it from the entry before.
    popup_book_text("\x0b" "Default record\r");
    // Default record is entry 1 and the marked KILL(1) is entry 2, so one step forward lands on
    // the mark and is led on to THIRD.
    popup_book_run(nullptr, {bios_key_word(bios_scan_ctrl_page_down)});
    EXPECT_EQ(loaded(), "THIRD.KVH");
    EXPECT_EQ(shown(), "KILL");
}

TEST_F(Library, AMarkedEntryWhosePageNoFileHoldsIsShownItself)
{
    start();
    reader.detail_screen = 1;
    // PRINTER is entry 4, so one step back reaches LONELY(1), entry 3.
    popup_book_run("PRINTER", {bios_key_word(bios_scan_ctrl_page_up)});
    EXPECT_EQ(loaded(), "FIRST.KVH");
    EXPECT_EQ(shown(), "LONELY(1)");
    EXPECT_TRUE(screen_holds(-1, "See NOBODY in THIRD.KVH"));
    EXPECT_FALSE(command_item_enabled(item_detail_write)) << "its output section is not offered";
    // The literal is split because a hex escape takes every hex digit after it: joined, \x0bA
    // would be read as the single value 0xBA.
    popup_book_text("\x0b" "ALSOMARK\r");
    popup_book_run(nullptr, {});
    EXPECT_EQ(shown(), "ALSOMARK");
    EXPECT_TRUE(command_item_enabled(item_detail_write)) << "an ordinary entry's output section is";
}

TEST_F(Library, ADetailSearchGoesOnThroughTheFilesAfterItsOwnThenThoseBefore)
{
    start();
    popup_book_text("\x04" "needle\r");
    popup_book_run(nullptr, {});
    EXPECT_EQ(loaded(), "SECOND.KVH");
    EXPECT_EQ(shown(), "PRINT");
    // PRINT in SECOND has a single detail line, and lines count from 0.
    EXPECT_EQ(search.hit_line, 0);

    popup_book_run(nullptr, {bios_word_alt('n')});
    EXPECT_EQ(loaded(), "THIRD.KVH");
    EXPECT_EQ(shown(), "ZETA");

    // After the last hit: not found, and everything stays.
    popup_book_run(nullptr, {bios_word_alt('n')});
    EXPECT_TRUE(screen_holds(-1, "* not found *"));
    EXPECT_EQ(loaded(), "THIRD.KVH");
    EXPECT_EQ(shown(), "ZETA");
    EXPECT_FALSE(command_item_enabled(item_next_text));

    // Started in SECOND: THIRD, then FIRST.
    start();
    // PRINT first moves the reader to SECOND. The haystack is neither there nor in THIRD, so the
    // search must come round to FIRST.
    popup_book_text("\x0b" "PRINT\r" "\x04" "haystack\r");
    popup_book_run(nullptr, {});
    EXPECT_EQ(loaded(), "FIRST.KVH");
    EXPECT_EQ(shown(), "SHARED");
}

// Esc typed while the search reads the first record of SECOND.
std::string esc_file;
bool esc_typed = false;
// Stands in for read: it asks /proc which file the descriptor belongs to and, at the first read of
// esc_file, stores one Esc before doing the real read. The paths are compared as text, so esc_file
// must be spelled as the kernel resolves it. readlink adds no terminating zero, hence the string
// built from n.
ssize_t typing_read(int fd, void* buffer, size_t count)
{
    char link[512] = {};
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
    if (!esc_typed && n > 0 && std::string(link, size_t(n)) == esc_file) {
        esc_typed = true;
        bios_keyboard_store(headless_escape, 0);
    }
    return read(fd, buffer, count);
}

TEST_F(Library, EscInTheSecondFileEndsTheSearchWithNothingChanged)
{
    start();
    esc_file = dir.host_name("here/SECOND.KVH");
    esc_typed = false;
    // Put in after start(), so that a read of SECOND made there cannot use up the one Esc.
    host_calls.read = typing_read;
    popup_book_text("\x0b" "SHARED\r" "\x04" "needle\r");
    popup_book_run(nullptr, {});
    // host_calls outlives the test, so the real read has to be put back for those that follow.
    host_calls_reset();
    // Without this check the test could pass with no Esc typed at all, since no needle found looks
    // the same on the screen.
    EXPECT_TRUE(esc_typed);
    EXPECT_TRUE(screen_holds(-1, "* not found *"));
    EXPECT_EQ(loaded(), "FIRST.KVH");
    EXPECT_EQ(shown(), "SHARED");
    EXPECT_FALSE(command_item_enabled(item_next_text));
}

TEST_F(Library, TheCursorWordFindsTheNameInsideIt)
{
    const struct {
        const char* line;  // from column 10
        int column;        // of the cursor
        const char* keyword;
        const char* file;
    } cases[] = {
        {"  x = printf(\"%d\\n\", y);", 20, "PRINTF", "THIRD.KVH"},  // on the name
        {"  x = printf(\"%d\\n\", y);", 22, "PRINTF", "THIRD.KVH"},  // on the bracket: its first name
        {"  x = printf(\"%d\\n\", y);", 30, "PRINTF", "THIRD.KVH"},  // right of the word
        {"  x = printf(\"%d\\n\", y);", 31, "Default record", "FIRST.KVH"},  // `y);`: no file holds Y
        {"  zeta", 13, "ZETA", "THIRD.KVH"},                               // the word itself
        {"  prin(x)", 13, "Default record", "FIRST.KVH"},                 // its name only as a whole keyword
    };
    for (const auto& c : cases) {
        start();
        // The text starts at column 10, so in the first line printf covers columns 16 to 21, the
        // bracket is at 22, the blank after the comma at 30 and y at 31. The 40 blanks clear what
        // the row held to the right.
        put_text(10, 10, (c.line + std::string(40, ' ')).c_str(), 0x07);
        video_set_cursor(10, c.column);
        reader.auto_lookup = true;
        popup_book_run(nullptr, {});
        EXPECT_EQ(shown(), c.keyword) << c.line << " at " << c.column;
        EXPECT_EQ(loaded(), c.file) << c.line << " at " << c.column;
    }
}

TEST_F(Library, APopUpSeesTheFilesAddedReplacedAndRemovedSinceTheLast)
{
    start();
    popup_book_text("\x0b" "OMEGA\r");
    popup_book_run(nullptr, {});
    EXPECT_TRUE(screen_holds(-1, "* not found *"));

    fixture_file fourth;
    fourth.entries = {plain("OMEGA")};
    // Written between two pop-ups with no refresh by the test, so the next pop-up has to notice
    // the new file itself.
    dir.write("path/FOURTH.KVH", build_data_file(fourth));
    popup_book_text("\x0b" "OMEGA\r");
    popup_book_run(nullptr, {});
    EXPECT_EQ(loaded(), "FOURTH.KVH");

    // THIRD without ZETA, and SECOND gone.
    fixture_file third = third_book();
    third.entries.pop_back();
    dir.write("path/THIRD.KVH", build_data_file(third));
    ASSERT_EQ(std::remove(dir.host_name("here/SECOND.KVH").c_str()), 0);
    // Both look-ups run in one pop-up, so PRINT's page follows the message for ZETA; that is why
    // the message is sought in all the screens.
    popup_book_text("\x0b" "ZETA\r" "\x0b" "PRINT\r");
    popup_book_run(nullptr, {});
    EXPECT_TRUE(shown_at_all("* not found *")) << "ZETA is gone";
    EXPECT_EQ(loaded(), "THIRD.KVH") << "PRINT is THIRD's alone now";
}

}  // namespace
