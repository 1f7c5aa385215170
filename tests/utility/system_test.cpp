/*
 * Checks the functions that answer questions about the machine: whether blocks of given sizes
 * would fit in memory, which drive is current, and whether a drive or printer responds. The memory
 * tests set up a small heap of exact size and probe both sides of its limit, then check that
 * nothing stays allocated. The device tests put their own handlers on the interrupt vectors first,
 * call the function, and then compare the handler's call count or the vector itself. A handler
 * therefore has to be in place before the call under test.
 */
#include <gtest/gtest.h>

#include "maker/utility/utility.h"
#include "tests/access/maker_machine.h"

namespace {

class system_test : public maker_machine {
protected:
    // A critical-error handler of the program's own, which the drive and
    // printer tests must put back and must not reach.
    void install_own_critical_handler()
    {
        // The handler gets the counter's address as its context, so it counts straight into the
        // fixture. The address kept in own_handler lets a test later compare the vector with it.
        own_handler_calls = 0;
        own_handler = pc_rom_address();
        pc_set_handler(
            own_handler,
            [](pc_registers* r, void* context) {
                ++*static_cast<int*>(context);
                // On return from INT 24h, AL = 3 tells DOS to fail the call.
                r->set_al(3);
            },
            &own_handler_calls);
        pc_set_vector(0x24, own_handler);
    }
    far_ptr own_handler;
    int own_handler_calls = 0;
};

TEST_F(system_test, willmemfit_at_the_heap_limit)
{
    // 1024 bytes: the table for one block costs 32, the block itself
    // 16 + its size in whole paragraphs.
    maker_heap_reset(1024);
    // The limits below rest on this cost: 1024 - 32 for the table - 16 of overhead leaves 976 for
    // a single block. One byte more rounds up to 992 + 16 = 1008, which exceeds the 992 left.
    ASSERT_EQ(maker_heap_block_cost(4), 32u);
    struct {
        maker_arguments sizes;
        bool fits;
    } cases[] = {
        {{number(976)}, true},
        {{number(977)}, false},
        {{number(0)}, true},
        {{number(480), number(480)}, true},  // table 32, blocks 496 + 496
        {{number(480), number(481)}, false},
        {{number(65536 + 16)}, true},        // the low 16 bits are the size
        {{number(-1)}, false},               // 65535
        {{}, false},
        {{number(960), text("16")}, true},   // read as a number: 0, a block of 16
        {{number(961), text("16")}, false},
    };
    // Taken by reference because &c - cases yields the case index only when c is the array element
    // itself.
    for (auto& c : cases) {
        EXPECT_EQ(WILLMEMFIT(c.sizes).logical, c.fits) << "case " << &c - cases;
        EXPECT_EQ(maker_heap_free_bytes(), 1024u) << "every block is given back";
        EXPECT_EQ(maker_heap_block_count(), 0u);
    }
}

TEST_F(system_test, willmemfit_counts_what_is_already_taken)
{
    maker_heap_reset(1024);
    void* held = maker_alloc(100);  // 128 bytes
    ASSERT_NE(held, nullptr);
    // 1024 - 128 held - 32 for the table - 16 of overhead = 848.
    maker_arguments fits = {number(848)};
    maker_arguments too_big = {number(849)};
    EXPECT_TRUE(WILLMEMFIT(fits).logical);
    EXPECT_FALSE(WILLMEMFIT(too_big).logical);
    maker_free(held);
    // The same 849 bytes fit once the held block is freed, so the refusal came from that block
    // alone.
    EXPECT_TRUE(WILLMEMFIT(too_big).logical);
}

TEST_F(system_test, willmemfit_without_room_for_its_own_table)
{
    // Even a request for zero bytes fails here, as the 32-byte table already exceeds the heap.
    maker_heap_reset(16);
    maker_arguments zero = {number(0)};
    EXPECT_FALSE(WILLMEMFIT(zero).logical);
}

TEST_F(system_test, the_heap_reuses_freed_gaps_first_fit)
{
    maker_heap_reset(256);
    void* a = maker_alloc(16);  // 32 bytes each
    void* b = maker_alloc(16);
    void* c = maker_alloc(16);
    ASSERT_TRUE(a && b && c);
    maker_free(b);
    EXPECT_EQ(maker_alloc(16), b);
    maker_free(a);
    maker_free(c);
    // 40 bytes round up to 48, plus 16 makes 64. The gap at c runs on into the unused end of the
    // heap, so it is large enough.
    EXPECT_EQ(maker_alloc(40), c) << "a 64-byte block does not fit the 32 bytes where a was";
    EXPECT_EQ(maker_heap_free_bytes(), 256u - 32 - 64);
    maker_free(nullptr);
    int outside = 0;
    maker_free(&outside);
    // Freeing null or a foreign pointer changes nothing: the reused b and the 64-byte block
    // remain.
    EXPECT_EQ(maker_heap_block_count(), 2u);
}

TEST_F(system_test, curdrive_names_the_current_drive)
{
    maker_arguments none;
    EXPECT_EQ(CURDRIVE(none).text, "C");
    dos_map_drive('D', directory.c_str());
    // Drive numbers count from zero at A, so 3 is D.
    ASSERT_EQ(dos_set_current_drive(3), dos_ok);
    EXPECT_EQ(CURDRIVE(none).text, "D");
}

TEST_F(system_test, isprinter_asks_the_printer)
{
    struct printer {
        bool ready = true;
        std::string received;
        static bool write(void* context, const uint8_t* bytes, size_t length)
        {
            printer* p = static_cast<printer*>(context);
            if (!p->ready)
                return false;
            p->received.append(reinterpret_cast<const char*>(bytes), length);
            return true;
        }
    } device;
    host.context = &device;
    host.printer_write = printer::write;
    pc_boot(&host, environ, "/usr/bin/kvbuild");
    install_own_critical_handler();
    maker_arguments none;
    EXPECT_TRUE(ISPRINTER(none).logical);
    // The probe sends three zero bytes to the printer. The count constructor is needed because a
    // literal would end at its first zero.
    EXPECT_EQ(device.received, std::string(3, '\0'));
    // Not ready: DOS raises a critical error, which the test answers itself.
    device.ready = false;
    EXPECT_FALSE(ISPRINTER(none).logical);
    EXPECT_EQ(own_handler_calls, 0) << "the program's own handler is not asked";
    EXPECT_EQ(pc_get_vector(0x24), own_handler) << "the critical-error vector is put back";
}

TEST_F(system_test, isdrive_answers_through_a_critical_error)
{
    install_own_critical_handler();
    // Without this mapping there would be no D for the table's fourth case to find.
    dos_map_drive('D', directory.c_str());
    struct {
        maker_arguments arguments;
        bool exists;
    } cases[] = {
        {{}, true},                                  // the current drive, C:
        {{text("C")}, true},
        {{text("c:\\")}, true},                      // the first character counts
        {{text("D")}, true},
        {{text("A")}, false},                        // a floppy drive without a disk
        {{text("B")}, false},                        // no such drive
        {{text("Q")}, false},
        {{text("")}, false},
        {{text("1")}, false},
        {{text("C"), text("D")}, true},              // more than one: the current drive
    };
    for (auto& c : cases)
        EXPECT_EQ(ISDRIVE(c.arguments).logical, c.exists) << "case " << &c - cases;
    EXPECT_EQ(own_handler_calls, 0);
    EXPECT_EQ(pc_get_vector(0x24), own_handler);
}

TEST_F(system_test, isdrive_with_a_number_does_not_ask_dos)
{
    // Count the INT 21h calls by hooking the vector in front of DOS.
    static far_ptr dos_entry;
    // Static, so the captureless lambda can reach it, and reset by hand because it would keep its
    // value if the test ran again in one process.
    static int calls;
    calls = 0;
    // Read before the hook goes in; afterwards the vector would give the hook's own address and
    // the hook would call itself without end.
    dos_entry = pc_get_vector(0x21);
    far_ptr hook = pc_rom_address();
    pc_set_handler(
        hook,
        [](pc_registers* r, void*) {
            calls++;
            pc_call(dos_entry, r);
        },
        nullptr);
    pc_set_vector(0x21, hook);
    maker_arguments numeric = {number(3)};
    EXPECT_FALSE(ISDRIVE(numeric).logical);
    EXPECT_EQ(calls, 0);
    maker_arguments none;
    // Shows that the hook does count, so the zero above means DOS was not called.
    EXPECT_TRUE(ISDRIVE(none).logical);
    EXPECT_GT(calls, 0);
}

}  // namespace
