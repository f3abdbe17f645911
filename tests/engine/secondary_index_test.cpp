// Secondary indexes of the real sample tables: the entries rebuilt from each table's records
// against the ones the original program wrote, bytes and order.
#include "engine/paradox/table/secondary_index.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "engine/paradox/table/table.h"
#include "support/samples.h"

namespace {

struct SampleIndex {
    std::string table;  // relative path of the .DB
    std::string file;   // the .Xnn / .XGn
};

std::vector<SampleIndex> sampleIndexes() {
    std::vector<SampleIndex> found;
    for (const auto& rel : pdxtest::allSampleTables()) {
        auto path = pdxtest::samplePath(rel);
        pdx::Table table(path);
        for (const auto& idx : pdx::findSecondaryIndexes(path, table.header())) found.push_back({rel, idx.fileName()});
    }
    return found;
}

// Indexes that the original program's tables themselves leave behind their records, and why.
const std::map<std::string, std::string>& laggingIndexes() {
    static const std::map<std::string, std::string> lagging = {
        // Made before seven records were added and the records' blocks changed (its hints
        // point at blocks the records have left); a restructure renumbered its fields.
        {"events.xg0", "stale"},
        // A non-maintained index, brought up to date only when used: empty beside one record.
        {"case.x01", "non-maintained"},
    };
    return lagging;
}

class SampleSecondaryIndex : public testing::TestWithParam<SampleIndex> {};

TEST_P(SampleSecondaryIndex, RebuiltEntriesEqualTheStoredOnes) {
    const auto& p = GetParam();
    auto path = pdxtest::samplePath(p.table);
    pdx::Table table(path);
    pdx::SecondaryIndex idx;
    for (auto& i : pdx::findSecondaryIndexes(path, table.header()))
        if (i.fileName() == p.file) idx = i;
    ASSERT_FALSE(idx.indexPath.empty()) << "no .Y beside " << p.file;
    auto stored = pdx::readEntries(idx);
    if (idx.unkeyedTable) {
        // No sample of an unkeyed table has entries to compare: both are empty.
        EXPECT_TRUE(stored.empty());
        return;
    }
    auto rebuilt = pdx::buildEntries(table, idx);
    if (laggingIndexes().count(p.file)) {
        EXPECT_NE(rebuilt, stored) << p.file << " was expected to lag behind its table";
        return;
    }
    ASSERT_EQ(rebuilt.size(), stored.size());
    for (size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(rebuilt[i], stored[i]) << p.file << " entry " << i;
    // And the stored order is the index's order, strictly.
    for (size_t i = 1; i < stored.size(); ++i)
        EXPECT_TRUE(pdx::entryBefore(idx, table.header(), stored[i - 1], stored[i])) << p.file << " entry " << i;
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleSecondaryIndex, testing::ValuesIn(sampleIndexes()),
                         [](const testing::TestParamInfo<SampleIndex>& info) {
                             return pdxtest::testNameOf(info.param.table + "_" + info.param.file);
                         });

TEST(SecondaryIndexSamples, EveryKindIsAmongThem) {
    std::map<pdx::FileType, int> kinds;
    int descending = 0, caseInsensitive = 0, composite = 0;
    for (const auto& s : sampleIndexes()) {
        auto path = pdxtest::samplePath(s.table);
        pdx::Table table(path);
        for (const auto& i : pdx::findSecondaryIndexes(path, table.header())) {
            if (i.fileName() != s.file) continue;
            ++kinds[i.header.fileType];
            for (bool d : i.descending) descending += d;
            caseInsensitive += i.caseInsensitive;
            composite += i.fields.size() > 1;
        }
    }
    EXPECT_GT(kinds[pdx::FileType::IncrementingEntries], 0);
    EXPECT_GT(kinds[pdx::FileType::IncrementingCompositeEntries], 0);
    EXPECT_GT(kinds[pdx::FileType::SecondaryEntries], 0);
    EXPECT_GT(kinds[pdx::FileType::CompositeEntries], 0);
    EXPECT_GT(descending, 0);
    EXPECT_GT(caseInsensitive, 0);
    EXPECT_GT(composite, 0);
}

}  // namespace

// --- keeping the indexes on every change ---------------------------------------------------

#include "engine/error.h"
#include "engine/paradox/check/check.h"
#include "engine/paradox/ddl/alter.h"
#include "engine/paradox/ddl/drop.h"
#include "engine/paradox/format/companions.h"
#include "engine/paradox/write/read_only.h"
#include "engine/paradox/write/writer.h"
#include "support/temp_dir.h"
#include "support/writer_support.h"

namespace {

namespace fs = std::filesystem;
using pdx::Value;

const std::string kJoins = "leonhad_paradoxdriver/src/test/resources/joins/";
const std::string kMyData = "delphi-pascal-archive_database-samples/DataBase_Samples/_my_data/";
const std::string kDb = "leonhad_paradoxdriver/src/test/resources/db/";

// Every file of a folder, by name.
std::map<fs::path, std::string> folderBytes(const fs::path& dir) {
    std::map<fs::path, std::string> files;
    for (const auto& p : fs::directory_iterator(dir)) files[p.path().filename()] = pdxtest::readFile(p.path());
    return files;
}

// A copy of a sample without its validity checks, which are another part's concern.
fs::path copyWithoutChecks(const std::string& rel, const fs::path& dir) {
    fs::path db = pdxtest::copyTable(pdxtest::samplePath(rel), dir);
    for (const auto& p : fs::directory_iterator(dir))
        if (p.path().extension() == ".VAL" || p.path().extension() == ".val") fs::remove(p.path());
    return db;
}

// Each index of `db` holds what a rebuild from its records would.
void expectIndexesInStep(const fs::path& db) {
    EXPECT_EQ(pdx::checkTable(db), std::vector<std::string>{});
    pdx::Table table(db);
    auto indexes = pdx::findSecondaryIndexes(db, table.header());
    ASSERT_FALSE(indexes.empty());
    for (const auto& idx : indexes) {
        EXPECT_FALSE(idx.indexPath.empty()) << idx.fileName();
        EXPECT_EQ(pdx::readEntries(idx), pdx::buildEntries(table, idx)) << idx.fileName();
    }
}

// The characters of new text for a field whose stored text looks like `like`: digits, 1252
// capitals from À (for Cyrillic typed in 1252), or capitals. The sort orders of the samples
// tell these apart among themselves and against the stored text, not every other pair.
std::vector<std::string> lettersLike(const Value& like) {
    const auto* s = std::get_if<std::string>(&like);
    std::vector<std::string> letters;
    if (s && !s->empty() && (*s)[0] >= '0' && (*s)[0] <= '9') {
        for (char c = '0'; c <= '9'; ++c) letters.push_back(std::string(1, c));
    } else if (s && !s->empty() && uint8_t((*s)[0]) >= 0x80) {
        for (char32_t c = U'À'; c <= U'Þ'; ++c)
            if (c != U'×') letters.push_back({char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))});
    } else {
        for (char c = 'A'; c <= 'Z'; ++c) letters.push_back(std::string(1, c));
    }
    return letters;
}

