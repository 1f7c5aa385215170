#include <cstring>

#include "reader/screen/screen.h"

int16_t message_box(const char* line1, const char* line2, const char* line3, int flags, bool return_key, int row,
                    int column)
{
    const char* lines[3] = {line1, line2, line3};
    int count = 0;
    int width = 0;
    while (count < 3 && lines[count]) {
        int length = int(std::strlen(lines[count]));
        if (length > width)
            width = length;
        count++;
    }
    int top = row == -1 ? message_default_row : row;
    int left = column == -1 ? message_default_column : column;
    int bottom = top + count + 1;
    int right = left + width + 3;

    save_screen(top, left, bottom, right, 1);
    draw_box(top, left, bottom, right, frame_double, reader.highlight_colour, false);
    clear_region(top + 1, left + 1, bottom - 1, right - 1, reader.highlight_colour);
    for (int i = 0; i < count; i++)
        put_text(top + 1 + i, left + 2, lines[i], reader.highlight_colour);

    int16_t key = -1;
    if (flags & message_wait) {
        key = read_key(0);
    } else {
        // A box that does not wait stays up about as long as the count to
        // 10,000 took on the PC: one clock tick, which also lets the
        // bridge show it.
        wait_ticks(1);
    }
    if (!(flags & message_keep))
        restore_screen(1);
    return return_key ? key : -1;
}
