// What a user reads when the engine refuses or fails: one Japanese message per kind of fault,
// through the same Connection the window and pdx use, holding the names and values at fault
// and no English sentence.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "engine/error.h"
#include "engine/paradox/ddl/create.h"
#include "engine/paradox/table/primary_index.h"
#include "engine/paradox/write/writer.h"
#include "engine/sql/connection.h"
#include "engine/sql/engine_messages.h"
#include "support/samples.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using pdx::Field;
using pdx::FieldType;

// Ends in a slash because the cases append a file name to it directly.
const std::string kDb = "leonhad_paradoxdriver/src/test/resources/db/";

// A size is passed only for Alpha here; the other types keep 0. It is stored in one byte, so a
// size above 255 would wrap round.
Field field(const std::string& name, FieldType type, int size = 0) {
    Field f;
    f.name = name;
    f.type = type;
    f.sizeByte = uint8_t(size);
    return f;
}

// A keyed table of code page 932 with one record (1, "一").
void makeTable(const fs::path& folder, const std::string& name) {
    pdx::CreateOptions o;
    // The key is the first field alone, 番号, so a second record with 番号 1 is a key violation
    // whatever its other fields hold.
    o.keyFieldCount = 1;
    o.codePage = 932;
    pdx::createTable(folder / (name + ".DB"),
                     {field("番号", FieldType::Long), field("数", FieldType::Short), field("名前", FieldType::Alpha, 4),
                      field("日付", FieldType::Date)},
                     o);
    pdx::TableWriter w(folder / (name + ".DB"));
    // Fields are given in table order, and std::monostate leaves 日付 blank.
    w.insert({int64_t(1), int64_t(2), std::string("一"), std::monostate{}});
    w.commit();
}

// What is left of `message` once the names the case expects in it are taken out: it may hold
// type names and SQL words, but no English sentence.
bool hasEnglishSentence(std::string message, const std::vector<std::string>& names, const fs::path& dir) {
    // Each name is erased until none is left, so a name must not be empty: find("") succeeds at 0,
    // erase would remove nothing, and the loop would not end.
    for (const auto& n : names)
        for (size_t at; (at = message.find(n)) != std::string::npos;) message.erase(at, n.size());
    // The folder goes too, since a message may hold a full path and a path may hold words of its
    // own.
    for (size_t at; (at = message.find(dir.string())) != std::string::npos;) message.erase(at, dir.string().size());
    // Matches a word of two or more letters, then blanks or punctuation, then two lowercase
    // letters. "cannot open" is caught, while "ALTER TABLE" passes because its second word is in
    // capitals.
    static const std::regex twoWords(R"([A-Za-z]{2,}[ ,;:]+[a-z]{2,})");
    return std::regex_search(message, twoWords);
}

