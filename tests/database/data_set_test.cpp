// The data set the grid and the navigator drive: moving, editing, inserting, deleting, and what
// reaches the table file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "database/data_source.h"
#include "database/db_connection.h"
#include "database/db_error.h"
#include "database/db_query.h"
#include "engine/paradox/table/table.h"
#include "engine/paradox/write/writer.h"
#include "folder_fixture.h"
#include "support/error_of.h"
#include "support/writer_support.h"

namespace {

using pdx::Value;
using pdx::db::DataSetState;
using pdx::db::DbError;
using pdx::db::DbQuery;
using pdx::db::NavigatorButtons;
using pdx::db::RowsChange;

// The tests build on three tables of the sample folder. Items has no key and holds pen, ink and
// pad with Ids 1 to 3, the last with empty number, date and logical fields. Keyed holds 10 "ten"
// and 20 "twenty", ordered by key. Empty has no rows. Each test gets its own fixture object, so
// the query starts out closed.
class DataSetTest : public ::testing::Test {
protected:
    void open(const std::string& sql) {
        // The provider goes into the query's own string, so no DbConnection object is needed. A
        // test may call this again to switch to another statement.
        query.setConnectionString(folder.connectionString() + ";Provider=Microsoft.Jet.OLEDB.4.0");
        query.setSqlText(sql);
        query.open();
    }
    // Reads the table from its file instead of asking the query, so a test can tell what was
    // written from what is merely shown.
    pdxtest::Records records(const std::string& table) const { return pdxtest::readRecords(folder.table(table)); }
    // The Name column of every row as the grid shows it.
    std::vector<std::string> shown(int column = 1) const {
        std::vector<std::string> out;
        // Runs to rowCount(), which includes a new row that has not been posted yet.
        for (int64_t r = 0; r < query.rowCount(); ++r) out.push_back(query.displayText(r, column));
        return out;
    }

