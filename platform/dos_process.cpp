/*
 * Builds DOS programs inside the memory image and tracks which one is current. dos_process_reset
 * clears the shared `process` state and the arena, places a command processor with its
 * environment, then starts the program through dos_load_program, as any later load does. Loading
 * pairs an environment block with a program block and makes the new PSP current; ending restores
 * the vectors and returns to the parent, both read back from the PSP in memory. With no current
 * PSP, dos_terminate does nothing and the environment calls find nothing.
 */
#include "platform/dos_process.h"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos_file.h"
#include "platform/dos_internal.h"
#include "platform/dos_memory.h"

namespace {

constexpr uint32_t shell_code_bytes = 4 * 1024;
constexpr uint16_t psp_vectors_at = 0x0A;
constexpr uint16_t psp_handles_at = 0x18;

// What the PSP has no field for: the size of the nominal code, which dos_program_data_segment
// needs, and whether the program has ended.
struct program_record {
    uint16_t psp = 0;
    uint16_t code_paragraphs = 0;
    bool ended = false;
};

struct process_state {
    // 0 while no program is loaded; place_program then makes the new program its own parent.
    uint16_t current_psp = 0;
    uint16_t shell_psp = 0;
    far_ptr dta;
    uint16_t return_code = 0;
    std::vector<program_record> programs;
};

process_state process;

// Only absolute host paths are converted; anything else, the empty string included, comes back
// unchanged. With no drive of its own, "/usr/bin/" becomes "C:\USR\BIN".
std::string dos_form(const std::string& host_path)
{
    if (host_path.empty() || host_path[0] != '/')
        return host_path;
    // Drive C: is the host root, unless a drive of its own holds the path;
    // DOS names are upper case.
    std::string out;
    if (!dos_name_on_drives(host_path, &out))
        out = "C:\\" + host_path.substr(1);
    for (char& c : out) {
        if (c == '/')
            c = '\\';
        else if (c >= 'a' && c <= 'z')
            c = char(c - 32);
    }
    // Trailing backslashes go, but three characters stay, so that the root remains "C:\" and not
    // the drive alone.
    while (out.size() > 3 && out.back() == '\\')
        out.pop_back();
    return out;
}

// DOS puts the program's full name after the environment; a host path
// given relative to the working directory is made whole first.
std::string program_dos_name(const char* host_path)
{
    std::string path = host_path;
    if (!path.empty() && path[0] != '/') {
        char full[PATH_MAX];
        // realpath fails when the file does not exist; the name is then joined to the working
        // directory unresolved.
        if (realpath(host_path, full))
            path = full;
        else if (getcwd(full, sizeof full))
            path = std::string(full) + "/" + path;
    }
    return dos_form(path);
}

// Splits at colons, converts each element and joins them with semicolons, dropping empty ones:
// "/usr/bin::/bin" gives "C:\USR\BIN;C:\BIN" when no other drive holds them.
std::string dos_search_path(const char* host_value)
{
    std::string out;
    std::string value = host_value;
    size_t start = 0;
    while (start <= value.size()) {
        size_t end = value.find(':', start);
        if (end == std::string::npos)
            end = value.size();
        std::string element = value.substr(start, end - start);
        if (!element.empty()) {
            if (!out.empty())
                out += ';';
            out += dos_form(element);
        }
        start = end + 1;
    }
    return out;
}

// The variables of an environment block, each with its terminator, and the
// end byte.
std::vector<uint8_t> variables_of(uint16_t segment)
{
    std::vector<uint8_t> out;
    if (segment) {
        const char* at = reinterpret_cast<const char*>(pc_pointer(segment, 0));
        size_t length = 0;
        // Each round steps over one variable and its terminator; an empty string ends the list.
        // "A=1" and "B=2" take length to 4, then 8, and the end byte is added below. The limit
        // stops the scan in a block that has lost its end.
        while (length < dos_environment_max_bytes && at[length])
            length += strnlen(at + length, dos_environment_max_bytes - length) + 1;
        if (length > dos_environment_max_bytes)
            length = dos_environment_max_bytes;
        out.assign(at, at + length);
    }
    out.push_back(0);
    return out;
}

// Works in two passes: the first finds the shell and PATH, so that their space is known before the
// second copies variables in host order. The first PATH counts, but the last SHELL that is not
// empty. The result, end byte included, stays within `room`.
std::vector<uint8_t> variables_of_host(char* const* host_environment, size_t room)
{
    const char* shell = "/bin/sh";
    std::string path;
    for (char* const* variable = host_environment; variable && *variable; variable++) {
        if (std::strncmp(*variable, "SHELL=", 6) == 0 && (*variable)[6])
            shell = *variable + 6;
        if (std::strncmp(*variable, "PATH=", 5) == 0 && path.empty())
            path = "PATH=" + dos_search_path(*variable + 5);
    }
    std::string comspec = "COMSPEC=" + dos_form(shell);
    // PATH and COMSPEC are what programs look for: a host environment too
    // large for DOS leaves other variables out, never these. Each variable
    // takes its text and a terminator; the block ends with one more 0.
    size_t reserved = comspec.size() + 1 + (path.empty() ? 0 : path.size() + 1);
    std::vector<uint8_t> out;
    auto add = [&](const std::string& text) {
        out.insert(out.end(), text.begin(), text.end());
        out.push_back(0);
    };
    bool path_added = false;
    for (char* const* variable = host_environment; variable && *variable; variable++) {
        // The host's own COMSPEC gives way to the one made from SHELL, which is added last.
        if (std::strncmp(*variable, "COMSPEC=", 8) == 0)
            continue;
        if (std::strncmp(*variable, "PATH=", 5) == 0) {
            if (!path_added && out.size() + path.size() + 1 + 1 <= room) {
                add(path);
                reserved -= path.size() + 1;
            }
            path_added = true;  // DOS keeps one PATH
            continue;
        }
        size_t length = std::strlen(*variable);
        // Counts the text, its terminator, the space still reserved and the end byte. With room
        // 100, 50 bytes used and 40 reserved, a variable of 8 characters just fits and one of 9 is
        // left out.
        if (out.size() + length + 1 + reserved + 1 <= room)
            add(*variable);  // one that does not fit is left out
    }
    if (out.size() + comspec.size() + 1 + 1 <= room)
        add(comspec);
    out.push_back(0);
    return out;
}

// Puts an environment block in the arena: the variables, then the count
// word and the program path.
uint16_t place_environment(std::vector<uint8_t> block, const std::string& program, uint16_t* segment)
{
    block.push_back(1);
    block.push_back(0);
    block.insert(block.end(), program.begin(), program.end());
    block.push_back(0);
    // dos_process_reset keeps the variables 256 bytes below the limit; the count word and
    // terminator take 3 of these, so a path of up to 253 bytes always fits there.
    if (block.size() > dos_environment_max_bytes)
        return dos_error_bad_environment;
    uint16_t largest;
    // Rounded up to whole paragraphs: 100 bytes take 7.
    uint16_t error = dos_allocate(uint16_t((block.size() + 15) / 16), segment, &largest);
    if (error)
        return error;
    std::memcpy(pc_pointer(*segment, 0), block.data(), block.size());
    return dos_ok;
}

// The name for the control block: "C:\TOOLS\EDIT.EXE" gives "EDIT". The cut is at the first dot,
// not the last.
std::string base_name(const std::string& dos_path)
{
    size_t slash = dos_path.find_last_of("\\/:");
    std::string name = slash == std::string::npos ? dos_path : dos_path.substr(slash + 1);
    size_t dot = name.find('.');
    return name.substr(0, dot);
}

// Fills in the whole PSP, so the block must already be allocated. `block_paragraphs` counts from
// the PSP itself: a PSP at 1234h with 110h paragraphs has its top at 1344h.
void build_psp(uint16_t psp, uint16_t parent, uint16_t environment, uint16_t block_paragraphs, const char* tail)
{
    std::memset(pc_pointer(psp, 0), 0, 256);
    pc_write8({psp, 0x00}, 0xCD);
    pc_write8({psp, 0x01}, 0x20);
    pc_write16({psp, dos_psp_top_at}, uint16_t(psp + block_paragraphs));
    // Vectors 22h to 24h are saved as they stand now, at 0Ah, 0Eh and 12h, so they must be set
    // before a program is loaded.
    for (int i = 0; i < 3; i++) {
        far_ptr vector = pc_get_vector(uint8_t(0x22 + i));
        pc_write16({psp, uint16_t(psp_vectors_at + i * 4)}, vector.offset);
        pc_write16({psp, uint16_t(psp_vectors_at + i * 4 + 2)}, vector.segment);
    }
    pc_write16({psp, dos_psp_parent_at}, parent);
    // The table starts at 18h and the environment field at 2Ch, which leaves room for 20 handles
    // and no more.
    for (uint16_t h = 0; h < dos_handle_max; h++)
        pc_write8({psp, uint16_t(psp_handles_at + h)}, h < 5 ? uint8_t(h) : 0xFF);
    pc_write16({psp, dos_psp_environment_at}, environment);
    pc_write16({psp, 0x32}, dos_handle_max);
    pc_write16({psp, 0x34}, psp_handles_at);
    pc_write16({psp, 0x36}, psp);
    pc_write8({psp, 0x50}, 0xCD);
    pc_write8({psp, 0x51}, 0x21);
    pc_write8({psp, 0x52}, 0xCB);
    // dos_set_command_tail writes to the current program, so the new PSP is made current just for
    // that call.
    uint16_t saved = process.current_psp;
    process.current_psp = psp;
    dos_set_command_tail(tail ? tail : "");
    process.current_psp = saved;
}

// The pointer goes into a vector and holds only until place_program adds the next record.
program_record* record_of(uint16_t psp)
{
    for (program_record& r : process.programs)
        if (r.psp == psp)
            return &r;
    return nullptr;
}

// Makes a program block from the largest free block (at least what its PSP
// and code need, and one paragraph of data).
uint16_t place_program(uint16_t environment, uint32_t code_bytes, const std::string& path, const char* tail,
                       uint16_t* psp_out, bool whole_arena)
{
    uint16_t code_paragraphs = uint16_t((code_bytes + 15) / 16);
    uint16_t largest = 0, segment = 0;
    // A request larger than the whole arena, made to fail so that `largest` is filled in.
    dos_allocate(0xFFFF, &segment, &largest);
    // The command processor takes just its PSP and code: 16 + 256 = 272 paragraphs for 4 KiB. A
    // loaded program takes the whole of the largest block.
    uint16_t want = whole_arena ? largest : uint16_t(dos_psp_paragraphs + code_paragraphs);
    if (uint32_t(dos_psp_paragraphs) + code_paragraphs + 1 > largest)
        return dos_error_no_memory;
    uint16_t error = dos_allocate(want, &segment, &largest);
    if (error)
        return error;
    uint16_t parent = process.current_psp ? process.current_psp : segment;
    build_psp(segment, parent, environment, want, tail);
    // Both blocks now belong to the new PSP, so that dos_free_owned releases the environment
    // together with the program.
    dos_set_block_owner(segment, segment);
    if (environment)
        dos_set_block_owner(environment, segment);
    dos_set_block_name(segment, base_name(path).c_str());
    program_record record;
    record.psp = segment;
    record.code_paragraphs = code_paragraphs;
    process.programs.push_back(record);
    process.current_psp = segment;
    process.dta = far_ptr{segment, dos_psp_tail_at};
    *psp_out = segment;
    return dos_ok;
}

// Reads back what build_psp saved, offset first and segment two bytes after it, undoing any change
// the program made to these three vectors.
void restore_vectors(uint16_t psp)
{
    for (int i = 0; i < 3; i++) {
        far_ptr vector{pc_read16({psp, uint16_t(psp_vectors_at + i * 4 + 2)}),
                       pc_read16({psp, uint16_t(psp_vectors_at + i * 4)})};
        pc_set_vector(uint8_t(0x22 + i), vector);
    }
}

// The program has ended: back to its parent.
void leave_program(uint16_t psp, uint8_t return_code, uint8_t how)
{
    if (program_record* r = record_of(psp))
        r->ended = true;
    // The way it ended goes in the high byte: a resident program with code 5 gives 0305h.
    process.return_code = uint16_t((how << 8) | return_code);
    uint16_t parent = pc_read16({psp, dos_psp_parent_at});
    // The command processor is its own parent, so it stays current when it ends.
    if (parent != psp) {
        process.current_psp = parent;
        process.dta = far_ptr{parent, dos_psp_tail_at};
    }
}

}  // namespace

