#include "reader/screen/screen.h"

char scratch_text[scratch_text_bytes];

namespace {

constexpr int row_bytes = 160;

far_ptr cell(int row, int column)
{
    // Row 2, column 5 lies 2 * 160 + 5 * 2 = 330 bytes past the screen base. Columns are not
    // checked, so column 80 is the first cell of the next row.
    return far_ptr{video.screen_base.segment, uint16_t(video.screen_base.offset + row * row_bytes + column * 2)};
}

far_ptr advance(far_ptr p, int bytes) { return far_ptr{p.segment, uint16_t(p.offset + bytes)}; }

constexpr int row_buffer_cells = row_buffer_bytes / 2;

// Fills the row buffer of the memory image with `count` blanks in
// `attribute`, so that clearing goes through screen_copy like every other
// rectangle move.
far_ptr blank_row(int count, uint8_t attribute)
{
    far_ptr row = video.row_buffer;
    for (int i = 0; i < count; i++)
        pc_write16(advance(row, i * 2), uint16_t((attribute << 8) | 0x20));
    return row;
}

// A rectangle wider than the screen (a message box with a long line) runs
// on into the next row, as its cells lie in memory; it is cleared a row
// buffer at a time.
void clear_row(int row, int left, int right, uint8_t attribute)
{
    int count = right - left + 1;
    if (count <= 0)
        return;
    // Without a row buffer there is nothing for screen_copy to copy from, so the blanks are
    // written cell by cell.
    if (video.row_buffer.segment == 0) {
        for (int column = left; column <= right; column++)
            pc_write16(cell(row, column), uint16_t((attribute << 8) | 0x20));
        return;
    }
    // The blanks are made once and copied repeatedly; the last run is shortened so that it ends at
    // the right edge.
    far_ptr blanks = blank_row(count < row_buffer_cells ? count : row_buffer_cells, attribute);
    for (int done = 0; done < count; done += row_buffer_cells) {
        int run = count - done < row_buffer_cells ? count - done : row_buffer_cells;
        screen_copy(blanks, cell(row, left + done), uint16_t(run * 2));
    }
}

}  // namespace

void put_char(int row, int column, uint8_t character, uint8_t attribute)
{
    pc_write16(cell(row, column), uint16_t((attribute << 8) | character));
}

void set_attr(int row, int column, int count, uint8_t attribute)
{
    for (int i = 0; i < count; i++)
        pc_write8(advance(cell(row, column + i), 1), attribute);
}

void add_attr(int row, int column, int count, uint8_t value)
{
    for (int i = 0; i < count; i++) {
        far_ptr at = advance(cell(row, column + i), 1);
        // The sum is cut to a byte, so F8h plus 10h gives 08h; adding the two's complement of a
        // value takes it away again.
        pc_write8(at, uint8_t(pc_read8(at) + value));
    }
}

void put_text(int row, int column, const char* text, uint8_t attribute)
{
    for (; *text; text++) {
        put_char(row, column, uint8_t(*text), attribute);
        // Text is cut after column 78, which leaves column 79 untouched. The test follows the
        // write, so the first character is drawn whatever the starting column.
        if (++column > 78)
            break;
    }
}

void put_item_text(int row, int column, const char* text, uint8_t attribute)
{
    if (!*text)
        return;
    put_char(row, column, uint8_t(*text), reader.note_colour);
    // put_text writes before it tests the column, so a first character in column 78 must end the
    // item here.
    if (column + 1 > 78)
        return;
    put_text(row, column + 1, text + 1, attribute);
}

uint8_t read_char(int row, int column) { return pc_read8(cell(row, column)); }

uint8_t read_attr(int row, int column) { return pc_read8(advance(cell(row, column), 1)); }

void clear_region(int top, int left, int bottom, int right, uint8_t attribute)
{
    for (int row = top; row <= bottom; row++)
        clear_row(row, left, right, attribute);
}

