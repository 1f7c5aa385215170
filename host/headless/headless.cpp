/*
 * Plays the outside world of an emulated PC from a queue of scripted keys and clock advances, and
 * records what the PC sends out. Test calls append to the queue, and the PC drains it through the
 * callback that asks for the next event. Queue, virtual clock and records sit in one global state,
 * so a reset or boot comes before the scripting, which it would otherwise wipe. Screens are not
 * recorded as they change: they are read from video memory on request and compared as text with a
 * file. A small built-in application can run on the same script.
 */
#include "host/headless/headless.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>

#include "platform/platform.h"

namespace {

constexpr unsigned overrun_limit = 100;

// Either a key or a clock advance. With is_key false only ms counts.
struct script_item {
    bool is_key = true;
    uint16_t key_word = 0;
    uint8_t modifiers = 0;
    bool ahead = false;
    uint32_t ms = 0;
};

struct headless_state {
    headless_options options;
    std::deque<script_item> script;
    uint64_t clock_ms = 0;
    unsigned overruns = 0;
    std::vector<headless_sound> sounds;
    std::string printer;
    std::string console;
    bool printer_ready = true;
};

headless_state bridge;

// The added 1 makes up for two roundings down, here and in next_event. One tick is 54.9 ms: 54
// would turn back into 0 ticks, while 55 gives 1.
constexpr uint64_t ms_of_ticks(uint32_t ticks) { return uint64_t(ticks) * 65536000ull / 1193182ull + 1; }

// Looks only at the front of the script, so a key that is held back also holds back what stands
// behind it, even clock advances and keys marked ahead.
bool next_event(void*, int timeout_ms, host_event* event)
{
    *event = host_event();
    if (bridge.script.empty()) {
        // A wait with a limit just times out, and the virtual clock moves by the whole wait. Only
        // a negative timeout, a wait without end, goes on to the Esc and the overrun count.
        if (timeout_ms >= 0) {
            bridge.clock_ms += uint64_t(timeout_ms);
            return false;
        }
        // Counted before the test, so 100 Escs are handed out and the 101st request aborts.
        if (++bridge.overruns > overrun_limit) {
            std::fprintf(stderr, "headless: the script is used up and the program keeps waiting for keys\n");
            std::abort();
        }
        event->kind = host_event_key;
        event->scan = uint8_t(headless_escape >> 8);
        event->character = uint8_t(headless_escape);
        return true;
    }
    script_item& item = bridge.script.front();
    if (!item.is_key) {
        bridge.clock_ms += item.ms;
        event->kind = host_event_clock;
        // The part of a tick left over is dropped for each item: one advance of 500 ms gives 9
        // ticks, but ten of 50 ms give 0 each. The virtual clock still gets the full milliseconds.
        event->ticks = uint32_t(item.ms * 1193182ull / 65536000ull);
        bridge.script.pop_front();
        return true;
    }
    // The key stays in the script and no event is given, even when the timeout is negative.
    if (!item.ahead && bios_keys_waiting() > 0) {
        if (timeout_ms > 0)
            bridge.clock_ms += uint64_t(timeout_ms);
        return false;
    }
    event->kind = host_event_key;
    event->scan = uint8_t(item.key_word >> 8);
    event->character = uint8_t(item.key_word);
    event->modifiers = item.modifiers;
    // The item is a reference into the queue, so it must be read in full before this.
    bridge.script.pop_front();
    return true;
}

// Golden screens are read from video memory when a test asks, so a frame
// needs no drawing here.
void present(void*) {}

// The cursor needs no record here, since the snapshot reads it from the BIOS data area.
void place_cursor(void*, int, int, uint8_t, uint8_t) {}

void sound(void*, unsigned hertz, unsigned ticks) { bridge.sounds.push_back(headless_sound{hertz, ticks}); }

uint64_t clock_ms(void*)
{
    // Gives the time before the step, so the first read after a reset returns 0 if nothing has
    // moved the clock.
    uint64_t now = bridge.clock_ms;
    bridge.clock_ms += bridge.options.clock_step_ms;
    return now;
}

bool printer_write(void*, const uint8_t* bytes, size_t length)
{
    // A refused write leaves nothing in the record.
    if (!bridge.printer_ready)
        return false;
    bridge.printer.append(reinterpret_cast<const char*>(bytes), length);
    return true;
}

// The int argument is ignored, so whatever it tells apart ends up in one string in order of
// arrival.
void console_write(void*, int, const uint8_t* bytes, size_t length)
{
    bridge.console.append(reinterpret_cast<const char*>(bytes), length);
}

// Scan codes of the US keyboard for 20h-7Eh, and whether Shift makes them.
struct typed_key {
    uint8_t scan;
    bool shift;
};

// Rows 4 to 7 are rows 0 to 3 with Shift, in the same key order, so the place in the row gives the
// scan code. 'A' is at place 0 of row 6: 1Eh + 0, shifted. A character in no row gets scan code 0.
// The caller must not pass NUL, because strchr would match it at the end of the first row.
typed_key key_for(char c)
{
    static const char* const rows[] = {
        "1234567890-=", "qwertyuiop[]", "asdfghjkl;'`", "\\zxcvbnm,./",
        "!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~", "|ZXCVBNM<>?",
    };
    static const uint8_t first_scan[] = {0x02, 0x10, 0x1E, 0x2B};
    if (c == ' ')
        return {0x39, false};
    for (int row = 0; row < 8; row++)
        if (const char* at = std::strchr(rows[row], c))
            return {uint8_t(first_scan[row % 4] + (at - rows[row])), row >= 4};
    return {0, false};
}

std::string hex2(uint8_t value)
{
    static const char digits[] = "0123456789ABCDEF";
    return std::string{digits[value >> 4], digits[value & 15]};
}

far_ptr visible_page()
{
    bios_video_view view = bios_video_visible();
    return far_ptr{view.segment, view.offset};
}

void make_directories_for(const std::string& path)
{
    // Starts at 1 to pass over a leading slash. For "a/b/c.txt" it makes "a" and "a/b". Results of
    // mkdir are ignored, since a directory may exist already; one that is really missing shows
    // when the file is opened.
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        mkdir(path.substr(0, at).c_str(), 0777);
}

}  // namespace

