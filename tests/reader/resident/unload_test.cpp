// Unloading the resident reader (from the idle call and from inside its
// window, with and without a program after it), giving everything back,
// and running a program through the command processor with the hooks in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "reader/core/core.h"
#include "reader/resident/resident.h"
#include "reader/window/window.h"
#include "tests/reader/window/window_fixture.h"

namespace {

// State of the machine before the reader hooks it: six interrupt vectors and the disk transfer
// address. A test takes one of these before the install and compares it with the machine after the
// unload.
struct before_reader {
    far_ptr key, idle, disk, services, critical, brk, dta;
};

// The values are given by position, so their order must follow the fields of before_reader. All of
// them are far_ptr, so two swapped values would still compile.
before_reader vectors_now()
{
    return before_reader{pc_get_vector(0x09), pc_get_vector(0x28), pc_get_vector(0x13), pc_get_vector(0x16),
                         pc_get_vector(0x24), pc_get_vector(0x1B), dos_get_dta()};
}

void expect_put_back(const before_reader& b)
{
    EXPECT_EQ(pc_get_vector(0x09), b.key);
    EXPECT_EQ(pc_get_vector(0x28), b.idle);
    EXPECT_EQ(pc_get_vector(0x13), b.disk);
    EXPECT_EQ(pc_get_vector(0x16), b.services);
    EXPECT_EQ(pc_get_vector(0x1B), b.brk);
}

// Trailing blanks are dropped, so a blank row compares equal to "" and expected texts need no
// padding to 80 columns.
std::string row_text(int row)
{
    std::string out;
    for (int column = 0; column < 80; column++)
        out += char(read_char(row, column));
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

void clear_screen()
{
    for (int row = 0; row < 25; row++)
        for (int column = 0; column < 80; column++)
            put_char(row, column, ' ', 0x07);
}

// Walks the DOS memory chain and stops at the first block owned by psp. One block left behind is
// enough for true, so false after an unload means that everything was given back.
bool owns_memory(uint16_t psp)
{
    std::vector<dos_memory_block> blocks;
    dos_memory_chain(&blocks);
    for (const dos_memory_block& b : blocks)
        if (b.owner == psp)
            return true;
    return false;
}

// A reader gone resident, then a cleared screen with the cursor at (10, 5),
// as the application has left it.
uint16_t go_resident(before_reader* before = nullptr)
{
    headless_boot();
    reader_assemble();
    clear_screen();
    video_set_cursor(10, 5);
    display_setup();
    // The snapshot has to come before resident_course, which puts the hooks in; taken later it
    // would hold the reader's own handlers.
    if (before)
        *before = vectors_now();
    // Kept now because resident_course leaves another program current. The tests need the reader's
    // own PSP to look for its memory afterwards.
    uint16_t psp = dos_current_psp();
    resident_course(false);
    EXPECT_NE(dos_current_psp(), psp);
    // The application goes on under the installed message.
    clear_screen();
    // The cursor goes back to row 10, since the tests expect the idle call's messages just above
    // it, in rows 8 and 9.
    video_set_cursor(10, 5);
    return psp;
}

// Another program loaded after the reader, and gone resident in its turn.
void load_program_after()
{
    // ASSERT_EQ needs a function that returns void, and on failure it leaves this helper but not
    // the test that called it.
    dos_program_image image;
    image.path = "C:\\TSR.COM";
    image.code_bytes = 1024;
    uint16_t psp = 0;
    ASSERT_EQ(dos_load_program(image, &psp), dos_ok);
    dos_keep_resident(0, 100);
}

// Sets the InDOS flag and issues INT 28h, the call DOS makes while it waits for console input. A
// request made earlier through ask_unload is carried out here, so the tests call the two in that
// order.
void idle_with_dos_waiting()
{
    pc_write8(dos_indos_address(), 1);
    pc_registers r;
    pc_interrupt(0x28, &r);
}

// The request goes through the keyboard interrupt, with the reader's own function number in AH.
// The tests see its effect after the next idle call.
void ask_unload()
{
    pc_registers r;
    r.set_ah(service_unload);
    pc_interrupt(0x16, &r);
}

TEST(Unload, FromTheIdleCallWhenTheReaderIsLast)
{
    before_reader before;
    uint16_t psp = go_resident(&before);
    EXPECT_TRUE(owns_memory(psp));
    ask_unload();
    idle_with_dos_waiting();
    EXPECT_TRUE(reader.ended);
    expect_put_back(before);
    // The cursor stands in row 10, so the message is looked for in row 9.
    EXPECT_EQ(row_text(9), "Kelvo HELP unloaded.");
    EXPECT_FALSE(owns_memory(psp));
    // Nothing of the reader answers any more.
    pc_registers r;
    // The presence call goes through INT 16h as before, but with the hook gone AX must not come
    // back with the reader's answer.
    r.set_ah(service_presence);
    pc_interrupt(0x16, &r);
    EXPECT_NE(r.ax, presence_answer);
}

TEST(Unload, RefusedFromTheIdleCallWithAProgramAfterTheReader)
{
    uint16_t psp = go_resident();
    load_program_after();
    // Notes sounded during the install would otherwise be counted among the three of the refusal.
    speaker_clear_notes();
    ask_unload();
    idle_with_dos_waiting();
    EXPECT_FALSE(reader.ended);
    // A refusal uses the request up as well; it does not stay pending for the next idle call.
    EXPECT_FALSE(resident.unload_requested);
    EXPECT_TRUE(hooks_intact());
    EXPECT_TRUE(owns_memory(psp));
    EXPECT_EQ(speaker_notes().size(), 3u);
    // The two lines end above the cursor's row, the screen scrolled.
    EXPECT_EQ(row_text(8), "Another program is loaded after KVREAD.");
    EXPECT_EQ(row_text(9), "Unload other program first, then retry.");
    EXPECT_EQ(video_cursor_row(), 10);
    EXPECT_EQ(video_cursor_column(), 5);
}

// Over an application the idle call's messages are console lines from
// column 0, on a row of their own; the application's screen is left alone.
TEST(Unload, FromTheIdleCallAsConsoleLines)
{
    const struct {
        bool program_after;
        std::string written;
    } cases[] = {
        {false, "\r\nKelvo HELP unloaded.\r\n"},
        {true, "\r\nAnother program is loaded after KVREAD.\r\nUnload other program first, then retry.\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        go_resident();
        // Set after go_resident, which assembles the reader anew and could undo an earlier
        // setting.
        reader.console_lines = true;
        if (c.program_after)
            load_program_after();
        // Output written up to here is left out of the comparison: just the text added from this
        // offset on must match the case.
        size_t before = headless_console_output().size();
        ask_unload();
        idle_with_dos_waiting();
        EXPECT_EQ(reader.ended, !c.program_after);
        EXPECT_EQ(headless_console_output().substr(before), c.written);
        EXPECT_EQ(row_text(9), "") << "the row above the cursor is the application's";
    }
}

TEST(Unload, FromInsideThePopUpLeavesTheVectorsAsBeforeTheReader)
{
    before_reader before;
    go_resident(&before);
    // "PRINT" fills columns 0 to 4 and a blank column 5, where go_resident left the cursor. With
    // auto_lookup on, the word in front of the cursor is there to be taken, and its attribute 0x07
    // must be back after the unload.
    for (int column = 0; column < 6; column++)
        put_char(10, column, "PRINT "[column], 0x07);
    reader.auto_lookup = true;
    // The body unloads the reader while the pop-up is still open. Its window covers rows 3 to 24,
    // so the later checks of rows 10 and 12 show that the application's screen was put back.
    resident.body = [] {
        clear_region(3, 0, 24, 79, 0x1E);  // the window
        EXPECT_EQ(unload_reader(), 0);
    };
    // With InDOS at 0 the pop-up opens during the key's delivery; no idle call follows before the
    // checks.
    pc_write8(dos_indos_address(), 0);
    host_event hot;
    hot.kind = host_event_key;
    hot.scan = 0x68;
    bios_deliver_key(hot);
    EXPECT_TRUE(reader.ended);
    // popup_dispatch did not put back the key vector it found.
    expect_put_back(before);
    EXPECT_EQ(row_text(10), "PRINT");
    EXPECT_EQ(read_attr(10, 0), 0x07);
    EXPECT_EQ(read_attr(12, 0), 0x07);
    EXPECT_EQ(video_cursor_row(), 10);
    EXPECT_EQ(video_cursor_column(), 5);
}

TEST(Unload, RefusedInsideThePopUpWithABoxAndTheWindowGoesOn)
{
    go_resident();
    load_program_after();
    // Static, so that the lambda below can use them without a capture.
    static std::vector<std::string> box;
    box.clear();
    static int16_t result = 0;
    resident.body = [] {
        clear_region(0, 0, 24, 79, 0x1E);
        // Returns after the box has been closed, so row 4 is read when the window should be whole
        // again.
        result = unload_reader();
        box.push_back(row_text(4));
    };
    // Queued before the pop-up opens, because the box waits for a key inside unload_reader and
    // nothing else could supply one then.
    headless_key(headless_escape);  // closes the box
    pc_write8(dos_indos_address(), 1);
    // The pop-up is requested directly instead of by the hot key, and the idle call below opens it
    // while InDOS is set.
    resident.popup_state = popup_requested;
    pc_registers idle;
    pc_interrupt(0x28, &idle);
    // The refusal reaches the body as -2, where a successful unload inside the pop-up gives 0.
    EXPECT_EQ(result, -2);
    EXPECT_FALSE(reader.ended);
    EXPECT_TRUE(hooks_intact());
    // The box was taken away again: the window's row is back.
    ASSERT_EQ(box.size(), 1u);
    EXPECT_EQ(box[0], "");
}

// Keys for the window, each typed only when it waits for one (so that its
// emptying of the buffer as it opens finds nothing).
std::vector<std::pair<uint16_t, uint8_t>> window_keys;
// The INT 16h handler found when key_feeder went in; the feeder passes each call on to it.
far_ptr feeder_next;

// Function 0 of INT 16h waits for a key. If the buffer is empty at that moment, the next scripted
// key is stored first and the call is then passed on, so the handler behind finds it. Other
// functions pass through unchanged, so looking at the buffer does not use up a key.
void key_feeder(pc_registers* r, void*)
{
    if (r->ah() == 0x00 && !window_keys.empty() && bios_keys_waiting() == 0) {
        bios_keyboard_store(window_keys.front().first, window_keys.front().second);
        window_keys.erase(window_keys.begin());
    }
    pc_call(feeder_next, r);
}

// Alt-U in the window and Unload in its Exit menu: the window goes, the
// application's screen and cursor are back as they were, the vectors as
// before the reader, and nothing on the way out reads a key or draws again.
TEST(Unload, FromTheWindowsKeyAndItsExitMenu)
{
    // Each key is a scan code in the high byte and a character in the low byte, followed by the
    // modifier state. So 0x1675 is scan code 0x16 with "u", and 0x1600 is the same key with no
    // character, held with Alt.
    const struct {
        const char* name;
        std::vector<std::pair<uint16_t, uint8_t>> keys;
    } cases[] = {
        {"Alt-U", {{0x1600, host_mod_alt}}},
        {"Exit menu", {{0x011B, 0}, {0x1675, 0}, {0x1C0D, 0}}},
    };
    for (const auto& c : cases) {
        fixture_directory dir;
        ASSERT_EQ(window_compile(dir, "Book\n\\keyword ALPHA\n\\detail\nText.\n\\end\n"), 0);
        far_ptr key_before, idle_before;
        ASSERT_TRUE(window_start(dir.dos_name("book.kvh")));
        key_before = pc_get_vector(0x09);
        idle_before = pc_get_vector(0x28);
        // An unload is refused while this flag is false, as RefusedWhenTheReaderIsNotResident
        // shows.
        reader.resident = true;
        resident_course(false);
        std::vector<std::string> screen;
        // Taken after resident_course, so that the screen to come back includes what the install
        // itself wrote.
        for (int row = 0; row < 25; row++)
            screen.push_back(row_text(row));
        int row = video_cursor_row(), column = video_cursor_column();
        window_keys = c.keys;
        // Read after the reader has hooked INT 16h, so the feeder stands in front of the reader's
        // handler and chains to it.
        feeder_next = pc_get_vector(0x16);
        far_ptr at = pc_rom_address();
        pc_set_handler(at, key_feeder, nullptr);
        pc_set_vector(0x16, at);
        window_popup();
        EXPECT_TRUE(reader.ended) << c.name;
        EXPECT_TRUE(window_keys.empty()) << c.name;
        EXPECT_EQ(headless_overruns(), 0u) << c.name << ": a key was read after the unload";
        for (int r = 0; r < 25; r++)
            EXPECT_EQ(row_text(r), screen[size_t(r)]) << c.name << ", row " << r;
        EXPECT_EQ(video_cursor_row(), row) << c.name;
        EXPECT_EQ(video_cursor_column(), column) << c.name;
        EXPECT_EQ(pc_get_vector(0x09), key_before) << c.name;
        EXPECT_EQ(pc_get_vector(0x28), idle_before) << c.name;
    }
}

TEST(Unload, RefusedWhenTheReaderIsNotResident)
{
    go_resident();
    // The hooks stay in and still take the request, but without the flag the idle call must leave
    // the reader as it is.
    reader.resident = false;
    ask_unload();
    idle_with_dos_waiting();
    EXPECT_FALSE(reader.ended);
    EXPECT_TRUE(hooks_intact());
}

TEST(Unload, AReaderThatNeverPoppedUpLeavesCriticalVectorAndDtaAlone)
{
    go_resident();
    // Both addresses stand for values the application set after the install. No pop-up has run, so
    // release_resident has no saved values of its own and must not write over these.
    far_ptr handler{0x7000, 0x0040};
    pc_set_vector(0x24, handler);
    far_ptr dta{0x7000, 0x0080};
    dos_set_dta(dta);
    release_resident();
    EXPECT_EQ(pc_get_vector(0x24), handler);
    EXPECT_EQ(dos_get_dta(), dta);
}

// ---- launch ------------------------------------------------------------------

struct launched_run {
    // Stays false when the launch is refused before the command processor is reached.
    bool ran = false;
    std::string comspec, command, tail;
    std::vector<std::string> environment;
    std::string path_after;
    bool reader_active = false;
};
// Global because record_run is a plain callback; start_launch empties it for each run.
launched_run last_run;

// The command processor's side: what DOS handed it, read from its PSP.
void record_run(void*, const char* comspec, const char* command)
{
    last_run.ran = true;
    last_run.comspec = comspec;
    last_run.command = command;
    uint16_t psp = dos_current_psp();
    uint8_t length = pc_read8(far_ptr{psp, dos_psp_tail_at});
    // The length byte does not count the closing carriage return, so one more character is copied.
    // For "ls" the tail is "/c ls": the length is 5 and 6 characters are taken.
    last_run.tail.assign(reinterpret_cast<const char*>(pc_pointer(psp, dos_psp_tail_at + 1)), length + 1);
    uint16_t environment = pc_read16(far_ptr{psp, dos_psp_environment_at});
    const char* at = reinterpret_cast<const char*>(pc_pointer(environment, 0));
    // The environment is a row of zero-terminated strings, closed by an empty one.
    while (*at) {
        last_run.environment.push_back(at);
        at += std::strlen(at) + 1;
    }
    // Steps over the empty string to the word that follows the environment. A count of 1, low byte
    // first, comes before the program's path, which therefore starts two bytes on.
    at++;
    if (at[0] == 1 && at[1] == 0)
        last_run.path_after = at + 2;
    last_run.reader_active = hooks_intact();
}

void start_launch(const std::vector<std::string>& environment = {"PATH=/usr/bin:/bin", "COMSPEC=/bin/sh"})
{
    headless_options options;
    options.environment = environment;
    headless_boot(options);
    reader_assemble();
    display_setup();
    reader.resident = false;
    // Clears the record of an earlier start, so that ran and the environment list belong to the
    // coming launch.
    last_run = launched_run();
    launcher.run = record_run;
    launcher.context = nullptr;
}

TEST(Launch, CommandTailLimits)
{
    // The tail area of a PSP holds 128 bytes. A command of 123 characters needs 1 for the length,
    // 3 for "/c ", 123 for itself and 1 for the carriage return, which is exactly 128; with 124 it
    // no longer fits.
    struct {
        size_t length;
        int16_t result;
    } cases[] = {{123, 0}, {124, -1}, {0, 0}, {5, 0}};
    for (const auto& c : cases) {
        start_launch();
        install_hooks();
        std::string command(c.length, 'e');
        EXPECT_EQ(launch_program(command.c_str()), c.result) << c.length;
        EXPECT_EQ(last_run.ran, c.result == 0) << c.length;
        if (c.result != 0)
            continue;
        // An empty command gets no "/c", so the tail is the bare carriage return.
        if (c.length == 0)
            EXPECT_EQ(last_run.tail, "\r");
        else
            EXPECT_EQ(last_run.tail, "/c " + command + "\r") << c.length;
        EXPECT_TRUE(last_run.reader_active);
    }
}

TEST(Launch, TheChildGetsTheReadersEnvironmentAndComspecAfterIt)
{
    start_launch({"PATH=/usr/bin", "COMSPEC=/bin/bash", "HOME=/home/u"});
    install_hooks();
    EXPECT_EQ(launch_program("ls"), 0);
    EXPECT_FALSE(last_run.comspec.empty());
    bool home = false;
    for (const std::string& v : last_run.environment)
        home = home || v == "HOME=/home/u";
    EXPECT_TRUE(home);
    // The path stored behind the environment names the program being run, which here is the
    // command processor.
    EXPECT_EQ(last_run.path_after, last_run.comspec);
}

TEST(Launch, NoComspecOrAnEnvironmentTooLargeRunsNothing)
{
    start_launch({"PATH=/usr/bin"});
    // The platform always names the host shell; take it away.
    uint16_t environment = dos_environment_segment();
    char* at = reinterpret_cast<char*>(pc_pointer(environment, 0));
    // Renames the variable in place to XOMSPEC. The length stays the same, so the strings after it
    // do not move.
    for (char* p = at; *p; p += std::strlen(p) + 1)
        if (std::strncmp(p, "COMSPEC=", 8) == 0)
            p[0] = 'X';
    EXPECT_EQ(launch_program("ls"), -1);
    EXPECT_FALSE(last_run.ran);

    start_launch({"PATH=/usr/bin", "COMSPEC=/bin/sh", "BIG=" + std::string(8200, 'b')});
    // Read before the call, so that the comparison below covers memory the launch took and had to
    // return.
    uint32_t top = segment_heap_top();
    EXPECT_EQ(launch_program("ls"), -1);
    EXPECT_FALSE(last_run.ran);
    EXPECT_EQ(segment_heap_top(), top);  // the tail was given back
}

TEST(Launch, ARefusedLaunchIsReportedAndTheReaderLeaves)
{
    start_launch();
    static std::string refused;
    refused.clear();
    launcher.refused = [](void*, const char* command) { refused = command; };
    // One character over the limit checked in CommandTailLimits, so the launch fails before
    // anything runs.
    std::string command(124, 'e');
    // The course returns 0 for a refused launch too; the caller learns of it through
    // launcher.refused.
    EXPECT_EQ(launch_course(command.c_str()), 0);
    EXPECT_FALSE(last_run.ran);
    EXPECT_EQ(refused, command);
    EXPECT_FALSE(hooks_intact());
    // start_launch does not reset this callback, so it would stay in place for the tests that
    // follow.
    launcher.refused = nullptr;
}

TEST(Launch, TheCourseLeavesWhenTheHooksAreIntactAndStaysWhenNot)
{
    start_launch();
    uint16_t psp = dos_current_psp();
    far_ptr key = pc_get_vector(0x09);
    EXPECT_EQ(launch_course("COPY A:*.* C:"), 0);
    EXPECT_TRUE(last_run.ran);
    EXPECT_EQ(last_run.command, "COPY A:*.* C:");
    EXPECT_EQ(pc_get_vector(0x09), key);
    EXPECT_FALSE(owns_memory(psp));
    EXPECT_FALSE(reader.resident);

    start_launch();
    psp = dos_current_psp();
    // The run is recorded first, while the reader's hooks are still on top; then another handler
    // is put over INT 16h. Unloading now would cut that handler off, so the reader must stay
    // resident.
    launcher.run = [](void* context, const char* comspec, const char* command) {
        record_run(context, comspec, command);
        far_ptr theirs{0x9000, 0x0040};
        pc_set_handler(theirs, [](pc_registers*, void*) {}, nullptr);
        pc_set_vector(0x16, theirs);  // a program left its handler hooked
    };
    EXPECT_EQ(launch_course("COPY"), 0);
    EXPECT_TRUE(reader.resident);
    EXPECT_TRUE(owns_memory(psp));
    // The program itself has ended, yet its memory is still owned and the key hook still in place:
    // it has gone resident.
    EXPECT_TRUE(dos_program_ended(psp));
    EXPECT_EQ(pc_get_vector(0x09), resident.key_hook_at);
}

TEST(Launch, TheHotKeyPopsUpWhileTheProgramRuns)
{
    start_launch();
    static int popups_seen = 0;
    popups_seen = 0;
    resident.body = [] {
        popups_seen++;
        while (bios_keys_waiting() > 0)
            read_key(0);
    };
    launcher.run = [](void*, const char*, const char*) {
        // The hot key is queued before the application starts, so it arrives while the application
        // runs and opens the pop-up once.
        headless_key(headless_alt_f1);
        headless_application application;
        headless_run_application(application);
    };
    launch_course("EDIT");
    EXPECT_EQ(popups_seen, 1);
}

}  // namespace