// A value of field `f` that differs from `v`, for numbers, dates and text (text made of the
// characters of `like`); NULL stays NULL.
Value another(const pdx::Field& f, const Value& v, int64_t n, bool inserting, const Value& like) {
    using T = pdx::FieldType;
    if (f.type == T::AutoIncrement) return inserting ? Value{} : v;
    if (f.type == T::Long || f.type == T::Short) return int64_t(n);
    if (f.type == T::Number || f.type == T::Currency) return double(n) + 0.5;
    if (f.type == T::Alpha) {  // n in that many digits, as much of it as the field holds
        const std::vector<std::string> letters = lettersLike(like);
        const int64_t base = int64_t(letters.size());
        std::string s;
        for (int64_t m = n, chars = 0; m > 0 && chars < f.width(); m /= base, ++chars)
            s.insert(0, letters[size_t(m % base)]);
        return s;
    }
    return v;
}

// Record `from` (NULLs past the end) with new values; an autoincrement key stays, or is
// issued anew for an insert.
std::vector<Value> recordWithKey(pdx::TableWriter& w, int64_t n, bool inserting = true, int64_t from = 0) {
    const size_t nf = w.schema().fields.size();
    std::vector<Value> r = from < w.recordCount() ? w.record(from) : std::vector<Value>(nf);
    const std::vector<Value> last = w.recordCount() > 0 ? w.record(w.recordCount() - 1) : std::vector<Value>(nf);
    for (size_t i = 0; i < r.size(); ++i)
        r[i] = another(w.schema().fields[i], r[i], n + int64_t(i), inserting, last[i]);
    return r;
}

