// KVM: parameters, the five files, the order of the phases, Finish, and
// the progress field, log and Escape poll that the phases share.
#include <cstring>
#include <new>

#include "format/format.h"
#include "maker/compiler/compiler_internal.h"
#include "platform/bios_keyboard.h"
#include "platform/bios_video.h"
#include "platform/dos_file.h"

compiler_state compiler;

namespace {

compiler_summary last_summary;

// The log is written in pieces of about this size.
constexpr size_t log_flush_bytes = 8192;

void upper_in_place(std::string* text)
{
    for (char& c : *text)
        if (c >= 'a' && c <= 'z')
            c = char(c - 32);
}

void flush_log()
{
    if (compiler.log_handle == no_handle || compiler.log_pending.empty())
        return;
    // A log that cannot be written is not worth stopping a compilation for.
    // It goes out as it is made, so that a compile that is killed leaves
    // its log as far as it got.
    write_unbuffered(compiler.log_handle, reinterpret_cast<const uint8_t*>(compiler.log_pending.data()),
                compiler.log_pending.size());
    compiler.log_pending.clear();
}

void close_handle(uint16_t* handle)
{
    if (*handle != no_handle) {
        io_release(*handle);
        dos_close(*handle);
    }
    *handle = no_handle;
}

bool open_failed(const std::string& name, int status)
{
    log_line("ERROR: Can't open file " + name + "\n");
    compiler.status = status;
    return false;
}

// The data file: an existing one must be writable (it is opened for
// writing, not truncated); the new one is a private temporary in the
// directory where the file truly lives, so that a link is replaced where it
// points, and is put in place only at the end.
bool open_data_file()
{
    uint16_t handle = 0;
    uint16_t error = dos_open(compiler.data_name.c_str(), dos_access_write, &handle);
    if (error == dos_ok)
        dos_close(handle);
    else if (error != dos_error_file_not_found)
        return open_failed(compiler.data_name, compiler_open_data);
    char true_name[dos_path_max];
    if (dos_true_name(compiler.data_name.c_str(), true_name) != dos_ok)
        return open_failed(compiler.data_name, compiler_open_data);
    if (dos_create_temporary(true_name, false, &compiler.data_handle) != dos_ok) {
        compiler.data_handle = no_handle;
        return open_failed(compiler.data_name, compiler_open_data);
    }
    return true;
}

// Creating the log over a source, or putting the data file in place over
// one, would destroy the text being compiled: such a name is a file that
// cannot be opened for writing.
bool names_a_source(const std::string& name)
{
    return dos_same_file(name.c_str(), compiler.primary_name.c_str()) ||
           dos_same_file(name.c_str(), compiler.required_name.c_str());
}

bool open_files()
{
    if (names_a_source(compiler.log_name) ||
        dos_create(compiler.log_name.c_str(), 0, &compiler.log_handle) != dos_ok) {
        compiler.log_handle = no_handle;
        compiler.status = compiler_open_log;
        return false;
    }
    if (names_a_source(compiler.data_name))
        return open_failed(compiler.data_name, compiler_open_data);
    if (!open_data_file())
        return false;
    if (dos_open(compiler.required_name.c_str(), dos_access_read, &compiler.required_handle) != dos_ok) {
        compiler.required_handle = no_handle;
        return open_failed(compiler.required_name, compiler_open_required);
    }
    if (dos_open(compiler.primary_name.c_str(), dos_access_read, &compiler.primary_handle) != dos_ok) {
        compiler.primary_handle = no_handle;
        return open_failed(compiler.primary_name, compiler_open_primary);
    }
    // The work file is scratch: made where its name says, never given one.
    if (dos_create_temporary(compiler.work_name.c_str(), true, &compiler.work_handle) != dos_ok) {
        compiler.work_handle = no_handle;
        return open_failed(compiler.work_name, compiler_open_work);
    }
    return true;
}

// Closes everything; the work file always goes, the new data file unless
// it is put in place.
void close_files(bool keep_data)
{
    if (compiler.data_handle != no_handle) {
        // Closing the new data file without putting it in place throws it
        // away.
        if (keep_data && dos_commit_temporary(compiler.data_handle, compiler.data_name.c_str()) != dos_ok) {
            log_line("ERROR: Can't put file " + compiler.data_name + " in place\n");
            compiler.status = compiler_write_entries;
        } else if (!keep_data) {
            dos_close(compiler.data_handle);
        }
        io_release(compiler.data_handle);
    }
    compiler.data_handle = no_handle;
    close_handle(&compiler.required_handle);
    close_handle(&compiler.primary_handle);
    close_handle(&compiler.work_handle);
}

void close_log()
{
    flush_log();
    close_handle(&compiler.log_handle);
}

void run_phases()
{
    scan_entries(compiler.primary_handle, compiler.primary_key, 1, 0, &compiler.primary_entries);
    if (compiler.status)
        return;
    scan_entries(compiler.required_handle, compiler_required_key, 0, uint32_t(compiler.primary_entries.size()),
                 &compiler.required_entries);
    if (compiler.status)
        return;
    apply_default_record_rule();
    sort_entries();
    if (compiler.status)
        return;
    compiler.here_offset = -1;
    if (compiler.sorted_entries.size() > 0xFFFF) {
        log_limit("entry count", compiler.sorted_entries.size(), 0xFFFF);
        return;
    }
    parse_header_tags();
    if (compiler.status)
        return;
    progress_blank();
    pass_two();
    if (compiler.status)
        return;
    write_data_file();
}

bool parameters_valid(const maker_arguments& arguments)
{
    if (arguments.size() != 8)
        return false;
    static const maker_kind kinds[8] = {maker_string, maker_string, maker_string, maker_string,
                                        maker_string, maker_number, maker_number, maker_string};
    for (size_t i = 0; i < 8; i++)
        if (arguments[i].kind != kinds[i])
            return false;
    // The header tags are read into the buffer in one piece.
    return arguments[7].text.size() >= compiler_buffer_min;
}

}  // namespace