// The state is cleared first, so that the command processor finds no current program and becomes
// its own parent. If it cannot be placed, nothing else is loaded.
void dos_process_reset(char* const* host_environment, const char* program_host_path, uint32_t code_bytes)
{
    process = process_state();
    dos_memory_reset();
    // The command processor first, as the shell that started the program.
    const uint16_t room = dos_environment_max_bytes - 256;
    std::vector<uint8_t> master = variables_of_host(host_environment, room);
    std::string comspec;
    // Walks the finished block for COMSPEC, whose value serves as the command processor's path and
    // gives its block a name.
    for (size_t at = 0; at < master.size() && master[at]; at += std::strlen(reinterpret_cast<const char*>(&master[at])) + 1)
        if (std::strncmp(reinterpret_cast<const char*>(&master[at]), "COMSPEC=", 8) == 0)
            comspec = reinterpret_cast<const char*>(&master[at]) + 8;
    uint16_t shell = 0;
    if (place_program(0, shell_code_bytes, comspec, "", &shell, false) != dos_ok)
        return;
    process.shell_psp = shell;
    uint16_t shell_environment = 0;
    // Placed after the command processor so that it lies above it in memory; the PSP was built
    // with environment 0 and gets the segment here.
    if (place_environment(master, comspec, &shell_environment) == dos_ok) {
        dos_set_block_owner(shell_environment, shell);
        pc_write16({shell, dos_psp_environment_at}, shell_environment);
    }
    dos_program_image image;
    std::string program = program_host_path ? program_dos_name(program_host_path) : std::string();
    image.path = program.c_str();
    image.code_bytes = code_bytes;
    uint16_t psp;
    dos_load_program(image, &psp);
}