void headless_reset(const headless_options& options)
{
    bridge = headless_state();
    bridge.options = options;
    // Kept apart from the options because headless_set_printer_ready changes it during a test.
    bridge.printer_ready = options.printer_ready;
}

// Does not touch the script or the records; a test that boots the PC itself clears those with
// headless_reset.
void headless_fill_ops(host_ops* ops)
{
    *ops = host_ops();
    ops->next_event = next_event;
    ops->present = present;
    ops->place_cursor = place_cursor;
    ops->sound = sound;
    ops->clock_ms = clock_ms;
    ops->printer_write = printer_write;
    ops->console_write = console_write;
}

void headless_boot(const headless_options& options)
{
    headless_reset(options);
    host_ops ops;
    headless_fill_ops(&ops);
    std::vector<char*> environment;
    // The pointers go into the bridge's own copy of the options, not the caller's, which may be a
    // temporary. The next reset replaces those strings.
    for (const std::string& variable : bridge.options.environment)
        environment.push_back(const_cast<char*>(variable.c_str()));
    environment.push_back(nullptr);
    pc_boot_program(&ops, environment.data(), bridge.options.program_path.c_str(), bridge.options.code_bytes);
    bios_video_setup(&bridge.options.video);
    bios_set_ticks(options.start_ticks);
}

void headless_key(uint16_t key_word, uint8_t modifiers, bool ahead)
{
    script_item item;
    item.key_word = key_word;
    item.modifiers = modifiers;
    item.ahead = ahead;
    bridge.script.push_back(item);
}

