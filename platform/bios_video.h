// BIOS video services (INT 10h) and the display adapter behind them.
//
// The BIOS keeps its video state in the BIOS data area, where programs of
// the time read it directly:
//
//   BIOS data area  size  what
//   0x49            1     video mode
//   0x4A            2     columns
//   0x4C            2     page size in bytes (4,096, 7,136 or 8,192 in 80-column
//                         text by the row count; 2,048 in 40 columns)
//   0x4E            2     start of the active page in video memory
//   0x50            16    cursor position of pages 0-7 (a word each: column
//                         low, row high)
//   0x60            2     cursor shape (end line low, start line high; start
//                         line bit 5 hides the cursor)
//   0x62            1     active page
//   0x84            1     last row number (rows - 1)
//
// Text modes: 0 and 1 (40 x 25 colour), 2 and 3 (80 x 25 colour, 43 or 50
// rows after loading the 8 x 8 font on an EGA or VGA), 7 (80 x 25
// monochrome, memory at B000h). Graphics modes 4, 5, 6 and 0Dh-13h exist so
// that programs can refuse them; their pixels are not drawn.
//
// Functions: 00h set mode, 01h cursor shape, 02h/03h cursor position, 05h
// active page, 06h/07h scroll up/down, 08h/09h read/write character and
// attribute, 0Eh teletype output, 0Fh mode and page, 11h character generator
// (11h/12h/14h load a font and set the row count, 30h font information with
// the last row in DL), 12h BL=10h EGA information. An adapter without EGA
// functions leaves the registers of 11h and 12h unchanged, as an old BIOS
// does.
#pragma once

#include <cstdint>

constexpr uint16_t bios_video_mode_at = 0x49;
constexpr uint16_t bios_columns_at = 0x4A;
constexpr uint16_t bios_page_bytes_at = 0x4C;
constexpr uint16_t bios_page_start_at = 0x4E;
constexpr uint16_t bios_cursor_positions_at = 0x50;
constexpr uint16_t bios_cursor_shape_at = 0x60;
constexpr uint16_t bios_active_page_at = 0x62;
constexpr uint16_t bios_rows_at = 0x84;

constexpr uint32_t bios_colour_video_bytes = 0x8000;
constexpr uint32_t bios_mono_video_bytes = 0x1000;

enum bios_adapter : uint8_t {
    bios_adapter_mda,  // monochrome, mode 7 only, no EGA functions
    bios_adapter_cga,  // colour, modes 0-6, no EGA functions
    bios_adapter_ega,  // colour, 8 x 8 font gives 43 rows
    bios_adapter_vga,  // colour, 8 x 8 font gives 50 rows
};

struct bios_video_config {
    bios_adapter adapter = bios_adapter_vga;
    // Rows of the text screen at start: 25, or 43 (EGA) / 50 (VGA).
    uint8_t rows = 25;
};

// What a bridge draws: the visible text page.
struct bios_video_view {
    bool text = true;        // false in a graphics mode
    bool monochrome = false;  // mode 7: attributes mean normal/bright/underline/reverse
    uint16_t segment = 0;     // start of the visible page
    uint16_t offset = 0;
    uint8_t columns = 80;
    uint8_t rows = 25;
    uint8_t mode = 3;
    // Cursor of the active page; hidden when the shape says so or it lies
    // off the screen (a program hides it by moving it to row 25 or below).
    uint8_t cursor_row = 0, cursor_column = 0;
    uint8_t cursor_start = 6, cursor_end = 7;
    bool cursor_visible = true;
};

// Installs INT 10h on a VGA in mode 3 (80 x 25 colour text).
void bios_video_reset();
// Installs INT 10h on the given adapter and sets its start mode (7 on a
// monochrome adapter, 3 otherwise) with `rows` rows.
void bios_video_setup(const bios_video_config* config);

// The visible page as the bridges draw it.
bios_video_view bios_video_visible();

// ---- calls through the vector table, as a program makes them -------------

// Function 02h.
void bios_set_cursor(uint8_t page, uint8_t row, uint8_t column);
// Function 03h: position of a page's cursor.
void bios_get_cursor(uint8_t page, uint8_t* row, uint8_t* column);
// Function 00h (bit 7 of `mode` keeps video memory).
void bios_set_mode(uint8_t mode);
// Function 05h.
void bios_set_page(uint8_t page);
// Function 01h.
void bios_set_cursor_shape(uint8_t start_line, uint8_t end_line);
// Function 0Eh for each byte: characters at the cursor of the active page,
// CR, LF, BS and BEL as a teletype does, scrolling at the bottom.
void bios_write_teletype(const uint8_t* bytes, uint32_t length);
