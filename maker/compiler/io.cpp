// The compiler's files, buffered above the DOS calls (which stay
// unbuffered): reads come through a window per file, writes gather until
// the window is full, so that a compile makes a few large DOS calls instead
// of one or two per entry, and seeks only where the file position really
// moves.
//
// Reading: a request inside the window is copied from it. A miss that goes
// on where the window ends (or a little past, over the \end line between
// two entries) reads twice as much as the fill before, up to a whole
// window, or, when it is a large one (Pass 1's chunks), straight into the
// caller's buffer; any other miss, an entry of a source that is not in
// keyword order, reads just what was asked straight into the caller's
// buffer, so that reading entries out of order costs no more than reading
// them. The windows are dropped at the start of each phase: each phase
// that reads the source reads it again and sees a file that changed under
// it. Once a read has met the end of the file, nothing past it is asked
// for again.
//
// Writing: bytes wait in the window until it is full, the file position
// moves, the file is read, or the caller flushes. A write the DOS call
// refuses is found late, after the compiler went on past the write that
// carried it. So that the log stays as it would have been, nothing more is
// logged from then until the compiler's own next write to that file fails
// (the point where it stops, as it did at the refused write), and an Esc
// waiting then is left for after that stop.
#include <algorithm>
#include <cstring>
#include <vector>

#include "maker/compiler/compiler_internal.h"
#include "platform/dos_file.h"

namespace {

// The DOS calls move at most this much each (a DOS count is a word).
constexpr size_t dos_piece_bytes = 0x8000;
// A fill asks for whole units of this.
constexpr size_t small_fill_unit = 4096;
// How far past the last request a miss still counts as reading on.
constexpr size_t sequential_gap_bytes = 4096;
// A miss of a file read on that asks for this much or more is read
// straight into the caller's buffer.
constexpr size_t direct_read_bytes = 16384;

struct file_window {
    std::vector<uint8_t> bytes;
    uint32_t position = 0;      // where the next read or write goes
    int64_t dos_position = -1;  // where DOS's file pointer stands; -1 unknown
    // Reading: the window holds the file's bytes [start, start + length).
    uint32_t start = 0;
    size_t length = 0;
    bool ends_file = false;      // the fill stopped short: the file ends there
    size_t fill_bytes = 0;       // how much the last fill asked for
    uint32_t last_end = 0;       // where the last request ended
    // Writing: `pending` bytes wait to go to the file at `pending_start`.
    uint32_t pending_start = 0;
    size_t pending = 0;
    bool failed = false;         // a write of the gathered bytes was refused
    bool failure_unseen = false; // ... and the compiler has not met it yet
};

struct io_state {
    file_window files[dos_handle_max];
};

io_state io;

file_window* window_of(uint16_t handle) { return handle < dos_handle_max ? &io.files[handle] : nullptr; }

bool move_to(uint16_t handle, file_window* w, uint32_t offset)
{
    if (w->dos_position == int64_t(offset))
        return true;
    uint32_t at = 0;
    if (dos_seek(handle, dos_seek_start, int32_t(offset), &at) != dos_ok)
        return false;
    w->dos_position = at;
    return at == offset;
}

// Reads up to `count` bytes at `offset` straight from DOS; false on a
// read error. *got is what arrived, short at the end of the file.
bool dos_read_at(uint16_t handle, file_window* w, uint32_t offset, uint8_t* buffer, size_t count, size_t* got)
{
    *got = 0;
    if (!move_to(handle, w, offset)) {
        w->dos_position = -1;
        return false;
    }
    while (*got < count) {
        size_t piece = std::min(count - *got, dos_piece_bytes);
        uint16_t done = 0;
        if (dos_read(handle, buffer + *got, uint16_t(piece), &done) != dos_ok) {
            w->dos_position = -1;
            return false;
        }
        *got += done;
        w->dos_position += done;
        if (done < piece)
            break;
    }
    return true;
}

bool dos_write_at(uint16_t handle, file_window* w, uint32_t offset, const uint8_t* bytes, size_t count)
{
    if (!move_to(handle, w, offset)) {
        w->dos_position = -1;
        return false;
    }
    for (size_t put = 0; put < count;) {
        size_t piece = std::min(count - put, dos_piece_bytes);
        uint16_t done = 0;
        if (dos_write(handle, bytes + put, uint16_t(piece), &done) != dos_ok || done < piece) {
            w->dos_position = -1;
            return false;
        }
        put += piece;
        w->dos_position += int64_t(piece);
    }
    return true;
}

bool flush_window(uint16_t handle, file_window* w)
{
    if (w->pending == 0)
        return !w->failed;
    size_t count = w->pending;
    w->pending = 0;
    if (w->failed || !dos_write_at(handle, w, w->pending_start, w->bytes.data(), count)) {
        if (!w->failed)
            w->failure_unseen = true;
        w->failed = true;
        return false;
    }
    return true;
}

void make_room(file_window* w)
{
    if (w->bytes.size() < compiler_io_window_bytes)
        w->bytes.resize(compiler_io_window_bytes);
}

}  // namespace

void io_reset()
{
    for (file_window& w : io.files)
        w = file_window();
}

void io_release(uint16_t handle)
{
    if (file_window* w = window_of(handle))
        *w = file_window();
}

