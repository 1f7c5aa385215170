/*
 * Talks to a resident copy through the private INT 16h functions and runs the two courses that
 * install the hooks. Both test reader.ended after other code has had control, because an unload
 * there has already ended the process. Otherwise a course ends the process itself or has DOS keep
 * it resident.
 */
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

// The reader's own process ends (its PSP made current first: from inside
// the hooks another program is current).
void end_reader(uint8_t code)
{
    if (resident.psp)
        dos_set_current_psp(resident.psp);
    dos_terminate(code);
}

}  // namespace

bool resident_copy_answers(KeyCode* hot_key)
{
    // *hot_key stays untouched when no copy answers.
    if (ask_services(service_presence) != presence_answer)
        return false;
    if (hot_key)
        *hot_key = KeyCode(ask_services(service_hot_key));
    return true;
}

void resident_copy_unload() { ask_services(service_unload); }

int resident_course(bool popup_at_once)
{
    install_hooks();
    if (launcher.begin_resident && !launcher.begin_resident(launcher.context)) {
        release_resident();
        end_reader(1);
        reader.ended = true;
        return 1;
    }
    if (popup_at_once)
        run_popup(resident.body ? resident.body : popup_body);
    if (reader.ended)
        return 0;
    dos_keep_resident(0, reader_kept_paragraphs());
    return 0;
}

int launch_course(const char* command)
{
    install_hooks();
    int16_t result = launch_program(command);
    if (result != 0 && launcher.refused)
        launcher.refused(launcher.context, command);
    if (reader.ended)
        return 0;
    // A program that hooked in later may still chain to these handlers, so their memory must then
    // stay. A refused command takes the same way out.
    if (hooks_intact()) {
        release_resident();
        console_message(console_unloaded, reader.popup_key);
        end_reader(0);
        return 0;
    }
    reader.resident = true;
    console_message(console_stays_resident, reader.popup_key);
    dos_keep_resident(0, reader_kept_paragraphs());
    return 0;
}
