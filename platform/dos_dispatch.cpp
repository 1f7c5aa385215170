// The INT 21h switch: registers in, a dos_* function, registers out. An
// error sets the carry flag with its code in AX, once, here.
#include <cstring>
#include <string>

#include "platform/dos_file.h"
#include "platform/dos_internal.h"
#include "platform/dos_memory.h"
#include "platform/dos_process.h"
#include "platform/dos_system.h"

namespace {

// Given when a name can't be read from memory; the dos_* function is then not called at all.
constexpr uint16_t bad_path = dos_error_path_not_found;

// An ASCIIZ string from the image; false when it has no terminator within
// `limit` bytes (then it is no name DOS takes).
bool read_text(far_ptr at, size_t limit, std::string* out)
{
    // Cleared first, because callers pass strings that could be reused; on false it still holds
    // the bytes read so far, so the result must be checked before the text is used.
    out->clear();
    for (size_t i = 0; i < limit; i++) {
        // The cast wraps the offset inside the segment: a name starting at offset FFFFh continues
        // at 0000h of the same segment, not in the next one.
        uint8_t c = pc_read8({at.segment, uint16_t(at.offset + i)});
        if (c == 0)
            return true;
        out->push_back(char(c));
    }
    return false;
}

// Copies the text with its terminator (hence `<=` in the loop). There is no length argument: the
// program's buffer must have room for the longest text the function can return.
void write_text(far_ptr at, const char* text)
{
    size_t length = std::strlen(text);
    for (size_t i = 0; i <= length; i++)
        pc_write8({at.segment, uint16_t(at.offset + i)}, uint8_t(text[i]));
}

// Copies byte by byte rather than as a block, since a range near the end of the segment wraps: 4
// bytes at offset FFFEh come from FFFEh, FFFFh, 0000h and 0001h.
void copy_in(far_ptr at, void* buffer, uint16_t count)
{
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    for (uint16_t i = 0; i < count; i++)
        bytes[i] = pc_read8({at.segment, uint16_t(at.offset + i)});
}

void copy_out(far_ptr at, const void* buffer, uint16_t count)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    for (uint16_t i = 0; i < count; i++)
        pc_write8({at.segment, uint16_t(at.offset + i)}, bytes[i]);
}

// Call this after the results are in the registers. On success it clears carry and leaves AX
// alone, so a handle or count put there survives; on an error the code replaces whatever AX held.
void answer(pc_registers* r, uint16_t error)
{
    r->set_carry(error != dos_ok);
    if (error)
        r->ax = error;
}

// Functions that need a path in DS:DX.
bool path_at(const pc_registers* r, std::string* path) { return read_text({r->ds, r->dx}, dos_path_max, path); }

