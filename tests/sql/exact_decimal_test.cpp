// BCD values through SQL: a result column that is a BCD field as it is shows every stored
// digit, while comparisons, ORDER BY and arithmetic still treat the values as numbers.
#include <gtest/gtest.h>

#include "engine/error.h"
#include "engine/paradox/ddl/create.h"
#include "engine/paradox/table/table.h"
#include "engine/paradox/write/writer.h"
#include "engine/sql/connection.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using pdx::Decimal;
using pdx::FieldType;
using pdx::Value;
using pdx::sql::Connection;

// One record per case: (id, d2, d32), a BCD of 2 decimals and one of 32.
struct Row {
    int64_t id;
    Value d2, d32;
};

const std::vector<Row>& rows() {
    static const std::vector<Row> rows = {
        {1, Decimal{"12.34"}, Decimal{"0.12345678901234567890123456789012"}},
        // The digits another program stored from a double (the fields/bcd.db sample has them).
        {2, Decimal{"-12.34"}, Decimal{"-0.12299999999999999800000000000000"}},
        {3, Decimal{"0.00"}, Decimal{"0.00000000000000000000000000000000"}},
        // 32 digits, the most a BCD holds.
        {4, Decimal{"999999999999999999999999999999.99"}, Decimal{"0.99999999999999999999999999999999"}},
        {5, std::monostate{}, std::monostate{}},
        {6, Decimal{"-123456789012345678901234567890.12"}, Decimal{"-0.00000000000000000000000000000001"}},
    };
    return rows;
}

void writeAmounts(const std::filesystem::path& folder, const std::vector<Row>& content) {
    const auto db = folder / "amounts.DB";
    pdx::createTable(db, {{"id", FieldType::Long, 0}, {"d2", FieldType::Bcd, 2}, {"d32", FieldType::Bcd, 32}}, {});
    pdx::TableWriter w(db);
    for (const auto& r : content) w.insert({r.id, r.d2, r.d32});
    w.commit();
}

class ExactDecimals : public ::testing::Test {
protected:
    void SetUp() override { writeAmounts(dir.path(), rows()); }
    pdxtest::TempDir dir{"exact-decimals"};
};

// The three ways a query reaches its rows: the whole-table view, a plain query over one table
// (kept editable) and any other query (copied).
TEST_F(ExactDecimals, ResultsShowEveryStoredDigit) {
    Connection c(dir.path());
    for (const char* sql : {"select * from amounts", "SELECT id, d2, d32 FROM amounts ORDER BY id",
                            "SELECT a.id, a.d2, b.d32 FROM amounts a JOIN amounts b ON a.id = b.id ORDER BY a.id"}) {
        SCOPED_TRACE(sql);
        auto result = c.run(sql).rows;
        ASSERT_EQ(result->rowCount(), int64_t(rows().size()));
        for (size_t r = 0; r < rows().size(); ++r) {
            EXPECT_EQ(result->value(int64_t(r), 0), Value(rows()[r].id));
            EXPECT_EQ(result->value(int64_t(r), 1), rows()[r].d2);
            EXPECT_EQ(result->value(int64_t(r), 2), rows()[r].d32);
        }
    }
}

TEST_F(ExactDecimals, ComparisonsOrderAndArithmeticStayNumeric) {
    struct Case {
        const char* sql;
        const char* ids;  // the first column of the rows, joined by ','
    } cases[] = {
        {"SELECT id FROM amounts WHERE d2 > 0.1 ORDER BY d2", "1,4"},
        {"SELECT id FROM amounts WHERE d32 < 0 ORDER BY d32", "2,6"},
        {"SELECT id FROM amounts WHERE d2 BETWEEN -13 AND 13 ORDER BY d2 DESC", "1,3,2"},
        {"SELECT id FROM amounts WHERE d32 >= 0.123 ORDER BY id", "1,4"},
        {"SELECT id FROM amounts ORDER BY d2", "5,6,2,3,1,4"},
        {"SELECT id FROM amounts WHERE d2 IS NULL", "5"},
        {"SELECT d2 * 2 FROM amounts WHERE id = 1", "24.68"},
        {"SELECT sum(d2) FROM amounts WHERE id < 4", "0"},
        {"SELECT typeof(d32) FROM amounts WHERE id = 1", "real"},
    };
    Connection c(dir.path());
    for (const auto& k : cases) {
        SCOPED_TRACE(k.sql);
        auto result = c.run(k.sql).rows;
        std::string ids;
        for (int64_t r = 0; r < result->rowCount(); ++r) {
            const Value v = result->value(r, 0);
            std::string text = std::holds_alternative<double>(v)    ? pdx::formatDouble(std::get<double>(v))
                               : std::holds_alternative<int64_t>(v) ? std::to_string(std::get<int64_t>(v))
                                                                    : std::get<std::string>(v);
            ids += (r ? "," : "") + text;
        }
        EXPECT_EQ(ids, k.ids);
    }
}

// Computed values are not the field's own: they stay reals even when one equals a stored value.
TEST_F(ExactDecimals, ExpressionsOfAFieldStayReal) {
    Connection c(dir.path());
    auto result = c.run("SELECT d32 + 0, max(d32), -d2 FROM amounts").rows;
    ASSERT_EQ(result->rowCount(), 1);
    EXPECT_TRUE(std::holds_alternative<double>(result->value(0, 0)));
    EXPECT_EQ(result->value(0, 1), Value(1.0));
    EXPECT_TRUE(std::holds_alternative<double>(result->value(0, 2)));
}

