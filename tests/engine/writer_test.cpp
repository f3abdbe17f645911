// TableWriter and createTable: values come back as written (through our reader and pxlib), keyed
// tables stay in key order with a .PX pxlib can use, tables written by pxlib and copies of real
// tables stay readable after our changes, and refused changes leave every file untouched.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/paradox/ddl/create.h"
#include "engine/paradox/table/table.h"
#include "engine/paradox/write/writer.h"
#include "support/process.h"
#include "support/samples.h"
#include "support/temp_dir.h"
#include "support/value_text.h"
#include "support/writer_support.h"

extern "C" {
#include <paradox.h>
}

namespace {

using pdx::Field;
using pdx::FieldType;
using pdx::Value;
using pdxtest::Records;
using pdxtest::TempDir;

// The size is narrowed to one byte, so it must stay within 0 to 255. For Bcd it is the number of
// decimals, not a width. Types of fixed width leave it at 0.
Field field(const std::string& name, FieldType type, int size = 0) {
    return Field{name, type, uint8_t(size)};
}

// Nothing checks the range here, so a test can also build a date that the writer must refuse, such
// as date(10000, 1, 1), which is one day past the last valid number 3652059.
pdx::Date date(int y, int m, int d) {
    return pdx::Date{pdx::daysFromCivil(y, m, d)};
}
// The product is taken in double because milliseconds since day zero are far beyond 32 bits. For
// 2020-02-01 01:00:01 it is 737456 * 86400000 + 3601000 = 63716202001000.
pdx::Timestamp stamp(pdx::Date d, int32_t msOfDay) {
    return pdx::Timestamp{double(d.days) * 86400000.0 + msOfDay};
}

// Repeatable bytes for blob tests. The i / 253 term is there because i * 7 alone repeats after 256
// bytes. With it, positions 256 apart differ by 1 or 2, so a chunk read from the wrong place does
// not look right by chance. Different seeds shift the whole sequence by 13 each.
std::string pattern(size_t size, int seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = char((i * 7 + size_t(seed) * 13 + i / 253) & 0xFF);
    return s;
}

// Plain ASCII letters, so the length is the same in characters and in code page bytes. text(28)
// runs from a to z and ends in "ab"; size 0 gives an empty string.
std::string text(size_t size, char first = 'a') {
    std::string s(size, ' ');
    for (size_t i = 0; i < size; ++i) s[i] = char(first + i % 26);
    return s;
}

// Values equal as the engine compares them; -0.0 and 0.0 differ here on purpose only by sign.
bool sameValue(const Value& a, const Value& b) {
    // Two doubles match when their bits do, which lets a NaN match itself. Equal values with
    // different bits are 0.0 and -0.0, and the test for zero rejects that pair. This is why the
    // number cases must list 0.0 as the expected result of a written -0.0.
    if (const auto* x = std::get_if<double>(&a))
        if (const auto* y = std::get_if<double>(&b)) return std::memcmp(x, y, sizeof *x) == 0 || (*x == *y && *x != 0);
    return a == b;
}

// The ASSERTs leave only this helper, not the test that called it, so a caller goes on after a
// size mismatch. That mismatch prints the records read, since comparing them by index would no
// longer mean much.
void expectRecords(const Records& expected, const Records& actual) {
    ASSERT_EQ(expected.size(), actual.size()) << pdxtest::describeRecords(actual);
    for (size_t r = 0; r < expected.size(); ++r) {
        ASSERT_EQ(expected[r].size(), actual[r].size());
        for (size_t f = 0; f < expected[r].size(); ++f)
            EXPECT_TRUE(sameValue(expected[r][f], actual[r][f]))
                << "record " << r << " field " << f << ": expected " << pdxtest::describe(expected[r][f]) << ", read "
                << pdxtest::describe(actual[r][f]);
    }
}

// A table passes when the checker reports no problem at all. Only the first problem is printed, so
// a failure may hide further ones.
void expectClean(const std::filesystem::path& db) {
    auto problems = pdxtest::checkProblems(db);
    EXPECT_TRUE(problems.empty()) << db << ": " << (problems.empty() ? "" : problems.front());
}

// --- 1, 2: every type round trips through our reader and pxlib ----------------------------

struct RoundTripCase {
    const char* name;
    Field field;
    // One value per record. The test adds the Row number in front of it.
    std::vector<Value> written;
    // When given, it must be as long as the written list, because both are read with the same
    // index.
    std::vector<Value> expected;  // empty: as written
    // It governs the field name as well as the values, since the table is created with it.
    int codePage = 932;
};

// The table of inputs for the round trip test. A case needs its own expected list where reading
// gives something else than was written: an empty string comes back as NULL, -0.0 as 0.0, and a
// NULL autoincrement value as the next number.
std::vector<RoundTripCase> roundTripCases() {
    // Despite its name this is the largest finite double, not infinity.
    const double inf = std::numeric_limits<double>::max();
    const double tiny = std::numeric_limits<double>::denorm_min();
    const pdx::Date first = date(1, 1, 1), last = date(9999, 12, 31);
    // 32 digits fill a Bcd value. The cases split them differently: 32 before the point with 0
    // decimals, 30 + 2 with 2 decimals, and all 32 behind the point with 32 decimals.
    const std::string big32(32, '9');
    // Values sit on the edges of what a field holds. Short and Long stop at -32767 and -2147483647
    // because the lowest bit pattern means NULL. The cp932 text of five double-byte characters is
    // exactly 10 bytes. The memo lengths 10 and 11, and 2048 and 2049, are pairs on either side of
    // a change in how the text is stored.
    return {
        {"alpha width 1", field("A", FieldType::Alpha, 1), {std::string("a"), std::string("Z"), {}}},
        {"alpha width 255", field("A", FieldType::Alpha, 255), {text(255), text(254, 'A'), {}}},
        {"alpha empty is NULL", field("A", FieldType::Alpha, 10), {std::string("")}, {Value{}}},
        {"alpha cp932 double-byte text filling the field",
         field("名前", FieldType::Alpha, 10),
         {std::string("日本語テキ"), std::string("ｱｲｳｴｵｶｷｸｹｺ"), std::string("漢字ab")}},
        {"alpha cp1252", field("A", FieldType::Alpha, 12), {std::string("Ünïcödé €"), std::string("ÿ")}, {}, 1252},
        {"short limits", field("S", FieldType::Short), {int64_t(32767), int64_t(-32767), int64_t(0), int64_t(1), {}}},
        {"long limits",
         field("L", FieldType::Long),
         {int64_t(2147483647), int64_t(-2147483647), int64_t(0), int64_t(-1), {}}},
        {"number edge doubles",
         field("N", FieldType::Number),
         {-0.0, 0.0, tiny, -tiny, std::numeric_limits<double>::min(), inf, -inf, 1e-300, -123.456, {}},
         {0.0, 0.0, tiny, -tiny, std::numeric_limits<double>::min(), inf, -inf, 1e-300, -123.456, {}}},
        {"currency", field("C", FieldType::Currency), {-0.0, 12.34, -12.34, 1e15, {}}, {0.0, 12.34, -12.34, 1e15, {}}},
        {"date limits", field("D", FieldType::Date), {first, last, date(2020, 2, 29), date(1899, 12, 30), {}}},
        {"time limits", field("T", FieldType::Time), {pdx::Time{0}, pdx::Time{86399999}, pdx::Time{3601000}, {}}},
        {"timestamp limits",
         field("TS", FieldType::Timestamp),
         {stamp(first, 0), stamp(last, 86399999), stamp(date(2020, 2, 1), 3601000), {}}},
        {"logical", field("B", FieldType::Logical), {true, false, {}}},
        {"bcd 0 decimals",
         field("D0", FieldType::Bcd, 0),
         {pdx::Decimal{"0"}, pdx::Decimal{"-1"}, pdx::Decimal{big32}, pdx::Decimal{"-" + big32}, {}}},
        {"bcd 2 decimals",
         field("D2", FieldType::Bcd, 2),
         {pdx::Decimal{"0.00"},
          pdx::Decimal{"12.30"},
          pdx::Decimal{"-0.01"},
          pdx::Decimal{"-" + std::string(30, '8') + ".12"},
          {}}},
        {"bcd 32 decimals",
         field("D32", FieldType::Bcd, 32),
         {pdx::Decimal{"0." + std::string(31, '0') + "1"},
          pdx::Decimal{"-0." + big32},
          pdx::Decimal{"0." + std::string(32, '0')},
          {}}},
        {"bytes",
         field("Y", FieldType::Bytes, 8),
         {pdx::Bytes{std::string("\xff\x00\x01\x80\x00\x00\x00\x7f", 8)},
          pdx::Bytes{std::string(8, '\xff')},
          pdx::Bytes{std::string("\x00\x00\x00\x00\x00\x00\x00\x01", 8)},
          {}}},
        {"bytes width 1", field("Y", FieldType::Bytes, 1), {pdx::Bytes{"\x01"}, pdx::Bytes{"\xff"}, {}}},
        {"autoincrement numbers",
         field("Id", FieldType::AutoIncrement),
         {{}, {}, int64_t(100), {}},
         {int64_t(1), int64_t(2), int64_t(100), int64_t(101)}},
        {"memo inline, sub-allocated and single-block",
         field("M", FieldType::Memo, 20),
         {std::string("short"),
          text(10),
          text(11),
          text(2048),
          text(2049),
          text(10000, 'A'),
          std::string("日本語のメモ"),
          std::string(""),
          {}},
         {std::string("short"), text(10), text(11), text(2048), text(2049), text(10000, 'A'),
          std::string("日本語のメモ"), Value{}, Value{}}},
        {"binary blob",
         field("Bin", FieldType::Binary, 30),
         {pdx::Bytes{pattern(5, 1)}, pdx::Bytes{pattern(300, 2)}, pdx::Bytes{pattern(5000, 3)}, {}}},
        {"formatted memo blob", field("F", FieldType::FormattedMemo, 30), {pdx::Bytes{pattern(700, 4)}, {}}},
        {"ole blob", field("O", FieldType::Ole, 30), {pdx::Bytes{pattern(2100, 5)}, {}}},
        {"graphic blob without leader",
         field("G", FieldType::Graphic, 10),
         {pdx::Bytes{pattern(1, 6)}, pdx::Bytes{pattern(9000, 7)}, {}}},
    };
}

// Each case gets its own table in one shared folder and is checked three times: through the writer
// while changes are pending, through a fresh reader after the commit, and through pxlib.
TEST(WriterRoundTrip, EveryTypeAndEdgeValueReadsBackThroughOurReaderAndPxlib) {
    TempDir dir("wrt");
    int n = 0;
    for (const auto& c : roundTripCases()) {
        SCOPED_TRACE(c.name);
        // Each value sits beside a Long row number, so the record order is checked as well.
        const auto db = dir / ("T" + std::to_string(n++) + ".DB");
        pdx::CreateOptions o;
        o.codePage = c.codePage;
        ASSERT_NO_THROW(pdx::createTable(db, {field("Row", FieldType::Long), c.field}, o));
        Records expected;
        {
            // The block ends the writer's life before the file is opened again, so the later
            // checks see only what reached the disk.
            pdx::TableWriter w(db);
            for (size_t i = 0; i < c.written.size(); ++i) {
                w.insert({int64_t(i + 1), c.written[i]});
                // Without an expected list the written value is the expectation. Row numbers start
                // at 1 while i starts at 0, so the first record holds Row 1.
                expected.push_back({int64_t(i + 1), c.expected.empty() ? c.written[i] : c.expected[i]});
            }
            // Readable through the pending changes before they are committed.
            Records pending;
            for (int64_t i = 0; i < w.recordCount(); ++i) pending.push_back(w.record(i));
            expectRecords(expected, pending);
            w.commit();
        }
        // The same expectation as for the pending records, now read from the file. A fault in
        // encoding or in the commit would show here although the first comparison passed.
        expectRecords(expected, pdxtest::readRecords(db));
        pdxtest::expectPxlibAgrees(db);
        expectClean(db);
    }
}

// A record holding one value of every type at once, and one holding NULL everywhere.
TEST(WriterRoundTrip, AllTypesInOneKeyedRecord) {
    TempDir dir("wall");
    const auto db = dir / "ALL.DB";
    // The order of this list is the order of the values below. The autoincrement field comes first
    // because the key is taken from the leading fields.
    std::vector<Field> fields = {field("Id", FieldType::AutoIncrement),
                                 field("A", FieldType::Alpha, 20),
                                 field("S", FieldType::Short),
                                 field("L", FieldType::Long),
                                 field("N", FieldType::Number),
                                 field("C", FieldType::Currency),
                                 field("D", FieldType::Date),
                                 field("T", FieldType::Time),
                                 field("TS", FieldType::Timestamp),
                                 field("B", FieldType::Logical),
                                 field("BCD", FieldType::Bcd, 4),
                                 field("Y", FieldType::Bytes, 3),
                                 field("M", FieldType::Memo, 15),
                                 field("Bin", FieldType::Binary, 12),
                                 field("F", FieldType::FormattedMemo, 12),
                                 field("O", FieldType::Ole, 12),
                                 field("G", FieldType::Graphic, 12)};
    pdx::CreateOptions o;
    o.keyFieldCount = 1;
    pdx::createTable(db, fields, o);
    // The decimal is written with exactly the four decimals of its field, -12.3400, because the
    // comparison is with the text read back. The blobs range from 1 to 2500 bytes, so short and
    // long ones share a record.
    const std::vector<Value> full = {int64_t(1),
                                     std::string("テスト"),
                                     int64_t(-5),
                                     int64_t(7),
                                     2.5,
                                     3.25,
                                     date(1996, 5, 4),
                                     pdx::Time{3601000},
                                     stamp(date(2020, 2, 1), 3601000),
                                     true,
                                     pdx::Decimal{"-12.3400"},
                                     pdx::Bytes{"\x01\x02\x03"},
                                     text(3000),
                                     pdx::Bytes{pattern(40, 1)},
                                     pdx::Bytes{pattern(1, 2)},
                                     pdx::Bytes{pattern(2500, 3)},
                                     pdx::Bytes{pattern(100, 4)}};
    // A default Value is NULL. Sizing the list from the fields keeps the two in step when a field
    // is added.
    std::vector<Value> nulls(fields.size());
    {
        pdx::TableWriter w(db);
        w.insert(full);
        w.insert(nulls);  // the autoincrement key takes 2
        w.commit();
    }
    // The expectation has to name the number the writer gave out: record 1 was inserted with an
    // explicit 1, so the NULL key after it becomes 2.
    nulls[0] = int64_t(2);
    expectRecords({full, nulls}, pdxtest::readRecords(db));
    pdxtest::expectPxlibAgrees(db);
    expectClean(db);
}

// --- 2: a keyed table big enough for a two-level .PX ----------------------------------------

TEST(WriterPxlib, ThousandsOfShuffledKeysNeedATwoLevelIndexThatPxlibFollows) {
    TempDir dir("wbig");
    const auto db = dir / "BIG.DB";
    // 4 records of 969 bytes per 4 KiB block: a few thousand records take more data blocks than
    // one index block of 4-byte keys can list (409).
    pdx::CreateOptions o;
    o.keyFieldCount = 1;
    o.blockSizeKiB = 4;
    pdx::createTable(
        db,
        {field("Id", FieldType::Long), field("A", FieldType::Alpha, 255), field("B", FieldType::Alpha, 255),
         field("C", FieldType::Alpha, 255), field("D", FieldType::Alpha, 200)},
        o);
    // 2400 records at 4 per block need at least 600 data blocks, well over the 409 that one index
    // block lists. Fewer than 1640 records could fit under a single index block and the test would
    // lose its point.
    std::vector<int> keys(2400);
    std::iota(keys.begin(), keys.end(), 1);
    // The fixed seed gives the same order on each run with the same standard library, so a failure
    // can be repeated.
    std::mt19937 rng(7);
    std::shuffle(keys.begin(), keys.end(), rng);
    {
        pdx::TableWriter w(db);
        for (size_t i = 0; i < keys.size(); ++i) {
            // Keys are multiples of 3, from 3 to 7200, so the key and the record's position are
            // different numbers and cannot be mixed up unnoticed.
            int k = keys[i] * 3;
            w.insert({int64_t(k), "a" + std::to_string(k), {}, text(size_t(k % 200)), "d" + std::to_string(k)});
            // Committing after each 300 inserts makes the index grow over several commits instead
            // of being built once from the finished table.
            if (i % 300 == 299) w.commit();
        }
        // With 2400 keys the loop has already committed at i = 2399. This call covers a key count
        // that is not a multiple of 300.
        w.commit();
    }
    pdx::Table t(db);
    ASSERT_EQ(t.recordCount(), int64_t(keys.size()));
    // Guards the premise of the test: with 409 blocks or fewer, one index level would do and the
    // check of indexLevels would fail for the wrong reason.
    ASSERT_GT(t.blocks().size(), 409u);
    // Record i must hold key 3 * (i + 1): record 0 holds 3, record 2399 holds 7200. Checking field
    // A too shows that the rest of the record moved along with its key.
    for (int64_t i = 0; i < t.recordCount(); ++i) {
        auto r = t.record(i);
        ASSERT_EQ(r[0], Value{int64_t(3 * (i + 1))}) << "record " << i << " is out of key order";
        ASSERT_EQ(r[1], Value{"a" + std::to_string(3 * (i + 1))});
    }
    // The .PX starts with a table header of its own, so the same header reader works on it. The
    // dereference relies on the companion existing, which holds because the table was created with
    // a key.
    pdx::TableHeader px = pdx::readTableHeader(pdx::File(*pdx::findCompanion(db, ".PX")));
    EXPECT_EQ(px.indexLevels, 2);
    pdxtest::expectPxlibAgrees(db);
    expectClean(db);
}

// --- 3: tables pxlib wrote, changed by us -------------------------------------------------

struct PxlibField {
    const char* name;
    char type;
    int size;
};

// Writes a 7.x table with pxlib: rows of (Id Long, Name Alpha 20, Qty Short, Price Number,
// Day Date, Ok Logical).
void writeWithPxlib(const std::filesystem::path& db, bool keyed, int rows) {
    // These entries fix the record layout that the offsets further down are written for: a change
    // of order or size here must be repeated there and in pxlibRow.
    static const PxlibField spec[] = {{"Id", pxfLong, 4},      {"Name", pxfAlpha, 20}, {"Qty", pxfShort, 2},
                                      {"Price", pxfNumber, 8}, {"Day", pxfDate, 4},    {"Ok", pxfLogical, 1}};
    const int n = int(std::size(spec));
    // pxlib must be initialised before a document is made with PX_new.
    PX_boot();
    pxdoc_t* doc = PX_new();
    ASSERT_NE(doc, nullptr);
    // The array and the names come from the document's own allocator because pxlib takes them over
    // and releases them with the document. Memory from new or a std::string would be freed the
    // wrong way.
    auto* fields = static_cast<pxfield_t*>(doc->malloc(doc, sizeof(pxfield_t) * size_t(n), "fields"));
    for (int i = 0; i < n; ++i) {
        fields[i].px_fname = static_cast<char*>(doc->malloc(doc, std::strlen(spec[i].name) + 1, "name"));
        std::strcpy(fields[i].px_fname, spec[i].name);
        fields[i].px_ftype = spec[i].type;
        fields[i].px_flen = spec[i].size;
        fields[i].px_fdc = 0;
    }
    // An ASSERT here returns from this helper only, so the caller has to ask HasFatalFailure
    // before it uses the table.
    ASSERT_EQ(PX_create_file(doc, fields, n, db.c_str(), keyed ? pxfFileTypIndexDB : pxfFileTypNonIndexDB), 0);
    if (keyed) PX_set_value(doc, "numprimkeys", 1);
    // The size comes from pxlib and must match the field list: 4 + 20 + 2 + 8 + 4 + 1 = 39 bytes.
    std::vector<char> rec(size_t(PX_get_recordsize(doc)));
    for (int r = 1; r <= rows; ++r) {
        // The buffer is reused, so it is cleared for each row. Otherwise bytes of the row before
        // could remain behind a shorter value.
        std::fill(rec.begin(), rec.end(), 0);
        char* p = rec.data();
        // The offsets are running sums of the field sizes: 0, 4, 24, 26, 34 and 38. Keys go up in
        // tens, which leaves gaps for a later insert between two rows.
        PX_put_data_long(doc, p, 4, r * 10);
        std::string name = "row " + std::to_string(r);
        PX_put_data_alpha(doc, p + 4, 20, name.data());
        PX_put_data_short(doc, p + 24, 2, short(r));
        PX_put_data_double(doc, p + 26, 8, r * 1.5);
        // pxlib and the engine count days alike, with 0001-01-01 as day 1, so the number can be
        // stored as it is. 2000-01-01 is 730120, which makes row 1 fall on day 730121.
        PX_put_data_long(doc, p + 34, 4, pdx::daysFromCivil(2000, 1, 1) + r);
        PX_put_data_byte(doc, p + 38, 1, char(r % 2));
        ASSERT_GE(PX_put_record(doc, rec.data()), 0);
    }
    PX_close(doc);
    PX_delete(doc);
}

// The engine's view of the row that writeWithPxlib stores for the same r, so the two must be
// changed together. Row 40, for example, is key 400, "row 40", 40, 60.0, 40 days after 2000-01-01,
// false.
std::vector<Value> pxlibRow(int r) {
    return {
        int64_t(r * 10), "row " + std::to_string(r), int64_t(r), r * 1.5, pdx::Date{pdx::daysFromCivil(2000, 1, 1) + r},
        bool(r % 2)};
}

// Runs the same three changes on an unkeyed and a keyed table, with a plain list of records
// changed in parallel as the expectation.
TEST(WriterPxlib, TablesPxlibWroteStayReadableByPxlibAfterOurChanges) {
    for (bool keyed : {false, true}) {
        SCOPED_TRACE(keyed ? "keyed" : "unkeyed");
        TempDir dir("wpx");
        const auto db = dir / "PXW.DB";
        writeWithPxlib(db, keyed, 150);
        // Stops here when writing the table failed inside the helper, since the helper's own
        // ASSERT could not end this test.
        ASSERT_FALSE(HasFatalFailure());
        Records expected;
        for (int r = 1; r <= 150; ++r) expected.push_back(pxlibRow(r));
        // Shows that the starting point reads correctly, so that a later difference can be put
        // down to our changes.
        expectRecords(expected, pdxtest::readRecords(db));
        // Taken before the writer opens the table, to compare with the header after the commit.
        const auto before = pdx::Table(db).header();
        {
            pdx::TableWriter w(db);
            auto changed = pxlibRow(40);
            changed[1] = std::string("changed");
            changed[3] = Value{};
            // Index 39 is row 40, because rows count from 1. The update and the removal come
            // before the insert: in the keyed table, key 75 lands at index 7 and would push both
            // targets up by one.
            w.update(39, changed);
            // Index 99 is row 100, with key 1000. The update before it keeps its key, so no
            // position has moved yet.
            w.remove(99);
            std::vector<Value> added = pxlibRow(7);
            added[0] = int64_t(75);  // between rows 7 and 8
            w.insert(added);
            w.commit();
            expected[39] = changed;
            expected.erase(expected.begin() + 99);
            // Key 75 belongs after the seven rows with keys 10 to 70, which is index 7. Without a
            // key there is no order to keep and the record goes to the end.
            if (keyed)
                expected.insert(expected.begin() + 7, added);
            else
                expected.push_back(added);
        }
        expectRecords(expected, pdxtest::readRecords(db));
        const auto after = pdx::Table(db).header();
        EXPECT_EQ(after.versionId, before.versionId);
        EXPECT_EQ(after.blockSizeKiB, before.blockSizeKiB);
        EXPECT_EQ(after.codePage, before.codePage);
        EXPECT_EQ(after.sortOrder, before.sortOrder);
        pdxtest::expectPxlibAgrees(db);
        expectClean(db);
    }
}

// --- 4: copies of real tables --------------------------------------------------------------

const std::string kRes = "leonhad_paradoxdriver/src/test/resources/";

// A key value no record has: above every key for numbers, "~" first for text.
Value unusedKey(const Field& f, const Records& records, int salt) {
    // The text is cut to the field's width: salt 1 gives "~1", or just "~" in a field one byte
    // wide.
    if (f.type == FieldType::Alpha) {
        std::string s = "~" + std::to_string(salt);
        return s.substr(0, size_t(f.width()));
    }
    // Starting at 0 means that a table with only negative or NULL keys still gets a positive one.
    // Keys 3, 8 and 5 with salt 1 give 9.
    int64_t top = 0;
    double topD = 0;
    for (const auto& r : records) {
        // Only the first field is looked at. That is enough for a key of several fields, because a
        // new value in the first makes the whole key new. A NULL matches neither type and is
        // passed over.
        if (const auto* i = std::get_if<int64_t>(&r[0])) top = std::max(top, *i);
        if (const auto* d = std::get_if<double>(&r[0])) topD = std::max(topD, *d);
    }
    // Number and Currency values are doubles in a record, so their key must be returned as a
    // double and not as an integer.
    if (f.type == FieldType::Number || f.type == FieldType::Currency) return topD + salt;
    return top + salt;
}

// A value for a non-key field different from `old`.
Value otherValue(const Field& f, const Value& old) {
    switch (f.type) {
        case FieldType::Alpha:
            return isNull(old) ? Value{std::string("x")} : Value{};
        case FieldType::Memo:
            return text(3000);  // a single-block value
        default:
            return isNull(old) ? old : Value{};
    }
}

// The keyed flag must agree with the real table, because it decides whether the copied record gets
// a new key before it is inserted.
struct SampleCase {
    std::string table;
    bool keyed;
};

// Makes one update, one insert and one delete in a copy of each table, then checks records, header
// and companion files against their state before.
TEST(WriterSamples, CopiesOfRealTablesTakeInsertUpdateDeleteAndKeepTheirFormat) {
    const std::vector<SampleCase> cases = {
        {kRes + "db/ORDERS.DB", true},    {kRes + "geog/County.DB", true},     {kRes + "fields/long.db", true},
        {kRes + "db/CONTACTS.DB", false}, {kRes + "areas/AREACODE.DB", false}, {kRes + "areas/STATES.DB", true},
        {kRes + "fields/memo.db", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        TempDir dir("wsam");
        const auto db = pdxtest::copyTable(pdxtest::samplePath(c.table), dir.path());
        // Real tables may come with problems of their own. They are noted first so that only new
        // ones count as failures.
        const auto problemsBefore = pdxtest::checkProblems(db);
        const Records original = pdxtest::readRecords(db);
        // Record 0 is copied and record 1 updated, so two records are the least the steps below
        // can work with.
        ASSERT_GE(original.size(), 2u);
        pdx::TableHeader before = pdx::Table(db).header();
        // The raw header bytes are kept besides the parsed header, since a changed byte that no
        // parsed field covers would go unnoticed otherwise.
        const std::string headerBefore = pdxtest::readFile(db).substr(0, before.headerSize);

        Records expected = original;
        {
            pdx::TableWriter w(db);
            const auto& fields = w.schema().fields;
            // Update: the first non-key field of record 1 (a memo gets a longer value).
            std::vector<Value> changed = original[1];
            // Key fields lead the record, so keyFieldCount is the index of the first field outside
            // the key, or 0 in an unkeyed table. The loop then prefers a memo, the last one if
            // there are several.
            size_t target = size_t(w.schema().keyFieldCount);
            for (size_t f = target; f < fields.size(); ++f)
                if (fields[f].type == FieldType::Memo) target = f;
            // In a table made of key fields only, target equals the field count. The record is
            // then written back unchanged.
            if (target < fields.size()) changed[target] = otherValue(fields[target], changed[target]);
            w.update(1, changed);
            expected[1] = changed;
            // Insert: a copy of record 0 under a new key (unkeyed: appended).
            std::vector<Value> added = original[0];
            if (c.keyed) added[0] = unusedKey(fields[0], original, 1);
            // This overrides the key chosen above: with NULL the writer gives out the next number
            // itself.
            if (fields[0].type == FieldType::AutoIncrement) added[0] = Value{};
            // Inserting first fixes the position of the record to delete: with 10 original records
            // there are now 11, the copy at index 10 and the last original at index 9, which is
            // the count minus 2.
            w.insert(added);
            // Delete: the last original record (the copy sorts after it).
            w.remove(w.recordCount() - 2);
            w.commit();
        }
        // What the table must read now: the update, the last original record gone, the copy
        // appended (its key is above every other, or it is appended to an unkeyed table).
        expected.erase(expected.end() - 1);
        Records actual = pdxtest::readRecords(db);
        // The expectation does not contain the copy yet, hence the extra one. The copy is then
        // taken off the end and compared by itself.
        ASSERT_EQ(actual.size(), expected.size() + 1);
        std::vector<Value> added = actual.back();
        actual.pop_back();
        expectRecords(expected, actual);
        // Field 0 is left out below because it may hold the new key or a number the writer gave
        // out.
        std::vector<Value> copy = original[0];
        for (size_t f = 1; f < copy.size(); ++f)
            EXPECT_TRUE(sameValue(copy[f], added[f])) << "inserted copy, field " << f;

        pdx::TableHeader after = pdx::Table(db).header();
        EXPECT_EQ(after.versionId, before.versionId);
        EXPECT_EQ(after.headerSize, before.headerSize);
        EXPECT_EQ(after.blockSizeKiB, before.blockSizeKiB);
        EXPECT_EQ(after.codePage, before.codePage);
        EXPECT_EQ(after.sortOrder, before.sortOrder);
        EXPECT_EQ(after.sortOrderName, before.sortOrderName);
        // Past the fixed part (counters, chain ends) the header must not change at all.
        const std::string headerAfter = pdxtest::readFile(db).substr(0, before.headerSize);
        // The part that may change ends earlier in a header without an extension, at 88 bytes
        // instead of 120, so comparing from 120 there would leave 32 bytes unchecked.
        const size_t fixedEnd = before.hasExtension() ? 0x78 : 0x58;
        EXPECT_TRUE(headerAfter.substr(fixedEnd) == headerBefore.substr(fixedEnd))
            << "header rewritten past its fixed part";
        for (const auto& p : pdxtest::checkProblems(db))
            EXPECT_NE(std::find(problemsBefore.begin(), problemsBefore.end(), p), problemsBefore.end())
                << "new problem: " << p;
        pdxtest::expectPxlibAgrees(db);
    }
}

// --- 5: keyed behaviour --------------------------------------------------------------------

class WriterKeyed : public ::testing::Test {
protected:
    // Id Long key + a 100-byte Alpha: 9 records per 1 KiB block.
    static constexpr int kPerBlock = 9;
    // A record takes 4 + 100 = 104 bytes, so nine use 936 bytes of the 1024 and a tenth would not
    // fit. kPerBlock depends on these fields and this block size and must change with them.
    void SetUp() override {
        pdx::CreateOptions o;
        o.keyFieldCount = 1;
        o.blockSizeKiB = 1;
        pdx::createTable(db(), {field("Id", FieldType::Long), field("Text", FieldType::Alpha, 100)}, o);
    }
    std::filesystem::path db() const { return dir / "KEYED.DB"; }
    static std::vector<Value> row(int id) { return {int64_t(id), "text " + std::to_string(id)}; }
    // One writer takes the keys in the order given and commits once. It is gone when the method
    // returns, so a snapshot or reader afterwards meets no open writer. A repeated key throws and
    // nothing from the call is written.
    void insertAll(const std::vector<int>& ids) {
        pdx::TableWriter w(db());
        for (int id : ids) w.insert(row(id));
        w.commit();
    }
    std::vector<int64_t> keys() const {
        std::vector<int64_t> k;
        for (const auto& r : pdxtest::readRecords(db())) k.push_back(std::get<int64_t>(r[0]));
        return k;
    }
    // The counts show how records are spread over blocks, which the record list alone does not.
    // Tests use them to tell an append from a split.
    std::vector<int> blockCounts() const {
        std::vector<int> c;
        pdx::Table t(db());
        for (const auto& b : t.blocks()) c.push_back(b.records);
        return c;
    }
    void expectHealthy() {
        expectClean(db());
        pdxtest::expectPxlibAgrees(db());
    }
    // Made with the fixture object, before SetUp runs, so db() already has a folder to point into.
    TempDir dir{"wkey"};
};

TEST_F(WriterKeyed, AscendingInsertsFillBlocksAndAppendAtTheEnd) {
    std::vector<int> ids(3 * kPerBlock);
    std::iota(ids.begin(), ids.end(), 1);
    insertAll(ids);
    // All blocks are full. Splitting the last block in half at each overflow would leave
    // half-empty blocks behind ascending inserts.
    EXPECT_EQ(blockCounts(), (std::vector<int>{kPerBlock, kPerBlock, kPerBlock}));
    expectHealthy();
}

TEST_F(WriterKeyed, InsertIntoAFullBlockInTheMiddleSplitsIt) {
    std::vector<int> ids;
    // Keys 10 to 180 fill two blocks of nine, with gaps for a key in between.
    for (int i = 1; i <= 2 * kPerBlock; ++i) ids.push_back(i * 10);
    insertAll(ids);
    insertAll({15});  // into the full first block
    // The nine records and the new one make ten, divided into 5 and 5. The second full block is
    // not touched.
    EXPECT_EQ(blockCounts(), (std::vector<int>{5, 5, kPerBlock}));
    auto k = keys();
    EXPECT_TRUE(std::is_sorted(k.begin(), k.end()));
    // The lower half has to stay in the original block, or the table would start somewhere else.
    EXPECT_EQ(pdx::Table(db()).header().firstBlock, 1);
    expectHealthy();
}

TEST_F(WriterKeyed, ShuffledInsertsEndInKeyOrderAcrossBlocks) {
    std::vector<int> ids(200);
    std::iota(ids.begin(), ids.end(), 1);
    std::mt19937 rng(3);
    std::shuffle(ids.begin(), ids.end(), rng);
    insertAll(ids);
    std::vector<int64_t> want(200);
    std::iota(want.begin(), want.end(), 1);
    EXPECT_EQ(keys(), want);
    // 200 / 9 is 22 in integer division, and 22 blocks hold only 198 records, so at least 23 are
    // needed.
    EXPECT_GT(blockCounts().size(), 200u / kPerBlock);
    EXPECT_EQ(pdx::Table(db()).header().firstBlock, 1);
    expectHealthy();
}

TEST_F(WriterKeyed, DuplicateKeyIsRefusedNamingTheKeyAndTouchesNoFile) {
    insertAll({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    // Taken when insertAll has closed its writer, and compared after the inner block has closed
    // the next one, because an open writer keeps a lock file in the folder.
    const auto before = pdxtest::snapshotFolder(dir.path());
    {
        pdx::TableWriter w(db());
        w.insert(row(50));  // pending, dropped with the failed change
        try {
            w.insert(row(7));
            ADD_FAILURE() << "duplicate key accepted";
        } catch (const pdx::KeyViolation& e) {
            EXPECT_NE(std::string(e.what()).find("Id = 7"), std::string::npos) << e.what();
        }
        // The refused insert has also discarded key 50, which was valid and still waiting.
        EXPECT_FALSE(w.pending());
        // Changing another record's key to an existing one is refused the same way.
        auto moved = row(3);
        // Index 2 holds key 3, and key 11 is already in the table. A move to another key has to
        // look for duplicates just as an insert does.
        moved[0] = int64_t(11);
        EXPECT_THROW(w.update(2, moved), pdx::KeyViolation);
        // The commit says that the insert of 50 went with the failure.
        EXPECT_THROW(w.commit(), pdx::Error);
    }
    EXPECT_EQ(pdxtest::changedFiles(before, pdxtest::snapshotFolder(dir.path())), std::vector<std::string>{});
}

TEST_F(WriterKeyed, UpdateThatChangesTheKeyMovesTheRecord) {
    std::vector<int> ids;
    for (int i = 1; i <= 30; ++i) ids.push_back(i * 10);
    insertAll(ids);
    {
        pdx::TableWriter w(db());
        auto r = row(999);
        r[1] = std::string("moved from 20");
        w.update(1, r);        // key 20 -> 999: from the first block to the end
        // The index is 28 because of the update before it: key 300 was at 29, and taking key 20
        // out of the front moved it down by one.
        w.update(28, row(5));  // key 300 -> 5: from the end to the front
        w.commit();
    }
    auto k = keys();
    EXPECT_TRUE(std::is_sorted(k.begin(), k.end()));
    EXPECT_EQ(k.front(), 5);
    EXPECT_EQ(k.back(), 999);
    // The old keys must be gone. A move that inserted the record without removing the old one
    // would still leave the keys sorted.
    EXPECT_EQ(std::count(k.begin(), k.end(), 20), 0);
    EXPECT_EQ(std::count(k.begin(), k.end(), 300), 0);
    EXPECT_EQ(pdxtest::readRecords(db()).back()[1], Value{std::string("moved from 20")});
    expectHealthy();
}

TEST_F(WriterKeyed, DeletingEverythingThenInsertingAgain) {
    std::vector<int> ids(40);
    std::iota(ids.begin(), ids.end(), 1);
    insertAll(ids);
    {
        pdx::TableWriter w(db());
        // From the front, so the first block empties again and again and must stay first.
        while (w.recordCount() > 0) {
            w.remove(0);
            // From 40 records this commits at 35, 28, 21, 14, 7 and 0, so blocks are emptied both
            // within a commit and across commits.
            if (w.recordCount() % 7 == 0) {
                w.commit();
                // The empty table is excepted because it has no first block, and its header then
                // says 0.
                if (w.recordCount() > 0) EXPECT_EQ(pdx::Table(db()).header().firstBlock, 1);
            }
        }
        w.commit();
    }
    pdx::TableHeader h = pdx::Table(db()).header();
    EXPECT_EQ(h.recordCount, 0u);
    EXPECT_EQ(h.firstBlock, 0);
    expectHealthy();
    // The first insert has to start a new chain from a header without blocks, and it must begin at
    // block 1 again.
    insertAll({3, 1, 2});
    EXPECT_EQ(keys(), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(pdx::Table(db()).header().firstBlock, 1);
    expectHealthy();
}

TEST_F(WriterKeyed, BlocksEmptiedByDeletesAreReused) {
    std::vector<int> ids(6 * kPerBlock);
    std::iota(ids.begin(), ids.end(), 1);
    insertAll(ids);
    // 54 records in six full blocks: the size that the file must not exceed later.
    const auto size = std::filesystem::file_size(db());
    {
        pdx::TableWriter w(db());
        // The index stays at 9 because the records behind a deleted one move down. The 27 removals
        // take keys 10 to 36.
        for (int i = 0; i < 3 * kPerBlock; ++i) w.remove(kPerBlock);  // empties blocks 2..4 of the chain
        w.commit();
    }
    expectHealthy();
    std::vector<int> again;
    // The new keys 1000 to 1026 lie above all that are left, so they go to the end of the table
    // and need three blocks, as many as were emptied.
    for (int i = 0; i < 3 * kPerBlock; ++i) again.push_back(1000 + i);
    insertAll(again);
    EXPECT_LE(std::filesystem::file_size(db()), size);
    EXPECT_EQ(keys().size(), ids.size());
    expectHealthy();
}

// --- 6: refused values and read-only tables -------------------------------------------------

struct RefusedCase {
    const char* name;
    int codePage;
    Field field;
    std::vector<Value> values;       // the whole record (Row, value)
    // Each of these must occur in the message, so that a user can tell which field and which value
    // was refused.
    std::vector<std::string> named;  // what the message must mention
};

// Tries each bad record as an insert and as an update, each time with a new writer, and compares
// the whole folder after each attempt.
TEST(WriterRefuses, ValuesAFieldCannotHoldLeaveEveryFileAsItWas) {
    // Many values are just past a limit. The text of five double-byte characters needs 10 bytes in
    // a field of 9, the Bcd value has 31 + 2 = 33 digits where 32 fit, and the time 86400000 is
    // one millisecond after the last one of the day.
    const std::vector<RefusedCase> cases = {
        {"short out of range", 932, field("Qty", FieldType::Short), {int64_t(1), int64_t(40000)}, {"Qty", "40000"}},
        {"short -32768 (the NULL pattern)",
         932,
         field("Qty", FieldType::Short),
         {int64_t(1), int64_t(-32768)},
         {"Qty", "-32768"}},
        {"long out of range",
         932,
         field("Big", FieldType::Long),
         {int64_t(1), int64_t(2147483648)},
         {"Big", "2147483648"}},
        {"alpha too long in code page 932 bytes",
         932,
         field("名前", FieldType::Alpha, 9),
         {int64_t(1), std::string("日本語テキ")},
         {"名前", "日本語テキ"}},
        {"character code page 1252 cannot hold",
         1252,
         field("Name", FieldType::Alpha, 20),
         {int64_t(1), std::string("漢")},
         {"Name", "漢"}},
        {"date year 10000", 932, field("Day", FieldType::Date), {int64_t(1), date(10000, 1, 1)}, {"Day", "10000"}},
        {"date text year 10000",
         932,
         field("Day", FieldType::Date),
         {int64_t(1), std::string("10000-01-01")},
         {"Day", "10000-01-01"}},
        {"time past midnight", 932, field("At", FieldType::Time), {int64_t(1), pdx::Time{86400000}}, {"At"}},
        {"bcd too many digits",
         932,
         field("Amount", FieldType::Bcd, 2),
         {int64_t(1), pdx::Decimal{std::string(31, '1') + ".00"}},
         {"Amount", std::string(31, '1')}},
        {"bcd too many decimals",
         932,
         field("Amount", FieldType::Bcd, 2),
         {int64_t(1), pdx::Decimal{"1.234"}},
         {"Amount", "1.234"}},
        {"bytes too long", 932, field("Raw", FieldType::Bytes, 2), {int64_t(1), pdx::Bytes{"abc"}}, {"Raw"}},
        {"text for a number", 932, field("Qty", FieldType::Short), {int64_t(1), std::string("many")}, {"Qty", "many"}},
        {"too few values", 932, field("Qty", FieldType::Short), {int64_t(1)}, {"値が 1 個", "フィールドは 3 個"}},
        {"too many values",
         932,
         field("Qty", FieldType::Short),
         {int64_t(1), int64_t(2), std::string("memo"), int64_t(3)},
         {"値が 4 個", "フィールドは 3 個"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("wref");
        const auto db = dir / "REF.DB";
        pdx::CreateOptions o;
        o.codePage = c.codePage;
        o.keyFieldCount = 1;
        pdx::createTable(db, {field("Row", FieldType::Long), c.field, field("Note", FieldType::Memo, 11)}, o);
        {
            pdx::TableWriter w(db);
            // Gives the update a record to change, at index 0, with a memo already stored.
            w.insert({int64_t(1), Value{}, text(500)});
            w.commit();
        }
        const auto before = pdxtest::snapshotFolder(dir.path());
        for (int how = 0; how < 2; ++how) {
            std::vector<Value> values = c.values;
            // Only two-value records are completed to the three fields of the table. The cases
            // with one and four values stay as they are, since the wrong count is what they test.
            if (values.size() == 2) values.push_back(text(800));  // a blob that must not be stored
            // The insert needs a new key, or it would be refused as a duplicate before the value
            // is looked at. The update keeps key 1, which is the record's own.
            if (how == 0) values[0] = int64_t(2);
            try {
                // Created inside the try block, so the exception destroys the writer and its lock
                // before the folder is compared.
                pdx::TableWriter w(db);
                if (how == 0)
                    w.insert(values);
                else
                    w.update(0, values);
                w.commit();
                ADD_FAILURE() << (how ? "update" : "insert") << " accepted the value";
            } catch (const pdx::ValueError& e) {
                // The catch takes only ValueError. Another kind of exception leaves the test and
                // fails it.
                for (const auto& word : c.named)
                    EXPECT_NE(std::string(e.what()).find(word), std::string::npos)
                        << e.what() << " does not name " << word;
            }
            EXPECT_EQ(pdxtest::changedFiles(before, pdxtest::snapshotFolder(dir.path())), std::vector<std::string>{});
        }
    }
}

// A change that fails takes the uncommitted ones before it along; a commit after it must say so
// rather than report them written, and the writer must go on from the files as they are.
TEST(WriterRefuses, ACommitAfterAFailedChangeSaysTheEarlierChangesAreGone) {
    TempDir dir("wlost");
    const auto db = dir / "LOST.DB";
    pdx::CreateOptions o;
    o.keyFieldCount = 1;
    pdx::createTable(db, {field("Row", FieldType::Long), field("Qty", FieldType::Short)}, o);
    {
        pdx::TableWriter w(db);
        w.insert({int64_t(1), int64_t(10)});
        w.commit();
    }
    // Taken between the two writers, so it contains no lock file.
    const auto before = pdxtest::snapshotFolder(dir.path());
    pdx::TableWriter w(db);
    w.insert({int64_t(2), int64_t(20)});
    // 40000 does not fit a Short. The refusal also drops row 2, which had been accepted.
    EXPECT_THROW(w.insert({int64_t(3), int64_t(40000)}), pdx::ValueError);
    try {
        w.commit();
        ADD_FAILURE() << "the commit reported the insert of row 2 written";
    } catch (const pdx::Error& e) {
        EXPECT_NE(std::string(e.what()).find("取り消され"), std::string::npos) << e.what();
    }
    // The open writer's own lock file is all that may differ.
    EXPECT_EQ(pdxtest::changedFiles(before, pdxtest::snapshotFolder(dir.path())),
              std::vector<std::string>{"LOST.LCK (added)"});

    // Said once: the writer then takes changes again.
    w.insert({int64_t(4), int64_t(40)});
    w.commit();
    pdx::Table t(db);
    // Rows 1 and 4 are left. Row 2 was lost with the failure and row 3 was never accepted.
    EXPECT_EQ(t.recordCount(), 2);

    // A failure with nothing before it loses nothing: the commit after it has nothing to say.
    EXPECT_THROW(w.insert({int64_t(5), int64_t(40000)}), pdx::ValueError);
    EXPECT_NO_THROW(w.commit());
    // A rollback the caller asks for forgets the failure with the changes.
    w.insert({int64_t(6), int64_t(60)});
    EXPECT_THROW(w.insert({int64_t(7), int64_t(40000)}), pdx::ValueError);
    // Without this call the next commit would throw, as it did after row 3, because row 6 was
    // lost.
    w.rollback();
    EXPECT_NO_THROW(w.commit());
}

TEST(WriterRefuses, TablesItCannotKeepRightAreReadOnly) {
    struct Case {
        std::string table;
        std::vector<std::string> named;
        std::string sortOrder = {};  // DBWINUS0 renamed to this one, not known here
    };
    // The names cover the causes of a refusal: a sort order that is not known, a .VAL file, and a
    // secondary index on a table without a key.
    const std::vector<Case> cases = {
        {kRes + "db/AREACODES.DB", {"AREACODES.XG0", "DBWINXX0"}, "DBWINXX0"},
        {kRes + "joins/C.DB", {"C.VAL"}},
        {kRes + "joins/case.db", {"case.x01", "キーのない"}},
        {kRes + "joins/B.db", {"B.VAL", "参照整合性"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        TempDir dir("wro");
        const auto db = pdxtest::copyTable(pdxtest::samplePath(c.table), dir.path());
        // Done before the snapshot so that the renaming does not count as a change made by the
        // writer.
        if (!c.sortOrder.empty()) pdxtest::renameSortOrder(dir.path(), "DBWINUS0", c.sortOrder);
        const auto before = pdxtest::snapshotFolder(dir.path());
        try {
            // Opening must fail by itself, before a change is tried. If it succeeds, the next line
            // reports it.
            pdx::TableWriter w(db);
            ADD_FAILURE() << "opened for writing";
        } catch (const pdx::ReadOnlyError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(db.filename().string()), std::string::npos) << what;
            for (const auto& word : c.named)
                EXPECT_NE(what.find(word), std::string::npos) << what << " does not name " << word;
        }
        // A refused opening must not leave a lock file behind either.
        EXPECT_EQ(pdxtest::changedFiles(before, pdxtest::snapshotFolder(dir.path())), std::vector<std::string>{});
    }
}

// A folder the user may not write (an installed demo database): changes are refused up front,
// naming the file, and nothing is written, where they would fail halfway through opening files.
TEST(WriterRefuses, FilesThisUserCannotWriteAreReadOnly) {
    struct Case {
        // The mode bits alone make the case: the table itself is the same valid one each time.
        std::string lockedFile;  // made read-only for everyone; empty: the folder
        std::string named;
    };
    const std::vector<Case> cases = {
        {"T.DB", "T.DB はこのユーザーには書き込めません"},
        {"T.PX", "T.PX はこのユーザーには書き込めません"},
        {"T.MB", "T.MB はこのユーザーには書き込めません"},
        {"", "T.DB のフォルダはこのユーザーには書き込めません"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        TempDir dir("wperm");
        const auto db = dir / "T.DB";
        pdx::CreateOptions o;
        o.keyFieldCount = 1;
        // The key gives the table a .PX and the memo field gives it a .MB, so the files named in
        // the cases exist.
        pdx::createTable(db, {field("K", FieldType::Long), field("M", FieldType::Memo, 15)}, o);
        {
            pdx::TableWriter w(db);
            // 3000 characters are far too many for a memo field of 15, so the text is stored in
            // the .MB.
            w.insert({int64_t(1), text(3000)});
            w.commit();
        }
        const auto before = pdxtest::snapshotFolder(dir.path());
        // Everything writable for everyone but the one file or the folder of the case.
        ASSERT_EQ(::chmod(dir.path().c_str(), c.lockedFile.empty() ? 0555 : 0777), 0);
        // This must come before the next step, since it would otherwise make the locked file
        // writable again.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            ASSERT_EQ(::chmod(entry.path().c_str(), 0666), 0);
        if (!c.lockedFile.empty()) {
            ASSERT_EQ(::chmod((dir / c.lockedFile).c_str(), 0444), 0);
        }
        // Root passes permission checks whatever the mode bits say, so the attempt runs as an
        // ordinary user. The outcome comes back as the bool, and the reason for a failure goes to
        // std::cerr.
        const bool refused = pdxtest::asUnprivilegedUser([&] {
            try {
                pdx::TableWriter w(db);
                w.update(0, {int64_t(1), std::string("x")});
                w.commit();
                std::cerr << "the change was accepted\n";
            } catch (const pdx::ReadOnlyError& e) {
                // Only the right message returns true. A read-only error with other words is
                // printed and ends in the false below.
                if (std::string(e.what()).find(c.named) != std::string::npos) return true;
                std::cerr << e.what() << " does not say: " << c.named << "\n";
            } catch (const std::exception& e) {
                std::cerr << "not refused as read-only: " << e.what() << "\n";
            }
            return false;
        });
        // An EXPECT, so the test goes on to restore the folder's mode. Leaving at this point would
        // keep a folder that is not writable.
        EXPECT_TRUE(refused);
        ::chmod(dir.path().c_str(), 0700);
        EXPECT_EQ(pdxtest::changedFiles(before, pdxtest::snapshotFolder(dir.path())), std::vector<std::string>{});
    }
}

}  // namespace