void scroll_region(int top, int left, int bottom, int right, bool up, uint8_t attribute)
{
    int bytes = (right - left + 1) * 2;
    if (bytes <= 0 || bottom < top)
        return;
    if (up) {
        // Going down from the top, each row is copied before it is overwritten. Scrolling down
        // needs the opposite order for the same reason.
        for (int row = top; row < bottom; row++)
            screen_copy(cell(row + 1, left), cell(row, left), uint16_t(bytes));
        clear_row(bottom, left, right, attribute);
    } else {
        for (int row = bottom; row > top; row--)
            screen_copy(cell(row - 1, left), cell(row, left), uint16_t(bytes));
        clear_row(top, left, right, attribute);
    }
}

void draw_box(int top, int left, int bottom, int right, int frame_set, uint8_t attribute, bool fill)
{
    const uint8_t* frame = frame_sets[frame_set == frame_single ? 1 : 0];
    for (int row = top + 1; row < bottom; row++) {
        put_char(row, left, frame[0], attribute);
        put_char(row, right, frame[0], attribute);
    }
    put_char(top, left, frame[2], attribute);
    put_char(bottom, left, frame[4], attribute);
    for (int column = left + 1; column < right; column++) {
        put_char(top, column, frame[1], attribute);
        put_char(bottom, column, frame[1], attribute);
    }
    put_char(top, right, frame[3], attribute);
    put_char(bottom, right, frame[5], attribute);
    // The inside is filled in the reader's screen colour, not in the frame's attribute.
    if (fill)
        clear_region(top + 1, left + 1, bottom - 1, right - 1, reader.screen_colour);
}

// Rows are packed without gaps: columns 10 to 19 take 20 bytes a row. Copying back therefore needs
// a rectangle of the same width.
void copy_to_buffer(int top, int left, int bottom, int right, far_ptr buffer)
{
    int bytes = (right - left + 1) * 2;
    for (int row = top; row <= bottom; row++)
        screen_copy(cell(row, left), advance(buffer, (row - top) * bytes), uint16_t(bytes));
}

void copy_from_buffer(int top, int left, int bottom, int right, far_ptr buffer)
{
    int bytes = (right - left + 1) * 2;
    for (int row = top; row <= bottom; row++)
        screen_copy(advance(buffer, (row - top) * bytes), cell(row, left), uint16_t(bytes));
}

void restore_from_saved(int top, int left, int bottom, int right)
{
    far_ptr saved = video.slots[0].buffer;
    if (saved.segment == 0)
        return;
    // The saved image is a whole screen with 160 bytes a row, so a part is found at its own screen
    // offset, not packed from the start.
    int bytes = (right - left + 1) * 2;
    for (int row = top; row <= bottom; row++)
        screen_copy(advance(saved, row * row_bytes + left * 2), cell(row, left), uint16_t(bytes));
}

// The buffer needs count + 1 bytes for the closing zero; a negative count gives an empty string.
char* fill_blanks(char character, int count, char* buffer)
{
    for (int i = 0; i < count; i++)
        buffer[i] = character;
    buffer[count < 0 ? 0 : count] = 0;
    return buffer;
}

int centre_start(int selection, int count, int page)
{
    // Keeps the selection mid-page where the list allows. With 30 entries and a page of 8,
    // selection 10 starts at 6, selection 2 at 0, and selection 29 at 22, so the last page stays
    // full.
    int first = selection > page ? selection - page : 0;
    while (selection - first > page / 2 && first + page < count)
        first++;
    while (selection - first < page / 2 && first > 0)
        first--;
    return first;
}

KeyCode read_key(int mode)
{
    pc_registers r;
    r.set_ah(uint8_t(mode));
    pc_interrupt(0x16, &r);
    if (mode == 1 && r.zero())
        return key_none;
    return bios_key_code(r.ax);
}

void flush_keyboard()
{
    for (;;) {
        pc_registers check;
        check.set_ah(0x01);
        pc_interrupt(0x16, &check);
        // The check comes first because function 0 waits for a key when the queue is empty.
        if (check.zero())
            return;
        pc_registers take;
        take.set_ah(0x00);
        pc_interrupt(0x16, &take);
    }
}