// The environment goes in first, because the program block then takes the largest free block
// whole. For the same reason a running program usually has to shrink its own block before it can
// load another.
uint16_t dos_load_program(const dos_program_image& image, uint16_t* psp)
{
    std::string path = image.path ? image.path : "";
    uint16_t environment = 0;
    uint16_t error = place_environment(variables_of(dos_environment_segment()), path, &environment);
    if (error)
        return error;
    error = place_program(environment, image.code_bytes, path, image.command_tail, psp, true);
    // The environment still belongs to the parent at this point, so it has to be freed by hand.
    if (error) {
        dos_free(environment);
        return error;
    }
    return dos_ok;
}

uint16_t dos_current_psp() { return process.current_psp; }

// Leaves the DTA as it is, unlike loading and ending a program, which move it along with the PSP.
void dos_set_current_psp(uint16_t psp) { process.current_psp = psp; }

// For the default 48 KiB of code this is the PSP + 16 + 3072 paragraphs. Gives 0 when the current
// PSP was not made by place_program.
uint16_t dos_program_data_segment()
{
    program_record* r = record_of(process.current_psp);
    return r ? uint16_t(r->psp + dos_psp_paragraphs + r->code_paragraphs) : 0;
}

void dos_set_command_tail(const char* tail)
{
    if (!process.current_psp)
        return;
    size_t length = std::strlen(tail);
    if (length > dos_tail_max)
        length = dos_tail_max;
    // Length byte, at most 126 characters and the CR fill 80h to FFh exactly. The default DTA is
    // the same 128 bytes, so a program must read its tail before DOS writes there.
    pc_write8({process.current_psp, dos_psp_tail_at}, uint8_t(length));
    std::memcpy(pc_pointer(process.current_psp, dos_psp_tail_at + 1), tail, length);
    pc_write8({process.current_psp, uint16_t(dos_psp_tail_at + 1 + length)}, 0x0D);
}

