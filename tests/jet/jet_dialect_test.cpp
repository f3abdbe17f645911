/*
 * Checks the translation of Jet SQL into the SQL that SQLite runs, at two levels. Tables of inputs
 * first pin the exact text that translateJet returns, or the exact message of the SqlError it
 * throws. Then translated statements run on an in-memory database and their rows are compared with
 * fixed answers, or with what SQLite gives for the same expression untranslated. The last test
 * covers typedColumnNames, which takes the names of result columns from the statement as typed.
 * Each test that runs SQL makes its own database, so the tests depend neither on each other nor on
 * their order.
 */
#include "engine/jet/dialect/jet_dialect.h"
#include "engine/error.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "memory_db.h"

using pdx::sql::SqlError;
using pdx::sql::translateJet;

namespace {

// Both members are std::string rather than const char*, because some expected texts are joined
// with percentOf50.
struct Rewrite {
    std::string jet;
    std::string sqlite;
};

// The start of the LIMIT for TOP 50 PERCENT, up to the repeated select; a table entry adds that
// select and three closing brackets. The limit is a count rounded up: the cast cuts the fraction
// off and the comparison adds 1 when there was one. Five rows give 2.5, so 2 + 1 = 3, while four
// rows give 2.0, so 2 + 0 = 2. It has to stand before rewrites, whose initialisation reads it.
const std::string percentOf50 =
    " LIMIT (SELECT CAST(jet_rows AS INTEGER) + (jet_rows > CAST(jet_rows AS INTEGER)) FROM (SELECT COUNT(*) * 50 "
    "/ 100.0 AS jet_rows FROM (";

const Rewrite rewrites[] = {
    // TOP
    {"SELECT TOP 2 * FROM t", "SELECT * FROM t LIMIT 2"},
    {"select top 5 a from t order by a desc;", "select a from t order by a desc LIMIT 5;"},
    {"SELECT DISTINCT TOP 3 a FROM t", "SELECT DISTINCT a FROM t LIMIT 3"},
    {"SELECT DISTINCTROW TOP 3 a FROM t", "SELECT DISTINCT a FROM t LIMIT 3"},
    {"SELECT a FROM t WHERE a IN (SELECT TOP 1 b FROM u ORDER BY b)",
     "SELECT a FROM t WHERE a IN (SELECT b FROM u ORDER BY b LIMIT 1)"},
    {"SELECT TOP 2 a FROM (SELECT TOP 3 a FROM t) ORDER BY a",
     "SELECT a FROM (SELECT a FROM t LIMIT 3) ORDER BY a LIMIT 2"},
    {"SELECT TOP 1 a FROM t -- the first\n", "SELECT a FROM t LIMIT 1 -- the first\n"},
    {"SELECT TOP 1 a FROM t; SELECT TOP 2 b FROM u;", "SELECT a FROM t LIMIT 1; SELECT b FROM u LIMIT 2;"},
    {"SELECT TOP 1 a FROM t UNION SELECT b FROM u", "SELECT * FROM (SELECT a FROM t LIMIT 1) UNION SELECT b FROM u"},
    {"SELECT a FROM t UNION ALL SELECT TOP 1 b FROM u ORDER BY 1",
     "SELECT a FROM t UNION ALL SELECT * FROM (SELECT b FROM u LIMIT 1) ORDER BY 1"},
    {"INSERT INTO x SELECT TOP 4 a FROM t", "INSERT INTO x SELECT a FROM t LIMIT 4"},
    {"SELECT top_score FROM t", "SELECT top_score FROM t"},
    // TOP PERCENT counts the same select, parameters keeping their numbers
    {"SELECT TOP 50 PERCENT a FROM t", "SELECT a FROM t" + percentOf50 + "SELECT a FROM t)))"},
    {"SELECT TOP 50 PERCENT a FROM t WHERE b = ? ORDER BY a",
     "SELECT a FROM t WHERE b = ?1 ORDER BY a" + percentOf50 + "SELECT a FROM t WHERE b = ?1 ORDER BY a)))"},
    // quoted names
    {"SELECT [Order Date], `x``y` FROM [My \"T\"]", "SELECT \"Order Date\", \"x`y\" FROM \"My \"\"T\"\"\""},
    {"SELECT [t].[名前] FROM [t]", "SELECT \"t\".\"名前\" FROM \"t\""},
    {"SELECT * FROM [a]]b [c]]]]]", "SELECT * FROM \"a]b [c]]\""},
    // what is quoted or commented stays as typed
    {"SELECT 'TOP 5 [x] #1/2/2020# a & b \\ True', \"[q]\" -- [c] & #x#",
     "SELECT 'TOP 5 [x] #1/2/2020# a & b \\ True', \"[q]\" -- [c] & #x#"},
    {"SELECT 'it''s [x]' /* a & b */ FROM t", "SELECT 'it''s [x]' /* a & b */ FROM t"},
    // date literals
    {"WHERE d = #1/2/2020#", "WHERE d = '2020-01-02'"},
    {"WHERE d = #2020-03-04#", "WHERE d = '2020-03-04'"},
    {"WHERE d = #2020/3/4#", "WHERE d = '2020-03-04'"},
    {"WHERE d = #12/31/99#", "WHERE d = '1999-12-31'"},
    {"WHERE d = #1/2/05#", "WHERE d = '2005-01-02'"},
    {"WHERE d = #1/2/2020 3:04 PM#", "WHERE d = '2020-01-02 15:04:00'"},
    {"WHERE d = #12/31/1999 12:00:01 am#", "WHERE d = '1999-12-31 00:00:01'"},
    {"WHERE d = #2020-01-02 08:30#", "WHERE d = '2020-01-02 08:30:00'"},
    {"WHERE d = #2/29/2020 23:59:59#", "WHERE d = '2020-02-29 23:59:59'"},
    {"WHERE t = #13:45:10#", "WHERE t = '13:45:10'"},
    {"WHERE t = #7 PM#", "WHERE t = '19:00:00'"},
    // operators and words
    {"SELECT a & ' ' & b FROM t", "SELECT jet_concat(jet_concat(a, ' '), b) FROM t"},
    {"SELECT a + 1 & b * 2 FROM t", "SELECT jet_concat(jet_add(a, 1), b * 2) FROM t"},
    {"SELECT x FROM t WHERE a & b = 'xy' AND c", "SELECT x FROM t WHERE jet_concat(a, b) = 'xy' AND c"},
    {"SELECT -a & UCASE(b) FROM t", "SELECT jet_concat(-a, UCASE(b)) FROM t"},
    {"WHERE f = True OR g = false", "WHERE f = 1 OR g = 0"},
    {"SELECT t.True, x AS False FROM t", "SELECT t.True, x AS False FROM t"},
    {"SELECT a <> b", "SELECT a <> b"},
    {"SELECT 7 Mod 3", "SELECT jet_mod(7, 3)"},
    {"SELECT a MOD b * c", "SELECT jet_mod(a, b * c)"},
    {"SELECT a * b mod c", "SELECT jet_mod(a * b, c)"},
    {"SELECT x + a Mod 3", "SELECT jet_add(x, jet_mod(a, 3))"},
    {"SELECT mod, x mod FROM t", "SELECT mod, x mod FROM t"},
    {"SELECT 7 \\ 2", "SELECT jet_intdiv(7, 2)"},
    {"SELECT a * b \\ c", "SELECT jet_intdiv(a * b, c)"},
    {"SELECT a \\ b * c", "SELECT jet_intdiv(a, b * c)"},
    {"SELECT x + f(a, 1) \\ -t.b - 1", "SELECT jet_subtract(jet_add(x, jet_intdiv(f(a, 1), -t.b)), 1)"},
    {"SELECT 100 \\ 7 \\ 2", "SELECT jet_intdiv(jet_intdiv(100, 7), 2)"},
    {"SELECT (a + b) \\ [n]", "SELECT jet_intdiv((jet_add(a, b)), \"n\")"},
    {"SELECT - a \\ 2", "SELECT jet_intdiv(- a, 2)"},
    {"SELECT x - a \\ 2", "SELECT jet_subtract(x, jet_intdiv(a, 2))"},
    {"SELECT CASE WHEN a THEN 9 END \\ 2", "SELECT jet_intdiv(CASE WHEN a THEN 9 END, 2)"},
    {"SELECT 10 Mod 7 \\ 2", "SELECT jet_mod(10, jet_intdiv(7, 2))"},
    {"SELECT \\ 2", "SELECT \\ 2"},
    {"SELECT a + b - c * d FROM t", "SELECT jet_subtract(jet_add(a, b), c * d) FROM t"},
    {"SELECT #1/1/2000# + 1, d - #12/31/1999#", "SELECT jet_add('2000-01-01', 1), jet_subtract(d, '1999-12-31')"},
    {"SELECT t.d - 1, f(d) + g(e, 1)", "SELECT jet_subtract(t.d, 1), jet_add(f(d), g(e, 1))"},
    {"SELECT a - -b, -a + 1, a % 2 + 1, a || b + 1",
     "SELECT jet_subtract(a, -b), jet_add(-a, 1), jet_add(a % 2, 1), jet_add(a || b, 1)"},
    {"SELECT ~a + 1, a - ~b", "SELECT jet_add(~a, 1), jet_subtract(a, ~b)"},
    {"SELECT x'41' + a, X'42' & 'c', x + 'y'", "SELECT jet_add(x'41', a), jet_concat(X'42', 'c'), jet_add(x, 'y')"},
    {"SELECT a + b COLLATE NOCASE, a COLLATE NOCASE - 1",
     "SELECT jet_add(a, b COLLATE NOCASE), jet_subtract(a COLLATE NOCASE, 1)"},
    {"SELECT CASE WHEN a THEN d END + 1", "SELECT jet_add(CASE WHEN a THEN d END, 1)"},
    {"WHERE d BETWEEN x - 1 AND y + 1", "WHERE d BETWEEN jet_subtract(x, 1) AND jet_add(y, 1)"},
    {"SELECT row_number() OVER (ORDER BY a) + 1, a - sum(a) OVER w, count(*) FILTER (WHERE a) OVER () - 1",
     "SELECT jet_add(row_number() OVER (ORDER BY a), 1), jet_subtract(a, sum(a) OVER w), "
     "jet_subtract(count(*) FILTER (WHERE a) OVER (), 1)"},
    {"SELECT a & sum(b) OVER (PARTITION BY c)", "SELECT jet_concat(a, sum(b) OVER (PARTITION BY c))"},
    {"SELECT 1 - 2.5 + a, -3 - 4.5e-1 FROM t LIMIT 10 - 1",
     "SELECT jet_add(jet_subtract(1, 2.5), a), jet_subtract(-3, 4.5e-1) FROM t LIMIT jet_subtract(10, 1)"},
    {"SELECT EXISTS (SELECT 1) + 1 + a, a - EXISTS (SELECT 2) - 1",
     "SELECT jet_add(jet_add(EXISTS (SELECT 1), 1), a), jet_subtract(jet_subtract(a, EXISTS (SELECT 2)), 1)"},
    {"SELECT TOP 5 -a + b FROM t", "SELECT jet_add(-a, b) FROM t LIMIT 5"},
    // left to SQLite: unary signs, operands that cannot be told
    {"SELECT -a, +b, a + NOT b", "SELECT -a, +b, a + NOT b"},
    {"SELECT Left(a, 2), RIGHT (a, 1), IsNull(a) FROM t LEFT JOIN u WHERE b ISNULL",
     "SELECT jet_left(a, 2), jet_right (a, 1), jet_isnull(a) FROM t LEFT JOIN u WHERE b ISNULL"},
    // left alone
    {"SELECT a FROM t WHERE b LIKE 'x%' LIMIT 3", "SELECT a FROM t WHERE b LIKE 'x%' LIMIT 3"},
    {"SELECT :True, @x, $y FROM t", "SELECT :True, @x, $y FROM t"},
    {"SELECT [unterminated", "SELECT [unterminated"},
    {"SELECT (a", "SELECT (a"},
    {"SELECT a # b", "SELECT a # b"},
};

TEST(JetDialect, RewritesJetFormsIntoSqlite) {
    // The streamed input tells which entry failed, and EXPECT_EQ lets the rest of the table run.
    for (const Rewrite& rewrite : rewrites) EXPECT_EQ(translateJet(rewrite.jet), rewrite.sqlite) << rewrite.jet;
}

// An input that must be refused and the whole text of the error, which quotes the literal and
// gives the place of its opening #.
struct BadLiteral {
    const char* sql;
    const char* message;
};

TEST(JetDialect, RejectsInvalidDateLiteralsNamingThemAndTheirPlace) {
    // Places count from 1 and in characters, not bytes: in the third case the literal follows two
    // Japanese characters and is at 14, where a count of UTF-8 bytes would give 18. The cases
    // cover a month, a day, an hour and a minute out of range, an hour of 13 together with PM, and
    // text that is no date at all. The 29 February 2020 in the rewrites table is the valid
    // neighbour of the 30 February here.
    const BadLiteral cases[] = {
        {"SELECT * FROM t WHERE d = #13/45/2020#", "日付リテラル #13/45/2020# が正しくありません（位置 27）"},
        {"SELECT #2/30/2020#", "日付リテラル #2/30/2020# が正しくありません（位置 8）"},
        {"SELECT '日本', #25:00#", "日付リテラル #25:00# が正しくありません（位置 14）"},
        {"SELECT #13:00 PM#", "日付リテラル #13:00 PM# が正しくありません（位置 8）"},
        {"SELECT #abc#", "日付リテラル #abc# が正しくありません（位置 8）"},
        {"SELECT #1/2/2020 10:61#", "日付リテラル #1/2/2020 10:61# が正しくありません（位置 8）"},
    };
    for (const BadLiteral& bad : cases) {
        try {
            translateJet(bad.sql);
            // Reached only when nothing was thrown; without it an accepted literal would pass
            // unnoticed. Exceptions of types other than SqlError are not caught here and fail the
            // test.
            ADD_FAILURE() << "accepted " << bad.sql;
        } catch (const SqlError& error) {
            EXPECT_EQ(std::string(error.what()), bad.message);
        }
    }
}

// Joins `times` copies of `part`; zero or a negative count gives an empty string.
std::string repeated(std::string_view part, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += part;
    return out;
}

// The passes recurse into parentheses and into the groups their rewrites make: a statement
// nested deeper than they allow is refused with a message, not a crash or an endless wait.
TEST(JetDialect, RefusesStatementsNestedTooDeep) {
    // The statement is built at run time, so it is owned here, while the message is a literal.
    struct Deep {
        std::string sql;
        const char* message;
    };
    const Deep cases[] = {
        {"SELECT " + repeated("(", 20000) + "1" + repeated(")", 20000),
         "SQL 文の括弧の入れ子が深すぎます（256 段まで、位置 264）"},
        {"SELECT " + repeated("UCASE(", 257) + "'a'" + repeated(")", 257),
         "SQL 文の括弧の入れ子が深すぎます（256 段まで、位置 1549）"},
        {"SELECT " + repeated("(", 300), "SQL 文の括弧の入れ子が深すぎます（256 段まで、位置 264）"},
        {"SELECT 1" + repeated(" \\ 1", 20000), "SQL 文の演算子 &、\\、Mod が多すぎます（合わせて 1000 個まで）"},
        {"SELECT 'a'" + repeated(" & 'a'", 1001), "SQL 文の演算子 &、\\、Mod が多すぎます（合わせて 1000 個まで）"},
        {"SELECT 1" + repeated(" Mod 2", 600) + repeated(" & 'a'", 401),
         "SQL 文の演算子 &、\\、Mod が多すぎます（合わせて 1000 個まで）"},
    };
    for (const Deep& deep : cases) {
        try {
            translateJet(deep.sql);
            // Shortened because the first statement is 40008 characters long.
            ADD_FAILURE() << "accepted " << deep.sql.substr(0, 40);
        } catch (const SqlError& error) {
            EXPECT_EQ(std::string(error.what()), deep.message);
        }
    }
    // At the limits the statements still translate; SQLite's parser, whose own stack is
    // shallower, then refuses them with an error of its own.
    MemoryDb db;
    // Exactly 256 levels, the deepest that is accepted. The error comes back from rows() as text,
    // so the comparison shows that the refusal came from SQLite and not from translateJet, which
    // would have thrown.
    EXPECT_EQ(db.rows(translateJet("SELECT " + repeated("(", 256) + "1" + repeated(")", 256))),
              "error: parser stack overflow");
    // Exactly 1000 operators, the most that is accepted; only the translation is tested and the
    // result is not run.
    EXPECT_NO_THROW(translateJet("SELECT ''" + repeated(" & 'ab'", 1000)));
    // A depth that SQLite's parser can take as well, so the statement runs through to its value.
    EXPECT_EQ(db.rows(translateJet("SELECT " + repeated("(", 60) + "1" + repeated(")", 60))), "1");
}

// A Jet statement and its expected result as one string: columns are parted by commas, rows by
// semicolons, NULL is spelled out, and a failure reads "error: " and the message.
struct Execution {
    const char* jet;
    const char* rows;
};

// Jet's date arithmetic: a date and a number of days make a date of the same kind, unless the
// sum grows a time or a date; a date less a date is days, fractional when the times differ.
TEST(JetDialect, DatesAddAndSubtractAsInJet) {
    MemoryDb db;
    // One row holds a value of each kind and the other is all NULL, to show that NULL passes
    // through the arithmetic. The queries pick between them by n.
    db.exec(
        "CREATE TABLE v(d TEXT, t TEXT, ts TEXT, ts2 TEXT, n INTEGER);"
        "INSERT INTO v VALUES ('2000-01-31', '10:00:00', '2000-01-01 06:00:00', '2000-01-03 18:30:00.500', 2),"
        "(NULL, NULL, NULL, NULL, NULL)");
    // A bare time counts from 30 December 1899, so 10:00 plus one day is 1899-12-31 10:00:00, and
    // 10:00 less 1 January 2000 is 10/24 - 36526 = -36525.58. A result that has gained a time
    // keeps it even at midnight: adding 1.25 and taking 0.25 away gives 2000-01-02 00:00:00, not a
    // bare date. ts2 - ts is two days and 45000.5 of 86400 seconds, 2.5208. The BETWEEN case shows
    // that computed dates still compare correctly with stored ones. The 1e300 case must end in the
    // range error, however far the number lies beyond any date.
    const Execution runs[] = {
        {"SELECT #1/1/2000# + 1, #1/1/2000# - 1, 1 + #1/1/2000#, #3/1/2000# - 1",
         "2000-01-02,1999-12-31,2000-01-02,2000-02-29"},
        {"SELECT #1/1/2000# + 1 + 1, #1/1/2000# + 366, #1/1/2000# - -1", "2000-01-03,2001-01-01,2000-01-02"},
        {"SELECT #1/1/2000# + 0.5, #1/1/2000# + 1.25 - 0.25, #1/1/2000 18:00# + 0.25",
         "2000-01-01 12:00:00,2000-01-02 00:00:00,2000-01-02 00:00:00"},
        {"SELECT #1/2/2000# - #1/1/2000#, #1/1/2000# - #1/2/2000#, #1/1/2001# - #1/1/2000#", "1,-1,366"},
        {"SELECT #1/1/2000 18:00# - #1/1/2000 06:00#, #10:00# - #4:00#", "0.5,0.25"},
        {"SELECT #10:00# + 0.25, #10:00# + 1, #10:00# - #1/1/2000#", "16:00:00,1899-12-31 10:00:00,-36525.5833333333"},
        {"SELECT d + 1, d - 31, t + 0.5, ts + 1.25, ts2 - ts, d - ts, n + d FROM v WHERE n = 2",
         "2000-02-01,1999-12-31,22:00:00,2000-01-02 12:00:00,2.52083912037037,29.75,2000-02-02"},
        {"SELECT d + 1 IS NULL, NULL + #1/1/2000#, #1/1/2000# - NULL, ts - ts2 IS NULL FROM v WHERE n IS NULL",
         "1,NULL,NULL,1"},
        {"SELECT DATEADD('m', 1, #1/31/2000#) + 1, DATEADD('h', 6, #1/1/2000#) - #1/1/2000#", "2000-03-01,0.25"},
        {"SELECT count(*) FROM v WHERE d BETWEEN #1/1/2000# + 29 AND #2/1/2000# - 1", "1"},
        {"SELECT #12/31/9999# + 1", "error: 演算子 +: 結果の日付が 100 年から 9999 年の範囲を超えます。"},
        {"SELECT #0100-01-01# - 1", "error: 演算子 -: 結果の日付が 100 年から 9999 年の範囲を超えます。"},
        {"SELECT #1/1/2000# + 1e300", "error: 演算子 +: 結果の日付が 100 年から 9999 年の範囲を超えます。"},
        {"SELECT #1/1/2000# + 'x'", "error: 演算子 +: 日付と計算できない値です（x）。"},
    };
    for (const Execution& run : runs) EXPECT_EQ(db.rows(translateJet(run.jet)), run.rows) << run.jet;
}

// Without a date on either side, + and - give what SQLite's own operators give, value and type.
TEST(JetDialect, NumbersAddAndSubtractAsSqliteDoes) {
    MemoryDb db;
    // The values sit at the edges of SQLite's arithmetic: integers where i + 1 or i - 2 leaves 64
    // bits and SQLite goes on in floating point, 1e308 whose double is infinite, text with only a
    // leading number or none, digits too long for an integer, blobs and NULL.
    db.exec(
        "CREATE TABLE n(i INTEGER, r REAL, s TEXT, b BLOB); INSERT INTO n VALUES"
        "(9223372036854775807, 1.5, '12abc', x'3132'), (-9223372036854775807, -0.0, ' 7 ', x''),"
        "(0, 1e308, '1e3x', NULL), (NULL, NULL, 'abc', x'2e35'), (3, 2.5, '99999999999999999999', x'41')");
    const char* expressions[] = {
        "i + 1", "i - 2", "i + i",    "i - r", "r + r", "r - 1e308 * 2", "s + 1",   "s - 0.5",           "s + s",
        "b + 1", "b - i", "i + NULL", "s + r", "1 + 2", "'3' + '4'",     "- i - 1", "(i + 1) - (r - s)",
    };
    for (const char* e : expressions) {
        // typeof is compared too, because an integer and a real of equal value are different
        // answers.
        const std::string sql = std::string("SELECT ") + e + ", typeof(" + e + ") FROM n";
        // The untranslated statement is the reference, so no expected values are written down.
        EXPECT_EQ(db.rows(translateJet(sql)), db.rows(sql)) << e;
    }
}

// Random sums, differences and products of numbers, text and bytes, nested and chained: the
// rewritten + and - keep SQLite's grouping and its answers.
TEST(JetDialect, RandomArithmeticKeepsSqlitesGroupingAndAnswers) {
    MemoryDb db;
    // Signed numbers, text, bytes, NULL, a bracketed operand and function calls, so that the
    // translator has to find where operands of different shapes begin and end.
    const std::vector<std::string> operands = {"abs(3)", "abs(-2.5)", "'7'",   "'1e3x'", "abs(9223372036854775807)",
                                               "NULL",   "(0.1)",     "-0.0",  "' 12 '", "x'3435'",
                                               "1",      "2.5",       "'abc'", "3",      "-4"};
    // + and - are listed twice, so four picks in five are operators that get rewritten. The spaces
    // keep a minus apart from a signed operand after it, as -- opens a comment in SQL.
    const std::vector<std::string> operators = {" + ", " - ", " * ", " - ", " + "};
    // The fixed seed makes a failure repeatable with the same build. Another compiler may draw
    // other expressions, since the order in which the operands of + are evaluated is not
    // specified.
    std::mt19937 random(20261221);
    // `from` must not be empty, as its size is the divisor.
    auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
    // A std::function, so that the lambda can call itself by name.
    std::function<std::string(int)> expression = [&](int depth) -> std::string {
        // Ends at depth 0, and earlier in about one call in three, so that lengths vary. From
        // depth 3 an expression has at most eight operands.
        if (depth == 0 || random() % 3 == 0) return (random() % 6 == 0 ? "-" : "") + pick(operands);
        std::string e = expression(depth - 1) + pick(operators) + expression(depth - 1);
        // About half the sums stay without brackets, so precedence decides the grouping: 1 - 2.5
        // followed by * 3 must be read as 1 - (2.5 * 3), not in the order it was built.
        return random() % 2 ? "(" + e + ")" : e;
    };
    for (int i = 0; i < 400; ++i) {
        const std::string e = expression(3);
        // quote() writes the value as an SQL literal, which sets NULL apart from text.
        const std::string sql = "SELECT quote(" + e + "), typeof(" + e + ")";
        EXPECT_EQ(db.rows(translateJet(sql)), db.rows(sql)) << e;
    }
}

// The translation runs on SQLite and gives Jet's answers.
TEST(JetDialect, TranslatedStatementsRunOnSqlite) {
    MemoryDb db;
    // Five rows, so that 50 percent is not a whole number of rows; one date is NULL and one occurs
    // twice.
    db.exec(
        "CREATE TABLE t(a INTEGER, d TEXT); INSERT INTO t VALUES"
        "(1,'2020-01-02'),(2,'2020-01-03'),(3,'2021-05-06'),(4,NULL),(5,'2020-01-02')");
    const Execution runs[] = {
        {"SELECT TOP 2 a FROM t ORDER BY a DESC", "5;4"},
        {"SELECT TOP 50 PERCENT a FROM t ORDER BY a", "1;2;3"},
        {"SELECT TOP 20 PERCENT a FROM t ORDER BY a", "1"},
        {"SELECT TOP 21 PERCENT a FROM t ORDER BY a", "1;2"},
        {"SELECT TOP 100 PERCENT a FROM t WHERE a > 3", "4;5"},
        {"SELECT TOP 1 a FROM t UNION ALL SELECT TOP 1 a FROM t WHERE a > 3 ORDER BY 1 DESC", "4;1"},
        {"SELECT a FROM t WHERE a IN (SELECT TOP 2 a FROM t ORDER BY a DESC) ORDER BY a", "4;5"},
        {"SELECT a FROM t WHERE d = #1/2/2020# ORDER BY a", "1;5"},
        {"SELECT DISTINCTROW d FROM t WHERE d < #2021-01-01# ORDER BY d", "2020-01-02;2020-01-03"},
        {"SELECT 'a' & 'b', 7 \\ 2, 7 Mod 3, -7 \\ 2, 7.5 \\ 2, True, False", "ab,3,1,-3,4,1,0"},
        {"SELECT 'a' & NULL, NULL & 'b', NULL & NULL IS NULL, 1 + 2 & 'x'", "a,b,1,3x"},
        {"SELECT 7.5 Mod 2, -7 Mod 3, 7 Mod -3, 2.5 Mod 3, NULL Mod 2 IS NULL", "0,-1,1,2,1"},
        {"SELECT a FROM t WHERE (a * 3) \\ 2 = 4", "3"},
        {"SELECT a FROM t ORDER BY a LIMIT 3 - 1", "1;2"},
        {"SELECT a - row_number() OVER (ORDER BY a) + 1, count(*) FILTER (WHERE d IS NULL) OVER () - 1 FROM t "
         "ORDER BY a",
         "1,0;1,0;1,0;1,0;1,0"},
    };
    for (const Execution& run : runs) EXPECT_EQ(db.rows(translateJet(run.jet)), run.rows) << run.jet;
}

}  // namespace

