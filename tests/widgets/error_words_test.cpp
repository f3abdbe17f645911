// What the grid and the navigator say of a failure that comes from below them: a project's error
// reads as the error box reads it everywhere (its kind, then what is wrong), a lack of memory in
// Japanese, never an exception's bare C++ words.
#include <gtest/gtest.h>

#include <QStringList>
#include <new>

#include "database/data_set.h"
#include "database/data_source.h"
#include "opened_set.h"
#include "engine/error.h"
#include "widgets/db_grid.h"
#include "widgets/db_navigator.h"
#include "widgets/grid_model.h"

namespace {

enum class Fault { Io, Memory };

// Two rows whose second column cannot be read and whose writes fail with `fault`.
class FailingRows : public pdx::sql::Result {
public:
    explicit FailingRows(Fault fault) : fault_(fault) {}
    const std::vector<pdx::sql::ResultColumn>& columns() const override { return columns_; }
    int64_t rowCount() const override { return 2; }
    pdx::Value value(int64_t row, int column) const override {
        if (column == 1) fail();
        return int64_t(row);
    }
    bool canModify() const override { return true; }
    int64_t updateRow(int64_t, const std::vector<pdx::Value>&, const std::vector<bool>&) override { fail(); }

private:
    [[noreturn]] void fail() const {
        if (fault_ == Fault::Memory) throw std::bad_alloc();
        throw pdx::IoError("T.DB の 3 番目のブロックを読めません");
    }
    Fault fault_;
    std::vector<pdx::sql::ResultColumn> columns_{{"A", "INTEGER"}, {"B", "INTEGER"}};
};

using widgettest::OpenedSet;

struct Case {
    Fault fault;
    const char* words;  // what the user reads
};

class ErrorWords : public ::testing::TestWithParam<Case> {};

TEST_P(ErrorWords, CellsPostsAndTheNavigatorSayTheKindOfFault) {
    OpenedSet set;
    pdx::db::DataSource source;
    source.setDataSet(&set);
    pdx::widgets::DbGrid grid;
    pdx::widgets::DbNavigator navigator;
    QStringList gridErrors, navigatorErrors;
    grid.setErrorHandler([&](const QString& m) { gridErrors << m; });
    navigator.setErrorHandler([&](const QString& m) { navigatorErrors << m; });
    grid.setDataSource(&source);
    navigator.setDataSource(&source);
    set.openOn(std::make_unique<FailingRows>(GetParam().fault));
    const QString words = QString::fromUtf8(GetParam().words);

    pdx::widgets::GridModel& model = *grid.gridModel();
    EXPECT_EQ(model.data(model.index(0, 1)).toString(), pdx::widgets::GridModel::kUnreadable);
    EXPECT_EQ(model.data(model.index(0, 1), Qt::ToolTipRole).toString(), words);

    // Typed into the readable column, posted by moving to the other row (the grid's path) and by
    // the navigator's button.
    ASSERT_TRUE(model.setData(model.index(0, 0), QStringLiteral("7")));
    EXPECT_FALSE(model.setData(model.index(1, 0), QStringLiteral("8")));
    ASSERT_EQ(gridErrors.size(), 1);
    EXPECT_EQ(gridErrors[0], words);
    EXPECT_EQ(set.state(), pdx::db::DataSetState::Edit);
    EXPECT_EQ(set.currentRow(), 0);
    navigator.click(pdx::widgets::DbNavigator::Post);
    ASSERT_EQ(navigatorErrors.size(), 1);
    EXPECT_EQ(navigatorErrors[0], words);
    EXPECT_EQ(set.cell(0, 0).text, "7") << "the typed text stays";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ErrorWords,
    ::testing::Values(Case{Fault::Io, "ファイルを読み書きできません: T.DB の 3 番目のブロックを読めません"},
                      Case{Fault::Memory, "メモリが足りません。"}),
    [](const auto& i) { return std::string(i.param.fault == Fault::Io ? "AFileFault" : "NoMemory"); });

}  // namespace