class KeptIndexes : public testing::TestWithParam<std::string> {};

// Inserts, updates (key and indexed fields) and deletes, each committed: the indexes follow.
TEST_P(KeptIndexes, FollowInsertsUpdatesAndDeletes) {
    pdxtest::TempDir dir("secidx");
    fs::path db = copyWithoutChecks(GetParam(), dir.path());
    {
        pdx::TableWriter w(db);
        for (int i = 0; i < 30; ++i) w.insert(recordWithKey(w, 1000 + 10 * i));
        w.commit();
    }
    expectIndexesInStep(db);
    {
        pdx::TableWriter w(db);
        w.update(0, recordWithKey(w, 5000, false, 0));
        w.update(w.recordCount() - 1, recordWithKey(w, 7, false, w.recordCount() - 1));
        w.commit();
    }
    expectIndexesInStep(db);
    {
        pdx::TableWriter w(db);
        while (w.recordCount() > 2) w.remove(1);
        w.commit();
    }
    expectIndexesInStep(db);
    {
        pdx::TableWriter w(db);
        while (w.recordCount() > 0) w.remove(0);
        w.commit();
    }
    expectIndexesInStep(db);
}

INSTANTIATE_TEST_SUITE_P(Samples, KeptIndexes,
                         testing::Values(kJoins + "C.DB", kJoins + "fk4.db", kJoins + "multiple.db",
                                         kJoins + "to_multiple.db", kMyData + "events.db",
                                         // text under DBWINUS0: case-insensitive, descending,
                                         // composite, a text key, 1252 letters above 0x7F
                                         kMyData + "CalculN.db", kMyData + "Firstb.db", kMyData + "SearchIndex.db",
                                         kMyData + "Sort.db", kMyData + "TelephNum.DB", kDb + "AREACODES.DB",
                                         // text under ANSII850
                                         kDb + "CUSTOMER.DB"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return pdxtest::testNameOf(info.param);
                         });

// Written anew from the same records, an index that was in step keeps the original program's
// blocks byte for byte, in the entry table and in the index over it.
TEST(KeptIndexesBytes, AnUpToDateIndexIsWrittenAsTheOriginalProgramWroteIt) {
    for (const std::string rel : {kJoins + "C.DB", kJoins + "fk4.db"}) {
        pdxtest::TempDir dir("secidx");
        fs::path db = copyWithoutChecks(rel, dir.path());
        std::map<fs::path, std::string> before;
        for (const auto& p : fs::directory_iterator(dir.path())) before[p.path()] = pdxtest::readFile(p.path());
        pdx::TableWriter w(db);
        w.rebuildIndexes();
        w.commit();
        pdx::Table table(db);
        for (const auto& idx : pdx::findSecondaryIndexes(db, table.header()))
            for (const fs::path& p : {idx.entriesPath, idx.indexPath}) {
                const std::string now = pdxtest::readFile(p);
                const size_t header = pdx::readIndexFileHeader(pdx::File(p)).headerSize;
                EXPECT_EQ(now.substr(header), before[p].substr(header)) << p.filename();
            }
    }
}

