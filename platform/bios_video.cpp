#include "platform/bios_video.h"

#include "platform/pc.h"

namespace {

void tell_host(uint8_t page)
{
    if (page != pc_bda8(bios_active_page_at) || !pc.host.place_cursor)
        return;
    uint16_t position = pc_bda16(uint16_t(bios_cursor_positions_at + page * 2));
    uint16_t shape = pc_bda16(bios_cursor_shape_at);
    pc.host.place_cursor(pc.host.context, position >> 8, position & 0xFF, uint8_t(shape >> 8), uint8_t(shape));
}

void int10_handler(pc_registers* r, void*)
{
    switch (r->ah()) {
    case 0x02: {
        uint8_t page = r->bh() & 7;
        pc_set_bda16(uint16_t(bios_cursor_positions_at + page * 2), uint16_t((r->dh() << 8) | r->dl()));
        tell_host(page);
        break;
    }
    case 0x03: {
        uint8_t page = r->bh() & 7;
        r->dx = pc_bda16(uint16_t(bios_cursor_positions_at + page * 2));
        r->cx = pc_bda16(bios_cursor_shape_at);
        break;
    }
    default:
        break;
    }
}

}  // namespace

void bios_video_reset()
{
    pc_set_bda8(bios_video_mode_at, 3);
    pc_set_bda16(bios_columns_at, 80);
    pc_set_bda16(bios_page_bytes_at, 4096);
    pc_set_bda16(bios_page_start_at, 0);
    pc_set_bda16(bios_cursor_shape_at, 0x0607);
    pc_set_bda8(bios_active_page_at, 0);
    pc_set_bda8(bios_rows_at, 24);
    far_ptr at10 = pc_rom_address();
    pc_set_handler(at10, int10_handler, nullptr);
    pc_set_vector(0x10, at10);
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
