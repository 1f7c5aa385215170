// Start-up: where the program and the user are, the configuration file,
// the command line, the data file, and the course the reader takes. Every
// way out ends the program on the PC with its exit code: 0 for an orderly
// end, 1 for a usage error, a resident copy, a data file that cannot be
// found or loaded.

#include <cstdio>
#include <cstring>

#include "platform/dos_file.h"
#include "platform/dos_process.h"
#include "platform/dos_system.h"
#include "reader/core/core.h"
#include "reader/resident/resident.h"
#include "reader/window/window.h"

startup_state startup;
startup_link startup_hooks;

void startup_reset() { startup = startup_state(); }

namespace {

const char config_name[] = "CONFIG.KVH";
const char data_extension[] = ".KVH";
constexpr size_t name_max = data_path_bytes - 1;  // the longest name data_path holds

void upper_case(char* text)
{
    for (; *text; text++)
        if (*text >= 'a' && *text <= 'z')
            *text = char(*text - 32);
}

// A file that is there but may not be read counts: loading it then fails
// with "Error loading", which says more than "Error locating" would.
bool file_exists(const char* name)
{
    uint16_t handle = 0;
    uint16_t error = dos_open(name, uint8_t(reader.open_mode), &handle);
    if (error != dos_ok)
        return error == dos_error_access_denied;
    dos_close(handle);
    return true;
}

bool has_directory_part(const char* name)
{
    return std::strchr(name, '\\') || std::strchr(name, '/') || std::strchr(name, ':');
}

// A name that would pass data_path is never tried: what it names could
// not be kept.
bool try_name(const char* name, char* found)
{
    if (std::strlen(name) > name_max || !file_exists(name))
        return false;
    std::snprintf(found, data_path_bytes, "%s", name);
    return true;
}

// The name itself; when it has no directory part, also each PATH directory
// in turn. The first existing file wins; its name goes to `found`
// (data_path_bytes).
bool search_file(const char* name, char* found)
{
    if (try_name(name, found))
        return true;
    if (has_directory_part(name))
        return false;
    const char* path = dos_get_environment("PATH");
    if (!path)
        return false;
    char candidate[dos_path_max];
    while (*path) {
        const char* end = std::strchr(path, ';');
        size_t length = end ? size_t(end - path) : std::strlen(path);
        if (length > 0 && length < sizeof candidate - 2) {
            std::memcpy(candidate, path, length);
            size_t at = length;
            if (candidate[at - 1] != '\\')
                candidate[at++] = '\\';
            candidate[at] = 0;
            if (at + std::strlen(name) < sizeof candidate) {
                std::strcat(candidate, name);
                if (try_name(candidate, found))
                    return true;
            }
        }
        path += length;
        if (*path == ';')
            path++;
    }
    return false;
}

// ---- steps 2 and 3: the program's directory and the current one -------------

void find_home_and_start()
{
    uint16_t version = dos_version();
    uint8_t major = uint8_t(version & 0xFF);
    reader.home_dir = nullptr;
    if (major >= 3) {
        reader.open_mode = dos_access_read | dos_share_deny_write;
        char program[startup_path_bytes];
        if (dos_program_path(program, sizeof program)) {
            char* cut = std::strrchr(program, '\\');
            if (cut) {
                // A program in a root directory keeps its backslash.
                if (cut - program < 3)
                    cut[1] = 0;
                else
                    *cut = 0;
                std::snprintf(startup.home, sizeof startup.home, "%s", program);
                reader.home_dir = startup.home;
            }
        }
    } else {
        reader.open_mode = dos_access_read;
    }

    reader.start_dir = nullptr;
    char directory[dos_directory_max];
    if (dos_get_current_directory(0, directory) == dos_ok) {
        std::snprintf(startup.start, sizeof startup.start, "%c:\\%s", char('A' + dos_current_drive()), directory);
        startup.start[63] = 0;  // drive, colon, backslash and path: 63 at most
        upper_case(startup.start);
        reader.start_dir = startup.start;
    }
}

// ---- step 4: the configuration file ------------------------------------------

// The stored data file name of a good configuration file, in `stored`
// (data_path_bytes); false when none was read.
bool apply_config(char* stored)
{
    char found[data_path_bytes] = {};
    bool located = false;
    if (reader.home_dir) {
        char name[dos_path_max];
        std::snprintf(name, sizeof name, "%s\\%s", reader.home_dir, config_name);
        located = search_file(name, found);
    }
    if (!located)
        located = search_file(config_name, found);
    reader.config_path[0] = 0;
    if (!located)
        return false;
    char buffer[data_path_bytes] = {};
    if (read_config(found, buffer) != 1)
        return false;
    std::snprintf(reader.config_path, sizeof reader.config_path, "%s", found);
    buffer[data_path_bytes - 1] = 0;
    std::memcpy(stored, buffer, data_path_bytes);
    return true;
}

// ---- step 5: the options -----------------------------------------------------

enum parse_outcome { parse_go_on, parse_usage, parse_unload };

parse_outcome parse_options(int count, const char* const* arguments)
{
    for (int i = 0; i < count; i++) {
        const char* argument = arguments[i];
        if (argument[0] != '-' && argument[0] != '/')
            return parse_usage;
        char letter = argument[1];
        if (letter >= 'a' && letter <= 'z')
            letter = char(letter - 32);
        const char* value = argument + (letter ? 2 : 1);
        switch (letter) {
        case 'A': startup.popup_at_once = true; break;
        case 'F': startup.file_arg = value; break;
        case 'G':
            reader.force_colour = true;
            display_setup();
            break;
        case 'K': reader.command_keyword = value; break;
        case 'P':
            // The command has room for eight words; a ninth is refused as
            // a usage error rather than dropped, so that no other command
            // than the one asked for ever runs.
            if (startup.launch_count >= launch_word_max)
                return parse_usage;
            startup.launch_mode = true;
            reader.resident = false;
            startup.launch_words[startup.launch_count++] = value;
            break;
        case 'R': reader.resident = false; break;
        case 'S': reader.snow_safe = true; break;
        case 'U': return parse_unload;
        default: return parse_usage;
        }
    }
    return parse_go_on;
}

// ---- step 8: the data file's name ----------------------------------------------

// The three candidates of -f, in turn; false with data_path holding the
// last name tried when none is found.
bool locate_file_arg(const char* value)
{
    char candidates[3][dos_path_max];
    int count = 0;
    bool absolute = (value[0] && value[1] == ':') || value[0] == '\\';
    if (reader.home_dir) {
        std::snprintf(candidates[count++], dos_path_max, "%s%s%s%s", absolute ? "" : reader.home_dir,
                      absolute ? "" : "\\", value, data_extension);
    }
    std::snprintf(candidates[count++], dos_path_max, "%s%s", value, data_extension);
    // A name with a drive or from the root joined to the start-up directory
    // names no file ("C:\WORK\C:\BOOKS\X.KVH"): it is not tried, so that
    // the message names what the user gave.
    if (reader.start_dir && !absolute) {
        // A start-up directory that is a root ("D:\", as a directory too
        // long for DOS becomes) has its backslash already.
        size_t length = std::strlen(reader.start_dir);
        bool root = length > 0 && reader.start_dir[length - 1] == '\\';
        std::snprintf(candidates[count], dos_path_max, "%s%s%s%s", reader.start_dir, root ? "" : "\\", value,
                      data_extension);
        upper_case(candidates[count++]);
    }
    const char* last = nullptr;
    for (int i = 0; i < count; i++) {
        if (search_file(candidates[i], reader.data_path))
            return true;
        if (std::strlen(candidates[i]) <= name_max)
            last = candidates[i];
    }
    if (last) {
        std::snprintf(reader.data_path, sizeof reader.data_path, "%s", last);
    } else {
        // Every candidate is longer than a data file name may be: the
        // message shows as much of the value as fits, marked as cut.
        std::snprintf(reader.data_path, sizeof reader.data_path, "%.*s...", int(name_max - 3), value);
    }
    return false;
}

// A name found by the host edge as it stands: false, with the name in
// data_path, when it is no longer there.
bool locate_as_is(const char* value)
{
    if (try_name(value, reader.data_path))
        return true;
    std::snprintf(reader.data_path, sizeof reader.data_path, "%s", value);
    return false;
}

// Step 7: the reserve admits every data file found and, since every file
// of the library may be switched to, the largest of them.
void fix_reserve(char* best)
{
    data.memory_reserve = choose_start_file(best);
    if (library_calls.largest_requirement && library_calls.largest_requirement() > data.memory_reserve)
        data.memory_reserve = library_calls.largest_requirement();
}

// Step 8: data_path from -f, else the configuration file's stored name
// while it names a file, else the scan's choice `best`. False when -f
// names no file (data_path then holds the last name tried).
bool name_data_file(bool configured, const char* stored, const char* best)
{
    if (startup.file_arg) {
        bool as_is = startup.file_arg == startup_hooks.file_as_is;
        return as_is ? locate_as_is(startup.file_arg) : locate_file_arg(startup.file_arg);
    }
    std::snprintf(reader.data_path, sizeof reader.data_path, "%s", best);
    // A stored name that no longer names a file would make every
    // start fail until the user found the file to delete: the scan's
    // choice stands then.
    if (configured && stored[0] && file_exists(stored))
        std::snprintf(reader.data_path, sizeof reader.data_path, "%s", stored);
    return true;
}

// ---- the courses -----------------------------------------------------------------

int end_program(int code)
{
    dos_terminate(uint8_t(code));
    return code;
}

// The run-once pop-up: nothing lies under the window, so "Leave image"
// keeps the window's rows for the host to show instead of placing them.
void run_once_body()
{
    popup_body();
    if (!reader.leave_image)
        return;
    reader.leave_image = false;
    screen_rect rows = video.kept_image;
    if (rows.top < 0)
        rows.top = 0;
    if (rows.bottom > 24)
        rows.bottom = 24;
    if (rows.bottom < rows.top)
        return;
    startup.kept_rows = rows;
    const uint8_t* screen = pc_pointer(video.screen_base);
    std::memcpy(startup.kept_cells, screen + rows.top * 160, size_t(rows.bottom - rows.top + 1) * 160);
    startup.image_kept = true;
}

int run_once_course()
{
    // The pop-up refuses a colour display outside the 80-column text modes,
    // which is what -g makes of a monochrome display in mode 7. The one
    // pop-up of this course would then end as if it had been shown: it is
    // refused here, before the window's screen is set up, with a line that
    // says why and the exit code of a failure.
    if (video.colour_display && video.screen_mode != 2 && video.screen_mode != 3) {
        static const char refused[] =
            "kvread: the window needs an 80-column colour text mode (-g makes this display count as one)\r\n";
        uint16_t done = 0;
        dos_write(dos_stderr, refused, uint16_t(sizeof refused - 1), &done);
        error_tone();
        return end_program(1);
    }
    if (startup_hooks.window_opens && !startup_hooks.window_opens())
        return end_program(1);
    // The library was brought up to date a moment ago.
    reach.library_current = true;
    run_popup(run_once_body);
    if (startup_hooks.window_closed)
        startup_hooks.window_closed();
    return end_program(0);
}

int launch()
{
    char command[dos_path_max * 2] = {};
    size_t at = 0;
    for (uint16_t i = 0; i < startup.launch_count; i++) {
        int written = std::snprintf(command + at, sizeof command - at, "%s%s", i ? " " : "", startup.launch_words[i]);
        if (written < 0 || size_t(written) >= sizeof command - at)
            break;
        at += size_t(written);
    }
    // The course has ended the reader's process itself.
    return launch_course(command);
}

}  // namespace

