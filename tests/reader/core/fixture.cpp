/*
 * Starts the simulated PC with a scripted host, links the core to functions that record instead of
 * draw, and builds and loads a sample reference. What the core shows ends up in the global
 * screen_log, which tests read or clear. fixture_boot has to run before fixture_load, because it
 * resets the data segment and the core that a load fills. The host's clock stands at zero and its
 * keyboard has only Enter to give, so runs are repeatable.
 */
#include "tests/reader/core/fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/platform.h"

// ---- the machine -------------------------------------------------------------

core_screen_log screen_log;

namespace {

// Nothing happens by itself; a program that waits for a key gets Enter, so
// that no wait lasts for ever.
bool next_event(void*, int timeout_ms, host_event* event)
{
    // A zero timeout is only a look for an event. It finds none, so code that polls for a key is
    // not handed an Enter nobody pressed.
    if (timeout_ms == 0)
        return false;
    *event = host_event();
    event->kind = host_event_key;
    event->scan = 0x1C;
    event->character = 0x0D;
    return true;
}
uint64_t no_time(void*) { return 0; }

int16_t log_message_box(const char* line1, const char* line2, const char* line3, int flags, bool, int row,
                        int column)
{
    shown_message m;
    // A null line ends the message, so a line after it is dropped even when given: "a", null, "c"
    // is recorded as "a", "", "".
    m.line1 = line1 ? line1 : "";
    m.line2 = line1 && line2 ? line2 : "";
    m.line3 = line1 && line2 && line3 ? line3 : "";
    m.flags = flags;
    m.row = row;
    m.column = column;
    screen_log.boxes.push_back(m);
    return -1;
}

void log_tone() { screen_log.tones++; }

void log_put_text(int row, int column, const char* text, uint8_t attribute)
{
    // The longest prefix is 27 characters (two 11-character numbers, two commas, two hex digits, a
    // colon), which fits with its terminator. Row 8, column 2, attribute 0x1B gives "8,2,1B:".
    char where[32];
    std::snprintf(where, sizeof where, "%d,%d,%02X:", row, column, attribute);
    screen_log.texts.push_back(std::string(where) + text);
}

void log_restore(int slot) { screen_log.restored.push_back(slot); }

}  // namespace

void fixture_boot(const char* path)
{
    // Static, so that the address given to pc_boot stays valid after this function returns.
    static host_ops host;
    host.next_event = next_event;
    host.clock_ms = no_time;
    std::vector<std::string> variables;
    if (path)
        variables.push_back(std::string("PATH=") + path);
    // These pointers lead into the strings of variables, so that vector must be complete before
    // they are taken. The null pointer at the end closes the list.
    std::vector<char*> environment;
    for (std::string& v : variables)
        environment.push_back(&v[0]);
    environment.push_back(nullptr);
    // Drops replacements such as a failing open that an earlier test may have left behind when an
    // assertion ended it early.
    host_calls_reset();
    pc_boot(&host, environment.data(), "/usr/local/bin/kvread");
    // The reader's data segment: 64 KiB of its program block, after its PSP
    // and code.
    segment_reset(dos_program_data_segment());
    menu_bar_reset();
    reader_reset();
    core_link link;
    link.message_box = log_message_box;
    link.error_tone = log_tone;
    link.put_text = log_put_text;
    link.restore_screen = log_restore;
    core_reset(&link);
    // Cleared last, so a test starts with an empty log whatever the steps above have drawn.
    screen_log = core_screen_log();
}

fixture_file sample_file()
{
    fixture_file f;
    f.help = {"Keys", "Using KVREAD", "OPEN"};
    f.info = {"OPEN", "PRINT"};
    f.categories = {"Statements", "kvread", "KVREAD", "Functions"};
    f.types = {"Command", "Function"};
    f.flag_names = {"ANSI", "ISO"};
    // The reference returned is good only until the next add, since push_back may move the
    // entries. Fill in one entry before adding another.
    auto add = [&](const char* keyword, uint8_t category, uint8_t type) -> fixture_entry& {
        f.entries.push_back(fixture_entry());
        fixture_entry& e = f.entries.back();
        e.keyword = keyword;
        e.category = category;
        e.type = type;
        return e;
    };
    fixture_entry& close = add("CLOSE", 0, 0);
    close.syntax = "CLOSE #n";
    close.action = "Closes a file";
    close.detail = {"Closes the file opened as #n."};
    add("Keys", 2, 0xFF).detail = {"The keys of the reader."};
    fixture_entry& open = add("OPEN", 0, 0);
    open.syntax = "OPEN name FOR mode AS #n";
    open.detail = {"Opens a file."};
    add("OPEN", 2, 0xFF).detail = {"How the reader opens its data file."};
    fixture_entry& print = add("PRINT", 0, 0);
    print.syntax = "PRINT expression";
    print.action = "Writes a value";
    print.result = "nothing";
    print.flags = 0x01;
    print.has_output = 1;
    // Entries are numbered in the order of the add calls: 5 is PRINTER and 6 is PRIVATE. An entry
    // inserted earlier shifts these and the numbers the tests expect.
    print.also = {5, 6};
    print.detail = {"Writes the \\Hvalue\\E of an expression.", stored_line("Example:    PRINT 1 + 2"),
                    "Begin Output", "3", "End Output"};
    fixture_entry& printer = add("PRINTER", 3, 1);
    printer.syntax = "PRINTER()";
    printer.detail = {"The printer's name."};
    // Category 0xFF and type 7 match none of the four categories and two types above.
    fixture_entry& priv = add("PRIVATE", 0xFF, 7);
    priv.without_detail = true;
    add("Using KVREAD", 2, 0xFF).detail = {"Press Alt-F1 to pop up."};
    return f;
}

bool fixture_load(const std::string& dos_name)
{
    std::snprintf(reader.data_path, sizeof reader.data_path, "%s", dos_name.c_str());
    if (!load_data_file(dos_name.c_str()))
        return false;
    // Any other outcome counts as a failure, even a successful reload, because nothing has changed
    // since the load.
    return check_data_file() == check_unchanged;
}