// Takes every function dispatch has no case for, so its default is where unknown function numbers
// end. Each case copies names and data out of the image into host memory before calling a dos_*
// function, and writes results back only when that succeeded.
void handle_files(pc_registers* r)
{
    std::string path;
    switch (r->ah()) {
    case 0x3B: {  // change directory
        answer(r, path_at(r, &path) ? dos_change_directory(path.c_str()) : bad_path);
        break;
    }
    case 0x3C: {  // create
        uint16_t handle = 0;
        uint16_t error = path_at(r, &path) ? dos_create(path.c_str(), r->cx, &handle) : bad_path;
        if (!error)
            r->ax = handle;
        answer(r, error);
        break;
    }
    case 0x3D: {  // open
        uint16_t handle = 0;
        uint16_t error = path_at(r, &path) ? dos_open(path.c_str(), r->al(), &handle) : bad_path;
        if (!error)
            r->ax = handle;
        answer(r, error);
        break;
    }
    case 0x3E:
        answer(r, dos_close(r->bx));
        break;
    case 0x3F: {  // read: through a host buffer, so that the 64 KiB wrap stays the 8086's
        std::string buffer(r->cx, '\0');
        uint16_t done = 0;
        uint16_t error = dos_read(r->bx, &buffer[0], r->cx, &done);
        if (!error) {
            // Only the bytes actually read go back: with CX = 512 and 100 bytes read, the last 412
            // bytes of the program's buffer keep their contents.
            copy_out({r->ds, r->dx}, buffer.data(), done);
            r->ax = done;
        }
        answer(r, error);
        break;
    }
    case 0x40: {  // write
        std::string buffer(r->cx, '\0');
        // The data is gathered before the write, so the dos_* function sees one contiguous block
        // even where the program's range wraps.
        copy_in({r->ds, r->dx}, &buffer[0], r->cx);
        uint16_t done = 0;
        uint16_t error = dos_write(r->bx, buffer.data(), r->cx, &done);
        if (!error)
            r->ax = done;
        answer(r, error);
        break;
    }
    case 0x41:
        answer(r, path_at(r, &path) ? dos_delete(path.c_str()) : bad_path);
        break;
    case 0x42: {  // seek: CX:DX the offset, DX:AX the new position
        uint32_t position = 0;
        // Joined as unsigned and then reinterpreted, so negative distances work: CX = FFFFh, DX =
        // FFF0h gives FFFFFFF0h, which is -16.
        int32_t offset = int32_t((uint32_t(r->cx) << 16) | r->dx);
        uint16_t error = dos_seek(r->bx, r->al(), offset, &position);
        if (!error) {
            // Position 00012345h returns AX = 2345h and DX = 0001h. On an error DX keeps the
            // caller's value.
            r->ax = uint16_t(position);
            r->dx = uint16_t(position >> 16);
        }
        answer(r, error);
        break;
    }
    case 0x47: {  // current directory into DS:SI (64 bytes)
        char directory[dos_directory_max];
        uint16_t error = dos_get_current_directory(r->dl(), directory);
        if (!error) {
            write_text({r->ds, r->si}, directory);
            r->ax = 0x0100;
        }
        answer(r, error);
        break;
    }
    case 0x4E: {  // find first
        uint16_t error = path_at(r, &path) ? dos_find_first(path.c_str(), r->cx) : bad_path;
        if (!error)
            r->ax = 0;
        answer(r, error);
        break;
    }
    case 0x4F: {
        uint16_t error = dos_find_next();
        if (!error)
            r->ax = 0;
        answer(r, error);
        break;
    }
    case 0x56: {  // rename DS:DX to ES:DI
        std::string to;
        // Both names must be readable; the second is not looked at when the first fails.
        uint16_t error = path_at(r, &path) && read_text({r->es, r->di}, dos_path_max, &to)
                             ? dos_rename(path.c_str(), to.c_str())
                             : bad_path;
        answer(r, error);
        break;
    }
    case 0x57: {  // file date and time
        uint16_t error;
        if (r->al() == 0) {
            uint16_t time = 0, date = 0;
            error = dos_get_file_time(r->bx, &time, &date);
            if (!error) {
                r->cx = time;
                r->dx = date;
            }
        } else if (r->al() == 1) {
            error = dos_set_file_time(r->bx, r->cx, r->dx);
        } else {
            error = dos_error_function;
        }
        answer(r, error);
        break;
    }
    case 0x5A: {  // create unique: DS:DX the directory, the full name comes back there
        char full[dos_path_max];
        uint16_t handle = 0;
        uint16_t error = path_at(r, &path) ? dos_create_unique(path.c_str(), full, &handle) : bad_path;
        if (!error) {
            // The full name overwrites the directory it was made from, so the program must leave
            // room behind the directory for the longer result.
            write_text({r->ds, r->dx}, full);
            r->ax = handle;
        }
        answer(r, error);
        break;
    }
    case 0x60: {  // true name of DS:SI into ES:DI (128 bytes)
        char out[dos_path_max];
        // The name is at DS:SI here, so path_at, which reads DS:DX, does not fit.
        uint16_t error = read_text({r->ds, r->si}, dos_path_max, &path) ? dos_true_name(path.c_str(), out)
                                                                         : bad_path;
        if (!error)
            write_text({r->es, r->di}, out);
        answer(r, error);
        break;
    }
    default:
        answer(r, dos_error_function);
        break;
    }
}

