// The application's output through the guard into libvterm, as the
// pseudo-terminal bridge feeds it: whatever a program prints, libvterm
// neither faults nor hangs (a hang is the run's time-out), and the guard
// gives the same bytes however the output is cut into reads.
#include <vterm.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/pty/guard.h"

namespace {

std::string through_guard(const uint8_t* data, size_t size, size_t piece, unsigned cells)
{
    pty_guard guard;
    guard.repeat_limit = cells;
    std::string out;
    for (size_t at = 0; at < size; at += piece) {
        size_t n = size - at < piece ? size - at : piece;
        pty_guard_filter(&guard, reinterpret_cast<const char*>(data) + at, n, &out);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte sets the size of the reads and of the screen.
    size_t piece = size_t(data[0] % 17) + 1;
    int rows = 1 + data[0] % 30, columns = pty_guard_columns_min + data[0] % 90;
    data++;
    size--;
    unsigned cells = unsigned(rows * columns);
    std::string whole = through_guard(data, size, size + 1, cells);
    if (through_guard(data, size, piece, cells) != whole)
        std::abort();

    VTerm* vt = vterm_new(rows, columns);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_set_damage_merge(screen, VTERM_DAMAGE_SCROLL);
    vterm_screen_reset(screen, 1);
    for (size_t at = 0; at < whole.size(); at += pty_guard_piece_bytes)
        vterm_input_write(vt, whole.data() + at, std::min(whole.size() - at, pty_guard_piece_bytes));
    vterm_screen_flush_damage(screen);
    // Its answers to queries go nowhere, as in the bridge.
    char answer[256];
    while (vterm_output_read(vt, answer, sizeof answer) > 0) {
    }
    vterm_free(vt);
    return 0;
}
