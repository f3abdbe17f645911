#include "table_result.h"

#include "engine/paradox/table.h"
#include "engine/paradox/writer.h"
#include "engine/sql/engine_messages.h"
#include "engine/sql/paradox_vtab.h"
#include "engine/error.h"

namespace pdx::sql {
namespace {

// Rows whose bytes a view keeps for the optimistic check (a grid shows far fewer).
constexpr size_t kSeenRows = 100000;

}  // namespace

TableResult::TableResult(const std::filesystem::path& table) : path_(table) {
    engineCall([&] { reopen(); });
    for (const auto& f : table_->schema().fields) columns_.push_back({f.name, declaredType(f.type)});
    readOnly_ = pdx::readOnlyReason(path_, table_->header());
}

TableResult::~TableResult() = default;

void TableResult::reopen() {
    table_ = std::make_unique<Table>(path_);
    seen_.clear();
}

int64_t TableResult::rowCount() const { return table_->recordCount(); }

Value TableResult::value(int64_t row, int column) const {
    return engineCall([&] {
        auto it = seen_.find(row);
        if (it == seen_.end()) {
            if (seen_.size() >= kSeenRows) seen_.clear();
            it = seen_.emplace(row, std::string(table_->rawRecord(row))).first;
        }
        return table_->value(it->second, column);
    });
}

std::string TableResult::readOnlyReason() const {
    return readOnly_.empty() ? std::string() : "読み取り専用のテーブルです: " + readOnly_;
}

// Optimistic locking: the record must still hold the bytes this view shows for it.
void TableResult::checkUnchanged(TableWriter& writer, int64_t row) const {
    bool same = false;
    if (row >= 0 && row < rowCount() && row < writer.recordCount()) {
        auto it = seen_.find(row);
        same = writer.rawRecord(row) == (it != seen_.end() ? std::string_view(it->second) : table_->rawRecord(row));
    }
    if (!same)
        throw SqlError("レコードは読み込まれた後にほかの処理で変更されています。テーブルを開き直してください。");
}

int64_t TableResult::updateRow(int64_t row, const std::vector<Value>& values) {
    if (!canModify()) throw SqlError(readOnlyReason());
    return engineCall([&] {
        TableWriter writer(path_);
        checkUnchanged(writer, row);
        // What the row shows unchanged keeps its stored bytes.
        std::vector<bool> keep;
        for (size_t c = 0; c < values.size() && c < columns_.size(); ++c) keep.push_back(values[c] == table_->value(row, int(c)));
        int64_t now = writer.update(row, values, keep);
        writer.commit();
        reopen();
        return now;
    });
}

int64_t TableResult::insertRow(const std::vector<Value>& values) {
    if (!canModify()) throw SqlError(readOnlyReason());
    return engineCall([&] {
        TableWriter writer(path_);
        int64_t row = writer.insert(values);
        writer.commit();
        reopen();
        return row;
    });
}

void TableResult::deleteRow(int64_t row) {
    if (!canModify()) throw SqlError(readOnlyReason());
    engineCall([&] {
        TableWriter writer(path_);
        checkUnchanged(writer, row);
        writer.remove(row);
        writer.commit();
        reopen();
    });
}

}  // namespace pdx::sql
