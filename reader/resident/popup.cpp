#include "platform/bios_video.h"
#include "platform/ports.h"
#include "reader/resident/resident.h"
#include "reader/window/window.h"

namespace {

far_ptr advance(far_ptr p, int bytes) { return far_ptr{p.segment, uint16_t(p.offset + bytes)}; }

// The DOS major version, read when the handlers go in (a critical-error
// handler may not call DOS for it).
uint8_t dos_major = 3;

void critical_error_handler(pc_registers* r, void*)
{
    video.error_number = -1;
    r->set_al(dos_major >= 3 ? critical_fail : critical_ignore);
}

void break_handler(pc_registers*, void*) {}

uint8_t read_dos_major()
{
    if (!pc_has_handler(pc_get_vector(0x21)))
        return 3;
    pc_registers r;
    r.ax = 0x3000;
    pc_interrupt(0x21, &r);
    return r.al() == 0 ? 1 : r.al();  // DOS 1 answers AL = 0
}

void install_popup_handlers()
{
    if (video.critical_handler_at.segment == 0) {
        video.critical_handler_at = pc_rom_address();
        video.break_handler_at = pc_rom_address();
    }
    pc_set_handler(video.critical_handler_at, critical_error_handler, nullptr);
    pc_set_handler(video.break_handler_at, break_handler, nullptr);
    dos_major = read_dos_major();
    video.saved_critical_vector = pc_get_vector(0x24);
    video.saved_break_vector = pc_get_vector(0x1B);
    pc_set_vector(0x24, video.critical_handler_at);
    pc_set_vector(0x1B, video.break_handler_at);
}

void record_cursor_and_mode()
{
    video.cursor_row = video_cursor_row();
    video.cursor_column = video_cursor_column();
    video_get_mode(&video.screen_mode, &video.screen_page);
}

}  // namespace

// ---- set-up and the pop-up wrapper --------------------------------------------

void display_setup()
{
    record_cursor_and_mode();
    video.colour_display = video.screen_mode != 7 || reader.force_colour;
    video.ega_present = video_ega_test();
    if (video.colour_display) {
        video.screen_base = far_ptr{pc_colour_video_segment, 0};
    } else {
        video.screen_base = far_ptr{pc_mono_video_segment, 0};
        reader.highlight_colour = 0x70;
        reader.note_colour = 0x07;
        reader.text_colour = 0x0F;
        reader.box_colour = 0x07;
        reader.screen_colour = 0x00;
    }
}

void run_popup(popup_body_routine body)
{
    record_cursor_and_mode();
    video.cursor_shape = video_cursor_shape();
    if (video.colour_display && video.screen_mode != 2 && video.screen_mode != 3) {
        error_tone();
        return;
    }
    // Without a buffer for the application's screen the window would
    // destroy it: refuse as for a mode the window cannot use.
    if (video.slots[0].buffer.segment == 0) {
        error_tone();
        return;
    }
    install_popup_handlers();

    // 43 rows (an EGA's 8 x 8 font) and 50 rows (a VGA's) have pages of
    // their own size; any other row count keeps the 25-row page.
    video.page_bytes = 4096;
    int last_row = 24;
    if (video.ega_present) {
        last_row = video_last_row();
        if (last_row == 42)
            video.page_bytes = 7136;
        else if (last_row == 49)
            video.page_bytes = 8192;
    }
    if (video.colour_display)
        video.screen_base = far_ptr{pc_colour_video_segment, uint16_t(video.screen_page * video.page_bytes)};
    else
        video.screen_base = far_ptr{pc_mono_video_segment, 0};

    // A cursor the application has hidden below the screen is on no cell:
    // there is then no attribute to take and no word to look up. On a 43-
    // or 50-row screen the rows below 24 are cells like the others.
    bool cursor_on_screen = video.cursor_row >= 0 && video.cursor_row <= (last_row > 24 ? last_row : 24) &&
                            video.cursor_column >= 0 && video.cursor_column <= 79;
    if (cursor_on_screen)
        reader.cursor_attr = read_attr(video.cursor_row, video.cursor_column);
    video.lookup_painted = reader.auto_lookup && cursor_on_screen;
    if (video.lookup_painted && !reader.command_keyword) {
        reader.command_keyword = take_cursor_word(video.cursor_row, video.cursor_column, reader.highlight_colour);
        popup_window.cursor_name = reader.command_keyword ? cursor_word_name() : nullptr;
    }

    save_screen(0, 0, 24, 79, 0);
    body();
    // Unloaded from inside the window: the screen and the vectors are what
    // they were before the reader, and its process has ended.
    if (reader.ended)
        return;

    if (reader.leave_image) {
        reader.leave_image = false;
        save_screen(3, 0, 24, 79, 1);
        restore_screen(0);
        set_cursor_look(false, false);
        place_kept_image(video.kept_image);
    } else {
        restore_screen(0);
    }
    if (video.lookup_painted)
        restore_cursor_word();
    video_set_cursor_shape(video.cursor_shape);
    video_set_cursor(video.cursor_row, video.cursor_column);
    pc_set_vector(0x24, video.saved_critical_vector);
    pc_set_vector(0x1B, video.saved_break_vector);
}

// ---- save slots and the copy routine ------------------------------------------

// ---- "Leave image" ------------------------------------------------------------

void place_kept_image(const screen_rect& kept)
{
    const save_slot& image = video.slots[1];
    int height = kept.bottom - kept.top + 1;
    int width = kept.right - kept.left + 1;
    if (!image.saved || height <= 0 || height > 25 || width <= 0 || kept.top < image.rect.top ||
        kept.bottom > image.rect.bottom || kept.left < image.rect.left || kept.right > image.rect.right)
        return;
    int image_row_bytes = (image.rect.right - image.rect.left + 1) * 2;
    auto draw = [&](int top) {
        for (int i = 0; i < height; i++) {
            far_ptr from = advance(image.buffer, (kept.top - image.rect.top + i) * image_row_bytes +
                                                     (kept.left - image.rect.left) * 2);
            far_ptr to{video.screen_base.segment,
                       uint16_t(video.screen_base.offset + (top + i) * 160 + kept.left * 2)};
            screen_copy(from, to, uint16_t(width * 2));
        }
    };

    int top = kept.top;
    draw(top);
    for (;;) {
        int bottom = top + height - 1;
        KeyCode key = read_key(0);
        if (key == key_enter || key == key_esc)
            return;
        switch (key) {
        case key_home:
        case key_pgup:
            if (top > 0) {
                restore_from_saved(top, kept.left, bottom, kept.right);
                top = 0;
                draw(top);
            }
            break;
        case key_up:  // the row below the image comes free
            if (top > 0) {
                top--;
                restore_from_saved(bottom, kept.left, bottom, kept.right);
                draw(top);
            }
            break;
        case key_end:
        case key_pgdn:
            if (bottom < 24) {
                restore_from_saved(top, kept.left, bottom, kept.right);
                top = 24 - height + 1;
                draw(top);
            }
            break;
        case key_down:  // the row above the image comes free
            if (bottom < 24) {
                restore_from_saved(top, kept.left, top, kept.right);
                top++;
                draw(top);
            }
            break;
        default:
            break;
        }
    }
}
