// The window's fixture compiles a source and starts the reader on it.
#include <gtest/gtest.h>

#include "tests/reader/window/window_fixture.h"

namespace {

TEST(WindowFixture, CompilesAndLoadsABook)
{
    fixture_directory dir;
    ASSERT_EQ(window_compile(dir, "Book\n\\keyword PRINT\n\\syntax PRINT x\n\\detail\nWrites x.\n\\end\n"), 0);
    ASSERT_TRUE(window_start(dir.dos_name("book.kvh")));
    EXPECT_EQ(data.entry_count, 2);
    EXPECT_EQ(find_keyword("PRINT"), 1);
}

}  // namespace
