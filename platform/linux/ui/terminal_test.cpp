// How a terminal is given a text: its lines wrapped at the terminal's width.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/ui/terminal.h"

namespace {

// Follow a 13-column row through the second break: "OK only" takes 7 columns and "OK only closes"
// would take 14, so the row ends before "closes". The two-space hang counts towards the width, so
// "  closes this" fills exactly 13 and "report." goes to a third row.
TEST(TerminalText, ALineWrapsAtSpacesAndAWordTooLongWhereItMust) {
    using Rows = std::vector<std::string>;
    // `columns` of 0 turns wrapping off, and `rows` holds the expected rows without line ends.
    // Where a row is only one column wide, the expected second row has no hang. The combining-mark
    // literals are split in pieces because a hex escape runs on over every hex digit after it, and
    // "e" is one.
    struct Case {
        const char* what;
        std::string line;
        int columns;
        Rows rows;
    } const cases[] = {
        {"no width known: as it stands", "OK only closes this report. Kill All Processes", 0,
         {"OK only closes this report. Kill All Processes"}},
        {"fits exactly", "0123456789", 10, {"0123456789"}},
        {"breaks at the last space that fits, which it takes; the rows after hang by two",
         "OK only closes this report.", 13, {"OK only", "  closes this", "  report."}},
        {"a full row ending where a space follows", "abcd efgh", 6, {"abcd", "  efgh"}},
        {"spaces at the break all go", "ab    cd", 4, {"ab", "  cd"}},
        {"an indent stays on the first row; the rows after hang two deeper", "   Name: a long process name", 17,
         {"   Name: a long", "     process name"}},
        {"no name passes for a line of its own, whatever spaces it has (here no-break ones after)",
         "   Name: x" + std::string(30, ' ') + "\xc2\xa0\xc2\xa0\xc2\xa0PID:  1", 20,
         {"   Name: x", "     \xc2\xa0\xc2\xa0\xc2\xa0PID:  1"}},
        {"a path longer than a row: after a slash in the row's last half",
         "   Executable: /usr/lib/some-program/bin/x", 19, {"   Executable:", "     /usr/lib/", "     some-program/", "     bin/x"}},
        {"no slash late enough: where the row is full", "/aaaaaaaaaaaaaaaaaaaa", 8, {"/aaaaaaa", "  aaaaaa", "  aaaaaa", "  a"}},
        {"wide characters take two columns", "\xe6\x96\x87\xe5\xad\x97\xe5\x88\x97 x", 5,
         {"\xe6\x96\x87\xe5\xad\x97", "  \xe5\x88\x97", "  x"}},
        {"a combining mark takes none", "e\xcc\x81" "e\xcc\x81" "e\xcc\x81" "e\xcc\x81", 4,
         {"e\xcc\x81" "e\xcc\x81" "e\xcc\x81" "e\xcc\x81"}},
        {"a byte that is not UTF-8 takes one", "\xff\xff\xff\xff\xff", 4, {"\xff\xff\xff\xff", "  \xff"}},
        {"a character wider than the row still makes progress", "\xe6\x96\x87\xe5\xad\x97", 1,
         {"\xe6\x96\x87", "\xe5\xad\x97"}},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each failing case, named
    // by its `what`.
    for (const auto& c : cases) EXPECT_EQ(platform::linux_layer::WrapLine(c.line, c.columns), c.rows) << c.what;
    // Each row keeps the line end its line had; a last line without one gets none.
    EXPECT_EQ(platform::linux_layer::WrapLines("aa bb\r\ncc dd\nee ff", 4), "aa\r\n  bb\r\ncc\n  dd\nee\r\n  ff");
}

}  // namespace