int reader_startup(int count, const char* const* arguments)
{
    startup_reset();

    // 1. The display, and the attribute the console messages use.
    display_setup();
    if (video.cursor_row >= 0 && video.cursor_row <= 24 && video.cursor_column >= 0 && video.cursor_column <= 79)
        reader.cursor_attr = read_attr(video.cursor_row, video.cursor_column);

    // 2, 3, 4.
    find_home_and_start();
    char stored[data_path_bytes] = {};
    bool configured = apply_config(stored);

    // 5.
    switch (parse_options(count, arguments)) {
    case parse_usage: console_message(console_usage, 0); return end_program(1);
    case parse_unload:
        if (resident_copy_answers(nullptr))
            resident_copy_unload();
        return end_program(0);
    case parse_go_on: break;
    }
    // From here on the course is known: the resident and launch courses
    // run over an application, where the messages are lines of their own.
    reader.console_lines = reader.resident || startup.launch_mode;

    // 6. A copy run once is a process of its own on the host, sharing no
    // interrupt chain with a resident copy: it disturbs nothing and runs
    // as it would alone. Going resident again, or launching, is refused.
    KeyCode resident_key = 0;
    bool run_once = !reader.resident && !startup.launch_mode;
    if (!run_once && resident_copy_answers(&resident_key)) {
        // A copy that answered it is there but not with its key (the answer
        // lost on the way) is named by this copy's own setting, which the
        // same configuration gave both.
        if (shell.key_name && !shell.key_name(resident_key))
            resident_key = reader.popup_key;
        console_message(console_already_loaded, resident_key);
        error_tone();
        return end_program(1);
    }

    // 7. The library's index is brought up to date here and again when a
    // file from elsewhere is named: its cache is written once, after both.
    if (library_calls.hold_cache)
        library_calls.hold_cache(true);
    char best[find_name_bytes] = {};
    fix_reserve(best);

    // 8.
    if (!name_data_file(configured, stored, best)) {
        console_message(console_not_located, 0);
        error_tone();
        return end_program(1);
    }
    // A file named from outside the reader's directories heads the library.
    if (library_calls.update && library_current_file() < 0)
        refresh_library(false);
    if (library_calls.hold_cache)
        library_calls.hold_cache(false);

    // 9. The menu bar was prepared when the reader was put together.

    // 10.
    if (!load_data_file(reader.data_path)) {
        console_message(console_not_loaded, 0);
        error_tone();
        return end_program(1);
    }

    // 11.
    keyword_text()[0] = 0;
    startup.popup_stack_top = segment_stack_top;
    startup.resident_size = reader_kept_paragraphs();

    // 12.
    if (startup.launch_mode)
        return launch();
    // The resident and launch courses end the reader's process themselves
    // (kept resident, or ended); ending it again here would end the program
    // that started it.
    if (reader.resident)
        return resident_course(startup.popup_at_once);
    return run_once_course();
}

bool reader_locate(int count, const char* const* arguments)
{
    startup_reset();
    display_setup();
    find_home_and_start();
    char stored[data_path_bytes] = {};
    bool configured = apply_config(stored);
    if (parse_options(count, arguments) != parse_go_on)
        return false;
    char best[find_name_bytes] = {};
    fix_reserve(best);
    if (!name_data_file(configured, stored, best))
        return false;
    // The file start-up would load takes its own place in the library.
    if (library_current_file() < 0)
        refresh_library(false);
    return true;
}

void startup_typed_text(std::string* out)
{
    out->clear();
    // More than any entry can hold: a typing state gone wrong ends here.
    constexpr size_t limit = 1 << 20;
    while (typing.typing_active && typing.typing_next && out->size() < limit) {
        char c = *typing.typing_next++;
        if (c == 0) {
            typing.typing_active = false;
            break;
        }
        out->push_back(c);
        // The rest of a long line comes in further pieces, then the next
        // line, up to the "End output" line or the last one.
        if (*typing.typing_next == 0 && !typing_advance())
            break;
    }
}
