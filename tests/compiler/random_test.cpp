// Sources pieced together at random from tags, values, line ends, blank
// runs and display codes, compiled with small buffers: whatever the source,
// a compilation that succeeds writes a sound data file, and none leaves a
// file behind that it made.
#include <set>

#include "tests/compiler/compiler_fixture.h"

namespace {

// Compiles 400 sources made of random pieces and accepts only a few statuses. One generator with a
// fixed seed supplies the text, the buffer size and the key of each round in turn, so an added or
// removed draw changes everything after it. A success must decode without problems, and a failure
// must leave no data file.
struct random_bytes {
    uint64_t state;
    uint32_t next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The low bits of such a generator repeat quickly, so only the upper 31 are used.
        return uint32_t(state >> 33);
    }
    // Zero is answered without a draw, which avoids a division by zero.
    size_t below(size_t n) { return n ? next() % n : 0; }
};

std::string random_source(random_bytes* random)
{
    static const char* const pieces[] = {
        "\r\n\\keyword ", "\r\n\\keyword\r\n", "\r\n\\end", "\r\n\\end\r\n", "\r\n\\category ", "\r\n\\type ",
        "\r\n\\also ",    "\r\n\\flag ",       "\r\n\\pleh", "\r\n\\info",    "\r\n\\protect ",  "\r\n\\syntax ",
        "\r\n\\action ",  "\r\n\\return ",     "\r\n\\detail\r\n", "\r\n\\notice ", "\r\n\\version ", "\r\n",
        "\r",             "\n",                "   ",        "      ",       "\\H",             "\\",
        ",",              ", ,",               "Alpha",      "beta",         "Default Record",   "Begin Output",
        "x",              "\xFF",              "\t",         "1.5",          "-12",              "Zeta, alpha",
    };
    std::string text = "head";
    size_t count = 5 + random->below(120);
    for (size_t i = 0; i < count; i++) {
        // About one piece in 40 is a run of 100 to 699 equal letters, long enough to cross chunk
        // borders.
        if (random->below(40) == 0)
            text += std::string(100 + random->below(600), char('a' + random->below(26)));
        else
            text += pieces[random->below(sizeof pieces / sizeof pieces[0])];
    }
    return text;
}

TEST_F(CompilerTest, RandomSourcesGiveSoundFilesOrAStatus)
{
    random_bytes random{20261222};
    const std::set<int> allowed = {0, 1, 9, 11, 14};  // 1: a name holding 0xFF
    for (int round = 0; round < 400; round++) {
        SCOPED_TRACE(round);
        // Removed first, so a data file found after a failure was made in this round.
        std::remove(path("book.kvh").c_str());
        write_file("book.kvs", random_source(&random));
        // Every third round has required entries, whose keywords also occur among the pieces.
        write_required(round % 3 ? "" : "\n\\keyword Alpha\n\\flag f\n\\end\n\\keyword Default Record\n\\end\n");
        kvm_setup setup;
        // Gives 2002 to 2601 bytes.
        setup.buffer = 2002 + random.below(600);
        setup.key = std::string(1, char(random.below(256)));
        kvm_result r = run_kvm(setup);
        ASSERT_TRUE(allowed.count(r.status)) << r.status << "\n" << log_text(r);
        ASSERT_EQ(r.log.back(), '\x1A');
        if (r.status == 0) {
            decoded_file f = decode_data_file(r.data);
            ASSERT_EQ(f.problems, std::vector<std::string>());
        } else {
            EXPECT_FALSE(r.data_exists);
        }
        EXPECT_EQ(r.files, (std::vector<std::string>(r.status == 0 ? std::vector<std::string>{"book.kvh", "book.kvl", "book.kvs", "required.kvr"}
                                                                 : std::vector<std::string>{"book.kvl", "book.kvs", "required.kvr"})));
    }
}

}  // namespace
