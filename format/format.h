// The two file layouts both programs share, and their operations: the
// compiled help data file (.KVH), which the compiler writes and the reader
// and the maker's access routines read, and the reader's configuration file
// (CONFIG.KVH, at the end). This header is the one definition of both.
//
// Regions, in file order (all words little-endian):
//
//   order  region                         starts at            size
//   1      header                         0                    256
//   2      menu count words               tables_offset (256)  menu_count * 2
//   3      menu text (list block, xor)    end of 2             menu_text_size
//   4      keyword text (list block, xor) end of 3             keyword_text_size
//   5      index                          end of 4             entry_count * 11
//   6      flag name text (list, xor)     end of 5             flag_text_size
//   7      entry records (each xor)       after 6              per index record
//
// Header:
//
//   offset  width  field
//   0x00    150    header text: notice CR LF comment CR LF 0x1A, zero padded
//   0x96    word   entry_count
//   0x98    word   keyword_text_size
//   0x9A    word   menu_count (always 4)
//   0x9C    word   item_total
//   0x9E    word   menu_text_size
//   0xA0    word   entry_buffer_size
//   0xA2    word   header_sum (of the six words above, mod 65536)
//   0xA4    word   notice_sum (text_sum of the notice)
//   0xA6    word   reserved, 0
//   0xA8    word   flag_count (0..8)
//   0xAA    word   flag_text_size
//   0xAC    word   also_capacity (>= 50, >= largest see-also count + 1)
//   0xAE    word   default_entry
//   0xB0    word   version_major, 0xB2 version_minor1, 0xB4 version_minor2
//   0xB6    byte   scramble_key; 0xB7 its sign extension
//   0xB8    dword  tables_offset (always 256)
//   0xBC    68     zero
//
// Index record (11 bytes, keyword order):
//
//   offset  width  field
//   0       word   0 in the file (a reader's copy keeps its keyword here)
//   2       dword  offset of the entry record
//   6       word   size of the record, 1..32767
//   8       byte   category (0xFF or >= category count: none)
//   9       byte   type (likewise)
//   10      byte   flags, bit j = flag name j
//
// Entry record, in clear:
//
//   offset  width   field
//   0       word    has_output
//   2       word    protect
//   4       word    also_count M
//   6       M words also (index numbers)
//   6+2M    ...     syntax 0xFF action 0xFF return 0xFF
//   then    ...     detail: lines ending in 0x00; 0xFF n = run of n blanks
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// ---- layout constants -----------------------------------------------------

constexpr size_t format_header_bytes = 256;
constexpr size_t format_header_text_max = 0x96;  // 150 bytes of header text
constexpr size_t format_notice_max = 50;
constexpr size_t format_comment_max = 80;
// The longest keyword: the reader's entry line and keyword line hold this
// many characters, and the compiler keeps this many of a keyword.
constexpr size_t format_keyword_width = 24;

constexpr size_t format_entry_count_at = 0x96;
constexpr size_t format_keyword_text_size_at = 0x98;
constexpr size_t format_menu_count_at = 0x9A;
constexpr size_t format_item_total_at = 0x9C;
constexpr size_t format_menu_text_size_at = 0x9E;
constexpr size_t format_entry_buffer_size_at = 0xA0;
constexpr size_t format_header_sum_at = 0xA2;
constexpr size_t format_notice_sum_at = 0xA4;
constexpr size_t format_reserved_at = 0xA6;
constexpr size_t format_flag_count_at = 0xA8;
constexpr size_t format_flag_text_size_at = 0xAA;
constexpr size_t format_also_capacity_at = 0xAC;
constexpr size_t format_default_entry_at = 0xAE;
constexpr size_t format_version_major_at = 0xB0;
constexpr size_t format_version_minor1_at = 0xB2;
constexpr size_t format_version_minor2_at = 0xB4;
constexpr size_t format_scramble_key_at = 0xB6;
constexpr size_t format_key_sign_at = 0xB7;
constexpr size_t format_tables_offset_at = 0xB8;

constexpr uint32_t format_tables_offset = 256;
constexpr uint16_t format_menu_count = 4;
constexpr uint16_t format_flag_max = 8;
constexpr uint16_t format_also_capacity_min = 50;
constexpr uint8_t format_separator = 0xFF;  // list block separator, in clear
constexpr uint8_t format_no_number = 0xFF;  // category/type: none

