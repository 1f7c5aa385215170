// Detail text packed as an entry record stores it.
#include <algorithm>
#include <cstring>

#include "format/format.h"

namespace {

// A run of blanks from detail[at] (at least `run` long), stored as 0xFF and
// a count, several when longer than a count byte holds.
uint8_t* pack_blank_run(const uint8_t* detail, size_t length, size_t* at, uint8_t* put)
{
    size_t run = 0;
    while (*at + run < length && detail[*at + run] == ' ')
        run++;
    *at += run;
    while (run > 0) {
        size_t piece = std::min<size_t>(run, format_blank_run_max);
        if (piece < 3) {
            for (size_t i = 0; i < piece; i++)
                *put++ = ' ';
        } else {
            *put++ = format_blank_run;
            *put++ = uint8_t(piece);
        }
        run -= piece;
    }
    return put;
}

// The CR and LF bytes of a detail text.
struct line_break_count {
    uint32_t crs = 0, lfs = 0;
};

// One byte of detail text at *at, as stored; a run of three blanks or more
// is taken whole, and so is a CR LF.
inline uint8_t* pack_byte(const uint8_t* detail, size_t length, size_t* at, uint8_t* put, line_break_count* breaks)
{
    uint8_t c = detail[*at];
    if (c == '\r') {
        breaks->crs++;
        (*at)++;
        if (*at < length && detail[*at] == '\n') {
            breaks->lfs++;
            (*at)++;
            *put++ = 0;
        }
        return put;
    }
    if (c == ' ' && *at + 2 < length && detail[*at + 1] == ' ' && detail[*at + 2] == ' ')
        return pack_blank_run(detail, length, at, put);
    if (c == format_blank_run) {
        // 0xFF (code page 437's no-break space) cannot stand for itself:
        // it is stored as a run of one blank, which is how it shows.
        (*at)++;
        *put++ = format_blank_run;
        *put++ = 1;
        return put;
    }
    if (c == '\n')
        breaks->lfs++;
    *put = c == '\n' ? 0 : c;
    (*at)++;
    return put + 1;
}

}  // namespace

size_t format_pack_detail(const uint8_t* detail, size_t length, uint8_t* out, uint32_t* line_breaks)
{
    line_break_count breaks;
    while (length > 0 && (detail[length - 1] == '\r' || detail[length - 1] == '\n' || detail[length - 1] == ' ')) {
        breaks.crs += detail[length - 1] == '\r';
        breaks.lfs += detail[length - 1] == '\n';
        length--;
    }
    uint8_t* put = out;
    size_t at = 0;
    // Sixteen bytes at a time while they hold no CR, no LF, no 0xFF and no
    // two blanks in a row (the only bytes that are not copied as they are):
    // they are copied whole, and the bytes before the first such byte are
    // kept of them.
    const format_bytes16 blank = format_bytes16{} + ' ';
    while (at + 17 <= length) {
        format_bytes16 bytes = format_load16(detail + at);
        format_bytes16 blanks = format_bytes16(bytes == blank);
        format_bytes16 special = format_bytes16(bytes == '\r') | format_bytes16(bytes == '\n') |
                                 format_bytes16(bytes == format_blank_run) |
                                 (blanks & format_bytes16(format_load16(detail + at + 1) == blank));
        std::memcpy(put, &bytes, sizeof bytes);
        uint64_t halves[2];
        std::memcpy(halves, &special, sizeof halves);
        if ((halves[0] | halves[1]) == 0) {
            // Most are plain: the next sixteen are looked at before this
            // branch is known.
            put += 16;
            at += 16;
            continue;
        }
        unsigned plain = halves[0] ? unsigned(__builtin_ctzll(halves[0])) / 8
                                   : 8 + unsigned(__builtin_ctzll(halves[1])) / 8;
        put += plain;
        at += plain;
        put = pack_byte(detail, length, &at, put, &breaks);
    }
    while (at < length)
        put = pack_byte(detail, length, &at, put, &breaks);
    *put++ = 0;
    // Each LF ends a stored line; a CR LF source counts its CRs, as many.
    *line_breaks = std::max(breaks.crs, breaks.lfs);
    return size_t(put - out);
}

