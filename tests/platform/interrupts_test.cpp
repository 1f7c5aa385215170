// Vectors, handlers at far addresses and chaining, as hooks use them.
#include "tests/platform/machine.h"

namespace {

struct hook {
    far_ptr previous;
    int calls = 0;
    bool interrupts_at_entry = true;
};

// A keyboard-services hook that answers one private function and passes the
// rest on to the handler that was there before it.
void private_service(pc_registers* r, void* context)
{
    hook* h = static_cast<hook*>(context);
    h->calls++;
    h->interrupts_at_entry = pc.cpu.interrupts_enabled;
    if (r->ah() == 0x45) {
        r->ax = 0x0060;
        return;
    }
    pc_call(h->previous, r);
}

using InterruptTest = machine_test;

TEST_F(InterruptTest, HookChainsToThePreviousHandler)
{
    hook first, second;
    far_ptr at1{0x2000, 0x0100}, at2{0x3000, 0x0200};
    pc_set_handler(at1, private_service, &first);
    pc_set_handler(at2, private_service, &second);
    first.previous = pc_get_vector(0x16);
    pc_set_vector(0x16, at1);
    second.previous = pc_get_vector(0x16);
    pc_set_vector(0x16, at2);
    EXPECT_EQ(second.previous, at1);

    bios_keyboard_store(0x1E61, 0);
    pc_registers r;
    r.ax = 0x4500;
    pc_interrupt(0x16, &r);
    EXPECT_EQ(r.ax, 0x0060);
    EXPECT_EQ(second.calls, 1);
    EXPECT_EQ(first.calls, 0);  // the newest hook answered

    EXPECT_EQ(bios_read_key(), 0x1E61);  // through both hooks to the BIOS
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 2);
    EXPECT_EQ(pc.fault_count, 0u);

    // Unhooking in reverse puts the BIOS back.
    pc_set_vector(0x16, second.previous);
    pc_set_vector(0x16, first.previous);
    EXPECT_TRUE(pc_has_handler(pc_get_vector(0x16)));
}

TEST_F(InterruptTest, InterruptStartsWithInterruptsDisabledAndReturnsThemAsTheyWere)
{
    hook h;
    far_ptr at{0x2000, 0x0300};
    pc_set_handler(at, private_service, &h);
    h.previous = pc_get_vector(0x60);
    pc_set_vector(0x60, at);
    pc_registers r;
    r.ax = 0x4500;
    pc_enable_interrupts();
    pc_interrupt(0x60, &r);
    EXPECT_FALSE(h.interrupts_at_entry);
    EXPECT_TRUE(pc.cpu.interrupts_enabled);
    pc_call(at, &r);  // a far call leaves the flag alone
    EXPECT_TRUE(h.interrupts_at_entry);
}

TEST_F(InterruptTest, AddressWithoutHandlerIsAFault)
{
    pc_registers r;
    pc_set_vector(0x61, far_ptr{0x1234, 0x5678});
    EXPECT_FALSE(pc_interrupt(0x61, &r));
    EXPECT_EQ(pc.fault_count, 1u);
    EXPECT_EQ(pc.last_fault, (far_ptr{0x1234, 0x5678}));
    // A chain to a previous handler that was never there is the same fault.
    hook h;
    h.previous = far_ptr{0x0BAD, 0x0001};
    far_ptr at{0x2000, 0x0400};
    pc_set_handler(at, private_service, &h);
    r.ax = 0x0100;
    pc_call(at, &r);
    EXPECT_EQ(pc.fault_count, 2u);
}

TEST_F(InterruptTest, VectorsHoldTheSameAddressThroughDosAndTheTable)
{
    pc_registers r;
    r.ds = 0x4321;
    r.dx = 0x0010;
    dos(0x2560, r);
    EXPECT_EQ(pc_get_vector(0x60), (far_ptr{0x4321, 0x0010}));
    pc_registers got = dos(0x3560);
    EXPECT_EQ(got.es, 0x4321);
    EXPECT_EQ(got.bx, 0x0010);
    // The vector table is the memory at 0000:0000, offset first.
    EXPECT_EQ(pc_read16({0, 0x60 * 4}), 0x0010);
    EXPECT_EQ(pc_read16({0, 0x60 * 4 + 2}), 0x4321);
}

struct disk_hook {
    far_ptr previous;
    bool in_call = false;
    bool seen_in_call = false;
};

disk_hook disk;

void watching_disk_hook(pc_registers* r, void*)
{
    disk.in_call = true;
    pc_interrupt(0xF0, r);  // whatever runs meanwhile sees the flag
    pc_call(disk.previous, r);
    disk.in_call = false;
}

TEST_F(InterruptTest, DiskServicesAreThereToChainTo)
{
    disk = disk_hook();
    far_ptr at{0x2000, 0x0013}, probe{0x2000, 0x00F0};
    pc_set_handler(at, watching_disk_hook, nullptr);
    pc_set_handler(probe, [](pc_registers*, void*) { disk.seen_in_call = disk.in_call; }, nullptr);
    pc_set_vector(0xF0, probe);
    disk.previous = pc_get_vector(0x13);
    pc_set_vector(0x13, at);
    pc_registers r;
    r.ax = 0x0201;  // read one sector
    r.set_carry(true);
    EXPECT_TRUE(pc_interrupt(0x13, &r));
    EXPECT_FALSE(r.carry());
    EXPECT_EQ(r.ah(), 0);
    EXPECT_TRUE(disk.seen_in_call);
    EXPECT_FALSE(disk.in_call);
    EXPECT_EQ(pc.fault_count, 0u);
}

TEST_F(InterruptTest, AddressesWrapAtOneMegabyte)
{
    pc_write8({0xFFFF, 0x0010}, 0xAB);
    EXPECT_EQ(pc_read8({0x0000, 0x0000}), 0xAB);
    EXPECT_EQ(pc_linear({0xFFFF, 0xFFFF}), 0x0FFEFu);
}

}  // namespace
