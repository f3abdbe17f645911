// The grid over a table whose header its blocks cannot back: nothing is sized by the count the
// header claims, nothing read past what the file holds, and every cell says why.
#include <QHeaderView>

#include "database/header_damage.h"
#include "grid_fixture.h"

namespace {

QString pdxRefusal(const std::filesystem::path& db) {
    return QString::fromStdString(dbtest::pdxRefusal(db));
}

class GridOverDamagedHeader : public widgettest::GridFixture,
                              public ::testing::WithParamInterface<dbtest::HeaderDamage> {
protected:
    // Paints the grid and asks every cell it counts for what a view asks.
    QStringList tooltips() {
        grid.grab();
        QStringList tips;
        for (int r = 0; r < model().rowCount(); ++r)
            for (int c = 0; c < model().columnCount(); ++c) {
                const QModelIndex i = model().index(r, c);
                EXPECT_EQ(model().data(i).toString(), pdx::widgets::GridModel::kUnreadable);
                EXPECT_FALSE(model().flags(i) & Qt::ItemIsEditable);
                tips << model().data(i, Qt::ToolTipRole).toString();
            }
        return tips;
    }
};

TEST_P(GridOverDamagedHeader, OpeningIsRefusedWithPdxsMessage) {
    const auto db = folder.table("Items");
    GetParam().apply(db);
    const QString refusal = pdxRefusal(db);
    ASSERT_NE(refusal, "(no error)");
    const QString error = QString::fromStdString(errorOf([&] { open("Items"); }));
    EXPECT_TRUE(error.contains(refusal)) << error.toStdString() << "\npdx: " << refusal.toStdString();
    EXPECT_EQ(model().rowCount(), 0);
    EXPECT_EQ(grid.verticalHeader()->count(), 0);
    grid.grab();
}

TEST_P(GridOverDamagedHeader, DamagedWhileShownEveryCellSaysWhy) {
    open("Items");
    ASSERT_EQ(model().rowCount(), 3);
    ASSERT_EQ(shown(0, 1), "pen");
    const auto db = folder.table("Items");
    GetParam().apply(db);
    const QString refusal = pdxRefusal(db);
    ASSERT_NE(refusal, "(no error)");
    for (int pass = 0; pass < 2; ++pass)
        for (const QString& tip : tooltips()) EXPECT_TRUE(tip.contains(refusal)) << tip.toStdString();
    EXPECT_EQ(model().rowCount(), 3);
    EXPECT_EQ(grid.verticalHeader()->count(), 3);
}

INSTANTIATE_TEST_SUITE_P(Items, GridOverDamagedHeader, ::testing::ValuesIn(dbtest::kHeaderDamages),
                         [](const auto& i) { return dbtest::headerDamageName(i.param); });

}  // namespace
