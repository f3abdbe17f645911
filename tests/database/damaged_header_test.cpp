// A table whose header its blocks cannot back, opened through the data set and read the way
// the grid reads it: refused as pdx refuses it, with the same message, and never read past
// what the file holds.
#include <gtest/gtest.h>

#include "database/db_query.h"
#include "database/table_view.h"
#include "folder_fixture.h"
#include "header_damage.h"

namespace {

using pdx::db::DbQuery;

using dbtest::pdxRefusal;

class DamagedHeader : public ::testing::TestWithParam<dbtest::HeaderDamage> {
protected:
    DamagedHeader() { query.setConnectionString(folder.connectionString() + ";Provider=Microsoft.Jet.OLEDB.4.0"); }
    // Every cell of every row, twice over, as a grid painting and repainting asks for them.
    std::vector<pdx::db::Cell> paint() const {
        std::vector<pdx::db::Cell> cells;
        for (int pass = 0; pass < 2; ++pass)
            for (int64_t r = 0; r < query.rowCount(); ++r)
                for (int c = 0; c < int(query.fields().size()); ++c) cells.push_back(query.cell(r, c));
        return cells;
    }

    dbtest::SampleFolder folder;
    DbQuery query{"ADOQuery1"};
};

TEST_P(DamagedHeader, IsRefusedWhenOpenedWithPdxsMessage) {
    const auto db = folder.table("Items");
    GetParam().apply(db);
    const std::string refusal = pdxRefusal(db);
    ASSERT_NE(refusal, "(no error)");
    const std::string error = errorOf([&] { pdx::db::showTable(query, "Items"); });
    EXPECT_NE(error.find(refusal), std::string::npos) << error << "\npdx: " << refusal;
    EXPECT_FALSE(query.active());
    EXPECT_FALSE(query.cell(0, 0).readable());
}

// The table is shown, then damaged by another program: the rows the data set counted stay,
// every cell says why it cannot be read (the message pdx gives), and a refresh is refused
// with it, the rows kept.
TEST_P(DamagedHeader, DamagedWhileShownEveryCellSaysWhy) {
    pdx::db::showTable(query, "Items");
    ASSERT_EQ(query.rowCount(), 3);
    ASSERT_EQ(query.displayText(0, 1), "pen");
    const auto db = folder.table("Items");
    GetParam().apply(db);
    const std::string refusal = pdxRefusal(db);
    ASSERT_NE(refusal, "(no error)");
    for (const auto& cell : paint()) {
        EXPECT_FALSE(cell.readable()) << cell.text;
        EXPECT_NE(cell.error.find(refusal), std::string::npos) << cell.error;
    }
    EXPECT_EQ(query.rowCount(), 3);
    query.last();
    EXPECT_EQ(query.currentRow(), 2);
    const std::string error = errorOf([&] { query.refresh(); });
    EXPECT_NE(error.find(refusal), std::string::npos) << error;
    EXPECT_TRUE(query.active());
    EXPECT_EQ(query.rowCount(), 3);
}

INSTANTIATE_TEST_SUITE_P(Items, DamagedHeader, ::testing::ValuesIn(dbtest::kHeaderDamages),
                         [](const auto& i) { return dbtest::headerDamageName(i.param); });

}  // namespace
