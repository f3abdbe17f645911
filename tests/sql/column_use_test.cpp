// A statement reads only the fields it names: a value it does not use cannot make it fail, and
// the values it does use are those the whole record gives.
#include <gtest/gtest.h>

#include <string>

#include "engine/paradox/ddl/create.h"
#include "engine/paradox/table/table.h"
#include "engine/paradox/write/writer.h"
#include "engine/sql/connection.h"
#include "sql_fixture.h"
#include "support/samples.h"
#include "support/temp_dir.h"

namespace {

using pdx::FieldType;
using pdx::sql::Connection;

// T(id Long, name Alpha 10, flag Logical) whose record 7 holds the Logical byte 0x42, which is
// neither false nor true.
void writeTableWithBadFlag(const std::filesystem::path& db) {
    pdx::createTable(db, {{"id", FieldType::Long, 0}, {"name", FieldType::Alpha, 10}, {"flag", FieldType::Logical, 0}},
                     {});
    pdx::TableWriter w(db);
    for (int i = 1; i <= 9; ++i) w.insert({int64_t(i), std::string(i == 7 ? "abc" : "n" + std::to_string(i)), true});
    w.commit();
    const std::string bytes = pdxtest::readFile(db);
    const std::string record = std::string("\x80\x00\x00\x07" "abc", 7) + std::string(7, '\0') + "\x81";
    const size_t at = bytes.find(record);
    ASSERT_NE(at, std::string::npos);
    pdxtest::patchBytes(db, at + record.size() - 1, "\x42");
}

TEST(ColumnUse, AnUndecodableFieldTheStatementDoesNotUseLeavesItWhole) {
    pdxtest::TempDir dir("columnuse");
    writeTableWithBadFlag(dir / "T.DB");
    Connection c(dir.path());
    EXPECT_EQ(sqltest::rowsText(*c.run("SELECT id, name FROM T ORDER BY name DESC, id LIMIT 3").rows),
              "9,n9;8,n8;6,n6");
    EXPECT_EQ(sqltest::rowsText(*c.run("SELECT id FROM T WHERE name LIKE '%B%'").rows), "7");
    EXPECT_EQ(sqltest::rowsText(*c.run("SELECT count(*), max(name) FROM T").rows), "9,n9");
    try {
        c.run("SELECT id, flag FROM T WHERE id > 5");
        ADD_FAILURE() << "the damaged Logical value was read without a word";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("論理値のバイト 0x42"), std::string::npos) << e.what();
    }
}

// Two fields asked by name, last one first, hold what the same fields hold in all the record;
// Alpha and integer fields (which go to SQLite from the record's bytes) hold what the table
// reader decodes.
TEST(ColumnUse, FieldsByNameEqualTheWholeRecordAndTheReader) {
    int compared = 0;
    for (const std::string& relative : pdxtest::allSampleTables()) {
        SCOPED_TRACE(relative);
        pdxtest::TempDir dir("columnuse");
        const auto table = pdxtest::copyTable(pdxtest::samplePath(relative), dir.path());
        const std::string name = "\"" + table.stem().string() + "\"";
        try {
            Connection c(dir.path());
            auto all = c.run("SELECT * FROM " + name + " WHERE 1").rows;
            const auto& columns = all->columns();
            if (columns.size() < 2) continue;
            const int last = int(columns.size()) - 1;
            auto two = c.run("SELECT \"" + columns[size_t(last)].name + "\", \"" + columns[0].name + "\" FROM " +
                             name + " WHERE 1")
                           .rows;
            const pdx::Table reader(table);
            ASSERT_EQ(two->rowCount(), all->rowCount());
            ASSERT_EQ(reader.recordCount(), all->rowCount());
            for (int64_t r = 0; r < all->rowCount(); ++r) {
                ASSERT_EQ(two->value(r, 0), all->value(r, last)) << "row " << r;
                ASSERT_EQ(two->value(r, 1), all->value(r, 0)) << "row " << r;
                const std::vector<pdx::Value> record = reader.record(r);
                for (int f = 0; f <= last; ++f) {
                    const FieldType type = reader.schema().fields[size_t(f)].type;
                    if (type == FieldType::Alpha || type == FieldType::Long || type == FieldType::Short ||
                        type == FieldType::AutoIncrement)
                        ASSERT_EQ(all->value(r, f), record[size_t(f)]) << "row " << r << ", field " << f;
                }
            }
            ++compared;
        } catch (const std::exception&) {
            continue;  // a sample this version cannot read whole is not what this compares
        }
    }
    EXPECT_GT(compared, 5);
}

// Alpha and integer values the cursor hands to SQLite from the record's bytes: a text that fills
// its field (no NUL after it), one that does not, one with a character beyond ASCII, an empty
// one, and integers at their ends and NULL.
TEST(ColumnUse, ValuesFromTheRecordsBytesAreThoseTheReaderDecodes) {
    pdxtest::TempDir dir("columnuse");
    const auto db = dir / "T.DB";
    pdx::createTable(db, {{"name", FieldType::Alpha, 4}, {"s", FieldType::Short, 0}, {"n", FieldType::Long, 0}}, {});
    {
        pdx::TableWriter w(db);
        w.insert({std::string("abcd"), int64_t(32767), int64_t(2147483647)});
        w.insert({std::string("ab"), int64_t(0), int64_t(-2147483647)});
        w.insert({std::string("あb"), std::monostate{}, int64_t(-1)});
        w.insert({std::monostate{}, int64_t(-32767), std::monostate{}});
        w.commit();
    }
    Connection c(dir.path());
    const char* sql = "SELECT name || '|', length(name), typeof(name), s, typeof(s), n, typeof(n) FROM T WHERE 1";
    EXPECT_EQ(sqltest::rowsText(*c.run(sql).rows),
              "abcd|,4,text,32767,integer,2147483647,integer;"
              "ab|,2,text,0,integer,-2147483647,integer;"
              "あb|,2,text,NULL,null,-1,integer;"
              "NULL,NULL,null,-32767,integer,NULL,null");
    // The same through a sort, which keeps the values past the block they came from.
    EXPECT_EQ(sqltest::rowsText(*c.run("SELECT min(name), max(name), min(s), max(n) FROM T").rows),
              "ab,あb,-32767,2147483647");
}

}  // namespace
