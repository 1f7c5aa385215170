// What the compiler's tests share: a scratch directory, a PC booted on a
// small recording host, a KVM call with the eight parameters, and a reader
// of data files that checks every region as it decodes it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "format/format.h"
#include "tests/support/data_file.h"

// One entry's source text, tags given as "tag value" lines.
std::string entry(const std::string& keyword, const std::string& body = "\\category C\n\\type T\n");

// ---- a data file, decoded -------------------------------------------------------

struct decoded_entry {
    std::string keyword;
    uint32_t offset = 0;
    uint16_t size = 0;
    uint8_t category = 0, type = 0, flags = 0;
    uint16_t has_output = 0, protect = 0;
    std::vector<uint16_t> also;
    std::string syntax, action, return_text;
    std::vector<std::string> detail;  // stored lines, without their 0x00
};

struct decoded_file {
    format_header header;
    std::vector<std::string> help, info, categories, types, keywords, flags;
    std::vector<decoded_entry> entries;
    // Every way in which the file breaks the format, each naming its place.
    std::vector<std::string> problems;

    const decoded_entry* find(const std::string& keyword) const;
    std::string category_of(const decoded_entry& e) const;
    std::string type_of(const decoded_entry& e) const;
    std::vector<std::string> also_of(const decoded_entry& e) const;
    std::vector<std::string> flags_of(const decoded_entry& e) const;
};

decoded_file decode_data_file(const std::string& bytes);

// ---- the fixture ----------------------------------------------------------------

struct kvm_setup {
    std::string primary_name = "book.kvs";
    std::string data_name = "book.kvh";
    std::string required_name = "required.kvr";
    std::string work_name = "WORK.TMP";
    std::string key = std::string(1, '\0');
    size_t buffer = 32768;
    // When the progress output first holds this text, an Esc is put into
    // the BIOS keyboard ring (after `key_before_escape`, when not 0).
    std::string escape_at;
    uint16_t key_before_escape = 0;
};

struct kvm_result {
    int status = -1;
    std::string log;       // as written, CR LF and 0x1A included
    std::string data;      // the data file, "" when there is none
    bool data_exists = false;
    std::string progress;  // DOS standard output, cursor moves as "@row,column;"
    std::vector<std::string> files;  // the scratch directory afterwards
};

class CompilerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string path(const std::string& name) const { return directory + "/" + name; }
    void write_file(const std::string& name, const std::string& bytes) const;
    std::string read_file(const std::string& name) const;
    bool exists(const std::string& name) const;
    // The plain text of a required-entries source, scrambled as the build
    // does it.
    void write_required(const std::string& plain, const std::string& name = "required.kvr") const;
    std::vector<std::string> list_directory() const;

    // Boots the PC and calls KVM on files of the scratch directory.
    kvm_result run_kvm(const kvm_setup& setup = kvm_setup());
    // Writes the primary source (CR LF from "\n") and compiles it with an
    // empty required-entries file.
    kvm_result compile(const std::string& primary_text, kvm_setup setup = kvm_setup());

    std::string directory;
};

// The log without its 0x1A and with CR LF turned back into "\n".
std::string log_text(const kvm_result& result);
