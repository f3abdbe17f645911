// libFuzzer target: a table opened the way the window opens it and read the way its grid reads
// it.
//
// Input layout: as fuzz_table's, the bytes of a .DB, optionally followed by kBlobSeparator
// (fuzz_folder.h) and the bytes of its .MB. They are written into a private folder as FUZZ.DB
// and FUZZ.MB; the query opens "select * from FUZZ" there through its own connection (as a
// click in the table list does), and the grid's model over its data source is asked for its
// counts, headers, cells (the roles a view paints with) and flags: the rows a view shows at the
// top, twice (a repaint), then after moving to the last record and into the middle.
//
// Opening may be refused only with the engine's or the query's error; the model's calls never
// throw. Anything else (another exception, a crash, a sanitizer report, a hang, an allocation
// past the limit) is a finding, and so is a count of rows the file cannot hold: a view makes
// something for every row it is told of.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "database/data_source.h"
#include "database/db_error.h"
#include "database/db_query.h"
#include "database/table_view.h"
#include "engine/error.h"
#include "fuzz_folder.h"
#include "widgets/grid_model.h"

namespace {

constexpr int kRowsShown = 12;  // what a small grid paints

struct Workspace {
    pdxfuzz::FuzzFolder folder{"pdx-fuzz-grid"};
    std::string connection = "Data Source=" + folder.path().string() +
                             ";Extended Properties=\"Paradox 5.x;\";Provider=Microsoft.Jet.OLEDB.4.0";
};

Workspace& workspace() {
    static Workspace w;
    return w;
}

volatile size_t sink = 0;

void touch(const QVariant& v) {
    sink = sink + size_t(v.toString().size());
}

// What a view asks of each row from `first` on that it paints.
void paint(const pdx::widgets::GridModel& model, int first) {
    const int rows = model.rowCount(), columns = model.columnCount();
    for (int c = 0; c < columns; ++c) touch(model.headerData(c, Qt::Horizontal));
    for (int r = std::max(first, 0); r < rows && r < first + kRowsShown; ++r) {
        touch(model.headerData(r, Qt::Vertical));
        for (int c = 0; c < columns; ++c) {
            const QModelIndex i = model.index(r, c);
            for (int role : {Qt::DisplayRole, Qt::ToolTipRole, Qt::ForegroundRole, Qt::TextAlignmentRole})
                touch(model.data(i, role));
            sink = sink + size_t(model.flags(i));
        }
    }
}

// Rows the file's bytes could hold at most, by the record size its header gives.
uint64_t rowsTheFileHolds(std::string_view db) {
    if (db.size() < 2) return 0;
    const unsigned recordSize = uint8_t(db[0]) | unsigned(uint8_t(db[1])) << 8;
    return recordSize ? db.size() / recordSize : 0;
}

// The rows opened, as the grid reads them; the query's and the engine's errors end it.
void readRows(pdx::db::DbQuery& query, const pdx::widgets::GridModel& model, std::string_view db) {
    pdx::db::showTable(query, "FUZZ");
    // One lock for the input's reads: a lock per cell would spend most of the run in lock and
    // stat calls that read nothing of the input.
    const auto hold = query.holdReads();
    const int rows = model.rowCount();
    if (uint64_t(rows) > rowsTheFileHolds(db) || int64_t(rows) != query.rowCount()) {
        std::fprintf(stderr, "fuzz_grid: %d rows from a file of %zu bytes (the data set counts %lld)\n", rows,
                     db.size(), static_cast<long long>(query.rowCount()));
        std::abort();
    }
    for (int pass = 0; pass < 2; ++pass) paint(model, 0);
    if (rows == 0) return;
    // The navigator's Last, then a click in the middle, as the grid scrolls there.
    query.last();
    paint(model, rows - kRowsShown);
    query.moveTo(rows / 2);
    paint(model, rows / 2);
    const auto buttons = query.navigatorButtons();
    sink = sink + size_t(buttons.first) + size_t(buttons.last);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Workspace& w = workspace();
    const std::string_view db =
        pdxfuzz::writeTableInput(w.folder.path(), "FUZZ", std::string_view(reinterpret_cast<const char*>(data), size));
    pdx::db::DbQuery query("ADOQuery1");
    query.setEngineContext(pdxfuzz::fuzzContext());
    query.setConnectionString(w.connection);
    pdx::db::DataSource source;
    source.setDataSet(&query);
    const pdx::widgets::GridModel model(source);
    try {
        readRows(query, model, db);
    } catch (const pdx::sql::SqlError&) {
    } catch (const pdx::db::DbError&) {
    } catch (const pdx::Error&) {}
    return 0;
}
