// The manual page importer: the system's manual pages as help sources and
// data files. A page's roff source gives the fields of its entries (names,
// synopsis, description, return value, see-also names); `man` renders the
// page for the detail text; the entries are split into as many sources as
// the reader's table ceiling asks for, each compiled to a data file.
//
// The importer runs on the host. The one thing it needs of the simulated
// PC, the compile of a source, is handed in by the program that runs it.
//
// Everything read here comes from outside (page files, the formatter's
// output) and is taken as text to convert, never as anything that can
// change what a command or path does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// ---- import_man.cpp: the command ----------------------------------------------

// How a source becomes a data file. `compile` runs in a child process the
// importer forked for it (the PC is one per process): it compiles the
// source at host path `source` to `data`, its log beside it, with the
// required-entries file `required` ("" for the program's own), and returns
// the compiler's status.
struct import_compile_link {
    int (*compile)(void* context, const std::string& source, const std::string& data,
                   const std::string& required) = nullptr;
    void* context = nullptr;
};

// `kvbuild import-man ARGUMENTS`: argv[0] is the command's name. Returns the
// exit code.
int import_man_main(int argc, char** argv, const import_compile_link* link);

// ---- roff.cpp: what a page's source says ------------------------------------

struct man_see_also {
    std::string name;
    std::string section;  // as written: "3", "3type", "7"
};

struct man_facts {
    std::string title;                      // the .TH line's title, or ""
    std::string title_section;              // the .TH line's section, or ""
    std::vector<std::string> names;         // the NAME section's names, in order
    std::string description;                // NAME's text after "\-"
    std::vector<std::string> declarations;  // the synopsis, one declaration a line
    std::string return_sentence;            // RETURN VALUE's first sentence
    std::vector<std::string> return_sentences;  // all of RETURN VALUE's, in order
    std::string exit_sentence;              // EXIT STATUS's first sentence
    std::vector<std::string> return_mentions;  // DESCRIPTION's sentences that say "return"
    std::vector<std::string> usages;        // the synopsis, each run of lines between breaks joined
    std::vector<man_see_also> see_also;     // SEE ALSO, in page order
    std::string so_target;                  // a ".so" stub's target, else ""
};

// The bytes of a page file, unpacked when it is gzip-compressed. False with
// *message set when it cannot be read or unpacked.
bool man_read_page(const std::string& path, std::string* text, std::string* message);

// Reads the facts out of a page's roff source. Texts come out in UTF-8.
void man_parse_page(const std::string& source, man_facts* facts);

// The kinds a name can have in a synopsis.
extern const char* const man_kind_function;
extern const char* const man_kind_macro;
extern const char* const man_kind_type;
extern const char* const man_kind_variable;
extern const char* const man_kind_other;

// The first synopsis declaration that declares `name` (a function, a
// #define, a typedef, a struct, a variable), or "" with the kind "Other".
std::string man_declaration_of(const man_facts& facts, const std::string& name, const char** kind);

// `text` cut to at most `limit` bytes, at the last blank that leaves
// something (a hard cut when there is none).
std::string man_cut_at_word(const std::string& text, size_t limit);
// The same, with "..." at the end when it was cut (within the limit).
std::string man_cut_with_dots(const std::string& text, size_t limit);

// An entry's own fields, by the kind of page: for functions (sections 2,
// 3 and the named library sections) the declaration of its name or the
// first #include, and the sentence of RETURN VALUE that names it (else the
// first); for commands (1, 6, 8) the first usage line that starts with its
// name and the first sentence of EXIT STATUS; for 4, 5 and 7 the
// synopsis's first line and no return line. Texts in UTF-8, uncut.
struct man_fields {
    std::string syntax, result;
    const char* kind = nullptr;
};
man_fields man_fields_of(const man_facts& facts, const std::string& name, const std::string& section);

// ---- render.cpp: the formatter and its output ----------------------------------

// Counts of what the text conversion could not keep as it was.
struct man_text_counts {
    unsigned long unmapped = 0;  // characters with no code page 437 form or look-alike
};

// UTF-8 text to code page 437 bytes for a field: characters the code page
// lacks take their look-alike, or '?' (counted). Control characters and
// the bytes the data file gives a meaning (0xFF) become blanks.
std::string man_to_cp437(const std::string& utf8, man_text_counts* counts);

// What the reader's window shows of a detail line, and the mark that
// starts the rest of a wider line of the page's text (code page 437 0x10,
// a right-pointing triangle no page's text starts a line with).
constexpr size_t man_detail_width = 77;
constexpr uint32_t man_continuation_mark = 0x25BA;

// The detail lines of a page as `man` rendered it (UTF-8, with backspace
// overstrikes for bold and underline): bold as the highlight code, underline
// as the note code, the page's own backslashes doubled, trailing blanks and
// blank lines at the end dropped. The synopsis stands between a
// "Begin output" and an "End output" line. No line shows wider than the
// window: a wider one is broken (see fit_width in render.cpp).
std::vector<std::string> man_detail_lines(const std::string& rendered, man_text_counts* counts);
// The same lines as one text, each with its CR LF, and their count.
std::string man_detail_text(const std::string& rendered, man_text_counts* counts, uint32_t* line_count);

