/*
 * Turns an SQLite error message into a Japanese sentence. A table pairs a regular expression for
 * the whole English message with a replacement text, and the first entry that matches supplies the
 * result, with names and numbers from the original put in. The expressions are compiled together
 * on the first call and reused afterwards. A message that matches nothing is either returned as it
 * is, when it holds a non-ASCII byte, or quoted inside a general Japanese sentence.
 */
#include "engine/jet/messages.h"

#include <regex>
#include <vector>

namespace pdx::sql {
namespace {

struct Translation {
    // Literal parentheses are escaped, and groups that only hold alternatives are written (?:...)
    // so that they do not shift the numbers. The raw strings need the re delimiter because a
    // pattern may contain a parenthesis followed by a quote, as the syntax error one does.
    const char* pattern;      // the whole English message
    // Groups may appear in another order than in the English: "3 values for 2 columns" puts $2,
    // the 2, before $1, the 3. A digit directly after $1 could be read as part of the group
    // number.
    const char* replacement;  // $1, $2 ... stand for the pattern's groups
};

// Order matters where patterns overlap: the specific forms come first.
constexpr Translation translations[] = {
    {R"re(no such table: (.+))re", "テーブル $1 が見つかりません。"},
    {R"re(no such column: (.+))re", "列 $1 が見つかりません。"},
    {R"re(near "(.*)": syntax error)re", "\"$1\" 付近に構文エラーがあります。"},
    {R"re(incomplete input)re", "SQL 文が途中で終わっています。"},
    {R"re(unrecognized token: (.+))re", "認識できない語 $1 があります。"},
    {R"re(datatype mismatch)re", "データ型が一致しません。"},
    {R"re((?:UNIQUE|PRIMARY KEY) constraint failed: (.+))re", "キー違反です（$1 の値が重複しています）。"},
    {R"re(.*(?:is not unique|are not unique|must be unique).*)re", "キー違反です（値が重複しています）。"},
    {R"re(NOT NULL constraint failed: (.+))re", "$1 には値が必要です。"},
    {R"re(attempt to write a readonly database)re", "読み取り専用のため書き込めません。"},
    {R"re((\d+) values for (\d+) columns)re", "列は $2 個ですが、値が $1 個指定されています。"},
    {R"re(table (.+) has (\d+) columns but (\d+) values were supplied)re",
     "テーブル $1 の列は $2 個ですが、値が $3 個指定されています。"},
    {R"re(ambiguous column name: (.+))re", "列名 $1 があいまいです（複数のテーブルにあります）。"},
    {R"re(no such function: (.+))re", "関数 $1 がありません。"},
    {R"re(wrong number of arguments to function (.+)\(\))re", "関数 $1 の引数の数が正しくありません。"},
    {R"re(misuse of aggregate function (.+))re", "集計関数 $1 の使い方が正しくありません。"},
    {R"re(misuse of aggregate: (.+))re", "集計関数 $1 の使い方が正しくありません。"},
    {R"re(misuse of aggregate)re", "集計関数の使い方が正しくありません。"},
    {R"re(table (.+) already exists)re", "テーブル $1 は既にあります。"},
    {R"re(sub-select returns (\d+) columns - expected 1)re",
     "副問い合わせの列は 1 個でなければなりませんが、$1 個あります。"},
    {R"re(SELECTs to the left and right of (\w+(?: ALL)?) do not have the same number of result columns)re",
     "$1 の左右の SELECT で列の数が違います。"},
    {R"re(no tables specified)re", "テーブルが指定されていません。"},
    {R"re(database is locked)re", "データベースは使用中です。"},
    {R"re(interrupted)re", "中断されました。"},
    {R"re(Expression tree is too large \(maximum depth (\d+)\))re", "式の入れ子が深すぎます（$1 段まで）。"},
    {R"re(parser stack overflow)re", "SQL 文の入れ子が深すぎます。"},
    {R"re(too many terms in compound SELECT)re", "UNION などでつないだ SELECT が多すぎます。"},
    {R"re(string or blob too big)re", "文字列またはバイナリの値が大きすぎます。"},
    {R"re(not authorized)re", "この SQL 文は実行できません（許可されていない操作です）。"},
    {R"re(out of memory)re", "メモリが足りません。"},
    {R"re(integer overflow)re", "整数の桁あふれが起きました。"},
    {R"re(no such collation sequence: (.+))re", "照合順序 $1 がありません。"},
    {R"re((\d+)(?:st|nd|rd|th) (ORDER|GROUP) BY term out of range - should be between (\d+) and (\d+))re",
     "$2 BY の $1 番目の項目が範囲の外です（$3 から $4 まで）。"},
    {R"re((\d+)(?:st|nd|rd|th) ORDER BY term does not match any column in the result set)re",
     "ORDER BY の $1 番目の項目が結果の列にありません。"},
    {R"re(a GROUP BY clause is required before HAVING)re", "HAVING の前に GROUP BY が必要です。"},
    {R"re(HAVING clause on a non-aggregate query)re", "HAVING は集計する問い合わせにだけ使えます。"},
    {R"re(aggregate functions are not allowed in the GROUP BY clause)re", "GROUP BY では集計関数を使えません。"},
    {R"re(too many SQL variables)re", "パラメータが多すぎます。"},
    {R"re(too many columns (?:in result set|on .+))re", "列が多すぎます。"},
    {R"re(row value misused)re", "行の値 (…) の使い方が正しくありません。"},
    {R"re(no such window: (.+))re", "ウィンドウ $1 がありません。"},
    {R"re(misuse of window function (.+)\(\))re", "ウィンドウ関数 $1 の使い方が正しくありません。"},
    {R"re((LIMIT|ORDER BY) clause should come after (.+) not before)re", "$1 は $2 の後に置いてください。"},
    {R"re(circular reference: (.+))re", "$1 が自分自身を参照しています。"},
    {R"re(table (.+) may not be modified)re", "テーブル $1 は変更できません。"},
    {R"re(cannot join using column (.+) - column not present in both tables)re",
     "列 $1 が両方のテーブルにないので、USING で結合できません。"},
    {R"re(DISTINCT aggregates must have exactly one argument)re", "DISTINCT を付けた集計関数の引数は 1 つだけです。"},
    {R"re(CHECK constraint failed: (.+))re", "検査制約 $1 を満たしていません。"},
    {R"re(unknown database (.+))re", "データベース $1 はありません。"},
    {R"re(no such module: (.+))re", "モジュール $1 はありません。"},
    {R"re((?:malformed JSON|JSON cannot hold BLOB values))re", "JSON の値として正しくありません。"},
    {R"re(disk I/O error)re", "ディスクの入出力エラーが起きました。"},
    {R"re(database or disk is full)re", "ディスクに空きがありません。"},
    {R"re(unable to open database file)re", "データベースのファイルを開けません。"},
    {R"re(database disk image is malformed)re", "データベースのファイルが壊れています。"},
    {R"re(SQL logic error)re", "SQL の処理で矛盾が起きました。"},
    {R"re(vtable constructor failed: (.+))re", "テーブル $1 を開けません。"},
};

// A table entry ready for use, with its expression already built.
struct Compiled {
    std::regex pattern;
    std::string replacement;
};

// The local static is initialised once, even when threads call together. A malformed pattern makes
// std::regex throw, which shows only at the first message translated, not at compile time.
const std::vector<Compiled>& compiled() {
    static const std::vector<Compiled> all = [] {
        std::vector<Compiled> out;
        // Keeps the table's order, on which the choice between overlapping patterns rests.
        for (const Translation& t : translations) out.push_back({std::regex(t.pattern), t.replacement});
        return out;
    }();
    return all;
}

}  // namespace

std::string japaneseMessage(const std::string& sqliteMessage) {
    for (const Compiled& entry : compiled()) {
        // Holds iterators into sqliteMessage, not copies, so the string must stay alive and
        // unchanged until format has run.
        std::smatch match;
        // regex_match must cover the whole message, so "misuse of aggregate: SUM()" is not caught
        // by the bare "misuse of aggregate" entry. For "no such table: Orders" group 1 is Orders,
        // and the result is "テーブル Orders が見つかりません。".
        if (std::regex_match(sqliteMessage, match, entry.pattern)) return match.format(entry.replacement);
    }
    // Our own messages pass through SQLite on their way out and are Japanese already; any other
    // English sentence keeps its wording inside a Japanese one, as a clue to look up.
    for (unsigned char c : sqliteMessage)
        if (c >= 0x80) return sqliteMessage;
    // Reached only when each byte is ASCII. An empty message also ends here and leaves nothing
    // after "SQLite: ".
    return "SQL 文を実行できません（SQLite: " + sqliteMessage + "）。";
}

}  // namespace pdx::sql
