#include "table_rows.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>

#include "engine/error.h"
#include "engine/jet/dialect/tokens.h"
#include "engine/jet/messages.h"
#include "engine/paradox/format/catalog.h"
#include "engine/paradox/table/table.h"
#include "engine/paradox/write/writer.h"
#include "engine/sql/engine_messages.h"
#include "engine/sql/paradox_vtab.h"
#include "engine/sql/statement.h"
#include "engine/sql/table_result.h"
#include "engine/text/ascii.h"

namespace pdx::sql {
namespace {

constexpr const char* kPositionColumn = "pdx_record_position";

bool is(const Token& t, const char* word) {
    return t.kind == TokenKind::Word && text::equalIgnoreCase(t.text, word);
}

bool isAny(const Token& t, std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(), [&](const char* w) { return is(t, w); });
}

// The significant tokens outside parentheses, and whether the statement has the shape.
bool plainQueryOverOneTable(const std::vector<Token>& all, size_t& fromStart) {
    std::vector<const Token*> top;
    int depth = 0;
    for (const auto& t : all) {
        if (!isSignificant(t)) continue;
        if (t.kind == TokenKind::Symbol && t.text == "(") ++depth;
        if (depth == 0) top.push_back(&t);
        if (t.kind == TokenKind::Symbol && t.text == ")") --depth;
    }
    if (top.size() < 4 || !is(*top[0], "SELECT") || isAny(*top[1], {"DISTINCT", "ALL"})) return false;
    size_t from = 0;
    for (size_t i = 1; i < top.size(); ++i) {
        if (isAny(*top[i], {"GROUP", "HAVING", "UNION", "INTERSECT", "EXCEPT", "JOIN", "WINDOW", "VALUES", "INTO"}))
            return false;
        if (!from && is(*top[i], "FROM")) from = i;
    }
    if (!from || from + 1 >= top.size()) return false;
    const Token& table = *top[from + 1];
    if (table.kind != TokenKind::Word && table.kind != TokenKind::QuotedName) return false;
    // After the table: an alias at most, then the end of the FROM clause.
    size_t next = from + 2;
    if (next < top.size() && is(*top[next], "AS")) ++next;
    if (next < top.size() && top[next]->kind == TokenKind::Word && !isAny(*top[next], {"WHERE", "ORDER", "LIMIT"}))
        ++next;
    if (next < top.size() && !isAny(*top[next], {"WHERE", "ORDER", "LIMIT"}) && top[next]->text != ";") return false;
    fromStart = top[from]->offset;
    return true;
}

// Whether a row shows the stored value: a BCD value as its exact text, or (where its digits
// were not known) as the double SQL saw; any other value in its SQL form.
bool shows(const Value& stored, const Value& shown) {
    return std::holds_alternative<Decimal>(shown) ? stored == shown : sqlForm(stored) == sqlForm(shown);
}

class TableRows : public Result {
public:
    TableRows(sqlite3* db, const EngineContext& context, ExactDecimals* decimals, SpillPlace spill, std::string sql,
              std::filesystem::path table, TableHeader header, std::vector<int> fields,
              std::vector<ResultColumn> columns)
        : db_(db),
          context_(context),
          decimals_(decimals),
          spill_(std::move(spill)),
          sql_(std::move(sql)),
          table_(std::move(table)),
          header_(std::move(header)),
          fields_(std::move(fields)),
          columns_(std::move(columns)) {}

    void run(sqlite3_stmt* st) { rows_ = materialize(st, {}, decimals_, {}, spill_); }

    const std::vector<ResultColumn>& columns() const override { return columns_; }
    int64_t rowCount() const override { return rows_->rowCount(); }
    Value value(int64_t row, int column) const override { return rows_->value(row, column); }
    bool canModify() const override { return reason().empty(); }
    std::string readOnlyReason() const override {
        return reason().empty() ? std::string() : "読み取り専用のテーブルです: " + reason();
    }

    // Its rows were read whole (materialize() fails on a value it cannot read), so each is exact.
    int64_t updateRow(int64_t row, const std::vector<Value>& values, const std::vector<bool>& = {}) override {
        requireModifiable();
        return engineCall([&] {
            TableWriter writer(table_, context_);
            const int64_t position = checkedPosition(writer, row);
            std::vector<Value> record = writer.record(position);
            assign(record, values);
            // Fields the row does not show, or shows unchanged, keep their stored bytes.
            std::vector<bool> keep(record.size(), true);
            for (size_t c = 0; c < fields_.size(); ++c)
                if (!(values[c] == rows_->value(row, int(c)))) keep[size_t(fields_[c])] = false;
            const int64_t now = writer.update(position, record, keep);
            writer.commit();
            return rerun(now, row);
        });
    }

    int64_t insertRow(const std::vector<Value>& values) override {
        requireModifiable();
        return engineCall([&] {
            TableWriter writer(table_, context_);
            std::vector<Value> record(writer.schema().fields.size());
            assign(record, values);
            const int64_t now = writer.insert(record);
            writer.commit();
            return rerun(now, rowCount());
        });
    }

