// The configuration file CONFIG.KVH (its layout is in format/format.h):
// the options and the data file in use, read at start-up and written by
// "Options save".
//
// A file read is a claim until checked: a block that fails its check sum
// is refused, a detail screen other than 1 or 2 and a pop-up key without a
// name keep their built-in values, and a path field without its terminator
// names no data file.
//
// A new file is written beside the old one and put in its place in one
// step, so that a failed write never costs the settings it was to replace.

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/dos_file.h"
#include "reader/window/window.h"

namespace {

constexpr uint16_t first_standard_file = 5;  // handles below are the standard devices
constexpr char default_config_name[] = "CONFIG.KVH";
constexpr int saved_box_row_over_menu = 16;

void take_options(const format_config& values)
{
    // Only a key with a name can be the pop-up key: any other (a letter, say)
    // would take that key from every program.
    KeyCode key = KeyCode(values.popup_key);
    if (!shell.key_name || shell.key_name(key))
        reader.popup_key = key;
    reader.auto_lookup = values.auto_lookup != 0;
    if (values.detail_screen == 1 || values.detail_screen == 2)
        reader.detail_screen = int16_t(values.detail_screen);
    reader.box_colour = uint8_t(values.box_colour);
    reader.text_colour = uint8_t(values.text_colour);
    reader.highlight_colour = uint8_t(values.highlight_colour);
    reader.screen_colour = uint8_t(values.screen_colour);
    reader.note_colour = uint8_t(values.note_colour);
    reader.menus_on = values.menus != 0;
}

format_config options_now()
{
    format_config values;
    values.popup_key = uint16_t(reader.popup_key);
    values.auto_lookup = reader.auto_lookup ? 1 : 0;
    values.detail_screen = uint16_t(reader.detail_screen);
    values.box_colour = reader.box_colour;
    values.text_colour = reader.text_colour;
    values.highlight_colour = reader.highlight_colour;
    values.screen_colour = reader.screen_colour;
    values.note_colour = reader.note_colour;
    values.menus = reader.menus_on ? 1 : 0;
    return values;
}

// The file "Options save" writes: the one read at start-up, else the one
// start-up names for a new file, else CONFIG.KVH in the current directory.
std::string save_target()
{
    if (reader.config_path[0])
        return reader.config_path;
    if (reader.config_default[0])
        return reader.config_default;
    return default_config_name;
}

// The directory a file of that name lives in (where a link at it points),
// for the new file written beside it.
std::string directory_for(const std::string& name)
{
    char true_name[dos_path_max];
    std::string full = dos_true_name(name.c_str(), true_name) == dos_ok ? std::string(true_name) : name;
    size_t cut = full.find_last_of("\\/");
    if (cut != std::string::npos)
        return full.substr(0, cut + 1);
    if (full.size() >= 2 && full[1] == ':')
        return full.substr(0, 2);
    char current[dos_directory_max];
    if (dos_get_current_directory(0, current) != dos_ok)
        return std::string();
    return std::string(1, char('A' + dos_current_drive())) + ":\\" + current;
}

bool write_all(uint16_t handle, const uint8_t* bytes, uint16_t count)
{
    uint16_t done = 0;
    return dos_write(handle, bytes, count, &done) == dos_ok && done == count;
}

// Without room beside it the file is written where it is. What it held is
// kept first and put back when the new bytes do not all go in (a full
// disk, a file-size limit), so that a failure leaves the old file as it
// was. A file that does not exist yet is removed again instead.
bool write_in_place(const std::string& target, const uint8_t* bytes, uint16_t count)
{
    uint16_t handle = 0;
    std::string old;
    bool existed = dos_open(target.c_str(), dos_access_read_write, &handle) == dos_ok;
    if (existed) {
        if (handle < first_standard_file) {
            dos_close(handle);
            return false;
        }
        uint8_t chunk[512];
        uint16_t done = 0;
        do {
            if (dos_read(handle, chunk, sizeof chunk, &done) != dos_ok) {
                dos_close(handle);
                return false;
            }
            old.append(reinterpret_cast<const char*>(chunk), done);
        } while (done == sizeof chunk);
    } else if (dos_create(target.c_str(), 0, &handle) != dos_ok || handle < first_standard_file) {
        return false;
    }
    uint32_t position = 0;
    // The new bytes from the start, and the file cut after them.
    bool written = dos_seek(handle, dos_seek_start, 0, &position) == dos_ok && write_all(handle, bytes, count) &&
                   write_all(handle, bytes, 0);
    if (!written && existed) {
        bool restored = dos_seek(handle, dos_seek_start, 0, &position) == dos_ok;
        for (size_t at = 0; restored && at < old.size(); at += 0x8000) {
            uint16_t piece = uint16_t(std::min<size_t>(old.size() - at, 0x8000));
            restored = write_all(handle, reinterpret_cast<const uint8_t*>(old.data()) + at, piece);
        }
        if (restored)
            write_all(handle, bytes, 0);
    }
    written = dos_close(handle) == dos_ok && written;
    if (!written && !existed)
        dos_delete(target.c_str());
    return written;
}

// Writes the file; false when any of it did not reach the disk. Only a
// regular file is replaced: where config.kvh is a link, the file it points
// to; a link to a device or a pipe is refused (the DOS services refuse to
// open or replace such a file) and left as it is.
bool write_config(const std::string& target)
{
    uint8_t bytes[format_config_bytes] = {};
    format_build_config(options_now(), bytes);
    // The path and zeros after it: nothing else of the reader's memory.
    size_t path_length = strnlen(reader.data_path, data_path_bytes - 1);
    std::memcpy(bytes + format_config_path_at, reader.data_path, path_length);

    char temp[dos_path_max] = {};
    uint16_t handle = 0;
    std::string directory = directory_for(target);
    if (directory.empty() || dos_create_unique(directory.c_str(), temp, &handle) != dos_ok ||
        handle < first_standard_file)
        return write_in_place(target, bytes, sizeof bytes);
    bool written = write_all(handle, bytes, sizeof bytes);
    // A write the host refuses only at close leaves the file short.
    written = dos_close(handle) == dos_ok && written;
    if (written && dos_replace_file(temp, target.c_str()) == dos_ok)
        return true;
    dos_delete(temp);
    return false;
}

}  // namespace

