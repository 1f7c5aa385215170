// Start-up on the headless bridge over a temporary tree: the program's
// directory, the current directory, PATH directories, configuration files
// and data files of known memory requirements.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "host/headless/headless.h"
#include "platform/host_calls.h"
#include "platform/platform.h"
#include "reader/resident/resident.h"
#include "reader/window/window.h"
#include "tests/reader/core/fixture.h"

namespace {

fixture_file file_of_size(int entries)
{
    fixture_file f = sample_file();
    f.entries.clear();
    for (int i = 0; i < entries; i++) {
        fixture_entry e;
        e.keyword = "K" + std::to_string(1000 + i);
        e.detail = {"line"};
        f.entries.push_back(e);
    }
    return f;
}

struct outcome {
    int code = -1;
    bool window = false;
    std::string data_path;
    std::vector<std::string> lines;  // the PC screen's non-blank rows
    std::vector<std::string> rows;   // every row, whole
    std::string attributes;          // 25 x 80, row by row
    uint8_t cursor_row = 0, cursor_column = 0;
    std::string console;              // DOS standard output and error
};

bool window_opened = false;

// The window closes with Alt-X as soon as it waits for a key (typed only
// then, so that its emptying of the buffer as it opens finds nothing).
far_ptr previous_keyboard;
bool closing_key_typed = false;

void closing_key_hook(pc_registers* r, void*)
{
    if (r->ah() == 0x00 && !closing_key_typed && bios_keys_waiting() == 0) {
        closing_key_typed = true;
        bios_keyboard_store(bios_word_alt('x'), host_mod_alt);
    }
    pc_call(previous_keyboard, r);
}

bool open_window()
{
    window_opened = true;
    closing_key_typed = false;
    previous_keyboard = pc_get_vector(0x16);
    far_ptr at = pc_rom_address();
    pc_set_handler(at, closing_key_hook, nullptr);
    pc_set_vector(0x16, at);
    return true;
}

// Another copy of the reader, resident: its private keyboard services
// answer presence and its hot key (Alt-F2).
far_ptr previous_services;
constexpr uint16_t other_copy_hot_key = 256 + 0x69;

void other_copy_services(pc_registers* r, void*)
{
    if (r->ah() == 0x45)
        r->ax = 0x0060;
    else if (r->ah() == 0x60)
        r->ax = other_copy_hot_key;
    else
        pc_call(previous_services, r);
}

struct start_options {
    bool other_copy_resident = false;
    std::string program;              // host path of the program
    std::vector<std::string> path;    // host directories of PATH
    std::string cwd;                  // host current directory
    uint8_t dos_major = 5;
    bios_video_config video;
    // When set, the program's directory is this drive's root.
    char program_drive = 0;
    // Where the cursor is, and the attribute of the cell under it.
    uint8_t cursor_row = 0, cursor_column = 0;
    uint8_t cursor_cell = 0x07;
};

outcome start(const std::vector<std::string>& arguments, const start_options& o)
{
    char saved[PATH_MAX];
    EXPECT_NE(getcwd(saved, sizeof saved), nullptr);
    EXPECT_EQ(chdir(o.cwd.c_str()), 0) << o.cwd;
    headless_options h;
    h.program_path = o.program;
    std::string path = "PATH=";
    for (size_t i = 0; i < o.path.size(); i++)
        path += (i ? ":" : "") + o.path[i];
    h.environment = {path};
    h.video = o.video;
    headless_boot(h);
    if (o.program_drive) {
        dos_map_drive(o.program_drive, o.program.substr(0, o.program.rfind('/')).c_str());
        std::string variable = path;
        char* environment[] = {&variable[0], nullptr};
        dos_process_reset(environment, o.program.c_str());
    }
    dos_set_version(o.dos_major, 0);
    reader_assemble();
    if (o.other_copy_resident) {
        previous_services = pc_get_vector(0x16);
        far_ptr at = pc_rom_address();
        pc_set_handler(at, other_copy_services, nullptr);
        pc_set_vector(0x16, at);
    }
    bios_video_view view = bios_video_visible();
    uint8_t* cells = pc_pointer(view.segment, view.offset);
    for (int i = 0; i < 80 * 25; i++) {
        cells[i * 2] = ' ';
        cells[i * 2 + 1] = 0x07;
    }
    cells[(o.cursor_row * 80 + o.cursor_column) * 2 + 1] = o.cursor_cell;
    bios_set_cursor(0, o.cursor_row, o.cursor_column);
    window_opened = false;
    startup_hooks = startup_link();
    startup_hooks.window_opens = open_window;

    std::vector<const char*> pointers;
    for (const std::string& a : arguments)
        pointers.push_back(a.c_str());
    outcome r;
    r.code = reader_startup(int(pointers.size()), pointers.data());
    r.window = window_opened;
    r.data_path = reader.data_path;
    for (int row = 0; row < 25; row++) {
        std::string line(80, ' ');
        for (int column = 0; column < 80; column++)
            line[size_t(column)] = char(cells[(row * 80 + column) * 2]);
        r.rows.push_back(line);
        for (int column = 0; column < 80; column++)
            r.attributes += char(cells[(row * 80 + column) * 2 + 1]);
        size_t end = line.find_last_not_of(' ');
        if (end != std::string::npos)
            r.lines.push_back(line.substr(0, end + 1));
    }
    bios_get_cursor(0, &r.cursor_row, &r.cursor_column);
    r.console = headless_console_output();
    EXPECT_EQ(chdir(saved), 0);
    return r;
}

// prog/ holds the program, cwd/ is the current directory, p1/ and p2/ are
// PATH; each may get data files.
struct tree {
    fixture_directory dir;
    start_options options;
    tree()
    {
        dir.make_directory("prog");
        dir.make_directory("cwd");
        dir.make_directory("p1");
        dir.make_directory("p2");
        options.program = dir.host_name("prog/kvread");
        options.cwd = dir.host_name("cwd");
        options.path = {dir.host_name("p1"), dir.host_name("p2")};
    }
    std::string put(const std::string& relative, int entries)
    {
        return dir.write(relative, build_data_file(file_of_size(entries)));
    }
    std::string dos(const std::string& relative) const { return dir.dos_name(relative); }
    outcome run(const std::vector<std::string>& arguments) { return start(arguments, options); }
};

bool config_reader_present()
{
    fixture_directory d;
    std::string name = d.write("CONFIG.KVH", support_config_naming("X"));
    headless_boot();
    reader_assemble();
    char buffer[65];
    return read_config(name.c_str(), buffer) == 1;
}

TEST(Startup, OptionLettersAndTheirForms)
{
    tree t;
    t.put("cwd/BOOK.KVH", 5);
    std::string usage = "Usage: KVREAD -a -r -u -g -s -f<file> -k<keyword> -p<program>";
    const struct {
        std::vector<std::string> arguments;
        int code;
        bool window;
        bool usage;
    } cases[] = {
        {{"-r"}, 0, true, false},
        {{"/R"}, 0, true, false},
        {{"-rubbish"}, 0, true, false},            // characters after a plain letter are ignored
        {{"-abc", "-r"}, 0, true, false},           // -abc is -a, which run-once ignores
        {{"-r", "-fBOOK"}, 0, true, false},
        {{"-r", "/FBOOK"}, 0, true, false},
        {{"-r", "-Fbook"}, 0, true, false},
        {{"-r", "BOOK"}, 1, false, true},           // not an option
        {{"-r", "-x"}, 1, false, true},             // not a letter of the table
        {{"-r", "-"}, 1, false, true},
        {{"-u", "-x"}, 0, false, false},            // -u ends before the bad option is seen
        {{"-x", "-u"}, 1, false, true},
        {{"-u"}, 0, false, false},                  // no resident copy: nothing happens
        {{"-r", "-kK1002", "-s", "-g"}, 0, true, false},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& a : c.arguments)
            shown += a + " ";
        outcome r = t.run(c.arguments);
        EXPECT_EQ(r.code, c.code) << shown;
        EXPECT_EQ(r.window, c.window) << shown;
        if (c.usage) {
            EXPECT_EQ(r.lines, std::vector<std::string>{usage}) << shown;
            EXPECT_TRUE(headless_sounds().empty()) << "a usage error sounds no tone: " << shown;
        } else {
            EXPECT_EQ(r.lines, std::vector<std::string>()) << shown;
        }
    }
}

