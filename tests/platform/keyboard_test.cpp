// The BIOS keyboard: ring, shift flags, the keyboard interrupt at the
// interrupt controller, and keys held back while interrupts are disabled.
#include "tests/platform/machine.h"

namespace {

host_event key_event(uint16_t key_word, uint8_t modifiers = 0)
{
    host_event e;
    e.kind = host_event_key;
    e.scan = uint8_t(key_word >> 8);
    e.character = uint8_t(key_word);
    e.modifiers = modifiers;
    return e;
}

uint8_t in_service()
{
    port_out(port_pic_command, 0x0B);
    return port_in(port_pic_command);
}

using KeyboardTest = machine_test;

TEST_F(KeyboardTest, RingHoldsFifteenKeysAndDropsTheNextWithABeep)
{
    for (int i = 0; i < 16; i++)
        EXPECT_TRUE(bios_deliver_key(key_event(uint16_t(0x1E00 + 'a' + i))));
    EXPECT_EQ(bios_keys_waiting(), 15);
    ASSERT_EQ(headless_sounds().size(), 1u);
    for (int i = 0; i < 15; i++)
        EXPECT_EQ(bios_read_key(), 0x1E00 + 'a' + i);
    uint16_t word;
    EXPECT_FALSE(bios_check_key(&word));
}

TEST_F(KeyboardTest, RingWrapsKeepingOrder)
{
    // Keys taken first to move the head along, keys then stored: where the
    // tail ends, and whether one more key still fits.
    struct row { int advance; int stored; uint16_t tail; bool one_more_fits; };
    const row rows[] = {
        {0, 15, 0x3C, false},  // full without wrapping
        {10, 10, 0x26, true},  // from slot 10 round to slot 4
        {15, 1, 0x1E, true},   // the tail wraps from the last slot to the first
        {15, 15, 0x3A, false},
    };
    for (const row& r : rows) {
        bios_keyboard_reset();
        for (int i = 0; i < r.advance; i++) {
            bios_keyboard_store(0x3920, 0);
            bios_read_key();
        }
        for (int i = 0; i < r.stored; i++)
            EXPECT_TRUE(bios_keyboard_store(uint16_t(0x0200 + i), 0)) << "advance " << r.advance << " key " << i;
        EXPECT_EQ(pc_bda16(bios_ring_tail_at), r.tail) << "advance " << r.advance;
        EXPECT_EQ(bios_keyboard_store(0x0300, 0), r.one_more_fits) << "advance " << r.advance;
        for (int i = 0; i < r.stored; i++)
            EXPECT_EQ(bios_read_key(), 0x0200 + i) << "advance " << r.advance;
        if (r.one_more_fits) {
            EXPECT_EQ(bios_read_key(), 0x0300);
        }
        EXPECT_EQ(bios_keys_waiting(), 0);
    }
}

TEST_F(KeyboardTest, ShiftFlagsAreThoseOfTheKeyLastTaken)
{
    pc_set_bda8(bios_shift_flags_at, 0x40);  // Caps Lock stays whatever the keys say
    bios_deliver_key(key_event(0x6800, host_mod_alt));         // Alt-F1
    bios_deliver_key(key_event(0x1E41, host_mod_left_shift));  // A
    bios_deliver_key(key_event(0x7300, host_mod_ctrl));        // Ctrl-Left
    bios_deliver_key(key_event(0x1E61));                       // a
    EXPECT_EQ(bios_shift_flags(), 0x40);  // nothing taken yet
    struct row { uint16_t key; uint8_t flags; };
    const row rows[] = {{0x6800, 0x48}, {0x1E41, 0x42}, {0x7300, 0x44}, {0x1E61, 0x40}};
    for (const row& r : rows) {
        uint16_t peeked;
        ASSERT_TRUE(bios_check_key(&peeked));
        EXPECT_EQ(peeked, r.key);
        EXPECT_EQ(bios_read_key(), r.key);
        EXPECT_EQ(bios_shift_flags(), r.flags) << std::hex << r.key;
        EXPECT_EQ(pc_bda8(bios_shift_flags_at), r.flags);
    }
}

struct key_hook {
    far_ptr previous;
    bool chain = true;
    uint8_t before = 0xFF, after = 0xFF;
    bool nested_delivered = true;
};

void watching_key_hook(pc_registers* r, void* context)
{
    key_hook* h = static_cast<key_hook*>(context);
    h->before = in_service();
    h->nested_delivered = bios_deliver_key(key_event(0x3062));  // a key typed meanwhile
    if (h->chain)
        pc_call(h->previous, r);
    h->after = in_service();
}

TEST_F(KeyboardTest, InServiceRegisterIsSetUntilTheBiosEndsTheInterrupt)
{
    key_hook h;
    far_ptr at{0x2000, 0};
    pc_set_handler(at, watching_key_hook, &h);
    h.previous = pc_get_vector(0x09);
    pc_set_vector(0x09, at);

    EXPECT_EQ(in_service(), 0);
    bios_deliver_key(key_event(0x1E61));
    EXPECT_EQ(h.before, 0x02);  // IRQ 1 in service while the hook runs
    EXPECT_EQ(h.after, 0x00);   // the BIOS sent the end of interrupt
    EXPECT_FALSE(h.nested_delivered);  // held back while in service...
    EXPECT_EQ(bios_keys_waiting(), 1);
    bios_pump_events(0);  // ...and delivered afterwards, in order
    EXPECT_EQ(bios_keys_waiting(), 2);
    pc_set_vector(0x09, h.previous);
    EXPECT_EQ(bios_read_key(), 0x1E61);
    EXPECT_EQ(bios_read_key(), 0x3062);
    EXPECT_EQ(bios_unacknowledged_interrupts(), 0u);
}

TEST_F(KeyboardTest, HookThatNeverEndsTheInterruptIsCountedAndCleared)
{
    key_hook h;
    h.chain = false;
    far_ptr at{0x2000, 0};
    pc_set_handler(at, watching_key_hook, &h);
    h.previous = pc_get_vector(0x09);
    pc_set_vector(0x09, at);
    bios_deliver_key(key_event(0x1E61));
    EXPECT_EQ(h.after, 0x02);
    EXPECT_EQ(in_service(), 0x00);
    EXPECT_EQ(bios_unacknowledged_interrupts(), 1u);
}

TEST_F(KeyboardTest, KeysWaitWhileInterruptsAreDisabled)
{
    headless_key(0x1E61);
    pc_disable_interrupts();
    bios_pump_events(0);
    EXPECT_EQ(bios_keys_waiting(), 0);
    pc_enable_interrupts();
    bios_pump_events(0);
    EXPECT_EQ(bios_keys_waiting(), 1);
    // INT 16h enables interrupts itself, as the BIOS does, so a read with
    // them disabled still gets its key.
    headless_key(0x3062);
    bios_read_key();
    pc_disable_interrupts();
    EXPECT_EQ(bios_read_key(), 0x3062);
    EXPECT_FALSE(pc.cpu.interrupts_enabled);
}

int break_calls = 0;

TEST_F(KeyboardTest, CtrlBreakEmptiesTheRingAndRaisesInt1B)
{
    break_calls = 0;
    far_ptr at{0x2000, 0x10};
    pc_set_handler(at, [](pc_registers*, void*) { break_calls++; }, nullptr);
    pc_set_vector(0x1B, at);
    bios_deliver_key(key_event(0x1E61));
    bios_deliver_key(key_event(bios_scan_break << 8, host_mod_ctrl));
    EXPECT_EQ(break_calls, 1);
    EXPECT_EQ(pc_bda8(bios_break_flag_at) & 0x80, 0x80);
    EXPECT_EQ(bios_keys_waiting(), 1);
    EXPECT_EQ(bios_read_key(), 0x0000);
}

TEST_F(KeyboardTest, ReadWaitsForTheNextScriptedKey)
{
    uint32_t before = bios_read_ticks();
    headless_advance_ticks(3);
    headless_key(0x1C0D);
    EXPECT_EQ(bios_read_key(), 0x1C0D);
    EXPECT_GE(bios_read_ticks() - before, 3u);
    EXPECT_EQ(headless_overruns(), 0u);
}

// Each ring entry keeps the bytes its key came with; they leave with the key
// by whichever route it leaves, so a later key never gets an earlier one's.
TEST_F(KeyboardTest, KeysKeepTheirOriginalBytesUntilTheyLeaveTheRing)
{
    pc_enable_interrupts();
    bios_deliver_key_bytes(key_event(0x3400, host_mod_alt), "\x1b.", 2);  // Alt-. as a terminal sends it
    bios_deliver_key(key_event(0x1E61));                                  // a key with no bytes
    bios_keyboard_store(0x3062, 0);                                       // a key a program stored
    bios_deliver_key_bytes(key_event(0x011B), "\x1b", 1);

    struct {
        uint16_t word;
        const char* bytes;
    } const taken[] = {{0x3400, "\x1b."}, {0x1E61, ""}, {0x3062, ""}, {0x011B, "\x1b"}};
    for (const auto& t : taken) {
        uint32_t count = bios_keys_taken();
        EXPECT_EQ(bios_read_key(), t.word);
        EXPECT_EQ(bios_keys_taken(), count + 1);
        EXPECT_EQ(bios_taken_bytes(), t.bytes) << std::hex << t.word;
    }

    // Round the ring several times: a slot reused by a key without bytes
    // has none of its earlier key's.
    for (int round = 0; round < 40; round++) {
        if (round % 2)
            bios_deliver_key(key_event(0x1E61));
        else
            bios_deliver_key_bytes(key_event(0x1F73), "s", 1);
        bios_read_key();
        EXPECT_EQ(bios_taken_bytes(), round % 2 ? "" : "s") << "round " << round;
    }

    // Ctrl-Break empties the ring and drops the bytes of what it held.
    bios_deliver_key_bytes(key_event(0x1E61), "a", 1);
    bios_deliver_key(key_event(bios_scan_break << 8, host_mod_ctrl));
    EXPECT_EQ(bios_read_key(), 0x0000);
    EXPECT_EQ(bios_taken_bytes(), "");
}

// A key held back while interrupts are disabled keeps its bytes too.
TEST_F(KeyboardTest, AHeldKeyKeepsItsBytes)
{
    pc_disable_interrupts();
    EXPECT_FALSE(bios_deliver_key_bytes(key_event(0x1E61), "a", 1));
    pc_enable_interrupts();
    EXPECT_EQ(bios_read_key(), 0x1E61);
    EXPECT_EQ(bios_taken_bytes(), "a");
}

TEST(Keyboard, TheScanCodeOfEachCharacter)
{
    struct {
        uint8_t character, scan;
    } cases[] = {
        {'a', 0x1E}, {'A', 0x1E}, {0x01, 0x1E}, {'z', 0x2C}, {'!', 0x02}, {'(', 0x0A}, {'+', 0x0D},
        {':', 0x27}, {'<', 0x33}, {'?', 0x35}, {'{', 0x1A}, {'~', 0x29}, {' ', 0x39}, {0x0D, 0x1C},
        {0x1B, 0x01}, {0x7F, 0x53}, {0x08, 0x23}, {0x09, 0x17}, {0x00, 0x00}, {0x1C, 0x00}, {0x1F, 0x00},
        {0x80, 0x00}, {0xFF, 0x00},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bios_scan_of_character(c.character), c.scan) << int(c.character);
}

// Every reader of keys turns a key word into a key code this one way; a
// character E0h stays a character (no bridge sends the enhanced keys' E0h).
TEST(Keyboard, TheKeyCodeOfAKeyWord)
{
    struct {
        uint16_t key_word;
        int16_t code;
    } cases[] = {
        {bios_word_enter, 13}, {bios_word_esc, 27}, {bios_key_word(bios_scan_alt_f1), 360},
        {bios_key_word(bios_scan_x), 301}, {bios_key_word(bios_scan_ctrl_page_up), 388}, {0x0000, 256},
        {bios_key_word(bios_scan_a, 'a'), 'a'}, {bios_key_word(bios_scan_up, 0xE0), 0xE0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bios_key_code(c.key_word), c.code) << std::hex << c.key_word;
}

}  // namespace
