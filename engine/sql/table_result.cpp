#include "table_result.h"

#include <optional>

#include "engine/error.h"
#include "engine/paradox/table/table.h"
#include "engine/paradox/write/writer.h"
#include "engine/sql/engine_messages.h"
#include "engine/sql/paradox_vtab.h"

namespace pdx::sql {
namespace {

// Rows whose bytes a view keeps for the optimistic check (a grid shows far fewer).
constexpr size_t kSeenRows = 100000;

const char* const kChangedElsewhere =
    "レコードは読み込まれた後にほかの処理で変更されています。テーブルを開き直してください。";

bool sameFields(const Schema& a, const Schema& b) {
    if (a.keyFieldCount != b.keyFieldCount || a.fields.size() != b.fields.size()) return false;
    for (size_t i = 0; i < a.fields.size(); ++i) {
        const Field &x = a.fields[i], &y = b.fields[i];
        if (x.name != y.name || x.type != y.type || x.sizeByte != y.sizeByte) return false;
    }
    return true;
}

}  // namespace

ResultColumn tableColumn(const Table& table, int field) {
    const Schema& schema = table.schema();
    const Field& f = schema.fields[size_t(field)];
    ResultColumn column{f.name, declaredType(f.type)};
    if (f.type == FieldType::Alpha) column.size = f.sizeByte;
    if (f.type == FieldType::Alpha || f.type == FieldType::Memo) column.codePage = table.codePage();
    column.key = field < schema.keyFieldCount;
    column.readOnly = f.type == FieldType::AutoIncrement;
    return column;
}

TableResult::TableResult(const std::filesystem::path& table, int codePage, std::shared_ptr<const EngineContext> context)
    : path_(table), codePage_(codePage), context_(orDefault(std::move(context))) {
    engineCall([&] { reopen(); });
    const Schema& schema = table_->schema();
    for (int i = 0; i < int(schema.fields.size()); ++i) columns_.push_back(tableColumn(*table_, i));
    for (int i = 0; i < schema.keyFieldCount; ++i) keyWidth_ += size_t(schema.fields[size_t(i)].width());
    readOnly_ = pdx::readOnlyReason(path_, table_->header());
    if (readOnly_.empty() && table_->readsOtherCodePage()) readOnly_ = otherCodePageReason(*table_);
    opened_ = std::make_unique<Schema>(schema);
}

void TableResult::checkFields(const Schema& now) const {
    if (!sameFields(now, *opened_))
        throw SqlError("テーブル " + path_.stem().string() +
                       " のフィールドは開かれた後にほかの処理で変更されています。テーブルを開き直してください。");
}

TableResult::~TableResult() = default;

void TableResult::reopen() {
    table_ = std::make_unique<Table>(path_, Table::Options{codePage_}, *context_);
    rowCount_ = table_->recordCount();
    seen_.clear();
    checkedGeneration_ = ~uint64_t(0);  // a new picture of the files: its fields are looked at
}

int64_t TableResult::rowCount() const {
    return rowCount_;
}

// A change made since the last read (here or by another program) is found by the scope: a row
// not read yet comes from the table as it is then, never from a directory that is out of date.
Value TableResult::value(int64_t row, int column) const {
    return engineCall([&] {
        Table::ReadScope scope(*table_);
        const std::string& raw = rowBytes(row);
        return raw.empty() ? Value{} : table_->value(raw, column);
    });
}

// A value the table cannot read comes back marked; a row it cannot find still throws.
FieldRead TableResult::read(int64_t row, int column) const {
    return engineCall([&] {
        Table::ReadScope scope(*table_);
        const std::string& raw = rowBytes(row);
        FieldRead read = raw.empty() ? FieldRead{} : table_->readValue(raw, column);
        // Text that does not decode in the code page is no damage of the file: its reason stays.
        if (read.status == FieldRead::Status::Unreadable) read.reason = engineMessage(FormatError(read.reason));
        return read;
    });
}

std::shared_ptr<const void> TableResult::holdReads() const {
    return engineCall([&] { return std::shared_ptr<const void>(std::make_shared<Table::ReadScope>(*table_)); });
}

// Empty for a row gone since the view counted its rows.
const std::string& TableResult::rowBytes(int64_t row) const {
    static const std::string gone;
    if (table_->generation() != checkedGeneration_) checkFields(table_->schema());
    checkedGeneration_ = table_->generation();
    auto it = seen_.find(row);
    if (it == seen_.end()) {
        if (row >= table_->recordCount()) return gone;
        if (seen_.size() >= kSeenRows) seen_.clear();
        it = seen_.emplace(row, std::string(table_->rawRecord(row))).first;
    }
    return it->second;
}

std::string TableResult::readOnlyReason() const {
    return readOnly_.empty() ? std::string() : "読み取り専用のテーブルです: " + readOnly_;
}

std::string TableResult::shownBytes(int64_t row) const {
    auto it = seen_.find(row);
    return it != seen_.end() ? it->second : std::string(table_->rawRecord(row));
}

int64_t TableResult::recordPosition(TableWriter& writer, int64_t row) const {
    if (row < 0 || row >= rowCount()) throw SqlError(kChangedElsewhere);
    const std::string shown = shownBytes(row);
    if (row < writer.recordCount() && writer.rawRecord(row) == shown) return row;
    if (keyWidth_ > 0) {
        // Keys are unique and sort as their bytes, so the first record not below this key is
        // the only one that can be it.
        const Table now(path_, *context_);
        const int64_t at = now.keyBound(std::string_view(shown).substr(0, keyWidth_), true);
        if (at < writer.recordCount() && writer.rawRecord(at) == shown) return at;
    }
    throw SqlError(kChangedElsewhere);
}

int64_t TableResult::updateRow(int64_t row, const std::vector<Value>& values, const std::vector<bool>& keepAsked) {
    if (!canModify()) throw SqlError(readOnlyReason());
    return engineCall([&] {
        TableWriter writer(path_, *context_);
        checkFields(writer.schema());
        const int64_t position = recordPosition(writer, row);
        // What the row shows unchanged keeps its stored bytes; so does what could not be read
        // exactly, when asked (its shown form is not the stored value).
        const std::string shown = shownBytes(row);
        std::vector<bool> keep;
        for (size_t c = 0; c < values.size() && c < columns_.size(); ++c) {
            if (c < keepAsked.size() && keepAsked[c]) {
                keep.push_back(true);
                continue;
            }
            const FieldRead stored = table_->readValue(shown, int(c));
            if (!stored.exact()) throw FormatError(stored.reason);
            keep.push_back(values[c] == stored.value);
        }
        int64_t now = writer.update(position, values, keep);
        writer.commit();
        reopen();
        return now;
    });
}

int64_t TableResult::insertRow(const std::vector<Value>& values) {
    if (!canModify()) throw SqlError(readOnlyReason());
    return engineCall([&] {
        TableWriter writer(path_, *context_);
        checkFields(writer.schema());
        int64_t row = writer.insert(values);
        writer.commit();
        reopen();
        return row;
    });
}

void TableResult::deleteRow(int64_t row) {
    if (!canModify()) throw SqlError(readOnlyReason());
    engineCall([&] {
        TableWriter writer(path_, *context_);
        checkFields(writer.schema());
        writer.remove(recordPosition(writer, row));
        writer.commit();
        reopen();
    });
}

class TableScan : public RowCursor {
public:
    explicit TableScan(std::unique_ptr<TableResult> view) : view_(std::move(view)) {}

    const std::vector<ResultColumn>& columns() const override { return view_->columns(); }

    bool next() override {
        const Table& table = *view_->table_;
        if (!scope_) {
            scope_.emplace(table);
            engineCall([&] { view_->checkFields(table.schema()); });
        }
        if (++row_ >= table.recordCount()) {
            scope_.reset();
            return false;
        }
        raw_ = engineCall([&] { return std::string(table.rawRecord(row_)); });
        return true;
    }

    Value value(int column) const override {
        return engineCall([&] { return view_->table_->value(raw_, column); });
    }

private:
    std::unique_ptr<TableResult> view_;
    std::optional<Table::ReadScope> scope_;
    int64_t row_ = -1;
    std::string raw_;
};

std::unique_ptr<RowCursor> scanTable(std::unique_ptr<TableResult> view) {
    return std::make_unique<TableScan>(std::move(view));
}

}  // namespace pdx::sql
