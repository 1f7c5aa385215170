// The reader's pop-up window: what the user sees and does while it is up.
// The pop-up body and its command loop, the entry display, the menu bar and
// its pull-downs and pick lists, the options with the configuration file
// and the status screen, printing and the preparation of typed text, the
// choice of another data file, and the console messages of start-up.
//
// The window sits on the data core (reader/core) and the screen layer
// (reader/screen). What it must ask of the resident shell above it goes
// through `shell`, a table that start-up fills; a null entry means the
// shell offers nothing there (a test, or a reader that is not resident).
#pragma once

#include <cstddef>
#include <cstdint>

#include "reader/core/core.h"
#include "reader/screen/screen.h"

// ---- the link to the resident shell (shell.cpp) -----------------------------

struct shell_link {
    // The dialogue that assigns a new pop-up key (Alt-K); -1.
    int16_t (*change_popup_key)() = nullptr;
    // Unloads the resident reader (Alt-U, the Exit menu's Unload).
    void (*unload)() = nullptr;
    // True when a program was loaded after the reader, which then cannot
    // leave memory.
    bool (*loaded_after)() = nullptr;
    // The reader's memory use in paragraphs, for the status screen.
    uint16_t (*resident_size)() = nullptr;
    // The printable name of a key, or null (the console messages name the
    // hot key with it).
    const char* (*key_name)(KeyCode key) = nullptr;
    // Makes the directory of the new CONFIG.KVH that start-up named
    // (reader.config_default), which the host makes only when a setting is
    // saved there; false when it cannot be made.
    bool (*make_config_directory)() = nullptr;
};
extern shell_link shell;
void shell_reset();

// ---- entry-line editing (line_editor.cpp) ---------------------------------

// The editing shared by the command loop's entry line and the Find...
// menu's live fields: at most 24 characters, printable codes 32-127, the
// first printable key replacing a fresh text, insert or overwrite.
constexpr int16_t entry_line_max = int16_t(format_keyword_width);

struct line_editor {
    char* buffer = nullptr;  // at least entry_line_max + 1 bytes
    int16_t cursor = 0;      // edit position, 0..length
    int16_t length = 0;
    bool fresh = true;       // the first printable key empties the buffer
    bool insert = false;
};

// Starts editing `buffer`: fresh, overwrite mode, the cursor at its end.
void line_editor_start(line_editor* editor, char* buffer);
// Applies an editing key (printable, Backspace without Ctrl, Del, Left,
// Right, Ins); false when `key` is not one of them and nothing changed.
// `ctrl_held` tells Backspace (8) from Ctrl-H. Ins also sets the cursor's
// shape.
bool line_editor_key(line_editor* editor, KeyCode key, bool ctrl_held);

// ---- pop-up body and command loop (popup_body.cpp, command_loop.cpp) -------

struct popup_window_state {
    // 0: the entry line asks for a keyword; 1: for detail text to search.
    int16_t entry_line_mode = 0;
    // A keyword handed in through the private pop-up service; the next
    // pop-up takes it as its command keyword.
    const char* handed_keyword = nullptr;
    // The name inside the cursor word of auto look-up ("PRINTF" in
    // `printf("%d\n",`), looked up as a whole keyword when no file holds
    // the word itself; cleared at the end of every pop-up.
    const char* cursor_name = nullptr;
};
extern popup_window_state popup_window;
void popup_window_reset();

void popup_body();
// What command_loop leaves in its `loop_result` beside its answer.
enum : int16_t {
    loop_result_none = 0,
    loop_result_switch_mode = 1,  // switch the entry-line mode and call again
    loop_result_redisplay = 2,    // show the current entry again though it did not change
};
// Returns 0 when an entry was chosen or the entry line accepted, -1 when
// the window is to close.
int16_t command_loop(char* buffer, int row, int column, int16_t* loop_result);

// ---- entry display (display.cpp) ------------------------------------------

constexpr int detail_top = 9;

struct display_state {
    int16_t removed_lines = 0;
    // The line array the detail viewer showed last (near pointer).
    uint16_t viewed_lines = 0;
};
extern display_state display;
void display_reset();

void draw_window(int style);
void draw_frames(int style);
void scroll_syntax(KeyCode key);
KeyCode view_detail(int top, int left, int bottom, int right, uint16_t lines, KeyCode key, int16_t last,
                    bool with_frame);
void draw_marked_line(int row, int column, const char* text, uint8_t colour);
void toggle_detail_screen();
void repaint_detail();
void show_standards();

// ---- menus and lists (menus.cpp, pick_list.cpp) ---------------------------

