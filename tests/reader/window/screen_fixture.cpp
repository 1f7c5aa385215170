/*
 * Runs the reader on a scripted PC and turns its text screen into strings that can be compared
 * with golden files. fixture_boot starts from an empty fixture_host and boots with two callbacks
 * that read it: next_event takes keys from the queue that fixture_key fills, and clock_ms moves
 * the time on. Keys must therefore be queued after the boot, which drops earlier ones. Snapshots
 * read the character and attribute bytes straight from the memory image, and
 * fixture_matches_golden compares or rewrites the file.
 */
#include "tests/reader/window/screen_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/bios_clock.h"
#include "platform/cp437.h"
#include "platform/ports.h"
#include "platform/platform.h"
#include "reader/resident/resident.h"
#include "reader/window/window.h"

screen_fixture_host fixture_host;

namespace {

// Where the reader's fixed data would be: far above anything the tests
// allocate.
constexpr uint16_t buffers_segment = 0x9000;

// A program that waits for a key the script does not have gets Esc (and
// the test sees the count), so that a wrong script ends instead of hanging.
bool next_event(void*, int timeout_ms, host_event* event)
{
    // A poll (timeout 0) on an empty script simply finds no key. Only a real wait is counted and
    // answered with Esc.
    if (fixture_host.events.empty()) {
        if (timeout_ms == 0)
            return false;
        // The thousandth wait still gets Esc; the next one aborts, which ends a program that keeps
        // waiting whatever Esc does.
        if (++fixture_host.waits_past_script > 1000)
            std::abort();
        *event = host_event();
        event->kind = host_event_key;
        event->scan = 0x01;
        event->character = 0x1B;
        return true;
    }
    *event = fixture_host.events.front();
    fixture_host.events.pop_front();
    return true;
}

uint64_t clock_ms(void*)
{
    // Moves on before returning, so no two reads are equal and the first after a boot gives 5. A
    // BIOS tick of about 55 ms passes in some eleven reads.
    fixture_host.clock_ms += 5;
    return fixture_host.clock_ms;
}

host_ops fixture_ops()
{
    host_ops ops;
    ops.next_event = next_event;
    ops.clock_ms = clock_ms;
    return ops;
}

}  // namespace

void fixture_boot(bios_video_config config)
{
    // Drops keys left by an earlier test and sets the clock and the wait count back to 0.
    fixture_host = screen_fixture_host();
    host_ops ops = fixture_ops();
    char* environment[] = {nullptr};
    pc_boot(&ops, environment, "/tmp/KVREAD.EXE");
    bios_video_setup(&config);
    if (!pc_has_handler(pc_get_vector(0x1A)))
        bios_clock_reset(0);
    ports_reset();
    window_reset();
    video_reset();
    startup_reset();
    hooks_reset();
    // Slots lie 0x1000 bytes apart, so slot 2 starts at 0x2000 and the row buffer follows at
    // 0x3000. A larger slot or a fourth one would run into its neighbour.
    for (int slot = 0; slot < save_slot_count; slot++)
        video_attach_slot(slot, far_ptr{buffers_segment, uint16_t(slot * 0x1000)}, save_slot_bytes[slot]);
    video_attach_row_buffer(far_ptr{buffers_segment, 0x3000});
    if (config.adapter == bios_adapter_mda)
        video.screen_base = far_ptr{pc_mono_video_segment, 0};
}

void fixture_key(uint16_t key_word, uint8_t modifiers)
{
    host_event e;
    e.kind = host_event_key;
    // The scan code is the high byte and the character the low one: 0x011B gives scan 0x01 and
    // character 0x1B, which is Esc.
    e.scan = uint8_t(key_word >> 8);
    e.character = uint8_t(key_word);
    e.modifiers = modifiers;
    fixture_host.events.push_back(e);
}

void fixture_keys(std::initializer_list<uint16_t> key_words)
{
    for (uint16_t k : key_words)
        fixture_key(k);
}

void fixture_application_screen()
{
    bios_video_view view = bios_video_visible();
    for (int row = 0; row < 25; row++)
        for (int column = 0; column < 80; column++) {
            // Letters shift by one with each row and column, so text put back one cell off shows
            // up in a snapshot.
            uint8_t character = uint8_t('a' + (row + column) % 26);
            if (column % 9 == 8)
                character = ' ';
            // The attribute goes through 0x07, 0x17 and 0x27 from row to row.
            uint8_t attribute = uint8_t(0x07 + (row % 3) * 0x10);
            pc_write16({view.segment, uint16_t(view.offset + row * 160 + column * 2)},
                       uint16_t((attribute << 8) | character));
        }
}

std::string fixture_snapshot_at(uint16_t segment, uint16_t offset)
{
    std::string text;
    for (int row = 0; row < 25; row++) {
        for (int column = 0; column < 80; column++) {
            char utf8[4];
            size_t n = cp437_to_utf8(pc_read8({segment, uint16_t(offset + row * 160 + column * 2)}), utf8);
            text.append(utf8, n);
        }
        text += '\n';
    }
    for (int row = 0; row < 25; row++) {
        for (int column = 0; column < 80; column++) {
            char hex[3];
            // A cell is two bytes, character first, so + 1 picks the attribute.
            std::snprintf(hex, sizeof hex, "%02X", pc_read8({segment, uint16_t(offset + row * 160 + column * 2 + 1)}));
            text += hex;
        }
        text += '\n';
    }
    // The cursor is that of the visible page, even when the cells come from another address.
    bios_video_view view = bios_video_visible();
    char cursor[64];
    if (view.cursor_visible)
        std::snprintf(cursor, sizeof cursor, "cursor %d %d shape %d-%d\n", view.cursor_row, view.cursor_column,
                      view.cursor_start, view.cursor_end);
    else
        std::snprintf(cursor, sizeof cursor, "cursor hidden\n");
    return text + cursor;
}

std::string fixture_snapshot()
{
    bios_video_view view = bios_video_visible();
    return fixture_snapshot_at(view.segment, view.offset);
}

::testing::AssertionResult fixture_matches_golden(const std::string& directory, const std::string& name,
                                                  const std::string& snapshot)
{
    std::string path = directory + "/" + name + ".txt";
    const char* update = std::getenv("KELVO_UPDATE_GOLDEN");
    // Unset, empty or starting with "0" means compare; any other value rewrites the file and
    // passes.
    if (update && *update && *update != '0') {
        std::ofstream out(path, std::ios::binary);
        out << snapshot;
        return ::testing::AssertionSuccess() << "rewrote " << path;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return ::testing::AssertionFailure() << "no golden file " << path << " (KELVO_UPDATE_GOLDEN=1 writes it)";
    std::stringstream golden;
    golden << in.rdbuf();
    if (golden.str() == snapshot)
        return ::testing::AssertionSuccess();
    std::istringstream want(golden.str()), got(snapshot);
    std::string want_line, got_line;
    for (int line = 1;; line++) {
        bool more_want = bool(std::getline(want, want_line));
        bool more_got = bool(std::getline(got, got_line));
        if (!more_want && !more_got)
            break;
        // The second test catches a side that ends early while the other still has an empty line.
        if (want_line != got_line || more_want != more_got)
            return ::testing::AssertionFailure() << path << " line " << line << "\n  want: " << want_line
                                                 << "\n  got:  " << got_line;
    }
    // Reached when only the newline at the very end differs, which getline does not show.
    return ::testing::AssertionFailure() << path << " differs";
}