void io_drop_windows()
{
    for (file_window& w : io.files) {
        w.start = 0;
        w.length = 0;
        w.ends_file = false;
        w.fill_bytes = 0;
        w.last_end = 0;
    }
}

bool io_seek(uint16_t handle, uint32_t offset)
{
    file_window* w = window_of(handle);
    if (!w)
        return false;
    w->position = offset;
    return true;
}

bool io_flush(uint16_t handle)
{
    file_window* w = window_of(handle);
    if (!w)
        return false;
    if (flush_window(handle, w))
        return true;
    w->failure_unseen = false;  // the caller meets it now
    return false;
}

bool io_settle()
{
    bool settled = true;
    for (uint16_t handle = 0; handle < dos_handle_max; handle++) {
        file_window& w = io.files[handle];
        flush_window(handle, &w);
        settled &= !w.failure_unseen;
    }
    return settled;
}

bool read_bytes(uint16_t handle, uint8_t* buffer, size_t count, size_t* got)
{
    *got = 0;
    file_window* w = window_of(handle);
    if (!w || !flush_window(handle, w))
        return false;
    uint32_t offset = w->position;
    // Reading on: the next entry of the file, or more of a large window.
    bool after_last = offset >= w->last_end && offset <= w->last_end + sequential_gap_bytes;
    bool inside = offset >= w->start && offset < w->start + w->length;
    bool reading_on = after_last || inside;
    while (*got < count) {
        uint32_t at = offset + uint32_t(*got);
        size_t left = count - *got;
        if (at >= w->start && at < w->start + w->length) {
            size_t piece = std::min(left, size_t(w->start + w->length - at));
            std::memcpy(buffer + *got, w->bytes.data() + (at - w->start), piece);
            *got += piece;
            continue;
        }
        if (w->ends_file && at >= w->start + w->length)
            break;  // the end of the file is known: nothing more to ask for
        if (left >= compiler_io_window_bytes || (reading_on && left >= direct_read_bytes)) {
            // Larger than a window, or a large piece of a file read on (Pass
            // 1's chunks): straight into the caller's buffer, not copied
            // through the window. The window keeps the last bytes of it, for
            // a request that starts a little before where this one ends.
            size_t direct = 0;
            if (!dos_read_at(handle, w, at, buffer + *got, left, &direct))
                return false;
            *got += direct;
            make_room(w);
            size_t keep = std::min(direct, sequential_gap_bytes);
            std::memcpy(w->bytes.data(), buffer + *got - keep, keep);
            w->start = at + uint32_t(direct - keep);
            w->length = keep;
            w->ends_file = direct < left;
            w->fill_bytes = std::min(compiler_io_window_bytes, left);
            break;
        }
        if (!reading_on) {
            // Out of order: the next request is most likely elsewhere, so
            // what was asked goes straight into the caller's buffer.
            size_t direct = 0;
            if (!dos_read_at(handle, w, at, buffer + *got, left, &direct))
                return false;
            *got += direct;
            w->start = at + uint32_t(direct);
            w->length = 0;
            w->ends_file = direct < left;
            w->fill_bytes = left;
            break;
        }
        make_room(w);
        size_t asked = (left + small_fill_unit - 1) / small_fill_unit * small_fill_unit;
        size_t fill = std::min(compiler_io_window_bytes, std::max(asked, 2 * w->fill_bytes));
        w->fill_bytes = fill;
        w->start = at;
        w->length = 0;
        w->ends_file = false;
        if (!dos_read_at(handle, w, at, w->bytes.data(), fill, &w->length))
            return false;
        w->ends_file = w->length < fill;
        if (w->length == 0)
            break;
    }
    w->position = offset + uint32_t(*got);
    w->last_end = w->position;
    return true;
}

bool write_bytes(uint16_t handle, const uint8_t* buffer, size_t count)
{
    file_window* w = window_of(handle);
    if (!w)
        return false;
    if (w->failed) {
        // The compiler meets the refused write here, where it stops.
        w->failure_unseen = false;
        return false;
    }
    w->length = 0;  // what is read back must come from the file
    w->ends_file = false;
    if (w->pending > 0 && w->position != w->pending_start + w->pending && !flush_window(handle, w)) {
        w->failure_unseen = false;
        return false;
    }
    if (w->pending == 0)
        w->pending_start = w->position;
    make_room(w);
    for (size_t put = 0; put < count;) {
        size_t piece = std::min(count - put, w->bytes.size() - w->pending);
        std::memcpy(w->bytes.data() + w->pending, buffer + put, piece);
        w->pending += piece;
        put += piece;
        if (w->pending == w->bytes.size()) {
            if (!flush_window(handle, w)) {
                w->failure_unseen = false;
                return false;
            }
            w->pending_start = w->position + uint32_t(put);
        }
    }
    w->position += uint32_t(count);
    return true;
}

bool write_unbuffered(uint16_t handle, const uint8_t* buffer, size_t count)
{
    file_window* w = window_of(handle);
    if (!w)
        return false;
    w->dos_position = -1;  // wherever DOS put it
    size_t put = 0;
    while (put < count) {
        size_t piece = std::min(count - put, dos_piece_bytes);
        uint16_t done = 0;
        if (dos_write(handle, buffer + put, uint16_t(piece), &done) != dos_ok || done < piece)
            return false;
        put += piece;
    }
    return true;
}
