#include "engine/jet/messages.h"

#include <regex>
#include <vector>

namespace pdx::sql {
namespace {

struct Translation {
    const char* pattern;      // the whole English message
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
};

struct Compiled {
    std::regex pattern;
    std::string replacement;
};

const std::vector<Compiled>& compiled() {
    static const std::vector<Compiled> all = [] {
        std::vector<Compiled> out;
        for (const Translation& t : translations) out.push_back({std::regex(t.pattern), t.replacement});
        return out;
    }();
    return all;
}

}  // namespace

std::string japaneseMessage(const std::string& sqliteMessage) {
    for (const Compiled& entry : compiled()) {
        std::smatch match;
        if (std::regex_match(sqliteMessage, match, entry.pattern)) return match.format(entry.replacement);
    }
    return sqliteMessage;
}

}  // namespace pdx::sql
