#include "platform/dos_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <vector>

#include "platform/dos_internal.h"
#include "platform/dos_process.h"
#include "platform/dos_system.h"
#include "platform/host_calls.h"
#include "platform/pc.h"

namespace {

struct open_file {
    bool in_use = false;
    int fd = -1;
    uint8_t access = 0;
    uint16_t owner = 0;  // PSP of the program that opened it
    // A temporary of dos_create_temporary not yet put in place: its host
    // directory and, when the host could not make it without a name, the
    // name it has there (removed when it is closed instead).
    bool temporary = false;
    std::string temporary_directory;
    std::string temporary_name;
};

// One file a search found.
struct found_file {
    std::string name;  // upper-cased, as reported
    uint8_t attributes = 0;
    uint16_t time = 0, date = 0;
    uint32_t size = 0;
};

// A find first's results. The DTA names its slot and serial; a slot taken
// over by a later search makes an old DTA's find next end.
struct search_slot {
    uint32_t serial = 0;
    uint64_t last_used = 0;
    std::vector<found_file> found;
};

constexpr int search_slots = 32;

// A directory the program names all the time: its DOS name's parts (upper
// case), the host path the edge gave, and the host spelling names below it
// are looked up from ("" until the first use, and again after that
// spelling led nowhere).
struct known_directory {
    uint8_t drive = 0;
    std::vector<std::string> parts;
    std::string given;
    std::string host;
};

struct file_state {
    std::string roots[26];                   // host root of each drive, "" unmapped
    bool empty_drive[26] = {};               // there, but without a disk
    std::string directories[26];             // current directory, DOS form without "\"
    uint8_t drive = 2;                       // current drive, 0 = A:
    open_file files[dos_handle_max];
    std::map<std::string, std::string> spellings;  // upper-case absolute DOS name -> host path
    unsigned unique_counter = 0;
    search_slot searches[search_slots];
    uint32_t next_serial = 1;
    uint64_t search_clock = 0;
    std::vector<known_directory> known;
};

file_state files;

char dos_upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }
char dos_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

std::string upper_text(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        c = dos_upper(c);
    return out;
}

bool equal_ignoring_case(const char* a, const char* b)
{
    for (; *a && *b; a++, b++)
        if (dos_upper(*a) != dos_upper(*b))
            return false;
    return *a == *b;
}

uint16_t error_from_errno(int error, uint16_t missing)
{
    switch (error) {
    case ENOENT: return missing;
    case ENOTDIR: return dos_error_path_not_found;
    case EACCES: case EPERM: case EROFS: case EISDIR: case ETXTBSY: return dos_error_access_denied;
    case EMFILE: case ENFILE: return dos_error_too_many_open;
    case EEXIST: return dos_error_file_exists;
    case EXDEV: return dos_error_not_same_device;
    case ENOMEM: return dos_error_no_memory;
    default: return dos_error_access_denied;
    }
}

std::string join_host(const std::string& directory, const std::string& name)
{
    if (directory.empty() || directory.back() == '/')
        return directory + name;
    return directory + "/" + name;
}

// A DOS path split into its drive and its names, "." and ".." applied.
struct dos_name {
    uint8_t drive = 0;
    std::vector<std::string> parts;
};

std::string dos_absolute(const dos_name& name);

// A drive without a disk asks the critical-error handler until it answers
// something other than retry or a disk is there.
uint16_t drive_answers(uint8_t drive)
{
    for (unsigned attempt = 0; files.empty_drive[drive]; attempt++) {
        if (attempt == dos_critical_retry_limit)
            return dos_error_fail_on_int24;
        dos_critical_error error;
        error.information = dos_critical_area_data | dos_critical_may_fail | dos_critical_may_retry | dos_critical_may_ignore;
        error.drive = drive;
        error.code = dos_critical_not_ready;
        if (dos_raise_critical_error(error) != dos_answer_retry)
            return dos_error_fail_on_int24;
    }
    return dos_ok;
}

uint16_t parse_dos_path(const char* path, dos_name* out)
{
    if (!path || std::strlen(path) >= dos_path_max)
        return dos_error_path_not_found;
    const char* at = path;
    out->drive = files.drive;
    if (at[0] && at[1] == ':') {
        char letter = dos_upper(at[0]);
        if (letter < 'A' || letter > 'Z')
            return dos_error_path_not_found;
        out->drive = uint8_t(letter - 'A');
        at += 2;
    }
    if (uint16_t error = drive_answers(out->drive))
        return error;
    if (files.roots[out->drive].empty())
        return dos_error_path_not_found;
    out->parts.clear();
    if (*at != '\\' && *at != '/') {
        const std::string& current = files.directories[out->drive];
        size_t start = 0;
        while (start < current.size()) {
            size_t end = current.find('\\', start);
            if (end == std::string::npos)
                end = current.size();
            if (end > start)
                out->parts.push_back(current.substr(start, end - start));
            start = end + 1;
        }
    }
    std::string part;
    for (;; at++) {
        if (*at == '\\' || *at == '/' || *at == 0) {
            if (part == "..") {
                if (!out->parts.empty())
                    out->parts.pop_back();
            } else if (!part.empty() && part != ".") {
                out->parts.push_back(part);
            }
            part.clear();
            if (*at == 0)
                break;
        } else {
            part += *at;
        }
    }
    // DOS builds the full name in a buffer of its own; a relative name
    // that makes it too long is refused, not cut.
    if (dos_absolute(*out).size() >= dos_path_max)
        return dos_error_path_not_found;
    return dos_ok;
}

std::string dos_absolute(const dos_name& name)
{
    std::string out(1, char('A' + name.drive));
    out += ":\\";
    for (size_t i = 0; i < name.parts.size(); i++) {
        if (i)
            out += '\\';
        out += name.parts[i];
    }
    return out;
}

