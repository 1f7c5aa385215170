/*
 * Serves INT 10h from mode, page, cursor and size values kept in the BIOS data area, writing
 * characters straight into video memory. The handler picks a function by AH and hands it to
 * helpers that read the data area afresh, so a value a program writes there takes effect.
 * bios_video_setup has to run first: it fixes the adapter, installs the vector and sets a starting
 * mode. Cursor changes on the active page go on to the host. The cursor, mode, page and teletype
 * wrappers raise the interrupt instead of calling helpers, so a program that hooked the vector
 * sees them too.
 */
#include "platform/bios_video.h"

#include <cstring>

#include "platform/pc.h"

namespace {

struct video_bios_state {
    bios_video_config config;
    // Where function 11h AL=30h says the font lies; a ROM address that
    // holds no font, as nothing here reads one.
    far_ptr font_at{pc_bios_rom_segment, 0xFA6E};
};

video_bios_state video_bios;

bool is_text_mode(uint8_t mode) { return mode <= 3 || mode == 7; }

// Mode 7 belongs to the MDA alone and is the one mode it accepts; a refused mode makes set_mode
// return without changing anything.
bool mode_allowed(uint8_t mode)
{
    switch (video_bios.config.adapter) {
    case bios_adapter_mda:
        return mode == 7;
    case bios_adapter_cga:
        return mode <= 6;
    case bios_adapter_ega:
        return mode <= 6 || (mode >= 0x0D && mode <= 0x10);
    case bios_adapter_vga:
        return mode <= 6 || (mode >= 0x0D && mode <= 0x13);
    }
    return false;
}

// Relies on the adapter constants being ordered, with EGA and VGA above MDA and CGA.
bool has_ega_functions() { return video_bios.config.adapter >= bios_adapter_ega; }

uint8_t current_mode() { return pc_bda8(bios_video_mode_at); }
uint8_t columns() { return uint8_t(pc_bda16(bios_columns_at)); }
// The data area holds the number of the last row, so 24 there means 25 rows.
uint8_t rows() { return uint8_t(pc_bda8(bios_rows_at) + 1); }

// Pages are larger than their cells need: 80 x 25 takes 4000 bytes but pages lie 4096 apart, and
// 80 x 50 takes 8000 of 8192.
uint16_t text_page_bytes(uint8_t column_count, uint8_t row_count)
{
    if (column_count == 40)
        return 2048;
    if (row_count == 43)
        return 7136;
    if (row_count == 50)
        return 8192;
    return 4096;
}

uint16_t graphics_page_bytes(uint8_t mode)
{
    switch (mode) {
    case 0x0D:
        return 8192;
    case 0x0F:
    case 0x10:
        return 32768;
    case 0x11:
    case 0x12:
        return 38400;
    case 0x13:
        return 64000;
    default:
        return 16384;
    }
}

uint8_t page_count()
{
    uint8_t mode = current_mode();
    if (mode == 7 || !is_text_mode(mode))
        return 1;
    uint32_t pages = bios_colour_video_bytes / pc_bda16(bios_page_bytes_at);
    // The cap matches the eight cursor words in the data area, one for each page.
    return uint8_t(pages > 8 ? 8 : pages);
}

uint16_t video_segment() { return current_mode() == 7 ? pc_mono_video_segment : pc_colour_video_segment; }

// A cell is two bytes, character then attribute. In 80 x 25, page 1, row 2, column 3 lies at 4096
// + (2 * 80 + 3) * 2 = 4422.
far_ptr cell_address(uint8_t page, uint8_t row, uint8_t column)
{
    uint32_t offset = uint32_t(page) * pc_bda16(bios_page_bytes_at) + (uint32_t(row) * columns() + column) * 2;
    return far_ptr{video_segment(), uint16_t(offset)};
}

// Row in the high byte, column in the low one. The mask keeps the index within the eight words
// whatever page is asked for.
uint16_t cursor_word(uint8_t page) { return pc_bda16(uint16_t(bios_cursor_positions_at + (page & 7) * 2)); }

void set_cursor_word(uint8_t page, uint8_t row, uint8_t column)
{
    pc_set_bda16(uint16_t(bios_cursor_positions_at + (page & 7) * 2), uint16_t((row << 8) | column));
}

void tell_host(uint8_t page)
{
    // A cursor moved on a hidden page is only stored; the host hears of it when function 05h makes
    // that page active.
    if (page != pc_bda8(bios_active_page_at) || !pc.host.place_cursor)
        return;
    uint16_t position = cursor_word(page);
    uint16_t shape = pc_bda16(bios_cursor_shape_at);
    pc.host.place_cursor(pc.host.context, position >> 8, position & 0xFF, uint8_t(shape >> 8), uint8_t(shape));
}

// One pass over the adapter's memory: blanks in attribute 07h for a text
// mode, zeros for a graphics one. Video memory lies whole inside the image,
// so it is filled as the bytes it is.
void clear_video_memory(uint8_t mode)
{
    bool mono = mode == 7;
    uint8_t* cells = pc_pointer(mono ? pc_mono_video_segment : pc_colour_video_segment, 0);
    size_t bytes = mono ? bios_mono_video_bytes : bios_colour_video_bytes;
    if (!mono && !is_text_mode(mode)) {
        std::memset(cells, 0, bytes);
        return;
    }
    // Four blank cells at a time.
    const uint8_t blanks[8] = {' ', 0x07, ' ', 0x07, ' ', 0x07, ' ', 0x07};
    // Each step writes eight bytes, so the memory size must be a multiple of eight or the last
    // copy would run past it.
    for (size_t at = 0; at < bytes; at += sizeof blanks)
        std::memcpy(cells + at, blanks, sizeof blanks);
}

// The page size is worked out from the current column count, so the mode must be set before this.
// A new page size moves where pages start, hence the return to page 0 with all cursors home.
// Screen contents are left alone.
void set_row_count(uint8_t row_count)
{
    pc_set_bda8(bios_rows_at, uint8_t(row_count - 1));
    pc_set_bda16(bios_page_bytes_at, text_page_bytes(columns(), row_count));
    pc_set_bda8(bios_active_page_at, 0);
    pc_set_bda16(bios_page_start_at, 0);
    for (uint8_t page = 0; page < 8; page++)
        set_cursor_word(page, 0, 0);
    tell_host(0);
}

// Bit 7 of the request keeps video memory as it is: 83h sets mode 3 without clearing, and the
// stored mode is 3.
void set_mode(uint8_t request)
{
    uint8_t mode = request & 0x7F;
    if (!mode_allowed(mode))
        return;
    pc_set_bda8(bios_video_mode_at, mode);
    uint8_t column_count = (mode == 0 || mode == 1 || mode == 4 || mode == 5 || mode == 0x0D || mode == 0x13) ? 40 : 80;
    pc_set_bda16(bios_columns_at, column_count);
    // Each mode set returns to 25 rows, undoing an earlier change to 43 or 50.
    pc_set_bda8(bios_rows_at, 24);
    pc_set_bda16(bios_page_bytes_at, is_text_mode(mode) ? text_page_bytes(column_count, 25) : graphics_page_bytes(mode));
    pc_set_bda16(bios_page_start_at, 0);
    pc_set_bda8(bios_active_page_at, 0);
    for (uint8_t page = 0; page < 8; page++)
        set_cursor_word(page, 0, 0);
    pc_set_bda16(bios_cursor_shape_at, mode == 7 ? 0x0B0C : 0x0607);
    if (!(request & 0x80))
        clear_video_memory(mode);
    tell_host(0);
}

// Scrolls a rectangle of the active page by `lines` (0: clears it).
void scroll(bool up, uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right)
{
    if (!is_text_mode(current_mode()))
        return;
    // Corners beyond the screen are clipped first, so a bottom of 255 means the last row; a
    // rectangle that starts off the screen then fails the test below.
    if (bottom >= rows())
        bottom = uint8_t(rows() - 1);
    if (right >= columns())
        right = uint8_t(columns() - 1);
    if (top > bottom || left > right)
        return;
    uint8_t page = pc_bda8(bios_active_page_at);
    int height = bottom - top + 1;
    if (lines == 0 || lines > height)
        lines = uint8_t(height);
    uint16_t blank = uint16_t((attribute << 8) | 0x20);
    // Rows are copied in the direction that reads each source before it is overwritten. Scrolling
    // rows 0 to 24 up by 1, row 0 takes row 1 and so on, and row 24, whose source would be 25, is
    // filled.
    for (int step = 0; step < height; step++) {
        int row = up ? top + step : bottom - step;
        int from = up ? row + lines : row - lines;
        bool fill = up ? from > bottom : from < top;
        for (int column = left; column <= right; column++) {
            // Scrolling down can make `from` negative (row 0 by 1 line gives -1), but `fill` is
            // then true and the cast is not reached.
            uint16_t cell = fill ? blank : pc_read16(cell_address(page, uint8_t(from), uint8_t(column)));
            pc_write16(cell_address(page, uint8_t(row), uint8_t(column)), cell);
        }
    }
}

void teletype(uint8_t character)
{
    if (!is_text_mode(current_mode()))
        return;
    uint8_t page = pc_bda8(bios_active_page_at);
    uint16_t position = cursor_word(page);
    int row = position >> 8, column = position & 0xFF;
    switch (character) {
    // The bell returns at once, as it moves no cursor.
    case 0x07:
        if (pc.host.sound)
            pc.host.sound(pc.host.context, 896, 9);
        return;
    case 0x08:
        if (column > 0)
            column--;
        break;
    case 0x0D:
        column = 0;
        break;
    case 0x0A:
        row++;
        break;
    default:
        // Only the character byte is written, so the cell keeps its attribute.
        pc_write8(cell_address(page, uint8_t(row), uint8_t(column)), character);
        if (++column >= columns()) {
            column = 0;
            row++;
        }
        break;
    }
    if (row >= rows()) {
        // The new line takes the attribute of the cell the cursor is on, as
        // the BIOS does.
        row = rows() - 1;
        // The attribute has to be read before the scroll moves the cell. After a wrap the column
        // is already 0, so it comes from the start of the bottom row.
        far_ptr at = cell_address(page, uint8_t(row), uint8_t(column));
        scroll(true, 1, pc_read8({at.segment, uint16_t(at.offset + 1)}), 0, 0, uint8_t(rows() - 1),
               uint8_t(columns() - 1));
    }
    set_cursor_word(page, uint8_t(row), uint8_t(column));
    tell_host(page);
}

void character_generator(pc_registers* r)
{
    if (!has_ega_functions())
        return;
    switch (r->al()) {
    case 0x11:  // 8 x 14 font, 0x14: 8 x 16 font: 25 rows
    case 0x14:
    case 0x01:
    case 0x04:
        if (is_text_mode(current_mode()) && current_mode() != 7)
            set_row_count(25);
        break;
    case 0x12:  // 8 x 8 font: 43 rows on an EGA, 50 on a VGA
    case 0x02:
        if (is_text_mode(current_mode()) && current_mode() != 7)
            set_row_count(video_bios.config.adapter == bios_adapter_ega ? 43 : 50);
        break;
    case 0x30: {
        uint8_t row_count = rows();
        // Character height follows from the rows: 8 above 25 rows, otherwise 14 on an EGA and 16
        // on a VGA.
        uint16_t points = row_count > 25 ? 8 : video_bios.config.adapter == bios_adapter_ega ? 14 : 16;
        r->cx = points;
        r->set_dl(uint8_t(row_count - 1));
        r->es = video_bios.font_at.segment;
        r->bp = video_bios.font_at.offset;
        break;
    }
    default:
        break;
    }
}

// Answers go back in the caller's registers; an unknown function leaves them unchanged.
void int10_handler(pc_registers* r, void*)
{
    switch (r->ah()) {
    case 0x00:
        set_mode(r->al());
        break;
    case 0x01:
        pc_set_bda16(bios_cursor_shape_at, r->cx);
        tell_host(pc_bda8(bios_active_page_at));
        break;
    case 0x02: {
        uint8_t page = r->bh() & 7;
        set_cursor_word(page, r->dh(), r->dl());
        tell_host(page);
        break;
    }
    case 0x03: {
        uint8_t page = r->bh() & 7;
        r->dx = cursor_word(page);
        r->cx = pc_bda16(bios_cursor_shape_at);
        break;
    }
    case 0x05: {
        uint8_t page = r->al();
        // A page that the mode lacks is ignored, leaving the active page as it was.
        if (page >= page_count())
            break;
        pc_set_bda8(bios_active_page_at, page);
        pc_set_bda16(bios_page_start_at, uint16_t(page * pc_bda16(bios_page_bytes_at)));
        tell_host(page);
        break;
    }
    case 0x06:
    case 0x07:
        scroll(r->ah() == 0x06, r->al(), r->bh(), r->ch(), r->cl(), r->dh(), r->dl());
        break;
    case 0x08: {
        if (!is_text_mode(current_mode()))
            break;
        uint8_t page = r->bh() & 7;
        uint16_t position = cursor_word(page);
        r->ax = pc_read16(cell_address(page, uint8_t(position >> 8), uint8_t(position)));
        break;
    }
    case 0x09:
    case 0x0A: {
        if (!is_text_mode(current_mode()))
            break;
        uint8_t page = r->bh() & 7;
        uint16_t position = cursor_word(page);
        // Cells are counted across the whole page, so repeats run on into the next row and stop at
        // the end of the screen. In 80 x 25 with the cursor at row 24, column 78, the range is
        // 1998 to 2000, so a CX of 5 writes two cells. The cursor does not move.
        uint32_t first = uint32_t(position >> 8) * columns() + (position & 0xFF);
        uint32_t last = uint32_t(rows()) * columns();
        for (uint32_t cell = first; cell < last && cell < first + r->cx; cell++) {
            far_ptr at = cell_address(page, uint8_t(cell / columns()), uint8_t(cell % columns()));
            pc_write8(at, r->al());
            if (r->ah() == 0x09)
                pc_write8({at.segment, uint16_t(at.offset + 1)}, r->bl());
        }
        break;
    }
    case 0x0E:
        teletype(r->al());
        break;
    case 0x0F:
        r->set_al(current_mode());
        r->set_ah(columns());
        r->set_bh(pc_bda8(bios_active_page_at));
        break;
    case 0x11:
        character_generator(r);
        break;
    case 0x12:
        // On an MDA or CGA the registers stay untouched, which is how a caller can tell that no
        // EGA is there.
        if (r->bl() == 0x10 && has_ega_functions()) {
            r->set_bh(0);     // colour
            r->set_bl(3);     // 256 KiB
            r->set_ch(0);     // feature bits
            r->set_cl(0x09);  // switches: enhanced colour display
        }
        break;
    default:
        break;
    }
}

}  // namespace