// Cuts what one formatter wrote for several pages into one rendering per
// page: the first starts the output, each next one at the line that starts
// with its header ("title(section)" and a blank; overstrikes aside). False
// when a header is not found or a page would hold nothing but it.
bool man_split_rendering(const std::string& output, const std::vector<std::string>& headers,
                         std::vector<std::string>* pieces);

struct man_render_job {
    std::string path;    // the page file
    std::string header;  // "title(section)" its rendering starts with, when known
    size_t bytes = 0;    // the page file's size
    std::string output;  // what the formatter wrote
    std::string error;   // its first line of complaint when it failed
    bool empty = false;  // it rendered to nothing, without complaint
    bool ok = false;
};

// Renders every job's page with `man -l` at 77 columns, hyphenation and
// justification off, `jobs` at a time; small pages whose header is known
// go to one man several at a time, and again one by one when their output
// cannot be cut at their headers. `progress` is called after each page
// with the number done and the job just finished (its output is complete). False when the formatter cannot be started at all
// (*message says why); pages it fails on have ok false.
bool man_render_all(std::vector<man_render_job>* jobs, unsigned parallel,
                    const std::function<void(size_t, size_t)>& progress,
                    const volatile int* stop, std::string* message);

// ---- book.cpp: entries, continuation, files ----------------------------------

constexpr size_t man_entry_bytes_max = 16384;  // from the CR before \keyword to the one before \end
constexpr size_t man_syntax_max = 256;
constexpr size_t man_line_max = 76;  // action and return
constexpr size_t man_also_max = 256;

// Lines kept in a spool file rather than in memory.
struct man_spooled {
    uint64_t at = 0;
    uint32_t bytes = 0, lines = 0, packed = 0;
};

// Appends text to a file that holds what waits for a later phase (the
// file is unlinked once open, so nothing of it outlives the run), and reads
// it back; both from any thread.
struct man_spool;
man_spool* man_spool_open(const std::string& directory, std::string* message);
void man_spool_close(man_spool* spool);
// Puts the lines (each with its CR LF); false when the file cannot take them.
bool man_spool_put(man_spool* spool, const std::vector<std::string>& lines, man_spooled* where);
// Puts lines given as one text, each with its CR LF, and their count.
bool man_spool_put_text(man_spool* spool, const std::string& text, uint32_t line_count, man_spooled* where);
// Puts bytes as they are (where->lines and ->packed stay 0).
bool man_spool_put_bytes(man_spool* spool, const std::string& bytes, man_spooled* where);
bool man_spool_get(man_spool* spool, const man_spooled& where, std::vector<std::string>* lines);
bool man_spool_bytes(man_spool* spool, const man_spooled& where, std::string* out);

// One entry of a source, its texts in code page 437.
struct man_entry {
    std::string keyword;
    std::string category;
    std::string type;
    std::string syntax, action, result;
    std::vector<std::string> also_candidates;  // continuation links first, then SEE ALSO names
    std::vector<std::string> also_sections;    // the section group each candidate must be in ("" = any)
    bool info = false;
    unsigned part = 1;
    bool named_page = false;          // from the page whose file bears its name
    std::string mark;                 // "TARGET in FILE" for a marked entry, else ""
    std::vector<std::string> detail;  // lines, codes and doubled backslashes in place
    std::string also;                 // the \also value chosen for its file
    // Where the detail lines wait on disk while `detail` is empty: the
    // bytes as the source holds them (each line and its CR LF), their
    // count, and their size as the compiler packs them.
    man_spooled spooled;
};

// The entries of one name of a page: the first, then "NAME (part 2)", "NAME (part 3)"
// when the detail text passes what one entry holds, each linked to the next
// and the previous one, each but the last saying where the page goes on.
std::vector<man_entry> man_continue_entries(man_entry whole);

// The length of an entry's source text, CR before \keyword to CR before
// \end, with its \also value as long as it may become.
size_t man_entry_source_bytes(const man_entry& entry, size_t also_bytes);

// What one entry takes of the reader's tables, as the file plans count it:
// the plans need no more of an entry than this. The names point at strings
// the caller keeps.
struct man_entry_size {
    const std::string* keyword = nullptr;
    const std::string* category = nullptr;
    const std::string* type = nullptr;
    bool info = false;
    bool continuation = false;  // a part after the first
    uint32_t record = 0;        // the record's size, every also candidate resolved
    uint32_t reserve = 0;       // its line table reserve
    uint32_t references = 0;    // also candidates that may resolve
};
// The figures of an entry; the names point into `entry`.
man_entry_size man_size_of(const man_entry& entry);

// What the compiler makes of the required entries alone, from a data file
// compiled without entries of its own (its header and index).
struct man_base_tables {
    uint32_t entry_count = 0, keyword_text_size = 0, menu_text_size = 0, item_total = 0;
    uint32_t largest_record = 0, largest_reserve = 60, also_capacity = 50;
};
bool man_read_base(const std::string& data_path, man_base_tables* base, std::string* message);