// How a name fared in a host directory.
enum lookup_result { name_found, name_missing, directory_gone };

// Finds `name` in a host directory without regard to case: an exact match
// wins, else the first case-blind match in byte order. directory_gone when
// the directory is not there or is no directory.
lookup_result resolve_component(const std::string& directory, const std::string& name, std::string* found)
{
    const std::vector<std::string>* names = dos_directory_names(directory);
    if (!names) {
        if (errno == ENOENT || errno == ENOTDIR)
            return directory_gone;
        // A directory that may be searched but not read still opens the
        // names a program spells exactly.
        struct stat info;
        if (host_calls.lstat(join_host(directory, name).c_str(), &info) != 0)
            return name_missing;
        *found = name;
        return name_found;
    }
    bool any = false;
    for (const std::string& entry : *names) {
        if (entry == name) {
            *found = name;
            return name_found;
        }
        if (!equal_ignoring_case(entry.c_str(), name.c_str()))
            continue;
        if (!any || entry < *found)
            *found = entry;
        any = true;
    }
    return any ? name_found : name_missing;
}

// A change made through DOS in the directory holding `host_path`.
void forget_parent(const std::string& host_path)
{
    size_t slash = host_path.rfind('/');
    if (slash != std::string::npos)
        dos_directory_forget(slash == 0 ? std::string("/") : host_path.substr(0, slash));
}

bool host_is_directory(const std::string& path)
{
    struct stat info;
    return host_calls.stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// DOS files are host files: a directory, a pipe, a device or a socket
// under a file's name would block, or take what was meant for a file, so
// it is refused before it is opened (opening a device can itself act).
bool host_regular_or_absent(const std::string& path)
{
    struct stat info;
    if (host_calls.stat(path.c_str(), &info) != 0)
        return true;  // the open that follows says why
    return S_ISREG(info.st_mode);
}

// The same check on what was opened; the descriptor is closed when it fails.
bool descriptor_regular(int fd)
{
    struct stat info;
    if (host_calls.fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        return true;
    host_calls.close(fd);
    return false;
}

// The known directory that holds the most of `name`, or nullptr.
known_directory* known_prefix(const dos_name& name)
{
    known_directory* best = nullptr;
    for (known_directory& known : files.known) {
        if (known.drive != name.drive || known.parts.size() > name.parts.size() ||
            (best && best->parts.size() >= known.parts.size()))
            continue;
        bool inside = true;
        for (size_t i = 0; inside && i < known.parts.size(); i++)
            inside = equal_ignoring_case(known.parts[i].c_str(), name.parts[i].c_str());
        if (inside)
            best = &known;
    }
    return best;
}

// Walks the names of `name` from part `start` on, in host directory `host`.
// With `for_create`, a last name that does not exist is spelt by the rule
// of new files; the directories leading to it must exist. *start_gone is
// set when `host` itself is no directory (any more).
uint16_t walk(const dos_name& name, size_t start, std::string host, bool for_create, std::string* host_out,
              bool* start_gone)
{
    *start_gone = false;
    if (start == name.parts.size() && start > 0 && !host_is_directory(host)) {
        *start_gone = true;
        return dos_error_path_not_found;
    }
    for (size_t i = start; i < name.parts.size(); i++) {
        bool last = i + 1 == name.parts.size();
        std::string found;
        lookup_result result = resolve_component(host, name.parts[i], &found);
        if (result == name_found) {
            host = join_host(host, found);
            continue;
        }
        if (result == directory_gone && i == start && start > 0) {
            *start_gone = true;
            return dos_error_path_not_found;
        }
        // Past the root, a directory that is not there (or a file where
        // one was named) leaves no path.
        if (!last || (result == directory_gone && i > 0))
            return dos_error_path_not_found;
        if (!for_create)
            return dos_error_file_not_found;
        auto registered = files.spellings.find(upper_text(dos_absolute(name)));
        if (registered != files.spellings.end()) {
            host = registered->second;
        } else {
            std::string spelt = name.parts[i];
            bool has_lower = false;
            for (char c : spelt)
                has_lower |= (c >= 'a' && c <= 'z');
            if (!has_lower)
                for (char& c : spelt)
                    c = dos_lower(c);
            host = join_host(host, spelt);
        }
    }
    *host_out = host;
    return dos_ok;
}

// The host spelling of a known directory: the edge's own path while it is
// a directory, else what its DOS name resolves to; "" when neither leads
// to one.
std::string known_spelling(const known_directory& known)
{
    if (host_is_directory(known.given))
        return known.given;
    dos_name name;
    name.drive = known.drive;
    name.parts = known.parts;
    std::string host;
    bool gone = false;
    if (walk(name, 0, files.roots[known.drive], false, &host, &gone) != dos_ok || !host_is_directory(host))
        return std::string();
    return host;
}

// Resolves a DOS name to a host path (see walk). Below a known directory
// the names are looked up from its stored spelling; one that leads nowhere
// any more is found again.
uint16_t resolve(const char* path, bool for_create, std::string* host_out, dos_name* name_out = nullptr)
{
    dos_name name;
    uint16_t error = parse_dos_path(path, &name);
    if (error)
        return error;
    if (name_out)
        *name_out = name;
    bool gone = false;
    if (known_directory* known = known_prefix(name)) {
        for (int attempt = 0; attempt < 2; attempt++) {
            if (known->host.empty())
                known->host = known_spelling(*known);
            if (known->host.empty())
                break;
            error = walk(name, known->parts.size(), known->host, for_create, host_out, &gone);
            if (!gone)
                return error;
            known->host.clear();
        }
    }
    return walk(name, 0, files.roots[name.drive], for_create, host_out, &gone);
}

// Host path in DOS form on the drive whose root is its longest prefix.
bool host_to_dos(const std::string& host, std::string* out)
{
    int best = -1;
    size_t best_length = 0;
    for (int d = 0; d < 26; d++) {
        const std::string& root = files.roots[d];
        if (root.empty())
            continue;
        bool inside = root == "/" || host == root ||
                      (host.compare(0, root.size(), root) == 0 && host.size() > root.size() && host[root.size()] == '/');
        if (inside && (best < 0 || root.size() > best_length)) {
            best = d;
            best_length = root.size();
        }
    }
    if (best < 0)
        return false;
    std::string rest = host.substr(files.roots[best] == "/" ? 1 : best_length);
    while (!rest.empty() && rest[0] == '/')
        rest.erase(0, 1);
    for (char& c : rest)
        if (c == '/')
            c = '\\';
    *out = std::string(1, char('A' + best)) + ":\\" + rest;
    return true;
}

// Lexically normalised absolute host path ("." and ".." applied, no links
// followed, so that the user's own spelling survives).
std::string host_absolute(const char* path)
{
    std::string input = path;
    if (input.empty() || input[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd))
            input = std::string(cwd) + "/" + input;
    }
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('/', start);
        if (end == std::string::npos)
            end = input.size();
        std::string part = input.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string& part : parts)
        out += "/" + part;
    return out.empty() ? "/" : out;
}

