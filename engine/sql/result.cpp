#include "result.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "engine/error.h"
#include "engine/jet/messages.h"
#include "engine/paradox/journal/spill.h"
#include "engine/sql/column_values.h"
#include "engine/sql/exact_decimals.h"
#include "engine/sql/statement.h"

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
        read.reason = messageOf(e);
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

// Rows are packed in chunks of about this many bytes; a chunk is kept or spilled whole.
constexpr size_t kChunkBytes = size_t(1) << 20;

// The noted text of the BCD value in column `i` of the row `st` stands on, if `field` notes one.
std::optional<std::string_view> exactText(sqlite3_stmt* st, int i, int type, const ExactDecimals::Field* field) {
    if (!field || (type != SQLITE_FLOAT && type != SQLITE_INTEGER)) return std::nullopt;
    return field->find(sqlite3_column_double(st, i));
}

// The bytes of a text or blob column, as a view valid until the statement steps.
std::string_view columnBytes(sqlite3_stmt* st, int i, int type) {
    const void* p =
        type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(st, i)) : sqlite3_column_blob(st, i);
    const int n = sqlite3_column_bytes(st, i);
    return n > 0 ? std::string_view(static_cast<const char*>(p), size_t(n)) : std::string_view();
}

// A column of the row `st` stands on, as a value.
Value columnValue(sqlite3_stmt* st, int i, const ExactDecimals::Field* exact) {
    const int type = sqlite3_column_type(st, i);
    if (const auto text = exactText(st, i, type, exact)) return Decimal{std::string(*text)};
    switch (type) {
        case SQLITE_INTEGER:
            return int64_t(sqlite3_column_int64(st, i));
        case SQLITE_FLOAT:
            return sqlite3_column_double(st, i);
        case SQLITE_TEXT:
            return std::string(columnBytes(st, i, type));
        case SQLITE_BLOB:
            return Bytes{std::string(columnBytes(st, i, type))};
        default:
            return std::monostate{};
    }
}

// Rows packed one after another: per value a type byte, then 8 bytes for a number, or a
// length and the bytes for text, blobs and exact decimals.
class RowStore : public Result {
public:
    // `exact` holds, per column, the noted texts of the BCD field it shows as it is, or null.
    RowStore(std::vector<ResultColumn> columns, std::vector<const ExactDecimals::Field*> exact, SpillPlace spill)
        : columns_(std::move(columns)), exact_(std::move(exact)), spill_(std::move(spill)) {
        spill_.context = orDefault(std::move(spill_.context));
        startChunk();
    }

    const std::vector<ResultColumn>& columns() const override { return columns_; }
    int64_t rowCount() const override { return rows_; }

    Value value(int64_t row, int column) const override {
        if (row < 0 || row >= rows_) throw SqlError("行 " + std::to_string(row) + " はありません。");
        const Chunk& chunk = loaded(chunkOf(row));
        size_t pos = size_t(chunk.starts[size_t(row - chunk.firstRow)]);
        for (int i = 0; i < column; ++i) pos = skip(chunk.bytes, pos);
        return columnValue(columns_[size_t(column)], read(chunk.bytes, pos));
    }

    void append(sqlite3_stmt* st) {
        Chunk& chunk = chunks_.back();
        std::string& bytes = chunk.bytes;
        chunk.starts.push_back(bytes.size());
        for (int i = 0; i < int(columns_.size()); ++i) {
            const int type = sqlite3_column_type(st, i);
            if (const auto text = exactText(st, i, type, exact_[size_t(i)])) {
                bytes += char(kDecimal);
                put(bytes, uint64_t(text->size()));
                bytes += *text;
                continue;
            }
            bytes += char(type);
            if (type == SQLITE_INTEGER)
                put(bytes, uint64_t(sqlite3_column_int64(st, i)));
            else if (type == SQLITE_FLOAT) {
                double d = sqlite3_column_double(st, i);
                uint64_t u;
                std::memcpy(&u, &d, 8);
                put(bytes, u);
            } else if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
                const std::string_view data = columnBytes(st, i, type);
                put(bytes, uint64_t(data.size()));
                bytes += data;
            }
        }
        ++rows_;
        if (bytes.size() >= kChunkBytes) seal();
    }

