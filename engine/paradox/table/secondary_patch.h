#pragma once
// Bringing a secondary index up to date with a change by the entries it removed and added:
// only the entry blocks those fall in are written, and the .Y entries above them, as the
// writer does for the .DB and its .PX. A block that overflows splits into blocks taken at the
// end of the entry table. What is read follows the change too: the .Y from its root down to
// the level-1 blocks the entries fall under, the entry blocks those list and the links of
// their neighbours; the whole .Y only when that path cannot take the change.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/paradox/format/header.h"
#include "engine/paradox/table/secondary_index.h"

namespace pdx {
class Transaction;

// Applies `removed` and `added` (entries of `index`, none in both) to the entry table (file
// `x` in `tx`) and its .Y (file `y`), for the table whose header after the change is `table`.
// Returns false, having written nothing, when the index cannot be patched: it has no .Y or no
// entries, its .Y or a block it leads to disagrees with the entry table, an entry to remove
// is not there, a block would be left empty, the entries would not number the table's
// records, or the sort order cannot tell two entries apart that the patch compares. The caller
// then writes the index whole. `added` must have been through sortEntries, which refuses an
// entry the index's sort order cannot make. `index.header` and `yHeader` become what
// was written.
bool patchSecondaryIndex(Transaction& tx, int x, int y, SecondaryIndex& index, const TableHeader& table,
                         std::vector<std::string> removed, std::vector<std::string> added,
                         std::vector<uint8_t>& yHeader);

}  // namespace pdx
