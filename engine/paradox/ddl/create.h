#pragma once
// Creating a new Paradox table (5.x unless asked for another version): the .DB, a .PX when it
// is keyed and a .MB when a field keeps blobs.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/paradox/format/context.h"
#include "engine/paradox/format/field.h"

namespace pdx {

struct CreateOptions {
    int keyFieldCount = 0;  // the leading fields that form the primary key
    int codePage = 932;     // of the text; 4.x and later headers store it
    int blockSizeKiB = 0;   // 0: 4 KiB, or 16 or 32 when a record (or a key entry) needs it
    // The header's version id: 3 (3.0), 4 (3.5), 5..9 (4.x), 10..11 (5.x), 12 (7.x).
    uint8_t versionId = 11;
    // What a 4.x+ header holds for the code page when that is not codePage (0: none stored).
    std::optional<int> storedCodePage;
    uint8_t sortOrder = 0;                // the header's sort order byte
    std::string sortOrderName = "ascii";  // 4.x and later
};

// The block sizes (in KiB) a table is given when one is asked for: those Paradox offers.
const std::vector<int>& offeredBlockSizes();
// "1, 2, 4, 16, 32", for messages.
std::string offeredBlockSizesText();
// The version a table of version `versionId` is written in with blocks of `kib` KiB: blocks
// over 4 KiB come with Paradox 7.x tables, so a 5.x table becomes 7.x. Throws ValueError for a
// size not offered and for blocks over 4 KiB in a 3.x or 4.x table, which have none.
uint8_t versionForBlockSize(uint8_t versionId, int kib);

// Whether a table of this version can hold fields of this type: 3.x tables have Alpha, Date,
// Short, Number and Currency; 4.x adds the blob types; 5.x and 7.x have every type.
bool versionHolds(uint8_t versionId, FieldType type);

// Fields: UTF-8 names; sizeByte is the length for Alpha and Bytes, the decimals for BCD, the
// record size (leader + 10) for blob fields, and is ignored for fixed-size types.
// Refuses invalid names, sizes, keys and types the version lacks with ValueError before
// anything is written; creates the files through the journal, under the creation lock of the
// name (lock.h, rule 10), so a crash leaves either nothing or the whole table, and of two
// processes making the same table one makes it and the other gets TableExistsError (or
// BusyError, while the name is in use longer than the lock timeout).
void createTable(const std::filesystem::path& db, std::vector<Field> fields, const CreateOptions& options,
                 const EngineContext& context = defaultContext());

// What a creator does under the creation lock of the name before it writes the table `db`
// (lock.h, rule 10). Throws TableExistsError, BusyError, IoError.
void prepareForNewTable(const std::filesystem::path& db, const EngineContext& context);

// Adds a maintained secondary index on the fields named `fields` (in that order, ascending) to
// the keyed table `db`, filled from its records: a single-field index (.Xnn, nn the field's
// number in hex) when `name` is empty, else a composite one (.XGn) of that name. Returns the
// entry table's path. Refuses (ValueError, nothing left behind) an unkeyed or pre-4.x table,
// unknown or blob fields, an index that exists already, and any table the writer refuses.
std::filesystem::path createSecondaryIndex(const std::filesystem::path& db, const std::vector<std::string>& fields,
                                           const std::string& name = {},
                                           const EngineContext& context = defaultContext());

}  // namespace pdx