void compiler_reset()
{
    compiler = compiler_state();
    io_reset();
}

// ---- the frame ------------------------------------------------------------

void show_progress(const char* text)
{
    uint16_t done = 0;
    dos_write(dos_stdout, text, uint16_t(std::strlen(text)), &done);
}

void progress_home() { bios_set_cursor(0, compiler.progress_row, compiler.progress_column); }

void progress_blank()
{
    progress_home();
    show_progress("                   ");  // 19 blanks: the width of the field
    progress_home();
}

void log_line(const std::string& text)
{
    if (compiler.log_handle == no_handle || !io_settle())
        return;
    for (char c : text) {
        if (c == '\n')
            compiler.log_pending += '\r';
        compiler.log_pending += c;
    }
    if (compiler.log_pending.size() >= log_flush_bytes)
        flush_log();
}

namespace {

// Notes a log line as a finding, placed `offset` bytes into the current
// entry's text.
void note_finding(bool error, const std::string& text, size_t offset)
{
    compiler_finding finding;
    finding.error = error;
    if (compiler.here_offset >= 0) {
        finding.source = compiler.here_from_primary ? compiler_primary_source : compiler_required_source;
        finding.offset = uint32_t(compiler.here_offset + int64_t(offset));
    }
    finding.text = text;
    while (!finding.text.empty() && finding.text.back() == '\n')
        finding.text.pop_back();
    compiler.findings.push_back(std::move(finding));
}

}  // namespace

void compiler_here(uint16_t from_primary, uint32_t source_offset)
{
    compiler.here_from_primary = from_primary;
    compiler.here_offset = source_offset;
}

void log_warning(const std::string& text) { log_warning_at(text, 2); }

void log_warning_at(const std::string& text, size_t offset)
{
    if (!io_settle())
        return;
    compiler.warning_count++;
    note_finding(false, text, offset);
    log_line(text);
}

void log_error(const std::string& text)
{
    if (!io_settle())
        return;
    note_finding(true, text, 2);
    log_line(text);
}

void log_format_error(const std::string& line)
{
    if (!io_settle())
        return;
    note_finding(true, line, 2);
    log_line(line + "\n");
    compiler.error_line = line;
    compiler.status = compiler_no_memory;
}

void log_limit(const char* what, uint64_t value, uint64_t limit)
{
    log_format_error(std::string("ERROR: ") + what + " " + std::to_string(value) + " passes the limit of " +
                     std::to_string(limit) + ".");
}

bool escape_waiting()
{
    uint16_t key_word = 0;
    // A write refused but not yet met is where the compile stops first.
    return bios_check_key(&key_word) && (key_word & 0xFF) == 0x1B && io_settle();
}

namespace {

// The phases treat an entry as a zero-terminated text: the `count` bytes
// in compiler.entry_text end at their first zero byte.
void end_entry_text(size_t count, size_t* length)
{
    uint8_t* text = compiler.entry_text.data();
    text[count] = 0;
    const void* zero = std::memchr(text, 0, count);
    *length = zero ? size_t(static_cast<const uint8_t*>(zero) - text) : count;
}

}  // namespace

