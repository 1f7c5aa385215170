// A small reference compiled and read back region by region through
// format/: header fields and sums, menus, keyword text, index, flag names
// and one record byte for byte.
#include "tests/compiler/compiler_fixture.h"

namespace {

// The entries stand out of alphabetical order (Print, Input, Default Record) so that the index
// shows the sort. The first line carries no tag, because header tags are read from the second line
// on.
const char* const source =
    "Reference\n"
    "\\notice Round trip\n"
    "\\comment Every region\n"
    "\\version 2.07\n"
    "\\keyword Print\n"
    "\\category Statements\n"
    "\\type Command\n"
    "\\syntax PRINT expr\n"
    "\\action Writes values\n"
    "\\return Nothing\n"
    "\\also input, Nowhere\n"
    "\\flag ANSI, DOS\n"
    "\\protect 3\n"
    "\\detail\n"
    "Prints      values.\n"
    "\\HBold\\E line\n"
    "\\end\n"
    "\\keyword Input\n"
    "\\category Statements\n"
    "\\type Command\n"
    "\\info\n"
    "\\flag DOS\n"
    "\\detail\n"
    "  Begin Output\n"
    "x\n"
    "\\end\n"
    "\\keyword Default Record\n"
    "\\category Help\n"
    "\\type Topic\n"
    "\\pleh\n"
    "\\end\n";

// Takes numbers so that zero bytes and 0xFF can stand in an expected string; the length is
// counted, so a zero does not end it.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out += char(v);
    return out;
}