// Two texts that became one double cannot be told apart once both were read: a row then shows
// the double, never the digits of the other record. (A row given before the other text was
// read, as DISTINCT does, still shows its own.)
TEST(ExactDecimalsShared, TextsThatShareADoubleNeverShowTheOtherRecordsDigits) {
    pdxtest::TempDir dir("exact-decimals-shared");
    const std::vector<Row> content = {{1, Decimal{"1.00"}, Decimal{"0.12299999999999999800000000000000"}},
                                      {2, Decimal{"2.00"}, Decimal{"0.12300000000000000000000000000000"}},
                                      {3, Decimal{"3.00"}, Decimal{"0.50000000000000000000000000000001"}}};
    writeAmounts(dir.path(), content);
    Connection c(dir.path());
    for (const char* sql : {"SELECT d32, d2 FROM amounts ORDER BY d2 DESC", "SELECT DISTINCT d32, d2 FROM amounts",
                            "SELECT d32, d2 FROM amounts", "SELECT d32, d2 FROM amounts WHERE d32 < 0.2"}) {
        SCOPED_TRACE(sql);
        auto result = c.run(sql).rows;
        for (int64_t r = 0; r < result->rowCount(); ++r) {
            const auto& row = content[size_t(std::stoi(std::get<Decimal>(result->value(r, 1)).text)) - 1];
            const Value shown = result->value(r, 0);
            if (row.id == 3)
                EXPECT_EQ(shown, row.d32);
            else
                EXPECT_TRUE(shown == row.d32 || shown == Value(0.123)) << "row " << row.id;
        }
    }
    auto sorted = c.run("SELECT d32 FROM amounts ORDER BY d2 DESC").rows;
    EXPECT_EQ(sorted->value(1, 0), Value(0.123));
    EXPECT_EQ(sorted->value(2, 0), Value(0.123));
}

// A text literal reaches the field as text: it keeps digits a double would lose, as far as
// the field's decimals go; more decimals than that are refused and nothing is written.
TEST_F(ExactDecimals, TextLiteralsAreWrittenWithAllTheirDigits) {
    struct Case {
        const char* sql;
        Value d2, d32;  // of record 1 afterwards
        const char* refusal = nullptr;
    } cases[] = {
        {"UPDATE amounts SET d32 = '0.11111111111111111111111111111111' WHERE id = 1", Decimal{"12.34"},
         Decimal{"0.11111111111111111111111111111111"}},
        {"UPDATE amounts SET d2 = '1234567890123456789012345.67' WHERE id = 1", Decimal{"1234567890123456789012345.67"},
         Decimal{"0.11111111111111111111111111111111"}},
        {"UPDATE amounts SET d2 = '-5' WHERE id = 1", Decimal{"-5.00"}, Decimal{"0.11111111111111111111111111111111"}},
        {"UPDATE amounts SET d2 = '1.234' WHERE id = 1", Decimal{"-5.00"},
         Decimal{"0.11111111111111111111111111111111"}, "小数部が 2 桁を超えています"},
        {"UPDATE amounts SET d32 = '1.5' WHERE id = 1", Decimal{"-5.00"}, Decimal{"0.11111111111111111111111111111111"},
         "整数部が 0 桁を超えています"},
    };
    Connection c(dir.path());
    for (const auto& k : cases) {
        SCOPED_TRACE(k.sql);
        if (k.refusal) {
            try {
                c.run(k.sql);
                ADD_FAILURE() << "written";
            } catch (const pdx::sql::SqlError& e) {
                EXPECT_NE(std::string(e.what()).find(k.refusal), std::string::npos) << e.what();
            }
        } else {
            EXPECT_EQ(c.run(k.sql).changes, 1);
        }
        const auto record = pdx::Table(dir / "amounts.DB").record(0);
        EXPECT_EQ(record[1], k.d2);
        EXPECT_EQ(record[2], k.d32);
        auto shown = c.run("SELECT d2, d32 FROM amounts WHERE id = 1").rows;
        EXPECT_EQ(shown->value(0, 0), k.d2);
        EXPECT_EQ(shown->value(0, 1), k.d32);
    }
}

// pdx sql prints a BCD column as pdx dump does.
TEST_F(ExactDecimals, PdxSqlPrintsTheDigitsDumpPrints) {
    auto dump = pdxtest::runPdx({"dump", dir.path().string(), "amounts"});
    ASSERT_EQ(dump.exitStatus, 0) << dump.err;
    for (const char* sql : {"SELECT * FROM amounts", "SELECT id, d2, d32 FROM amounts WHERE d2 IS NULL OR d2 < 1e40"}) {
        SCOPED_TRACE(sql);
        auto out = pdxtest::runPdx({"sql", dir.path().string(), sql});
        ASSERT_EQ(out.exitStatus, 0) << out.err;
        EXPECT_EQ(out.out, dump.out);
    }
    auto json =
        pdxtest::runPdx({"sql", dir.path().string(), "SELECT d32 FROM amounts WHERE id = 2", "--format", "json"});
    EXPECT_EQ(json.out, "[\"d32\"]\n[\"-0.12299999999999999800000000000000\"]\n");
}

}  // namespace
