#include <cstring>

#include "platform/bios_keyboard.h"
#include "platform/dos_process.h"
#include "platform/dos_system.h"
#include "platform/ports.h"
#include "reader/core/core.h"
#include "reader/resident/resident.h"
#include "reader/window/window.h"

resident_state resident;

namespace {

// The handlers' offsets in the reader's code segment (the paragraphs right
// after its PSP).
constexpr uint16_t key_hook_offset = 0x0100;
constexpr uint16_t idle_hook_offset = 0x0110;
constexpr uint16_t disk_hook_offset = 0x0120;
constexpr uint16_t services_hook_offset = 0x0130;

far_ptr code_address(uint16_t offset) { return far_ptr{uint16_t(resident.psp + dos_psp_paragraphs), offset}; }

// Typing answers: 01h looks at the next character, 00h takes it and moves on
// (at the end of a piece to the rest of a long line or the next detail
// line, as the window's typing does, stopping before the stop line).
void answer_typing(pc_registers* r, bool take)
{
    uint8_t c = uint8_t(*typing.typing_next);
    r->ax = bios_word_of_character(c);
    if (!take) {
        r->set_zero(false);
        return;
    }
    typing.typing_next++;
    if (*typing.typing_next == 0)
        typing_advance();
}

// A text used up or never begun is no text: an empty syntax line types
// nothing, instead of answering a key of code 0.
bool typing_has_text()
{
    if (typing.typing_active && (!typing.typing_next || *typing.typing_next == 0))
        typing.typing_active = false;
    return typing.typing_active;
}

void take_handed_keyword(const pc_registers* r)
{
    char* buffer = segment_text(segment_handed_at);
    far_ptr from{r->dx, r->bx};
    int n = 0;
    for (; n < handed_keyword_max; n++) {
        uint8_t c = pc_read8(far_ptr{from.segment, uint16_t(from.offset + n)});
        if (!c)
            break;
        buffer[n] = char(c);
    }
    buffer[n] = 0;
    popup_window.handed_keyword = buffer;
}

bool dos_busy() { return pc_read8(resident.indos_address) != 0; }

void key_hook(pc_registers* r, void*)
{
    pc_registers saved = *r;
    pc_call(resident.saved_key_vector, r);
    if (resident.key_guard) {
        *r = saved;
        return;
    }
    resident.key_guard = true;
    if (resident.popup_state != popup_running && read_key(1) == reader.popup_key) {
        if (resident.popup_state == popup_idle)
            resident.popup_state = popup_requested;
        else
            resident.popup_state = popup_idle;
    }
    if (resident.popup_state == popup_requested && !dos_busy() && resident.in_disk_call == 0)
        popup_dispatch();
    if (reader.ended)
        return;
    resident.key_guard = false;
    *r = saved;
}

void idle_hook(pc_registers* r, void*)
{
    pc_registers saved = *r;
    pc_call(resident.saved_idle_vector, r);
    if (resident.idle_guard) {
        *r = saved;
        return;
    }
    resident.idle_guard = true;
    if (resident.unload_requested) {
        unload_reader();
        if (reader.ended)
            return;
    } else if (resident.popup_state == popup_requested && idle_popup_allowed()) {
        popup_dispatch();
        if (reader.ended)
            return;
    }
    resident.idle_guard = false;
    *r = saved;
}

void disk_hook(pc_registers* r, void*)
{
    resident.in_disk_call = 1;
    pc_call(resident.saved_disk_vector, r);
    resident.in_disk_call = 0;
}

void services_hook(pc_registers* r, void*)
{
    resident.caller_ax = r->ax;
    if (resident.services_guard) {
        pc_call(resident.saved_services_vector, r);
        return;
    }
    resident.services_guard = true;
    switch (r->ah()) {
    case 0x00:
    case 0x01:
        if (typing_has_text())
            answer_typing(r, r->ah() == 0x00);
        else
            pc_call(resident.saved_services_vector, r);
        break;
    case service_presence:
        r->ax = presence_answer;
        break;
    case service_hot_key:
        r->ax = uint16_t(reader.popup_key);
        break;
    case service_unload:
        resident.unload_requested = true;
        r->ax = unload_answer;
        break;
    case service_popup:
        take_handed_keyword(r);
        // A request while the window is up would start a pop-up inside it;
        // the keyword waits for the next one instead.
        if (resident.popup_state != popup_running) {
            resident.popup_state = popup_requested;
            if (idle_popup_allowed())
                popup_dispatch();
            if (reader.ended)
                return;
        }
        break;
    default:
        r->ax = resident.caller_ax;
        pc_call(resident.saved_services_vector, r);
        break;
    }
    resident.services_guard = false;
}

}  // namespace