    // Declared before the query and therefore destroyed after it, so the query is gone before its
    // folder.
    dbtest::SampleFolder folder;
    DbQuery query{"ADOQuery1"};
};

using Names = std::vector<std::string>;

TEST_F(DataSetTest, MovesAndSetsBofAndEof) {
    open("select * from Items");
    struct Step {
        const char* move;
        int64_t row;
        bool bof, eof;
    };
    // The steps continue from one another. Reaching the last row with next does not set eof; only
    // a next that cannot move does: row 2 is first reached with eof false, and the following next
    // stays on row 2 with eof true. last and first set their flag at once, while moveTo(0) lands
    // on the first row without setting bof.
    const Step steps[] = {
        {"open", 0, true, false},  {"next", 1, false, false},  {"next", 2, false, false},
        {"next", 2, false, true},  {"prior", 1, false, false}, {"first", 0, true, false},
        {"prior", 0, true, false}, {"last", 2, false, true},   {"moveTo0", 0, false, false},
    };
    for (const auto& s : steps) {
        const std::string move = s.move;
        if (move == "next") query.next();
        if (move == "prior") query.prior();
        if (move == "first") query.first();
        if (move == "last") query.last();
        if (move == "moveTo0") query.moveTo(0);
        SCOPED_TRACE(move);
        EXPECT_EQ(query.currentRow(), s.row);
        EXPECT_EQ(query.bof(), s.bof);
        EXPECT_EQ(query.eof(), s.eof);
    }

    Names seen;
    // This loop visits the last row too, because eof turns true only after the next that fails
    // there.
    for (query.first(); !query.eof(); query.next()) seen.push_back(query.displayText(query.currentRow(), 1));
    EXPECT_EQ(seen, (Names{"pen", "ink", "pad"}));
}

TEST_F(DataSetTest, AnEmptyResultIsAtBothEnds) {
    open("select * from Empty");
    EXPECT_TRUE(query.isEmpty());
    EXPECT_TRUE(query.bof());
    EXPECT_TRUE(query.eof());
    // With no rows the position is -1, and moving leaves it there without an error.
    EXPECT_EQ(query.currentRow(), -1);
    query.next();
    query.last();
    EXPECT_EQ(query.currentRow(), -1);
    EXPECT_TRUE(query.bof() && query.eof());
}

TEST_F(DataSetTest, ShowsCellsAsText) {
    open("select * from Items");
    EXPECT_EQ(shown(0), (Names{"1", "2", "3"}));
    // The third row's null shows as empty text, not as zero.
    EXPECT_EQ(shown(2), (Names{"1.5", "0.25", ""}));
    EXPECT_EQ(shown(3), (Names{"2020/01/02", "2021/03/04", ""}));
    EXPECT_EQ(shown(4), (Names{"True", "False", ""}));
}

TEST_F(DataSetTest, NavigatorButtonsFollowThePosition) {
    auto buttons = [](bool first, bool next, bool insert, bool remove, bool post) {
        // The first two flags share one value and so do the following two, since moving back and
        // moving on are each possible or not as a pair.
        return NavigatorButtons{first, first, next, next, insert, remove, post};
    };
    EXPECT_EQ(query.navigatorButtons(), NavigatorButtons{});  // closed

    open("select * from Items");
    EXPECT_EQ(query.navigatorButtons(), buttons(false, true, true, true, false));
    query.next();
    EXPECT_EQ(query.navigatorButtons(), buttons(true, true, true, true, false));
    query.last();
    EXPECT_EQ(query.navigatorButtons(), buttons(true, false, true, true, false));
    query.setFieldText(1, "x");
    // Typed text turns on the last flag, the one for posting; the others stay as the position set
    // them.
    EXPECT_EQ(query.navigatorButtons(), buttons(true, false, true, true, true));
    query.cancel();
    query.close();
    EXPECT_EQ(query.navigatorButtons(), NavigatorButtons{});

    open("select * from Empty");
    // An empty table allows inserting alone. Once the new row is open it can also be removed or
    // posted, though there is still nowhere to move.
    EXPECT_EQ(query.navigatorButtons(), buttons(false, false, true, false, false));
    query.insert();
    EXPECT_EQ(query.navigatorButtons(), buttons(false, false, true, true, true));

    open("select i.Name, k.Label from Items i, Keyed k");
    // A join can be moved through but not changed, so the insert, remove and post flags stay off.
    EXPECT_EQ(query.navigatorButtons(), buttons(false, true, false, false, false));
}

TEST_F(DataSetTest, PostWritesTheTypedValuesAndKeepsTheOthers) {
    open("select * from Items");
    query.next();
    query.setFieldText(1, "quill");
    // The spaces around the number are ignored when it is converted: 2.75 is stored.
    query.setFieldText(2, " 2.75 ");
    query.setFieldText(3, "2022/5/6");
    query.setFieldText(4, "はい");
    EXPECT_EQ(query.state(), DataSetState::Edit);
    EXPECT_EQ(query.displayText(1, 1), "quill");
    // Until post the typed text lives in the data set alone: the cell shows "quill" while the file
    // still holds "ink".
    EXPECT_EQ(records("Items")[1][1], Value(std::string("ink")));  // nothing written yet

    query.post();
    EXPECT_EQ(query.state(), DataSetState::Browse);
    EXPECT_EQ(query.currentRow(), 1);
    const auto after = records("Items");
    // The Id was never typed into and is still 2, so post fills the untouched fields from the
    // stored record.
    EXPECT_EQ(after[1], (std::vector<Value>{int64_t(2), std::string("quill"), 2.75, dbtest::date(2022, 5, 6), true}));
    EXPECT_EQ(after[0][1], Value(std::string("pen")));
    EXPECT_EQ(shown(), (Names{"pen", "quill", "pad"}));
}

TEST_F(DataSetTest, EmptyTextWritesNull) {
    open("select * from Items");
    query.setFieldText(2, "");
    // A lone space counts as empty as well, so the logical field becomes null and not False.
    query.setFieldText(4, " ");
    query.post();
    EXPECT_EQ(records("Items")[0],
              (std::vector<Value>{int64_t(1), std::string("pen"), {}, dbtest::date(2020, 1, 2), {}}));
}

TEST_F(DataSetTest, CancelAndRevertDropTypedText) {
    open("select * from Items");
    const auto before = records("Items");
    query.setFieldText(1, "gone");
    query.cancel();
    EXPECT_EQ(query.state(), DataSetState::Browse);
    EXPECT_EQ(query.displayText(0, 1), "pen");

    query.setFieldText(1, "gone");
    // Reverting the one typed field leaves nothing to write, so modified() is false and the move
    // below just ends the editing.
    query.revertField(1);
    EXPECT_FALSE(query.modified());
    query.next();  // leaving an edited row without typed text writes nothing
    EXPECT_EQ(query.state(), DataSetState::Browse);
    EXPECT_EQ(records("Items"), before);
}

TEST_F(DataSetTest, LeavingAnEditedRowPostsIt) {
    open("select * from Items");
    query.setFieldText(1, "moved");
    // The move posts the edited row first and then goes to the last one; no explicit post is
    // needed.
    query.last();
    EXPECT_EQ(query.currentRow(), 2);
    EXPECT_EQ(records("Items")[0][1], Value(std::string("moved")));
}

TEST_F(DataSetTest, InsertOpensAnEmptyRowAtTheCurrentPosition) {
    open("select * from Items");
    query.next();
    query.insert();
    EXPECT_EQ(query.state(), DataSetState::Insert);
    EXPECT_EQ(query.currentRow(), 1);
    // recordCount() leaves out the unposted row, while rowCount(), which shown() runs over, takes
    // it in: 3 records, 4 rows.
    EXPECT_EQ(query.recordCount(), 3);
    EXPECT_EQ(shown(), (Names{"pen", "", "ink", "pad"}));
    EXPECT_TRUE(query.isNewRow(1));

    query.setFieldText(0, "9");
    query.setFieldText(1, "new");
    query.post();
    // An unkeyed table adds records at its end, and the data set follows the record there.
    EXPECT_EQ(shown(), (Names{"pen", "ink", "pad", "new"}));
    // The row was opened at 1, but the record went to the end of the file, so the current row
    // jumps from 1 to 3.
    EXPECT_EQ(query.currentRow(), 3);
    EXPECT_EQ(records("Items").back(), (std::vector<Value>{int64_t(9), std::string("new"), {}, {}, {}}));
}

TEST_F(DataSetTest, ANewRowLandsWhereItsKeyPutsIt) {
    open("select * from Keyed");
    // The row opens at 0, in front of "ten". Key 15 sorts between 10 and 20, so after the post it
    // is row 1 and the position has followed it.
    query.insert();
    query.setFieldText(0, "15");
    query.setFieldText(1, "fifteen");
    query.post();
    EXPECT_EQ(shown(), (Names{"ten", "fifteen", "twenty"}));
    EXPECT_EQ(query.currentRow(), 1);
}

// A changed key moves the record; the current row goes with it, and a move asked for by
// clicking another row still reaches the record that was clicked.
TEST_F(DataSetTest, ARecordWhoseKeyChangesIsFollowed) {
    open("select * from Keyed");
    // Key 10 becomes 30 and so sorts behind 20: the record moves from row 0 to row 1, taking the
    // current row along.
    query.setFieldText(0, "30");
    query.post();
    EXPECT_EQ(shown(), (Names{"twenty", "ten"}));
    EXPECT_EQ(query.currentRow(), 1);
    EXPECT_EQ(query.displayText(query.currentRow(), 1), "ten");

    query.setFieldText(0, "5");  // "ten" moves back to the front ...
    // moveTo has to post first, and that write reorders the rows: "ten" with key 5 takes row 0 and
    // pushes "twenty" to row 1. The target is therefore the record that stood at row 0, not the
    // number 0.
    query.moveTo(0);             // ... while the user clicks "twenty", shown at row 0 before the write
    EXPECT_EQ(shown(), (Names{"ten", "twenty"}));
    EXPECT_EQ(query.displayText(query.currentRow(), 1), "twenty");
}

TEST_F(DataSetTest, AnUntouchedNewRowIsDroppedWhenLeft) {
    open("select * from Items");
    const auto before = records("Items");
    struct Case {
        const char* start;  // how the new row is opened
        const char* leave;
        int64_t rowAfter;  // the row that was next to the new one in the direction moved
    };
    // insert1 opens the new row at 1, between "pen" and "ink"; append opens it at 3. Dropping it
    // shifts the rows below up by one, so moveTo(3), which means "pad" while the new row is there,
    // ends at row 2. After an append there is no row below, and next falls back to the last one,
    // row 2.
    const Case cases[] = {
        {"insert1", "next", 1},  {"insert1", "prior", 0},  {"insert1", "first", 0},
        {"append", "prior", 2},  {"append", "next", 2},    {"insert1", "cancel", 1},
        {"append", "cancel", 2}, {"insert1", "delete", 1}, {"insert1", "moveTo3", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " " + c.leave);
        // Puts every case back at the same start; the table itself is unchanged because no case
        // writes to it.
        query.first();
        const std::string start = c.start, leave = c.leave;
        if (start == "insert1") {
            query.next();
            query.insert();
        } else {
            query.append();
        }
        if (leave == "next") query.next();
        if (leave == "prior") query.prior();
        if (leave == "first") query.first();
        if (leave == "cancel") query.cancel();
        if (leave == "delete") query.deleteRecord();
        if (leave == "moveTo3") query.moveTo(3);
        EXPECT_EQ(query.state(), DataSetState::Browse);
        EXPECT_EQ(query.rowCount(), 3);
        EXPECT_EQ(query.currentRow(), c.rowAfter);
    }
    EXPECT_EQ(records("Items"), before);
}

TEST_F(DataSetTest, ATypedNewRowIsPostedWhenLeft) {
    open("select * from Items");
    query.last();
    query.append();
    // One typed field is enough to make leaving the row write it, unlike the untouched rows of the
    // test before.
    query.setFieldText(1, "tail");
    query.prior();
    EXPECT_EQ(query.state(), DataSetState::Browse);
    EXPECT_EQ(records("Items").size(), 4u);
    EXPECT_EQ(query.currentRow(), 2);  // the row above the new one
    EXPECT_EQ(query.displayText(3, 1), "tail");
}

TEST_F(DataSetTest, PostingAnUntouchedNewRowWritesIt) {
    open("select * from Items");
    query.append();
    // Leaving an untouched new row drops it, but an explicit post is taken at its word and stores
    // a record of five nulls.
    query.post();
    EXPECT_EQ(records("Items").size(), 4u);
    EXPECT_EQ(records("Items").back(), (std::vector<Value>(5)));
}

TEST_F(DataSetTest, DeleteRemovesTheRowAndMovesToTheNext) {
    open("select * from Items");
    query.deleteRecord();
    EXPECT_EQ(shown(), (Names{"ink", "pad"}));
    // The row after the deleted one slides into its place, so the position stays 0 and now means
    // "ink".
    EXPECT_EQ(query.currentRow(), 0);
    query.last();
    query.deleteRecord();  // no next row: the new last one
    // "pad" was the last row, at 1. With nothing below it, the position steps back to "ink" at 0.
    EXPECT_EQ(query.currentRow(), 0);
    query.setFieldText(1, "typed");  // a row being edited is deleted as it is in the table
    query.deleteRecord();
    EXPECT_TRUE(query.isEmpty());
    EXPECT_EQ(query.currentRow(), -1);
    EXPECT_TRUE(query.bof() && query.eof());
    EXPECT_TRUE(records("Items").empty());
    // errorOf gives the message of the exception the call throws, or "(no error)" when it throws
    // none.
    EXPECT_EQ(errorOf([&] { query.deleteRecord(); }), "ADOQuery1: 空のデータセットでは操作を実行できません。");
}

TEST_F(DataSetTest, AFailingPostKeepsTheTypedValuesAndTheEditing) {
    open("select * from Items");
    const auto before = records("Items");
    query.setFieldText(0, "abc");
    query.setFieldText(1, "kept");
    // The conversion of Id fails, and the valid Name typed beside it must survive too, so that the
    // user can correct one field and post again.
    EXPECT_EQ(errorOf([&] { query.post(); }),
              "ADOQuery1: フィールド Id に \"abc\" は入力できません。整数を入力してください。");
    EXPECT_EQ(query.state(), DataSetState::Edit);
    EXPECT_EQ(query.displayText(0, 0), "abc");
    EXPECT_EQ(query.displayText(0, 1), "kept");

    // The engine's refusal: too long for Alpha(20). Moving away fails the same way and stays.
    query.setFieldText(0, "1");
    query.setFieldText(1, std::string(21, 'x'));
    // next posts before it moves, so the refused write also cancels the move. The engine's wording
    // is not compared, only that there is an error.
    EXPECT_NE(errorOf([&] { query.next(); }), "(no error)");
    EXPECT_EQ(query.currentRow(), 0);
    EXPECT_EQ(query.state(), DataSetState::Edit);
    EXPECT_EQ(query.displayText(0, 1), std::string(21, 'x'));
    EXPECT_EQ(records("Items"), before);

    // After two failures the same edit can still be completed, with the row neither closed nor
    // reopened.
    query.setFieldText(1, "fixed");
    query.post();
    EXPECT_EQ(records("Items")[0][1], Value(std::string("fixed")));
}

TEST_F(DataSetTest, ADuplicateKeyLeavesTheNewRowInInsert) {
    open("select * from Keyed");
    query.insert();
    query.setFieldText(0, "20");
    query.setFieldText(1, "again");
    // Key 20 is already taken. The refused row stays open with its text, giving 3 rows on screen
    // and still 2 records in the file.
    EXPECT_NE(errorOf([&] { query.post(); }), "(no error)");
    EXPECT_EQ(query.state(), DataSetState::Insert);
    EXPECT_EQ(query.rowCount(), 3);
    EXPECT_EQ(query.displayText(0, 1), "again");
    EXPECT_EQ(records("Keyed").size(), 2u);
}

TEST_F(DataSetTest, ARecordChangedBehindItsBackIsNotOverwritten) {
    open("select * from Items");
    // Reading the cell first matters: the data set must have seen the old record, so that the post
    // has something the changed one can differ from.
    EXPECT_EQ(query.displayText(0, 1), "pen");  // the grid has shown the row
    {
        // The inner block ends the other writer before the query tries to post.
        pdx::TableWriter other(folder.table("Items"));
        other.update(0, {int64_t(1), std::string("theirs"), 1.5, dbtest::date(2020, 1, 2), true});
        other.commit();
    }
    query.setFieldText(1, "mine");
    // Posting must fail rather than replace "theirs", and the typed text stays in editing.
    EXPECT_NE(errorOf([&] { query.post(); }), "(no error)");
    EXPECT_EQ(query.state(), DataSetState::Edit);
    EXPECT_EQ(records("Items")[0][1], Value(std::string("theirs")));
}

TEST_F(DataSetTest, AJoinIsReadOnly) {
    open("select * from Items");
    EXPECT_EQ(query.readOnlyReason(), "");
    // Item 1 is paired with both rows of Keyed, which gives the 2 rows counted below.
    open("select i.Name, k.Label from Items i, Keyed k where i.Id = 1");
    EXPECT_FALSE(query.canModify());
    const std::string reason = errorOf([&] { query.edit(); });
    EXPECT_NE(reason, "(no error)");
    EXPECT_EQ(query.readOnlyReason(), reason);  // asked without trying
    // Each way of changing data has to give the same reason as edit() and fail before it has any
    // effect: no change of state and no extra row.
    for (const auto& attempt :
         std::vector<std::function<void()>>{[&] { query.setFieldText(0, "x"); }, [&] { query.insert(); },
                                            [&] { query.append(); }, [&] { query.deleteRecord(); }}) {
        EXPECT_EQ(errorOf(attempt), reason);
        EXPECT_EQ(query.state(), DataSetState::Browse);
        EXPECT_EQ(query.rowCount(), 2);
    }
}

TEST_F(DataSetTest, ABlobCellTakesNoText) {
    pdx::CreateOptions options;
    pdx::createTable(folder.table("Pics"), {{"Id", pdx::FieldType::Long, 0}, {"Pic", pdx::FieldType::Binary, 10}},
                     options);
    {
        pdx::TableWriter w(folder.table("Pics"));
        w.insert({int64_t(1), pdx::Bytes{"\x89PNG"}});
        w.commit();
    }
    open("select * from Pics");
    EXPECT_EQ(query.displayText(0, 1), "(BLOB)");
    // Refused as soon as text is typed, not at post, so the row is free for the edit below.
    EXPECT_EQ(errorOf([&] { query.setFieldText(1, "x"); }), "ADOQuery1: フィールド Pic には文字を入力できません。");
    // Editing another cell keeps the blob as it was.
    query.setFieldText(0, "2");
    query.post();
    // The blob is compared byte for byte, since writing the changed Id rewrites the record that
    // refers to it.
    EXPECT_EQ(records("Pics")[0], (std::vector<Value>{int64_t(2), pdx::Bytes{"\x89PNG"}}));
}

// Every news a view hears, with the row count the data set gives while it hears it.
class Listener {
public:
    // The callbacks hold this object's address, so it must stay in place while the source can
    // notify. Only the id of the row callback is kept, for the test that ends that one
    // subscription.
    Listener(pdx::db::DataSource& source, const DbQuery& query) : query_(query) {
        // States are logged as numbers. In the steps below 0 is closed, 1 browsing, 2 editing and
        // 3 inserting.
        source.onStateChanged([this](DataSetState s) { events.push_back("state " + std::to_string(int(s))); });
        source.onDataChanged([this](int64_t row) { events.push_back("data " + std::to_string(row)); });
        rowId = source.onRowChanged([this](int64_t row) { events.push_back("row " + std::to_string(row)); });
        source.onRowsAboutToChange([this](const RowsChange& c) { events.push_back("before " + text(c)); });
        source.onRowsChanged([this](const RowsChange& c) { events.push_back("after " + text(c)); });
    }
    // Hands over the events gathered so far and leaves the list empty, so each check sees only its
    // own step.
    Names take() { return std::exchange(events, {}); }