bool read_entry_text(uint16_t from_primary, uint32_t offset, uint32_t count, size_t* length)
{
    uint16_t handle = from_primary ? compiler.primary_handle : compiler.required_handle;
    uint8_t key = from_primary ? compiler.primary_key : compiler_required_key;
    if (compiler.entry_text.size() < size_t(count) + 1)
        compiler.entry_text.resize(size_t(count) + 1);
    uint8_t* text = compiler.entry_text.data();
    size_t got = 0;
    if (!io_seek(handle, offset) || !read_bytes(handle, text, count, &got) || got < count)
        return false;
    unscramble(text, count, key);
    end_entry_text(count, length);
    return true;
}

void take_entry_text(const uint8_t* bytes, size_t count, size_t* length)
{
    if (compiler.entry_text.size() < count + 1)
        compiler.entry_text.resize(count + 1);
    std::memcpy(compiler.entry_text.data(), bytes, count);
    end_entry_text(count, length);
}

// ---- KVM ------------------------------------------------------------------

std::string compiler_result_message(int status, uint32_t entry_count)
{
    switch (status) {
    case compiler_ok: return "Compile successful.\n" + std::to_string(entry_count) + " entries.\n";
    case compiler_no_memory: return "ERROR: Memory Allocation.\n";
    case compiler_write_entries: return "ERROR: Writing Entries\n";
    case compiler_no_keyword: return "ERROR: ";
    case compiler_escape: return "Escape pressed, compile terminated.\n";
    case compiler_entry_too_long: return "ERROR: Illegal position for word \n";
    case compiler_read_back: return "ERROR: Reading file.\n";
    case compiler_write_work: return "ERROR: Writing file.\n";
    case compiler_too_many_flags: return "ERROR: Too many flags.\n";
    default: return std::string();
    }
}

const compiler_summary& compiler_last_summary() { return last_summary; }

void compiler_scramble_required(uint8_t* bytes, size_t length) { unscramble(bytes, length, compiler_required_key); }

int KVM(maker_arguments& arguments)
{
    last_summary = compiler_summary();
    if (!parameters_valid(arguments)) {
        last_summary.status = compiler_bad_parameters;
        return compiler_bad_parameters;
    }
    compiler_reset();
    const std::string& key_text = arguments[4].text;
    compiler.key = key_text.empty() ? 0 : uint8_t(key_text[0]);
    compiler.progress_row = uint8_t(arguments[5].number);
    compiler.progress_column = uint8_t(arguments[6].number);
    compiler.work_buffer = reinterpret_cast<uint8_t*>(&arguments[7].text[0]);
    compiler.work_buffer_size = arguments[7].text.size();

    std::string& primary = arguments[0].text;
    std::string& data = arguments[1].text;
    compiler.log_name = data;
    if (!compiler.log_name.empty())
        compiler.log_name.back() = 'L';
    char last = primary.empty() ? 0 : primary.back();
    compiler.primary_key = (last == 'M' || last == 'm') ? compiler.key : 0;
    for (int i : {1, 2, 0, 3})
        upper_in_place(&arguments[size_t(i)].text);
    upper_in_place(&compiler.log_name);
    compiler.primary_name = primary;
    compiler.data_name = data;
    compiler.required_name = arguments[2].text;
    compiler.work_name = arguments[3].text;

    // A data file name whose log name is itself (one ending in L): the log
    // would be written over the data file.
    if (compiler.log_name == compiler.data_name || dos_same_file(compiler.log_name.c_str(), compiler.data_name.c_str())) {
        last_summary.status = compiler_bad_parameters;
        compiler_reset();
        return compiler_bad_parameters;
    }

    if (!open_files()) {
        // Nothing was compiled: what was opened goes, and the log keeps the
        // line naming the file, with no result message.
        close_files(false);
        close_log();
        last_summary.status = compiler.status;
        int status = compiler.status;
        compiler_reset();
        return status;
    }

    // The standard library says "no memory" by throwing; here that is a
    // status like any other, and Finish still runs.
    try {
        run_phases();
    } catch (const std::bad_alloc&) {
        compiler.status = compiler_no_memory;
    }

    close_files(compiler.status == compiler_ok);
    uint32_t written = compiler.written_count;
    compiler.primary_entries = entry_list();
    compiler.required_entries = entry_list();
    compiler.sorted_entries = entry_list();
    compiler.index_slots = std::vector<uint8_t>();
    log_line(compiler_result_message(compiler.status, written));
    compiler.log_pending += char(0x1A);
    close_log();

    last_summary.status = compiler.status;
    last_summary.entry_count = compiler.status == compiler_ok ? written : 0;
    last_summary.primary_count = compiler.status == compiler_ok ? compiler.written_primary : 0;
    last_summary.warning_count = compiler.warning_count;
    last_summary.findings = std::move(compiler.findings);
    if (compiler.status == compiler_no_memory)
        last_summary.error_line = compiler.error_line;
    int status = compiler.status;
    compiler_reset();
    return status;
}