// The requirement the reader's loader computes for a data file holding
// `entries` (in keyword order) and the required entries, with every also
// candidate that could resolve counted: never below what the compiler
// writes.
uint32_t man_requirement(const man_base_tables& base, const std::vector<const man_entry*>& entries);
uint32_t man_requirement_of_sizes(const man_base_tables& base, const man_entry_size* sizes, size_t count);

// Where the entries of one lane go: runs of entries (in keyword order,
// each name followed by its continuations), cut at letter boundaries,
// within a letter when one letter alone passes the ceiling, never between a
// name and its continuations.
struct man_file_plan {
    size_t first = 0, count = 0;  // into the group's sorted entries
    uint32_t requirement = 0;     // the estimate it was chosen by
};
// False when a single name and its continuations alone pass the ceiling.
bool man_plan_files(const man_base_tables& base, const std::vector<man_entry>& sorted, uint32_t ceiling,
                    std::vector<man_file_plan>* plans, std::string* message);
// The same for the entries [first, first + count) of `sorted` alone; the
// plans' positions are into `sorted`.
bool man_plan_range(const man_base_tables& base, const std::vector<man_entry>& sorted, size_t first, size_t count,
                    uint32_t ceiling, std::vector<man_file_plan>* plans, std::string* message);
// The same over the entries' figures alone.
bool man_plan_sizes(const man_base_tables& base, const std::vector<man_entry_size>& sorted, size_t first,
                    size_t count, uint32_t ceiling, std::vector<man_file_plan>* plans, std::string* message);

// Writes the source text (code page 437, CR LF) of one file; the detail
// lines of entries that wait in `spool` are read from it. False, with
// *message, when the file cannot be written or the lines read.
bool man_write_source(const std::string& path, const std::string& notice, const std::string& comment,
                      const std::vector<const man_entry*>& entries, man_spool* spool, std::string* message);
// The same with the entries made one at a time: `next` fills the entry
// and returns true, or returns false after the last one (or, with
// *message set, when it cannot make it).
bool man_write_source_from(const std::string& path, const std::string& notice, const std::string& comment,
                           const std::function<bool(man_entry*, std::string*)>& next, man_spool* spool,
                           std::string* message);

// The section group a section belongs to: 1ssl is "1", 2type "2"; 3type,
// 3const, 3head and 3ssl are "3", 5ssl "5", 7ssl "7"; any other is its own.
std::string man_section_group(const std::string& section);

// ---- files.cpp: names, the list and the stamp ---------------------------------
//
// A file's name is an 8.3 name, lower case on the host (the DOS names are
// read without regard to case): "man" + the section's code + "_" + a
// number for a section's own files (man1_01.kvh), "man_" + the code + a
// three-digit number for the files of a large family of names
// (man_1001.kvh). Codes are the section's digit, or a letter for a named
// section, so that sections 1, 2 and 3 list first, then the others, then
// the families.

// The lines of a text, without their LF or CR LF.
std::vector<std::string> import_split_lines(const std::string& text);

// The code of a section group that has one fixed ("1", "P" for 3perl), or "".
std::string import_fixed_code(const std::string& group);
// Whether a letter is a named section's fixed code.
bool import_code_is_fixed(const std::string& code);
// The fixed codes of named sections, "1p A, 3p B, ...", for the help.
std::string import_codes_help();
std::string import_file_name(const std::string& code, bool family, unsigned number);
// False when `name` is not a name import_file_name gives.
bool import_parse_file_name(const std::string& name, std::string* code, bool* family, unsigned* number);
// A name of the earlier form, before the files had 8.3 names
// (man3-a-c.kvh), and the section group it held.
bool import_earlier_name(const std::string& name);
std::string import_earlier_group(const std::string& name);

// import-man.list: a heading line, then one line for each file:
//   NAME <Tab> SECTION GROUP <Tab> CODE <Tab> FAMILY ("" for none) <Tab> FIRST KEYWORD
// A re-import reads each file's range from it. A list of the earlier form
// (file names alone) gives only the names to remove.
struct import_list_file {
    std::string name, group, code, family, first;
};
struct import_list {
    bool usable = false;  // the heading and every line were sound
    std::vector<import_list_file> files;
    std::vector<std::string> earlier;  // names of the earlier form
};
// False (with nothing of the new form kept) for a list that is damaged,
// foreign or of another version.
bool import_read_list(const std::string& text, import_list* list);
std::string import_list_text(const std::vector<import_list_file>& files);

// import-man.stamp: a heading line, then a block for each imported section
// group: its name, the importer's version, the manpath, and the
// modification time and entry count of each page directory it reads.
std::string import_stamp_block(const std::string& group, const std::string& version, const std::string& manpath,
                               const std::vector<std::string>& directories);
// The blocks by section group; false for a stamp that is damaged or foreign.
bool import_read_stamp(const std::string& text, std::map<std::string, std::string>* blocks);
std::string import_stamp_text(const std::map<std::string, std::string>& blocks);
