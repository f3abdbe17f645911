#pragma once
// Changing the fields or the block size of an existing table: every record is copied into a new form of the
// table, which then takes the old one's place in one journaled commit.
#include <filesystem>
#include <vector>

#include "engine/paradox/format/context.h"
#include "engine/paradox/format/field.h"

namespace pdx {

// Gives the table `db` the fields `fields` (the key fields stay the leading ones), matching
// old and new fields by name; a new field is NULL in every record, which for an autoincrement
// field numbers the records. The table keeps its version, code page, block size and sort
// order. Throws ReadOnlyError (naming why) when the table cannot be written, ValueError when
// the fields do not suit its version or block size, and the reader's and writer's errors;
// the table is then as it was.
void alterTable(const std::filesystem::path& db, const std::vector<Field>& fields,
                const EngineContext& context = defaultContext());

// Moves the records of `db` into blocks of `blockSizeKiB` KiB (one of offeredBlockSizes()), in
// the same way and with the same refusals as alterTable, except that the fields, the rules and
// the view settings stay; the version becomes the one that size needs (versionForBlockSize).
void reblockTable(const std::filesystem::path& db, int blockSizeKiB, const EngineContext& context = defaultContext());

}  // namespace pdx
