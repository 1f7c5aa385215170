#include <limits.h>
#include <pwd.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "programs/kvread/edge.h"
#include "reader/screen/screen.h"

extern char** environ;

namespace {

std::string home_directory()
{
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return home;
    struct passwd* entry = getpwuid(getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "/";
}

// $VARIABLE when it holds an absolute path (the base directory rules
// ignore a relative one), else the default under the home directory.
std::string base_directory(const char* variable, const char* below_home)
{
    const char* value = std::getenv(variable);
    std::string base = value && value[0] == '/' ? value : home_directory() + "/" + below_home;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base;
}

// The executable with its links followed. The name it was started by,
// resolved, costs a few microseconds; the first look at /proc/self costs
// tens, and is kept for a start by a name that no longer resolves (a
// descriptor, a file moved since).
bool executable_path(char exe[PATH_MAX])
{
    const char* started_as = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    if (started_as && realpath(started_as, exe))
        return true;
    ssize_t length = readlink("/proc/self/exe", exe, PATH_MAX - 1);
    if (length <= 0)
        return false;
    exe[length] = 0;
    return true;
}

std::string parent_of(const std::string& path)
{
    size_t cut = path.find_last_of('/');
    if (cut == std::string::npos)
        return ".";
    return cut == 0 ? "/" : path.substr(0, cut);
}

std::string host_absolute(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        return path;
    return std::string(cwd) + "/" + path;
}

// The DOS name of a host path, never relative to the DOS current
// directory, so that the reader's own directory is never put in front.
bool absolute_dos_name(const std::string& host_path, std::string* out)
{
    char dos[dos_path_max];
    if (dos_path_from_host(host_absolute(host_path).c_str(), dos, sizeof dos) != dos_ok)
        return false;
    std::string name = dos;
    if (name.size() >= 2 && name[1] == ':') {
        *out = name;
        return true;
    }
    char directory[dos_directory_max];
    if (dos_get_current_directory(0, directory) != dos_ok)
        return false;
    std::string prefix = std::string(1, char('A' + dos_current_drive())) + ":\\" + directory;
    if (directory[0])
        prefix += "\\";
    *out = prefix + name;
    return true;
}

bool ends_with_kvh(const std::string& name)
{
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".kvh";
}

// A current directory inside one of the reader's own directories is named
// on its drive, as everything else there is, so that a file is not listed
// twice under two names. False when it lies outside them all.
bool current_on_own_drive(const std::vector<std::pair<char, std::string>>& roots)
{
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        return false;
    std::string here = cwd;
    const std::pair<char, std::string>* best = nullptr;
    for (const auto& root : roots) {
        const std::string& r = root.second;
        bool inside = here == r || (here.compare(0, r.size(), r) == 0 && here.size() > r.size() && here[r.size()] == '/');
        if (inside && (!best || r.size() > best->second.size()))
            best = &root;
    }
    if (!best)
        return false;
    std::string name = std::string(1, best->first) + ":\\";
    for (char c : here.substr(best->second.size()))
        if (c != '/' || name.back() != '\\')
            name += c == '/' ? '\\' : c;
    uint8_t drive = uint8_t(best->first - 'A');
    if (dos_change_directory(name.c_str()) != dos_ok)
        return false;
    return dos_set_current_drive(drive) == dos_ok;
}

}  // namespace

kvread_places kvread_find_places()
{
    kvread_places places;
    char exe[PATH_MAX];
    if (executable_path(exe)) {
        std::string bin = parent_of(exe);
        std::string prefix = parent_of(bin);
        places.data_dir = (prefix == "/" ? std::string() : prefix) + "/share/" + kvread_folder;
    }
    places.config_dir = base_directory("XDG_CONFIG_HOME", ".config") + "/" + kvread_folder;
    places.user_data_dir = base_directory("XDG_DATA_HOME", ".local/share") + "/" + kvread_folder;
    places.library_cache = base_directory("XDG_CACHE_HOME", ".cache") + "/" + kvread_folder + "/library.cache";
    return places;
}

std::string kvread_plain_dos_name(const std::string& host_directory)
{
    std::string name = "C:";
    for (char c : host_directory)
        name += c == '/' ? '\\' : char(std::toupper(static_cast<unsigned char>(c)));
    if (name == "C:")
        name += '\\';
    return name;
}

void kvread_boot(const host_ops* ops, const kvread_places& places)
{
    // The reader's PATH holds its user's directories and nothing else: the
    // host's PATH holds programs, not data files, and scanning it would cost
    // more than the whole start-up.
    // The other variables are handed on where they lie.
    std::vector<char*> environment;
    for (char** variable = environ; variable && *variable; variable++)
        if (std::strncmp(*variable, "PATH=", 5) != 0)
            environment.push_back(*variable);
    // A directory that is not there can hold nothing: it is left out, so
    // that no search walks towards it.
    std::string path = "PATH=";
    for (const std::string* directory : {&places.config_dir, &places.user_data_dir}) {
        struct stat info;
        if (stat(directory->c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            path += (path.size() == 5 ? "" : ":") + *directory;
    }
    environment.push_back(&path[0]);
    environment.push_back(nullptr);

    pc_boot_machine(ops);
    // A current directory too long for DOS has been given the next free
    // letter, which may be one of the reader's own: it moves past them.
    uint8_t current = dos_current_drive();
    std::string current_root = current >= kvread_user_data_drive - 'A' ? dos_drive_root(current) : std::string();
    struct {
        const std::string* directory;
        char drive, old_drive;
    } own[] = {{&places.user_data_dir, kvread_user_data_drive, kvread_old_user_data_drive},
               {&places.config_dir, kvread_config_drive, kvread_old_config_drive},
               {&places.data_dir, kvread_data_drive, kvread_old_data_drive}};
    std::vector<std::pair<char, std::string>> own_roots;
    for (const auto& o : own) {
        if (o.directory->empty())
            continue;
        dos_map_drive(o.drive, o.directory->c_str());
        own_roots.push_back({o.drive, *o.directory});
        if (kvread_plain_dos_name(*o.directory).size() > kvread_directory_dos_max)
            dos_map_drive(o.old_drive, o.directory->c_str());
    }
    if (current_on_own_drive(own_roots))
        current_root.clear();
    if (!current_root.empty()) {
        for (char drive = kvread_free_drive; drive < kvread_old_data_drive; drive++) {
            if (dos_drive_mapped(uint8_t(drive - 'A')))
                continue;
            dos_map_drive(drive, current_root.c_str());
            dos_set_current_drive(uint8_t(drive - 'A'));
            break;
        }
    }
    // The programs come after the drives, so that the program path and
    // PATH are given in their short forms.
    std::string program = places.data_dir.empty() ? std::string() : places.data_dir + "/kvread";
    dos_process_reset(environment.data(), program.empty() ? nullptr : program.c_str());
    // The reader looks names up in these all the time.
    for (const std::string* directory : {&places.data_dir, &places.config_dir, &places.user_data_dir})
        dos_known_directory(directory->c_str());
}

bool kvread_file_option(const std::string& host_path, std::string* dos_value, bool* as_is)
{
    std::string path = host_absolute(host_path);
    struct stat info;
    *as_is = stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
    if (!*as_is && ends_with_kvh(path))
        path.resize(path.size() - 4);
    std::string name;
    if (!absolute_dos_name(path, &name))
        return false;
    size_t added = *as_is ? 0 : 4;
    if (name.size() + added > data_path_bytes - 1) {
        // A directory too long for a DOS name gets a drive of its own.
        std::string directory = parent_of(path);
        for (char drive = kvread_free_drive; drive < kvread_old_data_drive; drive++) {
            if (dos_drive_mapped(uint8_t(drive - 'A')))
                continue;
            dos_map_drive(drive, directory.c_str());
            if (!absolute_dos_name(path, &name))
                return false;
            break;
        }
    }
    // Start-up looks the file up there several times.
    dos_known_directory(parent_of(path).c_str());
    *dos_value = name;
    return true;
}

std::string kvread_config_file_dos(const kvread_places& places)
{
    std::string name;
    if (!absolute_dos_name(places.config_dir + "/config.kvh", &name))
        return std::string();
    return name;
}

bool kvread_make_directories(const std::string& path)
{
    std::string made;
    size_t at = 0;
    while (at != std::string::npos) {
        at = path.find('/', at + 1);
        made = path.substr(0, at);
        if (made.empty())
            continue;
        if (mkdir(made.c_str(), 0755) != 0) {
            if (errno != EEXIST)
                return false;
            continue;
        }
        dos_host_changed(made.c_str());
    }
    return true;
}
