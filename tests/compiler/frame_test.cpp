// KVM's frame: parameters, the five files, result messages, the log's
// ending, the progress field and Escape.
#include <functional>

#include "maker/compiler/compiler.h"
#include "platform/platform.h"
#include "tests/compiler/compiler_fixture.h"

namespace {

// Runs KVM with good and bad parameters, file names, keys and key presses, and checks what a
// caller sees: the status, the log, the progress text and the files left behind. Most tests write
// sources, go through compile or run_kvm with a kvm_setup and look at the kvm_result. Two build
// the eight arguments themselves and call KVM directly after pc_boot, because they need wrong
// arguments or the values KVM puts back into them.
std::string entries(int count, const std::string& prefix = "K")
{
    std::string text;
    for (int i = 0; i < count; i++)
        text += entry(prefix + std::to_string(1000 + i));
    return text;
}

TEST_F(CompilerTest, WrongParametersGiveStatus2AndCreateNothing)
{
    struct parameter_case {
        const char* name;
        // Receives a correct list of eight arguments and damages one thing in it, so the status
        // can only come from that.
        std::function<void(maker_arguments*)> spoil;
    };
    const parameter_case cases[] = {
        {"seven parameters", [](maker_arguments* a) { a->pop_back(); }},
        {"nine parameters", [](maker_arguments* a) { a->push_back(maker_make_number(0)); }},
        {"number as key text", [](maker_arguments* a) { (*a)[4] = maker_make_number(65); }},
        {"string as row", [](maker_arguments* a) { (*a)[5] = maker_make_string("3"); }},
        {"logical as source", [](maker_arguments* a) { (*a)[0] = maker_make_logical(true); }},
        {"buffer too small for the header tags", [](maker_arguments* a) { (*a)[7] = maker_make_string(std::string(2000, ' ')); }},
    };
    write_file("book.kvs", support_crlf(entries(2)));
    write_required("");
    for (const parameter_case& c : cases) {
        // Booted anew for each case, so no state of the emulated machine carries over from the one
        // before.
        host_ops ops;
        pc_boot(&ops, nullptr, "/opt/kelvo/kvbuild");
        maker_arguments arguments = {
            maker_make_string(path("book.kvs")), maker_make_string(path("book.kvh")),
            maker_make_string(path("required.kvr")), maker_make_string(path("work.tmp")),
            maker_make_string("K"), maker_make_number(0), maker_make_number(0),
            maker_make_string(std::string(32768, ' '))};
        c.spoil(&arguments);
        EXPECT_EQ(KVM(arguments), 2) << c.name;
        // Not even a log is made: the parameters are judged before any file is created.
        EXPECT_EQ(list_directory(), (std::vector<std::string>{"book.kvs", "required.kvr"})) << c.name;
    }
}

TEST_F(CompilerTest, SuccessEndsTheLogWithTheCountAndEof)
{
    kvm_result r = compile("\n" + entries(120) + entry("Default Record"));
    ASSERT_EQ(r.status, 0);
    // The log has DOS line ends and closes with 0x1A, the DOS end-of-file character. Default
    // Record counts like any other entry: 120 + 1 = 121.
    EXPECT_EQ(r.log, "Compile successful.\r\n121 entries.\r\n\x1A");
    EXPECT_EQ(decode_data_file(r.data).entries.size(), 121u);
}

TEST_F(CompilerTest, UpperCaseDataNameGivesUpperCaseLogAndNamesComeBackUpperCased)
{
    write_file("help.kvs", support_crlf(entries(1)));
    write_required("");
    host_ops ops;
    pc_boot(&ops, nullptr, "/opt/kelvo/kvbuild");
    char source[dos_path_max], data[dos_path_max];
    // The names are converted to DOS form first, which also makes the spelling HELP.KVH known, so
    // the data file appears under exactly that name.
    ASSERT_EQ(dos_path_from_host(path("help.kvs").c_str(), source, sizeof source), dos_ok);
    ASSERT_EQ(dos_path_from_host(path("HELP.KVH").c_str(), data, sizeof data), dos_ok);
    maker_arguments arguments = {
        maker_make_string(source), maker_make_string(std::string(data)), maker_make_string(path("required.kvr")),
        maker_make_string(path("work.tmp")), maker_make_string("K"), maker_make_number(0), maker_make_number(0),
        maker_make_string(std::string(32768, ' '))};
    EXPECT_EQ(KVM(arguments), 0);
    EXPECT_TRUE(exists("HELP.KVH"));
    // The log is HELP.KVL to DOS; with no spelling registered for it, a
    // new upper-case name is made in lower case on the host.
    EXPECT_TRUE(exists("help.kvl"));
    // KVM changes its arguments: the first four, the file names, must come back without any
    // lower-case letter.
    for (int i : {0, 1, 2, 3})
        for (char c : arguments[size_t(i)].text)
            EXPECT_FALSE(c >= 'a' && c <= 'z') << arguments[size_t(i)].text;
}

TEST_F(CompilerTest, FilesThatCannotBeOpenedGiveTheirStatus)
{
    struct open_case {
        const char* name;
        kvm_setup setup;
        int status;
        const char* named;  // the file the log names, "" for no log
    };
    // A data name in a missing directory gives status 5 and not 4, because the log is named after
    // the data file and is opened before it.
    kvm_setup missing_required, missing_primary, log_in_missing_directory, work_in_missing_directory;
    missing_required.required_name = "none.kvr";
    missing_primary.primary_name = "none.kvs";
    log_in_missing_directory.data_name = "nowhere/book.kvh";
    work_in_missing_directory.work_name = "nowhere/work.tmp";
    const open_case cases[] = {
        {"required entries", missing_required, 6, "NONE.KVR"},
        {"primary source", missing_primary, 7, "NONE.KVS"},
        {"log", log_in_missing_directory, 5, ""},
        {"work file", work_in_missing_directory, 8, "WORK.TMP"},
    };
    write_file("book.kvs", support_crlf(entries(3)));
    write_required("");
    for (const open_case& c : cases) {
        kvm_result r = run_kvm(c.setup);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_FALSE(r.data_exists) << c.name;
        // When the log itself cannot be opened there is no text to look at, only the status.
        if (*c.named) {
            // The line naming the file, and no result message after it.
            EXPECT_EQ(log_text(r).find("ERROR: Can't open file "), 0u) << c.name;
            EXPECT_NE(r.log.find(c.named), std::string::npos) << c.name << ": " << r.log;
            // A log that ends here has no 0x1A after its last line, unlike that of a compilation
            // that ran.
            EXPECT_EQ(r.log.back(), '\n') << c.name;
        }
        std::vector<std::string> left = {"book.kvs", "required.kvr"};
        if (*c.named)
            left.insert(left.begin(), "book.kvl");
        EXPECT_EQ(r.files, left) << c.name;
        // The log must go, or the case where none can be made would find this one in its list of
        // files.
        std::remove(path("book.kvl").c_str());
    }
}

TEST_F(CompilerTest, ScrambledPrimaryIsReadWithTheCallersKey)
{
    std::string plain = support_crlf("\\notice Scrambled\n" + entry("Alpha", "\\category C\n\\type T\n\\syntax ALPHA\n"));
    std::string scrambled = plain;
    // The same function serves to scramble, since applying it twice with one key gives the text
    // back.
    unscramble(reinterpret_cast<uint8_t*>(&scrambled[0]), scrambled.size(), 'Q');
    struct source_case {
        const char* file;
        std::string bytes;
        size_t entries;
    };
    // The extension decides: .kvm in either case is unscrambled with the key, while any other
    // source is taken as it is even though a key is passed. The last case still succeeds, with no
    // entries.
    const source_case cases[] = {
        {"book.kvm", scrambled, 1},
        {"book.KVM", scrambled, 1},
        {"book.kvs", plain, 1},
        {"other.kvs", scrambled, 0},  // a plain name: the scrambled bytes hold no tags
    };
    write_required("");
    for (const source_case& c : cases) {
        write_file(c.file, c.bytes);
        kvm_setup setup;
        setup.primary_name = c.file;
        setup.key = "Q";
        kvm_result r = run_kvm(setup);
        ASSERT_EQ(r.status, 0) << c.file;
        decoded_file f = decode_data_file(r.data);
        EXPECT_TRUE(f.problems.empty()) << c.file;
        ASSERT_EQ(f.entries.size(), c.entries) << c.file;
        if (c.entries) {
            EXPECT_EQ(f.entries[0].syntax, "ALPHA") << c.file;
        }
    }
}

TEST_F(CompilerTest, KeyDecidesHowSeparatorsAppear)
{
    const std::string source = "\n" + entry("Alpha") + entry("Beta");
    for (const std::string& key : {std::string(), std::string(1, '\0'), std::string("K")}) {
        kvm_setup setup;
        setup.key = key;
        kvm_result r = compile(source, setup);
        ASSERT_EQ(r.status, 0);
        uint8_t expected_key = key.empty() ? 0 : uint8_t(key[0]);
        EXPECT_EQ(uint8_t(r.data[format_scramble_key_at]), expected_key);
        // The keyword text follows the menus: "Alpha" then a separator.
        size_t at = r.data.find(expected_key ? std::string("\x0A\x27\x3B\x23\x2A", 5) : std::string("Alpha"));
        ASSERT_NE(at, std::string::npos) << "key " << int(expected_key);
        // Five letters on from the start of Alpha comes the separator, 0xFF before scrambling;
        // with K it is stored as 0xFF ^ 0x4B = 0xB4.
        EXPECT_EQ(uint8_t(r.data[at + 5]), uint8_t(0xFF ^ expected_key));
    }
}

TEST_F(CompilerTest, ProgressShowsEachPhaseAtTheField)
{
    kvm_result r = compile("\n" + entry("Beta") + entry("Alpha"));
    ASSERT_EQ(r.status, 0);
    const std::string at = "@3,10;";
    const std::string blanks(19, ' ');
    // The whole sequence is compared, so an extra or missing update fails the test. Pass 1 shows a
    // bare count because the total is known only at its end; later phases show it after the slash.
    // Between phases, 19 blanks wipe the old text.
    EXPECT_EQ(r.progress, at + "Pass 1: 1" + at + "Pass 1: 2" +  // Pass 1
                              at + blanks + at + "Sorting: ." + "\r" +  // Sorting
                              at + blanks + at +                        // before Pass 2
                              at + "Pass 2: 1/2" + at + "Pass 2: 2/2" + //
                              at + blanks + at +                        // before writing
                              at + "Writing: 1/2" + at + "Writing: 2/2");
}

TEST_F(CompilerTest, SortingShowsADotPer200AndStartsAgainPer1000)
{
    kvm_result r = compile("\n" + entries(1200));
    ASSERT_EQ(r.status, 0);
    size_t from = r.progress.find("Sorting: ");
    size_t to = r.progress.find('\r', from);
    ASSERT_NE(to, std::string::npos);
    const std::string at = "@3,10;";
    // A dot appears as each 200 is begun, which is why two entries already show one. For 1200 that
    // makes five dots for the first 1000, then the field is cleared and one dot follows.
    EXPECT_EQ(r.progress.substr(from, to - from),
              "Sorting: ....." + at + std::string(19, ' ') + at + "Sorting: .");
}

TEST_F(CompilerTest, SourceWithoutEntriesShowsNoPass1)
{
    kvm_result r = compile("\\notice Nothing here\n");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.progress.find("Pass 1"), std::string::npos);
    // A source without entries is no error: it compiles and reports a count of 0.
    EXPECT_NE(log_text(r).find("Compile successful.\n0 entries.\n"), std::string::npos);
}