// Each case builds its own folder, opens a connection on it and runs one statement that must fail
// with an SqlError.
TEST(EngineMessages, EveryKindOfFaultComesOutInJapaneseWithItsDetail) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& dir)> make;
        std::string sql;
        std::vector<std::string> named;  // each in the message
    };
    // The values are picked against makeTable's fields: 40000 is past the Short limit of 32767,
    // '長い名前' takes 8 bytes in code page 932 where 名前 holds 4, and key 1 is already in the table.
    const std::vector<Case> cases = {
        {"a number out of the field's range",
         [](auto& d) { makeTable(d, "表"); },
         "INSERT INTO 表 VALUES (2, 40000, 'x', NULL)",
         {"数", "40000", "-32767..32767"}},
        {"text longer than the field",
         [](auto& d) { makeTable(d, "表"); },
         "INSERT INTO 表 VALUES (2, 1, '長い名前', NULL)",
         {"名前", "'長い名前'", "932"}},
        {"a character the code page changes",
         [](auto& d) { makeTable(d, "表"); },
         "INSERT INTO 表 VALUES (2, 1, '¥', NULL)",
         {"名前", "¥", "932"}},
        {"a text that is no date",
         [](auto& d) { makeTable(d, "表"); },
         "INSERT INTO 表 VALUES (2, 1, 'x', '2020-02-30')",
         {"日付", "2020-02-30"}},
        {"a key given twice",
         [](auto& d) { makeTable(d, "表"); },
         "INSERT INTO 表 VALUES (1, 1, 'x', NULL)",
         {"キー違反", "番号 = 1", "表.DB"}},
        {"a table with secondary indexes under a sort order not known",
         [](auto& d) {
             pdxtest::copyTable(pdxtest::samplePath(kDb + "AREACODES.DB"), d);
             // Both names have eight characters, so the new one takes exactly the place of the
             // old.
             pdxtest::renameSortOrder(d, "DBWINUS0", "DBWINXX0");
         },
         "DELETE FROM AREACODES",
         {"AREACODES.DB", "AREACODES.XG0"}},
        {"a text key whose place its collation does not tell",
         [](auto& d) { pdxtest::copyTable(pdxtest::samplePath(kDb + "HERCULES.DB"), d); },
         "INSERT INTO HERCULES VALUES ('mail', NULL)",
         {"HERCULES.DB", "ANSII850", "並び順", "'mail'"}},
        {"a value its validity check refuses",
         [](auto& d) { pdxtest::copyTable(pdxtest::samplePath(kDb + "AREACODE.DB"), d); },
         "INSERT INTO AREACODE VALUES ('99A', 'x', 'y', 'NJ')",
         {"AREACODE.DB", "入力規則", "Area Code", "書式", "'99A'", "AREACODE.VAL"}},
        {"a password-protected table",
         [](auto& d) {
             pdxtest::copyTable(pdxtest::samplePath("leonhad_paradoxdriver/src/test/resources/encrypt/encrypted.db"),
                                d);
         },
         "ALTER TABLE encrypted ADD COLUMN extra INTEGER",
         {"encrypted.db", "パスワード"}},
        {"a broken block chain",
         [](auto& d) {
             auto db = pdxtest::copyTable(pdxtest::samplePath(kDb + "ORDERS.DB"), d);
             // The size is unsigned, so the file has to be longer than 3000 bytes; a smaller one
             // would wrap to a huge size instead of being cut.
             fs::resize_file(db, fs::file_size(db) - 3000);
         },
         "SELECT count(*) FROM ORDERS",
         {"ORDERS.DB", "壊れて"}},
        {"a memo whose .MB is cut short",
         [](auto& d) {
             pdxtest::copyTable(pdxtest::samplePath(kDb + "CUSTOMER.DB"), d);
             // This shortens the memo file only if it is longer than 8192 bytes, as resize_file
             // would otherwise extend it. The query then takes max over the length of each
             // record's Comments, which leads it to the memos past the cut.
             fs::resize_file(d / "CUSTOMER.MB", 4096 * 2);
         },
         "SELECT max(length(Comments)) FROM CUSTOMER",
         {"CUSTOMER.MB", "Comments"}},
        {"an unknown column", [](auto& d) { makeTable(d, "表"); }, "SELECT nosuch FROM 表", {"nosuch"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder per case lets 表 be created again each time. It is declared before the
        // connection, so the connection is destroyed first.
        pdxtest::TempDir dir("msg");
        c.make(dir.path());
        // Opened only after make has finished, so the connection starts with the damaged or
        // prepared files already in place.
        pdx::sql::Connection connection(dir.path());
        try {
            // Both the run and the reading of values are inside the try, because a fault may
            // surface at either point. A statement without rows skips the loops.
            auto out = connection.run(c.sql);
            // rows may be read as they are asked for
            for (int64_t r = 0; out.rows && r < out.rows->rowCount(); ++r)
                for (int i = 0; i < int(out.rows->columns().size()); ++i) out.rows->value(r, i);
            // ADD_FAILURE records the miss and goes on, so the remaining cases still run.
            ADD_FAILURE() << "accepted: " << c.sql;
        } catch (const pdx::sql::SqlError& e) {
            const std::string m = e.what();
            for (const auto& n : c.named) EXPECT_NE(m.find(n), std::string::npos) << n << " not in: " << m;
            // The expected names are taken out first, so English that belongs to the data, such as
            // a field name, does not count as a sentence.
            EXPECT_FALSE(hasEnglishSentence(m, c.named, dir.path())) << m;
            EXPECT_EQ(m.find('\n'), std::string::npos) << m;
        }
    }
}

// Each kind's sentence comes from the error itself, caught as the one root; what is no error of
// ours is an internal error.
TEST(EngineMessages, EachErrorCarriesItsKind) {
    using namespace pdx;
    // Most kinds put their own sentence before the detail "d". FormatError and IndexOutOfDate
    // share one, while TableExistsError, Error and SqlError give their text unchanged.
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[] { throw KeyViolation("d"); }, "キー違反です: d"},
        {[] { throw BusyError("d"); }, "テーブルはほかの処理が使用中です。しばらくしてからやり直してください: d"},
        {[] { throw ReadOnlyError("d"); }, "読み取り専用のテーブルです: d"},
        {[] { throw ValidityError("d"); }, "入力規則に違反しています: d"},
        {[] { throw CollationError("d"); }, "キーの並び順を決められません: d"},
        {[] { throw ValueError("d"); }, "値がフィールドに合いません: d"},
        {[] { throw TableExistsError("テーブルを作成できません: 表.DB が既にあります"); },
         "テーブルを作成できません: 表.DB が既にあります"},
        {[] { throw EncryptedError("d"); }, "パスワードで保護されたテーブルです: d"},
        {[] { throw FormatError("d"); }, "テーブルのファイルが壊れています: d"},
        {[] { throw IndexOutOfDate("d"); }, "テーブルのファイルが壊れています: d"},
        {[] { throw IoError("d"); }, "ファイルを読み書きできません: d"},
        {[] { throw Error("d"); }, "d"},
        {[] { throw sql::SqlError("d"); }, "d"},
    };
    for (const auto& [raise, shown] : cases) {
        try {
            raise();
        } catch (const pdx::Error& e) {
            // The error's own message() and engineMessage() must agree, so a caller may use
            // either.
            EXPECT_EQ(e.message(), shown);
            EXPECT_EQ(pdx::sql::engineMessage(e), shown);
            // Skips the failure below, which is reached only when raise() returns normally.
            continue;
        }
        ADD_FAILURE() << "not a pdx::Error: " << shown;
    }
    // std::runtime_error lies outside the pdx::Error family, so its text is kept behind the
    // internal error prefix.
    EXPECT_EQ(pdx::sql::engineMessage(std::runtime_error("d")), "内部エラー: d");
}

// SQLite's own English, where no wording of ours matches, is quoted inside a Japanese sentence.
TEST(EngineMessages, UnknownSqliteWordingIsQuotedInJapanese) {
    pdxtest::TempDir dir("msg");
    makeTable(dir.path(), "表");
    pdx::sql::Connection connection(dir.path());
    try {
        // SQLite refuses NATURAL together with USING while preparing the statement, so the fault
        // is in the SQL and not in the table.
        connection.run("SELECT * FROM 表 NATURAL RIGHT JOIN 表 USING (番号)");
        FAIL() << "accepted";
    } catch (const pdx::sql::SqlError& e) {
        const std::string m = e.what();
        // rfind with position 0 can match only at the start, which makes this a prefix test;
        // SQLite's own words after it are left unchecked.
        EXPECT_EQ(m.rfind("SQL 文を実行できません（SQLite: ", 0), 0u) << m;
    }
}

}  // namespace