private:
    struct Chunk {
        int64_t firstRow = 0;
        std::string bytes;
        std::vector<uint64_t> starts;  // where each row begins in `bytes`
        // Once spilled: where its bytes and then its starts lie in the scratch file.
        bool spilled = false;
        uint64_t fileOffset = 0;
        size_t byteCount = 0, rowCount = 0;
    };

    static size_t footprint(const Chunk& c) { return c.bytes.size() + c.starts.size() * sizeof(uint64_t); }

    // The full chunk goes to the scratch file once the chunks kept in memory reach the bound.
    void seal() {
        Chunk& chunk = chunks_.back();
        if (kept_ + footprint(chunk) <= spill_.context->resultMemory) {
            // What the chunk grew into past its reserve would count twice against the bound.
            chunk.bytes.shrink_to_fit();
            chunk.starts.shrink_to_fit();
            kept_ += footprint(chunk);
        } else {
            if (!file_) file_ = std::make_unique<SpillFile>(spill_.folder, *spill_.context);
            chunk.fileOffset = spilledBytes_;
            chunk.byteCount = chunk.bytes.size();
            chunk.rowCount = chunk.starts.size();
            file_->write(spilledBytes_, chunk.bytes.data(), chunk.byteCount);
            file_->write(spilledBytes_ + chunk.byteCount, chunk.starts.data(), chunk.rowCount * sizeof(uint64_t));
            spilledBytes_ += chunk.byteCount + chunk.rowCount * sizeof(uint64_t);
            chunk.spilled = true;
            std::string().swap(chunk.bytes);
            std::vector<uint64_t>().swap(chunk.starts);
        }
        startChunk();
    }

    void startChunk() {
        Chunk next;
        next.firstRow = rows_;
        next.bytes.reserve(kChunkBytes + kChunkBytes / 8);
        chunks_.push_back(std::move(next));
    }

    size_t chunkOf(int64_t row) const {
        auto it = std::upper_bound(chunks_.begin(), chunks_.end(), row,
                                   [](int64_t r, const Chunk& c) { return r < c.firstRow; });
        return size_t(it - chunks_.begin()) - 1;
    }

    // The chunk with its rows in memory: a spilled one is read back into the cache (a grid
    // asks for rows near each other, so one chunk is enough).
    const Chunk& loaded(size_t index) const {
        const Chunk& chunk = chunks_[index];
        if (!chunk.spilled) return chunk;
        if (cachedIndex_ != index) {
            cached_ = Chunk{};
            cached_.firstRow = chunk.firstRow;
            cached_.bytes.resize(chunk.byteCount);
            cached_.starts.resize(chunk.rowCount);
            cachedIndex_ = size_t(-1);
            file_->read(chunk.fileOffset, chunk.byteCount, cached_.bytes.data());
            file_->read(chunk.fileOffset + chunk.byteCount, chunk.rowCount * sizeof(uint64_t), cached_.starts.data());
            cachedIndex_ = index;
        }
        return cached_;
    }

    static void put(std::string& bytes, uint64_t v) {
        for (int i = 0; i < 8; ++i) bytes += char(v >> (8 * i));
    }
    static uint64_t get(const std::string& bytes, size_t pos) {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= uint64_t(uint8_t(bytes[pos + size_t(i)])) << (8 * i);
        return v;
    }
    static size_t skip(const std::string& bytes, size_t pos) {
        int type = bytes[pos];
        if (type == SQLITE_NULL) return pos + 1;
        if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) return pos + 9;
        return pos + 9 + size_t(get(bytes, pos + 1));
    }
    static Value read(const std::string& bytes, size_t pos) {
        int type = bytes[pos];
        if (type == SQLITE_INTEGER) return int64_t(get(bytes, pos + 1));
        if (type == SQLITE_FLOAT) {
            uint64_t u = get(bytes, pos + 1);
            double d;
            std::memcpy(&d, &u, 8);
            return d;
        }
        const auto data = [&] { return bytes.substr(pos + 9, size_t(get(bytes, pos + 1))); };
        if (type == SQLITE_TEXT) return data();
        if (type == kDecimal) return Decimal{data()};
        if (type == SQLITE_BLOB) return Bytes{data()};
        return std::monostate{};
    }

    std::vector<ResultColumn> columns_;
    std::vector<const ExactDecimals::Field*> exact_;
    SpillPlace spill_;
    std::vector<Chunk> chunks_;  // the last one takes the rows still coming
    int64_t rows_ = 0;
    size_t kept_ = 0;  // bytes of the sealed chunks kept in memory
    std::unique_ptr<SpillFile> file_;
    uint64_t spilledBytes_ = 0;
    mutable Chunk cached_;
    mutable size_t cachedIndex_ = size_t(-1);
};

