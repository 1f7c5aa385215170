// The shadow of the application's screen: what the user's terminal shows of
// the application's output, kept beside the bytes that pass through to it.
//
// Two parts, fed the same bytes:
//
// - The grid (shadow.cpp): libvterm's state layer parses the output and
//   reports glyphs, erases, scrolls and the cursor; the cells go into a grid
//   of the shadow's own, one record per row, so that a scroll moves rows
//   rather than cells and no character costs a damage report. Two grids, the
//   normal screen and the alternate one. The state layer's answers to
//   queries are dropped: the user's terminal answers them itself.
//
// - The modes (modes.cpp): what libvterm does not report, read from the bytes
//   as they are written: the scroll region and the left and right margins,
//   origin, autowrap and insert mode, the four character sets and which of
//   them is invoked, the alternate screen, and whether the bytes end inside a
//   sequence (whose tail must then wait before anything else is written).
//
// The feeder (feeder.cpp) runs the grid on a thread of its own, so that the
// writing path never waits for it, up to a lag limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- cells (shadow.cpp) -------------------------------------------------------

// A colour as kind and value: kind 0 the default, 1 an index (value 0-255),
// 2 direct (value 0xRRGGBB).
constexpr uint32_t shadow_colour_default = 0;
constexpr uint32_t shadow_colour_indexed = 1u << 24;
constexpr uint32_t shadow_colour_direct = 2u << 24;
uint32_t shadow_colour_kind(uint32_t colour);

enum shadow_attribute : uint16_t {
    shadow_bold = 1 << 0,
    shadow_italic = 1 << 1,
    shadow_underline = 1 << 2,
    shadow_blink = 1 << 3,
    shadow_reverse = 1 << 4,
    shadow_strike = 1 << 5,
    shadow_double_underline = 1 << 6,
};

struct shadow_pen {
    uint32_t foreground = shadow_colour_default;
    uint32_t background = shadow_colour_default;
    uint16_t attributes = 0;  // shadow_attribute bits
    bool operator==(const shadow_pen& other) const
    {
        return attributes == other.attributes && foreground == other.foreground && background == other.background;
    }
    bool operator!=(const shadow_pen& other) const { return !(*this == other); }
};

// The code of the right half of a wide character.
constexpr uint32_t shadow_continuation = 0xFFFFFFFF;
constexpr int shadow_max_marks = 2;  // combining marks kept per cell

struct shadow_cell {
    uint32_t code = 0;  // 0 for a blank
    uint32_t marks[shadow_max_marks] = {};
    shadow_pen pen;
    uint8_t width = 1;  // 2 for the left half of a wide character
};
static_assert(sizeof(shadow_cell) <= 28, "a cell stays small: a row is copied on every line feed it clears");

struct shadow_row {
    std::vector<shadow_cell> cells;
};

struct shadow_grid {
    std::vector<shadow_row> rows;  // in screen order
};

struct shadow_cursor {
    int row = 0, column = 0;
    bool visible = true;
    bool blink = true;
    int shape = 0;  // 0 never set by the application; 1 block, 2 underline, 3 bar
    // The last character went into the last column: the next one wraps.
    bool pending_wrap = false;
};

struct VTerm;
struct VTermState;

struct shadow_state {
    VTerm* vt = nullptr;
    VTermState* state = nullptr;
    int height = 25, width = 80;
    shadow_grid normal, alternate;
    bool on_alternate = false;
    shadow_cursor cursor;
    shadow_pen pen;
    int mouse_mode = 0;  // VTERM_PROP_MOUSE: 0 off, 1 clicks, 2 drags, 3 moves
    std::string title;
    // Keys encoded with libvterm's keyboard calls on `vt` (in the modes the
    // application set) go here; what the parser answers never does.
    void (*keyboard_output)(const char* bytes, size_t length, void* user) = nullptr;
    void* keyboard_user = nullptr;
    bool feeding = false;
    // Counts the feeds and resizes, so that a reader of the shadow can tell
    // that nothing changed since it last looked.
    uint64_t changes = 0;
};