    void deleteRow(int64_t row) override {
        requireModifiable();
        engineCall([&] {
            TableWriter writer(table_, context_);
            writer.remove(checkedPosition(writer, row));
            writer.commit();
            rerun(-1, row);
        });
    }

private:
    int positionColumn() const { return int(columns_.size()); }
    // Looked up when first asked: it reads the folder, which a query that is only read needs not.
    const std::string& reason() const {
        if (!readOnly_) readOnly_ = pdx::readOnlyReason(table_, header_);
        return *readOnly_;
    }

    void requireModifiable() const {
        if (!canModify()) throw SqlError(readOnlyReason());
    }

    void assign(std::vector<Value>& record, const std::vector<Value>& values) const {
        if (values.size() != fields_.size())
            throw SqlError(std::to_string(values.size()) + " 個の値が指定されましたが、列は " +
                           std::to_string(fields_.size()) + " 個です。");
        for (size_t c = 0; c < fields_.size(); ++c) record[size_t(fields_[c])] = values[c];
    }

    // Optimistic locking: the record at the row's position must still hold what the row shows.
    int64_t checkedPosition(TableWriter& writer, int64_t row) const {
        const int64_t position = std::get<int64_t>(rows_->value(row, positionColumn()));
        bool same = position >= 0 && position < writer.recordCount();
        if (same) {
            std::string raw = writer.rawRecord(position);
            for (size_t c = 0; same && c < fields_.size(); ++c)
                same = shows(writer.value(raw, fields_[c]), rows_->value(row, int(c)));
        }
        if (!same)
            throw SqlError("レコードは読み込まれた後にほかの処理で変更されています。クエリを実行し直してください。");
        return position;
    }

    // Runs the query again; returns the row now showing the record at `position`, or the
    // nearest row to `fallback` when the query no longer picks it.
    int64_t rerun(int64_t position, int64_t fallback) {
        Statement s;
        if (sqlite3_prepare_v2(db_, sql_.c_str(), -1, &s.st, nullptr) != SQLITE_OK)
            throw SqlError(japaneseMessage(sqlite3_errmsg(db_)));
        rows_ = materialize(s.st, {}, decimals_, {}, spill_);
        for (int64_t r = 0; position >= 0 && r < rows_->rowCount(); ++r)
            if (rows_->value(r, positionColumn()) == Value(position)) return r;
        return std::min(fallback, rows_->rowCount() - 1);
    }

    sqlite3* db_;
    const EngineContext& context_;
    ExactDecimals* decimals_;
    SpillPlace spill_;
    std::string sql_;
    std::filesystem::path table_;
    TableHeader header_;
    std::vector<int> fields_;  // the table field each column shows
    std::vector<ResultColumn> columns_;
    mutable std::optional<std::string> readOnly_;
    std::unique_ptr<Result> rows_;  // the shown columns, then the record position
};

}  // namespace

std::string withRecordPositions(std::string_view sql) {
    // Last, so that ORDER BY 1 and the like still name the columns the user wrote.
    size_t fromStart = 0;
    if (!plainQueryOverOneTable(tokenize(sql), fromStart)) return {};
    return std::string(sql.substr(0, fromStart)) + ", rowid AS " + kPositionColumn + " " +
           std::string(sql.substr(fromStart));
}

std::unique_ptr<Result> openTableRows(sqlite3* db, const std::string& positioned,
                                      const std::vector<CatalogEntry>& tables, const EngineContext& context,
                                      ExactDecimals* decimals, const SpillPlace& spill) {
    Statement s;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, positioned.c_str(), -1, &s.st, &tail) != SQLITE_OK || !s.st) return nullptr;
    // Anything after the statement but blanks and semicolons: the caller refuses it.
    if (tail && std::strspn(tail, " \t\r\n;") != std::strlen(tail)) return nullptr;
    const int n = sqlite3_column_count(s.st);
    if (n < 2 || sqlite3_bind_parameter_count(s.st) > 0) return nullptr;
    const char* first = sqlite3_column_table_name(s.st, 0);
    if (!first) return nullptr;
    const std::string tableName = first;
    const CatalogEntry* entry = findTable(tables, tableName);
    if (!entry) return nullptr;
    Table table(entry->path, context);
    std::vector<int> fields;
    std::vector<ResultColumn> columns;
    for (int i = 0; i + 1 < n; ++i) {
        const char* t = sqlite3_column_table_name(s.st, i);
        const char* origin = sqlite3_column_origin_name(s.st, i);
        if (!t || !origin || tableName != t) return nullptr;
        int field = table.schema().indexOf(origin);
        if (field < 0) return nullptr;
        fields.push_back(field);
        ResultColumn column = tableColumn(table, field);
        column.name = sqlite3_column_name(s.st, i);
        columns.push_back(std::move(column));
    }
    auto rows = std::make_unique<TableRows>(db, context, decimals, spill, positioned, entry->path, table.header(),
                                            std::move(fields), std::move(columns));
    rows->run(s.st);
    return rows;
}

}  // namespace pdx::sql
