// A grid over a million rows reads only the rows it paints; one over ten million (with
// PDX_TEST_10M set: it takes 80 MiB) scrolls and goes to its last row, which the indicator marks.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QScrollBar>
#include <QTest>

#include "database/data_set.h"
#include "database/data_source.h"
#include "widgets/db_grid.h"
#include "widgets/grid_model.h"

namespace {

// A million rows that count the cells asked of them.
class CountingRows : public pdx::sql::Result {
public:
    explicit CountingRows(int64_t rows) : rows_(rows) {}
    const std::vector<pdx::sql::ResultColumn>& columns() const override { return columns_; }
    int64_t rowCount() const override { return rows_; }
    pdx::Value value(int64_t row, int column) const override {
        ++reads;
        lowest = std::min(lowest, row);
        highest = std::max(highest, row);
        return int64_t(row * 10 + column);
    }
    mutable int64_t reads = 0, lowest = INT64_MAX, highest = -1;

private:
    int64_t rows_;
    std::vector<pdx::sql::ResultColumn> columns_{{"A", "INTEGER"}, {"B", "INTEGER"}, {"C", "INTEGER"}};
};

class OpenedSet : public pdx::db::DataSet {
public:
    OpenedSet() : DataSet("ADOQuery1") {}
    void openOn(std::unique_ptr<pdx::sql::Result> rows) { setResult(std::move(rows)); }
};

// A shown grid over `rows` counting rows.
struct ShownRows {
    OpenedSet set;
    pdx::db::DataSource source;
    pdx::widgets::DbGrid grid;
    const CountingRows* counted = nullptr;

    explicit ShownRows(int64_t rows) {
        source.setDataSet(&set);
        grid.setDataSource(&source);
        grid.resize(400, 300);
        grid.show();
        auto made = std::make_unique<CountingRows>(rows);
        counted = made.get();
        set.openOn(std::move(made));
        grid.grab();
    }
};

TEST(LargeTable, TheGridReadsOnlyThePaintedRows) {
    ShownRows shown(1000000);
    pdx::widgets::DbGrid& grid = shown.grid;
    const CountingRows& counted = *shown.counted;
    const int visible = grid.viewport()->height() / grid.verticalHeader()->defaultSectionSize() + 2;
    EXPECT_EQ(grid.gridModel()->rowCount(), 1000000);
    EXPECT_GT(counted.reads, 0);
    EXPECT_LE(counted.highest, visible);
    EXPECT_LE(counted.reads, int64_t(visible) * 3 * 8) << "cells read for one paint";

    const int64_t before = counted.reads;
    grid.verticalScrollBar()->setValue(grid.verticalScrollBar()->maximum());
    grid.grab();
    EXPECT_EQ(counted.highest, 999999);
    EXPECT_LE(counted.reads - before, int64_t(visible) * 3 * 8);
    EXPECT_EQ(counted.lowest, 0);
}

TEST(LargeTable, TenMillionRowsScrollAndGoToTheLast) {
    if (qEnvironmentVariableIsEmpty("PDX_TEST_10M")) GTEST_SKIP() << "set PDX_TEST_10M to run";
    constexpr int kRows = 10000000;
    ShownRows shown(kRows);
    pdx::widgets::DbGrid& grid = shown.grid;
    OpenedSet& set = shown.set;
    const CountingRows& counted = *shown.counted;
    EXPECT_EQ(grid.currentIndex().row(), 0);

    grid.verticalScrollBar()->setValue(grid.verticalScrollBar()->maximum());
    grid.grab();
    EXPECT_EQ(counted.highest, kRows - 1);

    set.first();
    grid.setFocus();
    QTest::keyClick(&grid, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(set.currentRow(), kRows - 1);
    const QModelIndex last = grid.currentIndex();
    EXPECT_EQ(last.row(), kRows - 1);
    EXPECT_TRUE(grid.viewport()->rect().contains(grid.visualRect(last)));
    EXPECT_EQ(grid.gridModel()->headerData(kRows - 1, Qt::Vertical).toString(), pdx::widgets::GridModel::kBrowseMark);
    EXPECT_EQ(grid.gridModel()->headerData(kRows - 2, Qt::Vertical).toString(), QString());
}

}  // namespace
