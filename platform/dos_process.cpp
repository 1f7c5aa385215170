#include "platform/dos_process.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/pc.h"

namespace {

struct process_state {
    uint16_t environment_segment = 0;
};

process_state process;

std::string dos_form(const std::string& host_path)
{
    if (host_path.empty() || host_path[0] != '/')
        return host_path;
    // Drive C: is the host root; DOS names are upper case.
    std::string out = "C:\\" + host_path.substr(1);
    for (char& c : out) {
        if (c == '/')
            c = '\\';
        else if (c >= 'a' && c <= 'z')
            c = char(c - 32);
    }
    while (out.size() > 3 && out.back() == '\\')
        out.pop_back();
    return out;
}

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

}  // namespace

void dos_process_reset(char* const* host_environment, const char* program_host_path, uint16_t segment)
{
    process = process_state();
    process.environment_segment = segment;
    uint8_t* block = pc_pointer(segment, 0);
    size_t at = 0;
    // COMSPEC is always there, so the block is never empty. Room is kept for the end byte, the count word and the program path.
    std::string program = program_host_path ? dos_form(program_host_path) : std::string();
    size_t tail = 1 + 2 + program.size() + 1;
    auto add = [&](const std::string& text) {
        if (at + text.size() + 1 + tail > dos_environment_max_bytes)
            return;
        std::memcpy(block + at, text.c_str(), text.size() + 1);
        at += text.size() + 1;
    };
    for (char* const* variable = host_environment; variable && *variable; variable++) {
        std::string text = *variable;
        if (text.compare(0, 5, "PATH=") == 0)
            text = "PATH=" + dos_search_path(text.c_str() + 5);
        if (text.compare(0, 8, "COMSPEC=") == 0)
            continue;
        add(text);
    }
    const char* shell = std::getenv("SHELL");
    add("COMSPEC=" + dos_form(shell && *shell ? shell : "/bin/sh"));
    block[at++] = 0;
    block[at++] = 1;
    block[at++] = 0;
    std::memcpy(block + at, program.c_str(), program.size() + 1);
}

uint16_t dos_environment_segment() { return process.environment_segment; }

const char* dos_get_environment(const char* name)
{
    if (!process.environment_segment)
        return nullptr;
    const char* at = reinterpret_cast<const char*>(pc_pointer(process.environment_segment, 0));
    size_t length = std::strlen(name);
    while (*at) {
        if (std::strncmp(at, name, length) == 0 && at[length] == '=')
            return at + length + 1;
        at += std::strlen(at) + 1;
    }
    return nullptr;
}

bool dos_program_path(char* out, size_t capacity)
{
    if (!process.environment_segment)
        return false;
    const char* at = reinterpret_cast<const char*>(pc_pointer(process.environment_segment, 0));
    while (*at)
        at += std::strlen(at) + 1;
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