// Handles the system, memory and process functions and passes the rest to handle_files. Cases that
// don't call answer leave the carry flag as they found it, because those functions have no error
// to report that way.
void dispatch(pc_registers* r)
{
    switch (r->ah()) {
    case 0x0E:  // select drive: AL the number of drive letters
        dos_set_current_drive(r->dl());
        // The count is the same whichever drive was asked for.
        r->set_al(26);
        break;
    case 0x19:
        r->set_al(dos_current_drive());
        break;
    case 0x1A:
        dos_set_dta({r->ds, r->dx});
        break;
    case 0x25:
        dos_set_vector(r->al(), {r->ds, r->dx});
        break;
    case 0x2F: {
        far_ptr dta = dos_get_dta();
        r->es = dta.segment;
        r->bx = dta.offset;
        break;
    }
    case 0x30:
        r->ax = dos_version();
        r->bx = 0xFF00;  // made by Microsoft, no serial number
        r->cx = 0;
        break;
    case 0x31: {
        uint16_t error = dos_keep_resident(r->al(), r->dx);
        answer(r, error);
        break;
    }
    case 0x34: {
        far_ptr indos = dos_indos_address();
        r->es = indos.segment;
        r->bx = indos.offset;
        break;
    }
    case 0x35: {
        far_ptr vector = dos_get_vector(r->al());
        r->es = vector.segment;
        r->bx = vector.offset;
        break;
    }
    case 0x36: {
        dos_disk_space space;
        if (dos_free_space(r->dl(), &space) != dos_ok) {
            // This function reports failure through AX = FFFFh instead of carry, and the error
            // code itself is dropped.
            r->ax = 0xFFFF;
            break;
        }
        r->ax = space.sectors_per_cluster;
        r->bx = space.free_clusters;
        r->cx = space.bytes_per_sector;
        r->dx = space.total_clusters;
        break;
    }
    case 0x37:
        if (r->al() == 0) {
            r->set_dl(dos_switch_character());
            r->set_al(0);
        } else if (r->al() == 1) {
            dos_set_switch_character(r->dl());
            r->set_al(0);
        } else {
            // An unknown subfunction is also reported in AL alone, without touching carry.
            r->set_al(0xFF);
        }
        break;
    case 0x48: {
        uint16_t segment = 0, largest = 0;
        uint16_t error = dos_allocate(r->bx, &segment, &largest);
        if (error) {
            // BX carries the request in and, on failure only, the largest available size out, so a
            // program can ask for too much on purpose and retry with the answer.
            r->bx = largest;
        } else {
            r->ax = segment;
        }
        answer(r, error);
        break;
    }
    case 0x49:
        answer(r, dos_free(r->es));
        break;
    case 0x4A: {
        uint16_t largest = 0;
        uint16_t error = dos_resize(r->es, r->bx, &largest);
        if (error)
            r->bx = largest;
        answer(r, error);
        break;
    }
    case 0x4C:
        dos_terminate(r->al());
        break;
    case 0x4D:
        r->ax = dos_return_code();
        break;
    case 0x50:
        dos_set_current_psp(r->bx);
        break;
    case 0x51:
    case 0x62:
        r->bx = dos_current_psp();
        break;
    default:
        // Execute (4Bh) and the console functions are not here: a program
        // asking for them gets "invalid function".
        handle_files(r);
        break;
    }
}

}  // namespace

// Entry point of the interrupt: wraps dispatch in the busy count that programs can watch through
// the address function 34h returns.
void dos_int21_handler(pc_registers* r, void*)
{
    // INT masks interrupts on entry; without this they would stay masked for the whole call,
    // however long a file operation takes.
    pc_enable_interrupts();
    far_ptr indos = dos_indos_address();
    // These leave the busy flag alone, as DOS's own fast path does.
    bool counts = !(r->ah() == 0x50 || r->ah() == 0x51 || r->ah() == 0x62 || r->ah() == 0x34);
    // A count rather than a flag, so a nested call does not mark DOS idle when it returns. The
    // decision is made before dispatch because results overwrite AH: a segment of 5012h returned
    // in AX would look like function 50h afterwards.
    if (counts)
        pc_write8(indos, uint8_t(pc_read8(indos) + 1));
    dispatch(r);
    // The byte is read again, since it lies in memory that may have changed during the call; the
    // test for zero keeps it from wrapping to 255, which would look permanently busy.
    if (counts && pc_read8(indos) > 0)
        pc_write8(indos, uint8_t(pc_read8(indos) - 1));
}
