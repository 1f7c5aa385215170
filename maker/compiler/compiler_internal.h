// What the compiler's phases share: the state of one compilation, the
// entry lists, the name lists and the layout records. Only maker/compiler
// includes this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "maker/compiler/compiler.h"

// ---- entries found by Pass 1 ----------------------------------------------

struct entry_node {
    std::string keyword;
    uint32_t source_offset = 0;  // the CR before the entry's \keyword tag
    // Bytes from that CR to the CR before \end. Kept wide: Pass 1 follows an
    // entry of any length, and one of 32,768 bytes or more stops Pass 2.
    int64_t source_length = 0;
    uint16_t from_primary = 0;
    // The entry's first bytes as Pass 1 read them (unscrambled), as many
    // as Pass 2 reads first, so that Pass 2 need not read them again; empty
    // where Pass 1 did not keep them.
    std::string head;
};
typedef std::vector<entry_node> entry_list;

// Pass 2 reads this much of an entry first: its tags come before its
// detail text, which only Writing needs.
constexpr size_t compiler_entry_head_bytes = 2048;
// Pass 1 keeps the heads of entries up to this many bytes in all; Pass 2
// reads the others.
constexpr size_t compiler_heads_kept_max = size_t(8) << 20;

// ---- name lists -----------------------------------------------------------

enum name_list_kind : uint8_t { name_list_distinct, name_list_keeping };

// Items in keyword order. A distinct list drops a name equal (letter case
// ignored) to one it holds, so the first spelling met stays.
struct name_list {
    name_list_kind kind = name_list_distinct;
    std::vector<std::string> items;
    uint32_t text_size = 0;  // sum of (length + 1)
};

// ---- layout records -------------------------------------------------------

// The values of an entry, in the order of their (offset, length) pairs in
// the layout record.
enum layout_field {
    field_keyword,
    field_category,
    field_type,
    field_also,
    field_flag,
    field_pleh,
    field_info,  // stored as 0, 0: the \info value is not used
    field_protect,
    field_syntax,
    field_action,
    field_return,
    field_detail,
    field_count
};

// Layout record, 56 bytes in the work file, one per entry in index order:
//
//   offset  width  field
//   0       word   from_primary
//   2       dword  source_offset
//   6       word   source_length
//   8 + 4f  word   offset of value f (from the CR before \keyword)
//   10 + 4f word   length of value f, cut to the value's limit
constexpr size_t layout_record_bytes = 56;
constexpr size_t layout_fields_at = 8;
static_assert(layout_fields_at + field_count * 4 == layout_record_bytes, "twelve value pairs");

struct layout_record {
    uint16_t from_primary = 0;
    uint32_t source_offset = 0;
    uint16_t source_length = 0;
    uint16_t offset[field_count] = {};
    uint16_t length[field_count] = {};
};

void layout_pack(const layout_record& record, uint8_t out[layout_record_bytes]);
void layout_unpack(const uint8_t in[layout_record_bytes], layout_record* record);

// ---- the state of one compilation -----------------------------------------

constexpr uint16_t no_handle = 0xFFFF;

struct compiler_state {
    int status = compiler_ok;

    // Names as the caller gave them, upper-cased; messages use these.
    std::string primary_name, data_name, required_name, work_name, log_name;
    uint16_t log_handle = no_handle, data_handle = no_handle, required_handle = no_handle,
             primary_handle = no_handle, work_handle = no_handle;
    std::string log_pending;  // log text not yet written

    uint8_t key = 0;          // the data file's key
    uint8_t primary_key = 0;  // the key a .KVM primary source is read with
    uint8_t progress_row = 0, progress_column = 0;
    uint8_t* work_buffer = nullptr;
    size_t work_buffer_size = 0;
    std::vector<uint8_t> entry_text;  // one entry's text, Pass 2 and Writing
    std::vector<uint8_t> entry_record;   // room for one entry's data record, Writing

    // Header values.
    std::string notice = " ", comment = " ";
    char version[5] = {'0', '.', '0', '0', 0};

    entry_list primary_entries, required_entries, sorted_entries;
    size_t heads_kept = 0;  // bytes of the entries' heads Pass 1 kept
    int64_t largest_length = 0;

    name_list keyword_list{name_list_keeping, {}, 0};
    name_list category_list, type_list, info_list, help_list, flag_list;

    uint32_t entry_count = 0;  // entries through Pass 2
    uint32_t largest_record = 0;
    uint32_t largest_reserve = 0;  // of 2 x (line breaks in an entry's detail text) + 60
    uint32_t also_capacity = 50;
    std::vector<uint8_t> index_slots;  // 12 bytes per entry

    uint32_t warning_count = 0;
    uint32_t written_count = 0;
    uint32_t written_primary = 0;
    // The entry being worked on, for the place of a finding: its source
    // and the file offset of the CR before its \keyword tag (-1: none).
    uint16_t here_from_primary = 0;
    int64_t here_offset = -1;
    std::vector<compiler_finding> findings;
    std::string error_line;  // why status 1 was set, when a limit says so
};

extern compiler_state compiler;
void compiler_reset();

