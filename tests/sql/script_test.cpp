// Splitting a script into its statements: where a ";" ends one and where it does not, and the
// offset and line each statement is named by.
#include <gtest/gtest.h>

#include "engine/sql/script.h"

namespace {

using pdx::sql::splitScript;
using pdx::sql::statementAt;

// Literal scripts are split and the pieces compared with the expected text, position and line,
// then a cursor offset is mapped back to its statement. The table-driven cases compare text alone;
// the two tests after them cover offsets, line numbers and cursor lookup.
struct SplitCase {
    const char* script;
    std::vector<std::string> statements;
};

// The parameterized tests run as the suite Cases/ScriptSplit, so the plain TESTs named ScriptSplit
// below form a suite of their own and do not use this class.
class ScriptSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(ScriptSplit, GivesEachStatementAsTyped) {
    std::vector<std::string> got;
    for (const auto& s : splitScript(GetParam().script)) got.push_back(s.text);
    EXPECT_EQ(got, GetParam().statements) << GetParam().script;
}

// Empty pieces between semicolons vanish, and so does a piece holding only comments. A comment
// ahead of a statement is dropped, but one inside it stays in the text. A quote left open swallows
// the later ";" and runs to the end of the script.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptSplit,
    testing::Values(SplitCase{"select 1; select 2", {"select 1", "select 2"}},
                    SplitCase{"select 1;;\n ; select 2;", {"select 1", "select 2"}},
                    SplitCase{"insert into t values ('a;b'); select 'it''s;'",
                              {"insert into t values ('a;b')", "select 'it''s;'"}},
                    SplitCase{"select [a;b] from [x;y]; select \"c;d\"", {"select [a;b] from [x;y]", "select \"c;d\""}},
                    SplitCase{"select `q;r`; select 3", {"select `q;r`", "select 3"}},
                    SplitCase{"select 1 -- not; here\n, 2; select 3", {"select 1 -- not; here\n, 2", "select 3"}},
                    SplitCase{"/* a; b */ select 1 /* c; */ + 1; -- end;", {"select 1 /* c; */ + 1"}},
                    SplitCase{"select #2024-01-02#; select 4", {"select #2024-01-02#", "select 4"}},
                    SplitCase{"  -- only a comment; really\n  ;  ", {}},
                    SplitCase{"select 'unterminated; still one", {"select 'unterminated; still one"}}));

TEST(ScriptSplit, NamesEachStatementByItsOffsetAndLine) {
    const std::string script = "-- monthly\nupdate a set x = 1;\n\n  update b\n  set y = 'x\ny';\nselect 1; select 2";
    const auto all = splitScript(script);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].line, 2);
    EXPECT_EQ(all[1].line, 4);
    EXPECT_EQ(all[2].line, 7);  // the newline inside the string counts
    EXPECT_EQ(all[3].line, 7);
    // The offset counts from the start of the whole script and skips leading blanks and comments:
    // the first statement starts at 11, after "-- monthly" and its newline.
    for (const auto& s : all) EXPECT_EQ(script.substr(s.offset, s.text.size()), s.text);
}

TEST(ScriptSplit, FindsTheStatementUnderTheCursor) {
    // Offset 23, just past the second ";", still belongs to the statement before it, and
    // script.size(), one past the last character, is a valid cursor position.
    const std::string script = "select 1;\nselect 'two';\n\nselect 3";
    EXPECT_EQ(statementAt(script, 0).text, "select 1");
    EXPECT_EQ(statementAt(script, 4).text, "select 1");
    EXPECT_EQ(statementAt(script, script.find("'two'")).text, "select 'two'");
    EXPECT_EQ(statementAt(script, script.find(";\n\n") + 1).text, "select 'two'");  // after its ";"
    EXPECT_EQ(statementAt(script, script.size()).text, "select 3");
    EXPECT_TRUE(statementAt("  -- nothing  ", 3).text.empty());
}

}  // namespace