TEST_F(CompilerTest, EveryRegionReadsBackThroughTheFormat)
{
    write_required("\n\\keyword Keys\n\\category KVREAD\n\\type Topic\n\\pleh\n\\end\n");
    kvm_setup setup;
    setup.key = "K";
    kvm_result r = compile(source, setup);
    ASSERT_EQ(r.status, 0) << log_text(r);
    EXPECT_EQ(log_text(r), "Warning: see_also Nowhere not found for keyword Print\n"
                           "Compile successful.\n4 entries.\n");

    const uint8_t* file = reinterpret_cast<const uint8_t*>(r.data.data());
    ASSERT_TRUE(format_header_valid(file));
    format_header h;
    format_parse_header(file, &h);
    EXPECT_STREQ(h.notice, "Round trip");
    EXPECT_STREQ(h.comment, "Every region");
    EXPECT_EQ(h.entry_count, 4);
    // A keyword takes its length plus one separator: Default Record is 14 + 1 = 15, and the four
    // add up to 32.
    EXPECT_EQ(h.keyword_text_size, 15 + 6 + 5 + 6);        // Default Record, Input, Keys, Print
    EXPECT_EQ(h.menu_count, 4);
    EXPECT_EQ(h.item_total, 4 + 3 + 2 + 1 + 2 + 2);         // keywords, categories, types, info, help, flags
    // Help, info, category and type texts in the order they are stored, one separator per item: 20
    // + 6 + 23 + 14 = 63.
    EXPECT_EQ(h.menu_text_size, (15 + 5) + 6 + (5 + 7 + 11) + (8 + 6));
    EXPECT_EQ(h.header_sum, header_sum_of(file));
    EXPECT_EQ(h.notice_sum, text_sum(reinterpret_cast<const uint8_t*>("Round trip"), 10));
    EXPECT_EQ(h.flag_count, 2);
    EXPECT_EQ(h.flag_text_size, 5 + 4);
    EXPECT_EQ(h.also_capacity, 50);
    EXPECT_EQ(h.default_entry, 0);
    EXPECT_EQ(h.version_major * 100 + h.version_minor1 * 10 + h.version_minor2, 207);
    EXPECT_EQ(h.scramble_key, 'K');
    EXPECT_EQ(h.tables_offset, 256u);

    // Menu count words, then the menu text and keyword text, scrambled.
    const uint8_t* at = file + 256;
    EXPECT_EQ(std::vector<int>({format_get_word(at), format_get_word(at + 2), format_get_word(at + 4),
                                format_get_word(at + 6)}),
              std::vector<int>({2, 1, 3, 2}));
    at += 8;
    std::string lists(reinterpret_cast<const char*>(at), h.menu_text_size + h.keyword_text_size);
    // Default Record fills bytes 0 to 13, so byte 14 is its separator; it must be read before the
    // block is unscrambled in place.
    EXPECT_EQ(uint8_t(lists[14]), 0xFF ^ 'K') << "separators are stored as the key's complement";
    unscramble(reinterpret_cast<uint8_t*>(&lists[0]), lists.size(), 'K');
    std::vector<uint16_t> starts(20);
    // The split must end each item with a zero byte, since the loop below reads the items as C
    // strings from their starts.
    ASSERT_EQ(split_list_block(reinterpret_cast<uint8_t*>(&lists[0]), lists.size(), starts.data(), starts.size()),
              size_t(2 + 1 + 3 + 2 + 4));
    std::vector<std::string> items;
    for (size_t i = 0; i < 12; i++)
        items.push_back(lists.c_str() + starts[i]);
    EXPECT_EQ(items, (std::vector<std::string>{"Default Record", "Keys", "Input", "Help", "KVREAD", "Statements",
                                               "Command", "Topic", "Default Record", "Input", "Keys", "Print"}));
    at += lists.size();

    // The index, then the flag names; the first record follows them.
    const uint32_t first_record = 256 + 8 + 63 + 32 + 4 * 11 + 9;
    struct index_row {
        uint8_t category, type, flags;
    };
    // Category and type are positions in the sorted menus, flags one bit per name: Input is
    // Statements (2), Command (0) and DOS (bit 1, value 2); Print adds ANSI (bit 0), hence 3.
    const index_row rows[4] = {{0, 1, 0}, {2, 0, 2}, {1, 1, 0}, {2, 0, 3}};
    // 256 + 8 + 63 + 32 + 44 + 9 = 412; from there the records adjoin, so each offset is the one
    // before plus that record's size, and the last record ends the file.
    uint32_t offset = first_record;
    uint32_t largest = 0;
    for (int n = 0; n < 4; n++, at += 11) {
        SCOPED_TRACE(n);
        EXPECT_EQ(format_get_word(at), 0);
        EXPECT_EQ(format_get_dword(at + format_index_offset_at), offset);
        EXPECT_EQ(at[format_index_category_at], rows[n].category);
        EXPECT_EQ(at[format_index_type_at], rows[n].type);
        EXPECT_EQ(at[format_index_flags_at], rows[n].flags);
        uint16_t size = format_get_word(at + format_index_size_at);
        offset += size;
        largest = std::max<uint32_t>(largest, size);
    }
    EXPECT_EQ(offset, r.data.size());
    std::string flags(reinterpret_cast<const char*>(at), 9);
    unscramble(reinterpret_cast<uint8_t*>(&flags[0]), flags.size(), 'K');
    // The literal is split because D is a hex digit and would be taken into the \xFF escape.
    EXPECT_EQ(flags, "ANSI\xFF" "DOS\xFF");
    // Largest record plus the largest line reserve (one CR: 2 + 60).
    EXPECT_EQ(h.entry_buffer_size, largest + 62);

    // Print's record, in clear.
    const uint8_t* print_slot = file + first_record - 9 - 11;
    std::string record = r.data.substr(format_get_dword(print_slot + 2), format_get_word(print_slot + 6));
    unscramble(reinterpret_cast<uint8_t*>(&record[0]), record.size(), 'K');
    // The head holds 16-bit words, low byte first: the second is protect 3, and the closing 1 and
    // 1 are one reference, to entry 1, Input; Nowhere left none. Six blanks become 0xFF and 6, and
    // a zero byte ends each detail line.
    EXPECT_EQ(record, bytes({0, 0, 3, 0, 1, 0, 1, 0}) + "PRINT expr\xFFWrites values\xFFNothing\xFF" + "Prints" +
                          bytes({0xFF, 6}) + "values." + bytes({0}) + "\\HBold\\E line" + bytes({0}));
    // The second line is 13 bytes, codes included, and its zero byte.
    const uint8_t* second_line = reinterpret_cast<const uint8_t*>(record.data()) + record.size() - 14;
    uint8_t plain[40];
    size_t n = plain_line(second_line, 14, plain, sizeof plain);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), n), "Bold line\r");

    decoded_file f = decode_data_file(r.data);
    EXPECT_EQ(f.problems, std::vector<std::string>());
    EXPECT_EQ(f.find("Input")->has_output, 1);
}

}  // namespace
