/*
 * Feeds small SQL expressions to an in-memory SQLite database and compares the text that comes
 * back with an expected string. In the tables of cases, SELECT goes in front of the expression,
 * translateJet rewrites the Jet syntax, and MemoryDb::rows runs the statement and renders the
 * result, errors included. Two tests leave that path: one runs LIKE over table rows in SQL handed
 * straight to the database, and one compares the case functions in C++ without a database.
 */
#include "engine/jet/functions/jet_functions.h"
#include "engine/jet/dialect/jet_dialect.h"
#include "engine/jet/functions/text_case.h"

#include <gtest/gtest.h>

#include "memory_db.h"

namespace {

// The result is the text MemoryDb::rows renders: NULL reads NULL, an empty string reads as
// nothing, a failure starts with "error: ". Numbers are compared as printed, so ROUND(2.5) must
// give 2.0, not 2.
struct Case {
    const char* expression;
    const char* result;
};

// Each expression is written as a user types it, so it goes through translateJet first.
void expectResults(std::initializer_list<Case> cases) {
    // One database serves the whole table of cases, as the expressions leave nothing behind in it.
    // A mismatch doesn't stop the cases after it.
    MemoryDb db;
    for (const Case& c : cases)
        EXPECT_EQ(db.rows(pdx::sql::translateJet(std::string("SELECT ") + c.expression)), c.result) << c.expression;
}

// Lengths and positions count characters, not UTF-8 bytes: '日本語' takes nine bytes and LEN gives 3.
// INSTR ignores case unless its fourth argument is 0. Its start argument moves where the search
// begins but not how the result is counted, so INSTR(4, 'abcabc', 'c') is 6, not 3. UCASE must
// carry the invalid byte FF through unchanged, and TRIM also removes full-width spaces.
TEST(JetFunctions, TextFunctionsCountCharactersAndKnowUnicodeCase) {
    expectResults({
        {"UCASE('äbc')", "ÄBC"},
        {"UCASE('straße ÿ')", "STRAßE Ÿ"},
        {"UCASE('αβγ ς ђ жук')", "ΑΒΓ Σ Ђ ЖУК"},
        {"UCASE('ａｂｃ ǆ ą ĳ')", "ＡＢＣ ǆ Ą Ĳ"},
        {"LCASE('ÀÉÎ ΣΑΣ ΆΏ ДОМ Ёж ＡＺ')", "àéî σασ άώ дом ёж ａｚ"},
        {"LCASE('İI')", "İi"},
        {"UCASE(NULL)", "NULL"},
        {"UCASE(CAST(X'61FF62' AS TEXT)) = CAST(X'41FF42' AS TEXT)", "1"},
        {"LEN('日本語')", "3"},
        {"LEN('')", "0"},
        {"LEN(12345)", "5"},
        {"LEN(NULL)", "NULL"},
        {"LEFT('日本語テキスト', 2)", "日本"},
        {"LEFT('ab', 5)", "ab"},
        {"RIGHT('abcdef', 2)", "ef"},
        {"RIGHT('日本語', 5)", "日本語"},
        {"MID('abcdef', 2, 3)", "bcd"},
        {"MID('abcdef', 4)", "def"},
        {"MID('abc', 10)", ""},
        {"MID('日本語', 2, 1)", "本"},
        {"MID(NULL, 1)", "NULL"},
        {"INSTR('abcabc', 'c')", "3"},
        {"INSTR(4, 'abcabc', 'c')", "6"},
        {"INSTR('ABC', 'b')", "2"},
        {"INSTR('Äpfel', 'ä')", "1"},
        {"INSTR(1, 'ABC', 'b', 0)", "0"},
        {"INSTR('abc', 'z')", "0"},
        {"INSTR(2, 'abc', '')", "2"},
        {"INSTR(5, 'abc', 'a')", "0"},
        {"INSTR('', '')", "0"},
        {"INSTR('日本語', '語')", "3"},
        {"TRIM('  a b  ')", "a b"},
        {"LTRIM('  a ')", "a "},
        {"RTRIM(' a  ')", " a"},
        {"TRIM('　全角　')", "全角"},
        {"TRIM(NULL)", "NULL"},
    });
}

// A NULL condition counts as false in IIF. NZ without a second argument turns NULL into empty
// text, which ISNULL keeps apart from NULL.
TEST(JetFunctions, NullHandlingFunctions) {
    expectResults({
        {"IIF(1 > 2, 'yes', 'no')", "no"},
        {"IIF(NULL, 1, 2)", "2"},
        {"NZ(NULL, 5)", "5"},
        {"NZ(NULL)", ""},
        {"NZ(3, 5)", "3"},
        {"ISNULL(NULL)", "1"},
        {"ISNULL('')", "0"},
    });
}

// A number is a day serial whose fraction is the time of day: 43831 is 2020-01-01, and 43831.75 is
// 18:00 on that day. A time alone falls on day zero, 1899-12-30, hence the year 1899. NOW, DATE
// and TIME follow the clock, so GLOB checks just their shape.
TEST(JetFunctions, DatePartsComeFromIsoTextAndDaySerials) {
    expectResults({
        {"YEAR('2020-03-04')", "2020"},
        {"MONTH('2020-03-04 05:06:07')", "3"},
        {"DAY('2020-03-04T05:06:07')", "4"},
        {"HOUR('2020-03-04 05:06:07')", "5"},
        {"MINUTE('2020-03-04 05:06:07.250')", "6"},
        {"SECOND('2020-03-04 05:06:07')", "7"},
        {"HOUR('13:45:10')", "13"},
        {"YEAR('13:45:10')", "1899"},
        {"YEAR(43831)", "2020"},
        {"DAY(43831.75)", "1"},
        {"HOUR(43831.75)", "18"},
        {"YEAR(NULL)", "NULL"},
        {"NOW() GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]'", "1"},
        {"DATE() GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]'", "1"},
        {"TIME() GLOB '[0-9][0-9]:[0-9][0-9]:[0-9][0-9]'", "1"},
        {"date('2020-01-01', '+1 day')", "2020-01-02"},
    });
}

// Month, quarter and year steps cut the day to the length of the target month: 2020-01-31 plus one
// month is 2020-02-29. 'm' is months and 'n' minutes, while 'y' and 'w' step by days like 'd'. A
// date gains a time when the step leaves midnight, but a time that was written out stays, even
// 00:00:00. A fractional count is rounded first: 1.5 days become 2.
TEST(JetFunctions, DateAddStepsByJetIntervals) {
    expectResults({
        {"DATEADD('m', 1, '2020-01-31')", "2020-02-29"},
        {"DATEADD('M', -1, '2020-03-31')", "2020-02-29"},
        {"DATEADD('yyyy', 1, '2020-02-29')", "2021-02-28"},
        {"DATEADD('q', 1, '2020-11-30')", "2021-02-28"},
        {"DATEADD('m', 13, '2020-12-15')", "2022-01-15"},
        {"DATEADD('m', -12, '2020-01-15')", "2019-01-15"},
        {"DATEADD('d', -1, '2020-03-01')", "2020-02-29"},
        {"DATEADD('y', 1, '2020-12-31')", "2021-01-01"},
        {"DATEADD('w', 2, '2020-01-01')", "2020-01-03"},
        {"DATEADD('ww', 2, '2020-01-01')", "2020-01-15"},
        {"DATEADD('h', 5, '2020-01-01 22:00:00')", "2020-01-02 03:00:00"},
        {"DATEADD('n', 90, '2020-01-01')", "2020-01-01 01:30:00"},
        {"DATEADD('h', 24, '2020-01-01')", "2020-01-02"},
        {"DATEADD('s', 30, '10:00:00')", "10:00:30"},
        {"DATEADD('d', 1, '2020-01-01 00:00:00')", "2020-01-02 00:00:00"},
        {"DATEADD('d', 1.5, '2020-01-01')", "2020-01-03"},
        {"DATEADD('d', NULL, '2020-01-01')", "NULL"},
        {"DATEADD('d', 1, 43831)", "2020-01-02"},
    });
}

// Counts calendar boundaries, not elapsed time: 23:59 to 00:01 is one day although two minutes
// pass. Swapped arguments change the sign. 'ww' counts the Sundays reached, so Saturday 2020-01-04
// to the next day gives 1, and that Sunday to the following Saturday gives 0. 'w' counts weeks of
// seven days, so 13 days make 1.
TEST(JetFunctions, DateDiffCountsBoundariesCrossed) {
    expectResults({
        {"DATEDIFF('d', '2020-01-01', '2020-03-01')", "60"},
        {"DATEDIFF('d', '2020-03-01', '2020-01-01')", "-60"},
        {"DATEDIFF('d', '2020-01-01 23:59:00', '2020-01-02 00:01:00')", "1"},
        {"DATEDIFF('yyyy', '2019-12-31', '2020-01-01')", "1"},
        {"DATEDIFF('m', '2020-01-31', '2020-02-01')", "1"},
        {"DATEDIFF('q', '2020-03-31', '2020-04-01')", "1"},
        {"DATEDIFF('h', '2020-01-01 10:59:00', '2020-01-01 11:00:00')", "1"},
        {"DATEDIFF('n', '10:00:59', '10:01:00')", "1"},
        {"DATEDIFF('s', '2020-01-01', '2020-01-01 00:01:00')", "60"},
        {"DATEDIFF('w', '2020-01-01', '2020-01-14')", "1"},
        {"DATEDIFF('w', '2020-01-14', '2020-01-01')", "-1"},
        {"DATEDIFF('ww', '2020-01-04', '2020-01-05')", "1"},
        {"DATEDIFF('ww', '2020-01-05', '2020-01-11')", "0"},
        {"DATEDIFF('d', NULL, '2020-01-01')", "NULL"},
    });
}

// The letters mm mean minutes after an hour and months elsewhere. An AM/PM marker switches h to
// the 12-hour clock, where 00:30 is 12:30, and the marker keeps the case it has in the pattern.
// Quoted text is copied as it stands, and q gives the quarter, 2 for May.
TEST(JetFunctions, FormatWritesDatesAsAJapaneseSystemDoes) {
    expectResults({
        {"FORMAT('2020-01-02 03:04:05', 'yyyy/mm/dd hh:nn:ss')", "2020/01/02 03:04:05"},
        {"FORMAT('2020-01-02 03:04:05', 'yyyy-mm-dd hh:mm')", "2020-01-02 03:04"},
        {"FORMAT('2020-01-02', 'm/d/yy')", "1/2/20"},
        {"FORMAT('2020-01-02', 'Short Date')", "2020/01/02"},
        {"FORMAT('2020-01-02', 'long date')", "2020年1月2日"},
        {"FORMAT('2020-01-02 13:04:05', 'General Date')", "2020/01/02 13:04:05"},
        {"FORMAT('2020-01-02', 'General Date')", "2020/01/02"},
        {"FORMAT('13:04:05', 'General Date')", "13:04:05"},
        {"FORMAT('2020-01-02 13:04:05', 'Short Time')", "13:04"},
        {"FORMAT('2020-01-02 13:04:05', 'h:nn AM/PM')", "1:04 PM"},
        {"FORMAT('2020-01-02 00:30:00', 'h:nn am/pm')", "12:30 am"},
        {"FORMAT('2020-05-02', 'yyyy\"年\"q\"期\"')", "2020年2期"},
        {"FORMAT(43831, 'yyyy/mm/dd')", "2020/01/01"},
        {"FORMAT(NULL, 'yyyy')", "NULL"},
    });
}

// Halves round away from zero, unlike in CINT and ROUND: 0.125 as a percentage is 12.5, written
// 13%. Rounding goes by decimal digits, since the double for 2.675 lies just below the half.
// Sections after a semicolon serve negatives, then zero. The 17-digit integer is odd and above
// 2^53, so a detour through a double would change its last digit.
TEST(JetFunctions, FormatWritesNumbersByPattern) {
    expectResults({
        {"FORMAT(1234.5, '0')", "1235"},
        {"FORMAT(2.5, '0')", "3"},
        {"FORMAT(2.675, '0.00')", "2.68"},
        {"FORMAT(1234567.891, '#,##0.00')", "1,234,567.89"},
        {"FORMAT(999.996, '#,##0.00')", "1,000.00"},
        {"FORMAT(0.5, 'Percent')", "50.00%"},
        {"FORMAT(0.125, '0%')", "13%"},
        {"FORMAT(1234.5, 'Fixed')", "1234.50"},
        {"FORMAT(1234.5, 'Standard')", "1,234.50"},
        {"FORMAT(-1234.5, 'Currency')", "-¥1,235"},
        {"FORMAT(-0.001, '0.00')", "0.00"},
        {"FORMAT(-5, '0;(0)')", "(5)"},
        {"FORMAT(0, '0;-0;\"zero\"')", "zero"},
        {"FORMAT(0.5, '#.##')", ".5"},
        {"FORMAT(7, '000')", "007"},
        {"FORMAT(12345678901234567, '#,##0')", "12,345,678,901,234,567"},
        {"FORMAT('12.5', '0.0')", "12.5"},
        {"FORMAT(3, '\"No. \"0')", "No. 3"},
        {"FORMAT(0, 'Yes/No')", "No"},
        {"FORMAT('abc', '0')", "abc"},
    });
}

// CINT and ROUND send a half to the even neighbour: 2.5 gives 2, 3.5 gives 4. INT goes down and
// FIX towards zero. VAL skips spaces and stops at the first character that can't continue the
// number. jet_intdiv rounds both operands before dividing, then cuts the quotient: 7.5 by 2
// becomes 8 / 2 = 4, but 6.5 by 2 becomes 6 / 2 = 3.
TEST(JetFunctions, ConversionsRoundAsJet) {
    expectResults({
        {"VAL('12abc')", "12"},
        {"VAL(' 1 2 3')", "123"},
        {"VAL('3.5e2x')", "350.0"},
        {"VAL('-4.25 kg')", "-4.25"},
        {"VAL('abc')", "0"},
        {"VAL('&H1F')", "31"},
        {"VAL(NULL)", "NULL"},
        {"STR(123)", " 123"},
        {"STR(-123)", "-123"},
        {"STR(0.5)", " .5"},
        {"CSTR(0.5)", "0.5"},
        {"CSTR(12)", "12"},
        {"CSTR(0.1 + 0.2)", "0.3"},
        {"CINT(2.5)", "2"},
        {"CINT(3.5)", "4"},
        {"CINT(-2.5)", "-2"},
        {"CINT('12.5')", "12"},
        {"CLNG(2147483647.4)", "2147483647"},
        {"CDBL('1.5')", "1.5"},
        {"INT(-2.5)", "-3"},
        {"INT(2.7)", "2"},
        {"INT(7)", "7"},
        {"FIX(-2.7)", "-2"},
        {"ROUND(2.5)", "2.0"},
        {"ROUND(3.5)", "4.0"},
        {"ROUND(-2.5)", "-2.0"},
        {"ROUND(2.665, 2)", "2.66"},
        {"ROUND(2.675, 2)", "2.68"},
        {"ROUND(2.6751, 2)", "2.68"},
        {"ROUND(7, 1)", "7"},
        {"ABS(-3)", "3"},
        {"jet_intdiv(7, 2)", "3"},
        {"jet_intdiv(-7, 2)", "-3"},
        {"jet_intdiv(7.5, 2)", "4"},
        {"jet_intdiv(6.5, 2)", "3"},
        {"jet_intdiv('9', 2.5)", "4"},
        {"jet_intdiv(NULL, 2)", "NULL"},
    });
}

// Σ, σ and ς have to count as one letter. '%iss%pi%x' makes the matcher try further places for its
// wildcards and still fail for want of an x.
TEST(JetFunctions, LikeIgnoresCaseBeyondAscii) {
    expectResults({
        {"'äbc' LIKE 'ÄB%'", "1"},
        {"'abc' LIKE 'A_C'", "1"},
        {"'abc' LIKE 'a%d'", "0"},
        {"'ΣΟΦΙΑ' LIKE 'σοφ%'", "1"},
        {"'ς' LIKE 'Σ'", "1"},
        {"'Дом' LIKE 'дом'", "1"},
        {"'ａｂｃ' LIKE 'ＡＢＣ'", "1"},
        {"'日本語' LIKE '_本%'", "1"},
        {"'mississippi' LIKE '%iss%ppi'", "1"},
        {"'mississippi' LIKE '%iss%pi%x'", "0"},
        {"'' LIKE '%'", "1"},
        {"'50%' LIKE '50!%' ESCAPE '!'", "1"},
        {"'500' LIKE '50!%' ESCAPE '!'", "0"},
        {"'a_c' LIKE 'a\\_c' ESCAPE '\\'", "1"},
        {"'abc' LIKE 'a\\_c' ESCAPE '\\'", "0"},
        {"NULL LIKE 'a'", "NULL"},
        {"'abc' NOT LIKE 'ABC'", "0"},
    });
}

// Bad input must raise an error rather than a guessed result: 2020-02-30 isn't rolled into March,
// and 1e15 seconds must end in the range error, not in a wrapped number. CINT holds 16 bits, so
// 40000 is too large. A divisor of 0.4 is rounded to 0 first, which makes it a division by zero.
TEST(JetFunctions, BadArgumentsGiveJapaneseErrorsNamingTheFunction) {
    expectResults({
        {"MID('abc', 0)", "error: MID 関数: 位置には 1 以上の数を指定してください。"},
        {"LEFT('abc', -1)", "error: LEFT 関数: 文字数には 0 以上の数を指定してください。"},
        {"LEFT('abc', 'x')", "error: LEFT 関数: 数値に変換できない値です（x）。"},
        {"DATEADD('x', 1, '2020-01-01')",
         "error: DATEADD 関数: 単位 'x' が正しくありません（yyyy, q, m, y, d, w, ww, h, n, s のいずれかです）。"},
        {"DATEADD('yyyy', 9000, '2020-01-01')",
         "error: DATEADD 関数: 結果の日付が 100 年から 9999 年の範囲を超えます。"},
        {"DATEADD('s', 1e15, '2020-01-01')", "error: DATEADD 関数: 結果の日付が 100 年から 9999 年の範囲を超えます。"},
        {"DATEDIFF('d', '2020-02-30', '2020-03-01')",
         "error: DATEDIFF 関数: 日付・時刻として解釈できない値です（2020-02-30）。"},
        {"YEAR('abc')", "error: YEAR 関数: 日付・時刻として解釈できない値です（abc）。"},
        {"YEAR(1e300)", "error: YEAR 関数: 日付・時刻として解釈できない値です（1.0e+300）。"},
        {"FORMAT(1e300, 'yyyy')", "error: FORMAT 関数: 日付・時刻として解釈できない値です（1.0e+300）。"},
        {"CINT(40000)", "error: CINT 関数: オーバーフローしました。"},
        {"CLNG('many')", "error: CLNG 関数: 数値に変換できない値です（many）。"},
        {"'a' LIKE 'b' ESCAPE 'xy'", "error: LIKE 関数: ESCAPE には 1 文字を指定してください。"},
        {"jet_intdiv(1, 0.4)", "error: 整数除算 (\\): 0 で除算しようとしました。"},
        {"ROUND(1.5, -1)", "error: ROUND 関数: 桁数には 0 以上の数を指定してください。"},
    });
}

// The results LIKE gave while it compared whole strings decoded to code points; the matcher
// that reads UTF-8 in place must give every one of them.
constexpr Case kLikeCases[] = {
    {"'abc' LIKE 'abc'", "1"},
    {"'abc' LIKE 'ABC'", "1"},
    {"'ABC' LIKE 'abc'", "1"},
    {"'abc' LIKE 'ab'", "0"},
    {"'ab' LIKE 'abc'", "0"},
    {"'xxabcxx' LIKE '%abc%'", "1"},
    {"'xxABCxx' LIKE '%abc%'", "1"},
    {"'xxabxx' LIKE '%abc%'", "0"},
    {"'abc' LIKE '%abc%'", "1"},
    {"'abc' LIKE 'a%'", "1"},
    {"'abc' LIKE '%c'", "1"},
    {"'abc' LIKE '%b'", "0"},
    {"'abc' LIKE 'a%c'", "1"},
    {"'ac' LIKE 'a%c'", "1"},
    {"'abcbc' LIKE 'a%bc'", "1"},
    {"'abc' LIKE '_b_'", "1"},
    {"'abc' LIKE '___'", "1"},
    {"'abc' LIKE '____'", "0"},
    {"'abc' LIKE '__'", "0"},
    {"'abc' LIKE '%_%_%_%'", "1"},
    {"'ab' LIKE '%_%_%_%'", "0"},
    {"'aaa' LIKE '%a%a%a%a'", "0"},
    {"'aaaa' LIKE '%a%a%a%a'", "1"},
    {"'abab' LIKE '%ab'", "1"},
    {"'abac' LIKE '%ab'", "0"},
    {"'[a]' LIKE '[a]'", "1"},
    {"'a' LIKE '[a]'", "0"},
    {"'a*b' LIKE 'a*b'", "1"},
    {"'axb' LIKE 'a*b'", "0"},
    {"'a?b' LIKE 'a?b'", "1"},
    {"'axb' LIKE 'a?b'", "0"},
    {"'a#' LIKE 'a#'", "1"},
    {"'a1' LIKE 'a#'", "0"},
    {"'' LIKE ''", "1"},
    {"'a' LIKE ''", "0"},
    {"'' LIKE '_'", "0"},
    {"'' LIKE '%%'", "1"},
    {"' ' LIKE ''", "0"},
    {"'a ' LIKE 'a'", "0"},
    {"'Äpfel' LIKE 'äpfel'", "1"},
    {"'äpfel' LIKE 'ÄPFEL'", "1"},
    {"'ÄPFEL' LIKE '%pf%'", "1"},
    {"'xÄy' LIKE '%ä%'", "1"},
    {"'Ÿ' LIKE 'ÿ'", "1"},
    {"'ß' LIKE 'SS'", "0"},
    {"'ẞ' LIKE 'ß'", "0"},
    {"'ĲSSEL' LIKE 'ĳssel'", "1"},
    {"'Ǆ' LIKE 'ǆ'", "0"},
    {"'İ' LIKE 'i'", "0"},
    {"'I' LIKE 'ı'", "0"},
    {"'Ά' LIKE 'ά'", "1"},
    {"'ΣΑΣ' LIKE 'σας'", "1"},
    {"'ЁЖ' LIKE 'ёж'", "1"},
    {"'Ệ' LIKE 'ệ'", "1"},
    {"'東京都' LIKE '東京%'", "1"},
    {"'東京都' LIKE '%京%'", "1"},
    {"'東京都' LIKE '%大阪%'", "0"},
    {"'東京都' LIKE '___'", "1"},
    {"'東京都' LIKE '__'", "0"},
    {"'ｱｲｳ' LIKE 'ｱ%'", "1"},
    {"'ｱｲｳ' LIKE 'ア%'", "0"},
    {"'アイウ' LIKE 'ｱｲｳ'", "0"},
    {"'ＡＢＣ' LIKE 'abc'", "0"},
    {"'ＡＢＣ' LIKE 'ａｂｃ'", "1"},
    {"'ａｂｃ' LIKE '%Ｂ%'", "1"},
    {"'ｶﾞ' LIKE '_'", "0"},
    {"'ｶﾞ' LIKE '__'", "1"},
    {"'ＡＢ１' LIKE 'ａｂ_'", "1"},
    {"'あいう' LIKE 'アイウ'", "0"},
    {"'　' LIKE ' '", "0"},
    {"'50%' LIKE '50!%' ESCAPE '!'", "1"},
    {"'50x' LIKE '50!%' ESCAPE '!'", "0"},
    {"'a!' LIKE 'a!' ESCAPE '!'", "1"},
    {"'a' LIKE 'a!' ESCAPE '!'", "0"},
    {"'a!!' LIKE 'a!!' ESCAPE '!'", "0"},
    {"'a!' LIKE 'a!!' ESCAPE '!'", "1"},
    {"'A' LIKE '!a' ESCAPE '!'", "1"},
    {"'Ä' LIKE '!ä' ESCAPE '!'", "1"},
    {"'%' LIKE '%%' ESCAPE '%'", "1"},
    {"'x' LIKE '%%' ESCAPE '%'", "0"},
    {"'a%b' LIKE 'a%%b' ESCAPE '%'", "1"},
    {"'_' LIKE '__' ESCAPE '_'", "1"},
    {"'日本%' LIKE '日本※%' ESCAPE '※'", "1"},
    {"'日本語' LIKE '日本※%' ESCAPE '※'", "0"},
    {"'abc' LIKE 'abc' ESCAPE ''", "error: LIKE 関数: ESCAPE には 1 文字を指定してください。"},
    {"'abc' LIKE 'ABC' ESCAPE NULL", "NULL"},
    {"NULL LIKE 'a'", "NULL"},
    {"'a' LIKE NULL", "NULL"},
    {"NULL LIKE NULL", "NULL"},
    {"NULL LIKE '%'", "NULL"},
    {"123 LIKE '1%'", "1"},
    {"12.5 LIKE '%.5'", "1"},
    {"'123' LIKE 123", "1"},
    {"X'616263' LIKE 'abc'", "1"},
    {"CAST(X'61FF62' AS TEXT) LIKE 'a_b'", "1"},
    {"CAST(X'61FF62' AS TEXT) LIKE 'a%'", "1"},
    {"CAST(X'61E381' AS TEXT) LIKE 'a__'", "1"},
    {"CAST(X'61E381' AS TEXT) LIKE 'a_'", "0"},
    {"'a' || char(0) || 'b' LIKE 'a_b'", "1"},
    {"'abc' LIKE 'a' || char(0) || '%'", "0"},
    {"'mississippi' LIKE '%issip%'", "1"},
    {"'mississippi' LIKE 'm%iss%i'", "1"},
    {"'mississippi' LIKE '%s_s%'", "1"},
    {"'ＡＢＣ東京abc' LIKE '%ｃ東京A%'", "1"},
};

// Bytes that aren't valid UTF-8 count as one character each: 61 E3 81 is an a and two stray bytes,
// so 'a__' matches it and 'a_' doesn't. An escape character at the very end of a pattern stands
// for itself. With % as the escape character, '%%' matches a single percent sign. A NUL character
// doesn't end the text or the pattern.
TEST(JetFunctions, LikeGivesTheResultsOfTheCodePointMatcher) {
    MemoryDb db;
    // Repeats the loop of expectResults, because an array doesn't convert to the initializer_list
    // that function takes.
    for (const Case& c : kLikeCases)
        EXPECT_EQ(db.rows(pdx::sql::translateJet(std::string("SELECT ") + c.expression)), c.result) << c.expression;
}

// A pattern that changes from row to row is compiled for each row, and one that stays is
// compiled once; both give the same answers as the single expressions.
TEST(JetFunctions, LikeOverRowsWithConstantAndChangingPatterns) {
    MemoryDb db;
    db.exec("CREATE TABLE t(n INTEGER, s TEXT, p TEXT)");
    // Row 4 has no text and row 6 no pattern, so both kinds of NULL turn up between ordinary rows.
    db.exec("INSERT INTO t VALUES (1, 'Äpfel', 'äp%'), (2, 'xxABCxx', '%abc%'), (3, '東京都', '%京_'),"
            "(4, NULL, '%'), (5, 'ｶﾞ', '__'), (6, 'abc', NULL), (7, 'mississippi', '%iss%pi%x')");
    // The pattern comes from a column, so nothing compiled for one row may answer for the next.
    EXPECT_EQ(db.rows("SELECT n, s LIKE p FROM t ORDER BY n"), "1,1;2,1;3,1;4,NULL;5,1;6,NULL;7,0");
    EXPECT_EQ(db.rows("SELECT n, s LIKE '%P%' FROM t ORDER BY n"), "1,1;2,0;3,0;4,NULL;5,0;6,0;7,1");
    // The escaped % is literal: the pattern asks for text ending in a percent sign, which no row
    // has.
    EXPECT_EQ(db.rows("SELECT n, s LIKE '%!%' ESCAPE '!' FROM t ORDER BY n"), "1,0;2,0;3,0;4,NULL;5,0;6,0;7,0");
    // Two constant patterns in one statement must not be mixed up: row 7 matches through s_s, row
    // 1 through ä%.
    EXPECT_EQ(db.rows("SELECT n FROM t WHERE s LIKE '%s_s%' OR s LIKE 'ä%'"), "1;7");
}

// A change to the case ranges has to reach the fold table too, or this fails. Both conversions
// matter: ς is already lower case and becomes σ just by way of Σ.
TEST(TextCase, FoldTableAgreesWithTheCaseRangesForEveryCodePoint) {
    // Includes 0x10FFFF, the last Unicode code point. ASSERT stops at the first difference instead
    // of flooding the output.
    for (char32_t c = 0; c <= 0x10FFFF; ++c)
        ASSERT_EQ(pdx::sql::foldCase(c), pdx::sql::lowerCase(pdx::sql::upperCase(c))) << std::hex << unsigned(c);
}

}  // namespace
