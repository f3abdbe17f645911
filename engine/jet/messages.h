#pragma once

#include <string>

namespace pdx::sql {

// The Japanese wording of a SQLite error message, keeping the names and tokens it
// mentions. An English message it does not know is quoted in a Japanese sentence; one that
// is Japanese already (our own, passed through SQLite) comes back unchanged.
std::string japaneseMessage(const std::string& sqliteMessage);

}  // namespace pdx::sql