void headless_type(const char* text, bool ahead)
{
    for (const char* at = text; *at; at++) {
        char c = *at;
        // Each of the two makes an Enter, so "\r\n" types it twice.
        if (c == '\r' || c == '\n') {
            headless_key(headless_enter, 0, ahead);
        } else if (c == '\b') {
            headless_key(headless_backspace, 0, ahead);
        } else if (c == '\t') {
            headless_key(headless_tab, 0, ahead);
        } else if (c == 0x1B) {
            headless_key(headless_escape, 0, ahead);
        } else {
            typed_key key = key_for(c);
            // 'A' becomes the key word 1E41h with left Shift. The cast to uint8_t keeps a
            // character above 7Fh from spilling its sign into the scan code.
            headless_key(uint16_t((key.scan << 8) | uint8_t(c)), key.shift ? host_mod_left_shift : 0, ahead);
        }
    }
}

void headless_advance_ticks(uint32_t ticks) { headless_advance_ms(uint32_t(ms_of_ticks(ticks))); }

void headless_advance_ms(uint32_t ms)
{
    script_item item;
    item.is_key = false;
    item.ms = ms;
    bridge.script.push_back(item);
}

bool headless_script_done() { return bridge.script.empty(); }

unsigned headless_overruns() { return bridge.overruns; }

const std::vector<headless_sound>& headless_sounds() { return bridge.sounds; }

const std::string& headless_printer_output() { return bridge.printer; }

void headless_set_printer_ready(bool ready) { bridge.printer_ready = ready; }

const std::string& headless_console_output() { return bridge.console; }

std::string headless_snapshot()
{
    far_ptr page = visible_page();
    std::string out;
    for (int row = 0; row < 25; row++) {
        for (int column = 0; column < 80; column++) {
            char utf8[4];
            // A cell is two bytes, character then attribute, and a row is 160 bytes: row 1, column
            // 2 lies at offset 164. The sum wraps within the segment.
            uint8_t c = pc_read8({page.segment, uint16_t(page.offset + row * 160 + column * 2)});
            out.append(utf8, cp437_to_utf8(c, utf8));
        }
        out += '\n';
    }
    for (int row = 0; row < 25; row++) {
        for (int column = 0; column < 80; column++)
            out += hex2(pc_read8({page.segment, uint16_t(page.offset + row * 160 + column * 2 + 1)}));
        out += '\n';
    }
    // The cursor is that of the active page, while the cells above come from the visible one. The
    // mask keeps the page within 0 to 7.
    uint8_t active = pc_bda8(bios_active_page_at) & 7;
    uint16_t position = pc_bda16(uint16_t(bios_cursor_positions_at + active * 2));
    uint16_t shape = pc_bda16(bios_cursor_shape_at);
    // The high byte is the row and the low byte the column, in decimal: 0C05h reads "cursor 12,5".
    // The shape stays in hex.
    out += "cursor " + std::to_string(position >> 8) + "," + std::to_string(position & 0xFF) + " lines " +
           hex2(uint8_t(shape >> 8)) + "-" + hex2(uint8_t(shape)) + "\n";
    return out;
}

bool headless_match_golden(const std::string& path, std::string* message)
{
    return headless_match_golden_text(path, headless_snapshot(), message);
}