constexpr size_t format_index_record_bytes = 11;
constexpr size_t format_index_offset_at = 2;
constexpr size_t format_index_size_at = 6;
constexpr size_t format_index_category_at = 8;
constexpr size_t format_index_type_at = 9;
constexpr size_t format_index_flags_at = 10;

constexpr size_t format_record_has_output_at = 0;
constexpr size_t format_record_protect_at = 2;
constexpr size_t format_record_also_count_at = 4;
constexpr size_t format_record_also_at = 6;
constexpr int32_t format_record_size_max = 32767;

// Menus the data file supplies, in the order of the count words and text.
enum format_menu { format_menu_help, format_menu_info, format_menu_category, format_menu_type };

// The reader holds its tables in one 64 KiB data segment whose first part is
// its fixed data (save slot buffers, DTA, keyword buffers, the pop-up stack).
// The tables get the rest. The fixed data is this size exactly (its layout is
// in reader/core/core.h); the compiler warns when a file's requirement passes the ceiling.
constexpr uint32_t format_reader_segment_bytes = 65536;
constexpr uint32_t format_reader_fixed_bytes = 18288;
constexpr uint32_t format_table_ceiling = format_reader_segment_bytes - format_reader_fixed_bytes;

// ---- little-endian access -------------------------------------------------

inline uint16_t format_get_word(const uint8_t* at) { return uint16_t(at[0] | (at[1] << 8)); }
inline uint32_t format_get_dword(const uint8_t* at)
{
    return uint32_t(at[0]) | (uint32_t(at[1]) << 8) | (uint32_t(at[2]) << 16) | (uint32_t(at[3]) << 24);
}
inline void format_put_word(uint8_t* at, uint16_t value)
{
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
}
inline void format_put_dword(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        at[i] = uint8_t(value >> (8 * i));
}

// ---- the header as values -------------------------------------------------

struct format_header {
    uint16_t entry_count = 0;
    uint16_t keyword_text_size = 0;
    uint16_t menu_count = format_menu_count;
    uint16_t item_total = 0;
    uint16_t menu_text_size = 0;
    uint16_t entry_buffer_size = 0;
    uint16_t header_sum = 0;
    uint16_t notice_sum = 0;
    uint16_t flag_count = 0;
    uint16_t flag_text_size = 0;
    uint16_t also_capacity = format_also_capacity_min;
    uint16_t default_entry = 0;
    uint16_t version_major = 0;
    uint16_t version_minor1 = 0;
    uint16_t version_minor2 = 0;
    uint8_t scramble_key = 0;
    uint32_t tables_offset = format_tables_offset;
    char notice[format_notice_max + 1] = {};    // zero-terminated
    char comment[format_comment_max + 1] = {};  // zero-terminated
};

// header_sum_of: the word sum of the six words at 0x96..0xA0.
uint16_t header_sum_of(const uint8_t header[format_header_bytes]);
// text_sum: bytes taken as signed 8-bit numbers, summed mod 65536.
uint16_t text_sum(const uint8_t* text, size_t length);
// unscramble: XOR every byte with the key, in place (also scrambles).
void unscramble(uint8_t* bytes, size_t length, uint8_t key);

// Reads the fields of a 256-byte header. The notice is the header text up to
// the first CR (at most 50 bytes); the comment the text after the first
// CR LF up to the next CR (at most 80). Never reads past the 256 bytes.
void format_parse_header(const uint8_t header[format_header_bytes], format_header* out);

// Validation a reader makes: the header sum and the notice sum match.
bool format_header_valid(const uint8_t header[format_header_bytes]);

// Builds the 256 bytes of a header from values: header text from notice and
// comment, the sums computed here (header_sum and notice_sum in `values` are
// ignored), key sign extension, tables_offset 256, the rest zero.
void format_build_header(const format_header* values, uint8_t header[format_header_bytes]);

// The memory a reader needs for a file's tables, from its header values.
// 0 when it does not fit in 16 bits (the file is then unusable).
uint16_t format_requirement(const format_header* header);
// The same sum without the 16-bit cut, for messages.
uint32_t format_requirement_wide(const format_header* header);

// ---- entry records as the compiler writes them ------------------------------