// The keyword of the last -k opens the first pop-up, whatever its case;
// without one the data file's default entry does.
TEST(Startup, TheKeywordOfTheLastKOpensTheFirstPopUp)
{
    tree t;
    t.put("cwd/BOOK.KVH", 5);  // K1000 to K1004
    const struct {
        std::vector<std::string> arguments;
        const char* keyword;
    } cases[] = {
        {{"-r", "-kK1003"}, "K1003"},
        {{"-r", "-kk100"}, "K1000"},             // a prefix, in lower case
        {{"-kK1001", "-r", "/KK1004"}, "K1004"},  // the last one
    };
    for (const auto& c : cases) {
        outcome r = t.run(c.arguments);
        ASSERT_EQ(r.code, 0) << c.keyword;
        ASSERT_GE(entry.shown_entry, 0);
        EXPECT_STREQ(entry_keyword(entry.shown_entry), c.keyword);
    }
    outcome r = t.run({"-r"});
    EXPECT_EQ(entry.shown_entry, int16_t(data.default_entry));
}

TEST(Startup, TheResidentAndLaunchCoursesEndTheReadersProcessOnce)
{
    tree t;
    t.put("cwd/BOOK.KVH", 5);
    std::vector<std::string> eight(8, "-pX");
    std::vector<std::string> nine(9, "-pX");
    // Without COMSPEC (the tree's environment holds PATH only) a launch is
    // refused; the launch course then leaves again with the unloaded message.
    // The resident and launch courses write their messages as console
    // lines; a usage error is written on the screen before any course.
    const struct {
        std::vector<std::string> arguments;
        int code;
        const char* line;  // the last line begins with it
        bool stays;        // the reader's hooks are left in place
    } cases[] = {
        {{}, 0, "Activate with Alt-F1.", true},
        {{"-r", "-pCOPY"}, 0, "Kelvo HELP unloaded.", false},  // -p with -r is the launch course
        {eight, 0, "Kelvo HELP unloaded.", false},
        {nine, 1, "Usage: KVREAD", false},  // a ninth word is refused, not dropped
    };
    for (const auto& c : cases) {
        outcome r = t.run(c.arguments);
        EXPECT_EQ(r.code, c.code) << c.arguments.size();
        EXPECT_FALSE(r.window);
        std::vector<std::string> lines = r.lines;
        if (c.code == 0) {
            EXPECT_TRUE(lines.empty()) << "nothing on the screen: " << lines.front();
            lines.clear();
            for (size_t at = 0, end; (end = r.console.find("\r\n", at)) != std::string::npos; at = end + 2)
                lines.push_back(r.console.substr(at, end - at));
        }
        ASSERT_FALSE(lines.empty()) << r.console;
        EXPECT_EQ(lines.back().compare(0, std::strlen(c.line), c.line), 0) << lines.back();
        EXPECT_EQ(resident.installed, c.stays) << c.arguments.size();
        // The process that started the reader is current again, and still runs.
        if (c.code == 0) {
            EXPECT_NE(dos_current_psp(), resident.psp);
            EXPECT_FALSE(dos_program_ended(dos_current_psp()));
        }
    }
}