    Names events;
    int rowId = 0;

private:
    std::string text(const RowsChange& c) const {
        // Indexed by the kind of the change, so the words must stand in the same order as the
        // enumerators.
        static const char* const kinds[] = {"insert", "remove", "move", "reset"};
        std::string t = kinds[c.kind];
        if (c.kind != RowsChange::Reset) t += " " + std::to_string(c.row);
        if (c.kind == RowsChange::Move) t += "->" + std::to_string(c.to);
        // The count at the moment of the call shows that a view is told before the rows change and
        // again once they have: an insert into two rows logs "of 2", then "of 3". A closed query
        // adds no count.
        if (query_.active()) t += " of " + std::to_string(query_.rowCount());
        return t;
    }
    const DbQuery& query_;
};

TEST_F(DataSetTest, TheDataSourceTellsItsViewsBeforeAndAfterRowsChange) {
    pdx::db::DataSource source;
    Listener listener(source, query);
    source.setDataSet(&query);
    // Attaching a closed data set already brings a full round of news, with -1 for no row, so that
    // the views start from a known state.
    EXPECT_EQ(listener.take(), (Names{"before reset", "after reset", "state 0", "data -1", "row -1"}));

    struct Step {
        std::function<void()> action;
        Names events;
    };
    // The steps share one query and run in order, each starting from the row and state the one
    // before it left; moving or removing one changes what the later ones expect.
    const Step steps[] = {
        {[&] { open("select * from Keyed"); }, {"before reset", "after reset of 2", "state 1", "data -1", "row 0"}},
        {[&] { query.next(); }, {"row 1"}},
        {[&] { query.setFieldText(1, "x"); }, {"state 2", "data 1"}},
        {[&] { query.post(); }, {"data 1", "state 1"}},
        {[&] { query.insert(); }, {"before insert 1 of 2", "after insert 1 of 3", "state 3", "row 1"}},
        // The new row's key puts it first.
        {[&] {
             // The new row stands at 1. Key 5 sorts before 10, so posting reports a move from 1 to
             // 0 with the count steady at 3, and the row news comes last.
             query.setFieldText(0, "5");
             query.post();
         },
         {"data 1", "before move 1->0 of 3", "after move 1->0 of 3", "data 0", "state 1", "row 0"}},
        {[&] { query.insert(); }, {"before insert 0 of 3", "after insert 0 of 4", "state 3", "row 0"}},
        // Left untouched, the new row goes; the row below it becomes the current one.
        {[&] { query.next(); }, {"before remove 0 of 4", "after remove 0 of 3", "state 1", "row 0"}},
        {[&] { query.deleteRecord(); }, {"before remove 0 of 3", "after remove 0 of 2", "row 0"}},
        {[&] {
             // The data news comes twice, once for the typed text and once for its removal,
             // because the view has to repaint the row both times.
             query.setFieldText(1, "y");
             query.cancel();
         },
         {"state 2", "data 0", "state 1", "data 0"}},
        {[&] { query.close(); }, {"before reset of 2", "after reset", "state 0", "data -1", "row -1"}},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        listener.take();
        steps[i].action();
        EXPECT_EQ(listener.take(), steps[i].events);
    }

    // Ends one subscription only: the opening below still brings the reset, state and data news,
    // but no "row 0".
    source.unsubscribe(listener.rowId);
    open("select * from Items");
    EXPECT_EQ(listener.take(), (Names{"before reset", "after reset of 3", "state 1", "data -1"}));
}

// Another writer's insert moves the records of a keyed table; an edit or a delete still finds
// its record by the key, and the views read the rows again.
TEST_F(DataSetTest, AKeyedRecordMovedByAnotherWriterIsFoundByItsKey) {
    pdx::db::DataSource source;
    Listener listener(source, query);
    source.setDataSet(&query);
    open("select * from Keyed");
    query.last();
    EXPECT_EQ(query.displayText(1, 1), "twenty");
    auto otherInserts = [&](int64_t code, const char* label) {
        pdx::TableWriter other(folder.table("Keyed"));
        other.insert({code, std::string(label)});
        other.commit();
    };
    // Key 5 goes in front and pushes "twenty" from row 1 to row 2, while the data set still lists
    // it at row 1.
    otherInserts(5, "five");

    listener.take();
    query.setFieldText(1, "TWENTY");
    query.post();
    EXPECT_EQ(records("Keyed"), (pdxtest::Records{{int64_t(5), std::string("five")},
                                                  {int64_t(10), std::string("ten")},
                                                  {int64_t(20), std::string("TWENTY")}}));
    EXPECT_EQ(shown(), (Names{"five", "ten", "TWENTY"}));
    // The post finds the record by key 20, and the position follows it to row 2 once the rows have
    // been read again.
    EXPECT_EQ(query.currentRow(), 2);
    const Names events = listener.take();
    // Only the reset is looked for. The record count went from 2 to 3 behind the views' backs, so
    // they have to take in all rows anew.
    EXPECT_NE(std::find(events.begin(), events.end(), "after reset of 3"), events.end());

    otherInserts(1, "one");
    query.deleteRecord();  // "TWENTY", now the fourth record
    EXPECT_EQ(records("Keyed"), (pdxtest::Records{{int64_t(1), std::string("one")},
                                                  {int64_t(5), std::string("five")},
                                                  {int64_t(10), std::string("ten")}}));
    // The delete also reads the rows again, which is how the other writer's "one" comes to be
    // shown.
    EXPECT_EQ(shown(), (Names{"one", "five", "ten"}));
}

// Records of an unkeyed table have no identity but their position: one that another writer's
// delete moved is refused, not confused with the record now in its place.
TEST_F(DataSetTest, AnUnkeyedRecordMovedByAnotherWriterIsRefused) {
    open("select * from Items");
    query.next();
    EXPECT_EQ(query.displayText(1, 1), "ink");
    {
        pdx::TableWriter other(folder.table("Items"));
        // Removing "pen" moves "ink" to position 0 and "pad" to 1, the position the query still
        // holds for "ink". A post that trusted the position would overwrite "pad".
        other.remove(0);
        other.commit();
    }
    query.setFieldText(1, "mine");
    EXPECT_EQ(errorOf([&] { query.post(); }),
              "レコードは読み込まれた後にほかの処理で変更されています。テーブルを開き直してください。");
    EXPECT_EQ(query.state(), DataSetState::Edit);
    EXPECT_EQ(records("Items")[0][1], Value(std::string("ink")));
    // "pad" now stands where the edit was aimed and must be untouched.
    EXPECT_EQ(records("Items")[1][1], Value(std::string("pad")));
}

TEST_F(DataSetTest, CellsReportWhatCannotBeRead) {
    pdx::CreateOptions options;
    pdx::createTable(folder.table("Notes"), {{"Id", pdx::FieldType::Long, 0}, {"Note", pdx::FieldType::Memo, 11}},
                     options);
    {
        pdx::TableWriter w(folder.table("Notes"));
        w.insert({int64_t(1), std::string(200, 'n')});  // too long for the leader: kept in the .MB
        w.commit();
    }
    // A closed query answers with an unreadable cell instead of throwing, so a view may ask at any
    // time.
    EXPECT_FALSE(query.cell(0, 0).readable());  // closed
    std::filesystem::remove(folder.path() / "Notes.MB");
    // The table still opens without its blob file; the loss shows only in the cell that needs it,
    // while Id in the same row reads normally.
    open("select * from Notes");
    const pdx::db::Cell id = query.cell(0, 0);
    EXPECT_TRUE(id.readable());
    EXPECT_EQ(id.text, "1");
    EXPECT_EQ(id.value, Value(int64_t(1)));
    const pdx::db::Cell note = query.cell(0, 1);
    EXPECT_FALSE(note.readable());
    EXPECT_NE(note.error.find("Notes"), std::string::npos) << note.error;
    // A row or column past the end, here row 1 of one and column 2 of two, also gives an
    // unreadable cell and no exception.
    EXPECT_FALSE(query.cell(1, 0).readable());
    EXPECT_FALSE(query.cell(0, 2).readable());

    // Without its .MB the table is read-only (a new .MB would not hold the blobs the records
    // point at): typing into it is refused, and the refusal names the blob file.
    EXPECT_NE(errorOf([&] { query.setFieldText(0, "7"); }).find(".MB"), std::string::npos);
}

TEST_F(DataSetTest, ColumnsDescribeTheirFields) {
    pdx::CreateOptions options;
    // The key is made of the first two fields, Region and No.
    options.keyFieldCount = 2;
    pdx::createTable(folder.table("Meta"),
                     {{"Region", pdx::FieldType::Alpha, 4},
                      {"No", pdx::FieldType::AutoIncrement, 0},
                      {"Name", pdx::FieldType::Alpha, 30},
                      {"Paid", pdx::FieldType::Logical, 0}},
                     options);
    open("select * from Meta");
    struct Expected {
        const char* name;
        int size;
        bool key, readOnly;
    };
    // A size is reported only for the text fields here; the other types give 0. No is read-only
    // because the table numbers it itself.
    const Expected expected[] = {
        {"Region", 4, true, false}, {"No", 0, true, true}, {"Name", 30, false, false}, {"Paid", 0, false, false}};
    ASSERT_EQ(query.fields().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].name);
        const auto& c = query.fields()[i];
        EXPECT_EQ(c.name, expected[i].name);
        EXPECT_EQ(c.size, expected[i].size);
        EXPECT_EQ(c.key, expected[i].key);
        EXPECT_EQ(c.readOnly, expected[i].readOnly);
        // Even the key fields are described as allowing null.
        EXPECT_TRUE(c.nullable);
    }
    query.insert();
    EXPECT_EQ(errorOf([&] { query.setFieldText(1, "5"); }), "ADOQuery1: フィールド No は読み取り専用です。");
    query.setFieldText(0, "EU");
    query.post();
    // No was never typed into: the engine gave the first record the number 1. The fields left
    // alone are null.
    EXPECT_EQ(records("Meta"), (pdxtest::Records{{std::string("EU"), int64_t(1), {}, {}}}));

    // A query of some columns describes them as the table does.
    open("select Name, Region from Meta");
    // The descriptions follow the columns of the query, not their place in the table: Name comes
    // first here and keeps its size of 30, and Region is still marked as key.
    EXPECT_EQ(query.fields()[0].size, 30);
    EXPECT_FALSE(query.fields()[0].key);
    EXPECT_TRUE(query.fields()[1].key);
    // A computed column has no field in the table to write to, hence read-only.
    open("select Name & 'x' as Tagged from Meta");
    EXPECT_TRUE(query.fields()[0].readOnly);
}