// A shadow of `height` x `width` blank cells, the cursor at the top left.
bool shadow_open(shadow_state* shadow, int height, int width);
void shadow_close(shadow_state* shadow);
void shadow_feed(shadow_state* shadow, const char* bytes, size_t length);
void shadow_resize(shadow_state* shadow, int height, int width);
// The screen the application shows now (the alternate one while it is on).
const shadow_grid& shadow_screen(const shadow_state* shadow);
// The cell at row, column of the shown screen; a blank outside it.
const shadow_cell& shadow_cell_at(const shadow_state* shadow, int row, int column);
// The cell's text in UTF-8 (its character and its marks); a blank as a space,
// the right half of a wide character as nothing.
size_t shadow_cell_utf8(const shadow_cell& cell, char* out /* at least 32 bytes */);

// ---- modes on the writing path (modes.cpp) ------------------------------------

// A character set designated into G0-G3, by the final byte of its SCS
// sequence: 'B' ASCII, '0' DEC line drawing, 'A' British, and so on.
struct shadow_charsets {
    char designated[4] = {'B', 'B', 'B', 'B'};
    int gl = 0;  // the set invoked into GL (SI 0, SO 1, LS2 2, LS3 3)
    int gr = 2;  // the set invoked into GR (LS1R 1, LS2R 2, LS3R 3)
    bool operator==(const shadow_charsets& other) const;
};

// What DECSC saves and DECRC puts back, beside the cursor itself.
struct shadow_saved_modes {
    bool origin = false;
    shadow_charsets charsets;
};

struct shadow_modes {
    int height = 25, width = 80;
    // The scroll region (rows) and margins (columns), inclusive, 0-based.
    int top = 0, bottom = 24;
    bool margins_enabled = false;  // DECLRMM
    int left = 0, right = 79;
    bool origin = false;
    bool autowrap = true;
    bool insert = false;
    bool alternate_screen = false;
    shadow_charsets charsets;
    shadow_saved_modes saved;
    shadow_saved_modes saved_alternate;

    // The byte grammar's state between calls.
    int parse = 0;
    std::string sequence;  // the sequence read so far (parameters, intermediates)
    int utf8_left = 0;     // continuation bytes still due
    size_t unfinished = 0; // bytes of an unfinished sequence at the end of the last call
};

void shadow_modes_reset(shadow_modes* modes, int height, int width);
// Reads what the application wrote. Returns how many bytes at the end belong
// to a sequence (or character) not yet complete; a long string (an OSC
// or DCS payload) is never held, so the count is at most a few kilobytes.
size_t shadow_modes_feed(shadow_modes* modes, const char* bytes, size_t length);
void shadow_modes_resize(shadow_modes* modes, int height, int width);
// Inside a string (OSC, DCS, APC, PM, SOS) too long to be held back: the
// terminal takes whatever comes next as part of it.
bool shadow_modes_in_string(const shadow_modes* modes);

// ---- the feeder thread (feeder.cpp) -------------------------------------------

struct shadow_feeder;

// The bytes the feeder may hold unparsed before the writer waits.
constexpr size_t shadow_lag_limit_bytes = 8u << 20;

// The thread hands each piece to `feed` (null: shadow_feed itself), which
// may filter the bytes or rebuild the shadow on its way to shadow_feed.
shadow_feeder* shadow_feeder_start(shadow_state* shadow,
                                   void (*feed)(void* context, const char* bytes, size_t length) = nullptr,
                                   void* context = nullptr);
// Queues bytes for the shadow; waits while the lag is over the limit.
void shadow_feeder_push(shadow_feeder* feeder, const char* bytes, size_t length);
// Returns once every byte queued has been parsed: the shadow may be read
// until the next push.
void shadow_feeder_catch_up(shadow_feeder* feeder);
// Whether nothing is queued or being parsed (then reading the shadow is safe).
bool shadow_feeder_idle(shadow_feeder* feeder);
// Bytes queued and not yet parsed.
size_t shadow_feeder_lag(shadow_feeder* feeder);
void shadow_feeder_stop(shadow_feeder* feeder);
