#include <vector>

#include "maker/utility/utility.h"
#include "platform/dos_file.h"
#include "platform/pc.h"

namespace {

constexpr uint8_t critical_error_vector = 0x24;
constexpr uint8_t critical_error_ignore = 0;

// While a drive or the printer is tested, critical errors are recorded and
// ignored instead of reaching the user's handler (or DOS's "Abort, Retry,
// Ignore"). The handler's far address is one of the PC's free handler
// addresses; it is taken anew when something else now lives there.
struct probe_state {
    bool critical_error = false;
    far_ptr handler_address;
    bool have_address = false;
};

probe_state probe;

void record_critical_error(pc_registers* registers, void*)
{
    probe.critical_error = true;
    registers->set_al(critical_error_ignore);
}

// Puts the recording handler in place; gives back the vector it replaced.
far_ptr probe_begin()
{
    if (!probe.have_address || pc_has_handler(probe.handler_address)) {
        probe.handler_address = pc_rom_address();
        probe.have_address = true;
    }
    pc_set_handler(probe.handler_address, record_critical_error, nullptr);
    probe.critical_error = false;
    far_ptr saved = pc_get_vector(critical_error_vector);
    pc_set_vector(critical_error_vector, probe.handler_address);
    return saved;
}

void probe_end(far_ptr saved)
{
    pc_set_vector(critical_error_vector, saved);
    pc_clear_handler(probe.handler_address);
}

}  // namespace

maker_value CURDRIVE(maker_arguments&)
{
    return maker_make_string(std::string(1, char('A' + dos_current_drive() % 26)));
}

maker_value ISDRIVE(maker_arguments& arguments)
{
    if (arguments.size() == 1 && arguments[0].kind != maker_string)
        return maker_make_logical(false);
    // Drive 0 is the current drive; a letter counts from A = 1 with its
    // lower-case bit cleared, so anything but a letter is no drive.
    uint8_t drive = 0;
    if (arguments.size() == 1) {
        std::string text = maker_text(arguments, 1);
        uint8_t letter = text.empty() ? 0 : uint8_t(text[0]);
        drive = uint8_t((letter & 0xDF) - 'A' + 1);
    }
    far_ptr saved = probe_begin();
    pc_registers r;
    r.ax = 0x3600;
    r.set_dl(drive);
    // Free disk space (36h) answers FFFFh in AX for a drive DOS does not
    // know; a drive that does not answer raises a critical error instead.
    bool answered = pc_interrupt(0x21, &r);
    probe_end(saved);
    return maker_make_logical(answered && r.ax != 0xFFFF && !probe.critical_error);
}

maker_value ISPRINTER(maker_arguments&)
{
    static const uint8_t nuls[3] = {0, 0, 0};
    far_ptr saved = probe_begin();
    uint16_t written = 0;
    uint16_t error = dos_write(dos_stdprn, nuls, 3, &written);
    probe_end(saved);
    return maker_make_logical(error == dos_ok && written == 3 && !probe.critical_error);
}

maker_value WILLMEMFIT(maker_arguments& arguments)
{
    if (arguments.empty())
        return maker_make_logical(false);
    // The table of block pointers comes from the same heap, four bytes a
    // block as far pointers take; the host's own pointers are kept beside it.
    void* table = maker_alloc(arguments.size() * 4);
    if (!table)
        return maker_make_logical(false);
    std::vector<void*> taken;
    taken.reserve(arguments.size());
    bool all = true;
    for (const maker_value& size : arguments) {
        // Every argument is read as a number: one of another kind is 0.
        uint16_t bytes = size.kind == maker_number ? uint16_t(uint32_t(size.number)) : 0;
        void* block = maker_alloc(bytes);
        if (!block) {
            all = false;
            break;
        }
        taken.push_back(block);
    }
    for (size_t i = taken.size(); i-- > 0;)
        maker_free(taken[i]);
    maker_free(table);
    return maker_make_logical(all);
}
