/*
 * Writes the source of a small help book, has it compiled and opened by the reader, and drives
 * pop-ups over it from a queue of scripted keys. The queue and the saved interrupt vectors share
 * one file-wide state: callers may queue keys beforehand, a run adds its own behind them, and a
 * hook on INT 16h hands them over one at a time as the window asks. The fixture records the
 * screens meanwhile, so a run has to come before a look at them by index.
 */
#include "tests/reader/window/popup_book.h"

#include <deque>
#include <string>

#include "platform/pc.h"
#include "reader/window/window.h"

namespace {

// Keys are typed only when the window waits for one (INT 16h function 00h
// with nothing in the buffer), as a user types what the screen asks for:
// the window's emptying of the buffer as it opens and the search's look
// for Esc find nothing.
struct feeder_state {
    far_ptr previous;
    far_ptr at;            // the feeder's own address, once installed
    far_ptr bios_vector;   // the keyboard services before the test's hooks
    std::deque<std::pair<uint16_t, uint8_t>> keys;
};
feeder_state feeder;

// Runs ahead of the earlier keyboard handler. Functions 00h and 10h are the reads that wait, so a
// key is put in just before such a read is passed on, and that same read returns it.
void feed_hook(pc_registers* r, void*)
{
    if ((r->ah() == 0x00 || r->ah() == 0x10) && !feeder.keys.empty() && headless_script_done()) {
        // Function 01h looks into the buffer without taking a key; the zero flag means it is
        // empty. Separate registers keep the caller's request in r intact.
        pc_registers check;
        check.set_ah(0x01);
        pc_call(feeder.previous, &check);
        if (check.zero()) {
            headless_key(feeder.keys.front().first, feeder.keys.front().second);
            feeder.keys.pop_front();
        }
    }
    pc_call(feeder.previous, r);
}

void install_feeder()
{
    // The old vector is read before the new one is set; otherwise the hook would call itself.
    feeder.previous = pc_get_vector(0x16);
    feeder.at = pc_rom_address();
    pc_set_handler(feeder.at, feed_hook, nullptr);
    pc_set_vector(0x16, feeder.at);
}

std::string detail_lines()
{
    std::string text;
    for (int i = 0; i < 30; i++) {
        if (i == 20)
            text += "Line 20 holds the needle.\n";
        else
            text += "Line " + std::to_string(i) + " of the detail text.\n";
    }
    return text;
}

std::string book_source()
{
    return std::string("Book\n"
                       "\\notice Test book\n"
                       "\\version 1.03\n"
                       "\\keyword ALPHA\n"
                       "\\category Strings\n"
                       "\\type Function\n"
                       "\\syntax ALPHA(x$)\n"
                       "\\action Counts the letters of x$.\n"
                       "\\return The number of letters.\n"
                       "\\flag ANSI, ISO\n"
                       "\\also BARE, WRITE\n"
                       "\\detail\n") +
           detail_lines() +
           "\\end\n"
           "\\keyword BARE\n"
           "\\category Strings\n"
           "\\type Statement\n"
           "\\detail\n"
           "Nothing but \\Hdetail\\E text.\n"
           "\\end\n"
           "\\keyword LONGSYN\n"
           "\\category Numbers\n"
           "\\type Function\n"
           "\\syntax " +
           std::string("LONGSYN(") + std::string(90, 'a') + "),z" +
           "\n"
           "\\action Has a long syntax line.\n"
           "\\detail\n"
           "Short.\n"
           "\\end\n"
           "\\keyword SHORTACT\n"
           "\\category Numbers\n"
           "\\type Statement\n"
           "\\syntax SHORTACT n\n"
           "\\action abc\n"
           "\\return The return line.\n"
           "\\detail\n"
           "One line.\n"
           "\\end\n"
           "\\keyword WRITE\n"
           "\\category Numbers\n"
           "\\type Statement\n"
           "\\syntax WRITE a, b\n"
           "\\detail\n"
           "x\n"
           "BEGIN output here\n"
           "a\n"
           "End output\n"
           "b\n"
           "\\end\n";
}

}  // namespace

int popup_book_compile(const fixture_directory& dir) { return window_compile(dir, book_source()); }

bool popup_book_start(const fixture_directory& dir)
{
    if (popup_book_compile(dir) != 0)
        return false;
    return window_start(dir.dos_name("book.kvh"));
}

void popup_book_type(uint16_t key_word, uint8_t modifiers) { feeder.keys.emplace_back(key_word, modifiers); }

void popup_book_text(const char* text)
{
    for (; *text; text++)
        popup_book_type(*text == '\r' ? uint16_t(headless_enter) : uint16_t(uint8_t(*text)), 0);
}

void popup_book_run(const char* keyword, std::initializer_list<uint16_t> keys, bool close)
{
    reader.command_keyword = keyword;
    // A second pop-up on the same PC takes the test's hooks off first.
    far_ptr vector = pc_get_vector(0x16);
    // If the feeder were still installed, previous would lead to its own hook and the call would
    // never reach the BIOS.
    if (vector.segment == feeder.at.segment && vector.offset == feeder.at.offset)
        pc_set_vector(0x16, feeder.bios_vector);
    else
        feeder.bios_vector = vector;
    fixture_record_screens();
    install_feeder();
    std::deque<std::pair<uint16_t, uint8_t>> typed_first;
    typed_first.swap(feeder.keys);
    for (uint16_t k : keys)
        popup_book_type(k, 0);
    // Keys queued before the run go first: typed a, b with run keys x give a, b, x, Alt-X.
    feeder.keys.insert(feeder.keys.begin(), typed_first.begin(), typed_first.end());
    if (close)
        popup_book_type(bios_word_alt('x'), 0);
    window_popup();
    // Keys left over from a window that closed early must not reach the next run.
    feeder.keys.clear();
}

std::string popup_book_screen(int n)
{
    const auto& screens = fixture_recorded_screens();
    int count = int(screens.size());
    // With 4 screens, -1 gives index 3; -5 gives -1, which is out of range and yields an empty
    // string.
    int at = n < 0 ? count + n : n;
    if (at < 0 || at >= count)
        return std::string();
    return screens[size_t(at)];
}
