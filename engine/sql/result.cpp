#include "result.h"

#include <sqlite3.h>

#include <cstring>

#include "engine/error.h"
#include "engine/jet/messages.h"

namespace pdx::sql {

std::string Result::readOnlyReason() const {
    return "この結果は編集できません（1 つのテーブルの行をそのまま示す結果だけが編集できます）。";
}

int64_t Result::updateRow(int64_t, const std::vector<Value>&) {
    throw SqlError(readOnlyReason());
}
int64_t Result::insertRow(const std::vector<Value>&) {
    throw SqlError(readOnlyReason());
}
void Result::deleteRow(int64_t) {
    throw SqlError(readOnlyReason());
}

namespace {

// Rows packed one after another: per value a type byte, then 8 bytes for a number, or a
// length and the bytes for text and blobs.
class RowStore : public Result {
public:
    explicit RowStore(std::vector<ResultColumn> columns) : columns_(std::move(columns)) {}

    const std::vector<ResultColumn>& columns() const override { return columns_; }
    int64_t rowCount() const override { return int64_t(rowStarts_.size()); }

    Value value(int64_t row, int column) const override {
        size_t pos = rowStarts_.at(size_t(row));
        for (int i = 0; i < column; ++i) pos = skip(pos);
        return read(pos);
    }

    void append(sqlite3_stmt* st) {
        rowStarts_.push_back(bytes_.size());
        for (int i = 0; i < int(columns_.size()); ++i) {
            int type = sqlite3_column_type(st, i);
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
        if (type == SQLITE_BLOB) return Bytes{bytes_.substr(pos + 9, size_t(get(pos + 1)))};
        return std::monostate{};
    }

    std::vector<ResultColumn> columns_;
    std::string bytes_;
    std::vector<size_t> rowStarts_;
};

}  // namespace

std::unique_ptr<Result> materialize(sqlite3_stmt* st, const std::vector<std::string>& typedNames) {
    std::vector<ResultColumn> columns;
    const int n = sqlite3_column_count(st);
    const bool typed = typedNames.size() == size_t(n);
    for (int i = 0; i < n; ++i) {
        const char* type = sqlite3_column_decltype(st, i);
        const bool expression = !sqlite3_column_origin_name(st, i);
        std::string name =
            typed && expression && !typedNames[size_t(i)].empty() ? typedNames[size_t(i)] : sqlite3_column_name(st, i);
        ResultColumn column{std::move(name), type ? type : ""};
        column.readOnly = expression;
        columns.push_back(std::move(column));
    }
    auto store = std::make_unique<RowStore>(std::move(columns));
    for (;;) {
        int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) throw SqlError(japaneseMessage(sqlite3_errmsg(sqlite3_db_handle(st))));
        store->append(st);
    }
    return store;
}

}  // namespace pdx::sql