int free_handle()
{
    for (int h = 5; h < int(dos_handle_max); h++)
        if (!files.files[h].in_use)
            return h;
    return -1;
}

open_file* file_of(uint16_t handle)
{
    if (handle < 5 || handle >= dos_handle_max || !files.files[handle].in_use)
        return nullptr;
    return &files.files[handle];
}

uint16_t install_fd(int fd, uint8_t access, uint16_t* handle)
{
    int h = free_handle();
    if (h < 0) {
        host_calls.close(fd);
        return dos_error_too_many_open;
    }
    files.files[h] = open_file();
    files.files[h].in_use = true;
    files.files[h].fd = fd;
    files.files[h].access = access;
    files.files[h].owner = dos_current_psp();
    *handle = uint16_t(h);
    return dos_ok;
}

// The printer not ready raises a critical error; ignore counts the bytes as
// printed.
uint16_t write_printer(const uint8_t* bytes, uint16_t count, uint16_t* done)
{
    for (unsigned attempt = 0; attempt < dos_critical_retry_limit; attempt++) {
        if (pc.host.printer_write && pc.host.printer_write(pc.host.context, bytes, count)) {
            *done = count;
            return dos_ok;
        }
        dos_critical_error error;
        error.information = dos_critical_character_device | dos_critical_write | dos_critical_area_data |
                            dos_critical_may_fail | dos_critical_may_retry | dos_critical_may_ignore;
        error.code = dos_critical_not_ready;
        error.device = far_ptr{dos_kernel_segment, dos_printer_device_at};
        uint8_t answer = dos_raise_critical_error(error);
        if (answer == dos_answer_ignore) {
            *done = count;
            return dos_ok;
        }
        if (answer != dos_answer_retry)
            return dos_error_fail_on_int24;
    }
    return dos_error_fail_on_int24;
}

bool wildcard_match(const char* p, const char* n)
{
    // Iterative matching with one point to go back to after a '*'.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*n) {
        if (*p == '*') {
            star = p++;
            resume = n;
        } else if (*p == '?' || (*p && dos_upper(*p) == dos_upper(*n))) {
            p++;
            n++;
        } else if (star) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (*p == '*')
        p++;
    return *p == 0;
}

void pack_host_time(time_t seconds, uint16_t* time_word, uint16_t* date_word)
{
    struct tm local;
    localtime_r(&seconds, &local);
    *time_word = dos_pack_time(local.tm_hour, local.tm_min, local.tm_sec);
    *date_word = dos_pack_date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// Search state kept in the DTA's first 21 bytes:
//   00h  drive + 1     01h-0Bh  the pattern, as far as it goes (for show)
//   0Ch  attributes    0Dh  next file (word)   0Fh  slot (word)   11h  serial
void write_found(far_ptr dta, const found_file& f)
{
    pc_write8({dta.segment, uint16_t(dta.offset + dos_find_attribute_at)}, f.attributes);
    pc_write16({dta.segment, uint16_t(dta.offset + dos_find_time_at)}, f.time);
    pc_write16({dta.segment, uint16_t(dta.offset + dos_find_date_at)}, f.date);
    pc_write16({dta.segment, uint16_t(dta.offset + dos_find_size_at)}, uint16_t(f.size));
    pc_write16({dta.segment, uint16_t(dta.offset + dos_find_size_at + 2)}, uint16_t(f.size >> 16));
    for (size_t i = 0; i <= f.name.size(); i++)
        pc_write8({dta.segment, uint16_t(dta.offset + dos_find_name_at + i)}, i < f.name.size() ? uint8_t(f.name[i]) : 0);
}

uint16_t report_next(far_ptr dta)
{
    auto at = [&](uint16_t offset) { return far_ptr{dta.segment, uint16_t(dta.offset + offset)}; };
    uint16_t slot = pc_read16(at(0x0F));
    uint32_t serial = uint32_t(pc_read16(at(0x11))) | (uint32_t(pc_read16(at(0x13))) << 16);
    uint16_t next = pc_read16(at(0x0D));
    if (slot >= search_slots || files.searches[slot].serial != serial || serial == 0)
        return dos_error_no_more_files;
    search_slot& search = files.searches[slot];
    search.last_used = ++files.search_clock;
    if (next >= search.found.size())
        return dos_error_no_more_files;
    write_found(dta, search.found[next]);
    pc_write16(at(0x0D), uint16_t(next + 1));
    return dos_ok;
}

}  // namespace

bool dos_name_on_drives(const std::string& host_path, std::string* dos_out) { return host_to_dos(host_path, dos_out); }