void bios_video_setup(const bios_video_config* config)
{
    // Starts from defaults, which a null `config` keeps. The adapter must be in place before
    // set_mode, which checks the mode against it.
    video_bios = video_bios_state();
    if (config)
        video_bios.config = *config;
    far_ptr at10 = pc_rom_address();
    pc_set_handler(at10, int10_handler, nullptr);
    pc_set_vector(0x10, at10);
    set_mode(video_bios.config.adapter == bios_adapter_mda ? 7 : 3);
    uint8_t wanted = video_bios.config.rows;
    // A row count is honoured only where the adapter has it, 43 on an EGA and 50 on a VGA;
    // otherwise the screen keeps 25 rows. The configuration then records the count in force.
    if (has_ega_functions() && (wanted == 43 || wanted == 50) &&
        wanted == (video_bios.config.adapter == bios_adapter_ega ? 43 : 50))
        set_row_count(wanted);
    video_bios.config.rows = rows();
}

void bios_video_reset() { bios_video_setup(nullptr); }

bios_video_view bios_video_visible()
{
    bios_video_view view;
    uint8_t mode = current_mode();
    uint8_t page = pc_bda8(bios_active_page_at);
    view.mode = mode;
    view.text = is_text_mode(mode);
    view.monochrome = mode == 7;
    view.columns = columns();
    view.rows = rows();
    far_ptr start = cell_address(page, 0, 0);
    view.segment = start.segment;
    view.offset = start.offset;
    uint16_t position = cursor_word(page);
    uint16_t shape = pc_bda16(bios_cursor_shape_at);
    view.cursor_row = uint8_t(position >> 8);
    view.cursor_column = uint8_t(position);
    view.cursor_start = uint8_t(shape >> 8);
    view.cursor_end = uint8_t(shape);
    // Bit 5 of the start line hides the cursor, as do a graphics mode and a position outside the
    // screen.
    view.cursor_visible = view.text && !(view.cursor_start & 0x20) && view.cursor_row < view.rows &&
                          view.cursor_column < view.columns;
    return view;
}

