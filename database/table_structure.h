#pragma once
// A table's structure as people read it, shared by `pdx schema` and the window: one line a
// field (name, type, size, key), then the code page, the version and the record count (and
// whether it is password-protected), then its secondary indexes, validity checks and
// referential integrity, one line each, where it has them.
#include <string>

#include "engine/paradox/format/field.h"
#include "engine/paradox/table/table.h"

namespace pdx::db {

// "Alpha 20", "BCD 17,2", "Long 4": the type and size as the field's line gives them.
std::string fieldTypeText(const pdx::Field& field);

// Reads the header and walks the block chain (not the records) for the count. A damaged index
// or .VAL is said in its line; the rest is given all the same.
std::string tableStructureText(const pdx::Table& table);

}  // namespace pdx::db