// Fills the command menus' actions and the data-file menus' handlers into
// the bar records (after menu_bar_reset).
void menus_attach_actions();
void draw_menu_bar();
void select_bar(int16_t n);
int16_t pull_down(int16_t bar);
int16_t menu_input_field(char* buffer, int row, int column, uint8_t colour);
int16_t pick_list(int top, int left, int bottom, int right, int16_t initial, int16_t count, int columns,
                  const char* title);
int16_t list_all_keywords();
void prepare_menus(int16_t entry);
void update_previous_item(int16_t previous, int16_t current);

// ---- options, status, configuration file (options.cpp, config.cpp) --------

enum colour_kind { colour_text = 0, colour_screen = 1, colour_box = 2, colour_highlight = 3, colour_note = 4 };
void cycle_colour(colour_kind kind);
void show_option_state(int16_t item);
// 1 read, -1 cannot open, -2 too short, -3 check sum wrong.
int16_t read_config(const char* path, char* buffer);
void save_options();
int16_t show_status();

// ---- printing and typing preparation (print.cpp) --------------------------

struct typing_state {
    bool typing_active = false;
    // The next character to type: a near pointer into the data segment
    // (the syntax line in the entry buffer, or a plain line in the scratch
    // text).
    const char* typing_next = nullptr;
    bool typing_multiline = false;
    int16_t typing_line = 0;
    int16_t typing_stop_line = -1;  // -1: none
    // Where the rest of the line being typed starts (a near pointer into
    // the stored line), when it was longer than one piece; 0: the piece
    // in typing_next ends the line.
    uint16_t typing_piece = 0;
};
extern typing_state typing;
void typing_reset();

int16_t print_selection();
void start_typing(const char* text, bool detail);
// The plain text of a stored detail line from *from (a near pointer), as
// much as `capacity` holds of whole display codes, terminated; the line's
// last piece ends with its CR and sets *from to 0, an earlier piece moves
// *from on to the rest. Returns the bytes written.
size_t plain_piece(uint16_t* from, char* out, size_t capacity);
// When typing_next is used up: the next piece of the text, the rest of a
// long line or the next detail line (not the "End output" line nor past the
// last); false, and typing_active cleared, when the text is used up.
bool typing_advance();

// ---- the library from the window (reach.cpp) --------------------------------

struct reach_state {
    // A look-up or search loaded another file since the command loop last
    // looked: the entry is read again and the window redrawn.
    bool switched = false;
    // While "Previous:" leads back across the last switch: the file and
    // entry shown before it, with its keyword, and where the switch landed.
    bool back = false;
    char back_path[data_path_bytes] = {};
    int16_t back_entry = 0;
    char back_keyword[format_mark_target_max + 1] = {};
    char landing_path[data_path_bytes] = {};
    int16_t landing = 0;
    // Start-up has just brought the library up to date: the pop-up that
    // follows at once need not look at every file again.
    bool library_current = false;
};
extern reach_state reach;
// Also gives the core its way to switch files (core.switch_file).
void reach_reset();
// A keyword looked up through the library (whole in the loaded file, then
// in the others, then by prefix likewise; `whole_only` stops before the
// prefixes): the entry, in the file now loaded, or -1. Without a library,
// find_keyword.
int16_t reach_lookup(const char* text, bool whole_only);
// An Info or Also item: a marked entry of that name in the loaded file is
// chosen (to follow its mark), else the name is looked up.
int16_t reach_item(const char* text);
// The entry just read is a marked one: its target is looked up in the
// file the mark names, then through the library, and shown; where none
// holds it, the marked entry stays.
void reach_follow_mark();
// "Previous:" leads back across a switch.
bool reach_back_open();
// Loads the file shown before the switch and returns its entry; -1 when
// "Previous:" leads to an entry of the loaded file.
int16_t reach_back();

// ---- data file selection (file_select.cpp) --------------------------------

int16_t choose_data_file(int16_t item);

// ---- console messages (console.cpp) ---------------------------------------

enum console_kind {
    console_installed,
    console_already_loaded,
    console_not_located,
    console_not_loaded,
    console_stays_resident,
    console_unloaded,
    console_usage,
};
// `key` names the hot key for the installed, already-loaded and
// stays-resident messages (the resident copy's for already-loaded).
void console_message(console_kind kind, KeyCode key);
extern const char console_banner[];
// Lines of console output (reader.console_lines): the first starts at
// column 0, on the next row when the cursor is not at column 0, and the
// cursor ends at column 0 below the last. A failure goes to standard error.
void console_write_lines(const char* const* lines, int count, bool failure);
