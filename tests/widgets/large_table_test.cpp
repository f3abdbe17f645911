// A grid over a million rows reads only the rows it paints, and its view keeps no more than a
// window of rows whatever the table's size; one over ten million (with PDX_TEST_10M set) scrolls
// and goes to its last row, which the indicator marks. Text typed into a cell stays on its row
// when the grid scrolls far from it.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QScrollBar>
#include <QTest>

#include "database/data_set.h"
#include "database/data_source.h"
#include "opened_set.h"
#include "widgets/db_grid.h"
#include "widgets/db_navigator.h"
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

    // Written rows: each row's number and its first value.
    bool canModify() const override { return true; }
    int64_t updateRow(int64_t row, const std::vector<pdx::Value>& values, const std::vector<bool>&) override {
        updates.emplace_back(row, values.at(0));
        return row;
    }
    std::vector<std::pair<int64_t, pdx::Value>> updates;

private:
    int64_t rows_;
    std::vector<pdx::sql::ResultColumn> columns_{{"A", "INTEGER"}, {"B", "INTEGER"}, {"C", "INTEGER"}};
};

using widgettest::OpenedSet;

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
    EXPECT_EQ(grid.gridModel()->tableRows(), 1000000);
    EXPECT_LE(grid.verticalHeader()->count(), pdx::widgets::GridModel::kWindowRows) << "rows the view keeps";
    EXPECT_GT(counted.reads, 0);
    EXPECT_LE(counted.highest, visible);
    EXPECT_LE(counted.reads, int64_t(visible) * 3 * 8) << "cells read for one paint";

    const int64_t before = counted.reads;
    grid.verticalScrollBar()->setValue(grid.verticalScrollBar()->maximum());
    grid.grab();
    EXPECT_EQ(counted.highest, 999999);
    EXPECT_LE(counted.reads - before, int64_t(visible) * 3 * 8);
    EXPECT_EQ(counted.lowest, 0);
    EXPECT_LE(grid.verticalHeader()->count(), pdx::widgets::GridModel::kWindowRows);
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
    const pdx::widgets::GridModel& model = *grid.gridModel();
    EXPECT_EQ(model.tableRow(last.row()), kRows - 1);
    EXPECT_TRUE(grid.viewport()->rect().contains(grid.visualRect(last)));
    EXPECT_EQ(model.headerData(last.row(), Qt::Vertical).toString(), pdx::widgets::GridModel::kBrowseMark);
    EXPECT_EQ(model.headerData(last.row() - 1, Qt::Vertical).toString(), QString());
    EXPECT_LE(grid.verticalHeader()->count(), pdx::widgets::GridModel::kWindowRows);
}

// The data set's row a cell in view shows, and whether it is in view.
int64_t rowShownAt(const pdx::widgets::DbGrid& grid, const QModelIndex& index) {
    if (!index.isValid() || !grid.viewport()->rect().contains(grid.visualRect(index))) return -1;
    return grid.gridModel()->tableRow(index.row());
}

TEST(LargeTable, TextTypedStaysOnItsRowWhenTheGridScrollsAway) {
    constexpr int kRows = 1000000;
    ShownRows shown(kRows);
    pdx::widgets::DbGrid& grid = shown.grid;
    OpenedSet& set = shown.set;
    auto& rows = const_cast<CountingRows&>(*shown.counted);
    QScrollBar& bar = *grid.verticalScrollBar();
    grid.setFocus();

    // Typed into the first cell, the editor still open, then the bar dragged to the end.
    QTest::keyClick(&grid, Qt::Key_4);
    ASSERT_NE(grid.indexWidget(grid.currentIndex()), nullptr) << "the editor open";
    QTest::keyClick(grid.indexWidget(grid.currentIndex()), Qt::Key_2);
    bar.setValue(bar.maximum());
    grid.grab();
    EXPECT_EQ(rows.highest, kRows - 1) << "the last rows painted";
    EXPECT_EQ(grid.indexAt(grid.viewport()->rect().bottomLeft() - QPoint(0, 2)).isValid(), true);
    EXPECT_EQ(grid.gridModel()->tableRow(grid.indexAt({2, 2}).row()), bar.value());
    EXPECT_EQ(set.state(), pdx::db::DataSetState::Edit);
    EXPECT_EQ(set.currentRow(), 0);
    EXPECT_TRUE(set.cell(0, 0).typed);
    EXPECT_EQ(set.cell(0, 0).text, "42");
    EXPECT_TRUE(rows.updates.empty()) << "nothing posted by scrolling";

    // Esc acts on the current row: the grid goes back to it and takes back the typed text,
    // a second Esc ends the edit.
    QTest::keyClick(&grid, Qt::Key_Escape);
    EXPECT_EQ(rowShownAt(grid, grid.currentIndex()), 0);
    EXPECT_FALSE(set.cell(0, 0).typed);
    QTest::keyClick(&grid, Qt::Key_Escape);
    EXPECT_EQ(set.state(), pdx::db::DataSetState::Browse);

    // Typed again, scrolled away, and a click on one of the last rows: the typed row is
    // posted as it was typed, and the clicked row is current.
    QTest::keyClick(&grid, Qt::Key_7);
    bar.setValue(bar.maximum() - 3);
    grid.grab();
    const QModelIndex clicked = grid.indexAt({grid.columnViewportPosition(1) + 4, 4});
    const int64_t target = grid.gridModel()->tableRow(clicked.row());
    EXPECT_GT(target, kRows - 100);
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.visualRect(clicked).center());
    ASSERT_EQ(rows.updates.size(), 1u);
    EXPECT_EQ(rows.updates[0].first, 0);
    EXPECT_EQ(rows.updates[0].second, pdx::Value(int64_t(7)));
    EXPECT_EQ(set.currentRow(), target);
    EXPECT_EQ(rowShownAt(grid, grid.currentIndex()), target);

    // Ctrl+Home and the navigator's Last go to the table's ends, in view and marked.
    QTest::keyClick(&grid, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(set.currentRow(), 0);
    EXPECT_EQ(rowShownAt(grid, grid.currentIndex()), 0);
    pdx::widgets::DbNavigator navigator;
    navigator.setDataSource(&shown.source);
    navigator.click(pdx::widgets::DbNavigator::Last);
    EXPECT_EQ(set.currentRow(), kRows - 1);
    EXPECT_EQ(rowShownAt(grid, grid.currentIndex()), kRows - 1);
    const pdx::widgets::GridModel& model = *grid.gridModel();
    int marked = 0;
    for (int r = 0; r < model.rowCount(); ++r)
        if (!model.headerData(r, Qt::Vertical).toString().isEmpty()) ++marked;
    EXPECT_EQ(marked, 1);
    EXPECT_EQ(model.headerData(grid.currentIndex().row(), Qt::Vertical).toString(),
              pdx::widgets::GridModel::kBrowseMark);
    EXPECT_LE(grid.verticalHeader()->count(), pdx::widgets::GridModel::kWindowRows);
}

}  // namespace