void dos_files_reset()
{
    for (open_file& f : files.files)
        if (f.in_use)
            host_calls.close(f.fd);
    files = file_state();
    dos_directory_reset();
    files.empty_drive[0] = true;
    files.roots[2] = "/";
    files.drive = 2;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        return;
    std::string dos;
    host_to_dos(cwd, &dos);
    // DOS would take 63 characters after "C:\"; the whole name is kept to
    // 63, drive and "\" included, so that a program's 64-byte buffer for
    // the current directory with its drive is never short.
    if (dos.size() <= dos_directory_max - 1) {
        files.directories[2] = upper_text(dos.substr(3));
        dos_known_directory(cwd);
        return;
    }
    // Too long for DOS: give it a drive of its own, as SUBST does (its
    // root needs no look-up).
    for (int d = 3; d < 26; d++) {
        if (files.roots[d].empty()) {
            files.roots[d] = cwd;
            files.drive = uint8_t(d);
            return;
        }
    }
}

void dos_known_directory(const char* host_path)
{
    std::string dos;
    if (!host_path || !host_path[0] || !host_to_dos(host_absolute(host_path), &dos))
        return;
    known_directory known;
    known.drive = uint8_t(dos[0] - 'A');
    known.given = host_absolute(host_path);
    for (size_t start = 3; start < dos.size();) {
        size_t end = dos.find('\\', start);
        if (end == std::string::npos)
            end = dos.size();
        known.parts.push_back(upper_text(dos.substr(start, end - start)));
        start = end + 1;
    }
    if (known.parts.empty())
        return;  // a drive's root is where every walk starts anyway
    for (const known_directory& other : files.known)
        if (other.drive == known.drive && other.parts == known.parts)
            return;
    files.known.push_back(known);
}

void dos_host_changed(const char* host_path)
{
    if (host_path && host_path[0])
        forget_parent(host_absolute(host_path));
}

void dos_map_drive(char letter, const char* host_root)
{
    letter = dos_upper(letter);
    if (letter < 'A' || letter > 'Z')
        return;
    int d = letter - 'A';
    files.roots[d] = host_root ? host_absolute(host_root) : std::string();
    files.empty_drive[d] = false;
    files.directories[d].clear();
}

bool dos_drive_mapped(uint8_t drive) { return drive < 26 && (!files.roots[drive].empty() || files.empty_drive[drive]); }

uint8_t dos_current_drive() { return files.drive; }

uint16_t dos_set_current_drive(uint8_t drive)
{
    if (!dos_drive_mapped(drive))
        return dos_error_invalid_drive;
    files.drive = drive;
    return dos_ok;
}

uint16_t dos_get_current_directory(uint8_t drive, char* out)
{
    uint8_t d = drive == 0 ? files.drive : uint8_t(drive - 1);
    if (!dos_drive_mapped(d))
        return dos_error_invalid_drive;
    std::snprintf(out, dos_directory_max, "%s", files.directories[d].c_str());
    return dos_ok;
}

uint16_t dos_change_directory(const char* path)
{
    std::string host;
    dos_name name;
    uint16_t error = resolve(path, false, &host, &name);
    if (error)
        return dos_error_path_not_found;
    if (!host_is_directory(host))
        return dos_error_path_not_found;
    std::string directory = upper_text(dos_absolute(name).substr(3));
    if (directory.size() > dos_directory_max - 1)
        return dos_error_path_not_found;
    files.directories[name.drive] = directory;
    return dos_ok;
}

std::string dos_drive_root(uint8_t drive) { return drive < 26 ? files.roots[drive] : std::string(); }

uint16_t dos_path_from_host(const char* host_path, char* dos_out, size_t capacity)
{
    std::string host = host_absolute(host_path);
    std::string dos;
    if (!host_to_dos(host, &dos))
        return dos_error_path_not_found;
    files.spellings[upper_text(dos)] = host;
    // Inside the current directory of the current drive, a relative name
    // keeps it short.
    std::string current = std::string(1, char('A' + files.drive)) + ":\\" + files.directories[files.drive];
    std::string upper = upper_text(dos);
    std::string prefix = upper_text(current);
    if (prefix.back() != '\\')
        prefix += '\\';
    std::string out = dos;
    if (upper.compare(0, prefix.size(), prefix) == 0 && upper.size() > prefix.size())
        out = dos.substr(prefix.size());
    if (out.size() + 1 > capacity || out.size() + 1 > dos_path_max)
        return dos_error_path_not_found;
    std::memcpy(dos_out, out.c_str(), out.size() + 1);
    return dos_ok;
}

uint16_t dos_host_path(const char* dos_path, std::string* host_out) { return resolve(dos_path, true, host_out); }

uint16_t dos_open(const char* path, uint8_t mode, uint16_t* handle)
{
    uint8_t access = mode & 7;
    if (access > dos_access_read_write)
        return dos_error_invalid_access;
    std::string host;
    uint16_t error = resolve(path, false, &host);
    if (error)
        return error;
    if (!host_regular_or_absent(host))
        return dos_error_access_denied;
    // Not waiting for a writer: a name that turned into a pipe after the
    // check is refused below, not waited on.
    static const int flags[] = {O_RDONLY, O_WRONLY, O_RDWR};
    int fd = host_calls.open(host.c_str(), flags[access] | O_CLOEXEC | O_NONBLOCK, 0);
    if (fd < 0)
        return error_from_errno(errno, dos_error_file_not_found);
    if (!descriptor_regular(fd))
        return dos_error_access_denied;
    return install_fd(fd, access, handle);
}

uint16_t dos_create(const char* path, uint16_t attributes, uint16_t* handle)
{
    (void)attributes;
    std::string host;
    uint16_t error = resolve(path, true, &host);
    if (error)
        return error;
    if (!host_regular_or_absent(host))
        return dos_error_access_denied;
    int fd = host_calls.open(host.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0)
        return error_from_errno(errno, dos_error_path_not_found);
    forget_parent(host);
    if (!descriptor_regular(fd))
        return dos_error_access_denied;
    return install_fd(fd, dos_access_read_write, handle);
}

