// The short messages the reader writes on the DOS screen at start and end:
// straight into the text screen at the recorded cursor position, in the
// attribute of the cell that was under the cursor, with the banner line
// first for those that report the start-up's result. The banner scrolls the
// screen up one row instead of moving below row 23, so that the message
// line stays on the screen.
//
// Over an application on a terminal that scrolls (reader.console_lines),
// text put at the cursor would cover the application's lines and be
// covered by its next ones; there the same texts go out as lines of
// console output instead.

#include <cstdio>
#include <cstring>

#include "platform/dos_file.h"
#include "reader/window/window.h"

const char console_banner[] = "Kelvo HELP " KELVO_VERSION "  (c) 2026 Kelvo Software";

namespace {

const char usage_text[] = "Usage: KVREAD -a -r -u -g -s -f<file> -k<keyword> -p<program>";

const char* hot_key_name(KeyCode key)
{
    const char* name = shell.key_name ? shell.key_name(key) : nullptr;
    return name ? name : "";
}

}  // namespace

void console_write_lines(const char* const* lines, int count, bool failure)
{
    char text[512];
    size_t at = 0;
    auto add = [&](const char* piece) {
        size_t length = std::strlen(piece);
        if (at + length < sizeof text) {
            std::memcpy(text + at, piece, length);
            at += length;
        }
    };
    if (video_cursor_column() != 0)
        add("\r\n");
    for (int i = 0; i < count; i++) {
        add(lines[i]);
        add("\r\n");
    }
    uint16_t done = 0;
    dos_write(failure ? dos_stderr : dos_stdout, text, uint16_t(at), &done);
}

void console_message(console_kind kind, KeyCode key)
{
    uint8_t attribute = reader.cursor_attr;
    if (kind == console_usage) {
        put_text(video.cursor_row, video.cursor_column, usage_text, attribute);
        return;
    }

    char line[160];
    bool banner = true;
    switch (kind) {
    case console_installed: std::snprintf(line, sizeof line, "Activate with %s.", hot_key_name(key)); break;
    case console_already_loaded:
        std::snprintf(line, sizeof line, "ALREADY LOADED.  Activate with %s.", hot_key_name(key));
        break;
    case console_not_located: std::snprintf(line, sizeof line, "Error locating %s", reader.data_path); break;
    case console_not_loaded: std::snprintf(line, sizeof line, "Error loading %s", reader.data_path); break;
    case console_stays_resident:
        std::snprintf(line, sizeof line, "%sActivate with %s.", data.data_notice, hot_key_name(key));
        banner = false;
        break;
    case console_unloaded:
        std::snprintf(line, sizeof line, "Kelvo HELP unloaded.");
        banner = false;
        break;
    default: return;
    }

    if (reader.console_lines) {
        const char* lines[] = {console_banner, line};
        bool failure = kind == console_already_loaded || kind == console_not_located || kind == console_not_loaded;
        if (banner)
            console_write_lines(lines, 2, failure);
        else
            console_write_lines(lines + 1, 1, failure);
        return;
    }
    if (banner) {
        put_text(video.cursor_row, video.cursor_column, console_banner, attribute);
        if (video.cursor_row >= 23)
            scroll_region(0, 0, 24, 79, true, attribute);
        else
            video.cursor_row++;
    }
    put_text(video.cursor_row, video.cursor_column, line, attribute);
    video_set_cursor(video.cursor_row, video.cursor_column);
}
