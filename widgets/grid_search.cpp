// The grid's part in finding and filtering: moving to a found record, narrowing the rows.
#include "database/db_query.h"
#include "widgets/busy_cursor.h"
#include "widgets/db_grid.h"
#include "widgets/grid_model.h"

namespace pdx::widgets {

// Without a filter an empty condition is passed on. The result is true only when every step ran,
// since done is set last.
bool DbGrid::filterRows(const std::optional<db::RowFilter>& filter) {
    auto* query = dynamic_cast<db::DbQuery*>(dataSet());
    if (!query || !query->active() || !commitEditor()) return false;
    bool done = false;
    attempt([&] {
        std::optional<db::FilterCondition> condition;
        if (filter) condition = db::filterCondition(query->fields().at(size_t(filter->column)), *filter);
        // The condition is built first, so one that fails leaves the row's edit standing. A
        // changed row is then posted and an unchanged one dropped before the rows are narrowed.
        if (query->state() != db::DataSetState::Browse) query->modified() ? query->post() : query->cancel();
        BusyCursor busy;
        query->filterBy(std::move(condition));
        done = true;
    });
    return done;
}

void DbGrid::showRecord(int64_t row, int column) {
    db::DataSet* set = dataSet();
    if (!set || !set->active() || !commitEditor()) return;
    column_ = column;
    attempt([&] {
        if (set->currentRow() != row) set->moveTo(row);
    });
    // Follows the row the set really stands on, which may not be the one asked for if the move
    // failed.
    followDataSet(set->currentRow());
}

}  // namespace pdx::widgets