// ---- kvm.cpp: the frame every phase uses ----------------------------------

void show_progress(const char* text);
void progress_home();
// Blanks the progress field and puts the cursor back at its start.
void progress_blank();
// Appends text to the log; each "\n" becomes CR LF.
void log_line(const std::string& text);
// The same, counted as a warning, and noted as a finding at the current
// entry or at `offset` within it (from the CR before its \keyword tag).
void log_warning(const std::string& text);
void log_warning_at(const std::string& text, size_t offset);
// An error line of the phases, noted as a finding at the current entry.
void log_error(const std::string& text);
// Sets the entry findings are placed at.
void compiler_here(uint16_t from_primary, uint32_t source_offset);
// A format limit passed: status 1 and a log line naming limit and value.
void log_limit(const char* what, uint64_t value, uint64_t limit);
// Status 1 for something the format cannot hold, with its log line.
void log_format_error(const std::string& line);
bool escape_waiting();
// Reads an entry's text (source_offset, source_length) of the given source
// into compiler.entry_text, unscrambled, cut at a zero byte; false when
// fewer bytes arrive. *length is the text's length.
bool read_entry_text(uint16_t from_primary, uint32_t offset, uint32_t count, size_t* length);
// The same for `count` bytes in hand, already unscrambled.
void take_entry_text(const uint8_t* bytes, size_t count, size_t* length);

// ---- io.cpp: the files, buffered above the DOS calls ----------------------

// Each file's window: reads are served from it, writes gather in it.
constexpr size_t compiler_io_window_bytes = 256 * 1024;

void io_reset();
// Forgets a file's window and position (it is being closed); what it
// gathered must have been flushed.
void io_release(uint16_t handle);
// Drops what the windows hold, at the start of a phase: each phase reads
// its files again.
void io_drop_windows();
// Sets where the next read or write of the file goes; DOS is asked to move
// only when a read or write needs it.
bool io_seek(uint16_t handle, uint32_t offset);
// Reads up to `count` bytes (any size) at the file's position; false on a
// read error. *got is what arrived.
bool read_bytes(uint16_t handle, uint8_t* buffer, size_t count, size_t* got);
// Writes all bytes at the file's position, gathered; false when a write of
// what was gathered before was refused.
bool write_bytes(uint16_t handle, const uint8_t* buffer, size_t count);
// Writes what the file gathered; false when the disk took less.
bool io_flush(uint16_t handle);
// Writes what every file gathered. False while a refused write is one the
// compiler has not met yet: nothing is logged, and no Esc taken, until it
// stops there.
bool io_settle();
// Writes all bytes at once, past the windows (the log, which a killed
// compile leaves as far as it got); false when the disk took fewer.
bool write_unbuffered(uint16_t handle, const uint8_t* buffer, size_t count);

// ---- text helpers (parse.cpp) ----------------------------------------------

// First occurrence of `tag` in text[from, to), or -1.
long find_tag(const uint8_t* text, size_t from, size_t to, const char* tag, size_t tag_length);
// The keyword after a \keyword tag word at `start`, within [start, end):
// blanks and tabs skipped; at a CR the keyword is on the next line; it runs
// to the next CR (*line_end) or a zero byte before it; blanks, CR and LF
// dropped at both ends. *cut is set when no CR ends it before `end`
// (*line_end is then `end`).
void keyword_span(const uint8_t* text, size_t start, size_t end, size_t* from, size_t* to, size_t* line_end,
                  bool* cut);
// Tag value: blanks, CR and LF dropped at both ends of [start, end), then
// ended at its first CR.
void value_of(const uint8_t* text, size_t start, size_t end, size_t* from, size_t* to);
// Drops blanks, CR and LF at both ends of [*from, *to).
void trim_blanks(const uint8_t* text, size_t* from, size_t* to);

// ---- scan.cpp: Pass 1 and Sorting -----------------------------------------

// Pass 1 over one source; appends to `list`.
void scan_entries(uint16_t handle, uint8_t key, uint16_t from_primary, uint32_t count_before, entry_list* list);
// Index of the first node named `name` (letter case ignored), or -1.
long find_entry(const entry_list& list, const char* name);
void apply_default_record_rule();
void sort_entries();

// ---- parse.cpp: header tags, Pass 2, name lists ---------------------------

void parse_header_tags();
void pass_two();
// An entry's \mark tag, "\mark TARGET in FILE", looked for in the entry's
// head text[0, head_end): -1 when there is none, 0 when its value is not of
// that form, 1 with *syntax set to the marked entry's syntax text
// ("See TARGET in FILE").
int mark_syntax(const uint8_t* text, size_t head_end, std::string* syntax);
bool add_name(name_list* list, const uint8_t* name, size_t length);
long name_position(const name_list& list, const uint8_t* name, size_t length);
inline uint32_t list_count(const name_list& list) { return uint32_t(list.items.size()); }
inline uint32_t list_text_size(const name_list& list) { return list.text_size; }

// ---- write.cpp: Writing -----------------------------------------------------

void write_data_file();
bool has_begin_output(const uint8_t* detail, size_t length);