TEST_F(DataSetTest, ADataSourceOutlivingItsDataSetLetsGo) {
    pdx::db::DataSource source;
    {
        // The query dies before the source does, and the source must drop its pointer by then.
        DbQuery q("ADOQuery2");
        source.setDataSet(&q);
    }
    EXPECT_EQ(source.dataSet(), nullptr);
}

// Another writer takes rows away while the grid shows them: the rows it still lists read as
// errors or old values, and neither an edit nor a delete of a row that is gone touches the rows left.
TEST_F(DataSetTest, RowsRemovedByAnotherWriterAreNeitherWrittenNorDeleted) {
    open("select * from Items");
    query.last();
    EXPECT_EQ(query.displayText(2, 1), "pad");
    {
        pdx::TableWriter other(folder.table("Items"));
        // The higher position goes first, so that removing it does not shift the other one.
        other.remove(2);
        other.remove(1);
        other.commit();
    }
    const auto left = records("Items");
    ASSERT_EQ(left.size(), 1u);
    // The query may still count rows that no longer exist. Reading them has to come back without
    // an exception, whatever each cell holds, so the results are ignored.
    for (int64_t row = 0; row < query.rowCount(); ++row) (void)query.cell(row, 1);
    query.setFieldText(1, "mine");
    EXPECT_NE(errorOf([&] { query.post(); }), "(no error)");
    // Without this the move below would try to post the refused edit again and throw.
    query.cancel();
    query.last();
    // The listed last row has no record behind it. The delete must be refused instead of taking
    // "pen", the one that is left.
    EXPECT_NE(errorOf([&] { query.deleteRecord(); }), "(no error)");
    EXPECT_EQ(records("Items"), left);
}
}  // namespace

namespace {

// A value written into one field at once (a blob read from a file): the row's other fields stay
// as stored; refused while a row is being edited, with nothing written.
TEST_F(DataSetTest, WriteFieldValueChangesOneFieldOfTheCurrentRowOnly) {
    open("select * from Keyed");
    query.next();
    // Goes to the file at once, with no post, and the state stays Browse throughout.
    query.writeFieldValue(1, Value(std::string("zwanzig")));
    EXPECT_EQ(query.state(), DataSetState::Browse);
    EXPECT_EQ(records("Keyed"), (pdxtest::Records{{int64_t(10), std::string("ten")}, {int64_t(20), std::string("zwanzig")}}));
    EXPECT_EQ(query.displayText(1, 1), "zwanzig");

    query.setFieldText(1, "typed");
    // Refusing keeps the two ways of writing apart: the typed text stays open in editing, and the
    // file still holds "zwanzig" from the earlier write.
    EXPECT_THROW(query.writeFieldValue(1, Value(std::string("other"))), DbError);
    EXPECT_EQ(query.state(), DataSetState::Edit);
    EXPECT_EQ(query.displayText(1, 1), "typed");
    EXPECT_EQ(records("Keyed")[1][1], Value(std::string("zwanzig")));
}

}  // namespace