namespace {

using Names = std::vector<std::string>;

// The text is kept as typed, before any rewriting: [a] & 'x' keeps its brackets and its &, and TOP
// 5 and DISTINCT are not part of a name.
TEST(TypedColumnNames, ItemsWithoutAnAliasKeepTheirTypedText) {
    // Names go by position: the aliased items of the first case keep their places, so t.d is still
    // the fourth of five. The list is empty as a whole for a star anywhere among the items, for a
    // UNION and for a statement that is not a SELECT.
    struct Case {
        const char* sql;
        Names names;
    } cases[] = {
        {"SELECT [a] & 'x', b AS c, count(*) n, t.d, f(x, y) FROM t", {"[a] & 'x'", "", "", "t.d", "f(x, y)"}},
        {"SELECT TOP 5 DISTINCT a Mod 2 FROM t", {"a Mod 2"}},
        {"select CASE WHEN a THEN 1 END, -b from t where c = 1", {"CASE WHEN a THEN 1 END", "-b"}},
        {"SELECT #1/2/2020#", {"#1/2/2020#"}},
        {"SELECT * FROM t", {}},
        {"SELECT a, t.* FROM t", {}},
        {"SELECT a FROM t UNION SELECT b FROM u", {}},
        {"UPDATE t SET a = 1", {}},
    };
    for (const auto& c : cases) {
        // Adds the statement to a failure below, where the two lists alone would not tell which
        // case it was.
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(pdx::sql::typedColumnNames(c.sql), c.names);
    }
}

}  // namespace
