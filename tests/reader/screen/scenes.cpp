/*
 * Builds the screens that tests start from or compare. scene_prepare comes first: it resets the
 * reader and video state and gives the save slots and the row buffer their memory, which the boxes
 * drawn later rely on. The application screen is written straight into the visible page, while
 * windows and message boxes go through the reader's own drawing calls. scene_keep_popup_image
 * draws nothing and only sets state.
 */
#include "tests/reader/screen/scenes.h"

#include "platform/pc.h"
#include "reader/screen/screen.h"

namespace {

constexpr uint16_t buffers_segment = 0x9000;

}  // namespace

void scene_prepare(const bios_video_config& config)
{
    reader_reset();
    video_reset();
    // Slots lie 0x1000 bytes apart, room for a page of 25 * 160 = 4000 bytes. Index 3 would start
    // at 0x3000, where the row buffer lies.
    for (int slot = 0; slot < save_slot_count; slot++)
        video_attach_slot(slot, far_ptr{buffers_segment, uint16_t(slot * 0x1000)}, save_slot_bytes[slot]);
    video_attach_row_buffer(far_ptr{buffers_segment, 0x3000});
    if (config.adapter == bios_adapter_mda)
        video.screen_base = far_ptr{pc_mono_video_segment, 0};
}

void scene_application_screen()
{
    bios_video_view view = bios_video_visible();
    for (int row = 0; row < 25; row++)
        for (int column = 0; column < 80; column++) {
            uint8_t character = uint8_t('a' + (row + column) % 26);
            if (column % 9 == 8)
                character = ' ';
            uint8_t attribute = uint8_t(0x07 + (row % 3) * 0x10);
            // The low byte of the word is the character and the high byte the attribute: row 1,
            // column 0 is b in 0x17, so 0x1762.
            pc_write16({view.segment, uint16_t(view.offset + row * 160 + column * 2)},
                       uint16_t((attribute << 8) | character));
        }
}

void scene_popup_background()
{
    scene_application_screen();
    video_set_cursor(10, 20);
    video_set_cursor_shape(0x0507);
}

void scene_popup_window()
{
    // The three boxes cover rows 0 to 2, 3 to 8 and 9 to 24, with no row left between them. Each
    // is drawn before the text inside it.
    draw_box(0, 0, 2, 79, frame_double, reader.box_colour, true);
    put_text(1, 2, "Enter a keyword: ", reader.box_colour);
    draw_box(3, 0, 8, 79, frame_double, reader.box_colour, true);
    put_text(4, 2, "Selection:", reader.box_colour);
    put_text(5, 2, "PRINT [expression list]", reader.text_colour);
    draw_box(9, 0, 24, 79, frame_double, reader.box_colour, true);
    put_text(10, 2, "Writes data to the screen.", reader.text_colour);
}

void scene_keep_popup_image()
{
    reader.leave_image = true;
    // These are the edges of the selection box in scene_popup_window; change both together.
    video.kept_image = screen_rect{3, 0, 8, 79};
}

void scene_message_box_one_line()
{
    message_box("twenty characters...", nullptr, nullptr, message_keep, false, -1, -1);
}

// The third line is the longest: the box is as wide as it needs.
void scene_message_box_three_lines()
{
    message_box("The file", "has been altered", "and can not be reloaded.", message_keep, false, 9, 10);
}
