#include <cstring>

#include "platform/bios_video.h"
#include "platform/ports.h"
#include "reader/screen/screen.h"

video_state video;

namespace {

// Retrace waits give up after this many reads of the status port, so that
// a display without a colour adapter's status port (a monochrome one,
// where the port reads the same for ever) slows the copy down instead of
// hanging it.
constexpr unsigned retrace_poll_limit = 4096;

far_ptr advance(far_ptr p, int bytes) { return far_ptr{p.segment, uint16_t(p.offset + bytes)}; }

void wait_for_retrace()
{
    unsigned polls = 0;
    while ((port_in(port_colour_status) & 0x01) && ++polls < retrace_poll_limit) {
    }
    pc.cpu.interrupts_enabled = false;
    polls = 0;
    while (!(port_in(port_colour_status) & 0x01) && ++polls < retrace_poll_limit) {
    }
}

uint8_t active_page() { return pc_bda8(bios_active_page_at); }

}  // namespace

// The handlers get their far addresses at the first pop-up after a reset
// and keep them; a machine that is reset must reset this state too.
void video_reset() { video = video_state(); }

void video_attach_slot(int slot, far_ptr buffer, uint16_t bytes)
{
    if (slot < 0 || slot >= save_slot_count)
        return;
    video.slots[slot].buffer = buffer;
    video.slots[slot].buffer_bytes = bytes;
    video.slots[slot].saved = false;
}

void video_attach_row_buffer(far_ptr buffer) { video.row_buffer = buffer; }

// ---- BIOS video calls -------------------------------------------------------

int video_cursor_row()
{
    pc_registers r;
    r.set_ah(0x03);
    r.set_bh(active_page());
    pc_interrupt(0x10, &r);
    return r.dh();
}

int video_cursor_column()
{
    pc_registers r;
    r.set_ah(0x03);
    r.set_bh(active_page());
    pc_interrupt(0x10, &r);
    return r.dl();
}

uint16_t video_cursor_shape()
{
    pc_registers r;
    r.set_ah(0x03);
    r.set_bh(active_page());
    pc_interrupt(0x10, &r);
    return r.cx;
}

void video_set_cursor(int row, int column)
{
    pc_registers r;
    r.set_ah(0x02);
    r.set_bh(active_page());
    r.set_dh(uint8_t(row));
    r.set_dl(uint8_t(column));
    pc_interrupt(0x10, &r);
}

void video_set_cursor_shape(uint16_t shape)
{
    pc_registers r;
    r.set_ah(0x01);
    r.cx = shape;
    pc_interrupt(0x10, &r);
}

void video_get_mode(int* mode, int* page)
{
    pc_registers r;
    r.set_ah(0x0F);
    pc_interrupt(0x10, &r);
    *mode = r.al();
    *page = r.bh();
}

void video_set_mode(int mode)
{
    pc_registers r;
    r.set_ah(0x00);
    r.set_al(uint8_t(mode));
    pc_interrupt(0x10, &r);
}

bool video_ega_test()
{
    pc_registers r;
    r.set_ah(0x12);
    r.bx = 0xFF10;
    r.cx = 0xFFFF;
    pc_interrupt(0x10, &r);
    return r.cx != 0xFFFF;
}

int video_last_row()
{
    pc_registers r;
    r.ax = 0x1130;
    r.set_bh(0);
    r.set_dl(24);  // what an adapter without the call leaves standing
    pc_interrupt(0x10, &r);
    return r.dl();
}

void set_cursor_look(bool show, bool block)
{
    if (!show) {
        video_set_cursor(26, 0);
        return;
    }
    uint8_t end = video.colour_display ? 7 : 12;
    uint8_t start = block ? 1 : video.colour_display ? 6 : 11;
    video_set_cursor_shape(uint16_t((start << 8) | end));
}

// ---- save slots and the screen copy ---------------------------------------------

// The rectangle is taken as the primitives draw it: one reaching past
// column 79 or left of column 0 (a message box with a long line) runs on
// into the rows beside it, and those cells are saved and put back alike.
// What a refused save leaves in the slot is forgotten, so that the restore
// after it puts back nothing rather than an older rectangle.
bool save_screen(int top, int left, int bottom, int right, int slot)
{
    if (slot < 0 || slot >= save_slot_count)
        return false;
    save_slot& s = video.slots[slot];
    s.saved = false;
    if (s.buffer.segment == 0 || top > bottom || left > right)
        return false;
    if (uint32_t(bottom - top + 1) * uint32_t(right - left + 1) * 2 > s.buffer_bytes)
        return false;
    copy_to_buffer(top, left, bottom, right, s.buffer);
    s.rect = screen_rect{top, left, bottom, right};
    s.cursor_row = video_cursor_row();
    s.cursor_column = video_cursor_column();
    s.saved = true;
    return true;
}

void restore_screen(int slot)
{
    if (slot < 0 || slot >= save_slot_count)
        return;
    const save_slot& s = video.slots[slot];
    if (!s.saved)
        return;
    copy_from_buffer(s.rect.top, s.rect.left, s.rect.bottom, s.rect.right, s.buffer);
    video_set_cursor(s.cursor_row, s.cursor_column);
}

void screen_copy(far_ptr source, far_ptr destination, uint16_t count)
{
    bool backwards = source.segment < destination.segment ||
                     (source.segment == destination.segment && source.offset < destination.offset);
    if (reader.snow_safe) {
        bool interrupts = pc.cpu.interrupts_enabled;
        for (uint16_t i = 0; i < count; i++) {
            int at = backwards ? count - 1 - i : i;
            wait_for_retrace();
            pc_write8(advance(destination, at), pc_read8(advance(source, at)));
            pc.cpu.interrupts_enabled = interrupts;
        }
        return;
    }
    uint16_t words = count / 2;
    // Within one segment and short of the top of memory, the word-by-word
    // copy in the chosen direction is what memmove does, at a fraction of
    // the cost; ranges in different segments that overlap keep the loop.
    size_t bytes = size_t(words) * 2;
    uint32_t from = pc_linear(source), to = pc_linear(destination);
    bool flat = source.offset + bytes <= 0x10000 && destination.offset + bytes <= 0x10000 &&
                from + bytes <= pc_memory_bytes && to + bytes <= pc_memory_bytes;
    bool apart = from + bytes <= to || to + bytes <= from;
    if (flat && (apart || source.segment == destination.segment)) {
        std::memmove(pc.memory + to, pc.memory + from, bytes);
        return;
    }
    for (uint16_t i = 0; i < words; i++) {
        int at = (backwards ? words - 1 - i : i) * 2;
        pc_write16(advance(destination, at), pc_read16(advance(source, at)));
    }
}