// The vectors are put back while the PSP is still allocated. leave_program reads the parent from
// the PSP after its block is freed, so freeing must leave the contents as they are.
void dos_terminate(uint8_t return_code)
{
    uint16_t psp = process.current_psp;
    if (!psp)
        return;
    restore_vectors(psp);
    // The command processor keeps its files and memory, so that there is always a parent to return
    // to.
    if (psp != process.shell_psp) {
        dos_close_owned(psp);
        dos_free_owned(psp);
    }
    leave_program(psp, return_code, 0);
}

// Closes no files and frees no other block, so the environment stays allocated too.
uint16_t dos_keep_resident(uint8_t return_code, uint16_t paragraphs)
{
    uint16_t psp = process.current_psp;
    if (!psp)
        return dos_error_invalid_block;
    if (paragraphs < 6)
        paragraphs = 6;
    uint16_t largest;
    // On dos_error_no_memory the block keeps its size, so the actual size is read from the chain
    // below: asking for 200 paragraphs of a 100 paragraph block sets the top to PSP + 100.
    uint16_t error = dos_resize(psp, paragraphs, &largest);
    if (error && error != dos_error_no_memory)
        return error;
    // A request beyond the block keeps the whole block, as DOS does.
    dos_memory_block block;
    if (dos_memory_block_of(psp, &block))
        pc_write16({psp, dos_psp_top_at}, uint16_t(psp + block.paragraphs));
    restore_vectors(psp);
    leave_program(psp, return_code, 3);
    return dos_ok;
}

