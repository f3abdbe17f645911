// Sort orders of text keys: every keyed sample and every secondary index stored by the program
// that wrote it is in the order Collation gives, with no pair of neighbours it cannot tell;
// writes to copies of samples under those sort orders land where that order puts them, and a key
// whose place the known order cannot tell is refused with every file unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/paradox/ddl/create.h"
#include "engine/paradox/format/companions.h"
#include "engine/paradox/table/collation.h"
#include "engine/paradox/table/table.h"
#include "engine/paradox/write/writer.h"
#include "engine/text/ascii.h"
#include "engine/text/codepage.h"
#include "support/samples.h"
#include "support/temp_dir.h"
#include "support/writer_support.h"

namespace {

using pdx::Collation;
using pdx::FieldType;
using pdx::Value;

const std::string kDelphi = "delphi-pascal-archive_database-samples/DataBase_Samples/_my_data/";
const std::string kRes = "leonhad_paradoxdriver/src/test/resources/";

bool hasAlphaKey(const pdx::Table& t) {
    for (int i = 0; i < t.schema().keyFieldCount; ++i)
        if (t.schema().fields[size_t(i)].type == FieldType::Alpha) return true;
    return false;
}

// A secondary index file is laid out as a keyed table (its key: every field but the block
// hint); a copy marked as one opens with the table reader.
std::filesystem::path asKeyedTable(const std::filesystem::path& index, const pdxtest::TempDir& dir) {
    const auto copy = dir / "INDEX.DB";
    std::filesystem::copy_file(index, copy);
    pdxtest::patchBytes(copy, 4, std::string(1, '\0'));
    return copy;
}

// Every sample .DB with a text key, and every secondary index file with a text field, whose
// sort order is not plain byte order.
std::vector<std::string> orderedSamples() {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(pdxtest::samplesDir())) {
        if (!entry.is_regular_file()) continue;
        const std::string ext = entry.path().extension().string();
        const bool index = pdx::isSecondaryIndexExtension(ext) && (ext[1] == 'X' || ext[1] == 'x');
        if (!index && !pdx::text::equalIgnoreCase(ext, ".db")) continue;
        try {
            std::optional<pdxtest::TempDir> dir;
            if (index) dir.emplace("ord");
            pdx::Table t(index ? asKeyedTable(entry.path(), *dir) : entry.path());
            if (t.header().encrypted || t.header().sortsAsAscii() || !hasAlphaKey(t) || !t.header().isKeyed()) continue;
            found.push_back(std::filesystem::relative(entry.path(), pdxtest::samplesDir()).string());
        } catch (const pdx::Error&) {}
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The table a secondary index belongs to: the .DB of the same stem.
std::filesystem::path baseTable(const std::filesystem::path& index) {
    for (const auto& p : pdxtest::tableFiles(index))
        if (pdx::text::equalIgnoreCase(p.extension().string(), ".db")) return p;
    throw std::runtime_error(index.string() + ": no table beside it");
}

class StoredOrder : public ::testing::TestWithParam<std::string> {};

// The records of a keyed table (and the entries of a secondary index) stand in the order the
// sort order gives, strictly.
TEST_P(StoredOrder, NeighboursAreInTheSortOrdersOrder) {
    pdxtest::TempDir dir("ord");
    const auto path = pdxtest::samplePath(GetParam());
    const bool index = pdx::isSecondaryIndexExtension(path.extension().string());
    const pdx::Table t(index ? asKeyedTable(path, dir) : path);
    const auto& h = t.header();
    const std::optional<Collation> c = Collation::forHeader(h);
    if (!c) GTEST_SKIP() << "sort order " << h.sortOrderName << " is not known; its tables stay read-only";
    const std::vector<pdx::Field> key(t.schema().fields.begin(), t.schema().fields.begin() + t.schema().keyFieldCount);
    // Secondary indexes mark a descending order in the byte at 0x55; it turns the indexed
    // fields around, not the primary key that follows them.
    const bool descending = index && (h.bytes[0x55] & 0x10);
    size_t indexed = key.size();
    if (index) {
        indexed -= size_t(pdx::Table(baseTable(path)).schema().keyFieldCount);
    }
    const std::vector<pdx::Field> head(key.begin(), key.begin() + long(indexed)),
        rest(key.begin() + long(indexed), key.end());
    size_t headWidth = 0;
    for (const auto& f : head) headWidth += size_t(f.width());
    std::string previous;
    for (int64_t i = 0; i < t.recordCount(); ++i) {
        std::string raw(t.rawRecord(i));
        if (i > 0) {
            Collation::Result r = c->compareKeys(head, previous, raw);
            ASSERT_FALSE(r.unknown) << "records " << i << " and " << i + 1 << ": an order " << c->name()
                                    << " is not known to give";
            if (r.order == 0) {
                r = c->compareKeys(rest, previous.substr(headWidth), raw.substr(headWidth));
                ASSERT_FALSE(r.unknown);
                EXPECT_EQ(r.order, -1) << "records " << i << " and " << i + 1;
            } else {
                EXPECT_EQ(r.order, descending ? 1 : -1) << "records " << i << " and " << i + 1;
            }
        }
        previous = raw;
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, StoredOrder, ::testing::ValuesIn(orderedSamples()),
                         [](const auto& info) { return pdxtest::testNameOf(info.param); });

TEST(StoredOrder, EverySortOrderOfTheSamplesWithTextKeysIsKnownOrListed) {
    std::set<std::string> names;
    for (const auto& rel : orderedSamples())
        if (pdx::text::equalIgnoreCase(std::filesystem::path(rel).extension().string(), ".db"))
            names.insert(pdx::Table(pdxtest::samplePath(rel)).header().sortOrderName);
    for (const auto& n : names)
        EXPECT_TRUE(Collation::named(n).has_value()) << n << " orders sample keys but is not known";
}

struct CompareCase {
    const char* order;
    std::string a, b;
    int expected;  // -1, 0, 1, or 2 for "cannot tell"
};

TEST(Collation, ComparesWhatTheEvidenceShowsAndNothingElse) {
    const std::vector<CompareCase> cases = {
        {"ascii", "abc", "ABD", 1},
        {"ascii", "\xC0", "a", 1},
        {"ANSII850", "MAIL_LIST1", "MAIL_LIST2", -1},
        {"ANSII850", "NEW", "NEWS", -1},       // a prefix first, whatever follows
        {"ANSII850", "abc", "ABC", 2},         // case: no sample shows it
        {"ANSII850", "A-B", "AC", 2},          // punctuation against a letter
        {"ANSII850", "\xC4pfel", "Apfel", 2},  // accents
        {"ANSIINTL", "ZWEITE", "ERSTE", 1},
        {"ANSIINTL", "7", "8", 2},
        {"DBWINUS0", "fgh", "\xC0\xE1", -1},      // a lowercase letter before À
        {"DBWINUS0", "\xCA\xE0", "\xC4\xED", 1},  // Cyrillic typed in 1252
        {"DBWINUS0", "a", "B", 2},
        {"intl850", "Chile", "Canada", 1},
        {"cyrr", "\x80\xA1", "\x80\xA2", -1},  // Аб < Ав in code page 866
        {"cyrr", "\x80\xA1", "\x80\x82", 2},   // б against В: case is not shown
        {"cyrr", "\xF0", "\x85", 2},           // Ё stands apart from the alphabet in 866
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.order) + ": " + c.a + " / " + c.b);
        auto coll = Collation::named(c.order);
        ASSERT_TRUE(coll);
        Collation::Result r =
            coll->compareField(FieldType::Alpha, c.a + std::string(8, '\0'), c.b + std::string(8, '\0'));
        if (c.expected == 2) {
            EXPECT_TRUE(r.unknown);
        } else {
            EXPECT_FALSE(r.unknown);
            EXPECT_EQ(r.order, c.expected);
        }
        // Other field types sort by their bytes under every sort order.
        EXPECT_FALSE(coll->compareField(FieldType::Long, c.a, c.b).unknown);
    }
    for (const char* unknown : {"intl", "china", "DBWINWE0", "BLROM800", ""})
        EXPECT_FALSE(Collation::named(unknown)) << unknown;
}

struct WriteCase {
    std::string table;
    std::string key;  // bytes of the code page
    bool refused;
};

// Inserts under the sample's sort order: accepted keys go where that order puts them (the table
// checks clean and stays in order), refused ones leave every file as it was.
TEST(CollationWrites, KeysGoWhereTheSortOrderPutsThemOrAreRefused) {
    const std::vector<WriteCase> cases = {
        {kRes + "db/HERCULES.DB", "MAIL_LIST3", false},
        {kRes + "db/HERCULES.DB", "AAA", false},
        {kRes + "db/HERCULES.DB", "mail_list", true},
        {kDelphi + "Calcul.db", "\xCB\xE8\xED\xE5\xE9\xEA\xE0", false},  // Линейка typed in 1252
        {kDelphi + "Calcul.db", "Pencil", false},
        {kDelphi + "Calcul.db", "pencil", false},
        {kDelphi + "Calcul.db", "-", true},
        {kDelphi + "country.db", "PERU", true},  // case under intl850: not shown
        {kDelphi + "country.db", "Panama", false},
        {"celebithil_Rparadox/inst/extdata/TypSammlung.DB", "Y", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table + ": " + c.key);
        pdxtest::TempDir dir("coll");
        const auto db = pdxtest::copyTable(pdxtest::samplePath(c.table), dir.path());
        const auto problemsBefore = pdxtest::checkProblems(db);
        const auto before = pdxtest::snapshotFolder(dir.path());
        auto records = pdxtest::readRecords(db);
        ASSERT_FALSE(records.empty());
        std::vector<Value> row = records[0];
        const pdx::Table t(db);
        row[0] = t.codec().toUtf8(c.key);
        if (c.refused) {
            {
                pdx::TableWriter w(db);
                try {
                    w.insert(row);
                    ADD_FAILURE() << "the insert was accepted";
                } catch (const pdx::CollationError& e) {
                    EXPECT_NE(std::string(e.what()).find(t.header().sortOrderName), std::string::npos) << e.what();
                }
                EXPECT_FALSE(w.pending());
            }
            EXPECT_TRUE(pdxtest::changedFiles(before, pdxtest::snapshotFolder(dir.path())).empty());
            continue;
        }
        {
            pdx::TableWriter w(db);
            w.insert(row);
            w.commit();
        }
        const auto raws = pdxtest::readRawRecords(db);
        ASSERT_EQ(raws.size(), records.size() + 1);
        auto c2 = Collation::forHeader(pdx::Table(db).header());
        ASSERT_TRUE(c2);
        const std::vector<pdx::Field> key(t.schema().fields.begin(),
                                          t.schema().fields.begin() + t.schema().keyFieldCount);
        bool found = false;
        for (size_t i = 0; i < raws.size(); ++i) {
            found = found || pdx::Table(db).value(raws[i], 0) == Value(t.codec().toUtf8(c.key));
            if (i == 0) continue;
            auto r = c2->compareKeys(key, raws[i - 1], raws[i]);
            if (!r.unknown) EXPECT_EQ(r.order, -1) << "records " << i << " and " << i + 1;
        }
        EXPECT_TRUE(found);
        for (const auto& p : pdxtest::checkProblems(db))
            EXPECT_NE(std::find(problemsBefore.begin(), problemsBefore.end(), p), problemsBefore.end())
                << "new problem: " << p;
        pdxtest::expectPxlibAgrees(db);
    }
}

// A sort order no sample shows keeps a table with text keys read-only, naming the sort order.
TEST(CollationWrites, AnUnknownSortOrderKeepsTextKeysReadOnly) {
    pdxtest::TempDir dir("coll");
    pdx::CreateOptions o;
    o.keyFieldCount = 1;
    o.sortOrder = 0xB7;
    o.sortOrderName = "intl";
    const auto db = dir / "INTL.DB";
    pdx::createTable(db, {pdx::Field{"Name", FieldType::Alpha, 10}}, o);
    const std::string why = pdx::readOnlyReason(db, pdx::Table(db).header());
    EXPECT_NE(why.find("intl"), std::string::npos) << why;
    EXPECT_THROW(pdx::TableWriter{db}, pdx::ReadOnlyError);
}

}  // namespace