// A copy run once is a process of its own beside a resident one and opens
// its window; going resident again, or launching, is refused.
TEST(Startup, UnderAResidentCopyOnlyACopyRunOnceStarts)
{
    tree t;
    t.put("cwd/BOOK.KVH", 5);
    t.options.other_copy_resident = true;
    const struct {
        std::vector<std::string> arguments;
        int code;
        bool window;
    } cases[] = {
        {{"-r"}, 0, true},
        {{"-r", "-kK1001"}, 0, true},
        {{}, 1, false},
        {{"-a"}, 1, false},
        {{"-pX"}, 1, false},
        {{"-r", "-pX"}, 1, false},
    };
    for (const auto& c : cases) {
        outcome r = t.run(c.arguments);
        std::string name = c.arguments.empty() ? "(none)" : c.arguments[0] + " ...";
        EXPECT_EQ(r.code, c.code) << name;
        EXPECT_EQ(r.window, c.window) << name;
        bool refused = false;
        // The refusal is a console line of its own, not a row of the screen.
        for (const std::string& line : r.lines)
            refused = refused || line == "ALREADY LOADED.  Activate with Alt-F2.";
        refused = refused || r.console.find("ALREADY LOADED.  Activate with Alt-F2.") != std::string::npos;
        EXPECT_EQ(refused, !c.window) << name;
    }
}

