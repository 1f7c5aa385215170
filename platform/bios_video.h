// BIOS video services (INT 10h). The cursor positions of the eight pages
// are kept in the BIOS data area (0x50, a word per page: column low, row
// high); the cursor shape at 0x60; the active page at 0x62.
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

// Installs INT 10h and sets up mode 3 (80 x 25 colour text).
void bios_video_reset();

// INT 10h function 02h through the vector table.
void bios_set_cursor(uint8_t page, uint8_t row, uint8_t column);
// Function 03h: position of a page's cursor.
void bios_get_cursor(uint8_t page, uint8_t* row, uint8_t* column);
