/*
 * Checks that japaneseMessage turns SQLite's English error texts into Japanese ones. The first
 * test feeds it fixed strings. The second makes a real database fail, takes the message out of the
 * text MemoryDb::rows returns and translates that, so a change of wording in the SQLite library
 * shows up here.
 */
#include "engine/jet/messages.h"

#include <gtest/gtest.h>

#include "memory_db.h"

using pdx::sql::japaneseMessage;

namespace {

// The first member holds an error text in one test and a whole SQL statement in the other.
struct Message {
    const char* sqlite;
    const char* japanese;
};

// Names and numbers from the English text must reappear in Japanese word order: "2 values for 3
// columns" gives the 3 columns first. An unknown message is wrapped whole, and one already written
// by a Jet function passes unchanged.
TEST(Messages, TranslatesSqliteErrorsKeepingTheirDetail) {
    const Message messages[] = {
        {"no such table: 顧客", "テーブル 顧客 が見つかりません。"},
        {"no such column: t.x", "列 t.x が見つかりません。"},
        {"near \"FORM\": syntax error", "\"FORM\" 付近に構文エラーがあります。"},
        {"incomplete input", "SQL 文が途中で終わっています。"},
        {"datatype mismatch", "データ型が一致しません。"},
        {"UNIQUE constraint failed: t.id", "キー違反です（t.id の値が重複しています）。"},
        {"column id is not unique", "キー違反です（値が重複しています）。"},
        {"NOT NULL constraint failed: t.name", "t.name には値が必要です。"},
        {"attempt to write a readonly database", "読み取り専用のため書き込めません。"},
        {"2 values for 3 columns", "列は 3 個ですが、値が 2 個指定されています。"},
        {"table t has 2 columns but 3 values were supplied",
         "テーブル t の列は 2 個ですが、値が 3 個指定されています。"},
        {"ambiguous column name: id", "列名 id があいまいです（複数のテーブルにあります）。"},
        {"no such function: FOO", "関数 FOO がありません。"},
        {"wrong number of arguments to function MID()", "関数 MID の引数の数が正しくありません。"},
        {"misuse of aggregate: count()", "集計関数 count() の使い方が正しくありません。"},
        {"misuse of aggregate function sum()", "集計関数 sum() の使い方が正しくありません。"},
        {"sub-select returns 2 columns - expected 1", "副問い合わせの列は 1 個でなければなりませんが、2 個あります。"},
        {"SELECTs to the left and right of UNION ALL do not have the same number of result columns",
         "UNION ALL の左右の SELECT で列の数が違います。"},
        {"Expression tree is too large (maximum depth 1000)", "式の入れ子が深すぎます（1000 段まで）。"},
        {"parser stack overflow", "SQL 文の入れ子が深すぎます。"},
        {"something new happened", "SQL 文を実行できません（SQLite: something new happened）。"},
        {"no such collation sequence: x", "照合順序 x がありません。"},
        {"3rd ORDER BY term out of range - should be between 1 and 2",
         "ORDER BY の 3 番目の項目が範囲の外です（1 から 2 まで）。"},
        {"vtable constructor failed: 顧客", "テーブル 顧客 を開けません。"},
        {"MID 関数: 位置には 1 以上の数を指定してください。", "MID 関数: 位置には 1 以上の数を指定してください。"},
    };
    for (const Message& m : messages) EXPECT_EQ(japaneseMessage(m.sqlite), m.japanese) << m.sqlite;
}

// The patterns follow what this SQLite actually says, not a remembered wording.
TEST(Messages, MatchTheMessagesSqliteGives) {
    MemoryDb db;
    // The tables are shaped for the failures below: id 1 is taken, id exists in both tables and so
    // is ambiguous unqualified, and a exists in t alone, so USING (a) can't join.
    db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, a); CREATE TABLE u(id, b); INSERT INTO t VALUES (1, 2)");
    std::string longSum = "SELECT 1";
    // Each addition nests the expression one level deeper, which takes it past SQLite's default
    // depth limit of 1000.
    for (int i = 0; i < 1000; ++i) longSum += " + 1";
    std::string manySelects = "SELECT 1";
    // Makes more terms than the 500 that SQLite allows in a compound SELECT by default.
    for (int i = 0; i < 600; ++i) manySelects += " UNION ALL SELECT 1";
    // The first two entries point into longSum and manySelects, which must stay unchanged while
    // the array is in use.
    const Message statements[] = {
        {longSum.c_str(), "式の入れ子が深すぎます（1000 段まで）。"},
        {manySelects.c_str(), "UNION などでつないだ SELECT が多すぎます。"},
        {"SELECT * FROM nowhere", "テーブル nowhere が見つかりません。"},
        {"SELECT x FROM t", "列 x が見つかりません。"},
        {"SELECT * FORM t", "\"FORM\" 付近に構文エラーがあります。"},
        {"SELECT (1", "SQL 文が途中で終わっています。"},
        {"INSERT INTO t VALUES (1, 3)", "キー違反です（t.id の値が重複しています）。"},
        {"INSERT INTO t VALUES (1)", "テーブル t の列は 2 個ですが、値が 1 個指定されています。"},
        {"INSERT INTO t(id) VALUES (1, 2)", "列は 1 個ですが、値が 2 個指定されています。"},
        {"SELECT id FROM t, u", "列名 id があいまいです（複数のテーブルにあります）。"},
        {"SELECT nosuchfn(1)", "関数 nosuchfn がありません。"},
        {"SELECT MID()", "関数 MID の引数の数が正しくありません。"},
        {"SELECT a FROM t WHERE count(*) > 1", "集計関数 count() の使い方が正しくありません。"},
        {"INSERT INTO t VALUES ('x', 1)", "データ型が一致しません。"},
        {"SELECT a FROM t ORDER BY 3", "ORDER BY の 1 番目の項目が範囲の外です（1 から 1 まで）。"},
        {"SELECT a FROM t GROUP BY 2", "GROUP BY の 1 番目の項目が範囲の外です（1 から 1 まで）。"},
        {"SELECT a FROM t HAVING a > 1 AND 0", "HAVING は集計する問い合わせにだけ使えます。"},
        {"SELECT a FROM t ORDER BY a COLLATE nope", "照合順序 nope がありません。"},
        {"SELECT (1, 2) + 1", "行の値 (…) の使い方が正しくありません。"},
        {"SELECT 1 LIMIT 1 UNION SELECT 2", "LIMIT は UNION の後に置いてください。"},
        {"SELECT * FROM t JOIN u USING (a)", "列 a が両方のテーブルにないので、USING で結合できません。"},

    };
    for (const Message& m : statements) {
        std::string result = db.rows(m.sqlite);
        // A statement that unexpectedly succeeds ends the test here. Past this point the seven
        // characters of "error: " are known to be there for substr to cut off.
        ASSERT_EQ(result.rfind("error: ", 0), 0u) << m.sqlite;
        EXPECT_EQ(japaneseMessage(result.substr(7)), m.japanese) << m.sqlite;
    }
}

}  // namespace
