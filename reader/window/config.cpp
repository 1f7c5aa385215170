// The configuration file CONFIG.KVH: the options and the data file in use,
// read at start-up and written by "Options save".
//
//   offset  size  field
//   0       2     length of the settings block in words, header included: 11
//   2       2     check sum: the 16-bit sum of the nine words at 4-20
//   4       2     pop-up key
//   6       2     auto word look-up (0, 1)
//   8       2     detail screen (1 shown, 2 not)
//   10      2     box colour
//   12      2     text colour
//   14      2     highlight colour
//   16      2     screen colour
//   18      2     note colour
//   20      2     menus (0, 1)
//   22      65    data_path, terminated; zeros after the terminator
//
// A file read is a claim until checked: a block length outside 2-11 counts
// as a wrong check sum, a detail screen other than 1 or 2 and a pop-up key
// without a name keep their built-in values, and a path field without its
// terminator names no data file.
//
// A new file is written beside the old one and put in its place in one
// step, so that a failed write never costs the settings it was to replace.

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/dos_file.h"
#include "reader/window/window.h"

namespace {

constexpr uint16_t block_words = 11;
constexpr uint16_t block_bytes = block_words * 2;
constexpr uint16_t option_words = block_words - 2;
constexpr uint16_t first_standard_file = 5;  // handles below are the standard devices
constexpr char default_config_name[] = "CONFIG.KVH";
constexpr int saved_box_row_over_menu = 16;

enum : uint16_t {
    at_length = 0,
    at_sum = 2,
    at_popup_key = 4,
    at_auto_lookup = 6,
    at_detail_screen = 8,
    at_box_colour = 10,
    at_text_colour = 12,
    at_highlight_colour = 14,
    at_screen_colour = 16,
    at_note_colour = 18,
    at_menus = 20,
};
static_assert(at_menus + 2 == block_bytes, "nine option words after the length and the sum");

uint16_t word_sum(const uint8_t* block, uint16_t words)
{
    uint16_t sum = 0;
    for (uint16_t i = 0; i < words; i++)
        sum = uint16_t(sum + format_get_word(block + at_popup_key + 2 * i));
    return sum;
}

void take_options(const uint8_t* block)
{
    // Only a key with a name can be the pop-up key: any other (a letter, say)
    // would take that key from every program.
    KeyCode key = KeyCode(format_get_word(block + at_popup_key));
    if (!shell.key_name || shell.key_name(key))
        reader.popup_key = key;
    reader.auto_lookup = format_get_word(block + at_auto_lookup) != 0;
    uint16_t detail = format_get_word(block + at_detail_screen);
    if (detail == 1 || detail == 2)
        reader.detail_screen = int16_t(detail);
    reader.box_colour = uint8_t(format_get_word(block + at_box_colour));
    reader.text_colour = uint8_t(format_get_word(block + at_text_colour));
    reader.highlight_colour = uint8_t(format_get_word(block + at_highlight_colour));
    reader.screen_colour = uint8_t(format_get_word(block + at_screen_colour));
    reader.note_colour = uint8_t(format_get_word(block + at_note_colour));
    reader.menus_on = format_get_word(block + at_menus) != 0;
}

void build_block(uint8_t* block)
{
    format_put_word(block + at_length, block_words);
    format_put_word(block + at_popup_key, uint16_t(reader.popup_key));
    format_put_word(block + at_auto_lookup, reader.auto_lookup ? 1 : 0);
    format_put_word(block + at_detail_screen, uint16_t(reader.detail_screen));
    format_put_word(block + at_box_colour, reader.box_colour);
    format_put_word(block + at_text_colour, reader.text_colour);
    format_put_word(block + at_highlight_colour, reader.highlight_colour);
    format_put_word(block + at_screen_colour, reader.screen_colour);
    format_put_word(block + at_note_colour, reader.note_colour);
    format_put_word(block + at_menus, reader.menus_on ? 1 : 0);
    format_put_word(block + at_sum, word_sum(block, option_words));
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
    uint8_t bytes[block_bytes + config_path_bytes] = {};
    build_block(bytes);
    // The path and zeros after it: nothing else of the reader's memory.
    size_t path_length = strnlen(reader.data_path, data_path_bytes - 1);
    std::memcpy(bytes + block_bytes, reader.data_path, path_length);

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
    uint8_t block[block_bytes] = {};
    uint16_t done = 0;
    if (dos_read(handle, block, block_bytes, &done) != dos_ok || done < block_bytes) {
        dos_close(handle);
        return -2;
    }
    uint16_t length = format_get_word(block + at_length);
    if (length < 2 || length > block_words || word_sum(block, uint16_t(length - 2)) != format_get_word(block + at_sum)) {
        dos_close(handle);
        return -3;
    }
    take_options(block);
    std::memset(buffer, 0, config_path_bytes);
    done = 0;
    if (dos_read(handle, buffer, config_path_bytes, &done) != dos_ok)
        done = 0;
    if (!std::memchr(buffer, 0, done))
        std::memset(buffer, 0, config_path_bytes);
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