TEST(KeptIndexesRepair, RebuildBringsAStaleIndexUpToDateAndMakesAMissingY) {
    pdxtest::TempDir dir("secidx");
    fs::path db = copyWithoutChecks(kMyData + "events.db", dir.path());
    EXPECT_FALSE(pdx::checkTable(db).empty()) << "events.xg0 lags behind its table";
    fs::remove(dir / "events.yg0");
    pdx::TableWriter w(db);
    w.rebuildIndexes();
    w.commit();
    expectIndexesInStep(db);
}

TEST(KeptIndexesRefused, TablesWhoseIndexesCannotBeKeptStayReadOnlyNamingTheIndex) {
    struct Case {
        std::string table, index;
    };
    for (const Case& c : {Case{kMyData + "SearchIndex.db", "SearchIndex.XG1"}, Case{kJoins + "case.db", "case.x01"}}) {
        pdxtest::TempDir dir("secidx");
        fs::path db = copyWithoutChecks(c.table, dir.path());
        // A sort order not known here (the same table under a name no sample has).
        pdxtest::renameSortOrder(dir.path(), "DBWINUS0", "DBWINXX0");
        try {
            pdx::TableWriter w(db);
            ADD_FAILURE() << c.table << " was opened for writing";
        } catch (const pdx::ReadOnlyError& e) {
            EXPECT_NE(std::string(e.what()).find(c.index), std::string::npos) << e.what();
        }
    }
}

// A table with more secondary indexes than a table can have: a change would write more files
// than a journal may name, so it stays read-only saying how many there are; at the most there
// may be, the count is no reason.
TEST(KeptIndexesRefused, MoreIndexesThanATableCanHaveLeaveItReadOnly) {
    for (const int extra : {pdx::kMaxSecondaryIndexes - 2, pdx::kMaxSecondaryIndexes - 1}) {
        SCOPED_TRACE(extra);
        pdxtest::TempDir dir("secidx-many");
        const fs::path db = copyWithoutChecks(kJoins + "C.DB", dir.path());  // with C.X02 and C.X03
        for (int n = 0; n < extra; ++n) {
            char ext[4];
            std::snprintf(ext, sizeof ext, "%02X", 0x10 + n);
            fs::copy_file(dir / "C.X02", dir / ("C.X" + std::string(ext)));
            fs::copy_file(dir / "C.Y02", dir / ("C.Y" + std::string(ext)));
        }
        const auto before = pdxtest::snapshotFolder(dir.path());
        const std::string why = pdx::readOnlyReason(db, pdx::Table(db).header());
        if (2 + extra <= pdx::kMaxSecondaryIndexes) {
            EXPECT_EQ(why.find("個あります"), std::string::npos) << why;
            continue;
        }
        EXPECT_NE(why.find("C.DB にはセカンダリインデックスが 128 個あります"), std::string::npos) << why;
        EXPECT_NE(why.find("127 個まで"), std::string::npos) << why;
        try {
            pdx::TableWriter w(db);
            ADD_FAILURE() << "opened for writing";
        } catch (const pdx::ReadOnlyError& e) {
            EXPECT_NE(std::string(e.what()).find("128 個あります"), std::string::npos) << e.what();
        }
        EXPECT_EQ(pdxtest::changedFiles(before, pdxtest::snapshotFolder(dir.path())), std::vector<std::string>{});
    }
}

