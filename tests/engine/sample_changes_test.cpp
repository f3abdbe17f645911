// Every real sample table takes a change: its first record updated to what it holds, a new record
// (a copy of one under another key, or one made from nothing) inserted and deleted. After that
// `pdx check` finds nothing the table did not have before, and pxlib reads what our reader reads.
// The tables that stay read-only are named below with the reason the writer gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/paradox/table/table.h"
#include "engine/paradox/write/writer.h"
#include "support/samples.h"
#include "support/temp_dir.h"
#include "support/writer_support.h"

namespace {

namespace fs = std::filesystem;
using pdx::FieldType;
using pdx::Value;

// Relative path -> a part of the reason the writer refuses the table with.
const std::map<std::string, std::string> kReadOnly = {
    // No .MB beside it: its memo and blob values cannot be kept.
    {"teverett_paradoxReader/src/test/resources/examples/MEMBRE.DB", ".MB"},
    // Its referential integrity names a parent that is not in its folder.
    {"leonhad_paradoxdriver/_history/src/test/resources/joins/secondary.db", "参照整合性"},
    // Non-maintained secondary indexes of tables without a key: what their entries hold is
    // not known (both samples' are empty).
    {"leonhad_paradoxdriver/src/test/resources/joins/case.db", "キーのないテーブルの索引"},
    {"leonhad_paradoxdriver/src/test/resources/joins/indexed.db", "キーのないテーブルの索引"},
};

// `text` less its last `drop` characters (UTF-8), then `digit`: a key beside `text` in every
// sort order, as it shares all but its end with it.
std::string besides(const std::string& text, size_t drop, int digit) {
    size_t end = text.size();
    for (size_t i = 0; i < drop && end > 0; ++i) {
        --end;
        while (end > 0 && (uint8_t(text[end]) & 0xC0) == 0x80) --end;
    }
    return text.substr(0, end) + char('0' + digit);
}

// The `n`th value of the field's type near `like` (a value of the field, or NULL) that is not
// likely to be in the table.
Value freshValue(const pdx::Field& f, const Value& like, int n) {
    switch (f.type) {
        case FieldType::Alpha:
            return besides(std::holds_alternative<std::string>(like) ? std::get<std::string>(like) : "K", size_t(n / 10),
                           n % 10);
        case FieldType::Short:
            return int64_t(32767 - n);
        case FieldType::Long:
        case FieldType::AutoIncrement:
        case FieldType::Number:
        case FieldType::Currency:
        case FieldType::Bcd:
            return int64_t(2000000000 - n);
        case FieldType::Logical:
            return n % 2 == 0;
        case FieldType::Time:
            return std::string("23:59:") + std::to_string(10 + n % 50);
        case FieldType::Timestamp:
            return std::string("2099-12-28 23:59:") + std::to_string(10 + n % 50);
        case FieldType::Date:
            return std::string("2099-12-") + std::to_string(10 + n % 19);
        default:
            return std::string("x");
    }
}

void copyFolderOf(const fs::path& table, const fs::path& to) {
    for (const auto& e : fs::directory_iterator(table.parent_path()))
        if (e.is_regular_file()) fs::copy_file(e.path(), to / e.path().filename());
}

// The `n`th record to try inserting: for the first tries a copy of the first record that reads,
// its last key field changed; then (or with none) NULL but for the key (an autoincrement key
// numbers itself), then a value in every field.
std::vector<Value> newRecord(const pdx::TableWriter& w, int n) {
    const auto& fields = w.schema().fields;
    const int keys = w.schema().keyFieldCount;
    constexpr int kCopies = 20;
    for (int64_t i = 0; n < kCopies && i < std::min<int64_t>(w.recordCount(), 50); ++i) {
        try {
            std::vector<Value> r = w.record(i);
            if (keys > 0) r[size_t(keys - 1)] = freshValue(fields[size_t(keys - 1)], r[size_t(keys - 1)], n);
            return r;
        } catch (const pdx::FormatError&) {
        }
    }
    if (n >= kCopies) n -= kCopies;
    std::vector<Value> r(fields.size());
    for (size_t k = 0; k < fields.size(); ++k)
        if (n > 0 || (int(k) < keys && fields[k].type != FieldType::AutoIncrement)) r[k] = freshValue(fields[k], {}, n);
    return r;
}

// The change itself, through the writer: record 0 updated to what it holds (every field kept as
// stored), a new record inserted and deleted. Throws what the writer throws; a record the rules
// or the key refuse is tried again with other values, up to a point.
void change(const fs::path& db) {
    pdx::TableWriter w(db);
    const size_t n = w.schema().fields.size();
    if (w.recordCount() > 0) {
        w.update(0, std::vector<Value>(n), std::vector<bool>(n, true));
        w.commit();
    }
    for (int attempt = 0;; ++attempt) {
        try {
            const int64_t at = w.insert(newRecord(w, attempt));
            w.commit();
            w.remove(at);
            w.commit();
            return;
        } catch (const pdx::ReadOnlyError&) {
            throw;
        } catch (const pdx::ValueError&) {
            if (attempt == 60) throw;
        }
    }
}

// NOTE1251.DB says code page 936; its text is 1251.
int codePageOf(const std::string& rel) {
    return rel.ends_with("/NOTE1251.DB") ? 1251 : 0;
}

// ZIPCODES.PX as stored already: pxlib refuses its second level's counts.
bool storedIndexRefused(const std::string& rel) {
    return rel.ends_with("/ZIPCODES.DB");
}

// Empty tables whose rules no made-up record passes: multiple.db requires FK, which its
// referential integrity takes only from primary.db, which is empty.
const std::set<std::string> kNoRecordPasses = {"leonhad_paradoxdriver/src/test/resources/joins/multiple.db"};

class SampleChange : public ::testing::TestWithParam<std::string> {};

TEST_P(SampleChange, TakesAChangeOrSaysWhyNot) {
    const std::string rel = GetParam();
    pdxtest::TempDir dir("sweep", pdxtest::TempDir::Medium::Memory);
    copyFolderOf(pdxtest::samplePath(rel), dir.path());
    const fs::path db = dir / pdxtest::samplePath(rel).filename();
    const auto problemsBefore = pdxtest::checkProblems(db);
    const auto readOnly = kReadOnly.find(rel);
    try {
        change(db);
    } catch (const pdx::ValidityError& e) {
        // An empty table whose rules no record made from nothing passes.
        ASSERT_TRUE(kNoRecordPasses.count(rel)) << e.what();
        return;
    } catch (const pdx::ReadOnlyError& e) {
        ASSERT_NE(readOnly, kReadOnly.end()) << "read-only: " << e.what();
        EXPECT_NE(std::string(e.what()).find(readOnly->second), std::string::npos) << e.what();
        return;
    }
    ASSERT_EQ(readOnly, kReadOnly.end()) << "writable now: take it off the list";
    for (const auto& p : pdxtest::checkProblems(db))
        EXPECT_TRUE(std::find(problemsBefore.begin(), problemsBefore.end(), p) != problemsBefore.end()) << p;
    pdxtest::expectPxlibAgrees(db, codePageOf(rel), !storedIndexRefused(rel));
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleChange, ::testing::ValuesIn(pdxtest::allSampleTables()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return pdxtest::testNameOf(info.param); });

}  // namespace
