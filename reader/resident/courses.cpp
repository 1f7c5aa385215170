#include <cstring>

#include "platform/dos_process.h"
#include "reader/resident/resident.h"
#include "reader/window/window.h"

namespace {

uint16_t ask_services(uint8_t function)
{
    pc_registers r;
    r.set_ah(function);
    pc_interrupt(0x16, &r);
    return r.ax;
}

// The command of -p words: the words with one blank between them. A line
// longer than the tail can hold is refused by launch_program, so the
// buffer only has to hold one character more than that.
constexpr size_t command_bytes = 256;

}  // namespace

bool resident_copy_answers() { return ask_services(service_presence) == presence_answer; }

KeyCode resident_copy_key() { return KeyCode(ask_services(service_hot_key)); }

void resident_copy_unload() { ask_services(service_unload); }

void resident_course(bool popup_at_once)
{
    install_hooks();
    if (launcher.begin_resident && !launcher.begin_resident(launcher.context)) {
        release_resident();
        if (resident.psp)
            dos_set_current_psp(resident.psp);
        dos_terminate(1);
        reader.ended = true;
        return;
    }
    if (popup_at_once)
        run_popup(resident.body ? resident.body : popup_body);
    if (reader.ended)
        return;
    dos_keep_resident(0, reader_kept_paragraphs());
}

void launch_course(const char* const* words, int count, int16_t* launched)
{
    install_hooks();
    char command[command_bytes];
    size_t length = 0;
    bool too_long = false;
    for (int i = 0; i < count && !too_long; i++) {
        size_t word = std::strlen(words[i]);
        size_t need = word + (i > 0 ? 1 : 0);
        if (length + need >= sizeof command) {
            too_long = true;
            break;
        }
        if (i > 0)
            command[length++] = ' ';
        std::memcpy(command + length, words[i], word);
        length += word;
    }
    command[length] = 0;
    int16_t result = too_long ? int16_t(-1) : launch_program(command);
    if (launched)
        *launched = result;
    if (result != 0 && launcher.refused)
        launcher.refused(launcher.context, command);
    if (reader.ended)
        return;
    if (hooks_intact()) {
        release_resident();
        console_message(console_unloaded, reader.popup_key);
        if (resident.psp)
            dos_set_current_psp(resident.psp);
        dos_terminate(0);
        return;
    }
    reader.resident = true;
    console_message(console_stays_resident, reader.popup_key);
    dos_keep_resident(0, reader_kept_paragraphs());
}