TEST(Startup, TheScanChoosesTheLargestFileOfEveryDirectorySearched)
{
    tree t;
    t.put("cwd/SMALL.KVH", 3);
    t.put("p2/BIG.KVH", 40);
    t.put("prog/MID.KVH", 20);
    t.put("p1/TIE.KVH", 40);  // as large as BIG, and found first (p1 before p2)
    outcome r = t.run({"-r"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.data_path, t.dos("p1/TIE.KVH"));
    EXPECT_EQ(data.memory_reserve, fixture_requirement(file_of_size(40)));
    EXPECT_EQ(data.entry_count, 40);
}

TEST(Startup, WithNoDataFileAtAllTheLoadFails)
{
    tree t;
    outcome r = t.run({"-r"});
    EXPECT_EQ(r.code, 1);
    EXPECT_FALSE(r.window);
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[0], console_banner);
    EXPECT_EQ(r.lines[1], "Error loading");
    EXPECT_FALSE(headless_sounds().empty()) << "the error tone";
}

TEST(Startup, TheThreeCandidatesOfF)
{
    const struct {
        const char* name;
        std::vector<const char*> files;  // where BOOK.KVH lies
        const char* value;
        const char* found;               // relative to the tree, or null: not located
    } cases[] = {
        {"the program's directory first", {"prog/BOOK.KVH", "cwd/BOOK.KVH", "p1/BOOK.KVH"}, "BOOK", "prog/BOOK.KVH"},
                // The name under which it was found is kept: relative, and as spelt.
        {"then the current directory", {"cwd/BOOK.KVH", "p1/BOOK.KVH"}, "BOOK", "=BOOK.KVH"},
        {"then PATH in order", {"p2/BOOK.KVH", "p1/BOOK.KVH"}, "book", "p1/book.KVH"},
        {"a name with a directory part is not searched in PATH", {"p1/SUB/BOOK.KVH"}, "SUB\\BOOK", nullptr},
        {"an absolute name skips the program's directory", {"prog/BOOK.KVH", "cwd/BOOK.KVH"}, "<cwd>\\BOOK",
         "cwd/BOOK.KVH"},
        {"the extension is always added", {"cwd/HELP.KVH"}, "HELP.KVH", nullptr},
    };
    for (const auto& c : cases) {
        tree t;
        for (const char* f : c.files)
            t.put(f, 5);
        std::string value = c.value;
        if (value.compare(0, 5, "<cwd>") == 0)
            value = t.dos("cwd") + value.substr(5);
        outcome r = t.run({"-r", "-f" + value});
        if (c.found) {
            EXPECT_EQ(r.code, 0) << c.name;
            std::string found = c.found[0] == '=' ? std::string(c.found + 1) : t.dos(c.found);
            if (std::string(c.found).find("book") != std::string::npos)
                found = t.dos("p1") + "\\book.KVH";
            EXPECT_EQ(r.data_path, found) << c.name;
            continue;
        }
        EXPECT_EQ(r.code, 1) << c.name;
        ASSERT_EQ(r.lines.size(), 2u) << c.name;
        EXPECT_EQ(r.lines[0], console_banner);
        // The last name tried: the start-up directory's, upper-cased.
        std::string last = t.dos("cwd") + "\\" + value + ".KVH";
        for (char& ch : last)
            ch = char(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(r.lines[1], "Error locating " + last) << c.name;
    }
}

TEST(Startup, ACandidateLongerThanADataFileNameIsNeverTriedNorCopiedWhole)
{
    tree t;
    std::string value(70, 'A');
    outcome r = t.run({"-r", "-f" + value});
    EXPECT_EQ(r.code, 1);
    EXPECT_LE(std::strlen(reader.data_path), 64u);
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[1].compare(0, 15, "Error locating "), 0) << r.lines[1];
    EXPECT_NE(r.lines[1].find("..."), std::string::npos) << "the name is shown as cut: " << r.lines[1];
}