void bios_set_cursor(uint8_t page, uint8_t row, uint8_t column)
{
    pc_registers r;
    r.set_ah(0x02);
    r.set_bh(page);
    r.set_dh(row);
    r.set_dl(column);
    pc_interrupt(0x10, &r);
}

void bios_get_cursor(uint8_t page, uint8_t* row, uint8_t* column)
{
    pc_registers r;
    r.set_ah(0x03);
    r.set_bh(page);
    pc_interrupt(0x10, &r);
    *row = r.dh();
    *column = r.dl();
}

void bios_set_mode(uint8_t mode)
{
    pc_registers r;
    r.set_ah(0x00);
    r.set_al(mode);
    pc_interrupt(0x10, &r);
}

void bios_set_page(uint8_t page)
{
    pc_registers r;
    r.set_ah(0x05);
    r.set_al(page);
    pc_interrupt(0x10, &r);
}

void bios_set_cursor_shape(uint8_t start_line, uint8_t end_line)
{
    pc_registers r;
    r.set_ah(0x01);
    r.set_ch(start_line);
    r.set_cl(end_line);
    pc_interrupt(0x10, &r);
}

void bios_write_teletype(const uint8_t* bytes, uint32_t length)
{
    for (uint32_t i = 0; i < length; i++) {
        // Fresh registers for each byte, since a handler may change those it was given.
        pc_registers r;
        r.set_ah(0x0E);
        r.set_al(bytes[i]);
        pc_interrupt(0x10, &r);
    }
}