// The noted texts of the BCD field that column `i` shows as it is, if it does.
ExactDecimals::Field* exactField(sqlite3_stmt* st, int i, ExactDecimals* decimals) {
    const char* type = sqlite3_column_decltype(st, i);
    const char* table = sqlite3_column_table_name(st, i);
    const char* origin = sqlite3_column_origin_name(st, i);
    if (!decimals || !type || !table || !origin || std::strcmp(type, "DECIMAL") != 0) return nullptr;
    return decimals->find(table, origin);
}

// The columns of a prepared statement, and per column the BCD field whose values it shows
// as they are (noted from now on), or null.
struct Described {
    std::vector<ResultColumn> columns;
    std::vector<const ExactDecimals::Field*> exact;
};

Described describe(sqlite3_stmt* st, const std::vector<std::string>& typedNames, ExactDecimals* decimals,
                   const FieldColumns& fields) {
    if (decimals) decimals->clear();
    Described d;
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
        d.columns.push_back(std::move(column));
        ExactDecimals::Field* field = exactField(st, i, decimals);
        if (field) ExactDecimals::want(*field);
        d.exact.push_back(field);
    }
    return d;
}

// Steps once: true on a row, false at the end.
bool step(sqlite3_stmt* st) {
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) return false;
    if (rc != SQLITE_ROW) throw SqlError(japaneseMessage(sqlite3_errmsg(sqlite3_db_handle(st))));
    return true;
}

class StatementCursor : public RowCursor {
public:
    StatementCursor(std::unique_ptr<Statement> statement, const std::vector<std::string>& typedNames,
                    ExactDecimals* decimals, const FieldColumns& fields)
        : statement_(std::move(statement)),
          decimals_(decimals),
          described_(describe(statement_->st, typedNames, decimals, fields)) {}
    // The notes of the rows stepped are of no use to anything else.
    ~StatementCursor() override {
        if (decimals_) decimals_->clear();
    }

    const std::vector<ResultColumn>& columns() const override { return described_.columns; }
    bool next() override { return step(statement_->st); }
    Value value(int column) const override {
        const Value sql = columnValue(statement_->st, column, described_.exact.at(size_t(column)));
        return columnValue(described_.columns.at(size_t(column)), sql);
    }

private:
    std::unique_ptr<Statement> statement_;
    ExactDecimals* decimals_;
    Described described_;
};

}  // namespace

std::unique_ptr<Result> materialize(sqlite3_stmt* st, const std::vector<std::string>& typedNames,
                                    ExactDecimals* decimals, const FieldColumns& fields, const SpillPlace& spill) {
    Described d = describe(st, typedNames, decimals, fields);
    auto store = std::make_unique<RowStore>(std::move(d.columns), std::move(d.exact), spill);
    while (step(st)) store->append(st);
    if (decimals) decimals->clear();
    return store;
}

std::unique_ptr<RowCursor> stepRows(std::unique_ptr<Statement> statement, const std::vector<std::string>& typedNames,
                                    ExactDecimals* decimals, const FieldColumns& fields) {
    return std::make_unique<StatementCursor>(std::move(statement), typedNames, decimals, fields);
}

}  // namespace pdx::sql
