// Running the editor's statement: its lines, the query/command decision, and what the query
// and the table hold afterwards.
#include <gtest/gtest.h>

#include <functional>

#include "database/db_connection.h"
#include "database/db_query.h"
#include "database/folder_fixture.h"
#include "support/error_of.h"
#include "workbench/sql_workbench.h"

namespace {

using pdx::db::DbConnection;
using pdx::db::DbQuery;
using pdx::workbench::RunAs;
using Lines = std::vector<std::string>;

// A CR LF ends a line rather than separating two, so "a\r\n\r\n" gives "a" and one empty line, not
// two, and "\r\n" alone gives a single empty line. Text after the last CR LF counts as a line only
// when there is some, and empty text gives no lines.
TEST(StatementLines, CutAtCrLfWithoutAFinalEmptyLine) {
    struct Case {
        const char* text;
        Lines lines;
    };
    const Case cases[] = {
        {"", {}},
        {"select 1", {"select 1"}},
        {"select 1\r\n", {"select 1"}},
        {"select *\r\nfrom T", {"select *", "from T"}},
        {"a\r\n\r\n", {"a", ""}},
        {"\r\n", {""}},
        {"a\r\n\r\nb\r\n", {"a", "", "b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(pdx::workbench::statementLines(c.text), c.lines) << c.text;
}

// Cutting and joining are inverse only for text that ends in CR LF. The first statement is cut
// into "select *", "from T" and "", and comes back byte for byte; "select 1" has no final break
// and gains one.
TEST(StatementLines, TheQueryTextIsEveryLineFollowedByCrLf) {
    DbQuery query("ADOQuery1");
    query.setSql(pdx::workbench::statementLines("select *\r\nfrom T\r\n\r\n"));
    EXPECT_EQ(query.sqlText(), "select *\r\nfrom T\r\n\r\n");
    query.setSql(pdx::workbench::statementLines("select 1"));
    EXPECT_EQ(query.sqlText(), "select 1\r\n");
}

TEST(EditorText, WidgetLinesBecomeCrLfAndBack) {
    using pdx::workbench::editorTextFromWidget;
    using pdx::workbench::widgetTextFromEditor;
    EXPECT_EQ(editorTextFromWidget("a\nb\n\nc"), "a\r\nb\r\n\r\nc");
    EXPECT_EQ(editorTextFromWidget("a\n"), "a\r\n");
    // A CR LF already in the widget's text stays one break; its LF is not given a second CR.
    EXPECT_EQ(editorTextFromWidget("表\r\n示"), "表\r\n示");
    // U+2029 and U+2028 each become a CR LF, while the no-break space U+00A0 is kept as it is.
    EXPECT_EQ(editorTextFromWidget("a\u2029b\u2028c\u00A0d"), "a\r\nb\r\nc\u00A0d");
    EXPECT_EQ(editorTextFromWidget("\u2029"), "\r\n");
    // E2 80 are the first two of the three UTF-8 bytes of U+2028 and U+2029. Text that stops there
    // is no separator and must pass through unchanged.
    EXPECT_EQ(editorTextFromWidget("\xE2\x80"), "\xE2\x80");
    EXPECT_EQ(widgetTextFromEditor("a\r\nb\r\n\r\nc\r\n"), "a\nb\n\nc\n");
    // The round trip holds for text whose breaks are all CR LF. A lone LF would come back as CR
    // LF, so none of these samples has one.
    for (const char* text : {"", "a", "\r\n\r\n", "select *\r\nfrom 顧客\r\n"})
        EXPECT_EQ(editorTextFromWidget(widgetTextFromEditor(text)), text) << text;
}

// This is a plain substring test, not a parse: a column called Selected or a word in a comment is
// enough. That is why it serves only as the fallback in chooseRunAs.
TEST(QueryTest, SelectLettersAnywhereInAsciiCase) {
    using pdx::workbench::holdsSelectLetters;
    EXPECT_TRUE(holdsSelectLetters("select 1"));
    EXPECT_TRUE(holdsSelectLetters("update T set Selected = 1"));
    EXPECT_TRUE(holdsSelectLetters("-- SeLeCt\r\ndelete from T"));
    EXPECT_FALSE(holdsSelectLetters(""));
    EXPECT_FALSE(holdsSelectLetters("delete from T"));
    EXPECT_FALSE(holdsSelectLetters("ＳＥＬＥＣＴ"));  // full-width letters are not ASCII
    EXPECT_FALSE(holdsSelectLetters("sel ect"));
}

TEST(QueryTest, TheEngineAnswerWinsOverTheLetters) {
    using pdx::workbench::chooseRunAs;
    EXPECT_EQ(chooseRunAs(false, "update T set Selected = 1"), RunAs::Command);
    EXPECT_EQ(chooseRunAs(true, "pragma table_info(T)"), RunAs::Query);
    EXPECT_EQ(chooseRunAs(std::nullopt, "select :p"), RunAs::Query);
    EXPECT_EQ(chooseRunAs(std::nullopt, ""), RunAs::Command);
}

// Items: Id Long, Name Alpha(20), Selected Long — 1 pen 0 / 2 ink 0 / 3 pad 1.
struct ItemsFolder {
    ItemsFolder() : dir_("workbench") {
        using pdx::FieldType;
        dbtest::makeTable(
            dir_ / "Items.DB",
            {{"Id", FieldType::Long, 0}, {"Name", FieldType::Alpha, 20}, {"Selected", FieldType::Long, 0}}, 0,
            {{int64_t(1), std::string("pen"), int64_t(0)},
             {int64_t(2), std::string("ink"), int64_t(0)},
             {int64_t(3), std::string("pad"), int64_t(1)}});
        connection.setProvider(pdx::db::kJetProvider);
        connection.setConnectionString("Data Source=" + dir_.path().string() + ";Extended Properties=\"Paradox 5.x;\"");
        query.setConnection(&connection);
    }

    // The rows of a statement, each as "v,v,v", joined by ';'.
    std::string rows(const std::string& sql) {
        // A query of its own, so looking at the table leaves the text and the open state of the
        // fixture's query alone. With no records the loop never runs and the result is "", which
        // the "delete" case expects.
        DbQuery look("look");
        look.setConnection(&connection);
        look.setSqlText(sql);
        look.open();
        std::string out;
        for (int64_t r = 0; r < look.recordCount(); ++r) {
            if (r) out += ';';
            for (size_t c = 0; c < look.fields().size(); ++c) out += (c ? "," : "") + look.displayText(r, int(c));
        }
        return out;
    }

    // The order of these members matters: they are destroyed in reverse, so the query goes before
    // the connection it points to, and both go before the folder.
    pdxtest::TempDir dir_;
    DbConnection connection;
    DbQuery query{"ADOQuery1"};
};

// GoogleTest builds a new fixture for each test, so each one starts with its own folder and the
// three original records.
class RunStatementTest : public ::testing::Test, public ItemsFolder {};

TEST_F(RunStatementTest, QueriesAndCommandsAsTheEngineSays) {
    struct Case {
        const char* name;
        const char* text;
        const char* panel;  // the text for status panel 1
        bool open;          // the query holds rows afterwards
        const char* after;  // select Id, Selected from Items order by Id
    };
    // Commands give an empty panel text and leave the query closed. In the insert case record 3 is
    // copied with Id 3 + 10 and its Selected of 1, hence "13,1". "select into" begins with select
    // but makes a table, so it counts as a command.
    const Case cases[] = {
        {"lower-case select", "select * from Items", "   レコード数 : 3", true, "1,0;2,0;3,1"},
        {"select over lines", "SELECT Id,\r\n  Name\r\nFROM Items\r\nWHERE Selected = 0\r\n", "   レコード数 : 2", true,
         "1,0;2,0;3,1"},
        {"no rows", "select * from Items where Id > 10", "   レコード数 : 0", true, "1,0;2,0;3,1"},
        {"update of Selected", "update Items set Selected = Selected + 1 where Id = 1", "", false, "1,1;2,0;3,1"},
        {"insert with sub-select", "insert into Items select Id + 10, Name, Selected from Items where Id = 3", "",
         false, "1,0;2,0;3,1;13,1"},
        {"select in a comment", "delete from Items where Id = 2 -- not a select", "", false, "1,0;3,1"},
        {"delete", "delete from Items", "", false, ""},
        {"select into", "select * into Copied from Items", "", false, "1,0;2,0;3,1"},
        {"create table", "create table Fresh (Id integer)", "", false, "1,0;2,0;3,1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder per case, since several statements change Items: after "delete" the cases
        // that follow would find no records.
        ItemsFolder fresh;
        std::string panel;
        ASSERT_NO_THROW(panel = pdx::workbench::runStatement(fresh.query, c.text));
        EXPECT_EQ(panel, c.panel);
        EXPECT_EQ(fresh.query.active(), c.open);
        EXPECT_EQ(fresh.rows("select Id, Selected from Items order by Id"), c.after);
    }
}

TEST_F(RunStatementTest, TheStatementReachesTheQueryWithItsLineBreaks) {
    pdx::workbench::runStatement(query, "select Id\r\nfrom Items\r\n");
    EXPECT_EQ(query.sql(), (Lines{"select Id", "from Items"}));
    EXPECT_EQ(query.sqlText(), "select Id\r\nfrom Items\r\n");
}

TEST_F(RunStatementTest, FailuresLeaveTheQueryClosedAndTheTableAsItWas) {
    struct Case {
        const char* name;
        const char* text;
        const char* message;  // a part of the error's text
    };
    // The colon in '10:00' is inside quotes, so it is :id that makes the first colon case fail.
    // Between # signs a colon still counts as a parameter. Lines holding only blanks are treated
    // like an empty editor.
    const Case cases[] = {
        {"empty editor", "", "ADOQuery1: SQL プロパティが指定されていません。"},
        {"blank lines", "\r\n  \r\n", "ADOQuery1: SQL プロパティが指定されていません。"},
        {"colon outside quotes", "update Items set Selected = 5 where Name <> '10:00' and Id = :id", "パラメータ"},
        {"colon in a date with a time", "select * from Items where Id = #2020-01-02 10:00#", "パラメータ"},
        {"unknown table", "select * from Missing", "Missing"},
        {"syntax", "updat Items set Selected = 5", "updat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The query is opened first, so finding it closed below shows that the failing statement
        // closed it. The cases can share one folder because none of them may change the table.
        pdx::workbench::runStatement(query, "select * from Items");
        ASSERT_TRUE(query.active());
        const std::string message = errorOf([&] { pdx::workbench::runStatement(query, c.text); });
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_FALSE(query.active());
        EXPECT_EQ(rows("select Id, Selected from Items order by Id"), "1,0;2,0;3,1");
    }
}

TEST(RunStatementUnbound, BeforeAnyFolderTheConnectionsErrorIsRaised) {
    // As at start-up: the query is bound to a connection that has no connection string yet.
    DbConnection connection;
    connection.setMode(pdx::db::ConnectMode::cmReadWrite);
    connection.setKeepConnection(false);
    connection.setLoginPrompt(false);
    DbQuery query("ADOQuery1");
    query.setConnection(&connection);
    query.setPrepared(true);
    // One statement of each kind, as neither may get past the missing connection string. Only the
    // presence of an error is checked, not its wording.
    for (const char* text : {"select * from Items", "delete from Items"}) {
        const std::string message = errorOf([&] { pdx::workbench::runStatement(query, text); });
        EXPECT_NE(message, "(no error)") << text;
        EXPECT_FALSE(query.active());
    }
    // Empty text is refused before the connection is needed, so its message is the same as with a
    // working connection.
    EXPECT_EQ(errorOf([&] { pdx::workbench::runStatement(query, ""); }),
              "ADOQuery1: SQL プロパティが指定されていません。");
}

TEST_F(RunStatementTest, AskingWhetherAStatementGivesRowsRunsNothing) {
    struct Case {
        const char* text;
        // nullopt means the engine cannot tell: there is no statement to judge, or a parameter has
        // no value.
        std::optional<bool> rows;
    };
    const Case cases[] = {
        {"select * from Items", true},
        {"select Name from Items where Selected = 1", true},
        {"select top 1 Name from Items", true},
        {"update Items set Selected = 9", false},
        {"insert into Items select * from Items", false},
        {"delete from Items", false},
        {"select * into Copied from Items", false},
        {"create table Fresh (Id integer)", false},
        {"alter table Items add column Extra integer", false},
        {"drop table Items", false},
        {"", std::nullopt},
        {";", std::nullopt},
        {"-- only a comment", std::nullopt},
        {"delete from Items where Id = :id", std::nullopt},
    };
    // The cases share one folder on purpose: if asking ran the delete or the drop, the later
    // answers or the final look at Items would show it.
    for (const auto& c : cases) {
        query.setSqlText(c.text);
        EXPECT_EQ(query.returnsRows(), c.rows) << c.text;
        EXPECT_FALSE(query.active());
    }
    EXPECT_EQ(rows("select * from Items order by Id"), "1,pen,0;2,ink,0;3,pad,1");
    // "select into" and "create table" would leave Items as it was, so their effect has to be
    // looked for as new files.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "Copied.DB"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "Fresh.DB"));
}

}  // namespace