int16_t read_config(const char* path, char* buffer)
{
    uint16_t handle = 0;
    if (dos_open(path, uint8_t(reader.open_mode), &handle) != dos_ok)
        return -1;
    if (handle < first_standard_file) {
        dos_close(handle);
        return -1;
    }
    uint8_t block[format_config_block_bytes] = {};
    uint16_t done = 0;
    if (dos_read(handle, block, format_config_block_bytes, &done) != dos_ok || done < format_config_block_bytes) {
        dos_close(handle);
        return -2;
    }
    format_config values;
    if (!format_parse_config(block, &values)) {
        dos_close(handle);
        return -3;
    }
    take_options(values);
    std::memset(buffer, 0, format_config_path_bytes);
    done = 0;
    if (dos_read(handle, buffer, format_config_path_bytes, &done) != dos_ok)
        done = 0;
    if (!std::memchr(buffer, 0, done))
        std::memset(buffer, 0, format_config_path_bytes);
    dos_close(handle);
    return 1;
}

void save_options()
{
    std::string target = save_target();
    int row = reader.menu_open ? saved_box_row_over_menu : -1;
    bool new_default = !reader.config_path[0] && target == reader.config_default;
    if (new_default && shell.make_config_directory)
        shell.make_config_directory();
    if (!write_config(target)) {
        error_tone();
        message_box("Options not saved.", "Press any key to continue", nullptr, message_wait, false, row, -1);
        return;
    }
    message_box("Options saved.", "Press any key to continue", nullptr, message_wait, false, row, -1);
}
