// Pass 1 over chunk boundaries: every entry found exactly once wherever
// the boundaries fall, long entries cut or refused.
#include <map>

#include "maker/compiler/compiler.h"
#include "tests/compiler/compiler_fixture.h"

namespace {

// An entry of exactly `size` bytes from the CR before \keyword to the CR
// before \end, in CR LF form, its detail lines of x.
std::string sized_entry(const std::string& keyword, size_t size)
{
    std::string text = "\r\n\\keyword " + keyword + "\r\n\\syntax " + keyword + "\r\n\\detail";
    while (text.size() + 2 < size) {
        size_t line = std::min<size_t>(70, size - text.size() - 2);
        text += "\r\n" + std::string(line, 'x');
    }
    text.resize(size, 'x');
    return text + "\r\n\\end";
}

std::string tiny_entry(const std::string& keyword) { return "\r\n\\keyword " + keyword + "\r\n\\end"; }

// The stored detail lines of an entry's text (cut where the compiler cuts
// it): the lines after the \detail line, trailing line ends dropped.
std::vector<std::string> expected_detail(std::string text)
{
    size_t end = text.find("\r\n\\end");
    if (end != std::string::npos)
        text.resize(end);
    size_t start = text.find("\\detail\r\n");
    if (start == std::string::npos)
        return {""};
    text = text.substr(start + 9);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    std::vector<std::string> lines;
    size_t at = 0;
    for (;;) {
        size_t cr = text.find("\r\n", at);
        lines.push_back(text.substr(at, cr == std::string::npos ? std::string::npos : cr - at));
        if (cr == std::string::npos)
            return lines;
        at = cr + 2;
    }
}

class ChunkTest : public CompilerTest {
protected:
    kvm_result compile_raw(const std::string& source, size_t buffer)
    {
        write_file("book.kvs", source);
        write_required("");
        kvm_setup setup;
        setup.buffer = buffer;
        return run_kvm(setup);
    }
};

// Each piece is moved byte by byte across the first chunk boundary:
// entries small enough to lie wholly in the overlap of two chunks, keyword
// lines shorter and longer than any step back, a keyword on the line after
// its tag. Wherever the boundary falls, each entry comes out once, whole.
TEST_F(ChunkTest, EveryEntryOnceWhereverTheBoundaryFalls)
{
    const size_t buffer = 2100;
    const size_t chunk = buffer - 2;
    struct piece {
        const char* name;
        std::vector<std::pair<std::string, std::string>> entries;  // keyword, text
    };
    std::string long_keyword(110, 'L');
    const piece pieces[] = {
        {"tiny entries", {{"t1", tiny_entry("t1")}, {"t2", tiny_entry("t2")}, {"t3", tiny_entry("t3")}}},
        {"long keyword line", {{long_keyword, tiny_entry(long_keyword)}}},
        {"keyword on the next line", {{"Next", "\r\n\\keyword\r\nNext\r\n\\syntax s\r\n\\end"}}},
        {"normal entry", {{"Normal", sized_entry("Normal", 120)}}},
    };
    const std::string tail = sized_entry("Tail", 400) + tiny_entry("z") + "\r\n";
    for (const piece& p : pieces) {
        std::string text;
        std::map<std::string, std::vector<std::string>> expected = {{"Tail", expected_detail(sized_entry("Tail", 400))},
                                                                    {"z", {""}}};
        for (const auto& e : p.entries) {
            text += e.second;
            expected[e.first] = expected_detail(e.second);
        }
        for (size_t offset = 0; offset < text.size() + 80; offset++) {
            // The boundary falls `offset` bytes before the piece's end, give
            // or take the 40 bytes on either side.
            size_t start = chunk + 40 - std::min(offset, chunk + 40);
            std::string source = "title" + std::string(start > 5 ? start - 5 : 0, '-') + text + tail;
            kvm_result r = compile_raw(source, buffer);
            SCOPED_TRACE(std::string(p.name) + ", piece at " + std::to_string(start));
            ASSERT_EQ(r.status, 0) << log_text(r);
            decoded_file f = decode_data_file(r.data);
            ASSERT_EQ(f.problems, std::vector<std::string>());
            std::map<std::string, int> seen;
            for (const decoded_entry& e : f.entries) {
                seen[e.keyword]++;
                ASSERT_EQ(e.detail, expected[e.keyword]) << e.keyword.substr(0, 12);
            }
            for (const auto& k : expected)
                ASSERT_EQ(seen[k.first], 1) << k.first.substr(0, 12);
            ASSERT_EQ(f.entries.size(), expected.size());
        }
    }
}

// An entry whose \end lies chunks after its keyword is found whole, and
// the scan goes on after it.
TEST_F(ChunkTest, EntryLongerThanTwoChunksDoesNotEndTheScan)
{
    std::string source = "title" + sized_entry("Wide", 9000) + tiny_entry("After") + sized_entry("Later", 900) + "\r\n";
    kvm_result r = compile_raw(source, 2100);
    ASSERT_EQ(r.status, 0);
    decoded_file f = decode_data_file(r.data);
    EXPECT_EQ(f.keywords, (std::vector<std::string>{"After", "Later", "Wide"}));
    EXPECT_EQ(f.find("Wide")->detail, expected_detail(sized_entry("Wide", 9000)));
}

// An entry that lacks its \end runs to the next \end, and a keyword line
// before that \end starts an entry of its own: the same data file comes
// out whatever the work buffer's size, also when the keyword line lies
// chunks after the one where the entry without \end began.
TEST_F(ChunkTest, KeywordInsideAnEntryWithoutEndWhateverTheChunks)
{
    std::string lines;
    for (int i = 0; i < 60; i++)
        lines += "\r\n" + std::string(70, char('a' + i % 26));
    std::string source = "title" + sized_entry("Before", 300) + "\r\n\\keyword Open\r\n\\detail" + lines +
                         "\r\n\\keyword Inside\r\n\\detail\r\ninside" + "\r\n\\end" +
                         "\r\n\\keyword Third\r\n\\detail" + lines + "\r\n\\keyword Last" + lines + "\r\n\\end\r\n";
    kvm_result whole = compile_raw(source, 65536);
    ASSERT_EQ(whole.status, 0);
    decoded_file f = decode_data_file(whole.data);
    ASSERT_EQ(f.keywords, (std::vector<std::string>{"Before", "Inside", "Last", "Open", "Third"}));
    EXPECT_EQ(f.find("Inside")->detail, (std::vector<std::string>{"inside"}));
    for (size_t buffer = compiler_buffer_min; buffer < 2300; buffer += 7) {
        SCOPED_TRACE(buffer);
        kvm_result r = compile_raw(source, buffer);
        ASSERT_EQ(r.status, 0);
        ASSERT_EQ(decode_data_file(r.data).keywords, f.keywords);
        ASSERT_TRUE(r.data == whole.data);
    }
}

TEST_F(ChunkTest, EntriesNearTheLargestSize)
{
    const size_t buffer = 16385;
    struct size_case {
        size_t size;
        int status;
        bool truncated;
    };
    const size_case cases[] = {
        {16384, 0, false},
        {16385, 0, true},
        {20000, 0, true},
        {32767, 0, true},
        {32768, 11, false},
        {40000, 11, false},
    };
    for (const size_case& c : cases) {
        SCOPED_TRACE(c.size);
        std::remove(path("book.kvh").c_str());
        std::string source = "title" + sized_entry("Before", 500) + sized_entry("Big", c.size) +
                             sized_entry("Next", 600) + tiny_entry("Last") + "\r\n";
        kvm_result r = compile_raw(source, buffer);
        ASSERT_EQ(r.status, c.status) << log_text(r);
        std::string log = log_text(r);
        if (c.status == 11) {
            EXPECT_EQ(log.substr(log.size() - 34), "ERROR: Illegal position for word \n");
            EXPECT_FALSE(r.data_exists);
            continue;
        }
        EXPECT_EQ(log.find("Warning: Big size truncated to 16384 bytes\n") != std::string::npos, c.truncated) << log;
        decoded_file f = decode_data_file(r.data);
        EXPECT_EQ(f.problems, std::vector<std::string>());
        ASSERT_EQ(f.keywords, (std::vector<std::string>{"Before", "Big", "Last", "Next"}));
        // The cut keeps the first 16,384 bytes of the entry.
        EXPECT_EQ(f.find("Big")->detail, expected_detail(sized_entry("Big", c.size).substr(0, 16384)));
        EXPECT_EQ(f.find("Next")->detail, expected_detail(sized_entry("Next", 600)));
    }
}

TEST_F(ChunkTest, EntryWithoutEndIsLeftOutWithAWarning)
{
    kvm_result r = compile_raw("title" + tiny_entry("Whole") + "\r\n\\keyword Open\r\n\\detail\r\nno end\r\n", 4000);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(decode_data_file(r.data).keywords, (std::vector<std::string>{"Whole"}));
    EXPECT_NE(log_text(r).find("Warning: no \\end found for keyword Open, entry not compiled\n"), std::string::npos);
}

TEST_F(ChunkTest, KeywordLineWithoutLineEndAtTheEndOfTheSource)
{
    kvm_result r = compile_raw("title" + tiny_entry("Whole") + "\r\n\\keyword Cut", 2100);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(decode_data_file(r.data).keywords, (std::vector<std::string>{"Whole"}));
}

}  // namespace
