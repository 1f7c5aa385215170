// The headless bridge: scripted keys at the program's pace, the virtual
// clock, golden screens, and the application that pop-ups will open over.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "host/headless/headless.h"
#include "platform/platform.h"

namespace {

// The tests share one pattern: headless_boot starts a fresh machine, keys are queued or screen
// memory is written, and the result is read back through the BIOS calls, the snapshot or a golden
// file. The pop-up test adds a small resident program whose state lives in tsr, which its
// interrupt hooks and the test's checks both use. KELVO_SCREENS has to be defined by the build as
// the directory of the golden screens.
const std::string screens = KELVO_SCREENS;

headless_application prompt_application()
{
    headless_application app;
    app.lines = {"Kelvo test shell", "", "C:\\>"};
    app.attribute = 0x07;
    // Rows and columns count from 0: row 2 is the prompt line, and column 4 is the cell just after
    // the four characters of "C:\>".
    app.cursor_row = 2;
    app.cursor_column = 4;
    return app;
}

TEST(HeadlessTest, ApplicationReadsTypedKeysAndShowsThem)
{
    headless_boot();
    headless_type("dir *.KVH\r");
    headless_type("x\bA");
    std::vector<uint16_t> keys;
    headless_run_application(prompt_application(), &keys);
    // Ten keys from the first string, Enter being keys[9], and three from the second: x at 10,
    // backspace at 11, A at 12.
    ASSERT_EQ(keys.size(), 13u);
    EXPECT_EQ(keys[0], 0x2064);   // d
    EXPECT_EQ(keys[4], 0x092A);   // * is Shift-8
    EXPECT_EQ(keys[9], headless_enter);
    EXPECT_EQ(keys[11], headless_backspace);
    EXPECT_EQ(bios_shift_flags() & host_mod_left_shift, host_mod_left_shift);  // the A came last
    EXPECT_EQ(headless_overruns(), 0u);
    std::string why;
    EXPECT_TRUE(headless_match_golden(screens + "/application.txt", &why)) << why;
}

TEST(HeadlessTest, KeysComeAtTheProgramsPaceUnlessTypedAhead)
{
    headless_boot();
    // Without the type-ahead flag, keys are fed as the application reads them, so all 20 arrive
    // though the ring holds only 15.
    for (int i = 0; i < 20; i++)
        headless_key(0x1E61);
    std::vector<uint16_t> keys;
    headless_run_application(prompt_application(), &keys);
    EXPECT_EQ(keys.size(), 20u);
    EXPECT_TRUE(headless_sounds().empty());

    headless_boot();
    for (int i = 0; i < 20; i++)
        headless_key(0x1E61, 0, true);
    // One pump delivers the whole typed-ahead script with nobody reading: 15 keys fill the ring
    // and the other 5 are dropped.
    bios_pump_events(0);
    EXPECT_EQ(bios_keys_waiting(), 15);
    EXPECT_EQ(headless_sounds().size(), 5u);  // a beep for each key the full ring dropped
}

TEST(HeadlessTest, VirtualClockMovesWithTheScriptAndWithEveryRead)
{
    headless_options options;
    options.start_ticks = 1000;
    headless_boot(options);
    uint32_t start = bios_read_ticks();
    // Reading the clock also moves it, so the first read may already be past the starting tick;
    // the bounds here and below allow for that.
    EXPECT_GE(start, 1000u);
    EXPECT_LT(start, 1002u);
    headless_advance_ticks(100);
    uint32_t later = bios_read_ticks();
    EXPECT_GE(later - start, 100u);
    EXPECT_LE(later - start, 101u);
    // A tick wait polls the clock; each poll moves the virtual clock on, so
    // the wait ends without a script.
    uint32_t t0 = bios_read_ticks();
    int polls = 0;
    while (bios_read_ticks() < t0 + 2)
        polls++;
    // Two ticks must take more than 10 and fewer than 200 reads: one read moves the clock by a
    // fraction of a tick, yet a polling loop ends soon.
    EXPECT_GT(polls, 10);
    EXPECT_LT(polls, 200);
}

TEST(HeadlessTest, ProgramWaitingPastTheScriptGetsEscape)
{
    headless_boot();
    headless_key(0x1C0D);
    EXPECT_EQ(bios_read_key(), headless_enter);
    EXPECT_EQ(headless_overruns(), 0u);
    // The script is empty now. The read returns Escape instead of blocking and is counted as an
    // overrun, which is how a test can tell that a program asked for more keys than it was given.
    EXPECT_EQ(bios_read_key(), headless_escape);
    EXPECT_EQ(headless_overruns(), 1u);
}

TEST(HeadlessTest, GoldenFilesAreWrittenOnPurposeAndCompared)
{
    headless_boot();
    headless_run_application(prompt_application());
    char directory[] = "/tmp/kelvo-golden-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    std::string path = std::string(directory) + "/screens/scene.txt";
    std::string why;
    // No golden file exists yet: the match must fail, and its message must name the variable that
    // allows writing one.
    EXPECT_FALSE(headless_match_golden(path, &why));
    EXPECT_NE(why.find("KELVO_UPDATE_GOLDEN=1"), std::string::npos);

    setenv("KELVO_UPDATE_GOLDEN", "1", 1);
    // With the variable set the file is written, along with its "screens" directory, which mkdtemp
    // did not make. The variable is cleared straight after, so that the later calls compare
    // instead of overwriting.
    EXPECT_TRUE(headless_match_golden(path, &why)) << why;
    unsetenv("KELVO_UPDATE_GOLDEN");
    EXPECT_TRUE(headless_match_golden(path, &why)) << why;

    pc_write8({0xB800, 160 * 2 + 4}, 'X');  // a character of row 2
    EXPECT_FALSE(headless_match_golden(path, &why));
    EXPECT_NE(why.find("line 3"), std::string::npos) << why;
    // Puts the backslash back, so that the attribute written next is the only difference left.
    pc_write8({0xB800, 160 * 2 + 4}, '\\');
    pc_write8({0xB800, 160 * 24 + 1}, 0x1F);  // an attribute of row 24
    EXPECT_FALSE(headless_match_golden(path, &why));
    EXPECT_NE(why.find("line 50"), std::string::npos) << why;
    // The file goes first, then the directories from the inside out, since remove takes a
    // directory only when it is empty.
    std::remove(path.c_str());
    std::remove((std::string(directory) + "/screens").c_str());
    std::remove(directory);
}

TEST(HeadlessTest, SnapshotShowsGlyphsAttributesAndCursor)
{
    headless_boot();
    const uint8_t row[] = {0xC9, 0xCD, 0xBB, 0x10, 'A'};
    for (int i = 0; i < 5; i++) {
        pc_write8({0xB800, uint16_t(i * 2)}, row[i]);
        pc_write8({0xB800, uint16_t(i * 2 + 1)}, 0x1E);
    }
    bios_set_cursor(0, 7, 12);
    std::string snapshot = headless_snapshot();
    // The 13 counts bytes: four glyphs of three UTF-8 bytes each, then the one-byte A.
    EXPECT_EQ(snapshot.substr(0, snapshot.find('\n')).substr(0, 13), "╔═╗►A");
    std::string attributes = snapshot.substr(0, 0);
    size_t at = 0;
    // Steps over the 25 text lines, leaving at on the first attribute line.
    for (int line = 0; line < 25; line++)
        at = snapshot.find('\n', at) + 1;
    // Two hex digits per cell: the five cells written with 1Eh, then an untouched one with 07h.
    EXPECT_EQ(snapshot.substr(at, 12), "1E1E1E1E1E07");
    EXPECT_NE(snapshot.find("cursor 7,12 lines "), std::string::npos);

    // A monochrome adapter shows B000h.
    headless_options mono;
    mono.video.adapter = bios_adapter_mda;
    headless_boot(mono);
    pc_write8({0xB000, 0}, 'M');
    EXPECT_EQ(headless_snapshot()[0], 'M');
}

TEST(HeadlessTest, PrinterAndConsoleAreRecorded)
{
    headless_boot();
    uint16_t done = 0;
    EXPECT_EQ(dos_write(dos_stdprn, "page\f", 5, &done), dos_ok);
    EXPECT_EQ(dos_write(dos_stdout, "hi", 2, &done), dos_ok);
    EXPECT_EQ(headless_printer_output(), "page\f");
    EXPECT_EQ(headless_console_output(), "hi");
    headless_set_printer_ready(false);
    EXPECT_EQ(dos_write(dos_stdprn, "x", 1, &done), dos_error_fail_on_int24);
}

// A resident program's hooks, as small as they come: the key hook notes
// the hot key (Alt-F1) and pops up at once unless DOS is busy; the idle hook
// pops up a noted request. The pop-up reads one key and marks the screen.
struct resident {
    far_ptr previous_key, previous_idle;
    bool requested = false;
    int popups = 0;
    uint16_t popup_key = 0;
    bool popped_in_idle = false;
};

resident tsr;

// The request is cleared before the keys are read, so a hook that ran during those reads would not
// find it still pending. The first read discards the hot key; the second takes the key meant for
// the pop-up.
void popup(bool from_idle)
{
    tsr.requested = false;
    tsr.popups++;
    tsr.popped_in_idle = from_idle;
    bios_read_key();  // the hot key, still in the ring
    tsr.popup_key = bios_read_key();
    pc_write8({0xB800, 79 * 2}, '*');
}

// The previous handler runs first, because it is what puts the new key in the ring for
// bios_check_key to find. The check does not remove the key, so popup has to. If DOS is busy,
// requested stays set for idle_hook.
void key_hook(pc_registers* r, void*)
{
    pc_call(tsr.previous_key, r);
    uint16_t key;
    if (bios_check_key(&key) && key == 0x6800)
        tsr.requested = true;
    if (tsr.requested && pc_read8(dos_indos_address()) == 0)
        popup(false);
}

void idle_hook(pc_registers* r, void*)
{
    pc_call(tsr.previous_idle, r);
    if (tsr.requested)
        popup(true);
}

// The old vectors must be read before the new ones are set; otherwise each hook would chain to
// itself without end. Resetting tsr drops what an earlier run recorded.
void install_resident()
{
    tsr = resident();
    far_ptr key_at{0x3000, 0x0009}, idle_at{0x3000, 0x0028};
    pc_set_handler(key_at, key_hook, nullptr);
    pc_set_handler(idle_at, idle_hook, nullptr);
    tsr.previous_key = pc_get_vector(0x09);
    tsr.previous_idle = pc_get_vector(0x28);
    pc_set_vector(0x09, key_at);
    pc_set_vector(0x28, idle_at);
}

TEST(HeadlessTest, PopUpOverTheApplication)
{
    struct row { bool waits_in_dos; bool popped_in_idle; };
    // The first row pops up straight from the key hook. In the second the application waits inside
    // DOS, so the request is held until the idle interrupt.
    const row rows[] = {{false, false}, {true, true}};
    for (const row& r : rows) {
        headless_boot();
        install_resident();
        headless_type("ab");
        headless_key(0x6800, host_mod_alt);
        headless_key(headless_escape);  // the pop-up's key
        headless_type("c");
        headless_application app = prompt_application();
        app.waits_in_dos = r.waits_in_dos;
        std::vector<uint16_t> keys;
        headless_run_application(app, &keys);
        EXPECT_EQ(tsr.popups, 1);
        EXPECT_EQ(tsr.popped_in_idle, r.popped_in_idle);
        EXPECT_EQ(tsr.popup_key, headless_escape);
        // The application sees only a, b and c: Alt-F1 and Escape were used up by the pop-up.
        EXPECT_EQ(keys, (std::vector<uint16_t>{0x1E61, 0x3062, 0x2E63})) << "waits in DOS " << r.waits_in_dos;
        EXPECT_EQ(pc_read8({0xB800, 79 * 2}), '*');
        EXPECT_EQ(pc_read8(dos_indos_address()), 0);
    }
}

}  // namespace