void resident_reset()
{
    resident = resident_state();
    resident.body = popup_body;
    cursor_word_reset();
}

void install_hooks()
{
    resident.psp = dos_current_psp();
    resident.saved_key_vector = dos_get_vector(0x09);
    resident.saved_idle_vector = dos_get_vector(0x28);
    resident.saved_disk_vector = dos_get_vector(0x13);
    resident.saved_services_vector = dos_get_vector(0x16);
    resident.saved_break_vector = dos_get_vector(0x1B);

    resident.key_hook_at = code_address(key_hook_offset);
    resident.idle_hook_at = code_address(idle_hook_offset);
    resident.disk_hook_at = code_address(disk_hook_offset);
    resident.services_hook_at = code_address(services_hook_offset);
    pc_set_handler(resident.key_hook_at, key_hook, nullptr);
    pc_set_handler(resident.idle_hook_at, idle_hook, nullptr);
    pc_set_handler(resident.disk_hook_at, disk_hook, nullptr);
    pc_set_handler(resident.services_hook_at, services_hook, nullptr);

    dos_set_vector(0x28, resident.idle_hook_at);
    dos_set_vector(0x13, resident.disk_hook_at);
    dos_set_vector(0x16, resident.services_hook_at);
    dos_set_vector(0x09, resident.key_hook_at);
    resident.installed = true;

    resident.indos_address = dos_indos_address();
    console_message(console_installed, reader.popup_key);
}

bool hooks_intact()
{
    return resident.installed && dos_get_vector(0x09) == resident.key_hook_at &&
           dos_get_vector(0x28) == resident.idle_hook_at && dos_get_vector(0x13) == resident.disk_hook_at &&
           dos_get_vector(0x16) == resident.services_hook_at;
}

bool idle_popup_allowed()
{
    port_out(port_pic_command, 0x0B);
    return port_in(port_pic_command) == 0 && resident.in_disk_call == 0 && dos_busy();
}

void popup_dispatch()
{
    resident.popup_state = popup_running;
    pc_disable_interrupts();
    resident.interrupted_stack = far_ptr{pc.cpu.ss, pc.cpu.sp};
    pc.cpu.ss = segment.data_segment;
    pc.cpu.sp = segment_stack_top;
    pc_enable_interrupts();

    resident.interrupted_dta = dos_get_dta();
    resident.interrupted_key_vector = pc_get_vector(0x09);
    resident.dispatched = true;
    reader.pending_action = action_none;
    dos_set_dta(segment_far(segment_dta_at));
    pc_set_vector(0x09, resident.key_hook_at);

    run_popup(resident.body ? resident.body : popup_body);
    // After an unload the vectors and the DTA are already what they were
    // before the reader; putting back what was found here would undo that.
    if (reader.ended)
        return;

    pc_set_vector(0x09, resident.interrupted_key_vector);
    dos_set_dta(resident.interrupted_dta);
    pc_disable_interrupts();
    pc.cpu.ss = resident.interrupted_stack.segment;
    pc.cpu.sp = resident.interrupted_stack.offset;
    pc_enable_interrupts();
    resident.popup_state = popup_idle;
}
