/*
 * Opens pop-ups over a simulated application's screen and checks that the screen, cursor and
 * interrupt vectors come back. The fixture boots the machine, runs display_setup, paints the
 * background and then takes its reference values, so a test that needs other hardware boots again.
 * run_popup calls a body function, which leaves what it saw in a global record for the test to
 * read after the close. Further tests use the save slots, cursor shapes and display_setup
 * directly, without a pop-up.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/bios_keyboard.h"
#include "platform/dos_system.h"
#include "platform/ports.h"
#include "reader/resident/resident.h"
#include "reader/screen/screen.h"
#include "tests/reader/screen/scenes.h"
#include "tests/reader/screen/screen_fixture.h"

namespace {

// What a body saw while the pop-up was open. The starting values differ from the expected results:
// 0xFF, for example, is none of the answers 0 to 3 that a critical error handler can give.
struct body_record {
    int runs = 0;
    far_ptr screen_base;
    std::string screen;          // the visible page while the body ran
    uint8_t critical_answer = 0xFF;
    int16_t error_number = 0;
    far_ptr break_vector;
    // Holds the reader's pointer, not a copy of the text; the tests read through it after the
    // pop-up has closed.
    const char* keyword = nullptr;
};
// Global because the bodies take no arguments. Booting through the fixture empties it; two pop-ups
// in one test write to the same record.
body_record record;

// A pop-up body: draws a small window and notes what it found.
void drawing_body()
{
    // A count of 0 after run_popup shows that the pop-up was refused before its body was called.
    record.runs++;
    record.screen_base = video.screen_base;
    record.keyword = reader.command_keyword;
    scene_popup_window();
    record.screen = fixture_snapshot();
}

void critical_error_body()
{
    record.runs++;
    pc_registers r;
    r.set_ah(0x00);  // a read error on drive A:
    // Called through the vector, so the answer comes from whatever handler is in place while the
    // pop-up is open.
    pc_interrupt(0x24, &r);
    record.critical_answer = r.al();
    record.error_number = video.error_number;
    // Noted inside the pop-up, since the application's handler is back by the time the test can
    // look.
    record.break_vector = pc_get_vector(0x1B);
    pc_registers b;
    pc_interrupt(0x1B, &b);  // Ctrl-Break: swallowed
}

// Starts each test on a default display with a painted application screen, and checks at the end
// that no key was read beyond those scripted.
class Popup : public ::testing::Test {
protected:
    void SetUp() override { boot(bios_video_config()); }
    void TearDown() override { EXPECT_EQ(headless_overruns(), 0u) << "a key was read that the script lacks"; }

    // The order matters: fixture_boot comes first, display_setup reads the display it made, and
    // the snapshot follows the background. A second call replaces the reference values, so later
    // comparisons fit the new machine.
    void boot(bios_video_config config)
    {
        fixture_boot(config);
        record = body_record();
        display_setup();
        scene_popup_background();
        application = fixture_snapshot();
        critical_before = pc_get_vector(0x24);
        break_before = pc_get_vector(0x1B);
        // Tests that expect silence, or count notes, must not see any from the boot.
        speaker_clear_notes();
    }

    std::string application;
    far_ptr critical_before, break_before;
};

TEST_F(Popup, TheApplicationsScreenCursorAndHandlersComeBack)
{
    run_popup(drawing_body);
    EXPECT_EQ(record.runs, 1);
    EXPECT_RECORDED_SCREEN("popup_window", record.screen);
    EXPECT_EQ(fixture_snapshot(), application) << "screen, cursor position and shape as before";
    EXPECT_EQ(pc_get_vector(0x24), critical_before);
    EXPECT_EQ(pc_get_vector(0x1B), break_before);
    EXPECT_TRUE(speaker_notes().empty());
}

TEST_F(Popup, CriticalErrorsFailOrAreIgnoredAndCtrlBreakIsSwallowed)
{
    run_popup(critical_error_body);
    EXPECT_EQ(record.critical_answer, critical_fail) << "DOS 3.0 and later: fail";
    EXPECT_EQ(record.error_number, -1);
    EXPECT_NE(record.break_vector, break_before);

    // The answer "fail" exists from DOS 3.0 on, so under 2.11 the handler has to choose another.
    dos_set_version(2, 11);
    // Cleared so that the -1 seen next comes from the second error and not from the first.
    video.error_number = 0;
    run_popup(critical_error_body);
    EXPECT_EQ(record.critical_answer, critical_ignore) << "DOS 2: ignore";
    EXPECT_EQ(record.error_number, -1);
    EXPECT_EQ(pc_get_vector(0x24), critical_before);
    EXPECT_EQ(pc_get_vector(0x1B), break_before);
}

TEST_F(Popup, ModesTheWindowCannotUseAreRefusedWithTheTone)
{
    // The last case is a mode the monochrome adapter can normally use; it is refused because
    // force_colour is set.
    struct {
        const char* what;
        bios_adapter adapter;
        int mode;
        bool force_colour;
    } cases[] = {
        {"40 columns", bios_adapter_cga, 1, false},
        {"40 columns, mode 0", bios_adapter_vga, 0, false},
        {"CGA graphics", bios_adapter_vga, 4, false},
        {"VGA graphics", bios_adapter_vga, 0x13, false},
        {"monochrome with -g", bios_adapter_mda, 7, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bios_video_config config;
        config.adapter = c.adapter;
        // The steps of boot are written out here because force_colour and the mode have to be set
        // between fixture_boot and display_setup.
        fixture_boot(config);
        record = body_record();
        reader.force_colour = c.force_colour;
        video_set_mode(c.mode);
        display_setup();
        fixture_application_screen();
        std::string before = fixture_snapshot();
        far_ptr critical = pc_get_vector(0x24);
        speaker_clear_notes();
        run_popup(drawing_body);
        EXPECT_EQ(record.runs, 0);
        EXPECT_EQ(speaker_notes().size(), 3u) << "the error tone";
        EXPECT_EQ(fixture_snapshot(), before);
        EXPECT_EQ(pc_get_vector(0x24), critical);
    }
}

TEST_F(Popup, AMonochromeDisplayTakesEveryModeAndItsOwnColours)
{
    bios_video_config config;
    config.adapter = bios_adapter_mda;
    boot(config);
    EXPECT_FALSE(video.colour_display);
    EXPECT_EQ(reader.highlight_colour, 0x70);
    EXPECT_EQ(reader.text_colour, 0x0F);
    EXPECT_EQ(reader.screen_colour, 0x00);
    run_popup(drawing_body);
    EXPECT_EQ(record.runs, 1);
    // Monochrome text memory begins at segment 0xB000, colour text memory at 0xB800.
    EXPECT_EQ(record.screen_base, (far_ptr{0xB000, 0}));
    EXPECT_RECORDED_SCREEN("popup_monochrome", record.screen);
    EXPECT_EQ(fixture_snapshot(), application);
}

TEST_F(Popup, ThePageSizeFollowsTheRowCountAndTheWindowGoesOnTheVisiblePage)
{
    // A page takes more than its visible cells: 43 rows of 160 bytes are 6880, but the page is
    // 7136. The window's offset is page times page size, so page 1 on the EGA starts at 7136 and
    // page 2 with 50 rows at 16384.
    struct {
        const char* what;
        bios_adapter adapter;
        uint8_t rows;
        uint8_t page;
        uint16_t page_bytes;
    } cases[] = {
        {"25 rows, page 0", bios_adapter_vga, 25, 0, 4096},
        {"25 rows, page 1", bios_adapter_vga, 25, 1, 4096},
        {"CGA, page 3", bios_adapter_cga, 25, 3, 4096},
        {"43 rows on an EGA, page 1", bios_adapter_ega, 43, 1, 7136},
        {"50 rows on a VGA, page 2", bios_adapter_vga, 50, 2, 8192},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bios_video_config config;
        config.adapter = c.adapter;
        config.rows = c.rows;
        fixture_boot(config);
        record = body_record();
        display_setup();
        // The page is changed after display_setup, so run_popup has to find the visible page
        // itself when it opens.
        bios_set_page(c.page);
        fixture_application_screen();
        std::string before = fixture_snapshot();
        run_popup(drawing_body);
        ASSERT_EQ(record.runs, 1);
        EXPECT_EQ(video.page_bytes, c.page_bytes);
        EXPECT_EQ(record.screen_base, (far_ptr{0xB800, uint16_t(c.page * c.page_bytes)}));
        // rfind with position 0 tests whether the snapshot starts with the box corner, which puts
        // the window's corner in the top left cell of the visible page.
        EXPECT_EQ(record.screen.rfind("\u2554", 0), 0u) << "the window is on the page that shows";
        EXPECT_EQ(fixture_snapshot(), before);
    }
}


// An application screen with words, the cursor on "stat", the word's cells
// in mixed attributes.
void words_screen()
{
    clear_region(0, 0, 24, 79, 0x07);
    // The text starts in column 4, so "os.stat(path)" fills columns 8 to 20 and the cursor in
    // column 13 stands on the "a" of "stat".
    put_text(12, 4, "x = os.stat(path)", 0x07);
    set_attr(12, 12, 2, 0x4E);  // "ta" of "stat", under the cursor, in another colour
    video_set_cursor(12, 13);
}

// Draws nothing, so its snapshot shows the application's screen with just the word painted.
void looking_body()
{
    record.runs++;
    record.keyword = reader.command_keyword;
    record.screen = fixture_snapshot();
}

// The word is painted while the window is up; at the close each of its
// cells gets back the attribute the application gave it, so that a word
// in several colours comes back as it was drawn.
TEST_F(Popup, AutoLookUpTakesTheWordAndGivesEachCellItsOwnAttributeBack)
{
    words_screen();
    std::string before = fixture_snapshot();
    reader.auto_lookup = true;
    run_popup(looking_body);
    ASSERT_NE(record.keyword, nullptr);
    // The whole run between blanks is taken, brackets included, and turned to capitals.
    EXPECT_STREQ(record.keyword, "OS.STAT(PATH)");
    EXPECT_RECORDED_SCREEN("auto_lookup", record.screen);
    // The attribute the application gave the cell under the cursor, not the one the word was
    // painted with.
    EXPECT_EQ(reader.cursor_attr, 0x4E);
    EXPECT_EQ(fixture_snapshot(), before) << "the screen comes back cell for cell";
}

TEST_F(Popup, AKeywordGivenAlreadyIsNotReplacedAndTheWordIsLeftAsItWas)
{
    words_screen();
    std::string before = fixture_snapshot();
    reader.auto_lookup = true;
    // A keyword set beforehand wins over the word at the cursor, so nothing on the screen needs
    // painting.
    reader.command_keyword = "PRINT";
    run_popup(looking_body);
    EXPECT_STREQ(record.keyword, "PRINT");
    EXPECT_EQ(fixture_snapshot(), before);
    // A later pop-up that paints no word leaves the earlier word's cells
    // alone, even where the application has drawn them anew.
    reader.command_keyword = nullptr;
    run_popup(looking_body);
    // Column 8 is the first cell of the word painted by the pop-up before. If its saved attributes
    // were still in use, the next close would write 0x07 over this 0x1F.
    set_attr(12, 8, 1, 0x1F);
    before = fixture_snapshot();
    reader.command_keyword = "PRINT";
    run_popup(looking_body);
    EXPECT_EQ(fixture_snapshot(), before);
}

TEST_F(Popup, ACursorHiddenBelowTheScreenTakesNoWord)
{
    words_screen();
    // Row 26 lies outside a 25-row screen and is where set_cursor_look puts a hidden cursor, so
    // there is no cell to take a word from.
    video_set_cursor(26, 0);
    reader.auto_lookup = true;
    std::string before = fixture_snapshot();
    run_popup(looking_body);
    EXPECT_EQ(record.runs, 1);
    EXPECT_EQ(record.keyword, nullptr);
    EXPECT_EQ(fixture_snapshot(), before);
}

TEST_F(Popup, OnA50RowScreenTheCursorBelowRow24StillGivesItsWord)
{
    bios_video_config config;
    config.rows = 50;
    boot(config);
    // The word begins in column 2 and the cursor in column 5 is on its "n". Row 40 is a real row
    // here, so the hidden-cursor test has to go by the actual number of rows.
    put_text(40, 0, "  open(name)", 0x07);
    set_attr(40, 5, 1, 0x3E);
    video_set_cursor(40, 5);
    reader.auto_lookup = true;
    run_popup(looking_body);
    ASSERT_NE(record.keyword, nullptr);
    EXPECT_STREQ(record.keyword, "OPEN(NAME)");
    EXPECT_EQ(reader.cursor_attr, 0x3E);
    EXPECT_EQ(read_attr(40, 2), 0x07) << "its own attribute back";
    EXPECT_EQ(read_attr(40, 5), 0x3E);
}

void leaving_body()
{
    drawing_body();
    // Asks for the image to be kept, so that closing goes on to the moving of the image instead of
    // putting the screen back.
    scene_keep_popup_image();
}

TEST_F(Popup, LeaveImageKeepsTheWindowsTopAndMovesItWithinTheScreen)
{
    // Recording starts before the pop-up so that the first wait for a key is included.
    fixture_record_screens();
    // Home, Up (at the top: nothing), End, Down (at the bottom: nothing),
    // Up, PgUp, Down, a key that does nothing, Enter.
    fixture_keys({0x4700, 0x4800, 0x4F00, 0x5000, 0x4800, 0x4900, 0x5000, 0x1E61, 0x1C0D});
    run_popup(leaving_body);
    EXPECT_FALSE(reader.leave_image) << "cleared";
    const std::vector<std::string>& screens = fixture_recorded_screens();
    // One screen for each wait: the starting one and one after each of the first eight keys.
    // Enter, the ninth key, ends the moving and adds none.
    ASSERT_EQ(screens.size(), 9u);
    EXPECT_RECORDED_SCREEN("leave_image_start", screens[0]);
    EXPECT_RECORDED_SCREEN("leave_image_top", screens[1]);
    EXPECT_EQ(screens[2], screens[1]) << "Up at row 0 does nothing";
    EXPECT_RECORDED_SCREEN("leave_image_bottom", screens[3]);
    EXPECT_EQ(screens[4], screens[3]) << "Down at row 24 does nothing";
    EXPECT_RECORDED_SCREEN("leave_image_up_one", screens[5]);
    EXPECT_EQ(screens[6], screens[1]) << "PgUp goes to the top";
    EXPECT_RECORDED_SCREEN("leave_image_down_one", screens[7]);
    EXPECT_EQ(screens[8], screens[7]);
    // The image stays where it was; the cursor and handlers come back.
    auto cells = [](const std::string& screen) { return screen.substr(0, screen.rfind("cursor")); };
    EXPECT_EQ(cells(fixture_snapshot()), cells(screens[8]));
    EXPECT_EQ(video_cursor_row(), 10);
    EXPECT_EQ(video_cursor_column(), 20);
    EXPECT_EQ(pc_get_vector(0x24), critical_before);
}

TEST_F(Popup, SaveSlotsStackAndComeBackInReverse)
{
    video_set_cursor(2, 3);
    ASSERT_TRUE(save_screen(3, 40, 12, 60, 2));  // a pull-down
    draw_box(3, 40, 12, 60, frame_single, reader.box_colour, true);
    put_text(4, 42, "Keyword:", reader.text_colour);
    video_set_cursor(7, 7);
    // This rectangle overlaps the pull-down, so slot 1 holds part of it. Restoring slot 2 first
    // would bring that part back afterwards, which is why the slots are restored in reverse.
    ASSERT_TRUE(save_screen(6, 30, 10, 66, 1));  // a dialogue over it
    draw_box(6, 30, 10, 66, frame_double, reader.highlight_colour, false);
    clear_region(7, 31, 9, 65, reader.highlight_colour);
    put_text(8, 32, "Options saved.", reader.highlight_colour);
    EXPECT_SCREEN("save_slots_stacked");

    restore_screen(1);
    EXPECT_SCREEN("save_slots_pull_down");
    // A slot keeps the cursor along with the cells: slot 1 was saved with the cursor in row 7,
    // slot 2 with it at (2, 3).
    EXPECT_EQ(video_cursor_row(), 7);
    restore_screen(2);
    EXPECT_EQ(video_cursor_row(), 2);
    EXPECT_EQ(video_cursor_column(), 3);
    // The test moved the cursor before its first save, so it goes back to the background's place
    // before the full comparison.
    video_set_cursor(10, 20);
    EXPECT_EQ(fixture_snapshot(), application);
}

TEST_F(Popup, ASlotRefusesARectangleLargerThanItsBuffer)
{
    // Rows 3 to 24 are 22 rows, which just fit slot 2; rows 0 to 24 below are 25.
    EXPECT_TRUE(save_screen(3, 0, 24, 79, 2));
    clear_region(3, 0, 24, 79, 0x4F);
    std::string cleared = fixture_snapshot();
    EXPECT_FALSE(save_screen(0, 0, 24, 79, 2)) << "slot 2 holds 22 rows at most";
    // The refused save also drops the earlier image in the slot, so this call changes nothing.
    restore_screen(2);
    EXPECT_EQ(fixture_snapshot(), cleared) << "the refused save left nothing to put back";
    EXPECT_FALSE(save_screen(0, 0, 25, 79, 0)) << "26 rows are more than a screen";
    EXPECT_FALSE(save_screen(0, 0, 1, 1, 3)) << "no such slot";
    // Detaches the buffer, after which even a rectangle of two rows by two columns is refused.
    video_attach_slot(1, far_ptr{0, 0}, 0);
    EXPECT_FALSE(save_screen(0, 0, 1, 1, 1)) << "no buffer";
}

TEST_F(Popup, CursorLooksOnColourAndMonochromeDisplays)
{
    set_cursor_look(true, false);
    EXPECT_EQ(video_cursor_shape(), 0x0607);
    set_cursor_look(true, true);
    EXPECT_EQ(video_cursor_shape(), 0x0107);
    set_cursor_look(false, false);
    EXPECT_EQ(video_cursor_row(), 26);
    EXPECT_EQ(video_cursor_column(), 0);
    EXPECT_EQ(video_cursor_shape(), 0x0107) << "hiding keeps the shape";

    bios_video_config config;
    config.adapter = bios_adapter_mda;
    boot(config);
    set_cursor_look(true, false);
    EXPECT_EQ(video_cursor_shape(), 0x0B0C);
    set_cursor_look(true, true);
    EXPECT_EQ(video_cursor_shape(), 0x010C);
}

// Boots its own machine for each case, so it does without the Popup fixture.
TEST(DisplaySetup, ColourMonochromeAndEgaAreDecidedFromTheAdapter)
{
    struct {
        bios_adapter adapter;
        bool force_colour;
        bool colour, ega;
        uint16_t segment;
    } cases[] = {
        {bios_adapter_vga, false, true, true, 0xB800},
        {bios_adapter_ega, false, true, true, 0xB800},
        {bios_adapter_cga, false, true, false, 0xB800},
        {bios_adapter_mda, false, false, false, 0xB000},
        {bios_adapter_mda, true, true, false, 0xB800},  // -g
    };
    for (const auto& c : cases) {
        bios_video_config config;
        config.adapter = c.adapter;
        fixture_boot(config);
        reader.force_colour = c.force_colour;
        // Set before display_setup, which must pick up the cursor's position as it finds it.
        video_set_cursor(4, 9);
        display_setup();
        SCOPED_TRACE(int(c.adapter));
        EXPECT_EQ(video.colour_display, c.colour);
        EXPECT_EQ(video.ega_present, c.ega);
        EXPECT_EQ(video.screen_base.segment, c.segment);
        EXPECT_EQ(video.cursor_row, 4);
        EXPECT_EQ(video.cursor_column, 9);
        // With force_colour the monochrome adapter gets the colour default too, because the choice
        // follows colour_display and not the adapter.
        EXPECT_EQ(reader.box_colour, c.colour ? default_box_colour : 0x07);
    }
}

}  // namespace