// A value whose place the sort order cannot tell, or whose capital it does not know, refuses the
// change naming the index, the field and the characters; the files stay as they were.
TEST(KeptIndexesRefused, AnEntryTheSortOrderCannotPlaceRefusesTheChange) {
    struct Case {
        std::string table, sortOrder;  // sortOrder: renamed to, or empty
        std::vector<Value> record;
        std::string index, field;
        std::vector<std::string> shown;  // characters the message names
    };
    const std::vector<Case> cases = {
        // DBWINUS0: a digit against a capital ("9 PARKS" against "KOROLEV", the lowest City).
        {kMyData + "Sort.db",
         "",
         {Value{}, std::string("Zed"), int64_t(30), std::string("9 Parks"), int64_t(1)},
         "Sort.XG1",
         "City",
         {"「9」", "「K」"}},
        // ANSII850: a small letter against a capital.
        {kDb + "CUSTOMER.DB",
         "",
         {Value{}, std::string("Ann"), std::string("Bee"), Value{}, Value{}, std::string("santa cruz")},
         "CUSTOMER.X06",
         "City",
         {"「s」"}},
        // A case-insensitive index under a sort order no sample shows the capitals of.
        {kMyData + "SearchIndex.db",
         "ANSII850",
         {Value{}, std::string("Ole"), std::string("Århus"), int64_t(1990)},
         "SearchIndex.XG1",
         "City",
         {"「Å」", "大文字"}},
    };
    for (const Case& c : cases) {
        pdxtest::TempDir dir("secidx");
        fs::path db = copyWithoutChecks(c.table, dir.path());
        if (!c.sortOrder.empty()) pdxtest::renameSortOrder(dir.path(), "DBWINUS0", c.sortOrder);
        const auto before = folderBytes(dir.path());
        try {
            pdx::TableWriter w(db);
            std::vector<Value> r = c.record;
            r.resize(w.schema().fields.size());
            w.insert(r);
            w.commit();
            ADD_FAILURE() << c.table << ": the insert was taken";
        } catch (const pdx::CollationError& e) {
            const std::string what = e.what();
            for (const std::string& part : std::vector<std::string>{c.index, "「" + c.field + "」"})
                EXPECT_NE(what.find(part), std::string::npos) << what;
            for (const std::string& part : c.shown) EXPECT_NE(what.find(part), std::string::npos) << what;
        }
        EXPECT_EQ(folderBytes(dir.path()), before) << c.table;
    }
}

// Each comparison, not only a whole sort, holds a case-insensitive entry to the capitals its
// sort order is known to keep: "Å" stays as typed under DBWINUS0, and is not known elsewhere.
TEST(KeptIndexesRefused, AComparisonOfAnEntryWithACapitalNotKnownRefuses) {
    for (const std::string sortOrder : {"DBWINUS0", "ANSII850"}) {
        SCOPED_TRACE(sortOrder);
        pdxtest::TempDir dir("secidx");
        fs::path db = copyWithoutChecks(kMyData + "SearchIndex.db", dir.path());
        pdxtest::renameSortOrder(dir.path(), "DBWINUS0", sortOrder);
        pdx::Table table(db);
        for (const auto& idx : pdx::findSecondaryIndexes(db, table.header())) {
            if (idx.fileName() != "SearchIndex.XG2") continue;  // Name, ascending
            const auto stored = pdx::readEntries(idx);
            std::string high = stored.back();
            high[0] = char(0xC5);  // Å, above every capital
            if (sortOrder == "DBWINUS0")
                EXPECT_TRUE(pdx::entryBefore(idx, table.header(), stored.back(), high));
            else
                EXPECT_THROW(pdx::entryBefore(idx, table.header(), stored.back(), high), pdx::CollationError);
        }
    }
}

TEST(KeptIndexesRefused, AlterIsRefusedAndChangesNothing) {
    pdxtest::TempDir dir("secidx");
    fs::path db = copyWithoutChecks(kJoins + "C.DB", dir.path());
    auto before = pdxtest::readFile(dir / "C.X02");
    pdx::Table table(db);
    auto fields = table.schema().fields;
    fields.push_back(pdx::Field{"Extra", pdx::FieldType::Long, 0});
    EXPECT_THROW(pdx::alterTable(db, fields), pdx::ReadOnlyError);
    EXPECT_EQ(pdxtest::readFile(dir / "C.X02"), before);
}

TEST(KeptIndexesDrop, DropRemovesEveryIndexFile) {
    pdxtest::TempDir dir("secidx");
    fs::path db = copyWithoutChecks(kJoins + "C.DB", dir.path());
    pdx::dropTable(db);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