TEST(Startup, HomeAndStartDirectories)
{
    tree t;
    t.put("cwd/BOOK.KVH", 5);
    outcome r = t.run({"-r"});
    ASSERT_EQ(r.code, 0);
    ASSERT_NE(reader.home_dir, nullptr);
    EXPECT_EQ(std::string(reader.home_dir), t.dos("prog"));
    ASSERT_NE(reader.start_dir, nullptr);
    EXPECT_EQ(std::string(reader.start_dir), t.dos("cwd"));
    EXPECT_EQ(reader.open_mode, 0x20);
    // From the program segment prefix (its 16 paragraphs and the code's
    // before the data segment) to the top of the heap.
    uint16_t code_paragraphs = uint16_t(dos_default_code_bytes / 16);
    EXPECT_EQ(startup.resident_size, uint16_t((segment_heap_top() + 15) / 16 + dos_psp_paragraphs + code_paragraphs));

    // A program in a root directory keeps the backslash.
    t.options.program = "/kvread";
    r = t.run({"-r"});
    ASSERT_NE(reader.home_dir, nullptr);
    EXPECT_STREQ(reader.home_dir, "C:\\");

    // DOS 2 tells no program path and has no sharing modes.
    t.options.program = t.dir.host_name("prog/kvread");
    t.options.dos_major = 2;
    r = t.run({"-r"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(reader.home_dir, nullptr);
    EXPECT_EQ(reader.open_mode, 0x00);
}

TEST(Startup, AStartUpDirectoryWhoseDosNamePassesSixtyFourCharactersHasADriveOfItsOwn)
{
    tree t;
    std::string deep = "cwd/" + std::string(30, 'd') + "/" + std::string(30, 'e');
    t.dir.make_directory(deep);
    t.put(deep + "/DEEP.KVH", 5);
    t.options.cwd = t.dir.host_name(deep);
    outcome r = t.run({"-r", "-fDEEP"});
    EXPECT_EQ(r.code, 0) << (r.lines.empty() ? "" : r.lines.back());
    ASSERT_NE(reader.start_dir, nullptr);
    EXPECT_LE(std::strlen(reader.start_dir), 63u);
    EXPECT_EQ(std::strlen(reader.start_dir), 3u) << reader.start_dir;  // a drive's root
    EXPECT_EQ(r.data_path, "DEEP.KVH") << "found by itself in the current directory";

    r = t.run({"-r"});
    EXPECT_EQ(r.code, 0) << "the scan finds it too";

    // The start-up directory is a root: the name tried there has one
    // backslash after the drive.
    r = t.run({"-r", "-fNOPE"});
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[1], "Error locating " + std::string(reader.start_dir) + "NOPE.KVH");
}

TEST(Startup, TheConfigurationFileNamesTheDataFileUnlessFDoesOrItIsGone)
{
    if (!config_reader_present())
        GTEST_SKIP() << "the configuration file's reader is not in yet";
    tree t;
    t.put("cwd/BIG.KVH", 40);
    std::string chosen = t.put("p2/CHOSEN.KVH", 3);
    t.put("p1/OTHER.KVH", 3);
    t.dir.write("prog/CONFIG.KVH", support_config_naming(chosen, 0x1C));

    outcome r = t.run({"-r"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.data_path, chosen) << "the stored name beats the scan";
    EXPECT_EQ(std::string(reader.config_path), t.dos("prog") + "\\CONFIG.KVH");
    EXPECT_EQ(reader.text_colour, 0x1C) << "its settings are applied";

    r = t.run({"-r", "-fOTHER"});
    EXPECT_EQ(r.data_path, t.dos("p1/OTHER.KVH")) << "-f beats the stored name";

    // A stored name that no longer exists is passed over for the scan's.
    t.dir.write("prog/CONFIG.KVH", support_config_naming(t.dos("p2/GONE.KVH")));
    r = t.run({"-r"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.data_path, t.dos("cwd/BIG.KVH"));

    // Not in the program's directory: the current directory, then PATH.
    std::remove(t.dir.host_name("prog/CONFIG.KVH").c_str());
    t.dir.write("p2/CONFIG.KVH", support_config_naming(chosen));
    r = t.run({"-r"});
    EXPECT_EQ(r.data_path, chosen);
    EXPECT_EQ(std::string(reader.config_path), t.dos("p2") + "\\CONFIG.KVH");

    // A bad check sum: nothing of it is applied.
    std::string bad = support_config_naming(chosen, 0x1C);
    bad[2] = char(bad[2] + 1);
    t.dir.write("p2/CONFIG.KVH", bad);
    r = t.run({"-r"});
    EXPECT_EQ(r.data_path, t.dos("cwd/BIG.KVH"));
    EXPECT_EQ(reader.config_path[0], 0);
    EXPECT_EQ(reader.text_colour, 0x1E);
}

// Each text goes where the cursor was at start, in the attribute of the
// cell under it; the usage text leaves the cursor where it was, the other
// messages put it on their line, and a banner on the last two rows scrolls
// the screen up instead of moving down.
TEST(Startup, ConsoleTextsGoAtTheRecordedCursorInItsAttribute)
{
    tree t;
    std::string usage = "Usage: KVREAD -a -r -u -g -s -f<file> -k<keyword> -p<program>";
    const struct {
        std::vector<std::string> arguments;
        uint8_t row, column;
        int banner_row;           // -1: no banner
        int text_row;
        const char* text;         // the start of the text's line
        uint8_t final_row;
    } cases[] = {
        {{"-r", "-x"}, 5, 10, -1, 5, "Usage: KVREAD", 5},
        {{"bad"}, 24, 3, -1, 24, "Usage: KVREAD", 24},
        {{"-r", "-fNOPE"}, 5, 10, 5, 6, "Error locating ", 6},
        {{"-r", "-fNOPE"}, 22, 4, 22, 23, "Error locating ", 23},
        {{"-r", "-fNOPE"}, 23, 4, 22, 23, "Error locating ", 23},  // scrolled up one row
        {{"-r", "-fNOPE"}, 24, 0, 23, 24, "Error locating ", 24},
        {{"-r"}, 2, 7, 2, 3, "Error loading", 3},                 // no data file anywhere
    };
    for (const auto& c : cases) {
        std::string shown = c.arguments.back() + " at row " + std::to_string(c.row);
        t.options.cursor_row = c.row;
        t.options.cursor_column = c.column;
        t.options.cursor_cell = 0x4E;
        outcome r = t.run(c.arguments);
        EXPECT_EQ(r.code, 1) << shown;
        std::string text = r.rows[c.text_row].substr(c.column);
        EXPECT_EQ(text.compare(0, std::strlen(c.text), c.text), 0) << shown << ": " << r.rows[c.text_row];
        if (c.text == std::string("Usage: KVREAD")) {
            EXPECT_EQ(text.substr(0, usage.size()), usage) << shown;
        }
        EXPECT_EQ(r.attributes[size_t(c.text_row * 80 + c.column)], char(0x4E)) << shown;
        EXPECT_EQ(r.attributes[size_t(c.text_row * 80 + c.column + 8)], char(0x4E)) << shown;
        if (c.banner_row >= 0) {
            EXPECT_EQ(r.rows[c.banner_row].substr(c.column, std::strlen(console_banner)), console_banner) << shown;
            EXPECT_EQ(r.attributes[size_t(c.banner_row * 80 + c.column)], char(0x4E)) << shown;
        }
        EXPECT_EQ(r.lines.size(), c.banner_row >= 0 ? 2u : 1u) << shown;
        EXPECT_EQ(r.cursor_row, c.final_row) << shown;
        EXPECT_EQ(r.cursor_column, c.column) << shown;
    }
}

// A program in a root directory: its directory keeps its backslash, and
// names joined to it have two in a row, which still name the files there.
TEST(Startup, AProgramInARootDirectoryFindsItsConfigurationAndDataFiles)
{
    if (!config_reader_present())
        GTEST_SKIP() << "the configuration file's reader is not in yet";
    tree t;
    t.options.program_drive = 'E';
    t.put("prog/BOOK.KVH", 3);
    t.put("cwd/BIG.KVH", 20);
    t.dir.write("prog/CONFIG.KVH", support_config_naming("E:\\BOOK.KVH", 0x1C));
    outcome r = t.run({"-r"});
    EXPECT_EQ(r.code, 0);
    ASSERT_NE(reader.home_dir, nullptr);
    EXPECT_STREQ(reader.home_dir, "E:\\");
    EXPECT_STREQ(reader.config_path, "E:\\\\CONFIG.KVH");
    EXPECT_EQ(reader.text_colour, 0x1C);
    EXPECT_EQ(r.data_path, "E:\\BOOK.KVH") << "the stored name";

    std::remove(t.dir.host_name("prog/CONFIG.KVH").c_str());
    r = t.run({"-r", "-fBOOK"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.data_path, "E:\\\\BOOK.KVH") << "the program's directory first";
}

// The configuration file: the program's directory, then CONFIG.KVH by
// itself (the current directory), then each PATH directory in order.
TEST(Startup, TheConfigurationFileIsSearchedInTheProgramsDirectoryThenTheCurrentOneThenPath)
{
    if (!config_reader_present())
        GTEST_SKIP() << "the configuration file's reader is not in yet";
    const struct {
        std::vector<const char*> places;
        const char* found;  // directory of the one read; "" for the current one, as spelt
    } cases[] = {
        {{"prog", "cwd", "p1", "p2"}, "prog"},
        {{"cwd", "p1", "p2"}, ""},
        {{"p2", "p1"}, "p1"},
        {{"p2"}, "p2"},
    };
    for (const auto& c : cases) {
        tree t;
        std::string book = t.put("cwd/BOOK.KVH", 3);
        for (const char* place : c.places)
            t.dir.write(std::string(place) + "/CONFIG.KVH", support_config_naming(book));
        outcome r = t.run({"-r"});
        EXPECT_EQ(r.code, 0) << c.found;
        std::string expected = c.found[0] ? t.dos(c.found) + "\\CONFIG.KVH" : "CONFIG.KVH";
        EXPECT_EQ(std::string(reader.config_path), expected);
    }
}

// -g makes a monochrome display count as a colour one at once: the
// display set-up runs again, after the monochrome colours were taken.
TEST(Startup, GRunsTheDisplaySetUpAgainAsAColourDisplay)
{
    tree t;
    t.put("cwd/BOOK.KVH", 3);
    t.options.video.adapter = bios_adapter_mda;
    t.options.cursor_cell = 0x70;

    outcome r = t.run({"-r", "-x"});
    EXPECT_EQ(r.attributes[0], char(0x70)) << "the cursor's attribute is read from monochrome memory";

    r = t.run({"-r"});
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(video.colour_display);
    EXPECT_EQ(video.screen_base.segment, pc_mono_video_segment);
    EXPECT_EQ(reader.text_colour, 0x0F) << "the monochrome colour set";

    r = t.run({"-r", "-g"});
    EXPECT_TRUE(reader.force_colour);
    EXPECT_TRUE(video.colour_display);
    EXPECT_EQ(video.screen_base.segment, pc_colour_video_segment);
    // A colour display in mode 7 is no mode the window can use: the one
    // pop-up is refused before the window opens, as a failure.
    EXPECT_EQ(r.code, 1);
    EXPECT_FALSE(r.window);
    EXPECT_NE(r.console.find("the window needs an 80-column colour text mode"), std::string::npos) << r.console;
    EXPECT_FALSE(headless_sounds().empty()) << "the error tone";
}

// A -f value with a drive or from the root is never joined to the start-up
// directory: the message names the value itself.
TEST(Startup, AnAbsoluteFValueThatIsNotFoundIsNamedAsGiven)
{
    tree t;
    t.put("cwd/BOOK.KVH", 3);
    for (std::string value : {t.dos("p1") + "\\NOPE", std::string("\\NOPE"), std::string("C:NOPE")}) {
        outcome r = t.run({"-r", "-f" + value});
        EXPECT_EQ(r.code, 1) << value;
        ASSERT_EQ(r.lines.size(), 2u) << value;
        EXPECT_EQ(r.lines[1], "Error locating " + value + ".KVH");
    }
}

// Opens of one host file refused, as for a file the user may not read.
struct refused_open {
    static std::string name;
    static int open(const char* path, int flags, mode_t mode)
    {
        std::string host = path;
        if (host.size() >= name.size() && host.compare(host.size() - name.size(), name.size(), name) == 0) {
            errno = EACCES;
            return -1;
        }
        return ::open(path, flags, mode);
    }
};
std::string refused_open::name;

// A data file that is there but may not be read is not "not located": the
// load fails on it, and says so; a file beside it is not taken instead.
TEST(Startup, AnUnreadableDataFileIsAnErrorLoadingIt)
{
    tree t;
    t.put("cwd/BOOK.KVH", 3);
    t.put("p1/BOOK.KVH", 3);
    refused_open::name = "cwd/BOOK.KVH";
    host_calls.open = refused_open::open;
    outcome r = t.run({"-r", "-fBOOK"});
    host_calls_reset();
    EXPECT_EQ(r.code, 1);
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[1], "Error loading BOOK.KVH");
}

// The paragraphs kept run to the top of the heap even when it is at the
// end of the data segment, where a 16-bit (top + 15) would wrap to none.
TEST(Startup, KeptParagraphsReachTheTopOfAFullHeap)
{
    headless_boot();
    reader_assemble();
    uint16_t base = uint16_t(segment.data_segment - dos_current_psp());
    for (uint32_t top : {0xFFF8u, 0x10000u}) {
        while (segment_heap_top() < top) {
            uint32_t want = top - segment_heap_top();
            ASSERT_NE(segment_allocate(uint16_t(want > 0x8000 ? 0x8000 : want)), 0) << std::hex << top;
        }
        ASSERT_EQ(segment_heap_top(), top);
        EXPECT_EQ(reader_kept_paragraphs(), uint16_t(0x1000 + base)) << std::hex << top;
    }
}

}  // namespace