// A record's size: its three words, the see-also references, the syntax,
// action and return texts (an empty one is stored as one blank) each with
// its separator, then the packed detail.
constexpr uint32_t format_record_size(uint32_t also_count, uint32_t syntax_length, uint32_t action_length,
                                      uint32_t return_length, uint32_t packed_detail_bytes)
{
    return uint32_t(format_record_also_at) + 2 * also_count + (syntax_length ? syntax_length : 1) +
           (action_length ? action_length : 1) + (return_length ? return_length : 1) + 3 + packed_detail_bytes;
}
// The room the reader's table of a record's detail lines takes beside the
// record in the entry buffer; entry_buffer_size is the largest record and
// the largest reserve.
constexpr uint32_t format_line_reserve(uint32_t detail_lines) { return 2 * detail_lines + 60; }

// In packed detail text a run of blanks is this marker and a count byte.
constexpr uint8_t format_blank_run = 0xFF;
constexpr unsigned format_blank_run_max = 255;  // the count is one byte

// Packs detail text as a record stores it: trailing blanks and line ends
// go, lines end in 0x00, runs of 3 or more blanks become 0xFF and a count,
// a 0xFF byte (a no-break space) a run of one, and a 0x00 ends the text.
// `out` holds 2 length + 1 bytes. Returns the packed size; *line_breaks
// gets the number of line breaks in the text, the larger of its CR and LF
// counts, from which the line reserve is counted.
size_t format_pack_detail(const uint8_t* detail, size_t length, uint8_t* out, uint32_t* line_breaks);

// Text looked at sixteen bytes at a time: the compiler makes what is done
// to these one vector instruction. A comparison gives 0xFF in each byte
// where it holds, 0 in the others.
typedef uint8_t format_bytes16 __attribute__((vector_size(16)));
inline format_bytes16 format_load16(const uint8_t* at)
{
    format_bytes16 bytes;
    std::memcpy(&bytes, at, sizeof bytes);
    return bytes;
}
// The place of the first byte of `flags` (comparison results) that is
// set, or 16 when none is.
inline unsigned format_first_flag16(format_bytes16 flags)
{
    uint64_t halves[2];
    std::memcpy(halves, &flags, sizeof halves);
    if (halves[0])
        return unsigned(__builtin_ctzll(halves[0])) / 8;
    return halves[1] ? 8 + unsigned(__builtin_ctzll(halves[1])) / 8 : 16;
}

// 0x80 in each byte of `word` that equals `byte`, 0 in the others: text
// looked at eight bytes at a time.
inline uint64_t bytes_equal(uint64_t word, uint8_t byte)
{
    const uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    uint64_t v = word ^ (0x0101010101010101ull * byte);
    return ~(((v & low7) + low7) | v | low7);
}

// ---- list blocks ----------------------------------------------------------

// split_list_block: cuts an unscrambled list block in place, replacing each
// 0xFF separator by 0x00, and stores the offset of each string's start in
// `starts` (at most `max_strings`). A final string without a separator is
// counted too. Returns the number of strings found (which may pass
// max_strings; only the first max_strings offsets are stored).
size_t split_list_block(uint8_t* block, size_t size, uint16_t* starts, size_t max_strings);

// ---- keyword order --------------------------------------------------------

// Keyword order: bytes compared as unsigned after mapping a-z to A-Z; a
// leading part sorts first. Returns <0, 0 or >0.
int keyword_compare(const uint8_t* a, size_t a_length, const uint8_t* b, size_t b_length);
int keyword_compare(const char* a, const char* b);
inline uint8_t keyword_upper(uint8_t c) { return (c >= 'a' && c <= 'z') ? uint8_t(c - 32) : c; }

// ---- detail lines ---------------------------------------------------------

// plain_line: the plain-text expansion of one stored detail line starting at
// `line`, reading at most `available` bytes (the line ends at its 0x00 or at
// the end of what is available). Writes at most `capacity` bytes to `out`,
// the final CR included when it fits; what would pass `capacity` is cut.
// Bytes of `out` past the returned count (but inside `capacity`) may be
// written over too.
// Returns the number of bytes written; *consumed (when not null) gets the
// number of bytes of the stored line read, its 0x00 included.
size_t plain_line(const uint8_t* line, size_t available, uint8_t* out, size_t capacity,
                  size_t* consumed = nullptr);

