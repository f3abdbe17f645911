// pdx sample: the demo database it writes reads back whole, consistent and in code page 932,
// pxlib agrees on it, and an existing demo is refused unless --force.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "engine/paradox/ddl/create.h"
#include "engine/paradox/format/catalog.h"
#include "engine/paradox/table/table.h"
#include "support/process.h"
#include "support/pxlib_reader.h"
#include "support/temp_dir.h"
#include "support/value_text.h"

namespace {

namespace fs = std::filesystem;
using pdx::Value;

// What the demo must hold for one table. The first keyFields entries of fields are its key, and
// the order of fields is the column order, which the tests below rely on when they read values by
// position.
struct Expected {
    const char* table;
    int64_t records;
    int keyFields;
    std::vector<std::string> fields;
};

// Built on the first call and shared from then on. The order counts: the command's report is
// compared line by line against it.
const std::vector<Expected>& expectedTables() {
    static const std::vector<Expected> tables = {
        {"顧客", 200, 1, {"顧客番号", "会社名", "担当者", "電話番号", "住所", "登録日", "備考"}},
        {"Products", 50, 1, {"ProductID", "Name", "Price", "Stock", "Discontinued", "Description"}},
        {"受注", 1000, 1, {"受注番号", "顧客番号", "受注日", "受注時刻", "合計金額", "発送済"}},
        {"受注明細", 3000, 2, {"受注番号", "行番号", "商品ID", "数量", "単価", "小計", "記録日時"}},
        {"操作ログ", 300, 0, {"日時", "内容", "メモ"}},
    };
    return tables;
}

fs::path tableIn(const fs::path& dir, const std::string& name) {
    return dir / (name + ".DB");
}

// Joins the dump of each expected table, in list order, into one string, so two states of a folder
// compare with a single ==. A failed dump is noted by EXPECT, as ASSERT cannot be used in a
// function that returns a value.
std::string dumpAll(const fs::path& dir) {
    std::string all;
    for (const auto& t : expectedTables()) {
        auto r = pdxtest::runPdx({"dump", dir.string(), t.table});
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        all += r.out;
    }
    return all;
}

// Whole contents keyed by file name, so comparing two maps shows a file added, removed or altered
// by even one byte.
std::map<std::string, std::string> filesOf(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = pdxtest::readFile(e.path());
    return files;
}

// std::get throws on a blank or on another type, so a wrong value ends the test instead of passing
// as 0.
int64_t asInt(const Value& v) {
    return std::get<int64_t>(v);
}
double asDouble(const Value& v) {
    return std::get<double>(v);
}

// One demo for all tests here: writing it is what is under test, and it takes a moment.
class SampleCommand : public ::testing::Test {
protected:
    // temp_ has to be set before dir() is called, since dir() reads it. The exit status is not
    // looked at here; each test asserts it first, so a failed run shows up with its error text in
    // every one of them.
    static void SetUpTestSuite() {
        temp_ = new pdxtest::TempDir("sample");
        result_ = new pdxtest::RunResult(pdxtest::runPdx({"sample", dir().string()}));
    }
    static void TearDownTestSuite() {
        delete result_;
        delete temp_;
    }
    // A folder that does not exist before the run: pdx sample creates it.
    static fs::path dir() { return temp_->path() / "新しいフォルダ" / "demo"; }
    static const pdxtest::RunResult& result() { return *result_; }

private:
    static pdxtest::TempDir* temp_;
    static pdxtest::RunResult* result_;
};
pdxtest::TempDir* SampleCommand::temp_ = nullptr;
pdxtest::RunResult* SampleCommand::result_ = nullptr;

TEST_F(SampleCommand, ReportsOneLinePerTable) {
    ASSERT_EQ(result().exitStatus, 0) << result().err;
    // The report goes to standard error; standard output must stay empty.
    EXPECT_EQ(result().out, "");
    std::vector<std::string> want;
    for (const auto& t : expectedTables())
        want.push_back(std::string(t.table) + ": " + std::to_string(t.records) + " 件");
    EXPECT_EQ(pdxtest::lines(result().err), want);
}

TEST_F(SampleCommand, TablesHaveTheirSchemaCountsAndCodePage) {
    ASSERT_EQ(result().exitStatus, 0) << result().err;
    auto catalog = pdx::listTables(dir());
    ASSERT_EQ(catalog.size(), expectedTables().size());
    for (const auto& t : expectedTables()) {
        SCOPED_TRACE(t.table);
        ASSERT_NE(pdx::findTable(catalog, t.table), nullptr);
        pdx::Table table(tableIn(dir(), t.table));
        EXPECT_EQ(table.codePage(), 932);
        EXPECT_EQ(table.header().codePage, 932);
        EXPECT_EQ(table.recordCount(), t.records);
        EXPECT_EQ(table.schema().keyFieldCount, t.keyFields);
        std::vector<std::string> names;
        for (const auto& f : table.schema().fields) names.push_back(f.name);
        EXPECT_EQ(names, t.fields);
        // Every record decodes, blobs included.
        for (int64_t r = 0; r < table.recordCount(); ++r) ASSERT_NO_THROW(table.record(r)) << "record " << r;
    }
}

TEST_F(SampleCommand, KeyedTablesAreInStrictKeyOrder) {
    ASSERT_EQ(result().exitStatus, 0) << result().err;
    for (const auto& t : expectedTables()) {
        // Without a key there is no order to hold; the log's time order has its own test below.
        if (t.keyFields == 0) continue;
        SCOPED_TRACE(t.table);
        pdx::Table table(tableIn(dir(), t.table));
        std::vector<int64_t> previous;
        for (int64_t r = 0; r < table.recordCount(); ++r) {
            std::vector<int64_t> key;
            for (int k = 0; k < t.keyFields; ++k) key.push_back(asInt(table.value(r, k)));
            // Vectors compare field by field from the left, so a two-field key runs (1, 1), (1,
            // 2), (2, 1). Strictly less also rules out two records with the same key.
            if (r > 0) ASSERT_LT(previous, key) << "record " << r;
            previous = key;
        }
    }
}

// Reads the referred-to tables into maps first, then walks the referring ones: customers before
// orders, products and orders before lines.
TEST_F(SampleCommand, TablesReferToEachOtherConsistently) {
    ASSERT_EQ(result().exitStatus, 0) << result().err;
    pdx::Table customers(tableIn(dir(), "顧客")), products(tableIn(dir(), "Products")), orders(tableIn(dir(), "受注")),
        lines(tableIn(dir(), "受注明細"));

    std::set<int64_t> customerIds;
    std::set<std::string> companies;
    for (int64_t r = 0; r < customers.recordCount(); ++r) {
        customerIds.insert(asInt(customers.value(r, 0)));
        companies.insert(std::get<std::string>(customers.value(r, 1)));
    }
    // The set drops duplicates, so the sizes match only when no name occurs twice.
    EXPECT_EQ(companies.size(), size_t(customers.recordCount())) << "company names repeat";

    std::map<int64_t, double> price;
    for (int64_t r = 0; r < products.recordCount(); ++r)
        price[asInt(products.value(r, 0))] = asDouble(products.value(r, 2));

    std::map<int64_t, double> orderTotal;
    for (int64_t r = 0; r < orders.recordCount(); ++r) {
        const auto v = orders.record(r);
        EXPECT_TRUE(customerIds.count(asInt(v[1]))) << "order " << asInt(v[0]) << " names customer " << asInt(v[1]);
        orderTotal[asInt(v[0])] = asDouble(v[4]);
    }

    std::map<int64_t, double> sumOfLines;
    for (int64_t r = 0; r < lines.recordCount(); ++r) {
        const auto v = lines.record(r);
        const int64_t order = asInt(v[0]), product = asInt(v[2]), quantity = asInt(v[3]);
        // These two stop the test rather than carry on, because price[product] below would quietly
        // add a missing product at price 0.
        ASSERT_TRUE(orderTotal.count(order)) << "line " << r << " names order " << order;
        ASSERT_TRUE(price.count(product)) << "line " << r << " names product " << product;
        EXPECT_GT(quantity, 0);
        // Only an upper bound: a line may sell for less than the list price.
        EXPECT_LE(asDouble(v[4]), price[product]) << "line " << r << " sells above the list price";
        // Compared with no tolerance, so the stored subtotal must be the very double the product
        // gives, as with 3 * 120 = 360.
        EXPECT_EQ(asDouble(v[5]), double(quantity) * asDouble(v[4])) << "line " << r;
        sumOfLines[order] += asDouble(v[5]);
    }
    // Each line's order was found in orderTotal above, so equal sizes mean that every order has at
    // least one line.
    EXPECT_EQ(sumOfLines.size(), orderTotal.size()) << "an order without lines";
    for (const auto& [order, total] : orderTotal) EXPECT_EQ(sumOfLines[order], total) << "order " << order;
}

// The table has no key, so this is the order its records are stored in.
TEST_F(SampleCommand, LogHoldsLongMemosInTimeOrder) {
    ASSERT_EQ(result().exitStatus, 0) << result().err;
    pdx::Table log(tableIn(dir(), "操作ログ"));
    int longMemos = 0;
    double previous = 0;
    for (int64_t r = 0; r < log.recordCount(); ++r) {
        const auto v = log.record(r);
        const double at = std::get<pdx::Timestamp>(v[0]).ms;
        // Equal times may follow each other; only a step back fails.
        EXPECT_LE(previous, at) << "record " << r;
        previous = at;
        // A blank memo is no string and is not counted. Length is measured in code page 932 bytes,
        // not UTF-8: 700 kanji are 2100 bytes in UTF-8 but 1400 in 932, which is not over the
        // limit.
        if (const auto* memo = std::get_if<std::string>(&v[2]))
            longMemos += pdxtest::iconvFromUtf8(*memo, 932).size() > 2048;
    }
    EXPECT_GE(longMemos, 3);
}

// pxlib reads the same headers and the same non-blob values (it is never given the .MB).
TEST_F(SampleCommand, PxlibReadsTheSameValues) {
    ASSERT_EQ(result().exitStatus, 0) << result().err;
    for (const auto& t : expectedTables()) {
        SCOPED_TRACE(t.table);
        const fs::path db = tableIn(dir(), t.table);
        pdx::Table table(db);
        pdxtest::PxTable px = pdxtest::readWithPxlib(db);
        EXPECT_EQ(px.codePage, 932);
        ASSERT_EQ(px.recordCount, table.recordCount());
        // The counts are asserted because the loops below index into these vectors.
        ASSERT_EQ(px.records.size(), size_t(table.recordCount()));
        ASSERT_EQ(px.fields.size(), t.fields.size());
        for (size_t f = 0; f < t.fields.size(); ++f) {
            // pxlib hands back the name in the table's own code page, so the expected one is
            // converted before comparing.
            EXPECT_EQ(px.fields[f].name, pdxtest::iconvFromUtf8(t.fields[f], 932));
            EXPECT_EQ(px.fields[f].type, int(table.schema().fields[f].type));
        }
        const int64_t n = table.recordCount();
        // A spread of records instead of all: with 200 records these are 0, 1, 66, 100 and 199.
        for (int64_t r : {int64_t(0), int64_t(1), n / 3, n / 2, n - 1}) {
            const auto ours = table.record(r);
            for (size_t f = 0; f < ours.size(); ++f) {
                const auto& cell = px.records[size_t(r)][f];
                const auto text = pdxtest::dumpText(ours[f]);
                SCOPED_TRACE("record " + std::to_string(r) + " field " + t.fields[f]);
                switch (cell.kind) {
                    case pdxtest::PxCell::Kind::Value:
                        EXPECT_EQ(text, std::optional<std::string>(cell.text));
                        break;
                    case pdxtest::PxCell::Kind::Null:
                    // Both kinds stand for a field that our reader must give as blank.
                    case pdxtest::PxCell::Kind::NullMisread:
                        EXPECT_EQ(text, std::nullopt);
                        break;
                    case pdxtest::PxCell::Kind::Blob:
                        // With no .MB given there is no content to compare, so only the field's
                        // type is checked.
                        EXPECT_TRUE(pdx::isBlobType(table.schema().fields[f].type));
                        break;
                    case pdxtest::PxCell::Kind::Unreliable:
                        // No value of the demo may be one that pxlib cannot be relied on for, so
                        // this counts as a failure.
                        ADD_FAILURE() << "pxlib cannot read it: " << cell.text;
                        break;
                }
            }
        }
    }
}

// One folder goes through a first run, a refused one, a refused one with files removed, and a
// forced one. Each step builds on what the last left behind, so their order matters.
TEST(SampleCommandRerun, RefusesAnExistingDemoAndReplacesItWithForce) {
    pdxtest::TempDir temp("sample-rerun");
    const fs::path dir = temp.path();
    // A table of the user's own, which --force must leave alone.
    pdx::createTable(dir / "自分の表.DB", {{"番号", pdx::FieldType::Long, 0}}, pdx::CreateOptions{});

    auto first = pdxtest::runPdx({"sample", dir.string()});
    ASSERT_EQ(first.exitStatus, 0) << first.err;
    // Taken after the first run, so it covers the demo and the separate table alike.
    const auto before = filesOf(dir);
    const std::string dump = dumpAll(dir);

    auto again = pdxtest::runPdx({"sample", dir.string()});
    EXPECT_EQ(again.exitStatus, 1);
    EXPECT_NE(again.err.find("--force"), std::string::npos) << again.err;
    EXPECT_NE(again.err.find("顧客.DB"), std::string::npos) << again.err;
    // Compared inside EXPECT_TRUE, as EXPECT_EQ would print the binary contents of all files on a
    // mismatch.
    EXPECT_TRUE(filesOf(dir) == before) << "a refused run changed the folder";

    // A leftover of one demo table alone is in the way too.
    for (const char* stale : {"Products.DB", "Products.PX", "Products.MB"}) fs::remove(dir / stale);
    fs::remove(dir / "顧客.DB");
    fs::remove(dir / "顧客.PX");
    auto partial = pdxtest::runPdx({"sample", dir.string()});
    EXPECT_EQ(partial.exitStatus, 1) << "顧客.MB is still there";
    // All of Products was removed above, so its absence shows that the refusal came before that
    // table was written.
    EXPECT_FALSE(fs::exists(dir / "Products.DB"));

    auto forced = pdxtest::runPdx({"sample", "--force", dir.string()});
    ASSERT_EQ(forced.exitStatus, 0) << forced.err;
    // The dumped text is compared, not the files, so the values must repeat from run to run while
    // the bytes around them are not held to it.
    EXPECT_EQ(dumpAll(dir), dump) << "the demo is not the same from run to run";
    EXPECT_EQ(pdxtest::readFile(dir / "自分の表.DB"), before.at("自分の表.DB"));
    // The five demo tables and the one created before them, six in all.
    EXPECT_EQ(pdx::listTables(dir).size(), expectedTables().size() + 1);
}

// Wrong usage exits with 2, apart from the 1 of a refused run.
TEST(SampleCommandRerun, NeedsExactlyOneFolder) {
    EXPECT_EQ(pdxtest::runPdx({"sample"}).exitStatus, 2);
    pdxtest::TempDir temp("sample-args");
    EXPECT_EQ(pdxtest::runPdx({"sample", (temp / "a").string(), (temp / "b").string()}).exitStatus, 2);
    // The arguments are turned down before the first folder is created.
    EXPECT_FALSE(fs::exists(temp / "a"));
}

}  // namespace