uint16_t dos_return_code()
{
    uint16_t code = process.return_code;
    process.return_code = 0;  // DOS gives it once
    return code;
}

bool dos_program_ended(uint16_t psp)
{
    program_record* r = record_of(psp);
    return r && r->ended;
}

uint16_t dos_environment_segment()
{
    return process.current_psp ? pc_read16({process.current_psp, dos_psp_environment_at}) : 0;
}

const char* dos_get_environment(const char* name)
{
    uint16_t segment = dos_environment_segment();
    if (!segment)
        return nullptr;
    const char* at = reinterpret_cast<const char*>(pc_pointer(segment, 0));
    size_t length = std::strlen(name);
    while (*at) {
        // The "=" has to follow at once, so "PA" does not match "PATH=...".
        if (std::strncmp(at, name, length) == 0 && at[length] == '=')
            return at + length + 1;
        at += std::strlen(at) + 1;
    }
    return nullptr;
}

bool dos_program_path(char* out, size_t capacity)
{
    uint16_t segment = dos_environment_segment();
    if (!segment)
        return false;
    const char* at = reinterpret_cast<const char*>(pc_pointer(segment, 0));
    while (*at)
        at += std::strlen(at) + 1;
    // Steps over the end byte to the count word, stored low byte first; the path follows it. `out`
    // is written only when the path fits with its terminator.
    at++;
    uint16_t count = uint16_t(uint8_t(at[0]) | (uint8_t(at[1]) << 8));
    if (count < 1)
        return false;
    const char* path = at + 2;
    size_t length = std::strlen(path);
    if (length == 0 || length + 1 > capacity)
        return false;
    std::memcpy(out, path, length + 1);
    return true;
}

far_ptr dos_get_dta() { return process.dta; }

void dos_set_dta(far_ptr dta) { process.dta = dta; }
