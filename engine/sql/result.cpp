#include "result.h"

#include <sqlite3.h>

#include <cstring>
#include <optional>
#include <string_view>

#include "engine/error.h"
#include "engine/jet/messages.h"
#include "engine/sql/column_values.h"
#include "engine/sql/exact_decimals.h"

namespace pdx::sql {

std::string Result::readOnlyReason() const {
    return "この結果は編集できません（1 つのテーブルの行をそのまま示す結果だけが編集できます）。";
}

FieldRead Result::read(int64_t row, int column) const {
    FieldRead read;
    try {
        read.value = value(row, column);
    } catch (const std::exception& e) {
        read.status = FieldRead::Status::Unreadable;
        read.reason = e.what();
    }
    return read;
}

int64_t Result::updateRow(int64_t, const std::vector<Value>&, const std::vector<bool>&) {
    throw SqlError(readOnlyReason());
}
int64_t Result::insertRow(const std::vector<Value>&) {
    throw SqlError(readOnlyReason());
}
void Result::deleteRow(int64_t) {
    throw SqlError(readOnlyReason());
}

namespace {

// The type byte of a BCD value kept as its exact text (SQLite's own types are 1 to 5).
constexpr int kDecimal = 6;

// Rows packed one after another: per value a type byte, then 8 bytes for a number, or a
// length and the bytes for text, blobs and exact decimals.
class RowStore : public Result {
public:
    // `exact` holds, per column, the noted texts of the BCD field it shows as it is, or null.
    RowStore(std::vector<ResultColumn> columns, std::vector<const ExactDecimals::Field*> exact)
        : columns_(std::move(columns)), exact_(std::move(exact)) {}

    const std::vector<ResultColumn>& columns() const override { return columns_; }
    int64_t rowCount() const override { return int64_t(rowStarts_.size()); }

    Value value(int64_t row, int column) const override {
        size_t pos = rowStarts_.at(size_t(row));
        for (int i = 0; i < column; ++i) pos = skip(pos);
        return columnValue(columns_[size_t(column)], read(pos));
    }

    void append(sqlite3_stmt* st) {
        rowStarts_.push_back(bytes_.size());
        for (int i = 0; i < int(columns_.size()); ++i) {
            int type = sqlite3_column_type(st, i);
            if (const auto text = exactText(st, i, type)) {
                bytes_ += char(kDecimal);
                put(uint64_t(text->size()));
                bytes_ += *text;
                continue;
            }
            bytes_ += char(type);
            if (type == SQLITE_INTEGER)
                put(uint64_t(sqlite3_column_int64(st, i)));
            else if (type == SQLITE_FLOAT) {
                double d = sqlite3_column_double(st, i);
                uint64_t u;
                std::memcpy(&u, &d, 8);
                put(u);
            } else if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
                const void* p = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(st, i))
                                                    : sqlite3_column_blob(st, i);
                int n = sqlite3_column_bytes(st, i);
                put(uint64_t(n));
                if (n > 0) bytes_.append(static_cast<const char*>(p), size_t(n));
            }
        }
    }

private:
    std::optional<std::string_view> exactText(sqlite3_stmt* st, int i, int type) const {
        const ExactDecimals::Field* field = exact_[size_t(i)];
        if (!field || (type != SQLITE_FLOAT && type != SQLITE_INTEGER)) return std::nullopt;
        return field->find(sqlite3_column_double(st, i));
    }
    void put(uint64_t v) {
        for (int i = 0; i < 8; ++i) bytes_ += char(v >> (8 * i));
    }
    uint64_t get(size_t pos) const {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= uint64_t(uint8_t(bytes_[pos + size_t(i)])) << (8 * i);
        return v;
    }
    size_t skip(size_t pos) const {
        int type = bytes_[pos];
        if (type == SQLITE_NULL) return pos + 1;
        if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) return pos + 9;
        return pos + 9 + size_t(get(pos + 1));
    }
    Value read(size_t pos) const {
        int type = bytes_[pos];
        if (type == SQLITE_INTEGER) return int64_t(get(pos + 1));
        if (type == SQLITE_FLOAT) {
            uint64_t u = get(pos + 1);
            double d;
            std::memcpy(&d, &u, 8);
            return d;
        }
        if (type == SQLITE_TEXT) return bytes_.substr(pos + 9, size_t(get(pos + 1)));
        if (type == kDecimal) return Decimal{bytes_.substr(pos + 9, size_t(get(pos + 1)))};
        if (type == SQLITE_BLOB) return Bytes{bytes_.substr(pos + 9, size_t(get(pos + 1)))};
        return std::monostate{};
    }

    std::vector<ResultColumn> columns_;
    std::vector<const ExactDecimals::Field*> exact_;
    std::string bytes_;
    std::vector<size_t> rowStarts_;
};

// The noted texts of the BCD field that column `i` shows as it is, if it does.
ExactDecimals::Field* exactField(sqlite3_stmt* st, int i, ExactDecimals* decimals) {
    const char* type = sqlite3_column_decltype(st, i);
    const char* table = sqlite3_column_table_name(st, i);
    const char* origin = sqlite3_column_origin_name(st, i);
    if (!decimals || !type || !table || !origin || std::strcmp(type, "DECIMAL") != 0) return nullptr;
    return decimals->find(table, origin);
}

}  // namespace

std::unique_ptr<Result> materialize(sqlite3_stmt* st, const std::vector<std::string>& typedNames,
                                    ExactDecimals* decimals, const FieldColumns& fields) {
    if (decimals) decimals->clear();
    std::vector<ResultColumn> columns;
    std::vector<const ExactDecimals::Field*> exact;
    const int n = sqlite3_column_count(st);
    const bool typed = typedNames.size() == size_t(n);
    for (int i = 0; i < n; ++i) {
        const char* type = sqlite3_column_decltype(st, i);
        const bool expression = !sqlite3_column_origin_name(st, i);
        std::string name =
            typed && expression && !typedNames[size_t(i)].empty() ? typedNames[size_t(i)] : sqlite3_column_name(st, i);
        ResultColumn column{std::move(name), type ? type : ""};
        column.readOnly = expression;
        if (!expression && fields)
            if (auto field = fields(sqlite3_column_table_name(st, i), sqlite3_column_origin_name(st, i)))
                column.size = field->size;
        columns.push_back(std::move(column));
        ExactDecimals::Field* field = exactField(st, i, decimals);
        if (field) ExactDecimals::want(*field);
        exact.push_back(field);
    }
    auto store = std::make_unique<RowStore>(std::move(columns), std::move(exact));
    for (;;) {
        int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) throw SqlError(japaneseMessage(sqlite3_errmsg(sqlite3_db_handle(st))));
        store->append(st);
    }
    if (decimals) decimals->clear();
    return store;
}

}  // namespace pdx::sql
