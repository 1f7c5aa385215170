#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/pty/pty_internal.h"
#include "host/terminal/terminal.h"
#include "platform/platform.h"

// The hot key's hold. Bytes from the terminal go on at once, except those
// that may begin the hot key: a terminal sends a key's sequence in one
// write, but the pieces can arrive apart, and the reader must see the
// whole sequence to know its key. Which byte sequences are the hot key is
// asked of the key decoder itself: every sequence of the forms it reads is
// decoded once, and those that give the hot key are kept.

namespace {

// Every sequence of the forms the key decoder reads (see
// host/terminal/keys.cpp), with and without an Esc before it for Alt.
std::vector<std::string> decoder_sequences()
{
    std::vector<std::string> all;
    auto modifiers = [](const std::string& before, const std::string& after, std::vector<std::string>* out) {
        for (int m = 2; m <= 16; m++)
            out->push_back(before + std::to_string(m) + after);
    };
    for (int c = 0; c < 0x80; c++) {
        all.push_back(std::string(1, char(c)));
        all.push_back(std::string("\x1b") + char(c));
    }
    for (int c = 0x80; c < 0x100; c++)
        all.push_back(std::string(1, char(c)));
    std::vector<std::string> sequences;
    for (char final : std::string("ABCDHFPQRSZ")) {
        sequences.push_back(std::string("\x1b[") + final);
        sequences.push_back(std::string("\x1bO") + final);
        modifiers("\x1b[1;", std::string(1, final), &sequences);
        modifiers("\x1bO", std::string(1, final), &sequences);
    }
    for (char final : std::string("abcd")) {
        sequences.push_back(std::string("\x1b[") + final);
        sequences.push_back(std::string("\x1bO") + final);
    }
    for (char final : std::string("ABCDE"))
        sequences.push_back(std::string("\x1b[[") + final);
    for (char final : std::string("Mjklmnopqrstuvwxy"))
        sequences.push_back(std::string("\x1bO") + final);
    for (int n = 1; n <= 34; n++)
        for (char final : std::string("~^$@")) {
            std::string number = "\x1b[" + std::to_string(n);
            sequences.push_back(number + final);
            modifiers(number + ";", std::string(1, final), &sequences);
        }
    for (int c = 1; c < 0x80; c++) {
        std::string code = std::to_string(c);
        sequences.push_back("\x1b[" + code + "u");
        modifiers("\x1b[" + code + ";", "u", &sequences);
        modifiers("\x1b[27;", ";" + code + "~", &sequences);
    }
    for (const std::string& s : sequences) {
        all.push_back(s);
        all.push_back("\x1b" + s);
    }
    return all;
}

int key_code_of(const host_event& e) { return bios_key_code(bios_key_word(e.scan, e.character)); }

// The reader's hot key as its services give it, or -1 when no reader
// answers (it was unloaded).
int reader_hot_key()
{
    pc_registers presence;
    presence.set_ah(0x45);
    pc_interrupt(0x16, &presence);
    if (presence.ax != 0x0060)
        return -1;
    pc_registers key;
    key.set_ah(0x60);
    pc_interrupt(0x16, &key);
    return int(int16_t(key.ax));
}

struct hold_state {
    int key = -1;
    std::vector<std::string> sequences;
};

hold_state hold;

}  // namespace

std::vector<std::string> pty_key_sequences(int key)
{
    static const std::vector<std::string> all = decoder_sequences();
    std::vector<std::string> found;
    for (const std::string& s : all) {
        host_event e;
        size_t used = 0;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(s.data());
        if (terminal_decode(bytes, s.size(), true, &e, &used) == terminal_decode_key && used == s.size() &&
            key_code_of(e) == key)
            found.push_back(s);
    }
    return found;
}

bool pty_may_begin(const std::vector<std::string>& sequences, const uint8_t* bytes, size_t length)
{
    for (const std::string& s : sequences)
        if (s.size() > length && std::memcmp(s.data(), bytes, length) == 0)
            return true;
    return false;
}

int pty_hot_key_hold_ms()
{
    const char* text = std::getenv("KELVO_HOTKEY_HOLD_MS");
    if (text && *text) {
        char* end = nullptr;
        long value = std::strtol(text, &end, 10);
        if (*end == 0 && value >= 0 && value <= 1000)
            return int(value);
    }
    return 10;
}

namespace pty_detail {

const std::vector<std::string>& hot_key_sequences()
{
    int key = reader_hot_key();
    if (key != hold.key) {
        hold.key = key;
        hold.sequences = key < 0 ? std::vector<std::string>() : pty_key_sequences(key);
    }
    return hold.sequences;
}

bool is_last_known_hot_key(const host_event& event) { return hold.key >= 0 && key_code_of(event) == hold.key; }

}  // namespace pty_detail
