// The memory arena, program blocks and how programs end.
#include "tests/platform/machine.h"

#include <fcntl.h>

#include <vector>

namespace {

// A block after the program's own: who holds it and its size (0xFFFF: the
// rest of memory).
struct expected_block {
    char holder;  // 'P' the program, 'F' free, 'a'.. blocks allocated in the steps
    uint16_t paragraphs;
};

// Turns the arena into a short list that a table can spell out. The tests change memory through
// the DOS calls, then compare tail_of_chain() with the expected blocks; named links each letter to
// the segment its allocation returned.
class MemoryTest : public machine_test {
protected:
    // The chain from the program's block on, with the allocated blocks
    // named by the letter of the step that made them.
    std::vector<expected_block> tail_of_chain()
    {
        // The signature check covers the whole arena, but the list starts at the program's block,
        // so the blocks loaded before it, such as its environment, need not appear in the tables.
        std::vector<dos_memory_block> blocks;
        EXPECT_TRUE(dos_memory_chain(&blocks));
        std::vector<expected_block> out;
        bool seen_program = false;
        for (size_t i = 0; i < blocks.size(); i++) {
            const dos_memory_block& b = blocks[i];
            // Only the final block may carry the last signature. One found earlier, or missing at
            // the end, means the walk and the chain disagree.
            EXPECT_EQ(b.signature, i + 1 == blocks.size() ? dos_mcb_last : dos_mcb_middle);
            if (b.segment() == dos_current_psp())
                seen_program = true;
            if (!seen_program)
                continue;
            char holder = 'F';
            // Blocks the program allocates are owned by it too, so the owner alone cannot tell 'P'
            // from 'a'. The loop below refines this by segment.
            if (b.owner != dos_owner_free)
                holder = 'P';
            // A freed block leaves its old segment in named, hence the second look at the owner. A
            // segment can also be reused: 'c' lands where 'a' was, both names match, and the later
            // letter wins because the loop runs on to the end.
            for (size_t n = 0; n < named.size(); n++)
                if (named[n] == b.segment() && b.owner != dos_owner_free)
                    holder = char('a' + n);
            bool last = i + 1 == blocks.size();
            // The size of the final free block depends on how much memory the machine booted with,
            // so it is replaced by a fixed mark. An owned last block keeps its true size.
            out.push_back({holder, last && holder == 'F' ? uint16_t(0xFFFF) : b.paragraphs});
        }
        return out;
    }
    std::vector<uint16_t> named;  // segment of block 'a', 'b', ...
};

// Lets EXPECT_EQ compare whole chains, as the vector comparison needs it for its elements.
bool operator==(const expected_block& a, const expected_block& b)
{
    return a.holder == b.holder && a.paragraphs == b.paragraphs;
}

// Used by the test library to print a chain that differs. Sizes come out in hexadecimal, as the
// tables write them: a free block of 0x7F prints as F7f.
std::ostream& operator<<(std::ostream& out, const expected_block& b)
{
    return out << b.holder << std::hex << b.paragraphs;
}

// The steps build on each other: each starts from the chain the one before left, so a row cannot
// be moved or removed without recomputing those after it.
TEST_F(MemoryTest, ChainAfterAllocateResizeAndFree)
{
    uint16_t psp = dos_current_psp();
    enum op_kind { resize_program, allocate, free_block, resize_block };
    // block is an index into named, where 0 is 'a'. The resize_program step ignores it.
    struct step { op_kind op; int block; uint16_t paragraphs; std::vector<expected_block> chain; };
    // Every block costs one more paragraph for its control block. The hole of 0x100 therefore
    // splits into 0x80 + 1 + 0x7F, and joins back to 0x100 when 'c' is freed. Likewise 0x1000 + 1
    // + 0x100 becomes 0x1100 + 1 + 0 when the program grows, which is why an empty free block
    // remains. The last step leaves a single free block, so the empty one before 'b' is joined as
    // well.
    const step steps[] = {
        {resize_program, 0, 0x1000, {{'P', 0x1000}, {'F', 0xFFFF}}},
        {allocate, 0, 0x100, {{'P', 0x1000}, {'a', 0x100}, {'F', 0xFFFF}}},
        {allocate, 1, 0x200, {{'P', 0x1000}, {'a', 0x100}, {'b', 0x200}, {'F', 0xFFFF}}},
        {free_block, 0, 0, {{'P', 0x1000}, {'F', 0x100}, {'b', 0x200}, {'F', 0xFFFF}}},
        // First fit: the hole takes the next block that fits.
        {allocate, 2, 0x80, {{'P', 0x1000}, {'c', 0x80}, {'F', 0x7F}, {'b', 0x200}, {'F', 0xFFFF}}},
        {resize_block, 1, 0x300, {{'P', 0x1000}, {'c', 0x80}, {'F', 0x7F}, {'b', 0x300}, {'F', 0xFFFF}}},
        // Freeing joins the block with the free one after it.
        {free_block, 2, 0, {{'P', 0x1000}, {'F', 0x100}, {'b', 0x300}, {'F', 0xFFFF}}},
        // Growing takes the free block after it, leaving an empty free one.
        {resize_program, 0, 0x1100, {{'P', 0x1100}, {'F', 0x0}, {'b', 0x300}, {'F', 0xFFFF}}},
        {resize_block, 1, 0x10, {{'P', 0x1100}, {'F', 0x0}, {'b', 0x10}, {'F', 0xFFFF}}},
        {free_block, 1, 0, {{'P', 0x1100}, {'F', 0xFFFF}}},
    };
    // Sized for 'a' to 'c' before the loop, since the allocate step writes straight into an
    // element. Zero matches no block of the chain.
    named.assign(3, 0);
    int number = 0;
    for (const step& s : steps) {
        uint16_t largest = 0, error = 0;
        switch (s.op) {
        case resize_program: error = dos_resize(psp, s.paragraphs, &largest); break;
        case allocate: error = dos_allocate(s.paragraphs, &named[size_t(s.block)], &largest); break;
        case free_block: error = dos_free(named[size_t(s.block)]); break;
        case resize_block: error = dos_resize(named[size_t(s.block)], s.paragraphs, &largest); break;
        }
        // A failed step does not stop the loop and will upset the rows after it, so the lowest
        // step number reported, counted from 0, is the one to look at.
        EXPECT_EQ(error, dos_ok) << "step " << number;
        EXPECT_EQ(tail_of_chain(), s.chain) << "step " << number;
        number++;
    }
}

TEST_F(MemoryTest, RefusalsSayWhatThereIs)
{
    uint16_t psp = dos_current_psp();
    uint16_t largest = 0, segment = 0;
    // The program starts with all of the memory. Shrinking it first leaves one free block at the
    // end, whose size is then the largest that can be had.
    ASSERT_EQ(dos_resize(psp, 0x1000, &largest), dos_ok);
    std::vector<dos_memory_block> blocks;
    dos_memory_chain(&blocks);
    uint16_t rest = blocks.back().paragraphs;

    // 0xFFFF paragraphs are 1048560 bytes, more than the arena can offer, so this fails whatever
    // the machine's size.
    EXPECT_EQ(dos_allocate(0xFFFF, &segment, &largest), dos_error_no_memory);
    EXPECT_EQ(largest, rest);
    ASSERT_EQ(dos_allocate(0x100, &segment, &largest), dos_ok);
    // A block with another after it cannot grow beyond itself.
    EXPECT_EQ(dos_resize(psp, 0x2000, &largest), dos_error_no_memory);
    // The largest size reported is the one the block already has, and the refused resize leaves
    // the chain as it was.
    EXPECT_EQ(largest, 0x1000);
    EXPECT_EQ(tail_of_chain()[0], (expected_block{'P', 0x1000}));
    // A block is known by the segment right after its control block. One paragraph further on, or
    // at a segment where no block begins, there is none to free or resize.
    EXPECT_EQ(dos_free(uint16_t(segment + 1)), dos_error_invalid_block);
    EXPECT_EQ(dos_resize(0x5000, 1, &largest), dos_error_invalid_block);

    // The control block lies one paragraph below the segment handed out, and its first byte is the
    // signature. This comes last in the test because the arena is unusable from here on; the next
    // test boots afresh.
    pc_write8({uint16_t(segment - 1), 0}, 'X');  // a spoilt control block
    EXPECT_FALSE(dos_memory_chain(&blocks));
    // One paragraph would fit, so the answer must come from the damaged chain and not from a lack
    // of memory.
    EXPECT_EQ(dos_allocate(1, &segment, &largest), dos_error_arena_trashed);
    EXPECT_EQ(dos_free(segment), dos_error_arena_trashed);
}

TEST_F(MemoryTest, DosCallsAnswerInRegisters)
{
    pc_registers r;
    r.es = dos_current_psp();
    // Function 4Ah takes the block in ES and the new size in BX. Shrinking to 0x0800 paragraphs
    // makes room for the allocation below.
    r.bx = 0x0800;
    EXPECT_FALSE(dos(0x4A00, r).carry());
    r = pc_registers();
    // Asking for 0xFFFF paragraphs is the usual way to learn the largest free size: the call fails
    // and returns it in BX.
    r.bx = 0xFFFF;
    pc_registers got = dos(0x4800, r);
    EXPECT_TRUE(got.carry());
    EXPECT_EQ(got.ax, dos_error_no_memory);
    uint16_t largest = got.bx;
    r.bx = largest;
    got = dos(0x4800, r);
    ASSERT_FALSE(got.carry());
    // The program's block ends at its PSP plus 0x0800. The new control block sits there, and the
    // memory handed out starts one paragraph later.
    EXPECT_EQ(got.ax, dos_current_psp() + 0x0800 + 1);
    r.es = got.ax;
    got = dos(0x4900, r);
    EXPECT_FALSE(got.carry());
    got = dos(0x4900, r);  // freed twice is still a block
    EXPECT_FALSE(got.carry());
    r.es = 0x1234;
    got = dos(0x4900, r);
    EXPECT_TRUE(got.carry());
    EXPECT_EQ(got.ax, dos_error_invalid_block);
}

TEST_F(MemoryTest, ProgramIsLoadedAsDosLoadsIt)
{
    uint16_t psp = dos_current_psp();
    uint16_t environment = dos_environment_segment();
    dos_memory_block block, environment_block;
    ASSERT_TRUE(dos_memory_block_of(psp, &block));
    ASSERT_TRUE(dos_memory_block_of(environment, &environment_block));
    EXPECT_EQ(block.owner, psp);
    EXPECT_EQ(environment_block.owner, psp);
    EXPECT_EQ(block.signature, dos_mcb_last);  // it got all the memory there was
    // The word holds the first segment past the program's block, so it has to agree with the size
    // in the control block.
    EXPECT_EQ(pc_read16({psp, dos_psp_top_at}), psp + block.paragraphs);
    EXPECT_EQ(pc_read16({psp, dos_psp_environment_at}), environment);
    // The owner's name field starts 8 bytes into the control block; the first six characters are
    // compared.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pc_pointer(block.mcb, 8)), 6), "KVREAD");
    // 0xCD is the opcode of INT, the first byte of the INT 20h that begins a PSP.
    EXPECT_EQ(pc_read8({psp, 0}), 0xCD);
    EXPECT_EQ(pc_read8({psp, dos_psp_tail_at + 1}), 0x0D);  // an empty command tail
    // 16 paragraphs for the PSP and 3072 for 48 KB put the data segment 0x0C10 above the PSP.
    EXPECT_EQ(dos_program_data_segment(), psp + 16 + 48 * 1024 / 16);
    EXPECT_EQ(dos_get_dta(), (far_ptr{psp, 0x80}));
    // The parent is the command processor, whose parent is itself.
    uint16_t shell = pc_read16({psp, dos_psp_parent_at});
    EXPECT_EQ(shell, uint16_t(dos_arena_first_mcb + 1));
    EXPECT_EQ(pc_read16({shell, dos_psp_parent_at}), shell);
    // Functions 62h and 51h both return the current PSP in BX.
    EXPECT_EQ(dos(0x6200).bx, psp);
    EXPECT_EQ(dos(0x5100).bx, psp);
}

TEST_F(MemoryTest, EnvironmentHasDosPathsAndTheProgramAfterIt)
{
    // SetUp has already booted with the default options; this second boot replaces that machine
    // with one built from the given environment.
    headless_options options;
    options.environment = {"HOME=/home/user", "PATH=/usr/local/bin:/usr/bin:", "SHELL=/bin/bash", "COMSPEC=x"};
    options.program_path = "/home/user/bin/kvread";
    headless_boot(options);
    // Each part of the list is converted by itself, and the empty part after the final colon is
    // dropped.
    EXPECT_STREQ(dos_get_environment("PATH"), "C:\\USR\\LOCAL\\BIN;C:\\USR\\BIN");
    // COMSPEC is made from SHELL, and the host's own COMSPEC=x is ignored. Variables such as HOME
    // keep their host text.
    EXPECT_STREQ(dos_get_environment("COMSPEC"), "C:\\BIN\\BASH");
    EXPECT_STREQ(dos_get_environment("HOME"), "/home/user");
    // A name must match whole, so the beginning of HOME finds nothing.
    EXPECT_EQ(dos_get_environment("HOM"), nullptr);
    char path[64];
    ASSERT_TRUE(dos_program_path(path, sizeof path));
    EXPECT_STREQ(path, "C:\\HOME\\USER\\BIN\\KVREAD");
    EXPECT_FALSE(dos_program_path(path, 10));  // refused, not cut
}

TEST_F(MemoryTest, EnvironmentTooLargeForDosKeepsPathAndComspec)
{
    headless_options options;
    // With name, equals sign and closing null, EARLY takes 20007 bytes and LATE 12486, together
    // 32493 of the 32 KB a DOS environment may hold. SHORT comes after LATE and is still kept, so
    // a variable that does not fit is passed over without ending the copy. Of the two PATH entries
    // the first counts.
    options.environment = {"EARLY=" + std::string(20000, 'e'), "LATE=" + std::string(12480, 'l'),
                           "PATH=/usr/bin", "SHORT=s", "SHELL=/bin/bash", "PATH=/second"};
    headless_boot(options);
    EXPECT_STREQ(dos_get_environment("PATH"), "C:\\USR\\BIN");
    EXPECT_STREQ(dos_get_environment("COMSPEC"), "C:\\BIN\\BASH");
    EXPECT_NE(dos_get_environment("EARLY"), nullptr);
    EXPECT_EQ(dos_get_environment("LATE"), nullptr);  // left out for PATH and COMSPEC
    EXPECT_STREQ(dos_get_environment("SHORT"), "s");
    char path[dos_path_max];
    EXPECT_TRUE(dos_program_path(path, sizeof path));
}

TEST_F(MemoryTest, ProgramPathIsAFullName)
{
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The relative path is completed from the current directory, which this fixture does not
    // change. The directory need not exist, and its name is not shortened to eight characters.
    std::string expected = "C:" + std::string(cwd) + "/NO-SUCH-DIRECTORY/KVREAD";
    for (char& c : expected)
        c = c == '/' ? '\\' : char(toupper(c));
    headless_options options;
    options.program_path = "no-such-directory/kvread";
    headless_boot(options);
    char path[dos_path_max];
    ASSERT_TRUE(dos_program_path(path, sizeof path));
    EXPECT_EQ(path, expected);
}

TEST_F(MemoryTest, LastProgramInMemoryFollowsTheChain)
{
    // As a resident program tells whether it may leave: the block after
    // its own is the last one of the chain.
    auto is_last = [](uint16_t psp) {
        // The word at offset 3 of a control block is its size. As the block starts at psp, the
        // next control block is at psp + size.
        uint16_t size = pc_read16({uint16_t(psp - 1), 3});
        return pc_read8({uint16_t(psp + size), 0}) == dos_mcb_last;
    };
    uint16_t reader = dos_current_psp();
    ASSERT_EQ(dos_keep_resident(0, 0x1200), dos_ok);
    EXPECT_TRUE(dos_program_ended(reader));
    // Function 4Dh returns how the program ended in AH and its exit code in AL: 3 for staying
    // resident, with code 0.
    EXPECT_EQ(dos(0x4D00).ax, 0x0300);
    EXPECT_EQ(pc_read16({reader, dos_psp_top_at}), reader + 0x1200);
    EXPECT_NE(dos_current_psp(), reader);  // back in the command processor
    // The memory given up by shrinking to 0x1200 paragraphs is one free block, directly after the
    // reader and last in the chain.
    EXPECT_TRUE(is_last(reader));

    dos_program_image other;
    other.path = "C:\\DOS\\OTHER.COM";
    uint16_t second = 0;
    ASSERT_EQ(dos_load_program(other, &second), dos_ok);
    EXPECT_GT(second, reader);
    EXPECT_FALSE(is_last(reader));
    // Only the first string is compared, since it ends at its null.
    EXPECT_STREQ(reinterpret_cast<const char*>(pc_pointer(dos_environment_segment(), 0)), "PATH=C:\\USR\\BIN;C:\\BIN");
    ASSERT_EQ(dos_keep_resident(0, 0x100), dos_ok);
    EXPECT_FALSE(is_last(reader));

    // A program that ends gives everything back.
    uint16_t third = 0;
    ASSERT_EQ(dos_load_program(other, &third), dos_ok);
    dos_terminate(7);
    // A normal end gives 0 in AH and the exit code 7 in AL.
    EXPECT_EQ(dos(0x4D00).ax, 0x0007);
    std::vector<dos_memory_block> blocks;
    ASSERT_TRUE(dos_memory_chain(&blocks));
    for (const dos_memory_block& b : blocks)
        EXPECT_NE(b.owner, third);
    // The second program is still resident, so the reader's neighbour is not the last block even
    // though the third is gone.
    EXPECT_FALSE(is_last(reader));
}

TEST_F(MemoryTest, EndingProgramGetsItsCriticalErrorVectorBackAndFilesClosed)
{
    // Read before the child replaces the vector, to have something to compare with after it ends.
    far_ptr dos_handler = pc_get_vector(0x24);
    uint16_t largest = 0;
    ASSERT_EQ(dos_resize(dos_current_psp(), 0x1000, &largest), dos_ok);  // room for a child
    dos_program_image child;
    child.path = "C:\\CHILD.EXE";
    uint16_t psp = 0;
    ASSERT_EQ(dos_load_program(child, &psp), dos_ok);
    pc_set_vector(0x24, far_ptr{0x2000, 0x0010});
    uint16_t handle = 0;
    // The child leaves this file open on purpose. That closing the handle later is refused shows
    // that the end of the program closed it.
    ASSERT_EQ(dos_create("/tmp/kelvo-platform-child.tmp", 0, &handle), dos_ok);
    dos_terminate(0);
    EXPECT_EQ(pc_get_vector(0x24), dos_handler);
    EXPECT_EQ(dos_close(handle), dos_error_invalid_handle);
    // The file is on the host, outside any scratch directory, so the test has to remove it itself.
    dos_delete("/tmp/kelvo-platform-child.tmp");
}

}  // namespace
