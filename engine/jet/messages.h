#pragma once

#include <string>

namespace pdx::sql {

// The Japanese wording of a SQLite error message, keeping the names and tokens it
// mentions; a message it does not know comes back unchanged.
std::string japaneseMessage(const std::string& sqliteMessage);

}  // namespace pdx::sql