// The message is written only when the result is false. Any value of the variable other than "1"
// compares.
bool headless_match_golden_text(const std::string& path, const std::string& actual, std::string* message)
{
    const char* update = std::getenv("KELVO_UPDATE_GOLDEN");
    if (update && std::strcmp(update, "1") == 0) {
        make_directories_for(path);
        std::ofstream out(path, std::ios::binary);
        out << actual;
        if (!out) {
            *message = "cannot write " + path;
            return false;
        }
        return true;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *message = "no golden file " + path + " (KELVO_UPDATE_GOLDEN=1 writes it); the screen is:\n" + actual;
        return false;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string expected = buffer.str();
    if (expected == actual)
        return true;
    // Name the first line that differs, both ways.
    std::istringstream want(expected), got(actual);
    std::string a, b;
    int line = 1;
    while (true) {
        bool more_a = bool(std::getline(want, a));
        bool more_b = bool(std::getline(got, b));
        // Both texts ran out with equal lines although they differ as a whole, as when only one
        // ends with a newline. The plain message after the loop covers this.
        if (!more_a && !more_b)
            break;
        // Comparing the ends as well catches an extra empty line, which reads as the same empty
        // text as a finished stream.
        if (a != b || more_a != more_b) {
            *message = path + " differs at line " + std::to_string(line) + ":\n  golden: " + a + "\n  screen: " + b +
                       "\nthe screen is:\n" + actual;
            return false;
        }
        line++;
    }
    *message = path + " differs";
    return false;
}

// Runs until the script and the BIOS ring are both empty. The page is looked up once at the start
// and used throughout.
void headless_run_application(const headless_application& application, std::vector<uint16_t>* keys_read)
{
    far_ptr page = visible_page();
    auto cell = [&](int row, int column) { return far_ptr{page.segment, uint16_t(page.offset + row * 160 + column * 2)}; };
    for (int row = 0; row < 25; row++)
        for (int column = 0; column < 80; column++) {
            // Rows past the given lines, and columns past a line's end, are filled with blanks, so
            // nothing of the earlier screen stays.
            const std::string* line = row < int(application.lines.size()) ? &application.lines[size_t(row)] : nullptr;
            char c = line && column < int(line->size()) ? (*line)[size_t(column)] : ' ';
            pc_write8(cell(row, column), uint8_t(c));
            pc_write8({cell(row, column).segment, uint16_t(cell(row, column).offset + 1)}, application.attribute);
        }
    int row = application.cursor_row, column = application.cursor_column;
    bios_set_cursor(pc_bda8(bios_active_page_at), uint8_t(row), uint8_t(column));
    far_ptr indos = dos_indos_address();
    for (;;) {
        if (application.waits_in_dos) {
            // The keyboard interrupt comes while DOS waits, then DOS idles.
            pc_write8(indos, 1);
            bios_pump_events(0);
            pc_registers idle;
            pc_interrupt(0x28, &idle);
        }
        uint16_t key = 0;
        bool waiting = bios_check_key(&key);
        if (!waiting) {
            // Both must be empty: a key leaves the script before it is read from the ring.
            if (headless_script_done() && bios_keys_waiting() == 0)
                break;
            continue;
        }
        key = bios_read_key();
        // DOS counts as busy only during the wait, so the key is handled with the flag down; the
        // next round raises it again.
        if (application.waits_in_dos)
            pc_write8(indos, 0);
        if (keys_read)
            keys_read->push_back(key);
        uint8_t character = uint8_t(key);
        if (character == '\r') {
            column = 0;
            if (row < 24) {
                row++;
            } else {
                // Source and target overlap by 23 rows, which memmove allows. The bottom row is
                // then blanked, since it still holds its old text.
                std::memmove(pc_pointer(cell(0, 0)), pc_pointer(cell(1, 0)), 24 * 160);
                for (int c = 0; c < 80; c++) {
                    pc_write8(cell(24, c), ' ');
                    pc_write8({cell(24, c).segment, uint16_t(cell(24, c).offset + 1)}, application.attribute);
                }
            }
        } else if (character == '\b') {
            // At column 0 nothing happens; it does not go back to the row above.
            if (column > 0)
                pc_write8(cell(row, --column), ' ');
        } else if (character >= 0x20 && column < 80) {
            pc_write8(cell(row, column++), character);
        }
        // After the last cell is written, column is 80 and further characters are read but not
        // drawn. The cursor shows at 79 meanwhile, and Backspace then clears column 79.
        bios_set_cursor(pc_bda8(bios_active_page_at), uint8_t(row), uint8_t(column < 80 ? column : 79));
    }
    // The loop ends in the middle of a wait, with the flag still set.
    if (application.waits_in_dos)
        pc_write8(indos, 0);
}