uint16_t dos_create_unique(const char* directory, char* path_out, uint16_t* handle)
{
    std::string dir = directory;
    if (!dir.empty() && dir.back() != '\\' && dir.back() != '/' && dir.back() != ':')
        dir += '\\';
    if (dir.size() + 9 > dos_path_max)
        return dos_error_path_not_found;
    for (int attempt = 0; attempt < 1000; attempt++) {
        // Eight hex digits, no extension, as DOS makes them.
        unsigned seed = unsigned(getpid()) * 2654435761u + unsigned(time(nullptr)) + files.unique_counter++ * 40503u;
        char name[16];
        std::snprintf(name, sizeof name, "%08X", seed);
        std::string full = dir + name;
        std::string host;
        uint16_t error = resolve(full.c_str(), true, &host);
        if (error)
            return error;
        int fd = host_calls.open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return error_from_errno(errno, dos_error_path_not_found);
        }
        forget_parent(host);
        std::memcpy(path_out, full.c_str(), full.size() + 1);
        return install_fd(fd, dos_access_read_write, handle);
    }
    return dos_error_access_denied;
}

namespace {

// Twelve hex digits for a temporary's name.
std::string random_hex()
{
    uint8_t bytes[6] = {};
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != ssize_t(sizeof bytes)) {
        unsigned long long seed = (unsigned long long)getpid() * 2654435761ull + (unsigned long long)time(nullptr) +
                                  files.unique_counter++ * 40503ull + (unsigned long long)clock();
        for (uint8_t& b : bytes) {
            b = uint8_t(seed);
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        }
    }
    char text[13];
    for (size_t i = 0; i < sizeof bytes; i++)
        std::snprintf(text + 2 * i, 3, "%02x", unsigned(bytes[i]));
    return text;
}

// ".NAME.RANDOM.tmp": a person can tell what it is, a compile of NAME can
// tell it is one of its own.
std::string temporary_name(const std::string& base) { return "." + base + "." + random_hex() + ".tmp"; }

bool is_temporary_name(const char* entry, const std::string& base)
{
    std::string name = entry;
    std::string head = "." + base + ".";
    if (name.size() != head.size() + 12 + 4 || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - 4, 4, ".tmp") != 0)
        return false;
    return std::all_of(name.begin() + long(head.size()), name.end() - 4,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The process that makes a temporary holds a lock on it for as long as it
// runs, so one nobody holds was left by a process that ended (killed, or
// its machine went down); a compile running at the same time keeps its own.
void remove_stale_temporaries(const std::string& directory, const std::string& base)
{
    DIR* dir = host_calls.opendir(directory.c_str());
    if (!dir)
        return;
    std::vector<std::string> stale;
    while (struct dirent* entry = host_calls.readdir(dir))
        if (is_temporary_name(entry->d_name, base))
            stale.push_back(join_host(directory, entry->d_name));
    host_calls.closedir(dir);
    for (const std::string& path : stale) {
        int fd = host_calls.open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
        if (fd < 0)
            continue;
        struct stat info;
        if (host_calls.fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
            host_calls.flock(fd, LOCK_EX | LOCK_NB) == 0) {
            host_calls.unlink(path.c_str());
            dos_directory_forget(directory);
        }
        host_calls.close(fd);
    }
}

// A new file's mode: what the umask leaves of 0666.
mode_t new_file_mode()
{
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

uint16_t dos_create_temporary(const char* beside, bool scratch, uint16_t* handle)
{
    std::string host;
    uint16_t error = resolve(beside, true, &host);
    if (error)
        return error;
    size_t slash = host.rfind('/');
    std::string directory = slash == 0 ? "/" : host.substr(0, slash);
    std::string base = host.substr(slash + 1);
    // A scratch file never keeps its name, so only the others leave any.
    if (!scratch)
        remove_stale_temporaries(directory, base);
    // Without a name a temporary cannot outlive the process, whatever ends
    // it; it is private until it is put in place.
    int fd = host_calls.open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    std::string name;
    if (fd >= 0) {
        host_calls.flock(fd, LOCK_EX);
    } else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
        // A file system without unnamed files: a private one of a readable
        // name, which the next compile removes if this process leaves it.
        for (int attempt = 0; fd < 0 && attempt < 100; attempt++) {
            name = join_host(directory, temporary_name(base));
            fd = host_calls.open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) {
                if (errno == EEXIST)
                    continue;
                return error_from_errno(errno, dos_error_path_not_found);
            }
            // Another compile may have taken it for stale before the lock
            // was held: then it has no name any more, and another is made.
            host_calls.flock(fd, LOCK_EX);
            struct stat info;
            if (host_calls.fstat(fd, &info) != 0 || info.st_nlink == 0) {
                host_calls.close(fd);
                fd = -1;
            }
        }
        if (fd < 0)
            return dos_error_access_denied;
        dos_directory_forget(directory);
        if (scratch) {
            host_calls.unlink(name.c_str());
            name.clear();
        }
    } else {
        return error_from_errno(errno, dos_error_path_not_found);
    }
    error = install_fd(fd, dos_access_read_write, handle);
    if (error) {
        if (!name.empty())
            host_calls.unlink(name.c_str());
        return error;
    }
    open_file* f = file_of(*handle);
    f->temporary = true;
    f->temporary_directory = directory;
    f->temporary_name = name;
    return dos_ok;
}

