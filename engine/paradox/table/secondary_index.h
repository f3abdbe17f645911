#pragma once
// Secondary indexes: the .Xnn/.XGn entry tables and the .Ynn/.YGn indexes over them.
//
// An entry table is a keyed table of its own: the indexed fields, then the table's key fields,
// then a hint, the number of the .DB block that holds the record (a flipped Short). It is
// keyed by all but the hint, in the index's order: field by field under the table's sort order
// (see collation.h), each indexed field ascending or descending as the index says, the key
// fields ascending; a case-insensitive index stores its Alpha values with a..z in capitals and
// every other byte as it is (shown under DBWINUS0 by indexes holding 1252 letters from 0xC0
// up, capitals and small ones alike; no other sort order has a sample that shows it, so there a
// byte above 0x7F in such a value refuses the change). The .Ynn/.YGn is to the entry table
// what the .PX is to a keyed table (see primary_index.h).
//
// The tables written by the original programs hold to this for every index they kept: the
// entries rebuilt from the records equal theirs, bytes and order. The field-number array of
// the entry table names the indexed fields (top bit set: descending); header byte 0x55 holds
// 0x01 for a case-insensitive index and 0x10 for a descending one. Entry tables of unkeyed
// tables (fields "Tup No" (Long), "Blk Num" and "Tup Offset" (Short) after the indexed ones)
// are read but not built: no table at hand shows what their values hold. The two there
// hold no entry at all (case.x01, a non-maintained index left empty beside its one record;
// indexed.xg0, beside an empty table), so whether "Tup No" counts records from 0 or 1, whether
// "Blk Num" is flipped as the hint of a keyed table's index is, and whether "Tup Offset" counts
// bytes or records, and where ties between equal values go, stay open; such a table stays
// read-only.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/paradox/format/header.h"
#include "engine/paradox/table/collation.h"

namespace pdx {
class Transaction;

struct SecondaryIndex {
    std::filesystem::path entriesPath;  // .Xnn or .XGn
    std::filesystem::path indexPath;    // .Ynn or .YGn; empty when it is missing
    TableHeader header;                 // of the entry table
    std::vector<int> fields;            // table field (0-based) of each indexed field
    std::vector<bool> descending;       // per indexed field
    bool caseInsensitive = false;
    bool unkeyedTable = false;  // the index of an unkeyed table
    // The table's sort order; nullopt when it is not one known here, and entries are then
    // ordered by their bytes (good for reading, not for writing text).
    std::optional<Collation> collation;

    // Kept on every change by the program that made it ("maintained"); the others are brought
    // up to date only when they are used, so they may lag behind the table.
    bool incrementing() const;
    bool hasTextField(const TableHeader& table) const;
    std::string fileName() const { return entriesPath.filename().string(); }
};

// The .Ynn/.YGn that goes with the entry table `entries` (.Xnn/.XGn), in the same case.
std::filesystem::path indexPathFor(const std::filesystem::path& entries);

// The secondary indexes beside the table `db` with header `table`, in file-name order. Throws
// FormatError naming the file when an index is damaged or does not fit the table's fields.
std::vector<SecondaryIndex> findSecondaryIndexes(const std::filesystem::path& db, const TableHeader& table);
// The same in two steps, for a reader that goes on past an index it cannot read: the entry
// tables (.Xnn, .XGn) among the table's companions, in file-name order, and the index of one.
// readSecondaryIndex throws FormatError or IoError naming the file.
std::vector<std::filesystem::path> secondaryIndexFiles(const std::filesystem::path& db);
SecondaryIndex readSecondaryIndex(const std::filesystem::path& db, const std::filesystem::path& x,
                                  const TableHeader& table);

// The entry of a record (`raw`, in .DB block `block`) in `index`.
std::string secondaryEntry(const SecondaryIndex& index, const TableHeader& table, const std::vector<int>& offsets,
                           std::string_view raw, uint16_t block);
// The entries of every record of `table`, in the index's order (throws as sortEntries does).
class Table;
std::vector<std::string> buildEntries(const Table& table, const SecondaryIndex& index);
// The same entries in the order of the records.
std::vector<std::string> recordEntries(const Table& table, const SecondaryIndex& index);
// Whether entry `a` comes before `b` in the index's order. Throws CollationError naming the
// index, the field and the two characters when the sort order cannot tell, and as sortEntries
// does for a capital not known.
bool entryBefore(const SecondaryIndex& index, const TableHeader& table, std::string_view a, std::string_view b);
// Puts entries in the index's order. Throws CollationError, as entryBefore does, when two
// neighbours' order cannot be told, or when a case-insensitive value holds a byte whose
// capital is not known.
void sortEntries(const SecondaryIndex& index, const TableHeader& table, std::vector<std::string>& entries);

// The entries of the entry table in chain order. Throws FormatError when its chain is damaged.
std::vector<std::string> readEntries(const SecondaryIndex& index);

// Rewrites the entry table (file `x` in `tx`) with `entries`, in order, and its .Y (file `y`),
// for the table whose header after the change is `table`. `index.header` becomes the entry
// table's new header.
void writeSecondaryIndex(Transaction& tx, int x, int y, SecondaryIndex& index, const TableHeader& table,
                         const std::vector<std::string>& entries, std::vector<uint8_t>& yHeader);

// The bytes of the .Y header to keep for `index`, or a new one when its .Y is missing.
std::vector<uint8_t> secondaryIndexHeader(const SecondaryIndex& index);

// Why `index` cannot be kept up to date by this version, or nothing.
std::string unkeptReason(const SecondaryIndex& index, const TableHeader& table);

}  // namespace pdx
