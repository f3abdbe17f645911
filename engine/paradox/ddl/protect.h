#pragma once
// Setting and removing a table's password. The header takes (or drops) the password's value,
// every block of the .DB after the header and the whole .MB are scrambled (or unscrambled),
// all in one journaled commit: a crash leaves the table protected or plain, never half.
// The .PX and secondary indexes stay plain, as the original program leaves them.
#include <filesystem>
#include <string_view>

#include "engine/paradox/format/context.h"

namespace pdx {

// `password` is UTF-8; it is stored as its value in the table's code page. Throws Error (its
// message says it whole, naming nothing of the password) when the table is protected already
// or the password is empty, too long or not in the code page; ReadOnlyError when the table
// cannot be written, BusyError when it stays in use; the table is then as it was.
void protectTable(const std::filesystem::path& db, std::string_view password,
                  const EngineContext& context = defaultContext());

// Throws Error when the table is not protected or `password` is not its password.
void unprotectTable(const std::filesystem::path& db, std::string_view password,
                    const EngineContext& context = defaultContext());

// Whether the table's header says it is password-protected (read without locks, for lists).
bool isProtected(const std::filesystem::path& db, const EngineContext& context = defaultContext());

}  // namespace pdx
