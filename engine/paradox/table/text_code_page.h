#pragma once
// Which code page reads a table's text, for a table whose header names one its text is not in
// (NOTE1251.DB says 936 and holds 1251): each of the code pages a user is offered is tried,
// and the one that decodes every text value and reads most like text in one script is told,
// with how to open the table in it.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/paradox/format/context.h"

namespace pdx {

// The code pages a table's text may be read in instead of its own, in the order they are
// tried: the window's menu and `--codepage` take each of them.
const std::vector<int>& offeredCodePages();

// The offered code page, other than the one the header names, in which every text value of
// `db` (text fields and memos) decodes, the likeliest of those that do; nullopt when none
// does or the table cannot be read.
std::optional<int> codePageThatReads(const std::filesystem::path& db, const EngineContext& context);

// What a user is told: "T: 文字列がヘッダのコードページ 936 では読めません。コードページ 1251
// ならすべての値を読めます（...）", pointing to `--codepage` and the window's menu.
std::string codePageHint(const std::string& table, int declared, int found);

}  // namespace pdx