// ---- marked entries -------------------------------------------------------
//
// A marked entry stands for a page that lives in another data file of the
// library (a see-also target the import put elsewhere, or an author's own
// pointer). It is an ordinary record with two things set:
//
//   has_output  format_mark_output (2); the compiler writes it only for an
//               entry with a \mark tag, and 0 or 1 otherwise, so an
//               ordinary source never gives a marked entry
//   syntax      "See TARGET in FILE": TARGET the keyword to look up (it may
//               differ from the entry's own: "kill(1)" names "kill"), FILE
//               the data file's DOS name, no drive or directory (MAN1_01.KVH)
//
// A reader that knows nothing of marks shows the entry as one whose syntax
// line says where the page is.
constexpr uint16_t format_mark_output = 2;
constexpr size_t format_mark_target_max = 96;  // longest keyword the import keeps
constexpr size_t format_mark_file_max = 12;    // an 8.3 name

struct format_mark {
    char target[format_mark_target_max + 1] = {};  // zero-terminated
    char file[format_mark_file_max + 1] = {};      // zero-terminated
};

// Reads the mark of a record whose has_output word is `has_output` and
// whose syntax text is `syntax` (length bytes, no separator). False, with
// `out` emptied, when the record is not marked or its syntax is not of the
// mark's form (the entry is then read as an ordinary one).
bool format_parse_mark(uint16_t has_output, const uint8_t* syntax, size_t length, format_mark* out);

// The syntax text of a mark, zero-terminated, into `out`. Returns its
// length, or 0 when the target or file is empty, too long, or would not
// fit `capacity` (terminator included).
size_t format_build_mark(const char* target, const char* file, char* out, size_t capacity);

// ---- the configuration file (CONFIG.KVH) ------------------------------------
//
// The reader's options and the data file in use, written by "Options save"
// and read by the reader at start-up and by the maker's READCONFIG (all
// words little-endian):
//
//   offset  size  field
//   0       2     length of the settings block in words, header included: 11
//   2       2     check sum: the 16-bit sum of the option words the length
//                 names (length - 2 of them, from offset 4)
//   4       2     pop-up key
//   6       2     auto word look-up (0, 1)
//   8       2     detail screen (1 shown, 2 not)
//   10      2     box colour
//   12      2     text colour
//   14      2     highlight colour
//   16      2     screen colour
//   18      2     note colour
//   20      2     menus (0, 1)
//   22      65    path of the data file in use, terminated; zeros after it
//
// Parsing checks the block and hands out its words as they stand; the rules
// for taking them (which pop-up keys, which detail screens, the path's
// terminator) are the reader's.

constexpr uint16_t format_config_block_words = 11;
constexpr size_t format_config_block_bytes = format_config_block_words * 2;
constexpr size_t format_config_path_bytes = 65;
constexpr size_t format_config_bytes = format_config_block_bytes + format_config_path_bytes;

constexpr size_t format_config_length_at = 0;
constexpr size_t format_config_sum_at = 2;
constexpr size_t format_config_popup_key_at = 4;
constexpr size_t format_config_auto_lookup_at = 6;
constexpr size_t format_config_detail_screen_at = 8;
constexpr size_t format_config_box_colour_at = 10;
constexpr size_t format_config_text_colour_at = 12;
constexpr size_t format_config_highlight_colour_at = 14;
constexpr size_t format_config_screen_colour_at = 16;
constexpr size_t format_config_note_colour_at = 18;
constexpr size_t format_config_menus_at = 20;
constexpr size_t format_config_path_at = 22;
static_assert(format_config_menus_at + 2 == format_config_block_bytes, "nine option words after the length and the sum");

// The option words of the settings block, as stored.
struct format_config {
    uint16_t popup_key = 0;
    uint16_t auto_lookup = 0;
    uint16_t detail_screen = 0;
    uint16_t box_colour = 0;
    uint16_t text_colour = 0;
    uint16_t highlight_colour = 0;
    uint16_t screen_colour = 0;
    uint16_t note_colour = 0;
    uint16_t menus = 0;
};

// Checks a settings block and reads its nine option words into *out. A
// block length outside 2-11 counts as a wrong check sum: one above 11 would
// reach past the block, one below 2 would leave out the sum's own word.
// False when the check fails (*out is then untouched).
bool format_parse_config(const uint8_t block[format_config_block_bytes], format_config* out);
// Builds a settings block of 11 words from the option words, its sum made
// here.
void format_build_config(const format_config& values, uint8_t block[format_config_block_bytes]);