namespace {

uint16_t commit_temporary(open_file* f, uint16_t handle, const std::string& host_to_given)
{
    std::string host_to = host_to_given;
    // An existing file is replaced where a link at it points, and its
    // permissions go over to the new one.
    mode_t mode = new_file_mode();
    struct stat info;
    char real[PATH_MAX];
    if (host_calls.stat(host_to.c_str(), &info) == 0) {
        // Only a file is replaced, never a device or a pipe a link leads to.
        if (!S_ISREG(info.st_mode)) {
            dos_close(handle);
            return dos_error_access_denied;
        }
        mode = info.st_mode & 07777;
        if (realpath(host_to.c_str(), real))
            host_to = real;
    }
    host_calls.fchmod(f->fd, mode);
    std::string name = f->temporary_name;
    std::string directory = f->temporary_directory;  // f is cleared at the close
    bool unnamed = name.empty();
    // A write the host could only refuse at close leaves the file short: it
    // must not replace the old one. A second descriptor keeps the file, and
    // the lock, until it is in place.
    int keep = dup(f->fd);
    if (keep < 0) {
        dos_close(handle);
        return dos_error_too_many_open;
    }
    f->temporary = false;
    if (dos_close(handle) != dos_ok) {
        if (!unnamed)
            host_calls.unlink(name.c_str());
        ::close(keep);
        return dos_error_write_fault;
    }
    if (unnamed) {
        // A new file is linked straight into place; one that replaces
        // another is linked under a readable name and renamed over it at
        // once, so that a kill between the two leaves a name the next
        // compile removes.
        std::string self = "/proc/self/fd/" + std::to_string(keep);
        auto link_as = [&](const std::string& target) {
            return host_calls.linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
                   (errno != EEXIST && host_calls.linkat(keep, "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH) == 0);
        };
        if (host_calls.lstat(host_to.c_str(), &info) != 0 && link_as(host_to)) {
            ::close(keep);
            return dos_ok;
        }
        name = join_host(directory, temporary_name(host_to.substr(host_to.rfind('/') + 1)));
        if (!link_as(name)) {
            int saved = errno;
            ::close(keep);
            return error_from_errno(saved, dos_error_access_denied);
        }
    }
    int result = host_calls.rename(name.c_str(), host_to.c_str());
    int saved = errno;
    if (result != 0)
        host_calls.unlink(name.c_str());
    ::close(keep);
    return result == 0 ? uint16_t(dos_ok) : error_from_errno(saved, dos_error_access_denied);
}

}  // namespace

uint16_t dos_commit_temporary(uint16_t handle, const char* to)
{
    open_file* f = file_of(handle);
    if (!f || !f->temporary)
        return dos_error_invalid_handle;
    std::string host_to;
    uint16_t error = resolve(to, true, &host_to);
    if (error) {
        dos_close(handle);
        return error;
    }
    std::string directory = f->temporary_directory;
    error = commit_temporary(f, handle, host_to);
    dos_directory_forget(directory);
    forget_parent(host_to);
    return error;
}

uint16_t dos_read(uint16_t handle, void* buffer, uint16_t count, uint16_t* done)
{
    *done = 0;
    if (handle < 5) {
        if (handle >= dos_handle_max)
            return dos_error_invalid_handle;
        return dos_ok;  // the standard devices give nothing to read here
    }
    open_file* f = file_of(handle);
    if (!f)
        return dos_error_invalid_handle;
    if (f->access == dos_access_write)
        return dos_error_access_denied;
    size_t total = 0;
    while (total < count) {
        ssize_t got = host_calls.read(f->fd, static_cast<uint8_t*>(buffer) + total, count - total);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (total == 0)
                return dos_error_read_fault;
            break;
        }
        if (got == 0)
            break;
        total += size_t(got);
    }
    *done = uint16_t(total);
    return dos_ok;
}

uint16_t dos_write(uint16_t handle, const void* buffer, uint16_t count, uint16_t* done)
{
    *done = 0;
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    if (handle == dos_stdout || handle == dos_stderr) {
        if (pc.host.console_write)
            pc.host.console_write(pc.host.context, handle, bytes, count);
        *done = count;
        return dos_ok;
    }
    if (handle == dos_stdprn)
        return write_printer(bytes, count, done);
    if (handle == dos_stdin || handle == dos_stdaux) {
        *done = count;
        return dos_ok;
    }
    open_file* f = file_of(handle);
    if (!f)
        return dos_error_invalid_handle;
    if (f->access == dos_access_read)
        return dos_error_access_denied;
    if (count == 0) {
        off_t here = host_calls.lseek(f->fd, 0, SEEK_CUR);
        if (here < 0 || host_calls.ftruncate(f->fd, here) != 0)
            return dos_error_access_denied;
        return dos_ok;
    }
    size_t total = 0;
    while (total < count) {
        ssize_t put = host_calls.write(f->fd, bytes + total, count - total);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            break;  // a full disk: DOS reports it as a short count
        total += size_t(put);
    }
    *done = uint16_t(total);
    return dos_ok;
}

uint16_t dos_seek(uint16_t handle, uint8_t origin, int32_t offset, uint32_t* position)
{
    open_file* f = file_of(handle);
    if (!f) {
        if (handle < 5) {
            *position = 0;
            return dos_ok;
        }
        return dos_error_invalid_handle;
    }
    static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (origin > 2)
        return dos_error_function;
    off_t at = host_calls.lseek(f->fd, off_t(offset), whence[origin]);
    if (at < 0)
        return dos_error_access_denied;  // before the start of the file
    *position = uint32_t(at);
    return dos_ok;
}

uint16_t dos_close(uint16_t handle)
{
    if (handle < 5)
        return handle < dos_handle_max ? dos_ok : dos_error_invalid_handle;
    open_file* f = file_of(handle);
    if (!f)
        return dos_error_invalid_handle;
    // DOS's close cannot fail once the handle is good, but a host file
    // system may report a write it could not make only now (a network
    // file system, a quota); that is a write fault the caller must see.
    int result = host_calls.close(f->fd);
    int error = errno;
    if (f->temporary && !f->temporary_name.empty()) {
        host_calls.unlink(f->temporary_name.c_str());
        dos_directory_forget(f->temporary_directory);
    }
    *f = open_file();
    if (result != 0 && error != EINTR)
        return dos_error_write_fault;
    return dos_ok;
}

uint16_t dos_delete(const char* path)
{
    std::string host;
    uint16_t error = resolve(path, false, &host);
    if (error)
        return error;
    if (host_is_directory(host))
        return dos_error_access_denied;
    if (host_calls.unlink(host.c_str()) != 0)
        return error_from_errno(errno, dos_error_file_not_found);
    forget_parent(host);
    return dos_ok;
}

uint16_t dos_rename(const char* from, const char* to)
{
    std::string host_from, host_to;
    dos_name name_from, name_to;
    uint16_t error = resolve(from, false, &host_from, &name_from);
    if (error)
        return error;
    error = resolve(to, true, &host_to, &name_to);
    if (error)
        return error;
    if (name_from.drive != name_to.drive)
        return dos_error_not_same_device;
    struct stat info;
    if (host_calls.lstat(host_to.c_str(), &info) == 0 && host_to != host_from)
        return dos_error_access_denied;
    if (host_calls.rename(host_from.c_str(), host_to.c_str()) != 0)
        return error_from_errno(errno, dos_error_file_not_found);
    forget_parent(host_from);
    forget_parent(host_to);
    return dos_ok;
}

uint16_t dos_pack_time(int hour, int minute, int second)
{
    return uint16_t((hour << 11) | (minute << 5) | (second / 2));
}

uint16_t dos_pack_date(int year, int month, int day)
{
    int years = year < 1980 ? 0 : (year > 2107 ? 127 : year - 1980);
    return uint16_t((years << 9) | (month << 5) | day);
}

uint16_t dos_get_file_time(uint16_t handle, uint16_t* time_word, uint16_t* date_word)
{
    open_file* f = file_of(handle);
    if (!f)
        return dos_error_invalid_handle;
    struct stat info;
    if (host_calls.fstat(f->fd, &info) != 0)
        return dos_error_access_denied;
    pack_host_time(info.st_mtime, time_word, date_word);
    return dos_ok;
}

uint16_t dos_set_file_time(uint16_t handle, uint16_t time_word, uint16_t date_word)
{
    open_file* f = file_of(handle);
    if (!f)
        return dos_error_invalid_handle;
    struct tm local = {};
    local.tm_year = ((date_word >> 9) & 0x7F) + 80;
    local.tm_mon = ((date_word >> 5) & 0x0F) - 1;
    local.tm_mday = date_word & 0x1F;
    local.tm_hour = (time_word >> 11) & 0x1F;
    local.tm_min = (time_word >> 5) & 0x3F;
    local.tm_sec = (time_word & 0x1F) * 2;
    local.tm_isdst = -1;
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = mktime(&local);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    if (host_calls.futimens(f->fd, times) != 0)
        return dos_error_access_denied;
    return dos_ok;
}

uint16_t dos_true_name(const char* path, char* out)
{
    std::string host;
    uint16_t error = resolve(path, true, &host);
    if (error)
        return error;
    // Follow links: the file itself when it exists, else its directory.
    char real[PATH_MAX];
    std::string canonical;
    if (realpath(host.c_str(), real)) {
        canonical = real;
    } else {
        size_t slash = host.rfind('/');
        std::string directory = slash == 0 ? "/" : host.substr(0, slash);
        if (!realpath(directory.c_str(), real))
            return dos_error_path_not_found;
        canonical = join_host(real, host.substr(slash + 1));
    }
    std::string dos;
    if (!host_to_dos(canonical, &dos))
        return dos_error_path_not_found;
    dos = upper_text(dos);
    if (dos.size() + 1 > dos_path_max)
        return dos_error_path_not_found;
    files.spellings.emplace(dos, canonical);
    std::memcpy(out, dos.c_str(), dos.size() + 1);
    return dos_ok;
}

uint16_t dos_host_file_info(uint16_t handle, dos_host_info* info)
{
    open_file* f = file_of(handle);
    if (!f)
        return dos_error_invalid_handle;
    struct stat st;
    if (host_calls.fstat(f->fd, &st) != 0)
        return dos_error_access_denied;
    info->size = uint64_t(st.st_size);
    info->modified_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return dos_ok;
}

uint16_t dos_replace_file(const char* from, const char* to)
{
    std::string host_from, host_to;
    uint16_t error = resolve(from, false, &host_from);
    if (error)
        return error;
    error = resolve(to, true, &host_to);
    if (error)
        return error;
    char real[PATH_MAX];
    struct stat info;
    if (host_calls.stat(host_to.c_str(), &info) == 0) {
        // Only a file is replaced: a device or a pipe (a link to /dev/null
        // kept to stop a file being written, say) stays where it is.
        if (!S_ISREG(info.st_mode))
            return dos_error_access_denied;
        if (realpath(host_to.c_str(), real))
            host_to = real;
        host_calls.chmod(host_from.c_str(), info.st_mode & 07777);
    }
    if (host_calls.rename(host_from.c_str(), host_to.c_str()) != 0)
        return error_from_errno(errno, dos_error_file_not_found);
    forget_parent(host_from);
    forget_parent(host_to);
    return dos_ok;
}

bool dos_same_file(const char* a, const char* b)
{
    std::string host_a, host_b;
    if (resolve(a, false, &host_a) || resolve(b, false, &host_b))
        return false;
    struct stat info_a, info_b;
    if (host_calls.stat(host_a.c_str(), &info_a) != 0 || host_calls.stat(host_b.c_str(), &info_b) != 0)
        return false;
    return info_a.st_dev == info_b.st_dev && info_a.st_ino == info_b.st_ino;
}

void dos_close_owned(uint16_t psp)
{
    for (uint16_t h = 5; h < dos_handle_max; h++)
        if (files.files[h].in_use && files.files[h].owner == psp)
            dos_close(h);
}

uint16_t dos_free_space(uint8_t drive, dos_disk_space* space)
{
    uint8_t d = drive == 0 ? files.drive : uint8_t(drive - 1);
    if (d >= 26 || !dos_drive_mapped(d))
        return dos_error_invalid_drive;
    if (uint16_t error = drive_answers(d))
        return error;
    struct statvfs info;
    if (host_calls.statvfs(files.roots[d].c_str(), &info) != 0)
        return dos_error_invalid_drive;
    const uint64_t cluster_bytes = 32768;
    uint64_t block = info.f_frsize ? info.f_frsize : info.f_bsize;
    uint64_t free_clusters = uint64_t(info.f_bavail) * block / cluster_bytes;
    uint64_t total_clusters = uint64_t(info.f_blocks) * block / cluster_bytes;
    space->sectors_per_cluster = uint16_t(cluster_bytes / 512);
    space->bytes_per_sector = 512;
    space->free_clusters = uint16_t(free_clusters > 0xFFFF ? 0xFFFF : free_clusters);
    space->total_clusters = uint16_t(total_clusters > 0xFFFF ? 0xFFFF : total_clusters);
    return dos_ok;
}

bool dos_wildcard_match(const char* pattern, const char* name)
{
    if (wildcard_match(pattern, name))
        return true;
    // "NAME.*" also matches "NAME", as "*.*" matches every name.
    size_t length = std::strlen(pattern);
    if (length >= 2 && pattern[length - 2] == '.' && pattern[length - 1] == '*' && !std::strchr(name, '.')) {
        std::string shorter(pattern, length - 2);
        return wildcard_match(shorter.c_str(), name);
    }
    return false;
}

uint16_t dos_find_first(const char* pattern, uint16_t attributes)
{
    if (!pattern || std::strlen(pattern) >= dos_path_max)
        return dos_error_path_not_found;
    std::string text = pattern;
    size_t cut = text.find_last_of("\\/");
    if (cut == std::string::npos && text.size() >= 2 && text[1] == ':')
        cut = 1;
    std::string directory = cut == std::string::npos ? std::string(".") : text.substr(0, cut + 1);
    std::string name_pattern = cut == std::string::npos ? text : text.substr(cut + 1);
    if (directory.size() == 2 && directory[1] == ':')
        directory += '.';
    std::string host;
    dos_name where;
    uint16_t error = resolve(directory.c_str(), false, &host, &where);
    if (error)
        return error == dos_error_file_not_found ? uint16_t(dos_error_path_not_found) : error;
    const std::vector<std::string>* listing = dos_directory_names(host);
    if (!listing)
        return dos_error_path_not_found;
    if (name_pattern.empty())
        return dos_error_no_more_files;

    // Every match, in byte order of the host names.
    std::vector<std::string> names;
    for (const std::string& name : *listing) {
        // A "\" in a host name would split it in two on the way back.
        if (name.size() > dos_find_name_max || name.find('\\') != std::string::npos)
            continue;
        if ((name == "." || name == "..") && where.parts.empty())
            continue;  // a root directory has none
        if (dos_wildcard_match(name_pattern.c_str(), name.c_str()))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::vector<found_file> found;
    std::set<std::string> reported;
    for (const std::string& name : names) {
        // Of names differing only in case, the first in byte order is the
        // one that opening the reported name reaches: when that one is not
        // reported (a directory not asked for), no other stands in for it.
        found_file f;
        f.name = upper_text(name);
        if (!reported.insert(f.name).second)
            continue;
        if (found.size() == dos_find_results_max)
            break;
        struct stat info;
        if (host_calls.stat(join_host(host, name).c_str(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode))
            f.attributes = dos_attribute_directory;
        else if (S_ISREG(info.st_mode))
            f.attributes = dos_attribute_archive;
        else
            continue;  // devices, pipes and sockets are no DOS files
        if (name[0] == '.' && name != "." && name != "..")
            f.attributes |= dos_attribute_hidden;
        if (!(info.st_mode & S_IWUSR))
            f.attributes |= dos_attribute_read_only;
        // Hidden, system and directory entries only when asked for.
        uint8_t special = f.attributes & (dos_attribute_hidden | dos_attribute_system | dos_attribute_directory);
        if ((special & attributes) != special)
            continue;
        pack_host_time(info.st_mtime, &f.time, &f.date);
        f.size = info.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : uint32_t(info.st_size);
        found.push_back(f);
    }

    // The least recently used slot takes the search.
    int slot = 0;
    for (int i = 1; i < search_slots; i++)
        if (files.searches[i].last_used < files.searches[slot].last_used)
            slot = i;
    search_slot& search = files.searches[slot];
    search.serial = files.next_serial++;
    search.last_used = ++files.search_clock;
    search.found = std::move(found);

    far_ptr dta = dos_get_dta();
    auto at = [&](uint16_t offset) { return far_ptr{dta.segment, uint16_t(dta.offset + offset)}; };
    for (uint16_t i = 0; i < 0x15; i++)
        pc_write8(at(i), 0);
    pc_write8(at(0x00), uint8_t(where.drive + 1));
    std::string shown = upper_text(name_pattern);
    for (size_t i = 0; i < 11 && i < shown.size(); i++)
        pc_write8(at(uint16_t(1 + i)), uint8_t(shown[i]));
    pc_write8(at(0x0C), uint8_t(attributes));
    pc_write16(at(0x0D), 0);
    pc_write16(at(0x0F), uint16_t(slot));
    pc_write16(at(0x11), uint16_t(search.serial));
    pc_write16(at(0x13), uint16_t(search.serial >> 16));
    return report_next(dta);
}

uint16_t dos_find_next() { return report_next(dos_get_dta()); }