TEST_F(CompilerTest, EscapeStopsEveryPhaseAndStaysInTheBuffer)
{
    struct escape_case {
        const char* phase;
        std::string escape_at;
    };
    const escape_case cases[] = {
        {"Pass 1", "Pass 1: 1"},
        {"Pass 2", "Pass 2: 1/"},
        {"Writing", "Writing: 1/"},
    };
    std::string old_data = "an older data file";
    for (const escape_case& c : cases) {
        write_file("book.kvh", old_data);
        kvm_setup setup;
        setup.escape_at = c.escape_at;
        setup.buffer = 2100;  // several chunks, so Pass 1 polls before its end
        std::string source = "\n";
        for (int i = 0; i < 300; i++)
            source += entry("K" + std::to_string(i));
        kvm_result r = compile(source, setup);
        EXPECT_EQ(r.status, 10) << c.phase;
        // The message with its line end is 36 characters; the 0x1A is checked on the raw log in
        // the next line.
        EXPECT_EQ(log_text(r).substr(log_text(r).size() - 36), "Escape pressed, compile terminated.\n") << c.phase;
        EXPECT_EQ(r.log.back(), '\x1A');
        EXPECT_EQ(r.data, old_data) << c.phase;
        uint16_t key = 0;
        // 0x011B is the BIOS code of Escape, scan code 0x01 and character 0x1B. It must still be
        // waiting, so the caller can read the key that stopped the compilation.
        EXPECT_TRUE(bios_check_key(&key) && key == 0x011B) << c.phase;
        EXPECT_EQ(r.files, (std::vector<std::string>{"book.kvh", "book.kvl", "book.kvs", "required.kvr"})) << c.phase;
    }
}

TEST_F(CompilerTest, KeyInFrontOfEscapeHidesIt)
{
    kvm_setup setup;
    setup.escape_at = "Pass 2: 1/";
    // Only the key at the front of the buffer is looked at. With the arrow key there, the Escape
    // behind it goes unseen and the compilation runs to its end.
    setup.key_before_escape = 0x4800;  // an arrow key
    kvm_result r = compile("\n" + entries(5), setup);
    EXPECT_EQ(r.status, 0);
}

}  // namespace
