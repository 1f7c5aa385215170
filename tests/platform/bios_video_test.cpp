// The BIOS video services the resident shell relies on, through INT 10h.
#include <gtest/gtest.h>

#include <string>

#include "host/headless/headless.h"
#include "platform/bios_video.h"
#include "platform/pc.h"

namespace {

// The PC on the headless bridge with the given display.
void boot(const bios_video_config& config)
{
    headless_boot();
    bios_video_setup(&config);
}

// Sends the registers through INT 10h and returns them as the service left them. AH picks the
// service, so 0x0F00 asks for the current mode and a bare mode number, with AH zero, sets one.
pc_registers video_call(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0)
{
    pc_registers r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    pc_interrupt(0x10, &r);
    return r;
}

bios_video_config adapter(bios_adapter kind, uint8_t rows = 25)
{
    bios_video_config config;
    config.adapter = kind;
    config.rows = rows;
    return config;
}

// Rows with `taken` false expect the width and page size of the starting mode, as a refused mode
// must change nothing.
TEST(BiosVideo, ModesTheAdapterHasAreSetAndOthersIgnored)
{
    struct {
        bios_adapter adapter;
        uint8_t mode;
        bool taken;
        uint8_t columns;
        uint16_t page_bytes;
    } cases[] = {
        {bios_adapter_vga, 3, true, 80, 4096},   {bios_adapter_vga, 2, true, 80, 4096},
        {bios_adapter_vga, 1, true, 40, 2048},   {bios_adapter_vga, 4, true, 40, 16384},
        {bios_adapter_vga, 0x13, true, 40, 64000}, {bios_adapter_vga, 7, false, 80, 4096},
        {bios_adapter_cga, 6, true, 80, 16384},  {bios_adapter_cga, 0x12, false, 80, 4096},
        {bios_adapter_mda, 7, true, 80, 4096},   {bios_adapter_mda, 3, false, 80, 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("adapter " + std::to_string(c.adapter) + ", mode " + std::to_string(c.mode));
        boot(adapter(c.adapter));
        uint8_t start_mode = pc_bda8(bios_video_mode_at);
        // A marker in the top left cell, without which a screen that was blank already would pass
        // as cleared.
        pc_write16({0xB800, 0}, 0x1E41);
        video_call(uint16_t(c.mode));
        pc_registers r = video_call(0x0F00);
        EXPECT_EQ(r.al(), c.taken ? c.mode : start_mode);
        EXPECT_EQ(r.ah(), c.columns);
        EXPECT_EQ(pc_bda16(bios_page_bytes_at), c.page_bytes);
        // Mode 7 keeps its text at segment B000, so B800 says nothing about it. Modes up to 3 are
        // cleared to spaces with attribute 07, the others here to zero.
        if (c.taken && c.mode != 7) {
            EXPECT_EQ(pc_read16({0xB800, 0}), c.mode <= 3 ? 0x0720 : 0x0000) << "cleared";
        }
    }
}

// The last row is the row count less one: an 8-line font gives 350 / 8 = 43 rows on an EGA and 400
// / 8 = 50 on a VGA, and a 16-line font gives 25.
TEST(BiosVideo, FontsSetTheRowCountAndTheQueriesReportIt)
{
    struct {
        bios_adapter adapter;
        uint16_t font;  // AX of the font load
        int last_row;   // DL of the character generator query, -1: unanswered
        uint16_t page_bytes;
    } cases[] = {
        {bios_adapter_ega, 0x1112, 42, 7136}, {bios_adapter_vga, 0x1112, 49, 8192},
        {bios_adapter_vga, 0x1114, 24, 4096}, {bios_adapter_cga, 0x1112, -1, 4096},
    };
    for (const auto& c : cases) {
        boot(adapter(c.adapter));
        video_call(c.font);
        // DL goes in as AA, which is none of the expected rows, so finding it unchanged shows that
        // the adapter did not answer. CX = FFFF does the same for the EGA query below.
        pc_registers info = video_call(0x1130, 0x0000, 0, 0x00AA);
        EXPECT_EQ(info.dl(), c.last_row < 0 ? 0xAA : c.last_row);
        EXPECT_EQ(pc_bda16(bios_page_bytes_at), c.page_bytes);
        pc_registers ega = video_call(0x1200, 0xFF10, 0xFFFF);
        // Relies on the enumerators' order, with the EGA and VGA at or above bios_adapter_ega and
        // the older adapters below it.
        EXPECT_EQ(ega.cx != 0xFFFF, c.adapter >= bios_adapter_ega) << "EGA information only on an EGA or VGA";
    }
    boot(adapter(bios_adapter_ega, 43));
    EXPECT_EQ(bios_video_visible().rows, 43) << "an EGA can start with 43 rows";
}

TEST(BiosVideo, PagesStartByTheirSizeAndOnlyExistingOnesAreShown)
{
    boot(adapter(bios_adapter_vga));
    bios_set_page(1);
    EXPECT_EQ(pc_bda8(bios_active_page_at), 1);
    EXPECT_EQ(pc_bda16(bios_page_start_at), 4096);
    EXPECT_EQ(bios_video_visible().offset, 4096);
    // Page 8 would start at 8 * 4096 = 32768, just past the 32 KiB of text memory, so the request
    // is ignored and page 1 stays.
    bios_set_page(8);
    EXPECT_EQ(pc_bda8(bios_active_page_at), 1) << "mode 3 has pages 0-7";

    boot(adapter(bios_adapter_vga, 50));
    bios_set_page(3);
    EXPECT_EQ(bios_video_visible().offset, 3 * 8192);
    bios_set_page(4);
    EXPECT_EQ(pc_bda8(bios_active_page_at), 3) << "32 KiB hold four 50-row pages";
}

TEST(BiosVideo, CursorPositionAndShapeArePerPageAndInTheDataArea)
{
    boot(adapter(bios_adapter_vga));
    bios_set_cursor(0, 5, 6);
    bios_set_cursor(2, 7, 8);
    bios_set_cursor_shape(0x01, 0x07);
    // BH = 2 asks for page 2, which is not the one on show.
    pc_registers r = video_call(0x0300, 0x0200);
    EXPECT_EQ(r.dh(), 7);
    EXPECT_EQ(r.dl(), 8);
    EXPECT_EQ(r.cx, 0x0107);
    // The first word belongs to page 0, with the row in the high byte and the column in the low
    // one. It would read 0708 if setting page 2 had touched it.
    EXPECT_EQ(pc_bda16(bios_cursor_positions_at), 0x0506);
    bios_video_view view = bios_video_visible();
    EXPECT_TRUE(view.cursor_visible);
    bios_set_cursor(0, 26, 0);
    EXPECT_FALSE(bios_video_visible().cursor_visible) << "below the screen";
    // Brought back onto the screen first, so that only the shape can hide the cursor in the next
    // check.
    bios_set_cursor(0, 1, 1);
    bios_set_cursor_shape(0x20, 0x07);
    EXPECT_FALSE(bios_video_visible().cursor_visible) << "start line bit 5";
}

TEST(BiosVideo, ScrollingAWindowUpAndDownAndClearingIt)
{
    boot(adapter(bios_adapter_vga));
    // Fills a six by six block with each row's own digit, so a moved line shows where it came
    // from. A row takes 160 bytes, two for each cell.
    for (int row = 0; row < 6; row++)
        for (int column = 0; column < 6; column++)
            pc_write16({0xB800, uint16_t(row * 160 + column * 2)}, uint16_t(0x0700 | ('0' + row)));
    auto row_text = [](int row) {
        std::string text;
        for (int column = 0; column < 6; column++)
            text += char(pc_read8({0xB800, uint16_t(row * 160 + column * 2)}));
        return text;
    };
    // CX and DX hold the window's corners as row and column bytes. Row 1 becomes 133331: columns 0
    // and 5 lie outside and keep their 1, while the inside takes row 3. The two rows freed at the
    // bottom are blanked with the attribute in BH, 0x30.
    video_call(0x0602, 0x3000, 0x0101, 0x0404);  // up 2 lines, rows 1-4, columns 1-4
    EXPECT_EQ(row_text(1), "133331");
    EXPECT_EQ(row_text(2), "244442");
    EXPECT_EQ(row_text(3), "3    3");
    EXPECT_EQ(pc_read8({0xB800, uint16_t(3 * 160 + 2 * 2 + 1)}), 0x30);
    // The window now covers the whole block, so row 2 receives the 133331 that the first scroll
    // left in row 1.
    video_call(0x0701, 0x1000, 0x0000, 0x0505);  // down 1 line, rows 0-5
    EXPECT_EQ(row_text(0), "      ");
    EXPECT_EQ(row_text(1), "000000");
    EXPECT_EQ(row_text(2), "133331");
    video_call(0x0600, 0x0700, 0x0000, 0x184F);  // 0 lines: clear the screen
    EXPECT_EQ(row_text(2), "      ");
}

TEST(BiosVideo, TeletypeWritesAtTheCursorAndScrollsAtTheBottom)
{
    boot(adapter(bios_adapter_vga));
    // Starting on the last row makes the line feed scroll, which moves `last` up to row 23 and
    // leaves the cursor on row 24.
    bios_set_cursor(0, 24, 0);
    const char text[] = "last\r\nnew";
    // One less than sizeof leaves out the terminating zero, which would otherwise be sent as a
    // character too.
    bios_write_teletype(reinterpret_cast<const uint8_t*>(text), sizeof text - 1);
    auto row_text = [](int row) {
        std::string t;
        for (int column = 0; column < 4; column++)
            t += char(pc_read8({0xB800, uint16_t(row * 160 + column * 2)}));
        return t;
    };
    EXPECT_EQ(row_text(23), "last");
    EXPECT_EQ(row_text(24), "new ");
    uint8_t row, column;
    bios_get_cursor(0, &row, &column);
    EXPECT_EQ(row, 24);
    EXPECT_EQ(column, 3);
}

}  // namespace
