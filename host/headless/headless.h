// The headless bridge: the PC's outside for tests. Keys and clock advances
// come from a script, time is a virtual clock, and the screen is read back
// as text and compared with golden files.
//
// Keys are typed at the pace of the program: a scripted key is handed to
// the keyboard interrupt only once the BIOS ring is empty, so a scenario
// reads like what a user types in turn (a key marked `ahead` is typed at
// once, for type-ahead and full-ring cases). A clock advance in the script
// moves the virtual clock when it is reached. Every read of the clock also
// moves it on by a step (1 ms unless set), so that a tick wait ends.
//
// When the script is used up and a program still waits for a key, the
// bridge hands it Esc and counts an overrun, so that a test ends and sees
// it (and gives up after 100 of them).
//
// Golden screens: 25 lines of the screen's characters in UTF-8 (code page
// 437 glyphs), then 25 lines of attributes as two hex digits per cell, then
// the cursor line "cursor ROW,COLUMN lines START-END". Setting
// KELVO_UPDATE_GOLDEN=1 writes the files instead of comparing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/bios_keyboard.h"
#include "platform/bios_video.h"
#include "platform/host.h"

// Key words (scan code high, character low) of keys scenarios use.
enum : uint16_t {
    headless_enter = bios_word_enter,
    headless_escape = bios_word_esc,
    headless_tab = bios_word_tab,
    headless_backspace = bios_word_backspace,
    headless_up = bios_key_word(bios_scan_up),
    headless_down = bios_key_word(bios_scan_down),
    headless_left = bios_key_word(bios_scan_left),
    headless_right = bios_key_word(bios_scan_right),
    headless_home = bios_key_word(bios_scan_home),
    headless_end = bios_key_word(bios_scan_end),
    headless_page_up = bios_key_word(bios_scan_page_up),
    headless_page_down = bios_key_word(bios_scan_page_down),
    headless_insert = bios_key_word(bios_scan_insert),
    headless_delete = bios_key_word(bios_scan_delete),
    headless_f1 = bios_key_word(bios_scan_f1),  // F2 to F10 follow at 3C00h..4400h
    headless_alt_f1 = bios_key_word(bios_scan_alt_f1),
};

struct headless_options {
    uint32_t start_ticks = 0;     // BIOS tick count after boot
    uint32_t clock_step_ms = 1;   // virtual time each clock read moves on
    bool printer_ready = true;
    // The program as DOS sees it (its path goes after the environment).
    std::string program_path = "/opt/kelvo/kvread";
    uint32_t code_bytes = 48 * 1024;
    // The host environment handed to the PC (PATH is turned into DOS form).
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin"};
    // The display adapter and its start mode (a VGA in mode 3 unless set).
    bios_video_config video;
};

// Empties the script and the records and boots the PC on this bridge.
void headless_boot(const headless_options& options = headless_options());
// The bridge's functions, for a test that boots the PC itself.
void headless_fill_ops(host_ops* ops);
// Empties the script and the records only.
void headless_reset(const headless_options& options = headless_options());

// ---- the script -------------------------------------------------------------

void headless_key(uint16_t key_word, uint8_t modifiers = 0, bool ahead = false);
// Each character as the US keyboard makes it (capitals and shifted signs
// with Shift held; "\r" or "\n" is Enter, "\b" Backspace, "\t" Tab,
// "\x1b" Esc).
void headless_type(const char* text, bool ahead = false);
void headless_advance_ticks(uint32_t ticks);
void headless_advance_ms(uint32_t ms);
bool headless_script_done();
unsigned headless_overruns();

// ---- what came out ------------------------------------------------------------

struct headless_sound {
    unsigned hertz = 0;
    unsigned ticks = 0;
};

const std::vector<headless_sound>& headless_sounds();
const std::string& headless_printer_output();
void headless_set_printer_ready(bool ready);
const std::string& headless_console_output();

// ---- screens ------------------------------------------------------------------

// The visible page (as bios_video_visible gives it) as golden text.
std::string headless_snapshot();
// Compares the snapshot with the golden file at `path` (or writes it, with
// KELVO_UPDATE_GOLDEN=1); `message` says what differs.
bool headless_match_golden(const std::string& path, std::string* message);
// The same for a screen taken earlier (or any golden text): the one rule for
// comparing and rewriting golden files.
bool headless_match_golden_text(const std::string& path, const std::string& actual, std::string* message);

// ---- a foreground application ---------------------------------------------------

// A small text-mode program for scenarios to pop up over: it draws its
// screen straight into video memory, puts the cursor, and reads keys with
// INT 16h until the script is used up, writing the characters it gets at
// the cursor (Enter goes to the next line, scrolling at the bottom,
// Backspace steps back).
struct headless_application {
    std::vector<std::string> lines;  // rows from the top, code page 437
    uint8_t attribute = 0x07;
    int cursor_row = 0;
    int cursor_column = 0;
    // Waits for keys as DOS's console input does: DOS busy (InDOS set),
    // the idle interrupt 28h issued while no key is waiting.
    bool waits_in_dos = false;
};

// Runs the application; `keys_read` (when given) gets every key word it read.
void headless_run_application(const headless_application& application, std::vector<uint16_t>* keys_read = nullptr);
